// Integer-key layout: the wire and file format of parameter messages.
//
//   flags (1 byte): bit 0 set; bit 1 little-endian values; bit 2 16-bit count;
//                   bits 3-4 length width 0: 8, 1: 16, 2: 32 bits (3 is malformed)
//   total length (1, 2 or 4 bytes, header included), count (1 or 2 bytes), items.
//   item: a 1-, 2- or 3-byte prefix varint holding wire type and key, then the value.
//
// Input is checked as it would come from a peer: every read is bounded by the bytes
// present and by the message's own length, a count must fit the bytes present before
// anything is allocated, and a key that occurs twice makes the message malformed (a
// receiver must not see two different values for one key).
#include <bit>
#include <memory>
#include <vector>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "core/ZnParamMessageLayouts.h"
#include "core/ZnValueCheck.h"
#include "core/ZnWireCursor.h"
#include "platform/Utf.h"

namespace {

enum Wire : uint32_t {
    WIRE_EMPTY = 0,
    WIRE_U8 = 1,
    WIRE_U16 = 2,
    WIRE_U32 = 3,
    WIRE_U64 = 4,
    WIRE_UTF8 = 5,
    WIRE_UTF16 = 6,
    WIRE_BYTES = 7,
    WIRE_BOOL = 8,
    WIRE_I8 = 9,
    WIRE_I16 = 10,
    WIRE_I32 = 11,
    WIRE_I64 = 12,
    WIRE_FLOAT = 13,
    WIRE_DOUBLE = 14,
    WIRE_DATE = 15,
    WIRE_CURRENCY = 16,
    WIRE_UINT128 = 17,
    WIRE_BINARY_2 = 18,
    WIRE_BINARY_3 = 19,
};

constexpr uint8_t FLAG_SET = 0x01;
constexpr uint8_t FLAG_LITTLE_ENDIAN = 0x02;
constexpr uint8_t FLAG_COUNT_16 = 0x04;
constexpr int LENGTH_WIDTH_SHIFT = 3;

bool IsAscii(const char16_t* text, size_t n)
{
    char16_t any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= text[i];
    return any < 0x80;
}

bool IsAscii(const char* text, size_t n)
{
    unsigned char any = 0;
    for (size_t i = 0; i < n; ++i)
        any |= static_cast<unsigned char>(text[i]);
    return any < 0x80;
}

template <typename Char> bool HasZero(const std::basic_string<Char>& text)
{
    return text.find(Char(0)) != text.npos;
}

// Upper bound of the value bytes, as the length-field width is chosen from it.
int64_t ValueEstimate(const CZnVariant& value)
{
    switch (value.GetType()) {
    case ZN_VARIANT_EMPTY: return 0;
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8: return 1;
    case ZN_VARIANT_BOOL:
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16: return 2;
    case ZN_VARIANT_INT32:
    case ZN_VARIANT_UINT32:
    case ZN_VARIANT_FLOAT: return 4;
    case ZN_VARIANT_ANSI_STRING: return 2 * static_cast<int64_t>(value.GetAnsiString().size()) + 4;
    case ZN_VARIANT_WIDE_STRING: return 2 * static_cast<int64_t>(value.GetString().size()) + 4;
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3: return value.RawBuffer()->GetUnreadCount() + 8;
    case ZN_VARIANT_UINT128: return 16;
    default: return 8;
    }
}

void WriteHeader(ZnWireWriter& w, uint32_t wire, int32_t key)
{
    const uint32_t k = static_cast<uint32_t>(key);
    if (wire <= 7 && k <= 15) {
        w.Byte(wire << 4 | k);
    } else if (wire <= 15 && k < 512) {
        const uint32_t v = wire << 9 | k;
        w.Bytes2(0x80 | v >> 8, v);
    } else {
        const uint32_t v = wire << 15 | k;
        w.Bytes3(0xC0 | v >> 16, v >> 8, v);
    }
}

template <typename Char> void WriteText(ZnWireWriter& w, int32_t key, const Char* text, size_t n, bool littleEndian)
{
    if (IsAscii(text, n)) {
        WriteHeader(w, WIRE_UTF8, key);
        w.PrefixVarUInt(static_cast<uint32_t>(n));
        if constexpr (sizeof(Char) == 1) {
            w.WriteRaw(text, n);
        } else if (uint8_t* out = w.Take(n)) {
            for (size_t i = 0; i < n; ++i)
                out[i] = static_cast<uint8_t>(text[i]);
        }
        return;
    }
    if constexpr (sizeof(Char) == 1) {
        const std::u16string wide = platform::Utf8ToUtf16(std::string_view(text, n));
        WriteText(w, key, wide.data(), wide.size(), littleEndian);
    } else {
        WriteHeader(w, WIRE_UTF16, key);
        w.PrefixVarUInt(static_cast<uint32_t>(2 * n));
        if (uint8_t* out = w.Take(2 * n)) {
            std::memcpy(out, text, 2 * n);
            if (!littleEndian)
                for (size_t i = 0; i < 2 * n; i += 2)
                    std::swap(out[i], out[i + 1]);
        }
    }
}

void WriteBytes(ZnWireWriter& w, uint32_t wire, int32_t key, const ZnByteBuffer& bytes)
{
    WriteHeader(w, wire, key);
    w.PrefixVarUInt(static_cast<uint32_t>(bytes.GetUnreadCount()));
    w.WriteRaw(bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()));
}

// Signed values in the narrowest of 1, 2, 4 and 8 bytes (negative 16-bit values take 2).
void WriteSigned(ZnWireWriter& w, int32_t key, int64_t v)
{
    if (v >= 0 && v <= 127) {
        WriteHeader(w, WIRE_I8, key);
        w.Write(static_cast<int8_t>(v));
    } else if (v >= 0 && v <= 32767) {
        WriteHeader(w, WIRE_I16, key);
        w.Write(static_cast<int16_t>(v));
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        WriteHeader(w, WIRE_I32, key);
        w.Write(static_cast<int32_t>(v));
    } else {
        WriteHeader(w, WIRE_I64, key);
        w.Write(v);
    }
}

void WriteUnsigned(ZnWireWriter& w, int32_t key, uint64_t v)
{
    if (v < 0x100) {
        WriteHeader(w, WIRE_U8, key);
        w.Write(static_cast<uint8_t>(v));
    } else if (v < 0x10000) {
        WriteHeader(w, WIRE_U16, key);
        w.Write(static_cast<uint16_t>(v));
    } else if (v < 0x100000000ull) {
        WriteHeader(w, WIRE_U32, key);
        w.Write(static_cast<uint32_t>(v));
    } else {
        WriteHeader(w, WIRE_U64, key);
        w.Write(v);
    }
}

void WriteValue(ZnWireWriter& w, int32_t key, const CZnVariant& value, bool littleEndian)
{
    switch (value.GetType()) {
    case ZN_VARIANT_EMPTY: WriteHeader(w, WIRE_EMPTY, key); break;
    case ZN_VARIANT_BOOL:
        WriteHeader(w, WIRE_BOOL, key);
        w.Write<uint16_t>(value.RawBool() ? 1 : 0);
        break;
    case ZN_VARIANT_INT8:
        WriteHeader(w, WIRE_I8, key);
        w.Write(value.RawInt8());
        break;
    case ZN_VARIANT_UINT8: WriteUnsigned(w, key, value.RawUInt8()); break;
    case ZN_VARIANT_INT16:
        if (value.RawInt16() < 0) {
            WriteHeader(w, WIRE_I16, key);
            w.Write(value.RawInt16());
        } else {
            WriteSigned(w, key, value.RawInt16());
        }
        break;
    case ZN_VARIANT_UINT16: WriteUnsigned(w, key, value.RawUInt16()); break;
    case ZN_VARIANT_INT32: WriteSigned(w, key, value.RawInt32()); break;
    case ZN_VARIANT_UINT32: WriteUnsigned(w, key, value.RawUInt32()); break;
    case ZN_VARIANT_INT64:
        if (value.RawInt64() < 0) { // negative 64-bit values always take 8 bytes
            WriteHeader(w, WIRE_I64, key);
            w.Write(value.RawInt64());
        } else {
            WriteSigned(w, key, value.RawInt64());
        }
        break;
    case ZN_VARIANT_UINT64: WriteUnsigned(w, key, value.RawUInt64()); break;
    case ZN_VARIANT_FLOAT:
        WriteHeader(w, WIRE_FLOAT, key);
        w.WriteFloat(value.RawFloat());
        break;
    case ZN_VARIANT_DOUBLE:
        WriteHeader(w, WIRE_DOUBLE, key);
        w.WriteDouble(value.RawDouble());
        break;
    case ZN_VARIANT_CURRENCY:
        WriteHeader(w, WIRE_CURRENCY, key);
        w.Write(value.RawInt64());
        break;
    case ZN_VARIANT_DATE:
        WriteHeader(w, WIRE_DATE, key);
        w.WriteDouble(value.RawDouble());
        break;
    case ZN_VARIANT_ANSI_STRING: {
        const std::string& text = value.GetAnsiString();
        WriteText(w, key, text.data(), text.size(), littleEndian);
        break;
    }
    case ZN_VARIANT_WIDE_STRING: {
        const std::u16string& text = value.GetString();
        WriteText(w, key, text.data(), text.size(), littleEndian);
        break;
    }
    case ZN_VARIANT_BINARY: WriteBytes(w, WIRE_BYTES, key, *value.RawBuffer()); break;
    case ZN_VARIANT_UINT128: {
        // One 128-bit integer in the message's order.
        const UINT128& v = *value.GetUInt128();
        WriteHeader(w, WIRE_UINT128, key);
        w.Write(littleEndian ? v.GetLow64() : v.GetHigh64());
        w.Write(littleEndian ? v.GetHigh64() : v.GetLow64());
        break;
    }
    case ZN_VARIANT_BINARY_2: WriteBytes(w, WIRE_BINARY_2, key, *value.RawBuffer()); break;
    case ZN_VARIANT_BINARY_3: WriteBytes(w, WIRE_BINARY_3, key, *value.RawBuffer()); break;
    default: break;
    }
}

} // namespace

ZnEncodeScratch::ZnEncodeScratch(size_t size) : m_data(size <= sizeof m_local ? m_local : new uint8_t[size]) {}

ZnEncodeScratch::~ZnEncodeScratch()
{
    if (m_data != m_local)
        delete[] m_data;
}

int32_t ZnParamKeyLayout::Encode(const CZnParamMessage& message, ZnByteBuffer& buffer, int32_t order)
{
    const int32_t count = message.GetCount();
    if (!ZN_VALUE_CHECK(message.GetNameKind() == ZN_PARAM_NAMES_KEYS) || count > ZN_PARAM_ITEMS_MAX ||
        !ZN_VALUE_CHECK(order >= 0 && order <= 4))
        return -1;

    int64_t estimate = 7 + 6 * static_cast<int64_t>(count);
    for (int32_t i = 0; i < count; ++i) {
        const CZnVariant& value = message.GetValueAt(i);
        const int32_t key = message.GetKeyAt(i);
        // A key outside the readable range, or a text a reader would reject, is the
        // caller's error: refuse the message rather than send it broken.
        if (!ZN_VALUE_CHECK(key >= 0 && key <= ZN_PARAM_KEY_MAX))
            return -1;
        if (value.GetType() == ZN_VARIANT_WIDE_STRING ? HasZero(value.GetString())
            : value.GetType() == ZN_VARIANT_ANSI_STRING ? HasZero(value.GetAnsiString())
                                                        : false)
            return -1;
        estimate += ValueEstimate(value);
    }
    if (estimate > INT32_MAX)
        return -1;

    const bool littleEndian = ZnByteBuffer::OrderIsLittleEndian(order);
    const int lengthWidth = estimate < 0x100 ? 0 : estimate > 0xFFFF ? 2 : 1;
    uint8_t flags = FLAG_SET | static_cast<uint8_t>(lengthWidth << LENGTH_WIDTH_SHIFT);
    if (littleEndian)
        flags |= FLAG_LITTLE_ENDIAN;
    if (count >= 0x100)
        flags |= FLAG_COUNT_16;

    ZnEncodeScratch scratch(static_cast<size_t>(estimate));
    ZnWireWriter w(scratch.Data(), static_cast<size_t>(estimate), !littleEndian);
    w.Byte(flags);
    const size_t lengthOffset = w.Written();
    switch (lengthWidth) {
    case 0: w.Write<uint8_t>(0); break;
    case 1: w.Write<uint16_t>(0); break;
    default: w.Write<uint32_t>(0); break;
    }
    if (count >= 0x100)
        w.Write(static_cast<uint16_t>(count));
    else
        w.Write(static_cast<uint8_t>(count));
    for (int32_t i = 0; i < count; ++i)
        WriteValue(w, message.GetKeyAt(i), message.GetValueAt(i), littleEndian);
    if (!ZN_VALUE_CHECK(w.Ok()))
        return -1;

    const size_t length = w.Written();
    switch (lengthWidth) {
    case 0: w.PatchAt(lengthOffset, static_cast<uint8_t>(length)); break;
    case 1: w.PatchAt(lengthOffset, static_cast<uint16_t>(length)); break;
    default: w.PatchAt(lengthOffset, static_cast<uint32_t>(length)); break;
    }
    buffer.WriteBytes(scratch.Data(), static_cast<int32_t>(length));
    return static_cast<int32_t>(length);
}

namespace {

// Reads one value of the given wire type; false when it cannot be read.
bool ReadValue(ZnWireReader& r, uint32_t wire, CZnVariant& value)
{
    switch (wire) {
    case WIRE_EMPTY: value.Clear(); return true;
    case WIRE_U8: { uint8_t v{}; if (!r.Read(v)) return false; value.SetUInt(v); return true; }
    case WIRE_U16: { uint16_t v{}; if (!r.Read(v)) return false; value.SetUInt(v); return true; }
    case WIRE_U32: { uint32_t v{}; if (!r.Read(v)) return false; value.SetUInt(v); return true; }
    case WIRE_U64: { uint64_t v{}; if (!r.Read(v)) return false; value.SetUInt64(v); return true; }
    case WIRE_BOOL: { uint16_t v{}; if (!r.Read(v)) return false; value.SetBool(v != 0); return true; }
    case WIRE_I8: { int8_t v{}; if (!r.Read(v)) return false; value.SetInt(v); return true; }
    case WIRE_I16: { int16_t v{}; if (!r.Read(v)) return false; value.SetInt(v); return true; }
    case WIRE_I32: { int32_t v{}; if (!r.Read(v)) return false; value.SetInt(v); return true; }
    case WIRE_I64: { int64_t v{}; if (!r.Read(v)) return false; value.SetInt64(v); return true; }
    case WIRE_FLOAT: { float v{}; if (!r.ReadFloat(v)) return false; value.SetFloat(v); return true; }
    case WIRE_DOUBLE: { double v{}; if (!r.ReadDouble(v)) return false; value.SetDouble(v); return true; }
    case WIRE_DATE: { double v{}; if (!r.ReadDouble(v)) return false; value.SetDate(v); return true; }
    case WIRE_CURRENCY: { int64_t v{}; if (!r.Read(v)) return false; value.SetCurrency(v); return true; }
    case WIRE_UINT128: {
        uint64_t first;
        uint64_t second;
        if (!r.Read(first) || !r.Read(second))
            return false;
        // The reader swapped each half already; a big-endian message holds the high half first.
        const bool littleEndian = !r.Swapped();
        value.SetUInt128(littleEndian ? UINT128(second, first) : UINT128(first, second));
        return true;
    }
    case WIRE_UTF8:
    case WIRE_UTF16:
    case WIRE_BYTES: {
        uint32_t n = 0;
        const uint8_t* bytes = nullptr;
        if (r.PrefixVarUInt(n) <= 0 || !r.ReadSpan(bytes, n))
            return false;
        if (wire == WIRE_BYTES) {
            value.SetBinary(bytes, static_cast<int32_t>(n));
            return true;
        }
        if (wire == WIRE_UTF8)
            return ZnDecodeUtf8Strict(bytes, n, value.SetStringStorage());
        if (n % 2 != 0)
            return false;
        std::u16string& text = value.SetStringStorage();
        text.resize(n / 2);
        std::memcpy(text.data(), bytes, n);
        for (char16_t& unit : text) {
            if (r.Swapped())
                unit = static_cast<char16_t>(__builtin_bswap16(unit));
            if (unit == 0)
                return false;
        }
        return true;
    }
    default: return false; // 18, 19 and anything above: not a value this program reads
    }
}

// Keys seen so far: a scan for small messages, a bitmap of all 32768 keys for large ones.
class KeySet {
public:
    explicit KeySet(int32_t count) { if (count > 32) m_bits.assign(512, 0); }
    // False when the key was seen already.
    bool Insert(const int32_t* keys, int32_t index, int32_t key)
    {
        if (m_bits.empty()) {
            for (int32_t i = 0; i < index; ++i)
                if (keys[i] == key)
                    return false;
            return true;
        }
        uint64_t& word = m_bits[static_cast<size_t>(key) >> 6];
        const uint64_t bit = uint64_t{1} << (key & 63);
        if (word & bit)
            return false;
        word |= bit;
        return true;
    }

private:
    std::vector<uint64_t> m_bits;
};

} // namespace

int32_t ZnParamKeyLayout::Decode(CZnParamMessage& message, const uint8_t* data, size_t size, int32_t* order,
                                 int32_t* neededLength)
{
    if (neededLength)
        *neededLength = 0;
    if (size > INT32_MAX)
        size = INT32_MAX; // a message never exceeds 32-bit lengths; the rest is the next one's
    if (size < 2)
        return ZN_DECODE_NEED_MORE;
    const uint8_t flags = data[0];
    if (!(flags & FLAG_SET))
        return ZN_DECODE_MALFORMED;
    const bool littleEndian = (flags & FLAG_LITTLE_ENDIAN) != 0;
    if (order)
        *order = littleEndian ? ZN_ORDER_HOST : ZN_ORDER_BIG_ENDIAN_ALT;
    const int lengthWidth = (flags >> LENGTH_WIDTH_SHIFT) & 3;
    if (lengthWidth == 3)
        return ZN_DECODE_MALFORMED;

    ZnWireReader header(data + 1, size - 1, !littleEndian);
    uint32_t length = 0;
    bool lengthRead = false;
    switch (lengthWidth) {
    case 0: { uint8_t v{}; lengthRead = header.Read(v); length = v; break; }
    case 1: { uint16_t v{}; lengthRead = header.Read(v); length = v; break; }
    default: lengthRead = header.Read(length); break;
    }
    if (!lengthRead)
        return ZN_DECODE_NEED_MORE;
    if (length > size) {
        // No message reaches 2^31 bytes (the needed length and every result are
        // 32-bit signed): such a length is refused rather than waited for, so a
        // peer cannot make a receiver buffer gigabytes for a message that never
        // comes.
        if (length > INT32_MAX)
            return ZN_DECODE_MALFORMED;
        if (neededLength)
            *neededLength = static_cast<int32_t>(length);
        return ZN_DECODE_NEED_MORE;
    }

    // From here on the message is complete: every read stays inside its own length.
    ZnWireReader r(data, length, !littleEndian);
    // A length shorter than the flags and the length field themselves.
    if (!r.Skip(1 + header.Consumed()))
        return ZN_DECODE_MALFORMED;
    uint32_t count = 0;
    bool countRead = false;
    if (flags & FLAG_COUNT_16) {
        uint16_t v{};
        countRead = r.Read(v);
        count = v;
    } else {
        uint8_t v{};
        countRead = r.Read(v);
        count = v;
    }
    // Every item takes at least 2 bytes, except empty values under keys 0 to 15 (1 byte
    // each, at most 16 of them): a count the bytes cannot hold is refused before anything
    // is allocated for it.
    if (!countRead || 2 * static_cast<size_t>(count) > r.Remaining() + 16)
        return ZN_DECODE_MALFORMED;

    message.ResetForDecode(ZN_PARAM_NAMES_KEYS, static_cast<int32_t>(count));
    KeySet seen(static_cast<int32_t>(count));
    for (int32_t i = 0; i < static_cast<int32_t>(count); ++i) {
        uint32_t itemHeader = 0;
        const int headerBytes = r.PrefixVarUInt(itemHeader);
        uint32_t wire;
        int32_t key;
        switch (headerBytes) {
        case 1: wire = itemHeader >> 4; key = static_cast<int32_t>(itemHeader & 0xF); break;
        case 2: wire = itemHeader >> 9; key = static_cast<int32_t>(itemHeader & 0x1FF); break;
        case 3: wire = itemHeader >> 15; key = static_cast<int32_t>(itemHeader & 0x7FFF); break;
        default: message.ClearValuesFrom(i); return ZN_DECODE_MALFORMED;
        }
        if (!seen.Insert(message.m_keys.GetData(), i, key)) {
            message.ClearValuesFrom(i);
            return ZN_DECODE_MALFORMED;
        }
        message.SetKeyAt(i, key);
        if (!ReadValue(r, wire, message.GetValueAt(i))) {
            message.ClearValuesFrom(i);
            return ZN_DECODE_MALFORMED;
        }
    }
    if (r.Consumed() != length)
        return ZN_DECODE_MALFORMED;
    return static_cast<int32_t>(length);
}
