/*
 * Writes a file by way of a uniquely named sibling that is renamed over it, and clears away
 * siblings that an interrupted run left. Replacing and clearing both resolve a symbolic link
 * first, so they work in the same folder and must agree on the form of the temporary name. Errors
 * travel as errno values, but the last folder flush reports none, since the new contents are
 * already in place.
 */
#include "platform/ReplaceFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

int WriteAllToFd(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // A write may take less than asked: if 4096 of 10000 bytes go out, the next round offers
        // the other 5904.
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // A return of 0 sets no errno, and trying again could loop for ever.
        if (put == 0)
            return EIO;
        bytes.remove_prefix(static_cast<size_t>(put));
    }
    return 0;
}

void SyncFolderOf(const std::string& osPath) {
    const size_t slash = osPath.rfind('/');
    // "a.txt" gives ".", "/a.txt" gives "/" and "/d/a.txt" gives "/d".
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : osPath.substr(0, slash));
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

namespace {

constexpr std::string_view kTempInfix = ".tmp.";
constexpr size_t kTempSuffixLength = 6;  // the XXXXXX of mkostemp

bool IsTempNameOf(std::string_view candidate, std::string_view base) {
    // For the base "a.ini" a match has 5 + 5 + 6 = 16 characters, as in "a.ini.tmp.Xy12Z9". The
    // length is tested first, which keeps the substr calls within range.
    if (candidate.size() != base.size() + kTempInfix.size() + kTempSuffixLength ||
        candidate.substr(0, base.size()) != base || candidate.substr(base.size(), kTempInfix.size()) != kTempInfix)
        return false;
    for (char c : candidate.substr(base.size() + kTempInfix.size())) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum)
            return false;
    }
    return true;
}

} // namespace

int RemoveLeftoverTempFiles(const std::string& osPath) {
    std::string path = osPath;
    if (char* target = ::realpath(osPath.c_str(), nullptr)) {  // a link's temporary files lie beside its target
        path = target;
        std::free(target);
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return 0;
    int removed = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsTempNameOf(entry->d_name, base))
            continue;
        struct stat info{};
        const std::string candidate = folder + "/" + entry->d_name;
        // lstat does not follow links, so a link or folder that happens to bear such a name is
        // left alone.
        if (::lstat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::unlink(candidate.c_str()) == 0)
            ++removed;
    }
    ::closedir(dir);
    return removed;
}

int ReplaceFileContents(const std::string& osPath, std::string_view bytes) {
    std::string path = osPath;
    struct stat link{};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* target = ::realpath(path.c_str(), nullptr);
        if (!target)
            return errno;
        path = target;
        std::free(target);
    }
    // The temporary file must lie in the same folder, because rename cannot cross filesystems.
    std::string temp = path + ".tmp.XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return errno;
    struct stat old{};
    // mkostemp creates the file with mode 0600, so the wanted mode has to be set explicitly.
    const mode_t mode = ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    int error = WriteAllToFd(fd, bytes);
    if (!error && ::fchmod(fd, mode) != 0)
        error = errno;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    if (!error && ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temp.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temp.c_str());
        return error;
    }
    SyncFolderOf(path);
    return 0;
}

} // namespace platform
