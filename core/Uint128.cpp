/*
 * Compares, combines, shifts and adds 128-bit values, and converts them to and from bytes and
 * hexadecimal text. Comparison and XOR work on the four words; shifting, adding and the
 * conversions go through the two 64-bit halves and rebuild the value from them. Text is read by
 * way of the big-endian bytes, so parsing and formatting agree on the order.
 */
#include "core/Uint128.h"

#include <cinttypes>
#include <cstdio>

#include "core/ZnByteBuffer.h"
#include "platform/Utf.h"

bool UINT128::IsLess(const UINT128& a, const UINT128& b) {
    if (a.w3 != b.w3) return a.w3 < b.w3;
    if (a.w2 != b.w2) return a.w2 < b.w2;
    if (a.w1 != b.w1) return a.w1 < b.w1;
    return a.w0 < b.w0;
}

bool UINT128::IsEqual(const UINT128& a, const UINT128& b) {
    return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2 && a.w3 == b.w3;
}

bool UINT128::IsZero(const UINT128& a) {
    return (a.w0 | a.w1 | a.w2 | a.w3) == 0;
}

void UINT128::Xor(const UINT128& a, const UINT128& b, UINT128& out) {
    out.w0 = a.w0 ^ b.w0;
    out.w1 = a.w1 ^ b.w1;
    out.w2 = a.w2 ^ b.w2;
    out.w3 = a.w3 ^ b.w3;
}

void UINT128::ShiftLeft(unsigned n) {
    // Zero must leave here: the last branch would shift low right by 64, which is undefined for a
    // 64-bit type.
    if (n == 0) return;
    uint64_t low = GetLow64();
    uint64_t high = GetHigh64();
    if (n >= 128) {
        high = 0;
        low = 0;
    } else if (n >= 64) {
        high = low << (n - 64);
        low = 0;
    } else {
        high = (high << n) | (low >> (64 - n));
        low <<= n;
    }
    *this = UINT128(high, low);
}

void UINT128::Add(const UINT128& other) {
    const uint64_t low = GetLow64() + other.GetLow64();
    // An unsigned sum that wrapped is smaller than either operand: a low half of all ones plus 1
    // gives 0, which is below 1, so 1 carries into the high half.
    const uint64_t carry = low < other.GetLow64() ? 1 : 0;
    *this = UINT128(GetHigh64() + other.GetHigh64() + carry, low);
}

std::string UINT128::FormatAnsi() const {
    char text[33];
    std::snprintf(text, sizeof text, "%016" PRIX64 "%016" PRIX64, GetHigh64(), GetLow64());
    return std::string(text, 32);
}

std::u16string UINT128::Format() const {
    const std::string narrow = FormatAnsi();
    return std::u16string(narrow.begin(), narrow.end());
}

UINT128 UINT128::FromBigEndianBytes(const uint8_t bytes[16]) {
    uint64_t high = 0;
    uint64_t low = 0;
    for (int i = 0; i < 8; ++i) high = (high << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) low = (low << 8) | bytes[i];
    return UINT128(high, low);
}

void UINT128::ToBigEndianBytes(uint8_t out[16]) const {
    const uint64_t high = GetHigh64();
    const uint64_t low = GetLow64();
    for (int i = 0; i < 8; ++i) {
        // The shift runs from 56 down to 0, so i = 0 takes the top byte of each half and i = 7 the
        // lowest.
        out[i] = static_cast<uint8_t>(high >> (56 - 8 * i));
        out[8 + i] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
}

bool ParseUint128Hex(UINT128& out, std::string_view text)
{
    ZnByteBuffer bytes;
    // The count is checked before the buffer is read, since FromBigEndianBytes takes 16 bytes
    // unconditionally.
    if (bytes.ParseHexDump(text) != 16)
        return false;
    out = UINT128::FromBigEndianBytes(bytes.GetReadPointer());
    return true;
}

bool ParseUint128Hex(UINT128& out, std::u16string_view text)
{
    return ParseUint128Hex(out, platform::Utf16ToUtf8(text));
}
