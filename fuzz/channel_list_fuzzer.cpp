// Channel-list files as the import reads them: the XML reader and the link-list
// reader take any bytes, and any text written into an XML export reads back as
// one well-formed channel.
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Utf.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnChannelListExport.h"
#include "ui/ZnChannelListImport.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

// The first byte picks the reader and the rest is that reader's input, so one corpus covers all
// three. For example, a leading 'A' (65) gives 65 % 3 = 2 and runs the export round trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    // The selector byte is left out of the text. The empty input has already returned, so size - 1
    // cannot wrap around.
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
    case 0: {
        std::vector<ZnImportedChannel> channels;
        std::string error;
        if (ParseChannelListXml(bytes, channels, error)) {
            for (const ZnImportedChannel& channel : channels) {
                CZnParamMessage parsed;
                ParseChannelLink(channel.publishUrl, parsed);
            }
        } else if (error.empty()) {
            std::abort();  // a refusal always says why
        }
        break;
    }
    case 1:
        for (const std::u16string& line : SplitLinkListLines(bytes)) {
            // Each piece the splitter returns must keep to the length limit, however long a line
            // of the input is, before it goes to the link parser.
            if (line.size() > kLinkListLinePiece)
                std::abort();
            CZnParamMessage parsed;
            ParseChannelLink(line, parsed);
        }
        break;
    default: {
        const std::u16string text = platform::Utf8ToUtf16(bytes);
        CZnParamMessage record;
        record.SetParamUInt(PARAM_FILE_KIND, 1);
        // The same text goes into every string field, so a character that needs escaping is tried
        // in each place the export writes one.
        record.SetParamString(PARAM_NAME, text);
        record.SetParamString(PARAM_DISPLAY_NAME, text);
        record.SetParamString(PARAM_OWNER_NAME, text);
        record.SetParamString(PARAM_DESCRIPTION, text);
        record.SetParamUInt(PARAM_OWNED, 1);
        record.SetParamString(PARAM_SOURCE_URL, text);
        const std::string xml = FormatChannelList(ZnChannelListFormat::kXml, {&record}, text);
        std::vector<ZnImportedChannel> channels;
        std::string error;
        // One record was written, so exactly one channel must come back. Text that broke out of
        // its element would make the XML unreadable or change the count; the field values
        // themselves are not compared.
        if (!ParseChannelListXml(xml, channels, error) || channels.size() != 1)
            std::abort();
        break;
    }
    }
    return 0;
}
