/*
 * Fixes the byte layout of encoded parameter messages and the reader's answer to complete, short
 * and malformed input. A message is a flags byte, a total length that includes the header, an item
 * count and then the items, each a header with wire type and key followed by its value. Messages
 * are encoded, compared with literal hex, decoded and often encoded again, so that writer and
 * reader are held to the same layout. Decoding returns the bytes used, zero when more are needed
 * or a negative result, and leaves the buffer's read position alone.
 */
#include <gtest/gtest.h>

#include <functional>

#include "core/ZnParamMessage.h"
#include "core/tests/ZnParamMessageTestUtil.h"

namespace {

using Setter = std::function<void(CZnParamMessage&)>;

// Golden bytes of one-item messages, one per wire type; derived by hand from the layout.
TEST(ZnParamMessageKeyLayout, GoldenBytesOfEveryWireType)
{
    const uint8_t three[] = {1, 2, 3};
    const uint8_t one[] = {0xAA};
    struct Case {
        const char* name;
        Setter set;
        const char* bytes;
        int32_t decodedType; // -1: the reader refuses the wire type
        const char* reencoded = nullptr; // when the value read back encodes differently
    };
    // Integers take the narrowest wire type that fits, whatever setter was used: an int64 of 70000
    // goes out as i32. Negative values keep the width of their setter, so int8 -2 is one byte, FE.
    // The reader returns signed values of up to 32 bits as INT32, so that same -2 encodes the
    // second time as four bytes. Such cases carry a separate re-encoded form. ASCII text goes out
    // as UTF-8 and other text as UTF-16.
    const Case cases[] = {
        {"empty", [](CZnParamMessage& m) { m.AddParam(1); }, "03 04 01 01", ZN_VARIANT_EMPTY},
        {"u8", [](CZnParamMessage& m) { m.SetParamUInt(1, 200); }, "03 05 01 11 C8", ZN_VARIANT_UINT32},
        {"u16", [](CZnParamMessage& m) { m.SetParamUInt(1, 258); }, "03 06 01 21 02 01", ZN_VARIANT_UINT32},
        {"u32", [](CZnParamMessage& m) { m.SetParamUInt(1, 0x12345678); }, "03 08 01 31 78 56 34 12",
         ZN_VARIANT_UINT32},
        {"u64", [](CZnParamMessage& m) { m.AddParam(1).SetUInt64(0x8000000000000000ull); },
         "03 0C 01 41 00 00 00 00 00 00 00 80", ZN_VARIANT_UINT64},
        {"utf8", [](CZnParamMessage& m) { m.SetParamString(1, u"ab"); }, "03 07 01 51 02 61 62",
         ZN_VARIANT_WIDE_STRING},
        {"ansi as utf8", [](CZnParamMessage& m) { m.AddParam(1).SetAnsiString("ab"); }, "03 07 01 51 02 61 62",
         ZN_VARIANT_WIDE_STRING},
        {"utf16", [](CZnParamMessage& m) { m.SetParamString(1, u"\u00E9"); }, "03 07 01 61 02 E9 00",
         ZN_VARIANT_WIDE_STRING},
        {"ansi as utf16", [](CZnParamMessage& m) { m.AddParam(1).SetAnsiString("\xC3\xA9"); },
         "03 07 01 61 02 E9 00", ZN_VARIANT_WIDE_STRING},
        {"bytes", [&](CZnParamMessage& m) { m.SetParamBinary(1, three, 3); }, "03 08 01 71 03 01 02 03",
         ZN_VARIANT_BINARY},
        {"bool", [](CZnParamMessage& m) { m.AddParam(1).SetBool(true); }, "03 07 01 90 01 01 00", ZN_VARIANT_BOOL},
        {"i8", [](CZnParamMessage& m) { m.AddParam(1).SetInt(5); }, "03 06 01 92 01 05", ZN_VARIANT_INT32},
        {"int8 -2", [](CZnParamMessage& m) { m.AddParam(1).SetInt8(-2); }, "03 06 01 92 01 FE", ZN_VARIANT_INT32,
         "03 09 01 96 01 FE FF FF FF"},
        {"uint8", [](CZnParamMessage& m) { m.AddParam(1).SetUInt8(200); }, "03 05 01 11 C8", ZN_VARIANT_UINT32},
        {"i16", [](CZnParamMessage& m) { m.AddParam(1).SetInt(200); }, "03 07 01 94 01 C8 00", ZN_VARIANT_INT32},
        {"int16 200", [](CZnParamMessage& m) { m.AddParam(1).SetInt16(200); }, "03 07 01 94 01 C8 00",
         ZN_VARIANT_INT32},
        {"int16 100", [](CZnParamMessage& m) { m.AddParam(1).SetInt16(100); }, "03 06 01 92 01 64", ZN_VARIANT_INT32},
        {"int16 -2", [](CZnParamMessage& m) { m.AddParam(1).SetInt16(-2); }, "03 07 01 94 01 FE FF",
         ZN_VARIANT_INT32, "03 09 01 96 01 FE FF FF FF"},
        {"uint16 300", [](CZnParamMessage& m) { m.AddParam(1).SetUInt16(300); }, "03 06 01 21 2C 01",
         ZN_VARIANT_UINT32},
        {"i32", [](CZnParamMessage& m) { m.AddParam(1).SetInt(-1); }, "03 09 01 96 01 FF FF FF FF", ZN_VARIANT_INT32},
        {"int32 32768", [](CZnParamMessage& m) { m.AddParam(1).SetInt(32768); }, "03 09 01 96 01 00 80 00 00",
         ZN_VARIANT_INT32},
        {"i64", [](CZnParamMessage& m) { m.AddParam(1).SetInt64(-2); }, "03 0D 01 98 01 FE FF FF FF FF FF FF FF",
         ZN_VARIANT_INT64},
        {"int64 small", [](CZnParamMessage& m) { m.AddParam(1).SetInt64(70000); }, "03 09 01 96 01 70 11 01 00",
         ZN_VARIANT_INT32},
        {"int64 2^31", [](CZnParamMessage& m) { m.AddParam(1).SetInt64(0x80000000LL); },
         "03 0D 01 98 01 00 00 00 80 00 00 00 00", ZN_VARIANT_INT64},
        {"uint64 small", [](CZnParamMessage& m) { m.AddParam(1).SetUInt64(70000); }, "03 08 01 31 70 11 01 00",
         ZN_VARIANT_UINT32},
        {"float", [](CZnParamMessage& m) { m.AddParam(1).SetFloat(1.5f); }, "03 09 01 9A 01 00 00 C0 3F",
         ZN_VARIANT_FLOAT},
        {"double", [](CZnParamMessage& m) { m.AddParam(1).SetDouble(1.5); },
         "03 0D 01 9C 01 00 00 00 00 00 00 F8 3F", ZN_VARIANT_DOUBLE},
        {"date", [](CZnParamMessage& m) { m.AddParam(1).SetDate(40000.5); },
         "03 0D 01 9E 01 00 00 00 00 10 88 E3 40", ZN_VARIANT_DATE},
        {"currency", [](CZnParamMessage& m) { m.AddParam(1).SetCurrency(12345); },
         "03 0E 01 C8 00 01 39 30 00 00 00 00 00 00", ZN_VARIANT_CURRENCY},
        {"uint128",
         [](CZnParamMessage& m) { m.SetParamUInt128(1, UINT128(0x0011223344556677ull, 0x8899AABBCCDDEEFFull)); },
         "03 16 01 C8 80 01 FF EE DD CC BB AA 99 88 77 66 55 44 33 22 11 00", ZN_VARIANT_UINT128},
        {"binary 18", [&](CZnParamMessage& m) { m.AddParam(1).SetReservedBinary(18, one, 1); },
         "03 08 01 C9 00 01 01 AA", -1},
        {"binary 19", [&](CZnParamMessage& m) { m.AddParam(1).SetReservedBinary(19, one, 1); },
         "03 08 01 C9 80 01 01 AA", -1},
    };
    for (const Case& c : cases) {
        CZnParamMessage message;
        c.set(message);
        EXPECT_EQ(EncodeHex(message), c.bytes) << c.name;

        const std::vector<uint8_t> bytes = HexBytes(c.bytes);
        CZnParamMessage decoded;
        const int32_t result = CZnParamMessage::DecodeBytes(decoded, bytes.data(), bytes.size());
        // Wire types 18 and 19 can be written but not read back, so there is no decoded value to
        // compare.
        if (c.decodedType < 0) {
            EXPECT_EQ(result, ZN_DECODE_MALFORMED) << c.name;
            continue;
        }
        // This has to be an ASSERT: the lines below access item 0, which exists only after a
        // successful decode.
        ASSERT_EQ(result, static_cast<int32_t>(bytes.size())) << c.name;
        ASSERT_EQ(decoded.GetCount(), 1);
        EXPECT_EQ(decoded.GetKeyAt(0), 1);
        EXPECT_EQ(decoded.GetValueAt(0).GetType(), c.decodedType) << c.name;
        // The value survives with its meaning, and re-encodes to the same bytes.
        const CZnVariant& original = message.GetValueAt(0);
        const CZnVariant& read = decoded.GetValueAt(0);
        // Float and double skip the integer comparison, which would drop their fraction; the
        // re-encoding below still compares their exact bytes.
        if (original.IsNumeric() && original.GetType() != ZN_VARIANT_FLOAT && original.GetType() != ZN_VARIANT_DOUBLE) {
            EXPECT_EQ(read.GetInt64(), original.GetType() == ZN_VARIANT_UINT8 || original.GetType() == ZN_VARIANT_UINT16
                                           ? static_cast<int64_t>(original.GetUInt())
                                           : original.GetInt64())
                << c.name;
        }
        EXPECT_EQ(EncodeHex(decoded), c.reencoded ? c.reencoded : c.bytes) << c.name;
    }
}

TEST(ZnParamMessageKeyLayout, WorkedExampleAndItemHeaders)
{
    CZnParamMessage message;
    message.SetParamUInt(3, 258);
    message.SetParamUInt(133, 0);
    message.SetParamString(8, u"ab");
    // After flags, length 13 and count 3 come the items. 23 is wire type 2 with key 3, and 02 01
    // is 258. 82 85 is wire type 1 with key 133, value 0. 58 is wire type 5 with key 8, followed
    // by the length 2 and "ab".
    EXPECT_EQ(EncodeHex(message), "03 0D 03 23 02 01 82 85 00 58 02 61 62");
    // Big-endian: the flags lose bit 1 and numbers turn round.
    EXPECT_EQ(EncodeHex(message, 1), "01 0D 03 23 01 02 82 85 00 58 02 61 62");

    struct Case { Setter set; const char* bytes; };
    // One header byte holds wire types 0 to 7 and keys 0 to 15, as in 1F: type 1, key 15. Two
    // bytes hold types up to 15 and nine key bits: 84 14 is type 2, key 20, and 83 FF is type 1,
    // key 511. Three bytes hold five type bits and fifteen key bits: C0 82 00 is type 1, key 512.
    // Type 11 with key 3 needs two bytes because of its type alone. Header bytes keep their order
    // in big-endian messages.
    const Case cases[] = {
        {[](CZnParamMessage& m) { m.AddParam(3).SetInt(-1); }, "03 09 01 96 03 FF FF FF FF"},
        {[](CZnParamMessage& m) { m.SetParamUInt(20, 300); }, "03 07 01 84 14 2C 01"},
        {[](CZnParamMessage& m) { m.AddParam(20); }, "03 05 01 80 14"},
        {[](CZnParamMessage& m) { m.AddParam(600); }, "03 06 01 C0 02 58"},
        {[](CZnParamMessage& m) { m.SetParamUInt(511, 1); }, "03 06 01 83 FF 01"},
        {[](CZnParamMessage& m) { m.SetParamUInt(512, 1); }, "03 07 01 C0 82 00 01"},
        {[](CZnParamMessage& m) { m.SetParamUInt(32767, 1); }, "03 07 01 C0 FF FF 01"},
        {[](CZnParamMessage& m) { m.SetParamUInt(15, 1); }, "03 05 01 1F 01"},
        {[](CZnParamMessage& m) { m.SetParamUInt(16, 1); }, "03 06 01 82 10 01"},
    };
    for (const Case& c : cases) {
        CZnParamMessage m;
        c.set(m);
        EXPECT_EQ(EncodeHex(m), c.bytes);
        const std::vector<uint8_t> bytes = HexBytes(c.bytes);
        CZnParamMessage decoded;
        ASSERT_EQ(CZnParamMessage::DecodeBytes(decoded, bytes.data(), bytes.size()), static_cast<int32_t>(bytes.size()))
            << c.bytes;
        EXPECT_EQ(decoded.GetKeyAt(0), m.GetKeyAt(0));
    }

    const std::vector<uint8_t> bigEndian = HexBytes("01 0D 03 23 01 02 82 85 00 58 02 61 62");
    CZnParamMessage decoded;
    int32_t order = -1;
    ASSERT_EQ(CZnParamMessage::DecodeBytes(decoded, bigEndian.data(), bigEndian.size(), &order), 13);
    // The reader reports a big-endian message as order 3, although order 1 produces the same
    // bytes.
    EXPECT_EQ(order, 3);
    EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, message));
}

TEST(ZnParamMessageKeyLayout, HeaderForms)
{
    // 255 empty items: 16-bit length (the estimate passes 255), 8-bit count.
    CZnParamMessage m255;
    for (int32_t key = 0; key < 255; ++key)
        m255.AddParam(key);
    ZnByteBuffer buffer;
    // Flags, 16-bit length and 8-bit count take 4 bytes. Keys 0 to 15 need one header byte each
    // and keys 16 to 254 two, giving 498 or 0x01F2. In the flags 0B, bit 3 marks the 16-bit
    // length.
    ASSERT_EQ(CZnParamMessage::Encode(m255, buffer, 0), 1 + 2 + 1 + 16 + 239 * 2);
    EXPECT_EQ(BytesHex(buffer.GetReadPointer(), 4), "0B F2 01 FF");

    CZnParamMessage m256(m255);
    // Item 256 no longer fits an 8-bit count, so bit 2 of the flags is set as well (0F) and the
    // count takes two bytes, 00 01.
    m256.AddParam(255);
    // Encode appends to the buffer, so the previous message has to go before the next one is
    // measured from the start.
    buffer.Clear();
    ASSERT_EQ(CZnParamMessage::Encode(m256, buffer, 0), 1 + 2 + 2 + 16 + 240 * 2);
    EXPECT_EQ(BytesHex(buffer.GetReadPointer(), 5), "0F F5 01 00 01");
    CZnParamMessage decoded;
    ASSERT_EQ(CZnParamMessage::Decode(decoded, buffer), 501);
    EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, m256));

    // A value of 70000 bytes: the estimate passes 65535, so the length takes 32 bits.
    std::vector<uint8_t> big(70000, 0x5A);
    CZnParamMessage large;
    large.SetParamBinary(1, big.data(), 70000);
    buffer.Clear();
    // The 10 extra bytes are flags, a 4-byte length, the count, one item header and a 3-byte value
    // length. That last one, C1 11 70, has the prefix 110 followed by 21 bits, high byte first:
    // 0x11170 is 70000.
    ASSERT_EQ(CZnParamMessage::Encode(large, buffer, 0), 70010);
    EXPECT_EQ(BytesHex(buffer.GetReadPointer(), 10), "13 7A 11 01 00 01 71 C1 11 70");
    ASSERT_EQ(CZnParamMessage::Decode(decoded, buffer), 70010);
    EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, large));
}

// Malformed and short inputs, each written out byte for byte.
TEST(ZnParamMessageKeyLayout, RefusesMalformedAndWaitsForShortInput)
{
    struct Case { const char* what; const char* bytes; int32_t result; int32_t needed; };
    // A message that ends before its declared length may still be completed, so it yields 0 and,
    // once the length field is whole, the total needed. An item that runs past the declared length
    // is malformed, since further bytes cannot repair it. A count is refused when the remaining
    // bytes could not hold even one header byte per item: 10 items cannot fit in the 2 bytes left
    // of 5. Lengths above INT32_MAX are refused because the result is an int32_t.
    const Case cases[] = {
        {"nothing", "", 0, 0},
        {"one byte", "03", 0, 0},
        {"bit 0 clear", "02 05 01 11 05", -1, 0},
        {"length width 3", "1B 05 00 00 00 01", -1, 0},
        {"16-bit length cut", "0B 05", 0, 0},
        {"32-bit length cut", "13 05 00 00", 0, 0},
        {"length beyond the bytes", "03 0D 03 23 02", 0, 13},
        {"count of 10 in 15 bytes", "03 0F 0A 00 00 00 00 00 00 00 00 00 00 00 00", -1, 0},
        {"count the bytes cannot hold", "03 05 0A 00 00", -1, 0},
        {"16-bit count the bytes cannot hold", "0F 08 00 FF FF 01 02 03", -1, 0},
        {"count missing", "03 02", -1, 0},
        {"16-bit count cut by the length", "07 03 01 00", -1, 0},
        {"wire type 18", "03 08 01 C9 00 01 01 AA", -1, 0},
        {"wire type 20", "03 05 01 CA 00 01", -1, 0},
        {"utf8 with a 0 byte", "03 07 01 51 02 61 00", -1, 0},
        {"utf8 ill-formed", "03 06 01 51 01 FF", -1, 0},
        {"utf8 overlong", "03 07 01 51 02 C0 80", -1, 0},
        {"utf8 surrogate", "03 08 01 51 03 ED A0 80", -1, 0},
        {"utf8 cut sequence", "03 07 01 51 02 61 C3", -1, 0},
        {"utf16 odd length", "03 08 01 61 03 E9 00 62", -1, 0},
        {"utf16 with a 0 unit", "03 09 01 61 04 61 00 00 00", -1, 0},
        {"text beyond the message", "03 06 01 51 05 61", -1, 0},
        {"bytes beyond the message", "03 07 01 71 7F 01 02", -1, 0},
        {"value beyond the length", "03 04 01 21 05", -1, 0},
        {"bytes left inside the length", "03 06 01 11 05 00", -1, 0},
        {"4-byte item header", "03 08 01 E0 00 00 11 05", -1, 0},
        {"item header cut", "03 04 01 80", -1, 0},
        {"item header 0xFF", "03 04 01 FF", -1, 0},
        {"length varint malformed", "03 0A 01 51 F8 00 00 00 00 00", -1, 0},
        {"same key twice", "03 07 02 11 05 11 06", -1, 0},
        {"same key in two header forms", "03 07 02 11 05 80 01", -1, 0},
        {"length field 0", "03 00 00", -1, 0},
        {"8-bit length shorter than its header", "03 01 01 11 05", -1, 0},
        {"16-bit length shorter than its header", "0B 02 00 01 11 05", -1, 0},
        {"32-bit length shorter than its header", "13 04 00 00 00 01 11 05", -1, 0},
        {"32-bit length covering the header but no 16-bit count", "17 05 00 00 00 01 00 11 05", -1, 0},
        {"32-bit length of 2^31 - 1", "13 FF FF FF 7F 01", 0, INT32_MAX},
        {"32-bit length of 2^31", "13 00 00 00 80 01", -1, 0},
        {"32-bit length of 2^32 - 1", "13 FF FF FF FF 01", -1, 0},
    };
    for (const Case& c : cases) {
        const ZnByteBuffer buffer = BufferOf(HexBytes(c.bytes));
        CZnParamMessage message;
        // -7 is a value no case expects, so the check below also proves that the decoder sets this
        // output when it fails.
        int32_t needed = -7;
        EXPECT_EQ(CZnParamMessage::Decode(message, buffer, nullptr, &needed), c.result) << c.what;
        EXPECT_EQ(needed, c.needed) << c.what;
        EXPECT_EQ(buffer.GetReadPosition(), 0) << c.what;
    }
}

// The writer sends non-ASCII text as UTF-16, but UTF-8 text of any plane reads too.
TEST(ZnParamMessageKeyLayout, ReadsUtf8TextOfEveryLength)
{
    // The text takes 1 + 2 + 3 + 4 + 1 = 11 bytes (0B) in UTF-8. Written again it takes six UTF-16
    // units, or 12 bytes (0C), because the character beyond U+FFFF becomes the surrogate pair D83D
    // DE00.
    const std::vector<uint8_t> bytes = HexBytes("03 10 01 51 0B 61 C3 A9 E4 B8 AD F0 9F 98 80 7A");
    CZnParamMessage m;
    ASSERT_EQ(CZnParamMessage::DecodeBytes(m, bytes.data(), bytes.size()), 16);
    EXPECT_EQ(m.GetParamString(1), u"a\u00E9\u4E2D\U0001F600z");
    EXPECT_EQ(EncodeHex(m), "03 11 01 61 0C 61 00 E9 00 2D 4E 3D D8 00 DE 7A 00");
}

TEST(ZnParamMessageKeyLayout, RepeatedKeysAreMalformedAlsoInLargeMessages)
{
    // 40 items take the bitmap path of the duplicate check.
    CZnParamMessage message;
    // The factor 700 spreads the keys while keeping the largest, 39 * 700 = 27300, below the limit
    // of 32767.
    for (int32_t key = 0; key < 40; ++key)
        message.SetParamUInt(key * 700, 1);
    ZnByteBuffer buffer;
    const int32_t length = CZnParamMessage::Encode(message, buffer, 0);
    ASSERT_GT(length, 0);
    std::vector<uint8_t> bytes(buffer.GetReadPointer(), buffer.GetReadPointer() + length);
    CZnParamMessage decoded;
    ASSERT_EQ(CZnParamMessage::DecodeBytes(decoded, bytes.data(), bytes.size()), length);
    // The last item's key (27300) becomes the first's (0): C0 EA A4 -> C0 80 00 (wire 1).
    const std::string hex = BytesHex(bytes.data(), bytes.size());
    const size_t at = hex.rfind("C0 EA A4");
    ASSERT_NE(at, std::string::npos);
    // The hex text uses three characters per byte, so at / 3 is the byte offset of the header. C0
    // stays, and the two bytes after it turn into wire type 1 with key 0. The first item writes
    // key 0 in the one-byte form, so the clash shows only when decoded keys are compared.
    bytes[at / 3 + 1] = 0x80;
    bytes[at / 3 + 2] = 0x00;
    EXPECT_EQ(CZnParamMessage::DecodeBytes(decoded, bytes.data(), bytes.size()), ZN_DECODE_MALFORMED);
}

// Builds a message that mixes many value types and uses all three item header sizes, with keys
// such as 3, 133 and 600. Its encoded size stays below 256 bytes, so the length field is a single
// byte; the test that cuts the message at each position relies on this. Adding much longer values
// would change that test's expectation.
CZnParamMessage MixedMessage()
{
    const uint8_t bytes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    CZnParamMessage m;
    m.SetParamUInt(3, 258);
    m.SetParamUInt(133, 0);
    m.SetParamInt(7, -5);
    m.SetParamString(8, u"channel name \u4E2D\u6587");
    m.SetParamString(9, u"ascii text");
    m.SetParamBinary(10, bytes, 10);
    m.SetParamUInt128(72, UINT128(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull));
    m.AddParam(74).SetInt64(-123456789012LL);
    m.AddParam(81).SetDouble(0.25);
    m.AddParam(88).SetFloat(-2.5f);
    m.AddParam(600).SetDate(40000.5);
    m.AddParam(601).SetCurrency(-10000);
    m.AddParam(602).SetBool(true);
    m.AddParam(603);
    m.AddParam(32767).SetUInt64(0xFFFFFFFFFFFFFFFFull);
    return m;
}

TEST(ZnParamMessageKeyLayout, RoundTripInBothOrders)
{
    const CZnParamMessage message = MixedMessage();
    for (int32_t order : {0, 1, 2, 3, 4}) {
        ZnByteBuffer buffer;
        const int32_t length = CZnParamMessage::Encode(message, buffer, order);
        ASSERT_GT(length, 0);
        ASSERT_EQ(buffer.GetUnreadCount(), length);
        CZnParamMessage decoded;
        int32_t readOrder = -1;
        ASSERT_EQ(CZnParamMessage::Decode(decoded, buffer, &readOrder), length) << order;
        // Five order values are accepted for writing, but the message stores only a single
        // endianness bit, so reading can report just 0 or 3.
        EXPECT_EQ(readOrder, ZnByteBuffer::OrderIsLittleEndian(order) ? 0 : 3);
        ASSERT_EQ(decoded.GetCount(), message.GetCount());
        for (int32_t i = 0; i < message.GetCount(); ++i)
            EXPECT_EQ(decoded.GetKeyAt(i), message.GetKeyAt(i));
        // The value was stored as a signed -5; reading it as unsigned gives the same 32 bits,
        // 4294967291.
        EXPECT_EQ(decoded.GetParamUInt(7), static_cast<uint32_t>(-5));
        EXPECT_EQ(decoded.GetParamString(8), u"channel name \u4E2D\u6587");
        EXPECT_EQ(decoded.GetParamUInt128(72), message.GetParamUInt128(72));
        EXPECT_EQ(decoded.GetParam(74).GetInt64(), -123456789012LL);
        EXPECT_EQ(decoded.GetParam(600).GetDouble(), 40000.5);
        EXPECT_EQ(decoded.GetParam(32767).GetUInt64(), 0xFFFFFFFFFFFFFFFFull);
        EXPECT_TRUE(decoded.GetParamBinary(10).IsEqual(message.GetParamBinary(10)));
        // Whatever was read re-encodes to the same bytes.
        ZnByteBuffer again;
        // Identical bytes are possible because the message has no negative 8-bit or 16-bit value;
        // those would come back as INT32 and encode wider.
        ASSERT_EQ(CZnParamMessage::Encode(decoded, again, order), length);
        EXPECT_TRUE(again.IsEqual(buffer)) << order;
    }
}

TEST(ZnParamMessageKeyLayout, DecodingIntoAUsedMessageLeavesNothingOfItsOldContent)
{
    ZnByteBuffer big;
    ASSERT_GT(CZnParamMessage::Encode(MixedMessage(), big, 0), 0);
    CZnParamMessage fresh;
    CZnParamMessage reused;
    const std::vector<uint8_t> small = HexBytes("03 0D 03 23 02 01 82 85 00 58 02 61 62");
    // The second round decodes the large message into an object that has already shrunk once, so
    // leftovers from either size would show up.
    for (int round = 0; round < 2; ++round) {
        ASSERT_GT(CZnParamMessage::Decode(reused, big), 0);
        ASSERT_EQ(CZnParamMessage::DecodeBytes(reused, small.data(), small.size()), 13);
        ASSERT_EQ(CZnParamMessage::DecodeBytes(fresh, small.data(), small.size()), 13);
        EXPECT_TRUE(CZnParamMessage::IsEqual(reused, fresh));
    }
    // A failure half-way keeps the items read so far and clears the rest.
    ASSERT_GT(CZnParamMessage::Decode(reused, big), 0);
    // Key 1 holds 5 and key 2 holds the 16-bit value 1. Key 3 announces five bytes of text where
    // the message has already ended. The count still reads 3 after the failure, so callers have to
    // go by the result and not by the count.
    const std::vector<uint8_t> broken = HexBytes("03 0A 03 11 05 22 01 00 53 05");
    EXPECT_EQ(CZnParamMessage::DecodeBytes(reused, broken.data(), broken.size()), ZN_DECODE_MALFORMED);
    ASSERT_EQ(reused.GetCount(), 3);
    EXPECT_EQ(reused.GetParamUInt(1), 5u);
    EXPECT_EQ(reused.GetParamUInt(2), 1u);
    EXPECT_TRUE(reused.GetValueAt(2).IsEmpty());
    // And the next message reads whole again.
    ASSERT_EQ(CZnParamMessage::DecodeBytes(reused, small.data(), small.size()), 13);
    EXPECT_TRUE(CZnParamMessage::IsEqual(reused, fresh));
}

TEST(ZnParamMessageKeyLayout, EveryCutOfAMessageNeedsMoreAndMovesNothing)
{
    ZnByteBuffer whole;
    const int32_t length = CZnParamMessage::Encode(MixedMessage(), whole, 0);
    ASSERT_GT(length, 0);
    for (int32_t cut = 0; cut < length; ++cut) {
        ZnByteBuffer part;
        part.WriteBytes(whole.GetReadPointer(), cut);
        CZnParamMessage message;
        int32_t needed = 0;
        EXPECT_EQ(CZnParamMessage::Decode(message, part, nullptr, &needed), ZN_DECODE_NEED_MORE) << cut;
        // The total is known only once both the flags and the one-byte length have arrived, so
        // cuts of 0 and 1 report 0.
        EXPECT_EQ(needed, cut >= 2 ? length : 0) << cut;
        EXPECT_EQ(part.GetUnreadCount(), cut);
    }
    // A length of 300 with 100 bytes present.
    std::vector<uint8_t> bytes(300, 0);
    // Flags 0B announce a 16-bit length, and 2C 01 is 0x012C, or 300. Missing bytes are reported
    // before the contents are judged: the zeros after the length do not turn this into a malformed
    // message.
    bytes[0] = 0x0B;
    bytes[1] = 0x2C;
    bytes[2] = 0x01;
    CZnParamMessage message;
    int32_t needed = 0;
    EXPECT_EQ(CZnParamMessage::DecodeBytes(message, bytes.data(), 100, nullptr, &needed), 0);
    EXPECT_EQ(needed, 300);
}

TEST(ZnParamMessageKeyLayout, EncoderRefusals)
{
    ZnByteBuffer buffer;
    CZnParamMessage none;
    EXPECT_EQ(CZnParamMessage::Encode(none, buffer, 0), -1);
    CZnParamMessage badKey;
    // The setters accept keys outside the range; it is the encoder that refuses them. 32768 would
    // need a sixteenth key bit, while the largest header has fifteen.
    badKey.SetParamUInt(32768, 1);
    EXPECT_EQ(CZnParamMessage::Encode(badKey, buffer, 0), -1);
    CZnParamMessage negativeKey;
    negativeKey.SetParamUInt(-1, 1);
    EXPECT_EQ(CZnParamMessage::Encode(negativeKey, buffer, 0), -1);
    CZnParamMessage zeroInText;
    // The explicit length of 3 keeps the embedded zero; built from the literal alone, the string
    // would end after "a".
    zeroInText.SetParamString(1, std::u16string(u"a\0b", 3));
    EXPECT_EQ(CZnParamMessage::Encode(zeroInText, buffer, 0), -1);
    CZnParamMessage badOrder;
    badOrder.SetParamUInt(1, 1);
    EXPECT_EQ(CZnParamMessage::Encode(badOrder, buffer, 5), -1);
    EXPECT_EQ(buffer.GetUnreadCount(), 0) << "refusals write nothing";
    // Every key once: 16 one-byte, 496 two-byte and 32256 three-byte headers.
    CZnParamMessage allKeys;
    for (int32_t key = 0; key <= ZN_PARAM_KEY_MAX; ++key)
        allKeys.AddParam(key);
    // The fixed part is 7 bytes: flags, a 4-byte length and a 2-byte count. Keys 0 to 15, 16 to
    // 511 and 512 to 32767 then take one, two and three bytes each, 97783 in total. That exceeds
    // 65535 and so calls for the 32-bit length, while the count of 32768 still fits 16 bits.
    EXPECT_EQ(CZnParamMessage::Encode(allKeys, buffer, 0), 7 + 16 + 496 * 2 + 32256 * 3);
    CZnParamMessage decoded;
    EXPECT_EQ(CZnParamMessage::Decode(decoded, buffer), 7 + 16 + 496 * 2 + 32256 * 3);
    EXPECT_TRUE(CZnParamMessage::IsEqual(decoded, allKeys));
}

} // namespace
