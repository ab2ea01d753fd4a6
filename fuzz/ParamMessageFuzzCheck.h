#pragma once
// Shared checks of the parameter-message fuzz targets: whatever decodes must encode,
// read back with the same keys or names and values, and settle into stable bytes.
#include <bit>
#include <cstdint>
#include <cstring>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"

#define FUZZ_CHECK(cond) do { if (!(cond)) __builtin_trap(); } while (0)

// Same value for the program's purposes: integers compare by their 64 bits (a decoded
// unsigned 64-bit 5 re-reads as unsigned 32-bit 5), floating values by their bits.
inline bool SameValue(const CZnVariant& a, const CZnVariant& b)
{
    if (a.IsEqual(b))
        return true;
    const auto integral = [](const CZnVariant& v) { return v.GetType() >= ZN_VARIANT_INT32 && v.GetType() <= ZN_VARIANT_UINT64; };
    if (integral(a) && integral(b))
        return a.GetUInt64() == b.GetUInt64();
    if (a.GetType() != b.GetType())
        return false;
    if (a.GetType() == ZN_VARIANT_FLOAT)
        return std::bit_cast<uint32_t>(a.RawFloat()) == std::bit_cast<uint32_t>(b.RawFloat());
    if (a.GetType() == ZN_VARIANT_DOUBLE || a.GetType() == ZN_VARIANT_DATE)
        return std::bit_cast<uint64_t>(a.RawDouble()) == std::bit_cast<uint64_t>(b.RawDouble());
    return false;
}

inline void CheckSameItems(const CZnParamMessage& a, const CZnParamMessage& b)
{
    FUZZ_CHECK(a.GetNameKind() == b.GetNameKind());
    FUZZ_CHECK(a.GetCount() == b.GetCount());
    for (int32_t i = 0; i < a.GetCount(); ++i) {
        if (a.GetNameKind() == ZN_PARAM_NAMES_KEYS)
            FUZZ_CHECK(a.GetKeyAt(i) == b.GetKeyAt(i));
        else
            FUZZ_CHECK(a.GetNameAt(i) == b.GetNameAt(i));
        FUZZ_CHECK(SameValue(a.GetValueAt(i), b.GetValueAt(i)));
    }
}

using DecodeFn = int32_t (*)(CZnParamMessage&, const uint8_t*, size_t, int32_t*, int32_t*);

// Encodes `message` and decodes the bytes again into `out`; returns the encoded buffer.
inline ZnByteBuffer EncodeAndReadBack(const CZnParamMessage& message, DecodeFn decode, CZnParamMessage& out)
{
    ZnByteBuffer bytes;
    const int32_t written = CZnParamMessage::Encode(message, bytes, 0);
    FUZZ_CHECK(written > 0 && written == bytes.GetUnreadCount());
    const int32_t read = decode(out, bytes.GetReadPointer(), static_cast<size_t>(written), nullptr, nullptr);
    FUZZ_CHECK(read == written);
    CheckSameItems(message, out);
    return bytes;
}

inline int FuzzOneInput(const uint8_t* data, size_t size, DecodeFn decode)
{
    CZnParamMessage first;
    int32_t needed = 0;
    const int32_t result = decode(first, data, size, nullptr, &needed);
    FUZZ_CHECK(result >= -1 && result <= static_cast<int64_t>(size));
    // A message reused across inputs reads the same as a fresh one.
    static CZnParamMessage reused;
    FUZZ_CHECK(decode(reused, data, size, nullptr, nullptr) == result);
    if (result > 0)
        CheckSameItems(first, reused);
    if (result == 0)
        FUZZ_CHECK(needed == 0 || needed > static_cast<int64_t>(size));
    if (result <= 0)
        return 0;
    // Reading again from a buffer gives the same answer and leaves its position alone.
    ZnByteBuffer buffer;
    buffer.WriteBytes(data, static_cast<int32_t>(size));
    CZnParamMessage again;
    const int32_t fromBuffer = decode == &CZnParamMessage::DecodeBytes
                                   ? CZnParamMessage::Decode(again, buffer)
                                   : CZnParamMessage::DecodeNamed(again, buffer);
    FUZZ_CHECK(fromBuffer == result && buffer.GetReadPosition() == 0);

    CZnParamMessage second;
    EncodeAndReadBack(first, decode, second);
    CZnParamMessage third;
    const ZnByteBuffer settled = EncodeAndReadBack(second, decode, third);
    CZnParamMessage fourth;
    const ZnByteBuffer again2 = EncodeAndReadBack(third, decode, fourth);
    FUZZ_CHECK(settled.IsEqual(again2));
    return 0;
}
