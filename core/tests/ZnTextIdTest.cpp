/*
 * Checks that text becomes the same 128-bit identifier everywhere: letters are lower-cased, a
 * prefix is put in front, the UTF-8 bytes are hashed with MD5 and the digest is compared as hex
 * text. The lower-casing and the UTF-8 conversion that feed the hash also have tests of their own,
 * so a wrong digest can be traced to its step. CRC-32 is checked separately against zlib values.
 */
#include "core/ZnTextId.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

#include "core/ZnCrc32.h"

namespace {

std::string IdText(const UINT128& id)
{
    return id.FormatAnsi();
}

// Expected digests from coreutils md5sum / python3 hashlib over the UTF-8 bytes.
TEST(ZnTextId, StringKeywordAndConfigIdsMatchMd5)
{
    UINT128 id;
    ASSERT_TRUE(ComputeStringId(id, u""));
    EXPECT_EQ(IdText(id), "D41D8CD98F00B204E9800998ECF8427E");
    ASSERT_TRUE(ComputeStringId(id, u"kw:abc"));
    EXPECT_EQ(IdText(id), "0AC368061FDEA510DFC3EDA3658DAC23");
    EXPECT_EQ(id.GetHigh64(), 0x0AC368061FDEA510ull); // digest byte 0 is the most significant

    // Lower-cased and prefixed, "ABC" is hashed as "kw:abc", so the digest equals the one computed
    // directly above.
    ASSERT_TRUE(ComputeKeywordId(id, u"ABC"));
    EXPECT_EQ(IdText(id), "0AC368061FDEA510DFC3EDA3658DAC23");
    ASSERT_TRUE(ComputeKeywordId(id, u"Hello World"));
    EXPECT_EQ(IdText(id), "34A05E93F0C9566CF04376A0D6102CD4");
    ASSERT_TRUE(ComputeKeywordId(id, u"\u00c4sthetik \u041c\u041e\u0421\u041a\u0412\u0410"));
    EXPECT_EQ(IdText(id), "371EDEBA09D8155A775660DB64D9C088");
    ASSERT_TRUE(ComputeConfigId(id, u"Settings"));
    EXPECT_EQ(IdText(id), "8E669DB77DB049C430B2D719657B35F0");
    // The text is already in lower case here, so this shows only that "cfg:" is the prefix behind
    // ComputeConfigId.
    ASSERT_TRUE(ComputePrefixedStringId(id, u"cfg:", u"settings"));
    EXPECT_EQ(IdText(id), "8E669DB77DB049C430B2D719657B35F0");
}

TEST(ZnTextId, CompositeIdHashesIdAndTwoLowerCasedTextIds)
{
    // Sixteen different bytes, so a swapped byte order would change the digest.
    const uint8_t bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    UINT128 id;
    ASSERT_TRUE(ComputeCompositeId(id, UINT128::FromBigEndianBytes(bytes), u"Chan", u"\u00c9te"));
    EXPECT_EQ(IdText(id), "75721EBFF5BB329A569DB4A831EC46FB");
}

// The process locale must not change an identifier.
TEST(ZnTextId, LowerCasingIgnoresTheProcessLocale)
{
    const std::u16string keyword = u"\u0130STANBUL \u00c9T\u00c9 \uff21";
    UINT128 before, after;
    ComputeKeywordId(before, keyword);
    // setlocale returns null when the locale is missing. The comparison then still passes but
    // proves less, which is why the failure message names the case.
    const char* turkish = std::setlocale(LC_ALL, "tr_TR.UTF-8");
    ComputeKeywordId(after, keyword);
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(before, after) << (turkish ? "with tr_TR" : "tr_TR not installed");
    EXPECT_EQ(LowerCaseForId(keyword), u"istanbul \u00e9t\u00e9 \uff41");
}

TEST(ZnTextId, LowerCaseTable)
{
    struct Case {
        char16_t in, out;
    };
    // Pairs from python3 str.lower() (U+0130 by its simple mapping).
    const Case cases[] = {
        {u'A', u'a'},     {u'Z', u'z'},     {u'a', u'a'},     {u'@', u'@'},     {u'[', u'['},
        {0x00C0, 0x00E0}, {0x00D7, 0x00D7}, {0x00DE, 0x00FE}, {0x00DF, 0x00DF}, {0x0100, 0x0101},
        {0x0130, 0x0069}, {0x0139, 0x013A}, {0x0178, 0x00FF}, {0x017D, 0x017E}, {0x0131, 0x0131},
        {0x0386, 0x03AC}, {0x0391, 0x03B1}, {0x03A3, 0x03C3}, {0x038F, 0x03CE}, {0x0401, 0x0451},
        {0x0416, 0x0436}, {0x04C0, 0x04CF}, {0x04C1, 0x04C2}, {0x0460, 0x0461}, {0xFF21, 0xFF41},
        {0x4E2D, 0x4E2D}, {0x1E00, 0x1E01},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LowerCaseForId(c.in), c.out) << std::hex << static_cast<int>(c.in);
}

TEST(ZnTextId, Utf8Conversions)
{
    std::string narrow;
    std::u16string wide;
    ASSERT_TRUE(WideToUtf8(u"", narrow));
    EXPECT_EQ(narrow, "");
    ASSERT_TRUE(WideToUtf8(u"\u00e9\u4e2d", narrow));
    EXPECT_EQ(narrow, "\xC3\xA9\xE4\xB8\xAD");
    ASSERT_TRUE(Utf8ToWide(narrow, wide));
    EXPECT_EQ(wide, u"\u00e9\u4e2d");
}

// Expected values from python3 zlib.crc32, stored least significant byte first.
TEST(ZnCrc32, MatchesZlib)
{
    struct Case {
        std::string data;
        uint32_t crc;
    };
    std::string all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<char>(i);
    const Case cases[] = {{"", 0}, {"123456789", 0xCBF43926u}, {"kw:abc", 0xCDF0E2F0u}, {"Velmora", 0x74E9EE2Fu}, {all, 0x29058C73u}};
    for (const Case& c : cases) {
        // The filler exposes bytes left unwritten, above all for empty input, where the expected
        // CRC is 0.
        uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
        ASSERT_TRUE(ComputeCrc32(out, c.data.data(), static_cast<int32_t>(c.data.size())));
        // The cast keeps the shift by 24 out of the sign bit of int.
        const uint32_t got = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
        EXPECT_EQ(got, c.crc) << c.data.size();
    }
}

} // namespace
