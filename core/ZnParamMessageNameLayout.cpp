// String-name layout: database field lists only.
//
//   byte-order code (1 byte: 1 or 3 big-endian, 2 or 4 little-endian, 0 host), 0,
//   count (16-bit), total length (32-bit, header included), then per item the name
//   with its 0 byte, a 16-bit OLE variant type code and the value.
//
// Once the whole message is present (its length fits the bytes given), running out of
// bytes inside it is malformed, not "need more": waiting would never help. A name that
// occurs twice is malformed.
#include <string_view>
#include <unordered_set>

#include "core/ZnByteBuffer.h"
#include "core/ZnParamMessage.h"
#include "core/ZnParamMessageLayouts.h"
#include "core/ZnSimpleException.h"
#include "core/ZnValueCheck.h"
#include "core/ZnWireCursor.h"
#include "platform/Utf.h"

namespace {

// Type codes as they stand in the message, so changing a number breaks data already encoded.
// OLE_NULL is read as an empty value but not written. OLE_ARRAY and OLE_BYREF are flag bits
// combined with an element code: OLE_ARRAY_I1 is 0x2000 | 16 = 0x2010.
enum OleType : uint16_t {
    OLE_EMPTY = 0,
    OLE_NULL = 1,
    OLE_I2 = 2,
    OLE_I4 = 3,
    OLE_R4 = 4,
    OLE_R8 = 5,
    OLE_CY = 6,
    OLE_DATE = 7,
    OLE_BSTR = 8,
    OLE_BOOL = 11,
    OLE_I1 = 16,
    OLE_UI1 = 17,
    OLE_UI2 = 18,
    OLE_UI4 = 19,
    OLE_I8 = 20,
    OLE_UI8 = 21,
    OLE_ARRAY = 0x2000,
    OLE_BYREF = 0x4000,
    OLE_ARRAY_I1 = OLE_ARRAY | OLE_I1,
};

// 1 byte of order code, 1 zero byte, 2 of count and 4 of length. This is also the length of a
// message without items.
constexpr size_t HEADER_SIZE = 8;

// Value bytes as estimated for the length field.
int64_t NameLayoutValueEstimate(const CZnVariant& value)
{
    // Must not fall below what WriteValue puts after the type code, because Encode sizes the
    // scratch region from the sum. It may be higher: a small 32-bit integer is counted as 4 bytes
    // but written in 1 or 2, and Encode later stores the real length.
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
    // Well-formed UTF-8 gives at most one UTF-16 unit per byte. The 6 covers the 4-byte length and
    // the 2-byte terminator: "abc" is counted as 12 and takes 4 + 6 + 2.
    case ZN_VARIANT_ANSI_STRING: return 2 * static_cast<int64_t>(value.GetAnsiString().size()) + 6;
    case ZN_VARIANT_WIDE_STRING: return 2 * static_cast<int64_t>(value.GetString().size()) + 6;
    case ZN_VARIANT_BINARY: return value.RawBuffer()->GetUnreadCount() + 8;
    default: return 8;
    }
}

// The length counts bytes, terminator included: two units give 2 * 2 + 2 = 6. Units are written
// one at a time so that each gets the message's byte order.
void WriteBstr(ZnWireWriter& w, std::u16string_view text)
{
    w.Write<uint16_t>(OLE_BSTR);
    w.Write(static_cast<uint32_t>(2 * text.size() + 2));
    for (char16_t unit : text)
        w.Write<uint16_t>(unit);
    w.Write<uint16_t>(0);
}

// Writes the type code and value of one item, after Encode has written its name. Only the 32-bit
// integers are narrowed to a smaller code; the other integer types keep their width.
void WriteValue(ZnWireWriter& w, const CZnVariant& value)
{
    switch (value.GetType()) {
    case ZN_VARIANT_EMPTY: w.Write<uint16_t>(OLE_EMPTY); break;
    case ZN_VARIANT_BOOL: w.Write<uint16_t>(OLE_BOOL); w.Write<uint16_t>(value.RawBool() ? 1 : 0); break;
    case ZN_VARIANT_INT8: w.Write<uint16_t>(OLE_I1); w.Write(value.RawInt8()); break;
    case ZN_VARIANT_UINT8: w.Write<uint16_t>(OLE_UI1); w.Write(value.RawUInt8()); break;
    case ZN_VARIANT_INT16: w.Write<uint16_t>(OLE_I2); w.Write(value.RawInt16()); break;
    case ZN_VARIANT_UINT16: w.Write<uint16_t>(OLE_UI2); w.Write(value.RawUInt16()); break;
    case ZN_VARIANT_INT32: {
        const int32_t v = value.RawInt32();
        // 100 goes out as OLE_I1 and 300 as OLE_I2, but -5 takes the full 4 bytes, as neither
        // narrow range includes negative values.
        if (v >= 0 && v <= 127) { w.Write<uint16_t>(OLE_I1); w.Write(static_cast<int8_t>(v)); }
        else if (v >= 128 && v <= 32767) { w.Write<uint16_t>(OLE_I2); w.Write(static_cast<int16_t>(v)); }
        else { w.Write<uint16_t>(OLE_I4); w.Write(v); }
        break;
    }
    case ZN_VARIANT_UINT32: {
        const uint32_t v = value.RawUInt32();
        // The unsigned limits are twice as high: 200 still fits OLE_UI1, and 70000 needs OLE_UI4.
        if (v < 0x100) { w.Write<uint16_t>(OLE_UI1); w.Write(static_cast<uint8_t>(v)); }
        else if (v <= 0xFFFF) { w.Write<uint16_t>(OLE_UI2); w.Write(static_cast<uint16_t>(v)); }
        else { w.Write<uint16_t>(OLE_UI4); w.Write(v); }
        break;
    }
    case ZN_VARIANT_INT64: w.Write<uint16_t>(OLE_I8); w.Write(value.RawInt64()); break;
    case ZN_VARIANT_UINT64: w.Write<uint16_t>(OLE_UI8); w.Write(value.RawUInt64()); break;
    case ZN_VARIANT_FLOAT: w.Write<uint16_t>(OLE_R4); w.WriteFloat(value.RawFloat()); break;
    case ZN_VARIANT_DOUBLE: w.Write<uint16_t>(OLE_R8); w.WriteDouble(value.RawDouble()); break;
    case ZN_VARIANT_CURRENCY: w.Write<uint16_t>(OLE_CY); w.Write(value.RawInt64()); break;
    case ZN_VARIANT_DATE: w.Write<uint16_t>(OLE_DATE); w.WriteDouble(value.RawDouble()); break;
    // The converted string is a temporary that lives until WriteBstr returns, so the view stays
    // valid. The text is read back as a wide string, since both string types share OLE_BSTR.
    case ZN_VARIANT_ANSI_STRING: WriteBstr(w, platform::Utf8ToUtf16(value.GetAnsiString())); break;
    case ZN_VARIANT_WIDE_STRING: WriteBstr(w, value.GetString()); break;
    case ZN_VARIANT_BINARY: {
        const ZnByteBuffer& bytes = *value.RawBuffer();
        w.Write<uint16_t>(OLE_ARRAY_I1);
        w.Write(static_cast<uint32_t>(bytes.GetUnreadCount()));
        w.WriteRaw(bytes.GetReadPointer(), static_cast<size_t>(bytes.GetUnreadCount()));
        break;
    }
    default: break; // refused before writing
    }
}

// The order code written in byte 0: each names the order the values then use.
int32_t WrittenOrderCode(int32_t order)
{
    // Code 0 is not written as such: it would mean the reader's host order, which may differ from
    // the writer's. The other codes are exchanged within their pair, 1 with 3 and 2 with 4, so the
    // byte order stays the same. An unknown order gives -1, which Encode refuses.
    switch (order) {
    case 0: return ZnByteBuffer::OrderIsLittleEndian(0) ? 4 : 3;
    case 1: return 3;
    case 2: return 4;
    case 3: return 1;
    case 4: return 2;
    default: return -1;
    }
}

// Reads the value that follows a type code. The signed codes up to 4 bytes all end in SetInt and
// the unsigned ones in SetUInt, so the width WriteValue chose does not matter here. On false the
// value may be partly filled; Decode then calls ClearValuesFrom for it.
bool ReadValue(ZnWireReader& r, uint16_t code, CZnVariant& value)
{
    switch (code) {
    case OLE_EMPTY:
    case OLE_NULL: value.Clear(); return true;
    case OLE_I2: { int16_t v{}; if (!r.Read(v)) return false; value.SetInt(v); return true; }
    case OLE_I4: { int32_t v{}; if (!r.Read(v)) return false; value.SetInt(v); return true; }
    case OLE_R4: { float v{}; if (!r.ReadFloat(v)) return false; value.SetFloat(v); return true; }
    case OLE_R8: { double v{}; if (!r.ReadDouble(v)) return false; value.SetDouble(v); return true; }
    case OLE_CY: { int64_t v{}; if (!r.Read(v)) return false; value.SetCurrency(v); return true; }
    case OLE_DATE: { double v{}; if (!r.ReadDouble(v)) return false; value.SetDate(v); return true; }
    case OLE_BOOL: { uint16_t v{}; if (!r.Read(v)) return false; value.SetBool(v != 0); return true; }
    case OLE_I1: { int8_t v{}; if (!r.Read(v)) return false; value.SetInt(v); return true; }
    case OLE_UI1: { uint8_t v{}; if (!r.Read(v)) return false; value.SetUInt(v); return true; }
    case OLE_UI2: { uint16_t v{}; if (!r.Read(v)) return false; value.SetUInt(v); return true; }
    case OLE_UI4: { uint32_t v{}; if (!r.Read(v)) return false; value.SetUInt(v); return true; }
    case OLE_I8: { int64_t v{}; if (!r.Read(v)) return false; value.SetInt64(v); return true; }
    case OLE_UI8: { uint64_t v{}; if (!r.Read(v)) return false; value.SetUInt64(v); return true; }
    case OLE_BSTR: {
        // Byte length with the terminator: the text must end at its first 0 unit.
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
        // An even length of at least 2 keeps length / 2 - 1 and length - 2 from wrapping below.
        // Empty text has length 2 and gives 0 units; length 6 gives 2 units and copies 4 bytes.
        if (!r.Read(length) || length < 2 || length % 2 != 0 || !r.ReadSpan(bytes, length))
            return false;
        std::u16string& text = value.SetStringStorage();
        text.resize(length / 2 - 1);
        std::memcpy(text.data(), bytes, length - 2);
        // Copied out because the bytes may not be aligned for a 16-bit read. No swap is needed, as
        // 0 is the same in both orders.
        uint16_t terminator;
        std::memcpy(&terminator, bytes + length - 2, 2);
        if (terminator != 0)
            return false;
        for (char16_t& unit : text) {
            if (r.Swapped())
                unit = static_cast<char16_t>(__builtin_bswap16(unit));
            // Encode refuses text with a 0 unit too, so both directions keep the same rule.
            if (unit == 0)
                return false;
        }
        return true;
    }
    case OLE_ARRAY_I1: {
        uint32_t length = 0;
        const uint8_t* bytes = nullptr;
        if (!r.Read(length) || !r.ReadSpan(bytes, length))
            return false;
        // The span was found inside the message, whose length is at most INT32_MAX, so the cast
        // keeps the value.
        value.SetBinary(bytes, static_cast<int32_t>(length));
        return true;
    }
    default:
        // Arrays of anything but bytes are a writer's error; by-reference values and
        // unknown codes cannot come from a sound writer either.
        if ((code & OLE_ARRAY) && !(code & OLE_BYREF))
            ZN_DEBUG_FLAG("field list holds an array of other elements than bytes");
        return false;
    }
}

} // namespace

// Works in two passes: the first checks every item and sums the estimate, the second writes into a
// scratch region of that size. The caller's buffer gets the bytes only once the whole message is
// written. Returns the bytes appended or -1, but throws for a value type the layout cannot hold.
int32_t ZnParamNameLayout::Encode(const CZnParamMessage& message, ZnByteBuffer& buffer, int32_t order)
{
    const int32_t count = message.GetCount();
    const int32_t code = WrittenOrderCode(order);
    if (!ZN_VALUE_CHECK(message.GetNameKind() == ZN_PARAM_NAMES_STRINGS) || count > ZN_PARAM_ITEMS_MAX ||
        !ZN_VALUE_CHECK(code > 0))
        return -1;

    int64_t estimate = HEADER_SIZE;
    for (int32_t i = 0; i < count; ++i) {
        const CZnVariant& value = message.GetValueAt(i);
        const int32_t type = value.GetType();
        // Depends on the numeric order of the variant types. A new type numbered below
        // ZN_VARIANT_UINT128 needs its own case in WriteValue, or its item would be written
        // without a type code and value.
        if (type >= ZN_VARIANT_UINT128) {
            ZN_DEBUG_FLAG("field list value of a type the layout cannot hold");
            CZnSimpleException::ThrowFormat("AppendToBuffer not supported by type %d", type);
        }
        const std::string& name = message.GetNameAt(i);
        // A name or text with a 0 inside would end early for the reader: refuse it.
        if (name.find('\0') != name.npos ||
            (type == ZN_VARIANT_WIDE_STRING && value.GetString().find(u'\0') != std::u16string::npos) ||
            (type == ZN_VARIANT_ANSI_STRING && value.GetAnsiString().find('\0') != std::string::npos))
            return -1;
        // Name, its 0 byte, the type code, then the value: a 32-bit 5 named "id" is counted as 2 +
        // 1 + 2 + 4 = 9 and written in 6.
        estimate += static_cast<int64_t>(name.size()) + 1 + 2 + NameLayoutValueEstimate(value);
    }
    // The sum is 64-bit, so it is still exact when compared with the limit of the 32-bit result.
    if (estimate > INT32_MAX)
        return -1;

    // Derived from the code in byte 0, not from the argument, so the values match what the reader
    // is told.
    const bool swap = !ZnByteBuffer::OrderIsHost(code);
    ZnEncodeScratch scratch(static_cast<size_t>(estimate));
    ZnWireWriter w(scratch.Data(), static_cast<size_t>(estimate), swap);
    w.Byte(static_cast<uint32_t>(code));
    w.Byte(0);
    w.Write(static_cast<uint16_t>(count));
    // Holds the place of the total length, which is known only after the items are written.
    w.Write<uint32_t>(0);
    for (int32_t i = 0; i < count; ++i) {
        const std::string& name = message.GetNameAt(i);
        w.WriteRaw(name.data(), name.size());
        w.Byte(0);
        WriteValue(w, message.GetValueAt(i));
    }
    // Fails when the items outgrew the estimate; the caller's buffer is still unchanged at this
    // point.
    if (!ZN_VALUE_CHECK(w.Ok()))
        return -1;
    const size_t length = w.Written();
    // Offset 4 follows the code, the zero byte and the count. The length includes the header: the
    // one item "id" above gives 8 + 6 = 14.
    w.PatchAt(4, static_cast<uint32_t>(length));
    buffer.WriteBytes(scratch.Data(), static_cast<int32_t>(length));
    return static_cast<int32_t>(length);
}

// Reads one message from the front of data and returns its length; bytes after it are left to the
// caller. Failures found in the header leave the message as it was. Once the items are being read,
// a failure can leave earlier ones in it, so its content counts only when the result is positive.
int32_t ZnParamNameLayout::Decode(CZnParamMessage& message, const uint8_t* data, size_t size, int32_t* order,
                                  int32_t* neededLength)
{
    if (neededLength)
        *neededLength = 0;
    // A length above INT32_MAX is refused below, so bytes past that cannot belong to this message.
    if (size > INT32_MAX)
        size = INT32_MAX;
    if (size < 2)
        return ZN_DECODE_NEED_MORE;
    const uint8_t code = data[0];
    if (code > 4 || data[1] != 0)
        return ZN_DECODE_MALFORMED;
    // Set as soon as the code is valid, so the caller gets it even when the result is "need more"
    // or malformed.
    if (order)
        *order = code;
    const bool swap = !ZnByteBuffer::OrderIsHost(code);
    ZnWireReader r(data, size, swap);
    r.Skip(2);
    uint16_t count = 0;
    uint32_t length = 0;
    // With fewer than 8 bytes the length is unknown, so neededLength stays 0.
    if (!r.Read(count) || !r.Read(length))
        return ZN_DECODE_NEED_MORE;
    // Tested before the wait for more bytes, so an impossible length is refused at once. The lower
    // bound also keeps the unsigned length - HEADER_SIZE from wrapping.
    if (length < HEADER_SIZE || length > INT32_MAX)
        return ZN_DECODE_MALFORMED;
    if (length > size) {
        if (neededLength)
            *neededLength = static_cast<int32_t>(length);
        return ZN_DECODE_NEED_MORE;
    }
    // Every item takes at least a 0 byte and a 2-byte code.
    if (count > (length - HEADER_SIZE) / 3)
        return ZN_DECODE_MALFORMED;

    // A second reader that ends at the message's own length, so an item cannot run on into the
    // bytes of the next message.
    ZnWireReader items(data, length, swap);
    items.Skip(HEADER_SIZE);
    message.ResetForDecode(ZN_PARAM_NAMES_STRINGS, count);
    // The views point into data, not into the message, so they last for the whole loop without
    // copying names.
    std::unordered_set<std::string_view> seen;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* start = items.Position();
        // The search stops at the message's end. A 0 byte found at once is an empty name, which is
        // accepted, though only once per message.
        const void* zero = std::memchr(start, 0, items.Remaining());
        if (!zero) {
            message.ClearValuesFrom(i);
            return ZN_DECODE_MALFORMED;
        }
        const size_t nameLength = static_cast<size_t>(static_cast<const uint8_t*>(zero) - start);
        const std::string_view name(reinterpret_cast<const char*>(start), nameLength);
        if (!seen.insert(name).second) {
            message.ClearValuesFrom(i);
            return ZN_DECODE_MALFORMED;
        }
        items.Skip(nameLength + 1);
        message.SetNameAt(i, name);
        uint16_t type;
        if (!items.Read(type) || !ReadValue(items, type, message.GetValueAt(i))) {
            message.ClearValuesFrom(i);
            return ZN_DECODE_MALFORMED;
        }
    }
    // Bytes left after the last item mean that count and length disagree.
    if (items.Consumed() != length)
        return ZN_DECODE_MALFORMED;
    return static_cast<int32_t>(length);
}
