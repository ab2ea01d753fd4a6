#pragma once
// The text of an INI file in memory, with an index of its sections and keys built
// once, so that a lookup costs one hash probe instead of a walk over the file.
// The rules are those of the Windows profile functions:
//  - "[section]" lines open sections; "key=value" lines hold values; lines whose
//    first non-blank character is ';' are comments; other lines are ignored;
//  - sections and keys compare without regard to letter case, and the first
//    matching section, then the first matching key in it, wins;
//  - names and values are trimmed of blanks.
// Names and values are UTF-8 here; the bytes are kept as they stand.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class ZnIniText {
public:
    ZnIniText() = default;
    explicit ZnIniText(std::string bytes);

    const std::string& GetBytes() const { return m_bytes; }

    // The value after trimming, quotes kept; nullopt when the key is absent.
    std::optional<std::string_view> FindRawValue(std::string_view section, std::string_view key) const;
    // The value with a pair of enclosing equal quotes (' or ") removed.
    std::optional<std::string_view> FindValue(std::string_view section, std::string_view key) const;
    bool HasSection(std::string_view section) const;
    // True when at least one "[section]" line exists.
    bool HasAnySection() const { return !m_sections.empty(); }

    // Sets key=value as WritePrivateProfileString sets it: the first matching key
    // keeps its spelling and place, a new key goes after the section's last key, a
    // new section goes at the end. The caller has checked the names and the value
    // (no line breaks, no ']' in a section, no '=' in a key). True when the text
    // changed.
    bool SetValue(std::string_view section, std::string_view key, std::string_view value);

private:
    struct Line {
        size_t begin;  // content without the line break
        size_t end;
        size_t next;   // where the next line starts
    };
    struct Section {
        size_t headerLine;
        size_t lastKeyLine;  // the header line while the section has no key
        std::unordered_map<std::string, size_t> keys;  // folded key -> its first line
    };

    void BuildIndex();
    const Section* FindSection(std::string_view section) const;
    std::string_view LineContent(size_t line) const;

    std::string m_bytes;
    std::vector<Line> m_lines;
    std::vector<Section> m_sections;
    std::unordered_map<std::string, size_t> m_sectionIndex;  // folded name -> first section of that name
};

// Name and value helpers shared with the INI file.
std::string_view ZnIniTrim(std::string_view text);
std::string_view ZnIniStripQuotes(std::string_view value);
// The leading decimal number of a value as GetPrivateProfileInt reads it.
int32_t ZnIniParseInt(std::string_view value);
