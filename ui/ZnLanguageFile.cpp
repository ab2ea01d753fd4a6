/*
 * Reads escaped texts from an INI file that is loaded at the first Read and then kept, and queues
 * the defaults of missing keys when write-back is on. Flush writes the queue in one update and
 * makes the next Read load the file again; the destructor flushes what is left. Sections and keys
 * are looked up as UTF-8, values in the file's code page.
 */
#include "ui/ZnLanguageFile.h"

#include "core/ZnControlChars.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnIniFile.h"
#include "core/ZnIniText.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "ui/ZnCodePage.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// "a/b.ini" gives "a", "b.ini" gives "." and "/b.ini" gives "/".
std::string FolderOf(const std::string& osPath) {
    const size_t slash = osPath.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : osPath.substr(0, slash);
}

} // namespace

bool IsWritableFolder(const std::string& osFolder) {
    struct statvfs fs {};
    if (statvfs(osFolder.c_str(), &fs) != 0 || (fs.f_flag & ST_RDONLY))
        return false;
    struct stat info {};
    if (stat(osFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // access() would grant the super-user writing whatever the mode, so the bits decide: 0755
    // passes, 0555 does not.
    if (geteuid() == 0)
        return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) != 0;
    return access(osFolder.c_str(), W_OK | X_OK) == 0;
}

// Without a path write-back is off, so Read never queues anything for a file that does not exist.
CZnLanguageFile::CZnLanguageFile(std::u16string_view path, int32_t codePage, bool writeBack)
    : m_osPath(path.empty() ? std::string() : platform::ToOsPath(path)), m_codePage(codePage),
      m_writeBack(writeBack && !path.empty()) {}

CZnLanguageFile::~CZnLanguageFile() { Flush(); }

std::u16string CZnLanguageFile::Read(std::u16string_view section, std::u16string_view key,
                                     std::u16string_view defaultText) {
    if (m_osPath.empty())
        return std::u16string(defaultText);
    const std::string narrowSection = platform::Utf16ToUtf8(section);
    const std::string narrowKey = platform::Utf16ToUtf8(key);
    if (!m_loaded) {
        // Set before loading, so a failed load is not tried again on each Read.
        m_loaded = true;
        // A file that cannot be read behaves like one without keys.
        if (ZnIniFile(m_osPath).Load(m_text) != 0)
            m_text.reset();
    }
    if (m_text) {
        const std::optional<std::string_view> value = m_text->FindValue(narrowSection, narrowKey);
        if (value && !value->empty())
            return UnescapeControlChars(CodePageToUtf16(*value, m_codePage));
    }
    // Escaped first and then converted, the reverse of the reading above. A key read twice is
    // queued twice; Flush looks at the current value before it sets each one.
    if (m_writeBack)
        m_pending.push_back(
            {narrowSection, narrowKey, Utf16ToCodePage(EscapeControlChars(defaultText), m_codePage)});
    return std::u16string(defaultText);
}

bool CZnLanguageFile::Flush() {
    if (m_pending.empty())
        return true;
    std::vector<Pending> pending;
    // The queue is emptied before the write is tried, so entries that fail are dropped and the
    // destructor does not repeat them.
    pending.swap(m_pending);
    if (!IsWritableFolder(FolderOf(m_osPath))) {
        ZN_DEBUG_FLAG("language template not written into a read-only folder");
        // Stops later reads from queueing defaults that this folder would refuse again.
        m_writeBack = false;
        return false;
    }
    ZnIniFile file(m_osPath);
    const uint32_t error = file.Update([&](ZnIniText& text) {
        for (const Pending& entry : pending) {
            const std::optional<std::string_view> value = text.FindValue(entry.section, entry.key);
            if (!value || value->empty())  // another writer may have filled it meanwhile
                text.SetValue(entry.section, entry.key, entry.value);
        }
    });
    m_loaded = false;  // the next read sees the file as written
    return error == 0;
}

std::u16string ReadIniString(std::u16string_view section, std::u16string_view key, std::u16string_view defaultText,
                             std::u16string_view file, int32_t codePage, bool writeDefault) {
    CZnLanguageFile language(file, codePage, writeDefault);
    // The default is written when `language` is destroyed, after the result has been built, so a
    // failed write does not change the result.
    return language.Read(section, key, defaultText);
}
