/*
 * Names stream types and keeps lists of texts in a single string. EncodeTextList and
 * DecodeTextList are counterparts: each text is wrapped in Base64, whose alphabet has no ";", so a
 * text that contains the separator survives the round trip. The sort and merge helpers ignore case
 * but leave the spelling of the texts they keep unchanged.
 */
#include "ui/ZnUiText.h"

#include "core/ZnBase64.h"
#include "core/ZnCaseFolding.h"
#include "platform/Utf.h"

#include <algorithm>

std::u16string FormatStreamType(int32_t type) {
    switch (type) {
    case 1: return u"Microsoft Media Stream";
    case 2: return u"Real Stream(RTSP)";
    case 3: return u"Shoutcast Stream(MP3)";
    case 4: return u"Looped Stream";
    case 5: return u"Flash";
    default: return platform::Utf8ToUtf16(std::to_string(type));
    }
}

std::u16string EncodeTextList(const std::vector<std::u16string>& texts) {
    std::u16string joined;
    for (const std::u16string& text : texts) {
        if (text.empty())
            continue;
        const std::string utf8 = platform::Utf16ToUtf8(text);
        if (!joined.empty())
            joined.push_back(u';');
        joined += Base64EncodeToString(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(), true);
    }
    return joined;
}

void DecodeTextList(std::u16string_view text, std::vector<std::u16string>& out) {
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = std::min(text.find(u';', start), text.size());
        const std::u16string_view piece = text.substr(start, end - start);
        // Stepping past the separator also ends the loop: after the last piece, start is one
        // beyond the size.
        start = end + 1;
        if (piece.empty())
            continue;
        std::string bytes(Base64DecodedSize(piece), '\0');
        // The buffer is sized from the estimate, then cut to the count actually decoded. A piece
        // that decodes to nothing is left out.
        bytes.resize(Base64Decode(piece, reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
        bytes.resize(std::min(bytes.find('\0'), bytes.size()));
        if (!bytes.empty())
            out.push_back(platform::Utf8ToUtf16(bytes));
    }
}

void SortTextListNoCase(std::vector<std::u16string>& texts) {
    // Texts that differ only in case keep their earlier relative order.
    std::stable_sort(texts.begin(), texts.end(),
                     [](const std::u16string& a, const std::u16string& b) { return ZnCompareNoCase(a, b) < 0; });
}

void MergeTextListNoCase(std::vector<std::u16string>& texts, const std::vector<std::u16string>& more) {
    for (const std::u16string& text : more) {
        // The check covers texts appended in this same call, so duplicates within `more` collapse
        // too, with the first spelling kept. Each text is compared with the whole list, so the
        // cost grows with the product of the sizes.
        const bool held = std::any_of(texts.begin(), texts.end(),
                                      [&](const std::u16string& have) { return ZnEqualsNoCase(have, text); });
        if (!held)
            texts.push_back(text);
    }
}
