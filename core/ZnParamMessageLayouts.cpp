/*
 * Routes parameter messages to one of the two byte layouts and converts UTF-8 text for them.
 * Encoding picks the layout from the message's own name kind; for decoding the caller picks it,
 * with DecodeBytes for integer keys and DecodeNamedBytes for string names. The conversion fails on
 * ill-formed text instead of replacing characters.
 */
#include "core/ZnParamMessageLayouts.h"

#include "core/ZnParamMessage.h"

int32_t CZnParamMessage::Encode(const CZnParamMessage& message, ZnByteBuffer& buffer, int32_t order)
{
    if (message.GetNameKind() == ZN_PARAM_NAMES_STRINGS)
        return ZnParamNameLayout::Encode(message, buffer, order);
    return ZnParamKeyLayout::Encode(message, buffer, order);
}

int32_t CZnParamMessage::DecodeBytes(CZnParamMessage& message, const uint8_t* data, size_t size, int32_t* order,
                                     int32_t* neededLength)
{
    // A null pointer counts as zero bytes, so the layout asks for more before it touches data.
    return ZnParamKeyLayout::Decode(message, data, data ? size : 0, order, neededLength);
}

int32_t CZnParamMessage::DecodeNamedBytes(CZnParamMessage& message, const uint8_t* data, size_t size, int32_t* order,
                                          int32_t* neededLength)
{
    return ZnParamNameLayout::Decode(message, data, data ? size : 0, order, neededLength);
}

bool ZnDecodeUtf8Strict(const uint8_t* bytes, size_t n, std::u16string& out)
{
    out.clear();
    out.reserve(n);
    size_t i = 0;
    while (i < n) {
        const uint8_t b = bytes[i];
        if (b >= 0x01 && b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        char32_t min;
        if (b >= 0xC2 && b <= 0xDF) { extra = 1; cp = b & 0x1F; min = 0x80; }
        else if (b >= 0xE0 && b <= 0xEF) { extra = 2; cp = b & 0x0F; min = 0x800; }
        else if (b >= 0xF0 && b <= 0xF4) { extra = 3; cp = b & 0x07; min = 0x10000; }
        else return false; // 0 byte, continuation byte, or a lead byte of an overlong or too large form
        // n - i still counts the lead byte: E2 82 at the end leaves 2 bytes where 3 are needed,
        // and 2 <= 2 fails.
        if (n - i <= static_cast<size_t>(extra))
            return false;
        for (int k = 1; k <= extra; ++k) {
            const uint8_t c = bytes[i + k];
            if ((c & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            // U+1F600 less 0x10000 is 0xF600, which splits into 0x3D and 0x200: the pair D83D
            // DE00.
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}
