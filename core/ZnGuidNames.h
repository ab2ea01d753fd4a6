#pragma once
// GUID texts and one process-wide table of names for GUIDs (the ASF object names are
// registered at start, so dumps can name the objects they meet).
#include "core/ZnGuid.h"

#include <string>

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case, as the registry writes it.
std::u16string GuidToString(const ZnGuid& guid);

// Stores the name for the GUID, replacing an existing one.
void RegisterGuidName(const ZnGuid& guid, std::u16string_view name);
// set: stores `name` for the GUID (true). get: copies the GUID's name into `name`; false when
// the GUID is not in the table.
bool AccessGuidName(std::u16string& name, const ZnGuid& guid, bool set);
// The GUID's name; empty when it has none.
std::u16string GetGuidName(const ZnGuid& guid);
