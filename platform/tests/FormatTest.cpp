/*
 * Checks that platform::Format follows the Windows printf rules where they differ from the C
 * library's. A table covers wide formats, which give UTF-16; two further tests cover narrow
 * formats, which give UTF-8, and oversized widths. Size prefixes decide how many bits of an
 * argument are read.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

using platform::Format;

// The Windows forms that the program's own format texts use, wide format and UTF-16 result.
TEST(Format, WindowsFormsInWideFormats) {
    struct Case { std::u16string got, want; };
    // Needs more than 32 bits: it is 287 * 2^32 + 1912276171, so "%I64d" prints it whole and "%d"
    // only the remainder.
    const int64_t big = 1234567890123LL;
    // Narrowing keeps the low bits: "%hd" prints 70000 as 70000 - 65536 = 4464. A star takes its
    // number from the argument before the value, so 4, 1 prints 1 in four columns. 2.25 is an
    // exact tie, which one decimal rounds to the even digit, 2.2.
    const Case cases[] = {
        {Format(u"%I64d", big), u"1234567890123"},
        {Format(u"%I64d", std::numeric_limits<int64_t>::min()), u"-9223372036854775808"},
        {Format(u"%I64u", std::numeric_limits<uint64_t>::max()), u"18446744073709551615"},
        {Format(u"%I64x|%I64X", uint64_t(0xABCDEF0123), uint64_t(0xABCDEF0123)), u"abcdef0123|ABCDEF0123"},
        {Format(u"%d", -5), u"-5"},
        {Format(u"%d", big), u"1912276171"},              // no size prefix reads 32 bits
        {Format(u"%ld", int64_t(0x100000001)), u"1"},      // "l" is 32-bit as on Windows
        {Format(u"%u", -1), u"4294967295"},
        {Format(u"%hd", 70000), u"4464"},
        {Format(u"%04d", 7), u"0007"},
        {Format(u"%04d", -7), u"-007"},
        {Format(u"%-4d|", 7), u"7   |"},
        {Format(u"%+d % d", 3, 3), u"+3  3"},
        {Format(u"%08X", 0xBEEFu), u"0000BEEF"},
        {Format(u"%02x%02x", 0xA, 255), u"0aff"},
        {Format(u"%#x", 255), u"0xff"},
        {Format(u"%.2lfK", 10.0), u"10.00K"},
        {Format(u"%.1lfM", 1023.96), u"1024.0M"},
        {Format(u"%.6lf", 1.0 / 3), u"0.333333"},
        {Format(u"%.4lf%%", 12.5), u"12.5000%"},
        {Format(u"%f", 1.5f), u"1.500000"},
        {Format(u"%e", 12345.678), u"1.234568e+04"},
        {Format(u"%g", 0.0001), u"0.0001"},
        {Format(u"%s", u"wide \u4E2D"), u"wide \u4E2D"},   // "%s" of wide text in a wide format
        {Format(u"%S", "narrow \xC3\xA9"), u"narrow \u00E9"}, // "%S" of narrow (UTF-8) text
        {Format(u"%hs|%ls|%ws", "a", u"b", u"c"), u"a|b|c"},
        {Format(u"[%5s][%-5s][%.2s]", u"ab", u"ab", u"abcd"), u"[   ab][ab   ][ab]"},
        {Format(u"%*d|%-*d|%.*f", 4, 1, 3, 2, 1, 2.25), u"   1|2  |2.2"},
        {Format(u"%c%C", u'\u00E9', 'x'), u"\u00E9x"},
        {Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)"},
        {Format(u"%p", reinterpret_cast<const void*>(uintptr_t(0x12FF7C))), u"000000000012FF7C"},
        {Format(u"%s(%d): %s", u"a.cpp", 12, u"C::M"), u"a.cpp(12): C::M"},
        {Format(u"%s/%d.asf", u"http://127.0.0.1:15900", 3), u"http://127.0.0.1:15900/3.asf"},
        {Format(u"100%% done"), u"100% done"},
        {Format(u"ends with %"), u"ends with %"},
        {Format(u"%k stays"), u"%k stays"},
        {Format(u"%d and %d", 1), u"1 and "},               // a missing argument formats as nothing
        {Format(u"%d", u"text"), u""},                      // so does one of the wrong kind
    };
    // Rows are numbered from 0, and a failed row does not stop the rest.
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

// "%s" takes text of the format's own width and "%S" the other, so here "%S" takes UTF-16 and
// converts it.
TEST(Format, NarrowFormatsSwapTheMeaningOfUpperCaseS) {
    EXPECT_EQ(Format("%s|%S", "a\xC3\xA9", u"\u4E2D"), "a\xC3\xA9|\xE4\xB8\xAD");
    // One UTF-16 unit may become several bytes: U+00E9 gives two.
    EXPECT_EQ(Format("%C", u'\u00E9'), "\xC3\xA9");
    EXPECT_EQ(Format("%s_%s_%s.txt", "app", "20100302", "dmp"), "app_20100302_dmp.txt");
    EXPECT_EQ(Format("Exception Code: 0x%08X, Flags: 0x%08X, nNumberOfArguments: %d", 0xC0000005u, 1u, 2),
              "Exception Code: 0xC0000005, Flags: 0x00000001, nNumberOfArguments: 2");
}

// The width asked for does not fit in 32 bits; the result may hold at most 2^20 = 1048576 units.
TEST(Format, AbsurdWidthsAreCapped) {
    const std::u16string s = Format(u"%999999999999d", 1);
    EXPECT_LE(s.size(), size_t(1) << 20);
    // The cap may shorten the padding but must not cut off the value.
    EXPECT_EQ(s.back(), u'1');
}
