/*
 * Exercises the tolerant text scanning of ASX playlists: cutting out text between marks,
 * collecting ref entries and reading attribute values. Marks and names match in any letter case,
 * while the extracted text keeps its own. Input that breaks off early must lead to a defined
 * result, not to a partial match.
 */
#include "core/ZnAsxUtils.h"

#include "core/tests/TextListItems.h"

#include <gtest/gtest.h>

TEST(AsxUtils, ExtractsBetweenAndElements) {
    std::u16string out = u"old";
    EXPECT_TRUE(ExtractBetweenNoCase(out, u"<Title>My Show</TITLE>", u"<title>", u"</title>"));
    EXPECT_EQ(out, u"My Show");
    EXPECT_FALSE(ExtractBetweenNoCase(out, u"<title>open", u"<title>", u"</title>"));
    EXPECT_FALSE(ExtractBetweenNoCase(out, u"", u"<a>", u"</a>"));
    // Nothing between the marks still counts as found, with an empty result; only a missing mark
    // is a failure.
    EXPECT_TRUE(ExtractBetweenNoCase(out, u"<a></a>", u"<a>", u"</a>"));
    EXPECT_EQ(out, u"");

    const std::u16string asx = u"<entry><ref href=\"x\"/></entry><ENTRY><Ref HREF=\"mms://h/y\"/></ENTRY>";
    std::u16string element;
    EXPECT_TRUE(ExtractElementContaining(element, asx, u"<entry>", u"mms://", u"</entry>"));
    EXPECT_EQ(element, u"<ENTRY><Ref HREF=\"mms://h/y\"/></ENTRY>");
    EXPECT_FALSE(ExtractElementContaining(element, asx, u"<entry>", u"rtsp://", u"</entry>"));
    EXPECT_FALSE(ExtractElementContaining(element, asx, u"<nope>", u"mms://", u"</entry>"));
    EXPECT_FALSE(ExtractElementContaining(element, u"<entry>mms://", u"<entry>", u"mms://", u"</entry>"));
}

TEST(AsxUtils, ReadsRefEntries) {
    ZnStringList list;
    list.AddTail(u"kept");
    // The result counts the entries added, not the length of the list, which already holds one
    // item. The third ref lacks its "/>" and is left out.
    EXPECT_EQ(ParseAsxRefEntries(list, u"<REF href=\"a\"/><ref HREF=b /><Ref href=\"cut\""), 2);
    EXPECT_EQ(Items(list), (TextItems{u"kept", u" href=\"a\"", u" HREF=b "}));
    EXPECT_EQ(ParseAsxRefEntries(list, u""), 0);
    // The text is shorter than the tag that is searched for.
    EXPECT_EQ(ParseAsxRefEntries(list, u"<re"), 0);
}

TEST(AsxUtils, AttributeValues) {
    struct Case { std::u16string attrs, name; bool found; std::u16string value; };
    // A name without a value is found and empties the output, whereas a missing name leaves "keep"
    // untouched. In `a="open b=1` the unclosed quote takes in the rest, so b is never seen as a
    // name.
    const Case cases[] = {
        {u"href=\"mms://h/a\" title=x", u"HREF", true, u"mms://h/a"},
        {u"href=\"mms://h/a\" title=x", u"title", true, u"x"},
        {u"  a = \"1 2\"\tb=3", u"b", true, u"3"},
        {u"flag other=1", u"flag", true, u""},          // a bare name has the empty value
        {u"a=1", u"b", false, u"keep"},
        {u"a=1 b", u"b", true, u""},                    // a name at the very end
        {u"a=1 b=", u"b", true, u""},                   // "=" at the very end
        {u"b=\"open", u"b", true, u""},                 // no closing quote
        {u"a=\"open b=1", u"b", false, u"keep"},        // the cut-off attribute ends the search
        {u"", u"a", false, u"keep"},
        {u"=x =y", u"", true, u"x"},
    };
    for (const auto& c : cases) {
        std::u16string value = u"keep";
        EXPECT_EQ(GetAttributeValue(c.attrs, value, c.name), c.found) << std::string(c.attrs.begin(), c.attrs.end());
        EXPECT_EQ(value, c.value) << std::string(c.attrs.begin(), c.attrs.end());
    }
}
