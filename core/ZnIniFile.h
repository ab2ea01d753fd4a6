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
// The parsed text of each file is kept for the process and read again only when the
// file changed on disk (device, inode, size, modification and change times; a file
// changed within the last seconds is compared byte for byte, since its times may not
// yet tell two versions apart). Files above kMaxBytes are not read.
//
// Writes are serialised inside the process and replace the file through a temporary
// file in the same folder that is flushed and renamed over the old one, so readers
// and a crash only ever see the old or the new file whole. A write that fails leaves
// the old file as it was.
#include "core/ZnIniText.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class ZnIniFile {
public:
    // Far above any settings file; a larger file reads as unreadable (error 223).
    static constexpr uint64_t kMaxBytes = 64u << 20;

    explicit ZnIniFile(std::string nativePath) : m_path(std::move(nativePath)) {}

    // How many seconds after a change a file is compared byte for byte (3 unless
    // set; tests set 0 to check the comparison of file identities alone).
    static void SetRecentChangeSeconds(int seconds);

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
    // `osError`, when given, receives the errno of a failure (0 on success).
    uint32_t WriteWholeFile(std::string_view bytes, int* osError = nullptr);

    // The parsed file; a missing file is an empty text. 0 or a Win32 error code.
    uint32_t Load(std::shared_ptr<const ZnIniText>& text, int* osError = nullptr) const;

    // Reads the file, lets `change` edit its text and, when the text changed, writes
    // it back in one replace, all under the write lock. A file that cannot be read
    // is never replaced. 0 or a Win32 error code.
    uint32_t Update(const std::function<void(ZnIniText&)>& change, int* osError = nullptr);

private:
    std::string m_path;
};

// Reads a string as the settings store does: into 1024 units first, and while the
// text fills the buffer again into twice as many. Returns the final buffer size.
uint32_t ReadProfileStringGrowing(const ZnIniFile& file, std::u16string& out, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view defaultText);

// Win32 error code for an errno value (file operations).
uint32_t Win32ErrorFromErrno(int error);
