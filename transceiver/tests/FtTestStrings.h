#pragma once
// Test helpers for the transceiver's object classes.
#include <string>
#include <vector>

#include "core/ZnStringList.h"

// Loads the built-in string table into the process's profile (once).
void LoadBuiltInStringsOnce();
// The lines of a dump, as UTF-8.
std::vector<std::string> DumpLines(const ZnStringList& lines);
