/*
 * Checks how typed variants are turned into stored attribute columns by EncodeAttributeValue and
 * read back by DecodeAttributeValue. The encoding test pins exact texts, so a change in number
 * formatting shows up as a changed stored form. The decoding test feeds in malformed texts, a NULL
 * text and an unknown type code, and looks at both the return value and what is left in the output
 * variant.
 */
#include "database/ZnDbAttributeValue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

TEST(ZnDbAttributeValue, NumbersAreWrittenWithFullPrecisionInOneFixedForm) {
    CZnVariant value;
    value.SetDouble(0.1 + 0.2);
    EXPECT_EQ(EncodeAttributeValue(value).textValue.GetString(), u"0.30000000000000004");
    value.SetDouble(-1.5e-300);
    EXPECT_EQ(EncodeAttributeValue(value).textValue.GetString(), u"-1.5e-300");
    // The digits must be those of the float itself: widened to double first, 0.1f would print as
    // 0.10000000149011612.
    value.SetFloat(0.1f);
    EXPECT_EQ(EncodeAttributeValue(value).textValue.GetString(), u"0.1");
    // The text is that of the same 64 bits read as signed, so 18446744073709551615 is stored as
    // -1.
    value.SetUInt64(std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(EncodeAttributeValue(value).textValue.GetString(), u"-1");
    // 4000000000 is above the signed 32-bit maximum of 2147483647, so the integer column has to
    // carry it as a 64-bit value to keep it positive.
    value.SetUInt(4000000000u);
    const ZnDbAttributeValue encoded = EncodeAttributeValue(value);
    EXPECT_TRUE(encoded.HasIntColumn());
    EXPECT_EQ(encoded.intValue.GetInt64(), 4000000000);
}

TEST(ZnDbAttributeValue, StoredTextsThatDoNotParseGiveNoValue) {
    struct Case {
        int32_t type;
        const char16_t* text;
    };
    const Case cases[] = {
        {ZN_VARIANT_INT64, u"12x"}, {ZN_VARIANT_INT64, u""},         {ZN_VARIANT_DOUBLE, u"1,5"},
        {ZN_VARIANT_FLOAT, u"abc"}, {ZN_VARIANT_UINT128, u"0123"},   {ZN_VARIANT_BINARY, u"abc"},
        {ZN_VARIANT_BINARY, u"zz"}, {ZN_VARIANT_CURRENCY, u" 12"},
    };
    for (const Case& c : cases) {
        CZnVariant value;
        // Starting from a filled variant proves that a failed decode clears the output rather than
        // leaving the old 5 in place.
        value.SetInt(5);
        EXPECT_FALSE(DecodeAttributeValue(c.type, CZnVariant(), CZnVariant(c.text), value)) << c.type;
        EXPECT_TRUE(value.IsEmpty());
    }
    // A NULL text of a text type reads as an empty text; an unknown code as no value.
    CZnVariant value;
    EXPECT_TRUE(DecodeAttributeValue(ZN_VARIANT_WIDE_STRING, CZnVariant(), CZnVariant(), value));
    EXPECT_EQ(value.GetType(), ZN_VARIANT_WIDE_STRING);
    // Unlike a text that fails to parse, an unknown type code returns true, so callers must check
    // for an empty value as well as the result.
    EXPECT_TRUE(DecodeAttributeValue(77, CZnVariant(), CZnVariant(u"1"), value));
    EXPECT_TRUE(value.IsEmpty());
}

} // namespace
