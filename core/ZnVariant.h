#pragma once
// The program's one value type: a 16-byte tagged value (8 bytes of payload and a
// 32-bit type code). Types 1 to 13 live in the payload; types 14 to 19 own heap storage
// that the variant frees. Numeric conversions follow one fixed table (see ZnVariant.cpp);
// unsupported ones throw CZnSimpleException by pointer and leave the value unchanged.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/Uint128.h"

class ZnByteBuffer;

// Type codes. They are part of stored records and of the dump texts: never renumber.
enum ZnVariantType : int32_t {
    ZN_VARIANT_EMPTY = 0,
    ZN_VARIANT_BOOL = 1,
    ZN_VARIANT_INT8 = 2,
    ZN_VARIANT_UINT8 = 3,
    ZN_VARIANT_INT16 = 4,
    ZN_VARIANT_UINT16 = 5,
    ZN_VARIANT_INT32 = 6,
    ZN_VARIANT_UINT32 = 7,
    ZN_VARIANT_INT64 = 8,
    ZN_VARIANT_UINT64 = 9,
    ZN_VARIANT_FLOAT = 10,
    ZN_VARIANT_DOUBLE = 11,
    ZN_VARIANT_CURRENCY = 12,   // OLE currency: value x 10000 as a signed 64-bit integer
    ZN_VARIANT_DATE = 13,       // OLE date: days since 1899-12-30 as a double
    ZN_VARIANT_ANSI_STRING = 14,
    ZN_VARIANT_WIDE_STRING = 15,
    ZN_VARIANT_BINARY = 16,     // the unread bytes of an owned ZnByteBuffer
    ZN_VARIANT_UINT128 = 17,
    ZN_VARIANT_BINARY_2 = 18,   // reserved binary kinds: copied and freed like 16, never decoded
    ZN_VARIANT_BINARY_3 = 19,
    ZN_VARIANT_TYPE_COUNT = 20,
};

class CZnVariant {
public:
    CZnVariant() { m_payload.u64 = 0; }
    explicit CZnVariant(const char* text);              // 14
    explicit CZnVariant(const char16_t* text);          // 15
    explicit CZnVariant(const std::u16string& text);    // 15
    CZnVariant(const void* data, int32_t length);       // 16, a copy of the bytes
    explicit CZnVariant(const UINT128& value);          // 17
    CZnVariant(const CZnVariant& other) : CZnVariant() { CopyFrom(*this, other); }
    CZnVariant(CZnVariant&& other) noexcept : CZnVariant() { MoveFrom(*this, other); }
    CZnVariant& operator=(const CZnVariant& other) { CopyFrom(*this, other); return *this; }
    CZnVariant& operator=(CZnVariant&& other) noexcept { MoveFrom(*this, other); return *this; }
    ~CZnVariant() { Clear(); }

    // Frees owned storage; the value becomes empty.
    void Clear() { if (m_type >= ZN_VARIANT_ANSI_STRING) Release(); else m_type = ZN_VARIANT_EMPTY; }

    // Setters release the old value first.
    void SetBool(bool value);
    void SetInt8(int8_t value);
    void SetUInt8(uint8_t value);
    void SetInt16(int16_t value);
    void SetUInt16(uint16_t value);
    void SetInt(int32_t value);
    void SetUInt(uint32_t value);
    void SetInt64(int64_t value);
    void SetUInt64(uint64_t value);
    void SetFloat(float value);
    void SetDouble(double value);
    void SetCurrency(int64_t tenThousandths);
    void SetDate(double oleDate);
    void SetAnsiString(std::string_view text);
    // Wide strings (15); the storage is reused when the value already is a wide string.
    void SetString(const char16_t* text);
    void SetString(const char16_t* text, size_t length);
    void SetStringObject(std::u16string_view text);
    void SetStringObject(std::u16string&& text);
    // Makes the value an empty wide string (reusing a held one) and returns it for filling.
    std::u16string& SetStringStorage();
    void SetBinary(const void* data, int32_t length);
    // Appends to the held binary value, turning any other value into an empty binary first.
    ZnByteBuffer& SetBinaryEmpty();
    // The reserved binary kinds 18 and 19 (only for completeness of round trips).
    void SetReservedBinary(int32_t type, const void* data, int32_t length);
    void SetUInt128(const UINT128& value);

    // destination = source; nothing when both are the same object.
    static void CopyFrom(CZnVariant& destination, const CZnVariant& source);
    static CZnVariant& Assign(const CZnVariant& source, CZnVariant& destination);
    // Owned storage (14 to 19) changes hands and the source becomes empty; other values are copied.
    static void MoveFrom(CZnVariant& destination, CZnVariant& source) noexcept;

    int32_t GetType() const { return m_type; }
    bool IsEmpty() const { return m_type == ZN_VARIANT_EMPTY; }
    // Codes 0 to 11.
    bool IsNumeric() const { return m_type >= ZN_VARIANT_EMPTY && m_type <= ZN_VARIANT_DOUBLE; }

    int32_t GetInt() const;
    uint32_t GetUInt() const;
    int64_t GetInt64() const;
    uint64_t GetUInt64() const;
    float GetFloat() const;
    double GetDouble() const;
    // The held value for 17, a shared zero for 0.
    const UINT128* GetUInt128() const;
    // The held wide string for 15, a shared empty text for 0.
    const std::u16string& GetString() const;
    const std::u16string& GetStringRef() const;
    // The held narrow string for 14, a shared empty text for 0.
    const std::string& GetAnsiString() const;
    // The held buffer for 16, a shared empty buffer for 0.
    const ZnByteBuffer& GetBinary() const;

    // Same type and equal value.
    bool IsEqual(const CZnVariant& other) const;

    // Raw payload of the value held, for the byte layouts of parameter messages.
    bool RawBool() const { return m_payload.b; }
    int8_t RawInt8() const { return m_payload.i8; }
    uint8_t RawUInt8() const { return m_payload.u8; }
    int16_t RawInt16() const { return m_payload.i16; }
    uint16_t RawUInt16() const { return m_payload.u16; }
    int32_t RawInt32() const { return m_payload.i32; }
    uint32_t RawUInt32() const { return m_payload.u32; }
    int64_t RawInt64() const { return m_payload.i64; }
    uint64_t RawUInt64() const { return m_payload.u64; }
    float RawFloat() const { return m_payload.f; }
    double RawDouble() const { return m_payload.d; }
    // The owned buffer of 16, 18 or 19; null for other types.
    const ZnByteBuffer* RawBuffer() const;

private:
    union Payload {
        bool b;
        int8_t i8;
        uint8_t u8;
        int16_t i16;
        uint16_t u16;
        int32_t i32;
        uint32_t u32;
        int64_t i64;
        uint64_t u64;
        float f;
        double d;
        std::string* ansi;
        std::u16string* wide;
        ZnByteBuffer* buffer;
        UINT128* u128;
    };

    void Release() noexcept;
    template <typename T> void SetPlain(int32_t type, T Payload::*field, T value)
    {
        Clear();
        m_payload.u64 = 0;
        m_payload.*field = value;
        m_type = type;
    }
    std::u16string& WideStorage();
    ZnByteBuffer& BufferStorage(int32_t type);

    Payload m_payload;
    int32_t m_type = ZN_VARIANT_EMPTY;
};
static_assert(sizeof(CZnVariant) == 16);

// Text of a value for dumps and the user interface (empty for 12, 18 and 19).
std::u16string VariantToText(const CZnVariant& value);
// The text of a string value (14, 15 or 0); empty for any other type.
std::u16string VariantStringToText(const CZnVariant& value);
