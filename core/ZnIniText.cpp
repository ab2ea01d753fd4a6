/*
 * Keeps INI text as one string, m_bytes, and finds values through line numbers instead of copies.
 * BuildIndex cuts the string into lines, then records, for the first section of each folded name,
 * which line holds each key. A lookup folds the given names the same way, goes from section to
 * line and parses that line again for the value. Views handed out point into m_bytes, so they end
 * with a SetValue that changes the text: it builds a new string and indexes it afresh.
 */
#include "core/ZnIniText.h"

#include "core/ZnCaseFolding.h"
#include "platform/Utf.h"

namespace {

// '\r' counts as a blank, so trimming also removes what a "\r\n" break leaves at the end of a line
// cut at '\n'.
constexpr std::string_view kBlanks = " \t\v\f\r";

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// The form two names share when they are equal without regard to letter case.
std::string Fold(std::string_view name) {
    // Plain ASCII skips the round trip through UTF-16. The check also keeps the cast below from
    // widening a negative char into a wrong code unit.
    if (IsAscii(name)) {
        std::string folded(name);
        for (char& c : folded)
            c = static_cast<char>(ZnToLowerChar(static_cast<char16_t>(c)));
        return folded;
    }
    return platform::Utf16ToUtf8(ZnToLower(platform::Utf8ToUtf16(name)));
}

// The closing bracket is optional and text after it is dropped: "[ Net ] x" and "[Net" both give
// "Net". "[]" is a section with an empty name, not a missing one.
std::optional<std::string_view> SectionName(std::string_view content) {
    if (content.empty() || content.front() != '[')
        return std::nullopt;
    content.remove_prefix(1);
    return ZnIniTrim(content.substr(0, content.find(']')));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

// Expects trimmed content and splits at the first '=', so "a = b=c" gives key "a" and value "b=c".
// A line without a key, such as "=x", is no key line, but "a=" is one with an empty value. A ';'
// counts as a comment mark at the front alone; later it belongs to the value.
std::optional<KeyLine> ParseKeyLine(std::string_view content) {
    if (content.empty() || content.front() == ';')
        return std::nullopt;
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = ZnIniTrim(content.substr(0, equals));
    if (key.empty())
        return std::nullopt;
    return KeyLine{key, ZnIniTrim(content.substr(equals + 1))};
}

} // namespace

std::string_view ZnIniTrim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

// Removes one pair at most. The size check keeps a lone quote character from being taken as both
// ends, and blanks inside the quotes survive.
std::string_view ZnIniStripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// Reads blanks, one optional sign and then digits up to the first other character: "-12abc" gives
// -12, while "abc" and "--5" give 0.
int32_t ZnIniParseInt(std::string_view value) {
    size_t i = 0;
    while (i < value.size() && kBlanks.find(value[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    uint32_t number = 0;  // wraps on overflow, as the system's conversion does
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number * 10u + static_cast<uint32_t>(value[i] - '0');
    // Negating in unsigned arithmetic avoids signed overflow: "-2147483648" becomes 0u -
    // 2147483648, which converts to the lowest int32_t.
    return static_cast<int32_t>(negative ? 0u - number : number);
}

ZnIniText::ZnIniText(std::string bytes) : m_bytes(std::move(bytes)) { BuildIndex(); }

std::string_view ZnIniText::LineContent(size_t line) const {
    const Line& at = m_lines[line];
    return ZnIniTrim(std::string_view(m_bytes).substr(at.begin, at.end - at.begin));
}

void ZnIniText::BuildIndex() {
    m_lines.clear();
    m_sections.clear();
    m_sectionIndex.clear();
    size_t pos = m_bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 mark is not part of the first line
    while (pos < m_bytes.size()) {
        const size_t newline = m_bytes.find('\n', pos);
        const size_t end = newline == std::string::npos ? m_bytes.size() : newline;
        // next equals end just for a last line without a break: "a=1\nb" gives {0, 3, 4} and {4,
        // 5, 5}. SetValue relies on this to see that a break has to be added.
        m_lines.push_back({pos, end, newline == std::string::npos ? m_bytes.size() : newline + 1});
        pos = m_lines.back().next;
    }

    Section* current = nullptr;  // null before the first section and inside repeated ones
    for (size_t i = 0; i < m_lines.size(); ++i) {
        const std::string_view content = LineContent(i);
        if (const auto name = SectionName(content)) {
            // Only the first section of a name counts; later ones are never read.
            current = nullptr;
            // The index stored is the slot that the push_back below fills. For a repeated name
            // nothing is inserted and current stays null, so the keys under it are skipped.
            if (m_sectionIndex.try_emplace(Fold(*name), m_sections.size()).second) {
                m_sections.push_back({i, i, {}});
                // Growing the vector may move the sections, so the pointer is taken afresh after
                // each push_back.
                current = &m_sections.back();
            }
            continue;
        }
        if (!current)
            continue;
        if (const auto line = ParseKeyLine(content)) {
            // Moves on for a repeated key too, so a new key lands after the last key line but
            // before comments or blank lines that trail the section.
            current->lastKeyLine = i;
            current->keys.try_emplace(Fold(line->key), i);
        }
    }
}

const ZnIniText::Section* ZnIniText::FindSection(std::string_view section) const {
    const auto found = m_sectionIndex.find(Fold(ZnIniTrim(section)));
    return found == m_sectionIndex.end() ? nullptr : &m_sections[found->second];
}

bool ZnIniText::HasSection(std::string_view section) const { return FindSection(section) != nullptr; }

std::optional<std::string_view> ZnIniText::FindRawValue(std::string_view section, std::string_view key) const {
    const Section* found = FindSection(section);
    if (!found)
        return std::nullopt;
    const auto line = found->keys.find(Fold(ZnIniTrim(key)));
    if (line == found->keys.end())
        return std::nullopt;
    // The result needs no check: only lines that parsed as key lines were indexed, and the text
    // has not changed since.
    return ParseKeyLine(LineContent(line->second))->value;
}

std::optional<std::string_view> ZnIniText::FindValue(std::string_view section, std::string_view key) const {
    const auto raw = FindRawValue(section, key);
    if (!raw)
        return std::nullopt;
    return ZnIniStripQuotes(*raw);
}

// Builds the complete new text beside the old one. The arguments may therefore be views into
// m_bytes, as they are copied before it is replaced.
bool ZnIniText::SetValue(std::string_view sectionName, std::string_view keyName, std::string_view value) {
    const std::string_view section = ZnIniTrim(sectionName);
    const std::string_view key = ZnIniTrim(keyName);
    const Section* found = FindSection(section);
    // One "\r\n" anywhere selects that break for added lines; existing breaks stay as they are.
    // Empty text starts with "\r\n".
    const bool crlf = m_bytes.empty() || m_bytes.find("\r\n") != std::string::npos;
    const std::string_view lineBreak = crlf ? "\r\n" : "\n";
    std::string result;
    std::optional<size_t> keyLine;
    if (found)
        if (const auto at = found->keys.find(Fold(key)); at != found->keys.end())
            keyLine = at->second;
    if (keyLine) {
        const Line& line = m_lines[*keyLine];
        const std::string_view existingKey = ParseKeyLine(LineContent(*keyLine))->key;  // keep its spelling
        // Leaves the '\r' to the copied tail, so "  Port = 1\r\n" set to 2 becomes "Port=2\r\n":
        // the break survives, the blanks around key and value do not.
        const size_t contentEnd = (line.end > line.begin && m_bytes[line.end - 1] == '\r') ? line.end - 1 : line.end;
        result.reserve(m_bytes.size() + value.size());
        result.append(m_bytes, 0, line.begin);
        result.append(existingKey).append("=").append(value);
        result.append(m_bytes, contentEnd, std::string::npos);
    } else if (found) {
        const Line& after = m_lines[found->lastKeyLine];
        result.reserve(m_bytes.size() + key.size() + value.size() + 4);
        result.append(m_bytes, 0, after.next);
        if (after.next == after.end)  // the file ended without a line break
            result.append(lineBreak);
        result.append(key).append("=").append(value).append(lineBreak);
        // After a last line, next is the size of the text, and this append adds nothing.
        result.append(m_bytes, after.next, std::string::npos);
    } else {
        result = m_bytes;
        if (!result.empty() && result.back() != '\n')
            result.append(lineBreak);
        result.append("[").append(section).append("]").append(lineBreak);
        result.append(key).append("=").append(value).append(lineBreak);
    }
    // The comparison is by bytes: setting 1 over "Port = 1" counts as a change because the blanks
    // go. With equal text the index and earlier views stay valid.
    if (result == m_bytes)
        return false;
    m_bytes = std::move(result);
    BuildIndex();
    return true;
}
