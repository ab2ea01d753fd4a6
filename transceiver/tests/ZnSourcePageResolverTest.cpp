// What a web server's answer for a media source resolves to, as a table of answers.
#include <gtest/gtest.h>

#include "platform/Utf.h"
#include "transceiver/ZnSourcePageResolver.h"

namespace {

using Urls = std::vector<std::u16string>;
// The port and the directory matter for relative links: player.htm resolves below /dir/, while
// /media/live.asx starts at the root, and both keep port 8080.
constexpr std::u16string_view kBase = u"http://web.example:8080/dir/page.asp";
constexpr std::u16string_view kAsf = u"video/x-ms-asf";
// Mixed case and a charset parameter make sure that the type is matched without regard to either.
constexpr std::u16string_view kHtml = u"Text/HTML; charset=utf-8";

TEST(ZnSourcePageResolver, AnswersResolveToTheirSources)
{
    struct Case {
        const char* what;
        std::u16string_view type;
        std::u16string_view body;
        Urls expected;
    };
    // Once a list has an mms or rtsp entry, its web entries are left out and not merely moved
    // back: the row with one http, one rtsp and one ftp reference yields just the rtsp one. Web
    // entries are returned when nothing better is there. The content type decides how a body is
    // read, so the same [Reference] text gives a source as ASF and none as HTML, whereas an ASX
    // list is recognised under both.
    const Case cases[] = {
        {"ASX: a picture dropped, the media entry taken", kAsf,
         u"<asx version=\"3.0\"><entry><ref href=\"http://web.example/logo.JPG\"/>"
         u"<REF HREF=\"mms://media.example/live\" /></entry></asx>",
         {u"mms://media.example/live"}},
        {"ASX: only web entries, in order", kAsf,
         u"<ASX><Entry><Ref href=\"http://a.example/one\"/><Ref href=\"http://b.example/two.asx\"/></Entry></ASX>",
         {u"http://a.example/one", u"http://b.example/two.asx"}},
        {"ASX: media entries before web entries whatever their order", kHtml,
         u"<ASX><Ref href=\"http://a.example/one\"/><Ref href=\"rtsp://m.example/s\"/><Ref href=\"ftp://x/y\"/></ASX>",
         {u"rtsp://m.example/s"}},
        {"reference file", kAsf, u"[Reference]\r\nRef1=http://media.example/live?MSWMExt=.asf\r\nRef2=mms://m.example/x\r\n",
         {u"mms://m.example/x"}},
        {"reference file served as a page is no reference file", kHtml,
         u"[Reference]\r\nRef1=mms://m.example/x\r\n", {}},
        {"a body that is one media URL", kAsf, u"  mms://media.example/live  \r\n", {u"mms://media.example/live"}},
        {"player object with a URL parameter", kHtml,
         u"<html><OBJECT ID=p CLASSID=\"CLSID:6BF52A52-394A-11d3-B153-00C04F79FAA6\">"
         u"<PARAM NAME=\"autoStart\" VALUE=\"true\"><PARAM name=\"URL\" value=\"/media/live.asx\"></OBJECT></html>",
         {u"http://web.example:8080/media/live.asx"}},
        {"player object with only a FILENAME parameter", kHtml,
         u"<object classid='clsid:22D6F312-B0F6-11D0-94AB-0080C74C7E95'>"
         u"<param name='FILENAME' value='mms://media.example/old'></object>",
         {u"mms://media.example/old"}},
        {"an inline frame", kHtml, u"<p>x</p><iframe width=1 src=\"player.htm\"></iframe>",
         {u"http://web.example:8080/dir/player.htm"}},
        {"a plain page", kHtml, u"<html><body>nothing here</body></html>", {}},
        {"another content type", u"text/plain", u"mms://media.example/live", {}},
        {"an empty answer", kAsf, u"", {}},
    };
    // A mismatch does not stop the loop, so one run reports every failing row by its name.
    for (const Case& c : cases)
        EXPECT_EQ(ResolveSourcePage(c.type, c.body, kBase), c.expected) << c.what;
}

TEST(ZnSourcePageResolver, AHugePlaylistIsCut)
{
    std::u16string asx = u"<ASX>";
    // Each entry has its own number, so the entries cannot collapse as duplicates and the size
    // check measures the cap alone.
    for (int i = 0; i < 1000; ++i)
        asx += u"<REF HREF=\"mms://m.example/" + platform::Utf8ToUtf16(std::to_string(i)) + u"\"/>";
    asx += u"</ASX>";
    const Urls urls = ResolveSourcePage(kAsf, asx, kBase);
    ASSERT_EQ(urls.size(), kMaxResolvedSources);
    // The first entry survives, which shows that the cut takes the end of the playlist.
    EXPECT_EQ(urls.front(), u"mms://m.example/0");
}

} // namespace
