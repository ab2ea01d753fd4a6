// ASX playlists come from media servers: the markup helpers must read any text without
// leaving it, and copy out only pieces of it.
#include "core/ZnAsxUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i + 1 < size; i += 2)
        text[i / 2] = char16_t(data[i] | data[i + 1] << 8);

    ZnStringList refs;
    const int count = ParseAsxRefEntries(refs, text);
    if (count != refs.GetCount())
        std::abort();
    for (const auto& ref : refs) {
        std::u16string value;
        if (GetAttributeValue(ref, value, u"href") && value.size() > ref.size())
            std::abort();
    }
    std::u16string out;
    if (ExtractBetweenNoCase(out, text, u"<title>", u"</title>") && out.size() > text.size())
        std::abort();
    if (ExtractElementContaining(out, text, u"<entry", u"href", u"</entry>") && out.size() > text.size())
        std::abort();
    std::u16string value;
    GetAttributeValue(text, value, u"href");
    GetAttributeValue(text, value, u"");
    return 0;
}
