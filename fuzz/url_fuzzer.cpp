// Media URLs arrive from playlists, redirects and channel links: every URL helper must
// accept any text without reading outside it.
#include "core/ZnUrlUtils.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    // Each pair of bytes makes one UTF-16 unit, low byte first. An odd last byte is left out: 5
    // bytes give 2 units.
    for (size_t i = 0; i + 1 < size; i += 2)
        text[i / 2] = char16_t(data[i] | data[i + 1] << 8);
    // The remainder runs from 0 to text.size() inclusive, so either half can be empty. A non-empty
    // text means at least two input bytes, so data[0] exists.
    const size_t cut = text.empty() ? 0 : data[0] % (text.size() + 1);
    const std::u16string_view first = std::u16string_view(text).substr(0, cut);
    const std::u16string_view second = std::u16string_view(text).substr(cut);

    std::u16string out;
    if (ParseMediaUrl(text, out) && (out.size() > text.size() || out.find(u' ') != std::u16string::npos))
        std::abort();
    IsRelativeUrl(text);
    out.clear();
    if (ResolveRelativeUrl(out, first, second) && out.size() > first.size() + second.size() + 1)
        std::abort();
    // The results from here on are not checked; the calls only have to survive the text.
    ReplaceUrlScheme(first, second);
    GetUrlPathAfterHost(text, out);
    AddLeadingSlash(text);
    AddTrailingSlash(text);
    EscapeWideCharsForUrl(text);
    GetTimeoutParameter(text, out);
    return 0;
}
