#pragma once
// The scrambler of stored files and connection traffic: bytes XOR a fixed 4093-byte key
// stream, so the same call scrambles and unscrambles. Not encryption: it only keeps the
// bytes from being readable at a glance. Every copy of the program builds the same table.
#include <cstdint>

class ZnByteBuffer;

constexpr int32_t kScrambleKeyLength = 4093;

// The key table, built once (thread-safe) on first use.
const uint8_t* GetScrambleKeyTable();

// XORs byte k with key[(position + k) mod 4093] and advances the position by the length
// (mod 4093). False, nothing changed, for a length of 0 or less. A position outside
// 0..4092 is first brought into that range.
bool ScrambleBuffer(int32_t& position, uint8_t* bytes, int32_t length);
// ScrambleBuffer over the unread bytes of the buffer, in place.
bool ScrambleByteBuffer(ZnByteBuffer& buffer, int32_t& position);
