#pragma once
// 128-bit unsigned integer used for every identifier (Kad ids and distances, file
// hashes, keyword and configuration ids, uids). Four 32-bit words, w0 the least
// significant and first in memory; the low 64 bits are w1:w0, the high 64 bits w3:w2.
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

struct UINT128 {
    uint32_t w0 = 0;
    uint32_t w1 = 0;
    uint32_t w2 = 0;
    uint32_t w3 = 0;

    constexpr UINT128() = default;
    constexpr UINT128(uint64_t high, uint64_t low)
        : w0(static_cast<uint32_t>(low)), w1(static_cast<uint32_t>(low >> 32)),
          w2(static_cast<uint32_t>(high)), w3(static_cast<uint32_t>(high >> 32)) {}

    constexpr uint64_t GetLow64() const { return (static_cast<uint64_t>(w1) << 32) | w0; }
    constexpr uint64_t GetHigh64() const { return (static_cast<uint64_t>(w3) << 32) | w2; }

    // Unsigned comparison, most significant word first.
    static bool IsLess(const UINT128& a, const UINT128& b);
    static bool IsEqual(const UINT128& a, const UINT128& b);
    static bool IsZero(const UINT128& a);
    // Word-wise XOR: the Kad distance of two ids.
    static void Xor(const UINT128& a, const UINT128& b, UINT128& out);

    // Shift toward the most significant end; n of 128 or more gives 0.
    void ShiftLeft(unsigned n);
    // Addition modulo 2^128.
    void Add(const UINT128& other);
    void CopyTo(UINT128& out) const { out = *this; }

    // 32 upper-case hexadecimal digits, most significant first.
    std::u16string Format() const;
    std::string FormatAnsi() const;

    // The 16 bytes most significant first (how digests and the hexadecimal text read).
    static UINT128 FromBigEndianBytes(const uint8_t bytes[16]);
    void ToBigEndianBytes(uint8_t out[16]) const;

    friend bool operator==(const UINT128& a, const UINT128& b) { return IsEqual(a, b); }
    friend std::strong_ordering operator<=>(const UINT128& a, const UINT128& b) {
        if (IsLess(a, b)) return std::strong_ordering::less;
        if (IsLess(b, a)) return std::strong_ordering::greater;
        return std::strong_ordering::equal;
    }
};
static_assert(sizeof(UINT128) == 16);

// Reads a hexadecimal text (a hex dump: blanks, "xxxx:" line offsets and ";" comments
// allowed) that must give exactly 16 bytes, first byte most significant, so that the
// text of UINT128::Format reads back to the same value. On failure `out` is unchanged.
bool ParseUint128Hex(UINT128& out, std::string_view text);
bool ParseUint128Hex(UINT128& out, std::u16string_view text);
