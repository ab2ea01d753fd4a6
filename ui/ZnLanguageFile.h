#pragma once
// A language file as the localization reads it: an INI file whose values are
// escaped texts (EscapeControlChars) in the file's own code page. A missing or
// empty value gives the caller's default; with write-back on, the defaults read so
// far are written into the file as a template for translators.
//
// Write-back collects the missing keys and writes them in one replace
// (Flush, also on destruction), serialised with every other write of the file in
// this process so that dialogs localizing on different threads never lose each
// other's keys. A file whose folder is read-only (the program installed
// system-wide, a read-only mount, a folder without write permission, even for the
// super-user) is never written.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ZnIniText;

class CZnLanguageFile {
public:
    // `path`: the program's backslash form or an OS path; empty for no file.
    CZnLanguageFile(std::u16string_view path, int32_t codePage, bool writeBack);
    ~CZnLanguageFile();
    CZnLanguageFile(const CZnLanguageFile&) = delete;
    CZnLanguageFile& operator=(const CZnLanguageFile&) = delete;

    std::u16string Read(std::u16string_view section, std::u16string_view key, std::u16string_view defaultText);
    // Writes the collected defaults; true when nothing was pending or the write
    // succeeded. Refused (false, nothing written) for a read-only folder.
    bool Flush();

    bool IsWriteBackOn() const { return m_writeBack; }
    const std::string& GetOsPath() const { return m_osPath; }

private:
    struct Pending {
        std::string section;
        std::string key;
        std::string value;
    };

    std::string m_osPath;
    int32_t m_codePage;
    bool m_writeBack;
    bool m_loaded = false;
    std::shared_ptr<const ZnIniText> m_text;
    std::vector<Pending> m_pending;
};

// One read of a language file (ReadIniString of the settings reader): the value
// converted from the code page and unescaped, or the default; with writeDefault the
// default is written into the file when the value is missing or empty.
std::u16string ReadIniString(std::u16string_view section, std::u16string_view key, std::u16string_view defaultText,
                             std::u16string_view file, int32_t codePage, bool writeDefault);

// Whether files in this folder may be written: false on a read-only mount, for a
// folder without write permission for this user (the super-user included: a
// folder that nobody may write is left alone), and for a missing folder.
bool IsWritableFolder(const std::string& osFolder);
