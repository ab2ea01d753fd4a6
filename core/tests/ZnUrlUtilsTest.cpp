/*
 * Tests string helpers for media URLs: checking and trimming, resolving references against a base,
 * changing schemes, and taking out the path or a timeout parameter. Most helpers are driven by
 * tables of input and expected output, and they work on UTF-16 text alone, with no network access.
 */
#include "core/ZnUrlUtils.h"

#include <gtest/gtest.h>

TEST(UrlUtils, MediaUrlSchemesAndTrimming) {
    struct Case { std::u16string text; bool ok; std::u16string url; };
    // Schemes match in any letter case, but the accepted URL keeps its spelling. A refused text
    // leaves the output empty.
    const Case cases[] = {
        {u"mms://h/a.asf", true, u"mms://h/a.asf"},
        {u"MMS://h/a", true, u"MMS://h/a"},
        {u"RtspU://h/a", true, u"RtspU://h/a"},
        {u"mmst://h", true, u"mmst://h"},
        {u"rtspt://h", true, u"rtspt://h"},
        {u"mmsu://h", true, u"mmsu://h"},
        {u"rtsp://h", true, u"rtsp://h"},
        {u"http://h:8080/x", true, u"http://h:8080/x"},
        {u"\r\n\thttp://h/x\r\n", true, u"http://h/x"},   // control characters trimmed at both ends
        {u"ftp://h/a", false, u""},
        {u"https://h/a", false, u""},
        {u"mms://h/a b", false, u""},
        {u" mms://h/a", false, u""},                     // a space is not trimmed
        {u"mms://h/\x01" u"a", false, u""},
        {u"mms", false, u""},
        {u"c:\\x", false, u""},
        {u"", false, u""},
    };
    for (const auto& c : cases) {
        std::u16string url;
        EXPECT_EQ(ParseMediaUrl(c.text, url), c.ok) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(url, c.url);
    }
    std::u16string url;
    const std::u16string base = u"mms://h/";
    // The base has 8 characters, so 1016 letters make exactly 1024, the longest accepted URL. One
    // more is refused.
    EXPECT_TRUE(ParseMediaUrl(base + std::u16string(1024 - base.size(), u'a'), url));
    EXPECT_FALSE(ParseMediaUrl(base + std::u16string(1025 - base.size(), u'a'), url));
}

TEST(UrlUtils, ResolvesRelativeReferences) {
    struct Case { std::u16string reference, base; bool ok; std::u16string want; };
    // A plain name replaces what follows the last slash of the base, and a leading slash replaces
    // the whole path. A base without a scheme fails.
    const Case cases[] = {
        {u"c.asf", u"mms://h/a/b.asx", true, u"mms://h/a/c.asf"},
        {u"/c.asf", u"mms://h/a/b.asx", true, u"mms://h/c.asf"},
        {u"/c.asf", u"mms://h", true, u"mms://h/c.asf"},
        {u"c.asf", u"mms://h", true, u"mms://h/c.asf"},   // no path: the host stays
        {u"c.asf", u"h/a/b", false, u""},
    };
    for (const auto& c : cases) {
        std::u16string url;
        EXPECT_EQ(ResolveRelativeUrl(url, c.reference, c.base), c.ok);
        EXPECT_EQ(url, c.want);
    }
    EXPECT_TRUE(IsRelativeUrl(u"a/b.asf"));
    EXPECT_FALSE(IsRelativeUrl(u"http://h/b.asf"));
}

TEST(UrlUtils, SchemesPathsAndParameters) {
    EXPECT_EQ(ReplaceUrlScheme(u"mms://h/a", u"mmst"), u"mmst://h/a");
    // Without a scheme to replace, the new one is put in front.
    EXPECT_EQ(ReplaceUrlScheme(u"h/a", u"http"), u"http://h/a");

    struct PathCase { std::u16string url, path; };
    // The path starts after the first slash behind the host and keeps its query.
    const PathCase paths[] = {
        {u"http://h:80/a/b?c", u"a/b?c"},
        {u"http://h", u""},
        {u"http:///abs", u""},    // the rest begins with "/": stays empty
        {u"h/x", u"x"},
        {u"", u""},
    };
    for (const auto& c : paths) {
        // The old text shows that an empty path overwrites the output and still counts as success.
        std::u16string path = u"old";
        EXPECT_TRUE(GetUrlPathAfterHost(c.url, path));
        EXPECT_EQ(path, c.path);
    }

    EXPECT_EQ(AddLeadingSlash(u"a"), u"/a");
    EXPECT_EQ(AddLeadingSlash(u"/a"), u"/a");
    EXPECT_EQ(AddLeadingSlash(u""), u"/");
    EXPECT_EQ(AddTrailingSlash(u"a"), u"a/");
    EXPECT_EQ(AddTrailingSlash(u"a/"), u"a/");
    // U+00E9 fits in one byte and stays; larger units become %u and four hex digits.
    EXPECT_EQ(EscapeWideCharsForUrl(u"a\u00E9\u4E2D\uFFFF"), u"a\u00E9%u4E2D%uFFFF");

    std::u16string value = u"old";
    EXPECT_TRUE(GetTimeoutParameter(u"mode=1;timeout=60000;x=2", value));
    EXPECT_EQ(value, u"60000");
    // A parameter that is present but empty is found and clears the old value.
    EXPECT_TRUE(GetTimeoutParameter(u"timeout=", value));
    EXPECT_EQ(value, u"");
    // The name is matched with its letter case.
    EXPECT_FALSE(GetTimeoutParameter(u"Timeout=5", value));
}
