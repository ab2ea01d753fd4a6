/*
 * Tests a variant that holds one value of twenty type codes, from empty through numbers and
 * strings to binary data. A table runs each getter on each type and compares either the converted
 * value or the text of the exception. The other tests cover equality, the reuse and release of
 * owned storage, copying and moving, and the conversion to text. Small helpers turn values and
 * failures into strings, so that one kind of comparison serves the whole table.
 */
#include "core/ZnVariant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>

#include "core/ZnByteBuffer.h"
#include "platform/Utf.h"

namespace {

// Gives a number as text for the table. Whole values below 1e20 are printed in full, since "%.8g"
// would show 4294967296 as 4.2949673e+09. Other values, NaN included, use the caller's format.
std::string Number(double v, const char* format)
{
    char text[64];
    if (std::trunc(v) == v && std::fabs(v) < 1e20)
        std::snprintf(text, sizeof text, "%.0f", v);
    else
        std::snprintf(text, sizeof text, format, v);
    return text;
}

// Reads the unread bytes through the pointer without consuming them, so the buffer can be read
// again.
std::string Hex(const ZnByteBuffer& buffer)
{
    std::string text;
    // Two hex digits and the terminating zero.
    char pair[3];
    for (int32_t i = 0; i < buffer.GetUnreadCount(); ++i) {
        std::snprintf(pair, sizeof pair, "%02x", buffer.GetReadPointer()[i]);
        text += pair;
    }
    return text;
}

// Runs one getter and gives its result as text, or "!" followed by the exception's text.
std::string Outcome(const std::function<std::string()>& get)
{
    try {
        return get();
    } catch (CZnSimpleException* e) {
        // The exception is thrown as a pointer, so it needs an owner while its text is read and is
        // released on return. Exceptions of another type pass through and fail the test.
        const ZnExceptionPtr owned(e);
        return "!" + e->GetText();
    }
}

// Builds a variant with a setter inside an expression, so that types set by a method can stand in
// a table next to those with a constructor.
CZnVariant Make(const std::function<void(CZnVariant&)>& set)
{
    CZnVariant v;
    set(v);
    return v;
}

// Every getter on one value of each type code: the whole conversion table in one place.
TEST(ZnVariant, ConversionTable)
{
    const uint8_t bytes[] = {0x01, 0xAB};
    // The position of a row is its type code, which the loop below checks, so rows can't be
    // reordered.
    struct Row {
        CZnVariant value;
        // The column order must match both kGetters and the getters array in the loop.
        const char* expected[11]; // GetInt, GetUInt, GetInt64, GetUInt64, GetFloat, GetDouble,
                                  // GetUInt128, GetString, GetStringRef, GetAnsiString, GetBinary
    };
    // Integers keep their low bits. SetUInt8(200) reads as 200 - 256 = -56 through GetInt, and as
    // 2^64 - 56 through GetUInt64. SetInt8(-2) gives 256 - 2 = 254 through GetUInt, because only 8
    // bits are widened. -4294967297 is -2^32 - 1, whose low 32 bits are all ones, so GetInt gives
    // -1. Fractions are cut towards zero, so -3.9 becomes -3, and 2^32 - 3 through GetUInt. An
    // empty value converts to zero or empty text without an exception. Currency converts to
    // nothing and a date only to double, while types 18 and 19 refuse even GetBinary.
    const Row rows[] = {
        {CZnVariant(),
         {"0", "0", "0", "0", "0", "0", "00000000000000000000000000000000", "", "", "", ""}},
        {Make([](CZnVariant& v) { v.SetBool(true); }),
         {"1", "1", "1", "1", "1", "1", "!Invalid type cast from 1 to UINT128", "!Invalid type cast from 1 to string",
          "!Invalid type cast from 1 to string", "!Invalid type cast from 1 to ansi string",
          "!Invalid type cast from 1 to binary"}},
        {Make([](CZnVariant& v) { v.SetInt8(-2); }),
         {"-2", "254", "-2", "18446744073709551614", "-2", "-2", "!Invalid type cast from 2 to UINT128",
          "!Invalid type cast from 2 to string", "!Invalid type cast from 2 to string",
          "!Invalid type cast from 2 to ansi string", "!Invalid type cast from 2 to binary"}},
        // Unsigned 8- and 16-bit values are sign-extended by the signed and 64-bit getters.
        {Make([](CZnVariant& v) { v.SetUInt8(200); }),
         {"-56", "200", "-56", "18446744073709551560", "200", "200", "!Invalid type cast from 3 to UINT128",
          "!Invalid type cast from 3 to string", "!Invalid type cast from 3 to string",
          "!Invalid type cast from 3 to ansi string", "!Invalid type cast from 3 to binary"}},
        {Make([](CZnVariant& v) { v.SetInt16(-1); }),
         {"-1", "65535", "-1", "18446744073709551615", "-1", "-1", "!Invalid type cast from 4 to UINT128",
          "!Invalid type cast from 4 to string", "!Invalid type cast from 4 to string",
          "!Invalid type cast from 4 to ansi string", "!Invalid type cast from 4 to binary"}},
        {Make([](CZnVariant& v) { v.SetUInt16(40000); }),
         {"-25536", "40000", "-25536", "18446744073709526080", "40000", "40000",
          "!Invalid type cast from 5 to UINT128", "!Invalid type cast from 5 to string",
          "!Invalid type cast from 5 to string", "!Invalid type cast from 5 to ansi string",
          "!Invalid type cast from 5 to binary"}},
        {Make([](CZnVariant& v) { v.SetInt(-1); }),
         {"-1", "4294967295", "-1", "18446744073709551615", "-1", "-1", "!Invalid type cast from 6 to UINT128",
          "!Invalid type cast from 6 to string", "!Invalid type cast from 6 to string",
          "!Invalid type cast from 6 to ansi string", "!Invalid type cast from 6 to binary"}},
        {Make([](CZnVariant& v) { v.SetUInt(0xFFFFFFFFu); }),
         {"-1", "4294967295", "4294967295", "4294967295", "4294967296", "4294967295",
          "!Invalid type cast from 7 to UINT128", "!Invalid type cast from 7 to string",
          "!Invalid type cast from 7 to string", "!Invalid type cast from 7 to ansi string",
          "!Invalid type cast from 7 to binary"}},
        {Make([](CZnVariant& v) { v.SetInt64(-4294967297LL); }),
         {"-1", "4294967295", "-4294967297", "18446744069414584319", "-4294967296", "-4294967297",
          "!Invalid type cast from 8 to UINT128", "!Invalid type cast from 8 to string",
          "!Invalid type cast from 8 to string", "!Invalid type cast from 8 to ansi string",
          "!Invalid type cast from 8 to binary"}},
        {Make([](CZnVariant& v) { v.SetUInt64(0x8000000000000000ull); }),
         {"0", "0", "-9223372036854775808", "9223372036854775808", "9223372036854775808", "9223372036854775808",
          "!Invalid type cast from 9 to UINT128", "!Invalid type cast from 9 to string",
          "!Invalid type cast from 9 to string", "!Invalid type cast from 9 to ansi string",
          "!Invalid type cast from 9 to binary"}},
        {Make([](CZnVariant& v) { v.SetFloat(-3.9f); }),
         {"-3", "4294967293", "-3", "18446744073709551613", "-3.9000001", "-3.9000000953674316",
          "!Invalid type cast from 10 to UINT128", "!Invalid type cast from 10 to string",
          "!Invalid type cast from 10 to string", "!Invalid type cast from 10 to ansi string",
          "!Invalid type cast from 10 to binary"}},
        {Make([](CZnVariant& v) { v.SetDouble(3.9); }),
         {"3", "3", "3", "3", "3.9000001", "3.8999999999999999", "!Invalid type cast from 11 to UINT128",
          "!Invalid type cast from 11 to string", "!Invalid type cast from 11 to string",
          "!Invalid type cast from 11 to ansi string", "!Invalid type cast from 11 to binary"}},
        {Make([](CZnVariant& v) { v.SetCurrency(12345); }),
         {"!Invalid type cast from 12 to int", "!Invalid type cast from 12 to unsigned int",
          "!Invalid type cast from 12 to __int64", "!Invalid type cast from 12 to unsigned __int64",
          "!Invalid type cast from 12 to float", "!Invalid type cast from 12 to double",
          "!Invalid type cast from 12 to UINT128", "!Invalid type cast from 12 to string",
          "!Invalid type cast from 12 to string", "!Invalid type cast from 12 to ansi string",
          "!Invalid type cast from 12 to binary"}},
        {Make([](CZnVariant& v) { v.SetDate(40000.5); }),
         {"!Invalid type cast from 13 to int", "!Invalid type cast from 13 to unsigned int",
          "!Invalid type cast from 13 to __int64", "!Invalid type cast from 13 to unsigned __int64",
          "!Invalid type cast from 13 to float", "40000.5", "!Invalid type cast from 13 to UINT128",
          "!Invalid type cast from 13 to string", "!Invalid type cast from 13 to string",
          "!Invalid type cast from 13 to ansi string", "!Invalid type cast from 13 to binary"}},
        {CZnVariant("abc"),
         {"!Invalid type cast from 14 to int", "!Invalid type cast from 14 to unsigned int",
          "!Invalid type cast from 14 to __int64", "!Invalid type cast from 14 to unsigned __int64",
          "!Invalid type cast from 14 to float", "!Invalid type cast from 14 to double",
          "!Invalid type cast from 14 to UINT128", "!Invalid type cast from 14 to ANSI string",
          "!Invalid type cast from 14 to string", "abc", "!Invalid type cast from 14 to binary"}},
        {CZnVariant(u"wide"),
         {"!Invalid type cast from 15 to int", "!Invalid type cast from 15 to unsigned int",
          "!Invalid type cast from 15 to __int64", "!Invalid type cast from 15 to unsigned __int64",
          "!Invalid type cast from 15 to float", "!Invalid type cast from 15 to double",
          "!Invalid type cast from 15 to UINT128", "wide", "wide", "!Invalid type cast from 15 to ansi string",
          "!Invalid type cast from 15 to binary"}},
        {CZnVariant(bytes, 2),
         {"!Invalid type cast from 16 to int", "!Invalid type cast from 16 to unsigned int",
          "!Invalid type cast from 16 to __int64", "!Invalid type cast from 16 to unsigned __int64",
          "!Invalid type cast from 16 to float", "!Invalid type cast from 16 to double",
          "!Invalid type cast from 16 to UINT128", "!Invalid type cast from 16 to string",
          "!Invalid type cast from 16 to string", "!Invalid type cast from 16 to ansi string", "01ab"}},
        {CZnVariant(UINT128(0x0123456789ABCDEFull, 0x1122334455667788ull)),
         {"!Invalid type cast from 17 to int", "!Invalid type cast from 17 to unsigned int",
          "!Invalid type cast from 17 to __int64", "!Invalid type cast from 17 to unsigned __int64",
          "!Invalid type cast from 17 to float", "!Invalid type cast from 17 to double",
          "0123456789ABCDEF1122334455667788", "!Invalid type cast from 17 to string",
          "!Invalid type cast from 17 to string", "!Invalid type cast from 17 to ansi string",
          "!Invalid type cast from 17 to binary"}},
        {Make([&](CZnVariant& v) { v.SetReservedBinary(18, bytes, 2); }),
         {"!Invalid type cast from 18 to int", "!Invalid type cast from 18 to unsigned int",
          "!Invalid type cast from 18 to __int64", "!Invalid type cast from 18 to unsigned __int64",
          "!Invalid type cast from 18 to float", "!Invalid type cast from 18 to double",
          "!Invalid type cast from 18 to UINT128", "!Invalid type cast from 18 to string",
          "!Invalid type cast from 18 to string", "!Invalid type cast from 18 to ansi string",
          "!Invalid type cast from 18 to binary"}},
        {Make([&](CZnVariant& v) { v.SetReservedBinary(19, bytes, 2); }),
         {"!Invalid type cast from 19 to int", "!Invalid type cast from 19 to unsigned int",
          "!Invalid type cast from 19 to __int64", "!Invalid type cast from 19 to unsigned __int64",
          "!Invalid type cast from 19 to float", "!Invalid type cast from 19 to double",
          "!Invalid type cast from 19 to UINT128", "!Invalid type cast from 19 to string",
          "!Invalid type cast from 19 to string", "!Invalid type cast from 19 to ansi string",
          "!Invalid type cast from 19 to binary"}},
    };
    // Used only to name the getter in a failure message.
    static const char* const kGetters[11] = {"GetInt", "GetUInt", "GetInt64", "GetUInt64", "GetFloat", "GetDouble",
                                             "GetUInt128", "GetString", "GetStringRef", "GetAnsiString", "GetBinary"};
    // A new type code fails here until it gets a row of its own.
    ASSERT_EQ(std::size(rows), static_cast<size_t>(ZN_VARIANT_TYPE_COUNT));
    for (size_t code = 0; code < std::size(rows); ++code) {
        const CZnVariant& v = rows[code].value;
        // Stops the test at a misplaced row, since its expected texts would belong to another
        // type.
        ASSERT_EQ(v.GetType(), static_cast<int32_t>(code));
        // Codes 0 to 11 count as numeric, which includes empty and bool but not currency and date.
        EXPECT_EQ(v.IsNumeric(), code <= 11) << code;
        // Built anew for each row because the lambdas refer to the current v. Eight digits show
        // the rounding of a float, such as 3.9000001 for 3.9, and seventeen are enough to tell any
        // two doubles apart.
        const std::function<std::string()> getters[11] = {
            [&] { return std::to_string(v.GetInt()); },
            [&] { return std::to_string(v.GetUInt()); },
            [&] { return std::to_string(v.GetInt64()); },
            [&] { return std::to_string(v.GetUInt64()); },
            [&] { return Number(v.GetFloat(), "%.8g"); },
            [&] { return Number(v.GetDouble(), "%.17g"); },
            [&] { return v.GetUInt128()->FormatAnsi(); },
            [&] { return platform::Utf16ToUtf8(v.GetString()); },
            [&] { return platform::Utf16ToUtf8(v.GetStringRef()); },
            [&] { return v.GetAnsiString(); },
            [&] { return Hex(v.GetBinary()); },
        };
        for (int g = 0; g < 11; ++g)
            EXPECT_EQ(Outcome(getters[g]), rows[code].expected[g]) << kGetters[g] << " of type " << code;
        // Runs after all eleven getters, so neither a conversion that worked nor one that threw
        // may have changed the type.
        EXPECT_EQ(v.GetType(), static_cast<int32_t>(code)) << "a failed conversion leaves the value";
    }
}

TEST(ZnVariant, ExactConversionsOfLargeValues)
{
    CZnVariant v;
    // 2^63 does not fit a signed 64-bit integer, so a conversion by way of int64 would turn it
    // negative.
    v.SetUInt64(0x8000000000000000ull);
    EXPECT_EQ(v.GetDouble(), 9223372036854775808.0);
    // This is 2^64 - 2048, with exactly the 53 leading bits set that a double can hold, so the
    // comparison needs no tolerance.
    v.SetUInt64(0xFFFFFFFFFFFFF800ull); // exactly representable as a double
    EXPECT_EQ(v.GetDouble(), 18446744073709549568.0);
    v.SetDouble(-3.9);
    EXPECT_EQ(v.GetInt(), -3);
    v.SetDouble(1e30); // beyond 64 bits: the processor's "integer indefinite"
    EXPECT_EQ(v.GetInt64(), INT64_MIN);
    // NaN has no integer value and gives the same result as a number out of range.
    v.SetDouble(std::nan(""));
    EXPECT_EQ(v.GetInt64(), INT64_MIN);
}

TEST(ZnVariant, EqualityNeedsSameTypeAndValue)
{
    CZnVariant a;
    CZnVariant b;
    EXPECT_TRUE(a.IsEqual(b));
    a.SetInt(5);
    // The number is the same but the type is not, which is enough to make the two unequal.
    b.SetUInt(5);
    EXPECT_FALSE(a.IsEqual(b));
    b.SetInt(5);
    EXPECT_TRUE(a.IsEqual(b));
    const uint8_t x[] = {1, 2, 3};
    // Differs from x only in the last byte, so comparing lengths or the first bytes would not be
    // enough.
    const uint8_t y[] = {1, 2, 4};
    // The three codes that hold byte buffers. They compare by content even though the getters
    // refuse 18 and 19.
    for (int32_t type : {16, 18, 19}) {
        CZnVariant p;
        CZnVariant q;
        p.SetReservedBinary(type, x, 3);
        q.SetReservedBinary(type, x, 3);
        EXPECT_TRUE(p.IsEqual(q)) << type;
        q.SetReservedBinary(type, y, 3);
        EXPECT_FALSE(p.IsEqual(q)) << type;
    }
    EXPECT_TRUE(CZnVariant("abc").IsEqual(CZnVariant("abc")));
    EXPECT_FALSE(CZnVariant("abc").IsEqual(CZnVariant(u"abc")));
    EXPECT_TRUE(CZnVariant(UINT128(1, 2)).IsEqual(CZnVariant(UINT128(1, 2))));
    // The halves are swapped, so both must be compared, each in its own place.
    EXPECT_FALSE(CZnVariant(UINT128(1, 2)).IsEqual(CZnVariant(UINT128(2, 1))));
}

TEST(ZnVariant, StorageIsReusedOrReleased)
{
    CZnVariant v(u"first text that is long enough to live on the heap");
    // Keeps the address of the string object, not of its characters, so it stays comparable when
    // the text changes.
    const std::u16string* held = &v.GetString();
    v.SetString(u"second");
    EXPECT_EQ(&v.GetString(), held) << "a wide string reuses the holder";
    EXPECT_EQ(v.GetString(), u"second");
    // The view points into the string being replaced, so the setter must cope with a source inside
    // its own storage. "second" without its first two letters is "cond".
    v.SetStringObject(std::u16string_view(v.GetString()).substr(2)); // text taken from itself
    EXPECT_EQ(v.GetString(), u"cond");

    const uint8_t bytes[] = {9, 8, 7};
    v.SetBinary(bytes, 3); // frees the string (ASan would report a leak)
    EXPECT_EQ(v.GetType(), ZN_VARIANT_BINARY);
    // Going back from binary to a string needs a new holder, since the old one was freed.
    v.SetString(u"back");
    EXPECT_EQ(v.GetType(), ZN_VARIANT_WIDE_STRING);
    v.Clear();
    EXPECT_EQ(v.GetType(), ZN_VARIANT_EMPTY);
}

TEST(ZnVariant, CopyNeverSharesAndMoveHandsOver)
{
    const uint8_t bytes[] = {1, 2, 3, 4};
    // One value for each kind of owned storage, and a double for the plain values.
    const CZnVariant values[] = {CZnVariant("ansi"), CZnVariant(u"wide"), CZnVariant(bytes, 4),
                                 CZnVariant(UINT128(7, 8)), Make([](CZnVariant& v) { v.SetDouble(2.5); })};
    for (const CZnVariant& source : values) {
        CZnVariant copy;
        // The target already owns a string, so the copy has to replace existing storage and not
        // just fill an empty variant.
        copy.SetString(u"old");
        CZnVariant::CopyFrom(copy, source);
        EXPECT_TRUE(copy.IsEqual(source)) << source.GetType();
        CZnVariant::CopyFrom(copy, copy); // self copy is a no-op
        EXPECT_TRUE(copy.IsEqual(source));

        CZnVariant moved;
        CZnVariant::MoveFrom(moved, copy);
        // Compared with source and not with copy, which the move may have emptied.
        EXPECT_TRUE(moved.IsEqual(source));
        // Codes from ZN_VARIANT_ANSI_STRING upwards own storage, and moving empties the variant
        // they came from. The double lies below that limit and stays in both.
        if (source.GetType() >= ZN_VARIANT_ANSI_STRING)
            EXPECT_TRUE(copy.IsEmpty()) << "owned storage changes hands";
        else
            EXPECT_TRUE(copy.IsEqual(source)) << "plain values stay";
    }
    // A binary copy takes only the unread bytes.
    CZnVariant partial;
    // The reference leads to the variant's own buffer, so the writes below change the variant
    // itself.
    ZnByteBuffer& buffer = partial.SetBinaryEmpty();
    buffer.WriteBytes(bytes, 4);
    // Leaves 2, 3 and 4 unread, so the copy has three bytes. It still equals the original, because
    // equality looks at the unread part only.
    buffer.Skip(1);
    CZnVariant copy(partial);
    EXPECT_EQ(copy.GetBinary().GetUnreadCount(), 3);
    EXPECT_TRUE(copy.IsEqual(partial));
}

TEST(ZnVariant, TextForms)
{
    // 0x00 must keep both digits, and 0xFF must not be widened to a negative number.
    const uint8_t bytes[] = {0x00, 0x7F, 0xFF};
    struct Case { CZnVariant value; std::u16string text; };
    // Integers are written as signed numbers of their own width: 4000000000 - 2^32 = -294967296,
    // and the largest 64-bit value becomes -1. Floating values and dates get six decimals, and
    // currency gives empty text. ANSI text is read as UTF-8, so C3 A9 becomes one character.
    const Case cases[] = {
        {CZnVariant(), u""},
        {Make([](CZnVariant& v) { v.SetBool(true); }), u"1"},
        {Make([](CZnVariant& v) { v.SetUInt8(200); }), u"-56"},
        {Make([](CZnVariant& v) { v.SetUInt(4000000000u); }), u"-294967296"},
        {Make([](CZnVariant& v) { v.SetUInt64(18446744073709551615ull); }), u"-1"},
        {Make([](CZnVariant& v) { v.SetFloat(1.5f); }), u"1.500000"},
        {Make([](CZnVariant& v) { v.SetDate(40000.5); }), u"40000.500000"},
        {Make([](CZnVariant& v) { v.SetCurrency(1); }), u""},
        {CZnVariant("h\xC3\xA9"), u"h\u00E9"},
        {CZnVariant(u"w"), u"w"},
        {CZnVariant(bytes, 3), u"007fff"},
        {CZnVariant(UINT128(0, 1)), u"00000000000000000000000000000001"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VariantToText(c.value), c.text) << c.value.GetType();
    EXPECT_EQ(VariantStringToText(CZnVariant("a")), u"a");
    // A number gives empty text here, where VariantToText would write its digits.
    EXPECT_EQ(VariantStringToText(Make([](CZnVariant& v) { v.SetInt(3); })), u"");
}

} // namespace
