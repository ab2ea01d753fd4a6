#pragma once
// Random values from one process-wide cryptographic pool, created on first use and
// seeded once with 32 bytes from the operating system; safe from any thread.
#include <cstdint>

#include "core/Uint128.h"

bool GenerateRandomBytes(void* out, int32_t n);
// 16 random bytes taken as they come (file and session uids).
UINT128 GenerateRandomUint128();
// A value in [a, b] from the next 32 random bits; callers pass a <= b.
int32_t RandomIntInRange(int32_t a, int32_t b);
