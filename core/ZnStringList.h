#pragma once
// Lists of lines: every Dump writes into one; also the search history.
#include <string>

#include "core/ZnList.h"

using ZnStringList = ZnList<std::u16string>;
