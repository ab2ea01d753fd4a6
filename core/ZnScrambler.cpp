#include "core/ZnScrambler.h"

#include "core/ZnByteBuffer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The generator every copy of the program shares: a 32-bit linear congruential generator
// whose bits 16..23 give each key byte (its low bits repeat too quickly to use).
constexpr uint32_t kSeed = 0x5A4E564D;
constexpr uint32_t kMultiplier = 214013;
constexpr uint32_t kIncrement = 2531011;
constexpr int kByteShift = 16;

struct KeyTable {
    std::once_flag built;
    std::array<uint8_t, kScrambleKeyLength> bytes{};
};

KeyTable& Table() {
    static KeyTable table;
    return table;
}

} // namespace

const uint8_t* GetScrambleKeyTable() {
    KeyTable& table = Table();
    std::call_once(table.built, [&] {
        uint32_t state = kSeed;
        for (uint8_t& b : table.bytes) {
            state = kMultiplier * state + kIncrement; // modulo 2^32 by unsigned wrap-around
            b = uint8_t(state >> kByteShift);
        }
    });
    return table.bytes.data();
}

bool ScrambleBuffer(int32_t& position, uint8_t* bytes, int32_t length) {
    if (length <= 0 || !bytes)
        return false;
    const uint8_t* key = GetScrambleKeyTable();
    int32_t p = position % kScrambleKeyLength;
    if (p < 0)
        p += kScrambleKeyLength;
    int32_t k = 0;
    while (k < length) {
        // Whole runs up to the end of the table, then wrap.
        const int32_t run = std::min(length - k, kScrambleKeyLength - p);
        for (int32_t i = 0; i < run; ++i)
            bytes[k + i] ^= key[p + i];
        k += run;
        p = (p + run) % kScrambleKeyLength;
    }
    position = p;
    return true;
}

bool ScrambleByteBuffer(ZnByteBuffer& buffer, int32_t& position) {
    const int32_t n = buffer.GetUnreadCount();
    if (n <= 0)
        return false;
    // The buffer lends no writable view of its bytes: scramble a copy and patch it back.
    std::vector<uint8_t> bytes(buffer.GetReadPointer(), buffer.GetReadPointer() + n);
    ScrambleBuffer(position, bytes.data(), n);
    buffer.PatchBytes(n, bytes.data(), 0);
    return true;
}
