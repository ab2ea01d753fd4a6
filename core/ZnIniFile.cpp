/*
 * Reads and writes INI settings through a process-wide cache of parsed texts, keyed by path.
 * Readers get a shared, constant text from Load; a write puts a new text into the cache and leaves
 * those already handed out unchanged. Update edits a copy of the current text, replaces the file
 * and only then stores the copy, while WriteWholeFile does the last two steps with the given
 * bytes. The write mutex spans a whole write, and the cache's own lock is taken inside it, never
 * the other way round.
 */
#include "core/ZnIniFile.h"

#include "platform/ReplaceFile.h"
#include "platform/Utf.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace {

std::atomic<int> g_recentSeconds{3};

// What tells two versions of a file apart without reading it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};

    static FileIdentity Of(const struct stat& info) {
        return {info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
    }
    // A file renamed over the old one shows as another inode, and a change whose modification time
    // was set back still shows in the change time.
    bool operator==(const FileIdentity& other) const {
        return device == other.device && inode == other.inode && size == other.size &&
               modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
    // File times come from a coarse clock: two writes within one tick may leave the
    // same times, so a file changed this recently is compared by its bytes.
    bool IsRecent() const {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        const int recent = g_recentSeconds.load(std::memory_order_relaxed);
        // With 3 seconds, a file changed at second 100 is recent up to second 102 and no longer at
        // 103. A time ahead of the clock gives a negative difference and counts as recent too.
        return now.tv_sec - changed.tv_sec < recent || now.tv_sec - modified.tv_sec < recent;
    }
};

struct CachedText {
    FileIdentity identity;
    std::shared_ptr<const ZnIniText> text;
};

class IniCache {
public:
    static IniCache& Get() {
        static IniCache cache;
        return cache;
    }

    // 0 with the file's parsed text (a missing file is empty), otherwise errno.
    int Load(const std::string& path, std::shared_ptr<const ZnIniText>& out) {
        // Held across the disk read, so the iterator `cached` stays valid and threads that ask for
        // the same file together do not each parse it. Loads of other files wait meanwhile.
        std::lock_guard lock(m_lock);
        struct stat info{};
        if (::stat(path.c_str(), &info) != 0) {
            // Saved at once, since later calls may change errno.
            const int error = errno;
            m_entries.erase(path);
            if (error != ENOENT)
                return error;
            out = std::make_shared<const ZnIniText>();
            return 0;
        }
        const auto cached = m_entries.find(path);
        const FileIdentity identity = FileIdentity::Of(info);
        if (cached != m_entries.end() && cached->second.identity == identity && !identity.IsRecent()) {
            out = cached->second.text;
            return 0;
        }
        std::string bytes;
        // Taken from the opened file, not from the stat above: the file may be replaced between
        // the two, and the entry must carry the identity that belongs to its bytes.
        FileIdentity readIdentity;
        if (const int error = ReadBounded(path, bytes, readIdentity)) {
            m_entries.erase(path);
            return error;
        }
        // Only the identity changed, as when a file is touched or rewritten with the same content:
        // the parsed text is kept and the new identity lets later loads skip the read.
        if (cached != m_entries.end() && cached->second.text->GetBytes() == bytes) {
            cached->second.identity = readIdentity;
            out = cached->second.text;
            return 0;
        }
        out = std::make_shared<const ZnIniText>(std::move(bytes));
        m_entries[path] = {readIdentity, out};
        return 0;
    }

    // After a replace: the new text is what the file now holds.
    void Store(const std::string& path, std::shared_ptr<const ZnIniText> text) {
        std::lock_guard lock(m_lock);
        struct stat info{};
        if (::stat(path.c_str(), &info) != 0) {
            // Without an identity the text could not be checked later, so the entry goes and the
            // next Load asks the disk.
            m_entries.erase(path);
            return;
        }
        m_entries[path] = {FileIdentity::Of(info), std::move(text)};
    }

private:
    // Reads a regular file of at most kMaxBytes; the identity is the one the bytes
    // were read under.
    static int ReadBounded(const std::string& path, std::string& out, FileIdentity& identity) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return errno;
        struct stat info{};
        int error = ::fstat(fd, &info) != 0 ? errno : 0;
        // Opening a directory for reading succeeds, so it has to be refused here.
        if (!error && S_ISDIR(info.st_mode))
            error = EISDIR;
        if (!error && static_cast<uint64_t>(info.st_size) > ZnIniFile::kMaxBytes)
            error = EFBIG;
        if (!error) {
            identity = FileIdentity::Of(info);
            // Comes after the size check, which keeps this allocation within kMaxBytes.
            out.reserve(static_cast<size_t>(info.st_size));
            char chunk[65536];
            for (;;) {
                const ssize_t got = ::read(fd, chunk, sizeof chunk);
                if (got < 0) {
                    if (errno == EINTR)
                        continue;
                    error = errno;
                    break;
                }
                if (got == 0)
                    break;
                if (out.size() + static_cast<size_t>(got) > ZnIniFile::kMaxBytes) {
                    error = EFBIG;  // grew while being read
                    break;
                }
                out.append(chunk, static_cast<size_t>(got));
            }
        }
        ::close(fd);
        return error;
    }

    std::mutex m_lock;
    std::unordered_map<std::string, CachedText> m_entries;
};

// One mutex for all paths, so separate ZnIniFile objects for the same file are serialised as well.
std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

} // namespace

void ZnIniFile::SetRecentChangeSeconds(int seconds) { g_recentSeconds.store(seconds, std::memory_order_relaxed); }

uint32_t ZnIniFile::Load(std::shared_ptr<const ZnIniText>& text, int* osError) const {
    const int error = IniCache::Get().Load(m_path, text);
    // Set on success too, to 0. After a failure `text` is as the caller passed it, so the result
    // must be checked before using it.
    if (osError)
        *osError = error;
    return Win32ErrorFromErrno(error);
}

std::optional<std::u16string> ZnIniFile::FindRawValue(std::u16string_view section, std::u16string_view key) const {
    std::shared_ptr<const ZnIniText> text;
    if (Load(text) != 0)
        return std::nullopt;
    const auto value = text->FindRawValue(platform::Utf16ToUtf8(section), platform::Utf16ToUtf8(key));
    if (!value)
        return std::nullopt;
    return platform::Utf8ToUtf16(*value);
}

bool ZnIniFile::HasSection(std::u16string_view section) const {
    std::shared_ptr<const ZnIniText> text;
    return Load(text) == 0 && text->HasSection(platform::Utf16ToUtf8(section));
}

uint32_t ZnIniFile::GetString(std::u16string& out, std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultText, uint32_t bufferChars) const {
    // `value` is a view that does not own its characters; `text` is declared out here to keep the
    // parsed file alive until they are converted.
    std::shared_ptr<const ZnIniText> text;
    std::optional<std::string_view> value;
    if (Load(text) == 0)
        value = text->FindValue(platform::Utf16ToUtf8(section), platform::Utf16ToUtf8(key));
    if (value) {
        out = platform::Utf8ToUtf16(*value);
    } else {
        // Also reached when the file cannot be read. Only trailing blanks go: " a " becomes " a".
        out.assign(defaultText);
        while (!out.empty() && (out.back() == u' ' || out.back() == u'\t'))
            out.pop_back();
    }
    // Must come before the cut, because 0 - 1 would wrap to 4294967295. With 4 units "abcdef" is
    // cut to "abc" and 3 is returned.
    if (bufferChars == 0) {
        out.clear();
        return 0;
    }
    if (out.size() > bufferChars - 1)
        out.resize(bufferChars - 1);
    return static_cast<uint32_t>(out.size());
}

int32_t ZnIniFile::GetInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue) const {
    std::shared_ptr<const ZnIniText> text;
    if (Load(text) != 0)
        return defaultValue;
    const auto value = text->FindValue(platform::Utf16ToUtf8(section), platform::Utf16ToUtf8(key));
    if (!value || value->empty())
        return defaultValue;
    return ZnIniParseInt(*value);
}

uint32_t ZnIniFile::Update(const std::function<void(ZnIniText&)>& change, int* osError) {
    // Held from the load to the store; otherwise two updates could start from the same text and
    // the later one would drop the earlier one's change. The mutex is not recursive, so `change`
    // must not write through any ZnIniFile, though it may read.
    std::lock_guard lock(WriteMutex());
    std::shared_ptr<const ZnIniText> current;
    if (const uint32_t error = Load(current, osError))
        return error;  // never replace a file that could not be read
    auto updated = std::make_shared<ZnIniText>(*current);
    change(*updated);
    // An edit that changes nothing leaves the file and its times alone, and does not create a
    // missing file.
    if (updated->GetBytes() == current->GetBytes())
        return 0;
    const int error = platform::ReplaceFileContents(m_path, updated->GetBytes());
    if (osError)
        *osError = error;
    if (error)
        return Win32ErrorFromErrno(error);
    // Stored only after the replace succeeded, so the cache does not show a change that failed to
    // reach the disk.
    IniCache::Get().Store(m_path, std::move(updated));
    return 0;
}

uint32_t ZnIniFile::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::string section8 = std::string(ZnIniTrim(platform::Utf16ToUtf8(section)));
    const std::string key8 = std::string(ZnIniTrim(platform::Utf16ToUtf8(key)));
    const std::string value8 = platform::Utf16ToUtf8(value);
    // The checks run on the trimmed names, the form that is stored. A key starting with ';' would
    // turn its line into a comment, and one starting with '[' could pass for a section line. An
    // empty section name is let through.
    if (HasLineBreak(section8) || section8.find(']') != std::string::npos || HasLineBreak(key8) || key8.empty() ||
        key8.find('=') != std::string::npos || key8.front() == '[' || key8.front() == ';' || HasLineBreak(value8))
        return 87;  // ERROR_INVALID_PARAMETER: would add lines or keys nobody asked for
    return Update([&](ZnIniText& text) { text.SetValue(section8, key8, value8); });
}

// Unlike Update it does not load the old file first, so the old content need not be readable.
uint32_t ZnIniFile::WriteWholeFile(std::string_view bytes, int* osError) {
    std::lock_guard lock(WriteMutex());
    const int error = platform::ReplaceFileContents(m_path, bytes);
    if (osError)
        *osError = error;
    if (error)
        return Win32ErrorFromErrno(error);
    IniCache::Get().Store(m_path, std::make_shared<const ZnIniText>(std::string(bytes)));
    return 0;
}

uint32_t ReadProfileStringGrowing(const ZnIniFile& file, std::u16string& out, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view defaultText) {
    uint32_t size = 1024;
    // GetString returns at most size - 1, so reaching that means the text may have been cut. 3000
    // units come back as 1023, then 2047, then whole with size 4096, which is returned; a text of
    // exactly 1023 units is also read a second time.
    while (file.GetString(out, section, key, defaultText, size) >= size - 1)
        size *= 2;
    return size;
}

// Errno values not listed, such as EIO, become 29, for reads as well as writes.
uint32_t Win32ErrorFromErrno(int error) {
    switch (error) {
    case 0: return 0;
    case ENOENT:                    // a missing file reads as empty, so this is a missing folder
    case ENOTDIR: return 3;         // ERROR_PATH_NOT_FOUND
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return 5;          // ERROR_ACCESS_DENIED
    case EEXIST: return 183;        // ERROR_ALREADY_EXISTS
    case ENOSPC:
    case EDQUOT: return 112;        // ERROR_DISK_FULL
    case EFBIG: return 223;         // ERROR_FILE_TOO_LARGE
    case ENAMETOOLONG: return 206;  // ERROR_FILENAME_EXCED_RANGE
    case EINVAL: return 87;         // ERROR_INVALID_PARAMETER
    default: return 29;             // ERROR_WRITE_FAULT
    }
}
