/*
 * Checks case conversion and case-blind search on UTF-16 text. Conversion maps one unit to one
 * unit by a fixed table, so lengths do not change and positions found while ignoring case are
 * valid in the original string.
 */
#include "core/ZnCaseFolding.h"
#include "core/ZnStringUtils.h"

#include <gtest/gtest.h>

#include <clocale>

TEST(CaseFolding, FixedTableIndependentOfTheLocale) {
    // U+0130 becomes a plain i and U+1E9E becomes U+00DF, each a single unit.
    const std::u16string mixed = u"K\u00C9Y \u0130\u0100\u0101 \u03A3\u0416 \u1E9E";
    const std::u16string want = u"k\u00E9y i\u0101\u0101 \u03C3\u0436 \u00DF";
    EXPECT_EQ(ToLowerCaseString(mixed), want);
    // A Turkish or C locale changes nothing: identifiers hash the same everywhere.
    const char* saved = std::setlocale(LC_ALL, nullptr);
    // The text is copied because later setlocale calls may overwrite the string that the returned
    // pointer refers to.
    const std::string restore = saved ? saved : "C";
    for (const char* locale : {"C", "tr_TR.UTF-8", "C.UTF-8"}) {
        std::setlocale(LC_ALL, locale);
        EXPECT_EQ(ToLowerCaseString(u"TITLE I"), u"title i") << locale;
        EXPECT_EQ(ToLowerCaseString(mixed), want) << locale;
    }
    std::setlocale(LC_ALL, restore.c_str());

    EXPECT_EQ(ZnToUpper(u"stra\u00DFe \u00E9"), u"STRA\u00DFE \u00C9"); // no one-to-two mapping
    EXPECT_EQ(ZnToLower(u"\U0001F3B5A"), u"\U0001F3B5a"); // surrogates untouched
    char16_t buffer[] = u"AbC";
    ToLowerCase(buffer);
    EXPECT_EQ(std::u16string(buffer), u"abc");
}

TEST(CaseFolding, FindsIgnoringCaseAtOriginalPositions) {
    EXPECT_EQ(ZnFindNoCase(u"xx<REF href", u"<ref"), 2u);
    EXPECT_EQ(ZnFindNoCase(u"abc", u"d"), std::u16string::npos);
    EXPECT_EQ(ZnFindNoCase(u"abc", u"a", 9), std::u16string::npos);
    // The search runs backwards from index 6 and meets "<a" at 3 before the one at 0.
    EXPECT_EQ(ZnFindLastNoCase(u"<A <a x", u"<A", 6), 3u);
    EXPECT_EQ(ZnCompareNoCase(u"ABC", u"abd"), -1);
    EXPECT_EQ(ZnCompareNoCase(u"ab", u"A"), 1);
    EXPECT_TRUE(ZnEqualsNoCase(u"\u0416x", u"\u0436X"));
}
