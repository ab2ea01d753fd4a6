// Channel links come from the command line, the clipboard, link lists and other
// programs: parsing must take any text without reading outside it, and what it
// keeps must be only the link's own fields, each readable without an exception.
#include "transceiver/ZnChannelLink.h"

#include "core/ZnParamMessage.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both ways in: the bytes as the Base64 part of a link, and as UTF-16 text.
    std::u16string asBase64 = u"vm://";
    for (size_t i = 0; i < size; ++i)
        asBase64 += char16_t(data[i]);
    std::u16string asText(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2)
        asText[i / 2] = char16_t(data[i] | data[i + 1] << 8);
    for (const std::u16string* text : {&asBase64, &asText}) {
        CZnParamMessage parsed;
        if (!ParseChannelLink(*text, parsed))
            continue;
        if (parsed.GetCount() > 6)
            std::abort();
        ZnChannelLinkFields fields;
        ExtractChannelLinkFields(parsed, fields);
    }
    return 0;
}
