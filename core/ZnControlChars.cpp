/*
 * Converts text to and from backslash escapes, one UTF-16 unit at a time. Both directions share
 * two parallel tables, so a named character and its letter must stay at the same position in each.
 */
#include "core/ZnControlChars.h"

namespace {

constexpr char16_t kNamed[] = u"\a\b\t\n\v\f\r\\";
constexpr char16_t kLetters[] = u"abtnvfr\\";
constexpr std::u16string_view kHex = u"0123456789ABCDEF";

int HexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

} // namespace

std::u16string EscapeControlChars(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        // Only a space at either end is escaped: " a b " becomes "\_a b\_".
        if (c == u' ' && (i == 0 || i + 1 == text.size())) {
            out += u"\\_";
            continue;
        }
        // The explicit length leaves out the terminator, so a null character is not found here and
        // becomes "\x00" below.
        const std::u16string_view named(kNamed, 8);
        if (const size_t k = named.find(c); k != std::u16string_view::npos) {
            out += u'\\';
            out += kLetters[k];
        } else if (c < 32) {
            // Two digits are written even for small values, so a following hex digit is not
            // absorbed: character 1 before "A" gives "\x01A", which reads back as the same two
            // characters.
            out += u"\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += c;
        }
    }
    return out;
}

std::u16string UnescapeControlChars(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i >= text.size() || text[i] == u'0')
            break; // a trailing backslash or "\0" ends the text
        const char16_t e = text[i];
        if (e == u'_') {
            out += u' ';
        } else if (e == u'x') {
            const int h1 = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            if (h1 < 0) {
                out += u'x'; // the next character is read as usual
                continue;
            }
            ++i;
            int value = h1;
            // The second digit is optional: "\x1G" gives character 1 and then "G".
            if (const int h2 = i + 1 < text.size() ? HexValue(text[i + 1]) : -1; h2 >= 0) {
                value = value * 16 + h2;
                ++i;
            }
            out += char16_t(value);
        } else if (const size_t k = std::u16string_view(kLetters, 8).find(e); k != std::u16string_view::npos) {
            out += kNamed[k];
        } else {
            out += e;
        }
    }
    return out;
}
