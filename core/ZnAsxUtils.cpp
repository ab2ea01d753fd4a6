/*
 * Cuts pieces out of playlist markup by plain text search, without building a tree. Searches run
 * on a lower-cased copy while results are cut from the original at the same offsets, so ZnToLower
 * must keep every character at its position. ParseAsxRefEntries yields the attribute text of each
 * entry, a form that GetAttributeValue can take apart.
 */
#include "core/ZnAsxUtils.h"

#include "core/ZnCaseFolding.h"

namespace {

constexpr auto npos = std::u16string_view::npos;

// Control characters count as blanks too, so tabs and line breaks separate attributes; the
// no-break space U+00A0 does not.
bool IsBlank(char16_t c) { return c <= u' ' || (c >= 0x7F && c <= 0x9F); }

} // namespace

bool ExtractBetweenNoCase(std::u16string& out, std::u16string_view text, std::u16string_view begin,
                          std::u16string_view end) {
    const std::u16string folded = ZnToLower(text);
    const size_t b = folded.find(ZnToLower(begin));
    if (b == npos)
        return false;
    // For the text "<Title>Hi</TITLE>" with begin "<title>" and end "</title>", b is 0, from is 7
    // and e is 9, which gives "Hi".
    const size_t from = b + begin.size();
    const size_t e = folded.find(ZnToLower(end), from);
    if (e == npos)
        return false;
    out = text.substr(from, e - from);
    return true;
}

bool ExtractElementContaining(std::u16string& element, std::u16string_view text, std::u16string_view open,
                              std::u16string_view anchor, std::u16string_view close) {
    const std::u16string folded = ZnToLower(text);
    const size_t a = folded.find(ZnToLower(anchor));
    if (a == npos)
        return false;
    // Searching backwards from the anchor picks the nearest opening, so earlier elements stay out
    // of the result.
    const size_t o = folded.rfind(ZnToLower(open), a);
    if (o == npos)
        return false;
    const size_t c = folded.find(ZnToLower(close), a + anchor.size());
    if (c == npos)
        return false;
    element = text.substr(o, c + close.size() - o);
    return true;
}

int ParseAsxRefEntries(ZnStringList& list, std::u16string_view text) {
    const std::u16string folded = ZnToLower(text);
    int count = 0;
    size_t pos = 0;
    while ((pos = folded.find(u"<ref", pos)) != npos) {
        const size_t from = pos + 4;
        const size_t end = folded.find(u"/>", from);
        // An entry without its "/>" ends the walk; entries already added stay in the list and in
        // the count.
        if (end == npos)
            break;
        list.AddTail(std::u16string(text.substr(from, end - from)));
        ++count;
        pos = end + 2;
    }
    return count;
}

bool GetAttributeValue(std::u16string_view attributes, std::u16string& value, std::u16string_view name) {
    const std::u16string_view t = attributes;
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < t.size() && IsBlank(t[i]))
            ++i;
    };
    while (true) {
        skipBlanks();
        if (i >= t.size())
            return false;
        const size_t nameStart = i;
        while (i < t.size() && t[i] != u'=' && !IsBlank(t[i]))
            ++i;
        const std::u16string_view attrName = t.substr(nameStart, i - nameStart);
        const bool wanted = ZnEqualsNoCase(attrName, name);
        // An attribute cut off by the end of the text ends the search.
        auto cutOff = [&] {
            // A wanted name whose value is cut off counts as found but empty: href="abc without
            // the closing quote gives true and an empty value.
            if (wanted)
                value.clear();
            return wanted;
        };
        if (i >= t.size())
            return cutOff();
        skipBlanks();
        std::u16string_view attrValue;
        if (i < t.size() && t[i] == u'=') {
            // Even a stray "=" with no name before it is consumed here, so each pass moves forward
            // and the loop ends.
            ++i;
            skipBlanks();
            if (i >= t.size())
                return cutOff();
            if (t[i] == u'"') {
                const size_t close = t.find(u'"', i + 1);
                if (close == npos)
                    return cutOff();
                attrValue = t.substr(i + 1, close - i - 1);
                i = close + 1;
            } else {
                const size_t start = i;
                while (i < t.size() && !IsBlank(t[i]))
                    ++i;
                attrValue = t.substr(start, i - start);
            }
        }
        if (wanted) {
            // The first attribute with the name wins. A bare name has skipped the value branch, so
            // its value is empty.
            value = attrValue;
            return true;
        }
    }
}
