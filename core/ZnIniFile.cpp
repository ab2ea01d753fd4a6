#include "core/ZnIniFile.h"

#include "core/ZnCaseFolding.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::string_view kBlanks = " \t\v\f\r";

std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

bool IsAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Names compare without regard to letter case, non-ASCII letters included.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (IsAscii(a) && IsAscii(b)) {
        if (a.size() != b.size())
            return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (ZnToLowerChar(static_cast<char16_t>(a[i])) != ZnToLowerChar(static_cast<char16_t>(b[i])))
                return false;
        return true;
    }
    return ZnEqualsNoCase(platform::Utf8ToUtf16(a), platform::Utf8ToUtf16(b));
}

std::string_view StripQuotes(std::string_view value) {
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        return value.substr(1, value.size() - 2);
    return value;
}

// One line of the text: its content [begin, end) without the line break, and
// where the next line starts.
struct Line {
    size_t begin;
    size_t end;
    size_t next;
};

std::vector<Line> SplitLines(const std::string& text) {
    std::vector<Line> lines;
    size_t pos = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a UTF-8 mark is not part of the first line
    while (pos < text.size()) {
        const size_t newline = text.find('\n', pos);
        const size_t end = newline == std::string::npos ? text.size() : newline;
        lines.push_back({pos, end, newline == std::string::npos ? text.size() : newline + 1});
        pos = lines.back().next;
    }
    return lines;
}

std::optional<std::string_view> SectionName(std::string_view content) {
    if (content.empty() || content.front() != '[')
        return std::nullopt;
    content.remove_prefix(1);
    return Trim(content.substr(0, content.find(']')));
}

struct KeyLine {
    std::string_view key;
    std::string_view value;
};

std::optional<KeyLine> ParseKeyLine(std::string_view content) {
    if (content.empty() || content.front() == ';')
        return std::nullopt;
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = Trim(content.substr(0, equals));
    if (key.empty())
        return std::nullopt;
    return KeyLine{key, Trim(content.substr(equals + 1))};
}

// Where a key lives: the first section of that name, the first key of that name in
// it, and the last key line of the section (where a new key goes). -1 when absent.
struct Location {
    int section = -1;
    int key = -1;
    int lastKey = -1;
    std::string_view value;
};

Location Locate(const std::string& text, const std::vector<Line>& lines, std::string_view section,
                std::string_view key) {
    Location where;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string_view content =
            Trim(std::string_view(text).substr(lines[i].begin, lines[i].end - lines[i].begin));
        if (const auto name = SectionName(content)) {
            if (where.section >= 0)
                break;  // only the first section of a name counts
            if (EqualsNoCase(*name, section))
                where.section = where.lastKey = static_cast<int>(i);
            continue;
        }
        if (where.section < 0)
            continue;
        if (const auto line = ParseKeyLine(content)) {
            where.lastKey = static_cast<int>(i);
            if (where.key < 0 && EqualsNoCase(line->key, key)) {
                where.key = static_cast<int>(i);
                where.value = line->value;
            }
        }
    }
    return where;
}

// 0 with the file's bytes; a missing file reads as empty. Otherwise errno.
int ReadWholeFile(const std::string& path, std::string& out) {
    out.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? 0 : errno;
    char chunk[16384];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            return error;
        }
        if (got == 0)
            break;
        out.append(chunk, static_cast<size_t>(got));
    }
    ::close(fd);
    return 0;
}

std::mutex& WriteMutex() {
    static std::mutex mutex;
    return mutex;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// The text with key=value set as WritePrivateProfileString sets it.
std::string WithValue(const std::string& text, std::string_view section, std::string_view key, std::string_view value) {
    const std::vector<Line> lines = SplitLines(text);
    const Location where = Locate(text, lines, section, key);
    const bool crlf = text.empty() || text.find("\r\n") != std::string::npos;
    const std::string_view lineBreak = crlf ? "\r\n" : "\n";
    std::string result;
    if (where.key >= 0) {
        const Line& line = lines[static_cast<size_t>(where.key)];
        const std::string_view content = std::string_view(text).substr(line.begin, line.end - line.begin);
        const std::string_view existingKey = ParseKeyLine(Trim(content))->key;  // keep its spelling
        const size_t contentEnd = (line.end > line.begin && text[line.end - 1] == '\r') ? line.end - 1 : line.end;
        result.append(text, 0, line.begin);
        result.append(existingKey).append("=").append(value);
        result.append(text, contentEnd, std::string::npos);
        return result;
    }
    std::string newLine = std::string(key) + "=" + std::string(value);
    if (where.section >= 0) {
        const Line& after = lines[static_cast<size_t>(where.lastKey)];
        result.append(text, 0, after.next);
        if (after.next == after.end)  // the file ended without a line break
            result.append(lineBreak);
        result.append(newLine).append(lineBreak);
        result.append(text, after.next, std::string::npos);
        return result;
    }
    result = text;
    if (!result.empty() && result.back() != '\n')
        result.append(lineBreak);
    result.append("[").append(section).append("]").append(lineBreak);
    result.append(newLine).append(lineBreak);
    return result;
}

std::optional<std::string> FindValueUtf8(const std::string& path, std::u16string_view section, std::u16string_view key) {
    std::string text;
    if (ReadWholeFile(path, text) != 0)
        return std::nullopt;
    const std::vector<Line> lines = SplitLines(text);
    const std::string section8 = platform::Utf16ToUtf8(section);
    const std::string key8 = platform::Utf16ToUtf8(key);
    const Location where = Locate(text, lines, Trim(section8), Trim(key8));
    if (where.key < 0)
        return std::nullopt;
    return std::string(where.value);
}

} // namespace

std::optional<std::u16string> ZnIniFile::FindRawValue(std::u16string_view section, std::u16string_view key) const {
    const auto value = FindValueUtf8(m_path, section, key);
    if (!value)
        return std::nullopt;
    return platform::Utf8ToUtf16(*value);
}

bool ZnIniFile::HasSection(std::u16string_view section) const {
    std::string text;
    if (ReadWholeFile(m_path, text) != 0)
        return false;
    const std::string section8 = platform::Utf16ToUtf8(section);
    return Locate(text, SplitLines(text), Trim(section8), {}).section >= 0;
}

uint32_t ZnIniFile::GetString(std::u16string& out, std::u16string_view section, std::u16string_view key,
                              std::u16string_view defaultText, uint32_t bufferChars) const {
    if (const auto value = FindValueUtf8(m_path, section, key)) {
        out = platform::Utf8ToUtf16(StripQuotes(*value));
    } else {
        out.assign(defaultText);
        while (!out.empty() && (out.back() == u' ' || out.back() == u'\t'))
            out.pop_back();
    }
    if (bufferChars == 0) {
        out.clear();
        return 0;
    }
    if (out.size() > bufferChars - 1)
        out.resize(bufferChars - 1);
    return static_cast<uint32_t>(out.size());
}

int32_t ZnIniFile::GetInt(std::u16string_view section, std::u16string_view key, int32_t defaultValue) const {
    const auto raw = FindValueUtf8(m_path, section, key);
    if (!raw)
        return defaultValue;
    const std::string_view value = StripQuotes(*raw);
    if (value.empty())
        return defaultValue;
    size_t i = 0;
    while (i < value.size() && kBlanks.find(value[i]) != std::string_view::npos)
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '-' || value[i] == '+'))
        negative = value[i++] == '-';
    uint32_t number = 0;  // wraps on overflow, as the system's conversion does
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i)
        number = number * 10u + static_cast<uint32_t>(value[i] - '0');
    return static_cast<int32_t>(negative ? 0u - number : number);
}

uint32_t ZnIniFile::WriteString(std::u16string_view section, std::u16string_view key, std::u16string_view value) {
    const std::string section8 = platform::Utf16ToUtf8(section);
    const std::string key8 = std::string(Trim(platform::Utf16ToUtf8(key)));
    const std::string value8 = platform::Utf16ToUtf8(value);
    if (HasLineBreak(section8) || section8.find(']') != std::string::npos || HasLineBreak(key8) || key8.empty() ||
        key8.find('=') != std::string::npos || key8.front() == '[' || key8.front() == ';' || HasLineBreak(value8))
        return 87;  // ERROR_INVALID_PARAMETER: would add lines or keys nobody asked for

    std::lock_guard lock(WriteMutex());
    std::string text;
    if (const int error = ReadWholeFile(m_path, text))
        return Win32ErrorFromErrno(error);  // never replace a file that could not be read
    const std::string updated = WithValue(text, Trim(section8), key8, value8);
    if (updated == text)
        return 0;
    if (const int error = platform::ReplaceFileContents(m_path, updated))
        return Win32ErrorFromErrno(error);
    return 0;
}

uint32_t ZnIniFile::WriteWholeFile(std::string_view bytes) {
    std::lock_guard lock(WriteMutex());
    return Win32ErrorFromErrno(platform::ReplaceFileContents(m_path, bytes));
}

uint32_t ReadProfileStringGrowing(const ZnIniFile& file, std::u16string& out, std::u16string_view section,
                                  std::u16string_view key, std::u16string_view defaultText) {
    uint32_t size = 1024;
    while (file.GetString(out, section, key, defaultText, size) >= size - 1)
        size *= 2;
    return size;
}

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
