/*
 * Splits and rebuilds path text without touching the disk, except for GetModuleFilePath, which
 * asks the system once and keeps the answer. The helpers work by searching for the last separator
 * or dot and return new strings, so the views passed in need to live only for the call. Which
 * separators count differs between them: LastFolderEnd ignores "/", while GetFileNameFromPath
 * accepts it.
 */
#include "core/ZnPathUtils.h"

#include "platform/Utf.h"

#include <filesystem>

namespace {

constexpr auto npos = std::u16string_view::npos;

size_t LastFolderEnd(std::u16string_view path) { return path.find_last_of(u"\\:"); }

} // namespace

const std::u16string& GetModuleFilePath() {
    static const std::u16string path = [] {
        std::error_code ec;
        const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        return ec ? std::u16string() : platform::Utf8ToUtf16(exe.string());
    }();
    return path;
}

std::u16string GetFileNameFromPath(std::u16string_view path) {
    const size_t pos = path.find_last_of(u"\\/:");
    return std::u16string(pos == npos ? path : path.substr(pos + 1));
}

std::u16string GetFileDirectory(std::u16string_view path) {
    const size_t pos = LastFolderEnd(path);
    return pos == npos ? std::u16string() : std::u16string(path.substr(0, pos + 1));
}

std::u16string ReplaceFileName(std::u16string_view path, std::u16string_view name) {
    const size_t pos = LastFolderEnd(path);
    std::u16string out(pos == npos ? std::u16string_view() : path.substr(0, pos + 1));
    out += name;
    return out;
}

std::u16string GetFileExtension(std::u16string_view path) {
    // Searching the file name alone keeps a dot in a folder name from counting. "a.tar.gz" gives
    // "gz", and "name." gives an empty text.
    const std::u16string name = GetFileNameFromPath(path);
    const size_t dot = name.rfind(u'.');
    return dot == npos ? std::u16string() : name.substr(dot + 1);
}

std::u16string RemoveFileExtension(std::u16string_view path) {
    const size_t dot = path.rfind(u'.');
    const size_t folder = LastFolderEnd(path);
    // In "C:\a.b\file" the last dot (4) lies before the last separator (6), so it belongs to a
    // folder and the path stays whole.
    if (dot != npos && (folder == npos || dot > folder))
        return std::u16string(path.substr(0, dot));
    return std::u16string(path);
}

std::u16string MakeTempFilePath(std::u16string_view path) {
    const size_t dot = path.rfind(u'.');
    // "report.doc" becomes "report.TMP", while ".cfg" keeps its leading dot and becomes
    // ".cfg.TMP".
    std::u16string out(dot != npos && dot > 0 ? path.substr(0, dot) : path);
    out += u".TMP";
    return out;
}

std::u16string AddTrailingBackslash(std::u16string_view path) {
    std::u16string out(path);
    // An empty path stays empty, since a lone backslash would turn it into a root. "C:" also stays
    // as it is.
    if (!out.empty() && out.back() != u'\\' && out.back() != u'/' && out.back() != u':')
        out += u'\\';
    return out;
}
