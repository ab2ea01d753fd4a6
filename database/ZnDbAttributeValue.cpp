/*
 * Turns a variant into the type code and the one column that keep it in a row, and back again.
 * EncodeAttributeValue chooses the column by type code and DecodeAttributeValue repeats the same
 * choice, so a type added to one switch needs its counterpart in the other. StorableAttributeValue
 * cleans texts and then encodes the result just to measure it. The number and hex helpers work
 * without a locale.
 */
#include "database/ZnDbAttributeValue.h"

#include "core/ZnFormatUtils.h"
#include "core/ZnByteBuffer.h"
#include "database/ZnDbText.h"
#include "platform/Utf.h"

#include <charconv>
#include <cstdint>
#include <string>

namespace {

// Without a precision, to_chars writes the shortest text that from_chars reads back to the same
// value, so 0.1 is kept as "0.1". The 64 characters are more than any type used here needs.
template <class T>
std::u16string NumberText(T value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    return platform::Utf8ToUtf16(std::string(text, end));
}

// The whole text has to be one number: "12x" stops at the x and fails, as do an empty text, a
// leading space and a value out of T's range.
template <class T>
bool ParseNumber(const std::u16string& text, T& value) {
    const std::string narrow = platform::Utf16ToUtf8(text);
    const char* end = narrow.data() + narrow.size();
    const auto parsed = std::from_chars(narrow.data(), end, value);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// Two digits make a byte, high half first: "4F" gives 4 * 16 + 15 = 79. An empty text is valid and
// gives no bytes; after a false return `bytes` may hold the part already read.
bool ParseHex(const std::u16string& text, std::string& bytes) {
    if (text.size() % 2)
        return false;
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0)
            return false;
        bytes += char(high * 16 + low);
    }
    return true;
}

// Widening to 64 bits keeps the sign of signed types and the full range of UINT32, so 4294967295
// stays positive.
int64_t IntegerOf(const CZnVariant& value) {
    switch (value.GetType()) {
    case ZN_VARIANT_BOOL: return value.RawBool() ? 1 : 0;
    case ZN_VARIANT_INT8: return value.RawInt8();
    case ZN_VARIANT_UINT8: return value.RawUInt8();
    case ZN_VARIANT_INT16: return value.RawInt16();
    case ZN_VARIANT_UINT16: return value.RawUInt16();
    case ZN_VARIANT_INT32: return value.RawInt32();
    case ZN_VARIANT_UINT32: return value.RawUInt32();
    default: return 0;
    }
}

} // namespace

ZnDbAttributeValue EncodeAttributeValue(const CZnVariant& value) {
    ZnDbAttributeValue out;
    out.type = value.GetType();
    if (out.HasIntColumn()) {
        out.intValue.SetInt64(IntegerOf(value));
        return out;
    }
    // Codes not listed here leave both columns empty, and only the type code is kept.
    switch (out.type) {
    case ZN_VARIANT_INT64:
    case ZN_VARIANT_UINT64:
    case ZN_VARIANT_CURRENCY: out.textValue.SetStringObject(NumberText(value.RawInt64())); break;
    case ZN_VARIANT_FLOAT: out.textValue.SetStringObject(NumberText(value.RawFloat())); break;
    case ZN_VARIANT_DOUBLE:
    case ZN_VARIANT_DATE: out.textValue.SetStringObject(NumberText(value.RawDouble())); break;
    case ZN_VARIANT_ANSI_STRING: out.textValue.SetStringObject(platform::Utf8ToUtf16(value.GetAnsiString())); break;
    case ZN_VARIANT_WIDE_STRING: out.textValue.SetStringObject(value.GetString()); break;
    case ZN_VARIANT_UINT128: out.textValue.SetStringObject(value.GetUInt128()->Format()); break;
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3: {
        const ZnByteBuffer* buffer = value.RawBuffer();
        // A binary value without a buffer is written as an empty text, which decodes to zero
        // bytes.
        out.textValue.SetStringObject(buffer ? BytesToHexString(buffer->GetReadPointer(), size_t(buffer->GetUnreadCount()))
                                             : std::u16string());
        break;
    }
    default: break;
    }
    return out;
}

// `out` is filled even when the result is false, so callers must go by the return value.
bool StorableAttributeValue(const CZnVariant& value, size_t maxTextUnits, CZnVariant& out) {
    switch (value.GetType()) {
    case ZN_VARIANT_WIDE_STRING: out.SetStringObject(CleanDbText(value.GetString(), SIZE_MAX)); break;
    case ZN_VARIANT_ANSI_STRING:
        out.SetAnsiString(platform::Utf16ToUtf8(CleanDbText(platform::Utf8ToUtf16(value.GetAnsiString()), SIZE_MAX)));
        break;
    default: out = value; break;
    }
    // The limit applies to the encoded form, not to the source: ParseHex reads two digits a byte,
    // so 100 bytes take 200 units.
    const ZnDbAttributeValue encoded = EncodeAttributeValue(out);
    return !encoded.HasTextColumn() || encoded.textValue.IsEmpty() ||
           encoded.textValue.GetString().size() <= maxTextUnits;
}

bool DecodeAttributeValue(int32_t type, const CZnVariant& intColumn, const CZnVariant& textColumn,
                          CZnVariant& value) {
    // Cleared first and set only after a successful parse, so a false return leaves the value
    // empty.
    value.Clear();
    if (type >= ZN_VARIANT_BOOL && type <= ZN_VARIANT_UINT32) {
        // A NULL integer column reads as 0. The casts below keep just the low bits, so a stored
        // 300 read as UINT8 becomes 44.
        const int64_t n = intColumn.IsEmpty() ? 0 : intColumn.GetInt64();
        switch (type) {
        case ZN_VARIANT_BOOL: value.SetBool(n != 0); break;
        case ZN_VARIANT_INT8: value.SetInt8(int8_t(n)); break;
        case ZN_VARIANT_UINT8: value.SetUInt8(uint8_t(n)); break;
        case ZN_VARIANT_INT16: value.SetInt16(int16_t(n)); break;
        case ZN_VARIANT_UINT16: value.SetUInt16(uint16_t(n)); break;
        case ZN_VARIANT_INT32: value.SetInt(int32_t(n)); break;
        default: value.SetUInt(uint32_t(n)); break;
        }
        return true;
    }
    // A NULL or non-text column counts as empty text: numbers and ids then fail to parse, while
    // strings and binaries come back empty.
    const std::u16string text =
        textColumn.GetType() == ZN_VARIANT_WIDE_STRING ? textColumn.GetString() : std::u16string();
    switch (type) {
    case ZN_VARIANT_INT64:
    case ZN_VARIANT_UINT64:
    case ZN_VARIANT_CURRENCY: {
        // The three types share signed text. A UINT64 above the signed range therefore stands as a
        // negative number, and the cast below restores it: "-1" becomes 18446744073709551615.
        int64_t n = 0;
        if (!ParseNumber(text, n))
            return false;
        if (type == ZN_VARIANT_INT64)
            value.SetInt64(n);
        else if (type == ZN_VARIANT_UINT64)
            value.SetUInt64(uint64_t(n));
        else
            value.SetCurrency(n);
        return true;
    }
    case ZN_VARIANT_FLOAT: {
        float f = 0;
        if (!ParseNumber(text, f))
            return false;
        value.SetFloat(f);
        return true;
    }
    case ZN_VARIANT_DOUBLE:
    case ZN_VARIANT_DATE: {
        double d = 0;
        if (!ParseNumber(text, d))
            return false;
        if (type == ZN_VARIANT_DATE)
            value.SetDate(d);
        else
            value.SetDouble(d);
        return true;
    }
    case ZN_VARIANT_ANSI_STRING: value.SetAnsiString(platform::Utf16ToUtf8(text)); return true;
    case ZN_VARIANT_WIDE_STRING: value.SetStringObject(text); return true;
    case ZN_VARIANT_UINT128: {
        UINT128 id;
        // An id needs exactly 32 characters, so a shortened or empty text is refused before it is
        // parsed.
        if (text.size() != 32 || !ParseUint128Hex(id, text))
            return false;
        value.SetUInt128(id);
        return true;
    }
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3: {
        std::string bytes;
        if (!ParseHex(text, bytes))
            return false;
        if (type == ZN_VARIANT_BINARY)
            value.SetBinary(bytes.data(), int32_t(bytes.size()));
        else
            value.SetReservedBinary(type, bytes.data(), int32_t(bytes.size()));
        return true;
    }
    default: return true; // 0 and unknown codes: no value
    }
}
