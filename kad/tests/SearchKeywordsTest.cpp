#include "kad/ZnSearchKeywords.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {
std::vector<std::u16string> Split(std::u16string_view text, int32_t flags)
{
    ZnStringList list;
    SplitSearchKeywordsToList(list, text, flags);
    std::vector<std::u16string> words;
    for (const std::u16string& word : list)
        words.push_back(word);
    return words;
}
using Words = std::vector<std::u16string>;
} // namespace

TEST(SearchKeywords, SplitsAtSeparatorsFoldsWideFormsAndDropsDuplicates)
{
    EXPECT_EQ(Split(u"Jazz, Blues;Soul", 0), (Words{u"Jazz", u"Blues", u"Soul"}));
    EXPECT_EQ(Split(u"\uFF21\uFF22\uFF23\u3000x", 0), (Words{u"ABC", u"x"}));
    EXPECT_EQ(Split(u"a\r\nb a\\c A", 0), (Words{u"a", u"b", u"c"}));

    ZnStringList list;
    ZnKeywordSeenSet seen;
    SplitSearchKeywords(u"Jazz, Blues;Soul", list, seen, 0);
    SplitSearchKeywords(u"jazz Blues", list, seen, 0);
    EXPECT_EQ(list.GetCount(), 3);
}

TEST(SearchKeywords, CutsCjkTokensIntoPairsAndRuns)
{
    EXPECT_EQ(Split(u"AB\u4E2D\u6587CD", 1), (Words{u"B\u4E2D", u"\u4E2D\u6587", u"\u6587C", u"AB", u"CD"}));
    EXPECT_EQ(Split(u"\u4E2D\u6587", 1), (Words{u"\u4E2D\u6587"}));
    EXPECT_EQ(Split(u"\u4E2D\u6587\u5B57", 1), (Words{u"\u4E2D\u6587", u"\u6587\u5B57"}));
    EXPECT_EQ(Split(u"\u4E2D\u6587\u5B57", 3), (Words{u"\u4E2D\u6587", u"\u6587\u5B57", u"\u4E2D\u6587\u5B57"}));
}

TEST(SearchKeywords, MatchNeedsWholeRunsAndContainedCjkCharacters)
{
    EXPECT_TRUE(MatchKeyword(u"", {}));
    EXPECT_FALSE(MatchKeyword(u"liv", {u"live"}));
    EXPECT_TRUE(MatchKeyword(u"\u4E2Dtv", {u"\u65B0\u4E2D", u"tv"}));
    EXPECT_FALSE(MatchKeyword(u"\u4E2Dtv", {u"\u65B0\u4E2D", u"tvs"}));
}

// Every node must cut and compare texts the same way, whatever locale its process runs
// under: the Turkish locale's dotted and dotless I, the Latin-1 German one and a
// Japanese one give the same keywords and matches as the C locale.
TEST(SearchKeywords, ResultsDoNotDependOnTheProcessLocale)
{
    const std::u16string text = u"IRIS iris \u0130stanbul ISTANBUL \u00C4rger \u00E4RGER \uFF2A\uFF41\uFF5A\uFF5A jazz";
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const Words expected = Split(text, 3);
    // IRIS, the dotted-capital Istanbul (which ISTANBUL repeats), Aerger and the folded Jazz.
    EXPECT_EQ(expected.size(), 4u);
    int tried = 0;
    for (const char* name : {"C", "tr_TR.UTF-8", "de_DE", "ja_JP.UTF-8"}) {
        if (!std::setlocale(LC_ALL, name))
            continue; // not installed on this machine (scripts/install-deps test makes them)
        ++tried;
        EXPECT_EQ(Split(text, 3), expected) << name;
        ZnKeywordSeenSet seen;
        ZnStringList list;
        SplitSearchKeywords(text, list, seen, 0);
        EXPECT_TRUE(MatchKeyword(u"iris", seen)) << name;
        EXPECT_TRUE(MatchKeyword(u"\u00E4rger", seen)) << name;
        EXPECT_TRUE(MatchKeyword(u"jazz", seen)) << name;
    }
    std::setlocale(LC_ALL, before.c_str());
    EXPECT_GE(tried, 1);
}
