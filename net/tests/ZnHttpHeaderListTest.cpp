/*
 * Checks a list of HTTP header lines: how entries are written out, how line breaks inside them are
 * neutralised, and how values are found again by name. The tests fill a list through AddHeader or
 * AddLine, then either serialize it into a byte buffer and compare the text, or query it.
 */
#include "net/ZnHttpHeaderList.h"

#include <gtest/gtest.h>

#include "core/ZnByteBuffer.h"
#include "net/tests/HttpTestUtil.h"

// Equal names stay separate lines instead of being merged or replaced.
TEST(ZnHttpHeaderList, AddHeaderWritesNameColonBlankValueInOrder)
{
    CZnHttpHeaderList headers;
    headers.AddHeader(u"Host", u"x");
    headers.AddHeader(u"Accept", u"*/*");
    headers.AddHeader(u"Accept", u"text/html");
    ZnByteBuffer out;
    headers.Serialize(out);
    EXPECT_EQ(UnreadText(out), "Host: x\r\nAccept: */*\r\nAccept: text/html\r\n");
}

TEST(ZnHttpHeaderList, LineBreaksInNamesAndValuesCannotAddLines)
{
    CZnHttpHeaderList headers;
    headers.AddHeader(u"Referer", u"http://a/\r\nX-Evil: 1");
    // CR, LF and NUL each become one blank, so a CR LF pair leaves two. The explicit length 3
    // keeps the NUL in the value.
    headers.AddHeader(u"X\nY", std::u16string(u"a\0b", 3));
    headers.AddLine(u"Server: a\r\nSet-Cookie: b");
    ZnByteBuffer out;
    headers.Serialize(out);
    EXPECT_EQ(UnreadText(out), "Referer: http://a/  X-Evil: 1\r\nX Y: a b\r\nServer: a  Set-Cookie: b\r\n");
}

TEST(ZnHttpHeaderList, LookupNeedsNameColonBlankIgnoringCase)
{
    CZnHttpHeaderList headers;
    headers.AddLine(u"Server:abc");
    // The old text shows that a failed lookup clears the output.
    std::u16string value = u"stale";
    EXPECT_FALSE(headers.GetHeaderValue(value, u"Server"));
    EXPECT_TRUE(value.empty());
    EXPECT_FALSE(headers.HasHeader(u"Server"));

    headers.AddLine(u"Server: abc");
    EXPECT_TRUE(headers.HasHeader(u"server"));
    EXPECT_TRUE(headers.GetHeaderValue(value, u"SERVER"));
    EXPECT_EQ(value, u"abc");
    // A longer name sharing the prefix is another header.
    EXPECT_FALSE(headers.HasHeader(u"Serv"));
}

TEST(ZnHttpHeaderList, GetHeaderValueJoinsAllOrTakesFirstAndFiltersByWantedValue)
{
    CZnHttpHeaderList headers;
    headers.AddHeader(u"Accept", u"text/html");
    headers.AddHeader(u"Pragma", u"no-cache");
    headers.AddHeader(u"accept", u"*/*");
    headers.AddHeader(u"Pragma", u"xClientGUID={1234}");

    struct Case {
        const char16_t* name;
        bool all;
        const char16_t* separator;
        const char16_t* wanted;
        bool found;
        const char16_t* value;
    };
    const Case cases[] = {
        {u"Accept", true, u", ", u"", true, u"text/html, */*"},
        {u"Accept", false, u", ", u"", true, u"text/html"},
        {u"Accept", true, u";", u"", true, u"text/html;*/*"},
        {u"Pragma", false, u",", u"XCLIENTGUID=", true, u"xClientGUID={1234}"},
        {u"Pragma", true, u",", u"stream-switch", false, u""},
        {u"Missing", true, u",", u"", false, u""},
    };
    for (const Case& c : cases) {
        std::u16string value;
        EXPECT_EQ(headers.GetHeaderValue(value, c.name, c.all, c.separator, c.wanted), c.found);
        EXPECT_EQ(value, c.value);
    }
}
