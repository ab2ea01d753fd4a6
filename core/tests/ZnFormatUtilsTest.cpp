/*
 * Checks the text formatters against literal results: integers with digit groups, byte counts and
 * sizes, durations, hex dumps, local dates and system error texts. Most tests call a formatter and
 * compare the returned UTF-16 string; the hex dump appends lines to a list instead. The date test
 * changes the process time zone and has to put it back before it ends.
 */
#include "core/ZnFormatUtils.h"

#include "core/tests/TextListItems.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(FormatUtils, Int64Grouping) {
    struct Case { int64_t value; uint32_t flags; std::u16string want; };
    // With both group flags set the comma wins over the space. INT64_MIN is in the table because
    // its magnitude does not fit in int64_t, so negating it first would overflow.
    const Case cases[] = {
        {0, 0, u"0"},
        {0, FORMAT_INT64_EMPTY_ZERO, u""},
        {999, FORMAT_INT64_GROUPS, u"999"},
        {1000, FORMAT_INT64_GROUPS, u"1,000"},
        {-123456, FORMAT_INT64_GROUPS, u"-123,456"},   // never "-,123,456"
        {-1234567, FORMAT_INT64_GROUPS, u"-1,234,567"},
        {1234567, FORMAT_INT64_SPACE_GROUPS, u"1 234 567"},
        {1234567, FORMAT_INT64_GROUPS | FORMAT_INT64_SPACE_GROUPS, u"1,234,567"},
        {INT64_MIN, FORMAT_INT64_GROUPS, u"-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatInt64(c.value, c.flags), c.want) << c.value;
}

TEST(FormatUtils, ByteCountAndByteSizeUnits) {
    constexpr int64_t K = 1024, M = K * K, G = M * K;
    struct Case { int64_t value; std::u16string count, size; };
    // The two formatters switch precision at ten units by the raw value, not the rounded one:
    // 10239 is 9.999K and still prints as 10.0K and 10.00K. At M - 1 the count truncates to 1023K
    // while the size rounds to 1024.0K. The count stops at M, so G reads 1024M.
    const Case cases[] = {
        {0, u"0", u"0"},
        {-5, u"0", u"0"},
        {1023, u"1023", u"1023"},
        {1024, u"1.0K", u"1.00K"},
        {10239, u"10.0K", u"10.00K"},
        {10240, u"10K", u"10.0K"},
        {M - 1, u"1023K", u"1024.0K"},
        {M, u"1.0M", u"1.00M"},
        {10 * M, u"10M", u"10.0M"},
        {G, u"1024M", u"1.00G"},
        {10 * G, u"10240M", u"10.0G"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatByteCount(c.value, false), c.count) << c.value;
        EXPECT_EQ(FormatByteSize(c.value), c.size) << c.value;
    }
    EXPECT_EQ(FormatByteCount(0, true), u"");
    EXPECT_EQ(FormatByteSize(0, FORMAT_SIZE_EMPTY_ZERO), u"");
    EXPECT_EQ(FormatByteSize(1234567, FORMAT_SIZE_EXACT), u"1,234,567");
}

TEST(FormatUtils, DurationsAndSmallValues) {
    EXPECT_EQ(FormatDuration(86400 + 3600 + 60 + 1), u"1 d, 01:01:01");
    EXPECT_EQ(FormatDuration(86400 + 3600 + 60 + 1, FORMAT_DURATION_NO_SECONDS), u"1 d, 01:01");
    EXPECT_EQ(FormatDuration(3 * 86400 + 25 * 3600), u"4 d, 01:00:00");
    EXPECT_EQ(FormatDuration(86399), u"23:59:59");
    EXPECT_EQ(FormatDuration(0, FORMAT_DURATION_NO_SECONDS), u"00:00");
    // The largest 32-bit value: 49710 days take 4294944000 seconds, and the remaining 23295 are 6
    // h, 28 min and 15 s.
    EXPECT_EQ(FormatDuration(4294967295u), u"49710 d, 06:28:15");

    EXPECT_EQ(FormatFloat(0.5f), u"0.500000");
    EXPECT_EQ(FormatDouble(2.0 / 3, u"%.3lf"), u"0.667");
    EXPECT_EQ(FormatDecimal(-42), u"-42");
    EXPECT_EQ(FormatPortNumber(65535), u"65535");
    EXPECT_EQ(FormatYesNo(true), u"Yes");
    EXPECT_EQ(FormatYesNo(false), u"No");
    EXPECT_EQ(FormatHostPort(u"h", 0, 80), u"h");
    EXPECT_EQ(FormatHostPort(u"h", 80, 80), u"h");
    EXPECT_EQ(FormatHostPort(u"h", 8080, 80), u"h:8080");
    EXPECT_EQ(FormatString(u"%s=%I64d", u"n", int64_t(5)), u"n=5");
}

TEST(FormatUtils, HexTexts) {
    const uint8_t bytes[] = {0x00, 0x0F, 0xA0, 0xFF};
    EXPECT_EQ(BytesToHexString(bytes, 4), u"000fa0ff");

    uint8_t dump[18];
    for (int i = 0; i < 18; ++i)
        dump[i] = uint8_t(0x41 + i);
    // These three bytes probe the text column: 0x0A and 0x80 become dots, 0x7F stays as it is.
    dump[1] = 0x0A;
    dump[2] = 0x7F;
    dump[3] = 0x80;
    ZnStringList list;
    list.AddTail(u"kept");
    FormatHexDump(list, dump, sizeof dump);
    const TextItems lines = Items(list);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], u"kept");
    EXPECT_EQ(lines[1], u"00000000: 41 0A 7F 80 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 ; A.\x7F.EFGHIJKLMNOP");
    EXPECT_EQ(lines[2], u"00000010: 51 52                                           ; QR              ");
}

TEST(FormatUtils, DateTimeInLocalTime) {
    const char* saved = std::getenv("TZ");
    // Copied because setenv may invalidate the pointer that getenv returned.
    const std::string restore = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatDateTime(1267488000 + 3723), u"2010-03-02 01:02:03");
    EXPECT_EQ(FormatDateTime(0), u"1970-01-01 00:00:00");
    // Times that cannot be shown give an empty text.
    EXPECT_EQ(FormatDateTime(-1), u"");
    EXPECT_EQ(FormatDateTime(INT64_MAX), u"");
    if (saved)
        setenv("TZ", restore.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(FormatUtils, SystemErrorTexts) {
    EXPECT_EQ(GetSystemErrorText(2), u"No such file or directory");
    EXPECT_EQ(GetSystemErrorText(987654), u"");
}
