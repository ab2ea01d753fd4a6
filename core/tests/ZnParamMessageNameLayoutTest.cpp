/*
 * Pins down the byte layout of messages with string names by comparing encoded messages with
 * hand-written hex text and decoding such bytes again. An 8-byte header holds an order code, a
 * zero byte, a 16-bit count and the 32-bit total length; items follow, each a zero-terminated
 * name, a 16-bit type code and the value, if the type has one. Tests build a message with setters
 * or turn hex text into bytes, then check the result code, the decoded type or equality. They
 * share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/ZnParamMessage.h"
#include "core/tests/ZnParamMessageTestUtil.h"

namespace {

using ValueSetter = std::function<void(CZnVariant&)>;

// The length 22 hex is 34: 8 header bytes, 6 for id, 14 for s and 6 for b. The text ab takes 6
// bytes after its length field because the zero terminator is counted, and the bool fills two
// bytes.
TEST(ZnParamMessageNameLayout, GoldenFieldList)
{
    CZnParamMessage m;
    m.AddNamedParam("id").SetInt(5);
    m.SetNamedParamString("s", u"ab");
    m.AddNamedParam("b").SetBool(true);
    const char* golden = "04 00 03 00 22 00 00 00 69 64 00 10 00 05 73 00 08 00 06 00 00 00 61 00 62 00 00 00 "
                         "62 00 0B 00 01 00";
    EXPECT_EQ(EncodeHex(m), golden);

    const ZnByteBuffer buffer = BufferOf(HexBytes(golden));
    CZnParamMessage decoded;
    // Starts at a value that is no order code, so the check for 4 proves that DecodeNamed stored
    // what it read.
    int32_t order = -1;
    ASSERT_EQ(CZnParamMessage::DecodeNamed(decoded, buffer, &order), 34);
    EXPECT_EQ(order, 4);
    EXPECT_EQ(decoded.GetNameKind(), ZN_PARAM_NAMES_STRINGS);
    EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, m));
    // The datagram decoder never reads this layout.
    EXPECT_EQ(CZnParamMessage::Decode(decoded, buffer), ZN_DECODE_MALFORMED);
}

// Encodes a single parameter per case, so the bytes after the name belong to that type alone.
// Narrow types do not survive the trip: int8 and int16 return as INT32, uint8 and uint16 as
// UINT32, and ansi text as a wide string.
TEST(ZnParamMessageNameLayout, GoldenBytesOfEveryVariantCode)
{
    // The binary case captures this array by reference, so it must outlive the loop over the
    // table.
    const uint8_t two[] = {1, 2};
    struct Case {
        const char* name;
        ValueSetter set;
        const char* item; // after the header and the name "v"
        int32_t decodedType;
    };
    // SetInt shrinks the non-negative values here: 5 takes one byte, 200 takes two, and 40000
    // takes four because it exceeds 32767. SetInt(-1) keeps four bytes, while SetInt8(-2) takes
    // one. Ansi text is read as UTF-8: C3 A9 becomes the single unit 00E9, and its length 4 covers
    // that unit and the terminator.
    const Case cases[] = {
        {"empty", [](CZnVariant&) {}, "00 00", ZN_VARIANT_EMPTY},
        {"bool", [](CZnVariant& v) { v.SetBool(false); }, "0B 00 00 00", ZN_VARIANT_BOOL},
        {"int8", [](CZnVariant& v) { v.SetInt8(-2); }, "10 00 FE", ZN_VARIANT_INT32},
        {"uint8", [](CZnVariant& v) { v.SetUInt8(200); }, "11 00 C8", ZN_VARIANT_UINT32},
        {"int16", [](CZnVariant& v) { v.SetInt16(-2); }, "02 00 FE FF", ZN_VARIANT_INT32},
        {"uint16", [](CZnVariant& v) { v.SetUInt16(40000); }, "12 00 40 9C", ZN_VARIANT_UINT32},
        {"int32 small", [](CZnVariant& v) { v.SetInt(5); }, "10 00 05", ZN_VARIANT_INT32},
        {"int32 200", [](CZnVariant& v) { v.SetInt(200); }, "02 00 C8 00", ZN_VARIANT_INT32},
        {"int32 -1", [](CZnVariant& v) { v.SetInt(-1); }, "03 00 FF FF FF FF", ZN_VARIANT_INT32},
        {"int32 40000", [](CZnVariant& v) { v.SetInt(40000); }, "03 00 40 9C 00 00", ZN_VARIANT_INT32},
        {"uint32 200", [](CZnVariant& v) { v.SetUInt(200); }, "11 00 C8", ZN_VARIANT_UINT32},
        {"uint32 300", [](CZnVariant& v) { v.SetUInt(300); }, "12 00 2C 01", ZN_VARIANT_UINT32},
        {"uint32 70000", [](CZnVariant& v) { v.SetUInt(70000); }, "13 00 70 11 01 00", ZN_VARIANT_UINT32},
        {"int64", [](CZnVariant& v) { v.SetInt64(-2); }, "14 00 FE FF FF FF FF FF FF FF", ZN_VARIANT_INT64},
        {"uint64", [](CZnVariant& v) { v.SetUInt64(1); }, "15 00 01 00 00 00 00 00 00 00", ZN_VARIANT_UINT64},
        {"float", [](CZnVariant& v) { v.SetFloat(1.5f); }, "04 00 00 00 C0 3F", ZN_VARIANT_FLOAT},
        {"double", [](CZnVariant& v) { v.SetDouble(1.5); }, "05 00 00 00 00 00 00 00 F8 3F", ZN_VARIANT_DOUBLE},
        {"currency", [](CZnVariant& v) { v.SetCurrency(12345); }, "06 00 39 30 00 00 00 00 00 00",
         ZN_VARIANT_CURRENCY},
        {"date", [](CZnVariant& v) { v.SetDate(40000.5); }, "07 00 00 00 00 00 10 88 E3 40", ZN_VARIANT_DATE},
        {"ansi", [](CZnVariant& v) { v.SetAnsiString("\xC3\xA9"); }, "08 00 04 00 00 00 E9 00 00 00",
         ZN_VARIANT_WIDE_STRING},
        {"wide empty", [](CZnVariant& v) { v.SetString(u""); }, "08 00 02 00 00 00 00 00", ZN_VARIANT_WIDE_STRING},
        {"binary", [&](CZnVariant& v) { v.SetBinary(two, 2); }, "10 20 02 00 00 00 01 02", ZN_VARIANT_BINARY},
    };
    for (const Case& c : cases) {
        CZnParamMessage m;
        c.set(m.AddNamedParam("v"));
        const std::vector<uint8_t> item = HexBytes(c.item);
        // The total is 8 header bytes, 2 for the name with its zero, and the item: 8 + 2 + 3 = 13
        // for the int32 value 5. Only the low length byte is filled in below, which is enough for
        // totals under 256; the longest here is 20.
        const size_t length = 8 + 2 + item.size();
        const std::string expected =
            BytesHex(HexBytes("04 00 01 00").data(), 4) + " " +
            BytesHex(std::vector<uint8_t>{static_cast<uint8_t>(length), 0, 0, 0, 0x76, 0}.data(), 6) + " " + c.item;
        EXPECT_EQ(EncodeHex(m), expected) << c.name;

        const std::vector<uint8_t> bytes = HexBytes(expected);
        CZnParamMessage decoded;
        ASSERT_EQ(CZnParamMessage::DecodeNamedBytes(decoded, bytes.data(), bytes.size()),
                  static_cast<int32_t>(length))
            << c.name;
        const CZnVariant* value = decoded.FindNamedParam("v");
        // Fatal, because the next check dereferences the pointer.
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->GetType(), c.decodedType) << c.name;
    }
}

// The order governs the count, length, type code and value, but not the characters of the name.
// The value 300 is 2C 01 in little-endian form and 01 2C in big-endian form. Requests 0 and 2 both
// write code 4, so five requests give four different first bytes.
TEST(ZnParamMessageNameLayout, ByteOrderCodes)
{
    CZnParamMessage m;
    m.AddNamedParam("v").SetUInt(300);
    // Asked order -> code written, each naming the order it then uses.
    const struct { int32_t order; const char* bytes; } cases[] = {
        {0, "04 00 01 00 0E 00 00 00 76 00 12 00 2C 01"},
        {1, "03 00 00 01 00 00 00 0E 76 00 00 12 01 2C"},
        {2, "04 00 01 00 0E 00 00 00 76 00 12 00 2C 01"},
        {3, "01 00 00 01 00 00 00 0E 76 00 00 12 01 2C"},
        {4, "02 00 01 00 0E 00 00 00 76 00 12 00 2C 01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(EncodeHex(m, c.order), c.bytes) << c.order;
        const std::vector<uint8_t> bytes = HexBytes(c.bytes);
        CZnParamMessage decoded;
        ASSERT_EQ(CZnParamMessage::DecodeNamedBytes(decoded, bytes.data(), bytes.size()), 14);
        EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, m)) << c.order;
    }
    // Request 5 is past the last accepted one and is refused with -1 rather than mapped to a
    // default.
    ZnByteBuffer buffer;
    EXPECT_EQ(CZnParamMessage::Encode(m, buffer, 5), -1);
    // Code 0 reads as host order.
    const std::vector<uint8_t> host = HexBytes("00 00 01 00 0E 00 00 00 76 00 12 00 2C 01");
    CZnParamMessage decoded;
    // The call reports the code byte as read, so 0 comes back as 0 and not as the order it stood
    // for. The bytes above are little-endian, which ties this check to a little-endian host.
    int32_t order = -1;
    EXPECT_EQ(CZnParamMessage::DecodeNamedBytes(decoded, host.data(), host.size(), &order), 14);
    EXPECT_EQ(order, 0);
}

// These types fail by exception, not by a negative result. The int32 placed first could be
// encoded, so an empty buffer shows that no earlier item is left behind when a later one is
// refused.
TEST(ZnParamMessageNameLayout, RefusesTypesItCannotWrite)
{
    for (int32_t type : {17, 18, 19}) {
        CZnParamMessage m;
        m.AddNamedParam("ok").SetInt(1);
        CZnVariant& v = m.AddNamedParam("id");
        if (type == 17)
            v.SetUInt128(UINT128(1, 2));
        else
            v.SetReservedBinary(type, "x", 1);
        ZnByteBuffer buffer;
        try {
            CZnParamMessage::Encode(m, buffer, 0);
            ADD_FAILURE() << "no exception for type " << type;
        } catch (CZnSimpleException* e) {
            // The exception is thrown by pointer, so the handler takes ownership before it reads
            // the text.
            const ZnExceptionPtr owned(e);
            EXPECT_EQ(e->GetText(), "AppendToBuffer not supported by type " + std::to_string(type));
        }
        EXPECT_EQ(buffer.GetUnreadCount(), 0) << "nothing written";
    }
}

TEST(ZnParamMessageNameLayout, RefusesMalformedAndWaitsForShortInput)
{
    struct Case { const char* what; const char* bytes; int32_t result; int32_t needed; };
    // The declared length decides between 0, more bytes wanted, and -1, refused. Length 20 hex
    // with 10 bytes present gives 0 and a need of 32. Once all declared bytes are there, more
    // input cannot help: "value cut" declares 15, has 15, and leaves three for a four-byte int.
    // The integer-key message starts with a valid order code and is refused for its nonzero second
    // byte.
    const Case cases[] = {
        {"nothing", "", 0, 0},
        {"one byte", "04", 0, 0},
        {"order code 5", "05 00 01 00 0C 00 00 00 76 00 00 00", -1, 0},
        {"byte 1 not 0", "04 01 01 00 0C 00 00 00 76 00 00 00", -1, 0},
        {"integer-key message", "03 0D 03 23 02 01 82 85 00 58 02 61 62", -1, 0},
        {"header cut", "04 00 01 00 0C 00", 0, 0},
        {"length below 8", "04 00 00 00 07 00 00 00", -1, 0},
        {"length beyond the bytes", "04 00 01 00 20 00 00 00 76 00", 0, 32},
        {"count the bytes cannot hold", "04 00 02 00 0C 00 00 00 76 00 00 00", -1, 0},
        {"name without its 0", "04 00 01 00 0B 00 00 00 76 76 76", -1, 0},
        {"code cut", "04 00 01 00 0B 00 00 00 76 00 00", -1, 0},
        {"unknown code", "04 00 01 00 0C 00 00 00 76 00 09 00", -1, 0},
        {"by reference", "04 00 01 00 10 00 00 00 76 00 03 40 01 00 00 00", -1, 0},
        {"array of I2", "04 00 01 00 10 00 00 00 76 00 02 20 00 00 00 00", -1, 0},
        {"value cut", "04 00 01 00 0F 00 00 00 76 00 03 00 01 00 00", -1, 0},
        {"BSTR length 0", "04 00 01 00 10 00 00 00 76 00 08 00 00 00 00 00", -1, 0},
        {"BSTR odd length", "04 00 01 00 13 00 00 00 76 00 08 00 03 00 00 00 61 00 00", -1, 0},
        {"BSTR without terminator", "04 00 01 00 14 00 00 00 76 00 08 00 04 00 00 00 61 00 62 00", -1, 0},
        {"BSTR 0 inside", "04 00 01 00 16 00 00 00 76 00 08 00 06 00 00 00 61 00 00 00 00 00", -1, 0},
        {"BSTR beyond the message", "04 00 01 00 12 00 00 00 76 00 08 00 10 00 00 00 61 00", -1, 0},
        {"byte array beyond the message", "04 00 01 00 11 00 00 00 76 00 10 20 FF FF FF 7F 01", -1, 0},
        {"same name twice", "04 00 02 00 10 00 00 00 76 00 00 00 76 00 00 00", -1, 0},
        {"bytes left inside the length", "04 00 01 00 0D 00 00 00 76 00 00 00 00", -1, 0},
    };
    for (const Case& c : cases) {
        const ZnByteBuffer buffer = BufferOf(HexBytes(c.bytes));
        CZnParamMessage message;
        // No case expects -7, so the check also proves that the decoder sets this value on refusal
        // and on an incomplete header.
        int32_t needed = -7;
        EXPECT_EQ(CZnParamMessage::DecodeNamed(message, buffer, nullptr, &needed), c.result) << c.what;
        EXPECT_EQ(needed, c.needed) << c.what;
        EXPECT_EQ(buffer.GetReadPosition(), 0) << c.what;
    }
    // A null value reads as empty.
    const std::vector<uint8_t> null = HexBytes("04 00 01 00 0C 00 00 00 76 00 01 00");
    CZnParamMessage message;
    ASSERT_EQ(CZnParamMessage::DecodeNamedBytes(message, null.data(), null.size()), 12);
    EXPECT_TRUE(message.FindNamedParam("v")->IsEmpty());
}

// Plays a message arriving byte by byte. Its 79 bytes are 8 of header, 36 for file_name, 20 for
// file_size and 15 for rate. Below 8 bytes the length field is incomplete and the reported need is
// 0; from 8 on it is the full 79, not the number still missing.
TEST(ZnParamMessageNameLayout, EveryCutNeedsMore)
{
    CZnParamMessage m;
    m.SetNamedParamString("file_name", u"\u4E2D channel");
    m.AddNamedParam("file_size").SetUInt64(1234567890123ull);
    m.AddNamedParam("rate").SetDouble(0.5);
    ZnByteBuffer whole;
    const int32_t length = CZnParamMessage::Encode(m, whole, 1);
    ASSERT_GT(length, 0);
    for (int32_t cut = 0; cut < length; ++cut) {
        CZnParamMessage part;
        int32_t needed = 0;
        EXPECT_EQ(CZnParamMessage::DecodeNamedBytes(part, whole.GetReadPointer(), static_cast<size_t>(cut), nullptr,
                                                    &needed),
                  ZN_DECODE_NEED_MORE)
            << cut;
        EXPECT_EQ(needed, cut >= 8 ? length : 0) << cut;
    }
    CZnParamMessage decoded;
    ASSERT_EQ(CZnParamMessage::DecodeNamed(decoded, whole), length);
    EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, m));
}

} // namespace
