/*
 * Folds text to plain forms, cuts it at separators and collects the pieces as keywords, or checks
 * a token against keywords already collected. Text goes through NormalizeSearchText before any
 * cutting, so the separator and CJK checks see folded characters. The caller's list and seen set
 * are filled side by side: the set decides whether a piece is new, the list keeps its order and
 * case.
 */
#include "kad/ZnSearchKeywords.h"

#include "core/ZnCaseFolding.h"

namespace {

// Maps one character to one character, so a text keeps its length. The fullwidth forms 0xFF01 to
// 0xFF5E lie 0xFEE0 above ASCII: 0xFF21 becomes 0x41, 'A'.
char16_t FoldChar(char16_t c)
{
    switch (c) {
    case 0x3000: return u' ';
    case 0x3001: return u',';
    case 0x3002: case 0x2026: return u'.';
    case 0x3003: case 0x201C: case 0x201D: return u'"';
    case 0x3008: case 0x300A: return u'<';
    case 0x3009: case 0x300B: return u'>';
    case 0x3010: return u'[';
    case 0x3011: return u']';
    case 0x3014: return u'(';
    case 0x3015: return u')';
    case 0x2014: return u'-';
    default: break;
    }
    if (c >= 0xFF01 && c <= 0xFF5E)
        return static_cast<char16_t>(c - 0xFEE0);
    return c;
}

// ASCII alone is enough for the wide punctuation that folding covers: a fullwidth comma, 0xFF0C,
// is already 0x2C when the text is cut.
constexpr std::u16string_view kSeparators = u" ()[]{}<>,._-!?:;\\\"'/@|\t";

// End of the maximal run of non-CJK characters starting at `from`.
size_t NonCjkRunEnd(std::u16string_view text, size_t from)
{
    while (from < text.size() && !IsCjkCharacter(text[from]))
        ++from;
    return from;
}

} // namespace

std::u16string NormalizeSearchText(std::u16string_view text)
{
    std::u16string out(text);
    for (char16_t& c : out)
        c = FoldChar(c);
    return out;
}

// Tests single UTF-16 units, so surrogate halves count as non-CJK. The ranges include the
// fullwidth forms, so an unfolded fullwidth 'A' would count as CJK.
bool IsCjkCharacter(char16_t c)
{
    static constexpr char16_t kRanges[][2] = {
        {0x3400, 0x4DB5}, {0x4E00, 0x9FA5}, {0x9FA6, 0x9FBB}, {0xF900, 0xFA2D}, {0xFA30, 0xFA6A},
        {0xFA70, 0xFAD9}, {0xFF00, 0xFFEF}, {0x2E80, 0x2EFF}, {0x2EFF, 0x303F}, {0x31C0, 0x31EF},
        {0x2F00, 0x2FDF}, {0x2FF0, 0x2FF0}, {0x3100, 0x312F}, {0x31A0, 0x31BF}, {0x3040, 0x309F},
        {0x30A0, 0x30FF}, {0x31F0, 0x31FF}, {0xAC00, 0xD7AF}, {0x1100, 0x11FF}, {0x3130, 0x318F},
        {0x4DC0, 0x4DFF}, {0xA000, 0xA48F}, {0xA490, 0xA4CF}, {0x2800, 0x28FF}, {0x3200, 0x32FF},
        {0x3300, 0x33FF}, {0x2700, 0x27BF}, {0x2600, 0x26FF}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE4F},
    };
    for (const auto& range : kRanges)
        if (c >= range[0] && c <= range[1])
            return true;
    return false;
}

// Returns false only for an empty keyword; a duplicate still gives true, so the result does not
// tell whether the list grew.
bool AddSearchKeyword(std::u16string_view keyword, ZnStringList& list, ZnKeywordSeenSet& seen)
{
    if (keyword.empty())
        return false;
    if (seen.insert(ZnToLower(keyword)).second)
        list.AddTail(std::u16string(keyword));
    return true;
}

bool SplitCjkKeywords(ZnStringList& list, std::u16string_view token, ZnKeywordSeenSet& seen)
{
    // False tells the caller to add the token whole; one or two characters need no cutting.
    if (token.size() <= 2)
        return false;
    bool anyCjk = false;
    for (const char16_t c : token)
        anyCjk = anyCjk || IsCjkCharacter(c);
    if (!anyCjk)
        return false;
    // Adds overlapping pairs that touch a CJK character, then the non-CJK runs whole. With X and Y
    // as CJK, "abXY" gives "bX", "XY" and then "ab".
    for (size_t i = 0; i + 1 < token.size(); ++i)
        if (IsCjkCharacter(token[i]) || IsCjkCharacter(token[i + 1]))
            AddSearchKeyword(token.substr(i, 2), list, seen);
    for (size_t i = 0; i < token.size();) {
        if (IsCjkCharacter(token[i])) {
            ++i;
            continue;
        }
        const size_t end = NonCjkRunEnd(token, i);
        AddSearchKeyword(token.substr(i, end - i), list, seen);
        i = end;
    }
    return true;
}

bool SplitSearchKeywords(std::u16string_view text, ZnStringList& list, ZnKeywordSeenSet& seen, int32_t flags)
{
    std::u16string folded;
    // Line feeds turn into a separator but carriage returns vanish, so "a\r\nb" gives two tokens
    // and "a\rb" one.
    for (const char16_t c : NormalizeSearchText(text))
        if (c != u'\r')
            folded.push_back(c == u'\n' ? u' ' : c);
    // The tokens are views into folded, which must stay unchanged during the loop.
    std::u16string_view rest = folded;
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of(kSeparators);
        const std::u16string_view token = rest.substr(0, cut);
        rest = cut == std::u16string_view::npos ? std::u16string_view() : rest.substr(cut + 1);
        if (token.empty())
            continue;
        // A token that was cut is skipped here unless SPLIT_KEEP_WHOLE is set; one that could not
        // be cut is added whole.
        if ((flags & SPLIT_CJK_PIECES) && SplitCjkKeywords(list, token, seen) && !(flags & SPLIT_KEEP_WHOLE))
            continue;
        AddSearchKeyword(token, list, seen);
    }
    return true;
}

void SplitSearchKeywordsToList(ZnStringList& list, std::u16string_view text, int32_t flags)
{
    list.RemoveAll();
    ZnKeywordSeenSet seen;
    SplitSearchKeywords(text, list, seen, flags);
}

// The comparison is exact, so against a lower-cased seen set the token must be lower-cased too.
// CJK characters are looked up one by one, without regard to their order or adjacency.
bool MatchKeyword(std::u16string_view token, const ZnKeywordSeenSet& keywords)
{
    std::set<std::u16string> tested;
    for (size_t i = 0; i < token.size();) {
        const size_t end = IsCjkCharacter(token[i]) ? i + 1 : NonCjkRunEnd(token, i);
        std::u16string piece(token.substr(i, end - i));
        i = end;
        // A repeated piece has already matched, because a failed one ends the function.
        if (!tested.insert(piece).second)
            continue;
        bool found = false;
        if (IsCjkCharacter(piece[0])) {
            for (const std::u16string& keyword : keywords)
                if (keyword.find(piece) != std::u16string::npos) {
                    found = true;
                    break;
                }
        } else {
            found = keywords.count(piece) != 0;
        }
        if (!found)
            return false;
    }
    return true;
}
