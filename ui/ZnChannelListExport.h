#pragma once
// The channel list written to a file in one of four formats, from the channels'
// stored records in the list's order: a text link list, a tab-separated table of
// details, an XML document under "VelmoraData/ChannelList", and an HTML page.
// Text formats are UTF-8 with a byte-order mark and CRLF line ends.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class CZnParamMessage;

// The save dialog's filter index selects the format.
enum class ZnChannelListFormat : int32_t { kLinkList = 1, kTabbed = 2, kXml = 3, kHtml = 4 };

// The bytes of the file for these records; `generated` is the local time text
// ("%Y-%m-%d %H:%M:%S") that the headers name.
std::string FormatChannelList(ZnChannelListFormat format, const std::vector<const CZnParamMessage*>& records,
                              std::u16string_view generated);

// The format a file name asks for: ".xml" the XML document, ".html" or ".htm" the
// page, ".txt" the chosen text format (the link list when an other was chosen);
// any other extension, or none, leaves the chosen one.
ZnChannelListFormat FormatForFileName(std::u16string_view path, ZnChannelListFormat chosen);

// Writes the file for these records at `osPath` (replacing it whole); false with
// nothing written when there are no records, the format is unknown, or the file
// cannot be written (`error`, when given, then holds the errno).
bool ExportChannelList(const std::string& osPath, ZnChannelListFormat format,
                       const std::vector<const CZnParamMessage*>& records, int* error = nullptr);

// The channel link of a record, from its kind, id, name, display name, domain and genre.
std::u16string RecordChannelLink(const CZnParamMessage& record);

// Value texts shared by the formats: empty when the key is missing or 0.
std::u16string BitrateText(const CZnParamMessage& record);
// (quality + 5) / 10, at most 100.
std::u16string QualityText(const CZnParamMessage& record);
std::u16string AudienceText(const CZnParamMessage& record);

// Text for an HTML page's content: "&" as "&amp;", then blanks, "<" and ">" as
// entities, so no text of a channel can add markup or an entity to the page.
std::u16string HtmlCellText(std::u16string_view text);
