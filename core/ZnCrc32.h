#pragma once
#include <cstdint>

// The standard CRC-32 (ISO HDLC / IEEE 802.3, as zlib computes it), its 32-bit value
// stored least significant byte first in out.
bool ComputeCrc32(uint8_t out[4], const void* data, int32_t length);
