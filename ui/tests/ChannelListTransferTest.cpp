// Channel-list files: each export format as written, the XML document read back
// by our reader and by xmllint, and the readers' answers to broken or hostile files.
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnChannelListExport.h"
#include "ui/ZnChannelListImport.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

// Builds the smallest record the exporters need. The caller's low value becomes the lower half of
// the hash, which keeps the channels of one test distinct. The formatters are handed raw pointers,
// so the returned owner must live until they are done.
std::unique_ptr<CZnParamMessage> Channel(std::u16string_view name, uint32_t low) {
    auto record = std::make_unique<CZnParamMessage>();
    record->SetParamUInt(PARAM_FILE_KIND, 1);
    record->SetParamUInt128(PARAM_FILE_HASH, UINT128(0x0123456789ABCDEFull, low));
    record->SetParamString(PARAM_NAME, u"mms://media.example/" + std::u16string(name));
    record->SetParamString(PARAM_DISPLAY_NAME, name);
    record->SetParamString(PARAM_OWNER_NAME, u"example.org");
    return record;
}

std::string Utf8(std::u16string_view text) { return platform::Utf16ToUtf8(text); }

TEST(ChannelListExport, LinkListHasAMarkHeaderAndTwoLinesPerChannel) {
    auto jazz = Channel(u"Jazz", 1);
    // CR and LF each become one space, hence the two spaces in the expected text. Left in, the
    // break would put the rest of the name on a line of its own, without the comment mark.
    auto news = Channel(u"News\r\nFlash", 2);  // a line break in a name stays on its comment line
    const std::string text = FormatChannelList(ZnChannelListFormat::kLinkList, {jazz.get(), news.get()},
                                               u"2026-12-15 09:00:00");
    // The file starts with the UTF-8 byte order mark, directly before the first semicolon.
    const std::string expected = "\xEF\xBB\xBF;Velmora Link List, Generated on 2026-12-15 09:00:00\r\n;Jazz\r\n" +
                                 Utf8(RecordChannelLink(*jazz)) + "\r\n;News  Flash\r\n" +
                                 Utf8(RecordChannelLink(*news)) + "\r\n";
    EXPECT_EQ(text, expected);
    // The lines read back give both links again.
    int links = 0;
    // Comment lines do not count as links, so four channel lines and the header give exactly two.
    for (const std::u16string& line : SplitLinkListLines(text))
        links += IsChannelLink(line) ? 1 : 0;
    EXPECT_EQ(links, 2);
}

// Every column keeps its tab even when it has no value; otherwise the later values would slide
// under the wrong headings.
TEST(ChannelListExport, TabbedRowsLeaveMissingFiguresEmpty) {
    auto bare = Channel(u"Bare", 1);
    bare->SetParamString(PARAM_GENRE, u"Talk");
    bare->SetParamString(PARAM_PUBLISHER, u"Pub");
    auto full = Channel(u"Full", 2);
    full->SetParamUInt(PARAM_BITRATE, 128000);
    full->SetParamUInt(PARAM_QUALITY, 1000);
    full->SetParamUInt(PARAM_AUDIENCE_COUNT, 12);
    const std::string text =
        FormatChannelList(ZnChannelListFormat::kTabbed, {bare.get(), full.get()}, u"2026-12-15 09:00:00");
    EXPECT_NE(text.find(";Name\tGenre\tBitrate(bps)\tQuality(%)\tAudience\tPublisher Name\tPublish Location\r\n"),
              std::string::npos);
    // Four tabs between "Talk" and "Pub" enclose the three empty figures: bitrate, quality and
    // audience.
    EXPECT_NE(text.find("Bare\tTalk\t\t\t\tPub\t" + Utf8(RecordChannelLink(*bare)) + "\r\n"), std::string::npos);
    // The stored quality of 1000 is written as 100, and the empty genre and publisher still hold
    // their places.
    EXPECT_NE(text.find("Full\t\t128000\t100\t12\t\t"), std::string::npos);
}

// Quality is stored in tenths of a per cent and rounded to the nearest whole: 554 gives 55, 4
// gives 0 and 5 gives 1. Values over 1000 are capped at 100. A stored 0 counts as no figure, just
// like a missing parameter.
TEST(ChannelListExport, QualityIsRoundedPerCentCappedAndLeftOutWhenNone) {
    const struct {
        bool present;
        uint32_t quality;
        std::u16string text;
    } cases[] = {{true, 1000, u"100"}, {true, 2000, u"100"}, {true, 4, u"0"}, {true, 5, u"1"},
                 {true, 554, u"55"},   {true, 0, u""},       {false, 0, u""}};
    for (const auto& c : cases) {
        auto record = Channel(u"Q", 1);
        if (c.present)
            record->SetParamUInt(PARAM_QUALITY, c.quality);
        EXPECT_EQ(QualityText(*record), c.text) << c.quality;
        const std::string xml = FormatChannelList(ZnChannelListFormat::kXml, {record.get()}, u"now");
        // The XML element appears exactly when there is a text. A quality of 4 is therefore
        // written as 0, while a quality of 0 leaves the element out.
        EXPECT_EQ(xml.find("<Quality>") != std::string::npos, !c.text.empty()) << c.quality;
    }
}

// Names and other texts come from channel records, so markup in them has to show as text and not
// act as part of the page.
TEST(ChannelListExport, HtmlEscapesEveryTextButKeepsTheLinkAsItIs) {
    auto odd = Channel(u"a<b c", 1);
    odd->SetParamString(PARAM_GENRE, u"R&B");
    odd->SetParamString(PARAM_PUBLISHER, u"<script>x</script>");
    auto even = Channel(u"Plain", 2);
    const std::string html = FormatChannelList(ZnChannelListFormat::kHtml, {odd.get(), even.get()}, u"now");
    // In the visible name the space turns into a non-breaking one and the bracket into an entity,
    // while the link inside href is copied unchanged.
    EXPECT_NE(html.find("<a href=\"" + Utf8(RecordChannelLink(*odd)) + "\">a&lt;b&nbsp;c</a>"), std::string::npos);
    EXPECT_NE(html.find("<td valign=top>R&amp;B</td>"), std::string::npos);
    EXPECT_NE(html.find("&lt;script&gt;x&lt;/script&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<script>"), std::string::npos);
    // Rows are shaded alternately by index, so two channels are needed to see both forms.
    EXPECT_NE(html.find(" <tr >\r\n"), std::string::npos);                // row 0
    EXPECT_NE(html.find(" <tr bgcolor=#DAEEF3>\r\n"), std::string::npos);  // row 1
    EXPECT_NE(html.find("Build 0075\">"), std::string::npos);
}

TEST(ChannelListExport, NothingToWriteOrNowhereToWriteFails) {
    TempFolder folder;
    const std::string path = folder.File("vm_20261215.txt");
    // An empty list is refused before the file is created, so no empty file is left behind.
    EXPECT_FALSE(ExportChannelList(path, ZnChannelListFormat::kLinkList, {}));
    EXPECT_FALSE(std::filesystem::exists(path));
    auto jazz = Channel(u"Jazz", 1);
    int error = 0;
    // The parent folder does not exist, so opening the file fails and errno is passed out through
    // the last argument.
    EXPECT_FALSE(ExportChannelList(folder.File("missing/list.txt"), ZnChannelListFormat::kLinkList, {jazz.get()},
                                   &error));
    EXPECT_EQ(error, ENOENT);  // the reason the user is told
    // The variable still holds ENOENT here, so the zero checked below shows that a successful
    // export resets it.
    ASSERT_TRUE(ExportChannelList(path, ZnChannelListFormat::kHtml, {jazz.get()}, &error));
    EXPECT_EQ(error, 0);
    EXPECT_NE(ReadBytes(path).find("Jazz"), std::string::npos);
}

// A known extension wins over the chosen format, in either letter case. Since ".txt" serves two
// formats, it keeps kTabbed if that was chosen and otherwise means kLinkList. With an unknown
// extension or none the choice stands, and the dot in the folder name "v1.0" does not count as
// one.
TEST(ChannelListExport, TheTypedExtensionChoosesTheFormat) {
    using F = ZnChannelListFormat;
    const struct {
        const char16_t* name;
        F chosen;
        F written;
    } cases[] = {
        {u"/tmp/list.html", F::kXml, F::kHtml},       {u"/tmp/list.HTM", F::kLinkList, F::kHtml},
        {u"/tmp/list.xml", F::kTabbed, F::kXml},      {u"/tmp/list.txt", F::kTabbed, F::kTabbed},
        {u"/tmp/list.txt", F::kXml, F::kLinkList},    {u"/tmp/list.dat", F::kHtml, F::kHtml},
        {u"/tmp/v1.0/list", F::kXml, F::kXml},        {u"list", F::kLinkList, F::kLinkList},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatForFileName(c.name, c.chosen), c.written)
            << platform::Utf16ToUtf8(c.name) << " chosen " << int(c.chosen);
}

// One channel carries nearly all the optional texts and flags, the other only the basics, so both
// the written and the left-out elements are read back.
TEST(ChannelListXml, WrittenDocumentReadsBackWithEveryTextAndPassesXmllint) {
    // The name mixes markup characters and quotes with a 0x01 character. XML 1.0 does not allow
    // that one even as a character reference, so it must not reach the document or a conforming
    // parser would reject the whole file.
    auto mine = Channel(u"Tom & Jerry <live> \"1\"\x01", 1);
    // The source address below is exported only for a channel marked as owned.
    mine->SetParamUInt(PARAM_OWNED, 1);
    mine->SetParamUInt(PARAM_LOCKED, 1);
    mine->SetParamUInt(PARAM_HIDE_SOURCE, 1);
    mine->SetParamString(PARAM_SOURCE_URL, u"mms://media.example/live?a=1&b=2");
    mine->SetParamString(PARAM_DESCRIPTION, u"line one\r\nline two \u00e9\u4e2d");
    mine->SetParamString(PARAM_COPYRIGHT, u"(c) Someone");
    mine->SetParamString(PARAM_PUBLISHER, u"Publisher Name");
    mine->SetParamString(PARAM_HOMEPAGE, u"http://example.org/");
    auto theirs = Channel(u"Theirs", 2);
    TempFolder folder;
    const std::string path = folder.File("list.xml");
    ASSERT_TRUE(ExportChannelList(path, ZnChannelListFormat::kXml, {mine.get(), theirs.get()}));

    const std::string command = "xmllint --noout --nonet '" + path + "' 2>/dev/null";
    // The outside check is skipped where xmllint is not installed; the test then relies on the
    // program's own reader alone.
    if (std::system("command -v xmllint >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(path);
    }

    std::string bytes;
    std::string error;
    ASSERT_TRUE(ReadChannelListFile(path, bytes, error)) << error;
    std::vector<ZnImportedChannel> channels;
    ASSERT_TRUE(ParseChannelListXml(bytes, channels, error)) << error;
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].publishUrl, RecordChannelLink(*mine));
    EXPECT_EQ(channels[0].isCreator, u"Yes");
    EXPECT_EQ(channels[0].lockState, u"Yes");
    EXPECT_EQ(channels[0].hideSourceLocation, u"Yes");
    EXPECT_EQ(channels[0].sourceLocation, u"mms://media.example/live?a=1&b=2");
    // A conforming XML parser turns a literal CR LF into a single LF, so getting both back takes
    // more than copying the text into the document.
    EXPECT_EQ(channels[0].description, u"line one\r\nline two \u00e9\u4e2d");
    EXPECT_EQ(channels[0].copyright, u"(c) Someone");
    EXPECT_EQ(channels[0].publisherName, u"Publisher Name");
    EXPECT_EQ(channels[0].publisherHomepage, u"http://example.org/");
    EXPECT_EQ(channels[1].isCreator, u"No");
    EXPECT_EQ(channels[1].sourceLocation, u"");  // written only for the creator
    EXPECT_NE(bytes.find("<Type>Microsoft Media Stream(MMS)</Type>"), std::string::npos);
    // The 128-bit hash is written as 32 upper-case hex digits, high half first and with leading
    // zeros kept.
    EXPECT_NE(bytes.find("<GUID>0123456789ABCDEF0000000000000001</GUID>"), std::string::npos);
    EXPECT_NE(bytes.find("<!--Velmora channel details, generated on "), std::string::npos);
}

// VelmoraData is found below another root element, and both the unknown element and the comment
// are passed over. Each child element of ChannelList counts as a channel, whatever its name.
TEST(ChannelListXml, ReadsWhatOtherWritersLayOutDifferently) {
    // One line, CDATA, names of the child nodes not checked, another element first.
    const std::string text =
        "<?xml version='1.0'?><Other><VelmoraData><Junk/><ChannelList><!-- c --><Anything>"
        "<PublishURL><![CDATA[ vm://abc ]]></PublishURL><IsCreator>yes</IsCreator></Anything>"
        "<Channel/></ChannelList></VelmoraData></Other>";
    std::vector<ZnImportedChannel> channels;
    std::string error;
    ASSERT_TRUE(ParseChannelListXml(text, channels, error)) << error;
    ASSERT_EQ(channels.size(), 2u);
    // The blanks around the address inside the CDATA section are trimmed, while "yes" keeps the
    // case it was written in.
    EXPECT_EQ(channels[0].publishUrl, u"vm://abc");
    EXPECT_EQ(channels[0].isCreator, u"yes");
    // An empty channel element still yields an entry, with empty texts, so the caller has to cope
    // with entries that have no link.
    EXPECT_EQ(channels[1].publishUrl, u"");
}

TEST(ChannelListXml, RefusesBrokenAndHostileDocumentsWithAReason) {
    TempFolder folder;
    // The file really exists, so a reader that did resolve the external entity would have
    // something to find.
    WriteBytes(folder.File("secret.txt"), "vm://secret");
    // The two entity cases are refused for the declaration itself, before any expansion matters.
    // The undeclared entity has no such declaration and fails as malformed.
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "not well-formed"},
        {"<VelmoraData><ChannelList>", "not well-formed"},
        {"<VelmoraData><Other/></VelmoraData>", "no VelmoraData/ChannelList"},
        {"<ChannelList/>", "no VelmoraData/ChannelList"},
        // An external entity is never read: a document type declaration is refused.
        {"<!DOCTYPE d [<!ENTITY x SYSTEM \"file://" + folder.File("secret.txt") +
             "\">]><VelmoraData><ChannelList><C><PublishURL>&x;</PublishURL></C></ChannelList></VelmoraData>",
         "document type declaration"},
        {"<!DOCTYPE d [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
         "<VelmoraData><ChannelList><C><PublishURL>&b;</PublishURL></C></ChannelList></VelmoraData>",
         "document type declaration"},
        {"<VelmoraData><ChannelList><C><PublishURL>&undefined;</PublishURL></C></ChannelList></VelmoraData>",
         "not well-formed"},
    };
    for (const auto& c : cases) {
        std::vector<ZnImportedChannel> channels;
        std::string error;
        EXPECT_FALSE(ParseChannelListXml(c.text, channels, error)) << c.text;
        // Only part of the message is compared, which leaves the parser free to add details such
        // as a position.
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
        // A refusal must not hand over channels gathered before the error.
        EXPECT_TRUE(channels.empty());
    }
}

TEST(ChannelListFile, ReadsBoundedFilesOnly) {
    TempFolder folder;
    std::string bytes;
    std::string error;
    EXPECT_FALSE(ReadChannelListFile(folder.File("none.xml"), bytes, error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
    // An empty name gives the folder's own path. It exists, so the reader has to turn it down for
    // not being a regular file's content.
    EXPECT_FALSE(ReadChannelListFile(folder.File(""), bytes, error));  // a folder
    const std::string big = folder.File("big.txt");
    // One byte over the limit is refused with nothing left in the buffer; exactly the limit, tried
    // next, is still accepted.
    WriteBytes(big, std::string(kMaxChannelListFileBytes + 1, 'x'));
    EXPECT_FALSE(ReadChannelListFile(big, bytes, error));
    EXPECT_NE(error.find("larger"), std::string::npos);
    EXPECT_TRUE(bytes.empty());
    WriteBytes(big, std::string(kMaxChannelListFileBytes, 'x'));
    EXPECT_TRUE(ReadChannelListFile(big, bytes, error));
    EXPECT_EQ(bytes.size(), kMaxChannelListFileBytes);
}

// CR LF and a lone LF both arrive as one LF, and a last line without an end gets none added.
TEST(ChannelListText, LongLinesArriveInPiecesAndLineEndsAreKept) {
    // Five characters of prefix and 295 letters make 300, longer than one piece.
    const std::string link300 = "vm://" + std::string(295, 'A');
    const std::vector<std::u16string> lines = SplitLinkListLines(";c\r\nvm://x\n" + link300 + "\r\nlast");
    // Four input lines give five entries, because the long link is cut in two.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], u";c\n");
    EXPECT_EQ(lines[1], u"vm://x\n");
    EXPECT_EQ(lines[2].size(), kLinkListLinePiece);
    // The second piece holds what is left of the 300 characters and carries the line end; the
    // first has none, so a caller can tell that the line goes on.
    EXPECT_EQ(lines[3], std::u16string(300 - kLinkListLinePiece, u'A') + u"\n");
    EXPECT_EQ(lines[4], u"last");
}

} // namespace
