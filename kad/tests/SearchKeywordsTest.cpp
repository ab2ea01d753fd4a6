#include "kad/ZnSearchKeywords.h"

#include <gtest/gtest.h>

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
