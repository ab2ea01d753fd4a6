#pragma once
// Small number helpers: byte swapping, comparisons used as sort predicates, bit length,
// random bytes and the processor count.
#include <cstdint>
#include <span>

void SwapBytes32(uint32_t& value);
void SwapBytes64(uint64_t& value);

int CompareInt64(int64_t a, int64_t b);      // 1, 0 or -1
bool Int64IsLess(int64_t a, int64_t b);
int64_t MinInt64(int64_t a, int64_t b);       // the first when equal
int CompareUInt32Descending(uint32_t a, uint32_t b); // -1 when a > b, 1 when a < b
int GetBitLength(uint64_t value);             // 0 -> 0, 1 -> 1, 2..3 -> 2, ...

// Four bytes from a 15-bit generator, each (r * 256) / 32767 cut to 8 bits as the Windows
// run-time's rand() gives them; not for anything secret.
void RandomFourBytes(uint8_t out[4]);
// Number of processors, fixed after the first call; at least 1.
int GetProcessorCount();

// True when no value of one array occurs in the other.
bool AreArraysDisjoint_Uint32(std::span<const uint32_t> a, std::span<const uint32_t> b);

#include "core/Uint128.h"

// Reverses the 16 bytes of the value.
void SwapBytes128(const UINT128& in, UINT128& out);
void SwapBytes128InPlace(UINT128& value);
bool AreArraysDisjoint_Uint128(std::span<const UINT128> a, std::span<const UINT128> b);
