/*
 * Gives one fixed answer without reading the class id.
 */
#include "ui/ZnComServer.h"

bool IsComServerInstalled(std::u16string_view) { return false; }
