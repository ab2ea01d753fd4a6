/*
 * Turns the program's relative backslash paths into OS paths under one process-wide data folder,
 * and wraps the few filesystem checks and folder creations that go with them. DataPath takes a
 * copy of the folder under its lock and joins after releasing it, so the lock covers only the
 * string copy. The filesystem queries take an error code, so a failed query comes back as false.
 */
#include "platform/Path.h"

#include "platform/Utf.h"

#include <algorithm>
#include <filesystem>
#include <mutex>

namespace platform {
namespace {

namespace fs = std::filesystem;

std::mutex g_dataFolderLock;
std::string g_dataFolder;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

} // namespace

std::string ToOsPath(std::string_view internalPath) {
    std::string out(internalPath);
    std::replace(out.begin(), out.end(), '\\', '/');
    return out;
}

std::string ToOsPath(std::u16string_view internalPath) { return ToOsPath(Utf16ToUtf8(internalPath)); }

std::string JoinPath(std::string_view osFolder, std::string_view internalPath) {
    // With no folder set, a relative path stays relative to the process's working directory.
    if (osFolder.empty() || (!internalPath.empty() && IsSeparator(internalPath.front())))
        return ToOsPath(internalPath);
    std::string out(osFolder);
    // Stops at one character so that the root "/" survives, while "/data//" becomes "/data".
    while (out.size() > 1 && IsSeparator(out.back()))
        out.pop_back();
    if (!internalPath.empty() && !IsSeparator(out.back()))
        out += '/';
    out += ToOsPath(internalPath);
    return out;
}

std::string JoinPath(std::string_view osFolder, std::u16string_view internalPath) {
    return JoinPath(osFolder, Utf16ToUtf8(internalPath));
}

void SetDataFolder(std::string osFolder) {
    std::lock_guard lock(g_dataFolderLock);
    g_dataFolder = std::move(osFolder);
}

// Returns a copy, since a reference could be read while SetDataFolder changes the string.
std::string DataFolder() {
    std::lock_guard lock(g_dataFolderLock);
    return g_dataFolder;
}

std::string DataPath(std::string_view internalPath) { return JoinPath(DataFolder(), internalPath); }
std::string DataPath(std::u16string_view internalPath) { return JoinPath(DataFolder(), internalPath); }

bool CreateFolders(std::string_view osPath) {
    if (osPath.empty())
        return false;
    std::error_code ec;
    const fs::path path{std::string(osPath)};
    // The result is ignored because it is also false when the folder already exists; the check
    // below decides.
    fs::create_directories(path, ec);
    return fs::is_directory(path, ec);
}

bool CreateParentFolders(std::string_view osPath) {
    const fs::path parent = fs::path{std::string(osPath)}.parent_path();
    // A bare file name has no parent, so there is nothing to create.
    return parent.empty() || CreateFolders(parent.string());
}

bool FileExists(std::string_view osPath) {
    std::error_code ec;
    return fs::is_regular_file(fs::path{std::string(osPath)}, ec);
}

bool FolderExists(std::string_view osPath) {
    std::error_code ec;
    return fs::is_directory(fs::path{std::string(osPath)}, ec);
}

} // namespace platform
