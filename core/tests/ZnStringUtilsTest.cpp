/*
 * Checks the text helpers: splitting and joining, prefix and list search, small transforms,
 * placeholders, and parsing of bools and hex numbers. Most checks hand a literal to a free
 * function and compare the result; list results pass through Items first. Many expected values fix
 * edge behaviour that callers may depend on, such as where the first piece starts or whether an
 * empty entry counts towards a limit.
 */
#include "core/ZnStringUtils.h"

#include "core/tests/TextListItems.h"

#include <gtest/gtest.h>

TEST(SplitString, PiecesAndTheFirstPieceStartQuirk) {
    struct Case { std::u16string text, sep; bool skipEmpty; TextItems want; };
    // The first piece starts at separator length - 1. With a one-character separator that is 0 and
    // nothing is lost; with a two-character one the first character goes, so "xa, b" gives "a" and
    // "b", and the dash before [Reference] disappears.
    const Case cases[] = {
        {u"a;b;;c", u";", true, {u"a", u"b", u"c"}},
        {u"a;b;;c", u";", false, {u"a", u"b", u"", u"c"}},
        {u"xa, b", u", ", false, {u"a", u"b"}},           // first piece starts at sep length - 1
        {u"x\r\nl1\r\nl2", u"\r\n", false, {u"", u"l1", u"l2"}},
        {u"-[Reference]\r\nRef1=x", u"\r\n", false, {u"[Reference]", u"Ref1=x"}},
        {u"abc", u";", false, {u"abc"}},
        {u"", u";", false, {u""}},
        {u"", u";", true, {}},
        {u";", u";", false, {u"", u""}},
        {u"a;;;b", u";;", false, {u"", u"", u"b"}},      // overlapping separators never cut backwards
        {u"a", u", ", false, {u""}},                      // text shorter than the skipped lead
        {u"abc", u"", false, {u"abc"}},
    };
    for (const auto& c : cases) {
        ZnStringList out;
        // An entry left from before must be gone afterwards: splitting replaces the content of the
        // list and does not append to it.
        out.AddTail(u"old");
        SplitString(out, c.text, c.sep, c.skipEmpty);
        EXPECT_EQ(Items(out), c.want) << std::string(c.text.begin(), c.text.end());
    }
    ZnStringArray array;
    for (auto s : {u"x", u"y", u"z", u"w"})
        array.Add(s);
    SplitStringToArray(array, u"1;2", u";", false);
    EXPECT_EQ(TextItems(array.begin(), array.end()), (TextItems{u"1", u"2"}));
}

TEST(JoinStrings, SkipsEmptyAndLimitsItems) {
    ZnStringList list;
    Fill(list, {u"a", u"", u"b", u"c"});
    EXPECT_EQ(JoinStrings(list, u", "), u"a, , b, c");
    EXPECT_EQ(JoinStrings(list, u", ", true), u"a, b, c");
    EXPECT_EQ(JoinStrings(list, u", ", true, 2), u"a, ...");   // the empty entry counts
    // A limit equal to the number of entries cuts nothing, so no dots follow.
    EXPECT_EQ(JoinStrings(list, u";", false, 4), u"a;;b;c");
    // Even with a limit of 0 the separator is written before the dots.
    EXPECT_EQ(JoinStrings(list, u";", false, 0), u";...");
    EXPECT_EQ(JoinStrings(ZnStringList(), u";"), u"");
}

TEST(TextTests, PrefixesListsAndSplitting) {
    EXPECT_TRUE(StartsWith(u"mms://x", u"mms"));
    EXPECT_FALSE(StartsWith(u"MMS://x", u"mms"));
    EXPECT_TRUE(StartsWithNoCase(u"MMS://x", u"mms"));
    EXPECT_FALSE(StartsWithNoCase(u"mm", u"mms"));

    ZnStringList list;
    Fill(list, {u"Ref1=a", u"Ref2=b", u"ref3=c"});
    std::u16string entry;
    EXPECT_TRUE(FindListEntryWithPrefix(list, entry, u"Ref2"));
    EXPECT_EQ(entry, u"Ref2=b");
    EXPECT_FALSE(FindListEntryWithPrefix(list, entry, u"REF"));
    // The whole entry has to match, ignoring case; a mere prefix such as "Ref" finds nothing.
    const std::u16string* found = FindListEntryNoCase(list, u"REF3=C");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, u"ref3=c");
    EXPECT_EQ(FindListEntryNoCase(list, u"Ref"), nullptr);

    std::u16string before = u"keep", after = u"keep";
    // When the separator is missing, both outputs keep their old text. Otherwise the cut is at the
    // first one, and later ones stay in the second part.
    EXPECT_FALSE(SplitAtFirst(u"abc", before, after, u"="));
    EXPECT_EQ(before, u"keep");
    EXPECT_TRUE(SplitAtFirst(u"k=v=w", before, after, u"="));
    EXPECT_EQ(before, u"k");
    EXPECT_EQ(after, u"v=w");
}

TEST(TextTests, SmallTransforms) {
    // A CR LF pair counts as one break, and the single CR at the end is dropped without a
    // replacement.
    EXPECT_EQ(ReplaceLineBreaks(u"a\r\nb\nc\r", u" | "), u"a | b | c");
    EXPECT_EQ(EscapeHtmlText(u"a <b> & \"c\""), u"a&nbsp;&lt;b&gt;&nbsp;&&nbsp;\"c\"");
    EXPECT_EQ(TruncateString(u"abcdef", 3), u"abc");
    EXPECT_EQ(TruncateString(u"ab", 3), u"ab");
    const std::u16string e, a = u"a", b = u"b", d = u"d";
    EXPECT_EQ(FirstNonEmpty(e, b), u"b");
    EXPECT_EQ(FirstNonEmpty(a, b), u"a");
    EXPECT_EQ(FirstNonEmpty3(e, e, d), u"d");
    EXPECT_EQ(FirstNonEmpty3(e, e, e), u"");
    EXPECT_TRUE(StringsEqual(nullptr, nullptr));
    EXPECT_FALSE(StringsEqual(u"a", nullptr));
    // The second text is built at run time in a buffer of its own, so equality must come from the
    // characters and not from equal pointers.
    EXPECT_TRUE(StringsEqual(u"ab", std::u16string(u"ab").c_str()));
    EXPECT_EQ(CompareStringNoCaseA("Abc", "aBC"), 0);
    EXPECT_EQ(CompareStringNoCaseA("abc", "abd"), -1);
    // The bytes are UTF-8, so case is folded for whole characters outside ASCII too.
    EXPECT_EQ(CompareStringNoCaseA("\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89"), 0); // Été
    EXPECT_EQ(CompareStringNoCaseA("b", "A"), 1);
}

TEST(TextTests, Placeholders) {
    struct Case { std::u16string pattern, want; };
    // Only a percent sign followed by a digit from 1 to 9 is a placeholder. A doubled sign, %x, %0
    // and a sign at the end are copied as they stand.
    const Case cases[] = {
        {u"%1 of %2 (%3)", u"A of BB (C)"},
        {u"%4%5x%9", u"x"},          // missing arguments vanish
        {u"100%% %x %0", u"100%% %x %0"},
        {u"end%", u"end%"},
        {u"%3%2%1", u"CBBA"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatPlaceholders(c.pattern, u"A", u"BB", u"C"), c.want);
}

TEST(TextTests, ParsesBoolsAndHex) {
    struct BoolCase { std::u16string text; int want; };
    // The second argument of ParseBoolText comes back for text that is neither true nor false. 7
    // is used because it cannot be confused with 0 or 1.
    const BoolCase bools[] = {{u"TRUE", 1}, {u"yes", 1}, {u"1", 1}, {u"False", 0}, {u"NO", 0},
                              {u"0", 0}, {u"", 7}, {u"2", 7}, {u"on", 7}};
    for (const auto& c : bools)
        EXPECT_EQ(ParseBoolText(c.text, 7), c.want);

    EXPECT_EQ(ParseHex64(u"DeadBeef01234567"), 0xDEADBEEF01234567ull);
    // Leading spaces and the 0x prefix are skipped, and parsing stops at the first character that
    // is not a hex digit: 1f is kept and z ends it.
    EXPECT_EQ(ParseHex64(u"  0x1fz"), 0x1Full);
    EXPECT_EQ(ParseHex64(u"xyz"), 0u);
    EXPECT_EQ(ParseHex64(u""), 0u);
    EXPECT_EQ(ParseHex64(u"0x"), 0u);
    EXPECT_EQ(ParseHex32(u"FFFFFFFF"), 0xFFFFFFFFu);
    // A minus sign is accepted and the value wraps: 1 negated in 32 bits is 0xFFFFFFFF.
    EXPECT_EQ(ParseHex32(u"-1"), 0xFFFFFFFFu);
    EXPECT_TRUE(IsControlOrSpace(u' '));
    EXPECT_TRUE(IsControlOrSpace(u'\t'));
    EXPECT_FALSE(IsControlOrSpace(u'a'));
}
