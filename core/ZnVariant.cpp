/*
 * Stores one value of a type chosen at run time. Plain numbers sit in the payload itself; strings,
 * byte buffers and 128-bit values are heap objects that the variant owns. The payload's members
 * share storage and m_type says which one is live, so the two must change together. Setters reuse
 * the held object when the type already matches and otherwise build the new one before dropping
 * the old. Getters switch on the type, convert between numbers, give zero or an empty object for
 * an empty variant and throw through ThrowCast for types they do not accept.
 */
#include "core/ZnVariant.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/ZnByteBuffer.h"
#include "core/ZnSimpleException.h"
#include "core/ZnValueCheck.h"
#include "platform/Utf.h"

namespace {

// Getters that return a reference or pointer hand these out for an empty variant, so the caller
// gets a real object instead of null.
const std::u16string g_emptyWide;
const std::string g_emptyAnsi;
const ZnByteBuffer g_emptyBuffer;
const UINT128 g_zero128;

bool IsBufferType(int32_t type)
{
    return type == ZN_VARIANT_BINARY || type == ZN_VARIANT_BINARY_2 || type == ZN_VARIANT_BINARY_3;
}

// Truncation toward zero through a signed 64-bit integer. Values outside its range and
// NaN give INT64_MIN, as the processor's conversion instruction does.
int64_t Truncate(double value)
{
    // The test is negated so that NaN, which fails both comparisons, takes this branch. The upper
    // bound is exclusive because 2^63 is exact as a double but does not fit int64_t, and casting
    // an out-of-range double is undefined in C++. -3.7 gives -3.
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
        return INT64_MIN;
    return static_cast<int64_t>(value);
}

// Since this never returns, the getters can end in a default case without a return value. All
// failed casts share the one check flag set here.
[[noreturn]] void ThrowCast(int32_t type, const char* target)
{
    ZN_VALUE_CHECK(false);
    CZnSimpleException::ThrowFormat("Invalid type cast from %d to %s", type, target);
}

} // namespace

// The default constructor runs first, so the setter finds an empty variant and no stray payload to
// free. A null text makes an empty ANSI string, not an empty variant.
CZnVariant::CZnVariant(const char* text) : CZnVariant() { SetAnsiString(text ? text : ""); }
CZnVariant::CZnVariant(const char16_t* text) : CZnVariant() { SetString(text); }
CZnVariant::CZnVariant(const std::u16string& text) : CZnVariant() { SetStringObject(std::u16string_view(text)); }
CZnVariant::CZnVariant(const void* data, int32_t length) : CZnVariant() { SetBinary(data, length); }
CZnVariant::CZnVariant(const UINT128& value) : CZnVariant() { SetUInt128(value); }

// Deletes through the pointer member that matches the type, then resets both fields; without the
// reset a second call would delete the same object again. A new type that owns memory needs a case
// here.
void CZnVariant::Release() noexcept
{
    switch (m_type) {
    case ZN_VARIANT_ANSI_STRING: delete m_payload.ansi; break;
    case ZN_VARIANT_WIDE_STRING: delete m_payload.wide; break;
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3: delete m_payload.buffer; break;
    case ZN_VARIANT_UINT128: delete m_payload.u128; break;
    default: break;
    }
    m_payload.u64 = 0;
    m_type = ZN_VARIANT_EMPTY;
}

void CZnVariant::SetBool(bool value) { SetPlain<bool>(ZN_VARIANT_BOOL, &Payload::b, value); }
void CZnVariant::SetInt8(int8_t value) { SetPlain<int8_t>(ZN_VARIANT_INT8, &Payload::i8, value); }
void CZnVariant::SetUInt8(uint8_t value) { SetPlain<uint8_t>(ZN_VARIANT_UINT8, &Payload::u8, value); }
void CZnVariant::SetInt16(int16_t value) { SetPlain<int16_t>(ZN_VARIANT_INT16, &Payload::i16, value); }
void CZnVariant::SetUInt16(uint16_t value) { SetPlain<uint16_t>(ZN_VARIANT_UINT16, &Payload::u16, value); }
void CZnVariant::SetInt(int32_t value) { SetPlain<int32_t>(ZN_VARIANT_INT32, &Payload::i32, value); }
void CZnVariant::SetUInt(uint32_t value) { SetPlain<uint32_t>(ZN_VARIANT_UINT32, &Payload::u32, value); }
void CZnVariant::SetInt64(int64_t value) { SetPlain<int64_t>(ZN_VARIANT_INT64, &Payload::i64, value); }
void CZnVariant::SetUInt64(uint64_t value) { SetPlain<uint64_t>(ZN_VARIANT_UINT64, &Payload::u64, value); }
void CZnVariant::SetFloat(float value) { SetPlain<float>(ZN_VARIANT_FLOAT, &Payload::f, value); }
void CZnVariant::SetDouble(double value) { SetPlain<double>(ZN_VARIANT_DOUBLE, &Payload::d, value); }
// Currency and date share the int64 and double members; only the type sets them apart. GetDouble
// accepts a date, but the number getters throw for currency.
void CZnVariant::SetCurrency(int64_t value) { SetPlain<int64_t>(ZN_VARIANT_CURRENCY, &Payload::i64, value); }
void CZnVariant::SetDate(double value) { SetPlain<double>(ZN_VARIANT_DATE, &Payload::d, value); }

void CZnVariant::SetAnsiString(std::string_view text)
{
    if (m_type == ZN_VARIANT_ANSI_STRING) {
        m_payload.ansi->assign(text);
        return;
    }
    // The copy is made before Clear, so a failed allocation leaves the old value in place, and a
    // text that points into the old value is read before that value goes.
    auto* held = new std::string(text);
    Clear();
    m_payload.ansi = held;
    m_type = ZN_VARIANT_ANSI_STRING;
}

// Makes the variant hold a wide string and returns it. A string already held keeps its old
// characters, so callers must assign or clear it.
std::u16string& CZnVariant::WideStorage()
{
    if (m_type != ZN_VARIANT_WIDE_STRING) {
        auto* held = new std::u16string;
        Clear();
        m_payload.wide = held;
        m_type = ZN_VARIANT_WIDE_STRING;
    }
    return *m_payload.wide;
}

void CZnVariant::SetString(const char16_t* text)
{
    SetStringObject(text ? std::u16string_view(text) : std::u16string_view());
}

void CZnVariant::SetString(const char16_t* text, size_t length)
{
    // A null pointer forces the length to 0, whatever the caller passed.
    SetStringObject(std::u16string_view(text, text ? length : 0));
}

void CZnVariant::SetStringObject(std::u16string_view text)
{
    WideStorage().assign(text); // assign copes with a text that is part of the held one
}

// The caller fills the returned string in place; the reference holds only while the variant keeps
// this string.
std::u16string& CZnVariant::SetStringStorage()
{
    std::u16string& text = WideStorage();
    text.clear();
    return text;
}

void CZnVariant::SetStringObject(std::u16string&& text)
{
    WideStorage() = std::move(text);
}

// Unlike WideStorage, this returns an empty buffer in both branches, so bytes still needed from
// the held buffer must be copied out before the call.
ZnByteBuffer& CZnVariant::BufferStorage(int32_t type)
{
    if (m_type == type) {
        m_payload.buffer->Clear();
    } else {
        auto* held = new ZnByteBuffer;
        Clear();
        m_payload.buffer = held;
        m_type = type;
    }
    return *m_payload.buffer;
}

void CZnVariant::SetBinary(const void* data, int32_t length)
{
    SetReservedBinary(ZN_VARIANT_BINARY, data, length);
}

ZnByteBuffer& CZnVariant::SetBinaryEmpty()
{
    return BufferStorage(ZN_VARIANT_BINARY);
}

void CZnVariant::SetReservedBinary(int32_t type, const void* data, int32_t length)
{
    // A type outside the three binary kinds is flagged and stored as plain binary. Kept as given,
    // it would hide the buffer from Release, which deletes by type.
    if (!ZN_VALUE_CHECK(IsBufferType(type)))
        type = ZN_VARIANT_BINARY;
    // The type is compared first because the buffer pointer may be read only when a buffer is
    // held. The case matters because BufferStorage empties a buffer of the same type before the
    // write.
    if (m_type == type && data && length > 0 && m_payload.buffer->GetReadPointer() &&
        static_cast<const uint8_t*>(data) >= m_payload.buffer->GetBytes().GetData() &&
        static_cast<const uint8_t*>(data) < m_payload.buffer->GetBytes().GetData() + m_payload.buffer->GetCount()) {
        // The bytes lie inside the held buffer: copy them out first.
        ZnByteBuffer fresh;
        fresh.WriteBytes(data, length);
        // After the swap fresh holds the old buffer and frees it on leaving the block, when the
        // bytes have already been copied.
        std::swap(*m_payload.buffer, fresh);
        return;
    }
    ZnByteBuffer& buffer = BufferStorage(type);
    if (data && length > 0)
        buffer.WriteBytes(data, length);
}

void CZnVariant::SetUInt128(const UINT128& value)
{
    if (m_type == ZN_VARIANT_UINT128) {
        *m_payload.u128 = value;
        return;
    }
    // Copied before Clear, for the same reasons as in SetAnsiString.
    auto* held = new UINT128(value);
    Clear();
    m_payload.u128 = held;
    m_type = ZN_VARIANT_UINT128;
}

void CZnVariant::CopyFrom(CZnVariant& destination, const CZnVariant& source)
{
    // Copying onto itself would empty a held buffer before it is read.
    if (&destination == &source)
        return;
    switch (source.m_type) {
    case ZN_VARIANT_ANSI_STRING:
        destination.SetAnsiString(*source.m_payload.ansi);
        break;
    case ZN_VARIANT_WIDE_STRING:
        destination.WideStorage().assign(*source.m_payload.wide);
        break;
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3:
        // BufferStorage empties the destination first, so appending leaves nothing of its old
        // bytes, and passing the source's type keeps the exact binary kind.
        ZnByteBuffer::AppendUnread(*source.m_payload.buffer, destination.BufferStorage(source.m_type));
        break;
    case ZN_VARIANT_UINT128:
        destination.SetUInt128(*source.m_payload.u128);
        break;
    // Empty and plain values own nothing, so copying the whole payload is enough. An owning type
    // that reached this branch would end up with two owners.
    default:
        destination.Clear();
        destination.m_payload = source.m_payload;
        destination.m_type = source.m_type;
        break;
    }
}

// Takes the source first, the reverse of CopyFrom.
CZnVariant& CZnVariant::Assign(const CZnVariant& source, CZnVariant& destination)
{
    CopyFrom(destination, source);
    return destination;
}

void CZnVariant::MoveFrom(CZnVariant& destination, CZnVariant& source) noexcept
{
    if (&destination == &source)
        return;
    destination.Clear();
    destination.m_payload = source.m_payload;
    destination.m_type = source.m_type;
    // Relies on the numbering: types that own memory start at ZN_VARIANT_ANSI_STRING. Their source
    // must be emptied, or both variants would delete the same object. A plain source keeps its
    // value.
    if (source.m_type >= ZN_VARIANT_ANSI_STRING) {
        source.m_payload.u64 = 0;
        source.m_type = ZN_VARIANT_EMPTY;
    }
}

// Conversions. The 8- and 16-bit unsigned types are sign-extended by GetInt, GetInt64
// and GetUInt64 (200 as uint8 reads as -56): stored records and callers rely on it.
int32_t CZnVariant::GetInt() const
{
    switch (m_type) {
    case ZN_VARIANT_EMPTY: return 0;
    case ZN_VARIANT_BOOL: return m_payload.u8;
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8: return m_payload.i8;
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16: return m_payload.i16;
    case ZN_VARIANT_INT32:
    case ZN_VARIANT_UINT32:
    case ZN_VARIANT_INT64:
    // Takes the low 32 bits of a 64-bit value, which lie under u32 on a little-endian machine:
    // 4294967301 gives 5.
    case ZN_VARIANT_UINT64: return static_cast<int32_t>(m_payload.u32);
    // Goes through 64 bits and keeps the low half, so 3000000000.0 gives -1294967296 and NaN gives
    // 0.
    case ZN_VARIANT_FLOAT: return static_cast<int32_t>(Truncate(m_payload.f));
    case ZN_VARIANT_DOUBLE: return static_cast<int32_t>(Truncate(m_payload.d));
    default: ThrowCast(m_type, "int");
    }
}

// Small types are zero-extended here, signed ones too: int8 -1 gives 255 and int16 -1 gives 65535,
// while uint8 200 stays 200.
uint32_t CZnVariant::GetUInt() const
{
    switch (m_type) {
    case ZN_VARIANT_EMPTY: return 0;
    case ZN_VARIANT_BOOL:
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8: return m_payload.u8;
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16: return m_payload.u16;
    case ZN_VARIANT_INT32:
    case ZN_VARIANT_UINT32:
    case ZN_VARIANT_INT64:
    case ZN_VARIANT_UINT64: return m_payload.u32;
    case ZN_VARIANT_FLOAT: return static_cast<uint32_t>(Truncate(m_payload.f));
    case ZN_VARIANT_DOUBLE: return static_cast<uint32_t>(Truncate(m_payload.d));
    default: ThrowCast(m_type, "unsigned int");
    }
}

int64_t CZnVariant::GetInt64() const
{
    switch (m_type) {
    case ZN_VARIANT_EMPTY: return 0;
    case ZN_VARIANT_BOOL: return m_payload.u8;
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8: return m_payload.i8;
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16: return m_payload.i16;
    case ZN_VARIANT_INT32: return m_payload.i32;
    // Unlike the 8- and 16-bit unsigned types, uint32 is zero-extended: 4294967295 stays positive,
    // while uint16 65535 reads as -1.
    case ZN_VARIANT_UINT32: return m_payload.u32;
    case ZN_VARIANT_INT64:
    // A uint64 above INT64_MAX comes out negative.
    case ZN_VARIANT_UINT64: return m_payload.i64;
    case ZN_VARIANT_FLOAT: return Truncate(m_payload.f);
    case ZN_VARIANT_DOUBLE: return Truncate(m_payload.d);
    default: ThrowCast(m_type, "__int64");
    }
}

// Reuses GetInt64 and so its sign extension: int32 -1 gives 18446744073709551615 and uint8 200
// gives 18446744073709551560. The accepted types are listed so that a refused one throws with this
// function's target name.
uint64_t CZnVariant::GetUInt64() const
{
    switch (m_type) {
    case ZN_VARIANT_EMPTY:
    case ZN_VARIANT_BOOL:
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8:
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16:
    case ZN_VARIANT_INT32:
    case ZN_VARIANT_UINT32:
    case ZN_VARIANT_INT64:
    case ZN_VARIANT_UINT64:
    case ZN_VARIANT_FLOAT:
    case ZN_VARIANT_DOUBLE: return static_cast<uint64_t>(GetInt64());
    default: ThrowCast(m_type, "unsigned __int64");
    }
}

float CZnVariant::GetFloat() const
{
    switch (m_type) {
    case ZN_VARIANT_FLOAT: return m_payload.f;
    case ZN_VARIANT_DOUBLE: return static_cast<float>(m_payload.d);
    // 64-bit integers convert straight to float; a detour through double could round twice. The
    // smaller integers below fit a double exactly, so they can take it.
    case ZN_VARIANT_UINT64: return static_cast<float>(m_payload.u64);
    case ZN_VARIANT_INT64: return static_cast<float>(m_payload.i64);
    case ZN_VARIANT_EMPTY:
    case ZN_VARIANT_BOOL:
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8:
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16:
    case ZN_VARIANT_INT32:
    case ZN_VARIANT_UINT32: return static_cast<float>(GetDouble());
    default: ThrowCast(m_type, "float");
    }
}

// Unsigned types keep their unsigned value here: uint8 200 gives 200.0, where GetInt64 gives -56.
// 64-bit integers beyond 2^53 may be rounded.
double CZnVariant::GetDouble() const
{
    switch (m_type) {
    case ZN_VARIANT_EMPTY: return 0.0;
    case ZN_VARIANT_BOOL: return m_payload.u8;
    case ZN_VARIANT_INT8: return m_payload.i8;
    case ZN_VARIANT_UINT8: return m_payload.u8;
    case ZN_VARIANT_INT16: return m_payload.i16;
    case ZN_VARIANT_UINT16: return m_payload.u16;
    case ZN_VARIANT_INT32: return m_payload.i32;
    case ZN_VARIANT_UINT32: return m_payload.u32;
    case ZN_VARIANT_INT64: return static_cast<double>(m_payload.i64);
    case ZN_VARIANT_UINT64: return static_cast<double>(m_payload.u64);
    case ZN_VARIANT_FLOAT: return m_payload.f;
    case ZN_VARIANT_DOUBLE:
    case ZN_VARIANT_DATE: return m_payload.d;
    default: ThrowCast(m_type, "double");
    }
}

// Never returns null. The pointer stays the property of the variant and must not be kept past its
// next change.
const UINT128* CZnVariant::GetUInt128() const
{
    if (m_type == ZN_VARIANT_UINT128)
        return m_payload.u128;
    if (m_type == ZN_VARIANT_EMPTY)
        return &g_zero128;
    ThrowCast(m_type, "UINT128");
}

// Does not convert: an ANSI string throws, with its own wording in the message.
// VariantStringToText accepts both string kinds.
const std::u16string& CZnVariant::GetString() const
{
    if (m_type == ZN_VARIANT_WIDE_STRING)
        return *m_payload.wide;
    if (m_type == ZN_VARIANT_EMPTY)
        return g_emptyWide;
    ThrowCast(m_type, m_type == ZN_VARIANT_ANSI_STRING ? "ANSI string" : "string");
}

// Differs from GetString only in the message, which does not single out ANSI strings.
const std::u16string& CZnVariant::GetStringRef() const
{
    if (m_type == ZN_VARIANT_WIDE_STRING)
        return *m_payload.wide;
    if (m_type == ZN_VARIANT_EMPTY)
        return g_emptyWide;
    ThrowCast(m_type, "string");
}

const std::string& CZnVariant::GetAnsiString() const
{
    if (m_type == ZN_VARIANT_ANSI_STRING)
        return *m_payload.ansi;
    if (m_type == ZN_VARIANT_EMPTY)
        return g_emptyAnsi;
    ThrowCast(m_type, "ansi string");
}

// Accepts only the first binary kind; the other two throw here and are reached through RawBuffer.
const ZnByteBuffer& CZnVariant::GetBinary() const
{
    if (m_type == ZN_VARIANT_BINARY)
        return *m_payload.buffer;
    if (m_type == ZN_VARIANT_EMPTY)
        return g_emptyBuffer;
    ThrowCast(m_type, "binary");
}

// Returns null instead of throwing when no buffer is held, so callers can use it as a test.
const ZnByteBuffer* CZnVariant::RawBuffer() const
{
    return IsBufferType(m_type) ? m_payload.buffer : nullptr;
}

bool CZnVariant::IsEqual(const CZnVariant& other) const
{
    // There is no numeric conversion: int32 5 and int64 5 are unequal.
    if (m_type != other.m_type)
        return false;
    switch (m_type) {
    case ZN_VARIANT_EMPTY: return true;
    // The types already match, so comparing the bits as unsigned serves the signed types as well.
    case ZN_VARIANT_BOOL:
    case ZN_VARIANT_INT8:
    case ZN_VARIANT_UINT8: return m_payload.u8 == other.m_payload.u8;
    case ZN_VARIANT_INT16:
    case ZN_VARIANT_UINT16: return m_payload.u16 == other.m_payload.u16;
    case ZN_VARIANT_INT32:
    case ZN_VARIANT_UINT32: return m_payload.u32 == other.m_payload.u32;
    case ZN_VARIANT_INT64:
    case ZN_VARIANT_UINT64:
    case ZN_VARIANT_CURRENCY: return m_payload.u64 == other.m_payload.u64;
    // Floating values compare by C++ rules: NaN differs from itself, and 0.0 equals -0.0.
    case ZN_VARIANT_FLOAT: return m_payload.f == other.m_payload.f;
    case ZN_VARIANT_DOUBLE:
    case ZN_VARIANT_DATE: return m_payload.d == other.m_payload.d;
    case ZN_VARIANT_ANSI_STRING: return *m_payload.ansi == *other.m_payload.ansi;
    case ZN_VARIANT_WIDE_STRING: return *m_payload.wide == *other.m_payload.wide;
    // All three binary kinds compare their unread bytes.
    case ZN_VARIANT_BINARY:
    case ZN_VARIANT_BINARY_2:
    case ZN_VARIANT_BINARY_3: return m_payload.buffer->IsEqual(*other.m_payload.buffer);
    case ZN_VARIANT_UINT128: return UINT128::IsEqual(*m_payload.u128, *other.m_payload.u128);
    default: return false;
    }
}

namespace {

std::u16string Ascii(const char* text)
{
    std::u16string out;
    // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
    // 0x00E9, not 0xFFE9.
    for (; *text; ++text)
        out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
    return out;
}

// The value goes to snprintf with its own type, so the format must match it. 512 characters hold
// even the largest double under "%f", which needs under 320.
std::u16string Printf(const char* format, auto value)
{
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return Ascii(text);
}

} // namespace

std::u16string VariantToText(const CZnVariant& value)
{
    switch (value.GetType()) {
    case ZN_VARIANT_EMPTY: return {};
    case ZN_VARIANT_INT64:
    // Both kinds print as signed, so a uint64 of 18446744073709551615 gives "-1".
    case ZN_VARIANT_UINT64: return Printf("%" PRId64, value.GetInt64());
    case ZN_VARIANT_FLOAT: return Printf("%f", static_cast<double>(value.GetFloat()));
    case ZN_VARIANT_DOUBLE:
    case ZN_VARIANT_DATE: return Printf("%f", value.RawDouble());
    case ZN_VARIANT_ANSI_STRING: return platform::Utf8ToUtf16(value.GetAnsiString());
    case ZN_VARIANT_WIDE_STRING: return value.GetString();
    // Two lower-case digits per unread byte, high half first: 0x0A 0xFF gives "0aff".
    case ZN_VARIANT_BINARY: {
        static const char kDigits[] = "0123456789abcdef";
        const ZnByteBuffer& buffer = value.GetBinary();
        const uint8_t* bytes = buffer.GetReadPointer();
        std::u16string text;
        text.reserve(2 * static_cast<size_t>(buffer.GetUnreadCount()));
        for (int32_t i = 0; i < buffer.GetUnreadCount(); ++i) {
            text.push_back(static_cast<char16_t>(kDigits[bytes[i] >> 4]));
            text.push_back(static_cast<char16_t>(kDigits[bytes[i] & 0xF]));
        }
        return text;
    }
    case ZN_VARIANT_UINT128: return value.GetUInt128()->Format();
    default:
        // Relies on the types from bool to uint32 being numbered without a gap. GetInt makes the
        // text signed: a bool gives 0 or 1, uint8 200 gives "-56".
        if (value.GetType() >= ZN_VARIANT_BOOL && value.GetType() <= ZN_VARIANT_UINT32)
            return Printf("%d", value.GetInt());
        ZN_VALUE_CHECK(false); // currency and the reserved binary kinds have no text
        return {};
    }
}

std::u16string VariantStringToText(const CZnVariant& value)
{
    switch (value.GetType()) {
    case ZN_VARIANT_EMPTY: return {};
    case ZN_VARIANT_ANSI_STRING: return platform::Utf8ToUtf16(value.GetAnsiString());
    case ZN_VARIANT_WIDE_STRING: return value.GetString();
    // Other types are flagged and give an empty text instead of throwing, so the result alone does
    // not tell them from an empty string.
    default: ZN_VALUE_CHECK(false); return {};
    }
}
