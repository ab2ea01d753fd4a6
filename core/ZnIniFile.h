#pragma once
// An INI file read and written the way the Windows profile functions treat it:
//  - "[section]" lines open sections; "key=value" lines hold values; lines whose
//    first non-blank character is ';' are comments; other lines are ignored;
//  - sections and keys compare without regard to ASCII letter case, and the first
//    matching section, then the first matching key in it, wins;
//  - names and values are trimmed of blanks; a value enclosed in a pair of equal
//    quotes (' or ") is read without them;
//  - a read into a buffer of N UTF-16 units keeps at most N - 1 of them.
// The file is UTF-8 on disk ("ANSI" text); the interface is UTF-16.
//
// Writes are serialised inside the process and replace the file through a temporary
// file in the same folder that is flushed and renamed over the old one, so readers
// and a crash only ever see the old or the new file whole. A write that fails leaves
// the old file as it was.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ZnIniFile {
public:
    explicit ZnIniFile(std::string nativePath) : m_path(std::move(nativePath)) {}

    const std::string& GetPath() const { return m_path; }

    // GetPrivateProfileStringW: the value (or the default, trimmed at its end) cut
    // to bufferChars - 1 units; returns the number of units kept.
    uint32_t GetString(std::u16string& out, std::u16string_view section, std::u16string_view key,
                       std::u16string_view defaultText, uint32_t bufferChars) const;

    // GetPrivateProfileIntW: the leading decimal number of the value; the default
    // when the key is absent or its value empty.
    int32_t GetInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue) const;

    // The value as it stands after trimming, quotes kept; nullopt when absent.
    std::optional<std::u16string> FindRawValue(std::u16string_view section, std::u16string_view key) const;

    // True when a section of that name exists.
    bool HasSection(std::u16string_view section) const;

    // WritePrivateProfileStringW: sets key=value in the first matching section,
    // adding the key or the section when missing. Returns 0 or a Win32 error code:
    // 87 for names or values that would break the file (line breaks, a ']' in a
    // section name, a '=' in a key, an empty key), the system's error otherwise.
    uint32_t WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value);

    // Replaces the whole file with these bytes, unchanged, the same safe way.
    uint32_t WriteWholeFile(std::string_view bytes);

private:
    std::string m_path;
};

// Reads a string as the settings store does: into 1024 units first, and while the
// text fills the buffer again into twice as many. Returns the final buffer size.
uint32_t ReadProfileStringGrowing(const ZnIniFile& file, std::u16string& out, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view defaultText);

// Win32 error code for an errno value (file operations).
uint32_t Win32ErrorFromErrno(int error);
