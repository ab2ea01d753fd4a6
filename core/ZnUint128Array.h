#pragma once
// IPv6 address lists and other arrays of 16-byte values.
#include "core/Uint128.h"
#include "core/ZnArray.h"

using ZnUint128Array = ZnArray<UINT128>;
