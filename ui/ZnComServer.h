#pragma once
// Whether an in-process component server is installed for a class id. Callers ask
// it before hosting a component control in a window (the media player, the web
// page). This system has no component registry: nothing is ever installed under a
// class id, so the answer is always false, and a window that wants to know
// whether it can show the player asks the player backend (libmpv) instead.
#include <string_view>

bool IsComServerInstalled(std::u16string_view classId);
