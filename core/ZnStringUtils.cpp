/*
 * Joins, splits, compares, converts and parses texts, with no state kept between calls.
 * Case-insensitive matching is left to ZnEqualsNoCase and ZnCompareNoCase. Functions that fill an
 * output argument differ in how they treat it: SplitString and SplitStringToArray replace the old
 * contents, while SplitAtFirst and FindListEntryWithPrefix touch theirs only on success.
 */
#include "core/ZnStringUtils.h"

#include "core/ZnCaseFolding.h"
#include "platform/Utf.h"

#include <algorithm>

// maxItems limits the items looked at, not those written, and a negative value means no limit.
// With the separator ", ", skipEmpty and a limit of 2, the items "", "a", "b" give "a, ...": the
// empty one used up a place, and the dots show that an item was left.
std::u16string JoinStrings(const ZnStringList& list, std::u16string_view separator, bool skipEmpty, int maxItems) {
    const int32_t look = maxItems < 0 ? list.GetCount() : std::min(list.GetCount(), int32_t(maxItems));
    std::u16string out;
    bool first = true;
    int32_t looked = 0;
    for (const std::u16string& item : list) {
        if (looked++ == look)
            break;
        if (skipEmpty && item.empty())
            continue;
        if (!first)
            out += separator;
        out += item;
        first = false;
    }
    if (look < list.GetCount()) {
        out += separator;
        out += u"...";
    }
    return out;
}

void SplitString(ZnStringList& out, std::u16string_view text, std::u16string_view separator, bool skipEmpty) {
    // The list is emptied before the text is read, so text must not view one of its items.
    out.RemoveAll();
    auto add = [&](size_t begin, size_t end) {
        begin = std::min(begin, text.size());
        end = std::clamp(end, begin, text.size()); // overlapping separators give empty pieces
        if (!skipEmpty || end > begin)
            out.AddTail(std::u16string(text.substr(begin, end - begin)));
    };
    // An empty separator would match at every position, so the whole text becomes one piece.
    if (separator.empty()) {
        add(0, text.size());
        return;
    }
    // `previous` is the start of the last separator, -1 before the first: a piece begins
    // separator-length characters after it.
    int64_t previous = -1;
    size_t pos = text.find(separator, 0);
    while (pos != std::u16string_view::npos) {
        add(size_t(previous + int64_t(separator.size())), pos);
        previous = int64_t(pos);
        pos = text.find(separator, pos + 1);
    }
    add(size_t(previous + int64_t(separator.size())), text.size());
}

void SplitStringToArray(ZnStringArray& array, std::u16string_view text, std::u16string_view separator, bool skipEmpty) {
    // The pieces are copied into a list of their own before the array is emptied, so text may view
    // one of the array's items.
    ZnStringList pieces;
    SplitString(pieces, text, separator, skipEmpty);
    array.RemoveAll();
    for (std::u16string& piece : pieces)
        array.Add(std::move(piece));
}

bool SplitAtFirst(std::u16string_view text, std::u16string& before, std::u16string& after,
                  std::u16string_view separator) {
    const size_t pos = text.find(separator);
    if (separator.empty() || pos == std::u16string_view::npos)
        return false;
    // The first output is written while text is still needed, so text must not view its
    // characters.
    before = text.substr(0, pos);
    after = text.substr(pos + separator.size());
    return true;
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) { return text.starts_with(prefix); }

bool StartsWithNoCase(std::u16string_view text, std::u16string_view prefix) {
    return text.size() >= prefix.size() && ZnEqualsNoCase(text.substr(0, prefix.size()), prefix);
}

bool FindListEntryWithPrefix(const ZnStringList& list, std::u16string& entry, std::u16string_view prefix) {
    for (const auto& item : list) {
        if (StartsWith(item, prefix)) {
            entry = item;
            return true;
        }
    }
    return false;
}

const std::u16string* FindListEntryNoCase(const ZnStringList& list, std::u16string_view text) {
    for (const std::u16string& item : list)
        if (ZnEqualsNoCase(item, text))
            return &item;
    return nullptr;
}

std::u16string ReplaceLineBreaks(std::u16string_view text, std::u16string_view replacement) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        // Dropping every carriage return makes CR LF and a lone LF both yield one replacement; a
        // lone CR just vanishes.
        if (c == u'\r')
            continue;
        if (c == u'\n')
            out += replacement;
        else
            out += c;
    }
    return out;
}

void ToLowerCase(char16_t* text) {
    for (; text && *text; ++text)
        *text = ZnToLowerChar(*text);
}

std::u16string ToLowerCaseString(std::u16string_view text) { return ZnToLower(text); }

// Returns a reference to one of its arguments, so the result must not outlive a temporary passed
// in.
const std::u16string& FirstNonEmpty(const std::u16string& a, const std::u16string& b) { return a.empty() ? b : a; }

const std::u16string& FirstNonEmpty3(const std::u16string& a, const std::u16string& b, const std::u16string& fallback) {
    return !a.empty() ? a : (!b.empty() ? b : fallback);
}

std::u16string TruncateString(std::u16string_view text, size_t maxChars) {
    return std::u16string(text.substr(0, std::min(maxChars, text.size())));
}

bool StringsEqual(const char16_t* a, const char16_t* b) {
    if (a == b)
        return true;
    if (!a || !b)
        return false;
    return std::u16string_view(a) == std::u16string_view(b);
}

int CompareStringNoCaseA(std::string_view a, std::string_view b) {
    return ZnCompareNoCase(platform::Utf8ToUtf16(a), platform::Utf8ToUtf16(b));
}

std::u16string EscapeHtmlText(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (char16_t c : text) {
        switch (c) {
        case u' ': out += u"&nbsp;"; break;
        case u'<': out += u"&lt;"; break;
        case u'>': out += u"&gt;"; break;
        default: out += c; break;
        }
    }
    return out;
}

std::u16string FormatPlaceholders(std::u16string_view pattern, std::u16string_view a1, std::u16string_view a2,
                                  std::u16string_view a3) {
    const std::u16string_view args[3] = {a1, a2, a3};
    std::u16string out;
    out.reserve(pattern.size() + a1.size() + a2.size() + a3.size());
    for (size_t i = 0; i < pattern.size(); ++i) {
        const char16_t c = pattern[i];
        if (c != u'%' || i + 1 >= pattern.size()) {
            out += c;
            continue;
        }
        const char16_t d = pattern[++i];
        if (d >= u'1' && d <= u'9') {
            // %4 to %9 count as placeholders without an argument and vanish; any other pair, %%
            // included, is copied whole. So "%1 of %4" with "7" as a1 gives "7 of ".
            if (d <= u'3')
                out += args[d - u'1'];
        } else {
            out += c;
            out += d;
        }
    }
    return out;
}

int ParseBoolText(std::u16string_view text, int defaultValue) {
    for (auto t : {u"TRUE", u"YES", u"1"})
        if (ZnEqualsNoCase(text, t))
            return 1;
    for (auto f : {u"FALSE", u"NO", u"0"})
        if (ZnEqualsNoCase(text, f))
            return 0;
    return defaultValue;
}

namespace {

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

// Stops at the first character that is no hex digit and returns 0 when there are no digits. A
// minus negates modulo 2^64, so "-1" gives all bits set; digits beyond sixteen push the earliest
// ones out.
uint64_t ParseHex(std::u16string_view text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-'))
        negative = text[i++] == u'-';
    // The 0x is skipped only when a hex digit follows; "0xg" reads the plain 0 and stops at the x.
    if (i + 2 < text.size() && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X') &&
        HexDigit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    for (; i < text.size() && HexDigit(text[i]) >= 0; ++i)
        value = (value << 4) | uint64_t(HexDigit(text[i]));
    return negative ? ~value + 1 : value;
}

} // namespace

uint64_t ParseHex64(std::u16string_view text) { return ParseHex(text); }
// Keeps the low 32 bits: "123456789" gives 0x23456789.
uint32_t ParseHex32(std::u16string_view text) { return uint32_t(ParseHex(text)); }

// The second range is DEL and the C1 controls; the no-break space, 0xA0, lies just outside it.
bool IsControlOrSpace(char16_t c) { return c <= u' ' || (c >= 0x7F && c <= 0x9F); }
