/*
 * Writes channel records to a file as a link list, a tab-separated table, XML or HTML.
 * ExportChannelList checks its input, FormatChannelList builds the complete document in memory,
 * and only then is the file replaced. Every format takes its links from RecordChannelLink and its
 * quality and audience from the same text functions, but cleans free text by the rules of its own
 * syntax. The record pointers are used without a null test and must stay valid for the whole call.
 */
#include "ui/ZnChannelListExport.h"

#include "core/ZnAppProfile.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "platform/Format.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnUiText.h"

#include <algorithm>
#include <cerrno>

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::u16string Decimal(uint32_t value) { return platform::Utf8ToUtf16(std::to_string(value)); }

// A missing key reads as 0, so callers treat an absent value and a zero alike.
uint32_t NumberOf(const CZnParamMessage& record, int32_t key) {
    return record.HasParam(key) ? record.GetParamUInt(key) : 0;
}

// A text file's lines: UTF-8 after one byte-order mark, every line ended by CRLF.
class TextFile {
public:
    // Starting from the mark puts it before the first line, whatever that line is.
    TextFile() : m_bytes(kByteOrderMark) {}
    void Line(std::u16string_view text) {
        m_bytes += platform::Utf16ToUtf8(text);
        m_bytes += "\r\n";
    }
    // Moves the bytes out, so it has to be the last call on the object.
    std::string Take() { return std::move(m_bytes); }

private:
    std::string m_bytes;
};

// Notes start with a semicolon. Each record adds two lines, its name as a note and then the bare
// link.
std::string LinkList(const std::vector<const CZnParamMessage*>& records, std::u16string_view generated) {
    TextFile file;
    file.Line(u";Velmora Link List, Generated on " + std::u16string(generated));
    for (const CZnParamMessage* record : records) {
        // A line break inside a name would make a second line for a reader.
        std::u16string name = record->GetParamString(PARAM_DISPLAY_NAME);
        std::replace_if(name.begin(), name.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; }, u' ');
        file.Line(u";" + name);
        file.Line(RecordChannelLink(*record));
    }
    return file.Take();
}

// A cell of the table: tabs and line breaks would shift the columns or rows.
std::u16string Cell(std::u16string text) {
    std::replace_if(text.begin(), text.end(), [](char16_t c) { return c == u'\t' || c == u'\r' || c == u'\n'; },
                    u' ');
    return text;
}

std::string Tabbed(const std::vector<const CZnParamMessage*>& records, std::u16string_view generated) {
    TextFile file;
    file.Line(u";Velmora Channel Details, Generated on " + std::u16string(generated));
    // These seven headings name the cells built below by position, so a column added or moved here
    // must be changed there too.
    file.Line(u";Name\tGenre\tBitrate(bps)\tQuality(%)\tAudience\tPublisher Name\tPublish Location");
    for (const CZnParamMessage* record : records) {
        // A bitrate, quality or audience that is zero or absent gives an empty cell, but its tab
        // is still written and later columns keep their place.
        const std::u16string cells[] = {
            Cell(record->GetParamString(PARAM_DISPLAY_NAME)), Cell(record->GetParamString(PARAM_GENRE)),
            BitrateText(*record), QualityText(*record), AudienceText(*record),
            Cell(record->GetParamString(PARAM_PUBLISHER)), RecordChannelLink(*record)};
        std::u16string line = cells[0];
        for (size_t i = 1; i < std::size(cells); ++i)
            line += u"\t" + cells[i];
        file.Line(line);
    }
    return file.Take();
}

// The characters XML 1.0 can carry: controls other than tab and line ends, lone
// surrogates, U+FFFE and U+FFFF are left out.
std::u16string XmlChars(std::u16string_view text) {
    std::u16string clean;
    clean.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // A high surrogate followed by a low one is copied as a pair and the index steps over the
        // second half; a surrogate without its partner falls to the test below and is dropped.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            clean += c;
            clean += text[++i];
        } else if (!((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF ||
                     (c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r'))) {
            clean += c;
        }
    }
    return clean;
}

// Element text: markup characters as entities, a carriage return kept as a reference.
std::string XmlText(std::u16string_view text) {
    std::u16string out;
    // Each source character is replaced once, so the ampersand of an entity just written is not
    // escaped again.
    for (char16_t c : XmlChars(text)) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        // An XML reader turns a raw carriage return into a line feed; the reference survives.
        case u'\r': out += u"&#13;"; break;
        default: out += c; break;
        }
    }
    return platform::Utf16ToUtf8(out);
}

// A comment's text: no "--" inside and no "-" at its end, which XML forbids.
std::string XmlComment(std::u16string_view text) {
    std::u16string out = XmlChars(text);
    // Each space breaks one pair and the search starts over: three hyphens in a row end up as
    // three single ones with spaces between. The closing test then parts a last hyphen from the
    // comment's end mark.
    for (size_t at; (at = out.find(u"--")) != std::u16string::npos;)
        out.insert(at + 1, u" ");
    if (!out.empty() && out.back() == u'-')
        out += u' ';
    return platform::Utf16ToUtf8(out);
}

// Type 1 is named with its protocol in the XML document.
std::u16string XmlStreamType(uint32_t kind) {
    return kind == 1 ? std::u16string(u"Microsoft Media Stream(MMS)") : FormatStreamType(int32_t(kind));
}

std::u16string YesNo(bool flag) { return flag ? u"Yes" : u"No"; }

std::string Xml(const std::vector<const CZnParamMessage*>& records, std::u16string_view generated) {
    // This document is built as a plain string: no byte-order mark, and lines end in LF rather
    // than the CRLF of the other formats.
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n";
    out += "<!--" + XmlComment(u"Velmora channel details, generated on " + std::u16string(generated) + u". ") +
           "-->\n";
    out += "<VelmoraData>\n\t<ChannelList>\n";
    for (const CZnParamMessage* record : records) {
        out += "\t\t<Channel>\n";
        // Only the value is escaped; the name goes in as given and must be a valid element name.
        const auto element = [&](std::string_view name, std::u16string_view value) {
            out += "\t\t\t<" + std::string(name) + ">" + XmlText(value) + "</" + std::string(name) + ">\n";
        };
        // Leaves the element out when its value is empty, where the helper above writes an empty
        // element.
        const auto optional = [&](std::string_view name, const std::u16string& value) {
            if (!value.empty())
                element(name, value);
        };
        const bool owned = NumberOf(*record, PARAM_OWNED) != 0;
        // A record without a hash still gets its GUID element, filled from a default id as in
        // RecordChannelLink.
        element("GUID", record->HasParam(PARAM_FILE_HASH) ? record->GetParamUInt128(PARAM_FILE_HASH).Format()
                                                          : UINT128().Format());
        element("OriginalName", record->GetParamString(PARAM_NAME));
        element("Type", XmlStreamType(NumberOf(*record, PARAM_FILE_KIND)));
        element("Domain", record->GetParamString(PARAM_OWNER_NAME));
        element("Name", record->GetParamString(PARAM_DISPLAY_NAME));
        optional("Genre", record->GetParamString(PARAM_GENRE));
        optional("Description", record->GetParamString(PARAM_DESCRIPTION));
        optional("Keywords", record->GetParamString(PARAM_KEYWORDS));
        optional("Author", record->GetParamString(PARAM_AUTHOR));
        optional("Copyright", record->GetParamString(PARAM_COPYRIGHT));
        optional("PublisherName", record->GetParamString(PARAM_PUBLISHER));
        optional("PublisherHomepage", record->GetParamString(PARAM_HOMEPAGE));
        // The three number texts are empty for zero, so a value of zero leaves no element.
        optional("Bitrate", BitrateText(*record));
        optional("Audience", AudienceText(*record));
        optional("Quality", QualityText(*record));
        element("IsCreator", YesNo(owned));
        // The source address and its hide flag are written only for channels marked as owned; for
        // others the document does not mention a source.
        if (owned) {
            element("SourceLocation", record->GetParamString(PARAM_SOURCE_URL));
            element("HideSourceLocation", YesNo(NumberOf(*record, PARAM_HIDE_SOURCE) != 0));
        }
        element("LockState", YesNo(NumberOf(*record, PARAM_LOCKED) != 0));
        element("PublishURL", RecordChannelLink(*record));
        out += "\t\t</Channel>\n";
    }
    out += "\t</ChannelList>\n</VelmoraData>\n";
    return out;
}

// An attribute value in double quotes: a link is Base64 text, but nothing in it
// may close the quotes or start an entity.
std::u16string HtmlAttribute(std::u16string_view text) {
    std::u16string out;
    for (char16_t c : text) {
        switch (c) {
        case u'&': out += u"&amp;"; break;
        case u'"': out += u"&quot;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::string Html(const std::vector<const CZnParamMessage*>& records) {
    TextFile file;
    // The upper 16 bits hold the first version number and the lower 16 the second: 0x00020005
    // prints as 2.5. The build is padded to four digits.
    const ZnAppProfile::FixedFileInfo& version = GetAppProfile().GetFileVersionRecord();
    const std::string generator = platform::Format("<meta name=Generator content=\"Velmora %d.%d Build %04d\">",
                                                   int(version.fileVersionMs >> 16), int(version.fileVersionMs & 0xFFFF),
                                                   int(CZnGlobalModuleThread::kBuildNumber));
    for (const char16_t* line : {u"<html>", u"<head>",
                                 u"<meta http-equiv=Content-Type content=\"text/html; charset=utf-8\">"})
        file.Line(line);
    // Line converts from UTF-16, so the narrow text is widened first.
    file.Line(platform::Utf8ToUtf16(generator));
    for (const char16_t* line :
         {u"<title>Velmora Channels</title>", u"</head>", u"<body>", u"<p><center><h1>Velmora Channels</h1></center></p>",
          u"<table align=center border=0 cellspacing=0 cellpadding=0>", u" <tr bgcolor=#dddddd>",
          u"<td width=200 valign=top>Name</td>", u"<td width=100 valign=top>Genre</td>",
          u"<td width=80 valign=top align=center>Bitrate(bps)</td>",
          u"<td width=80 valign=top align=center>Quality(%)</td>",
          u"<td width=80 valign=top align=center>Audience</td>", u"<td width=120 valign=top>Publisher</td>", u" </tr>"})
        file.Line(line);
    for (size_t row = 0; row < records.size(); ++row) {
        const CZnParamMessage& record = *records[row];
        // Rows 1, 3, 5 and so on are tinted; the first row is plain.
        file.Line(std::u16string(u" <tr ") + (row % 2 ? u"bgcolor=#DAEEF3" : u"") + u">");
        // The link stands inside quotes and the name between tags, so each goes through its own
        // escaping.
        file.Line(u"<td valign=top><B><a href=\"" + HtmlAttribute(RecordChannelLink(record)) + u"\">" +
                  HtmlCellText(record.GetParamString(PARAM_DISPLAY_NAME)) + u"</a></B></td>");
        file.Line(u"<td valign=top>" + HtmlCellText(record.GetParamString(PARAM_GENRE)) + u"</td>");
        // Here the bitrate is formatted by FormatByteCount, not written as the bare number of the
        // other formats; zero still leaves the cell empty.
        const std::u16string bitrate =
            NumberOf(record, PARAM_BITRATE) ? FormatByteCount(int64_t(NumberOf(record, PARAM_BITRATE)), true) : u"";
        for (const std::u16string& value : {bitrate, QualityText(record), AudienceText(record)})
            file.Line(u"<td valign=top align=center>" + HtmlCellText(value) + u"</td>");
        file.Line(u"<td valign=top>" + HtmlCellText(record.GetParamString(PARAM_PUBLISHER)) + u"</td>");
        file.Line(u" </tr>");
    }
    for (const char16_t* line : {u"</table>", u"</body>", u"</html>"})
        file.Line(line);
    return file.Take();
}

} // namespace

std::u16string RecordChannelLink(const CZnParamMessage& record) {
    // Without a hash the link is built from a default id, so a record yields a link in any case.
    const UINT128 id = record.HasParam(PARAM_FILE_HASH) ? record.GetParamUInt128(PARAM_FILE_HASH) : UINT128();
    return BuildChannelLink(id, int32_t(NumberOf(record, PARAM_FILE_KIND)), record.GetParamString(PARAM_NAME),
                            record.GetParamString(PARAM_OWNER_NAME), record.GetParamString(PARAM_GENRE),
                            record.GetParamString(PARAM_DISPLAY_NAME));
}

std::u16string BitrateText(const CZnParamMessage& record) {
    const uint32_t bitrate = NumberOf(record, PARAM_BITRATE);
    return bitrate ? Decimal(bitrate) : u"";
}

std::u16string QualityText(const CZnParamMessage& record) {
    const uint32_t quality = NumberOf(record, PARAM_QUALITY);
    if (quality == 0)
        return u"";
    // The record holds ten times the percentage, rounded to the nearest whole: 844 gives 84 and
    // 845 gives 85, with 100 as the cap. A value from 1 to 4 gives "0", unlike a missing one,
    // which gives an empty text.
    return Decimal(std::min<uint32_t>((quality + 5) / 10, 100));
}

std::u16string AudienceText(const CZnParamMessage& record) {
    const uint32_t audience = NumberOf(record, PARAM_AUDIENCE_COUNT);
    return audience ? Decimal(audience) : u"";
}

std::u16string HtmlCellText(std::u16string_view text) {
    std::u16string ampersands;
    // Ampersands are replaced before EscapeHtmlText runs; done afterwards, this step would escape
    // the ampersand of any entity already put into the text.
    for (char16_t c : text)
        ampersands += c == u'&' ? std::u16string(u"&amp;") : std::u16string(1, c);
    return EscapeHtmlText(ampersands);
}

std::string FormatChannelList(ZnChannelListFormat format, const std::vector<const CZnParamMessage*>& records,
                              std::u16string_view generated) {
    // A value outside the four formats falls through to an empty string.
    switch (format) {
    case ZnChannelListFormat::kLinkList: return LinkList(records, generated);
    case ZnChannelListFormat::kTabbed: return Tabbed(records, generated);
    case ZnChannelListFormat::kXml: return Xml(records, generated);
    case ZnChannelListFormat::kHtml: return Html(records);
    }
    return {};
}

ZnChannelListFormat FormatForFileName(std::u16string_view path, ZnChannelListFormat chosen) {
    const size_t dot = path.find_last_of(u'.');
    const size_t slash = path.find_last_of(u'/');
    // A dot before the last slash belongs to a folder: in "/a.b/list" the name has no extension
    // and the chosen format stays.
    if (dot == std::u16string_view::npos || (slash != std::u16string_view::npos && dot < slash))
        return chosen;
    // Lowered first, so ".XML" counts like ".xml".
    const std::u16string extension = ToLowerCaseString(path.substr(dot));
    if (extension == u".xml")
        return ZnChannelListFormat::kXml;
    if (extension == u".html" || extension == u".htm")
        return ZnChannelListFormat::kHtml;
    // Both text formats go with .txt, so either choice is kept; only a choice of XML or HTML gives
    // way, to the link list.
    if (extension == u".txt" && chosen != ZnChannelListFormat::kLinkList && chosen != ZnChannelListFormat::kTabbed)
        return ZnChannelListFormat::kLinkList;
    return chosen;
}

bool ExportChannelList(const std::string& osPath, ZnChannelListFormat format,
                       const std::vector<const CZnParamMessage*>& records, int* error) {
    // The result for input that is refused: an empty record list or a format outside 1 to 4. The
    // target file is not touched then.
    int failure = EINVAL;
    if (!records.empty() && int32_t(format) >= 1 && int32_t(format) <= 4)
        failure = platform::ReplaceFileContents(osPath, FormatChannelList(format, records, FormatCurrentDateTime()));
    // Written on success too, as 0, so the caller need not clear it beforehand.
    if (error)
        *error = failure;
    return failure == 0;
}
