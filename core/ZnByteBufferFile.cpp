// File side of ZnByteBuffer: reading from descriptors and writing its unread bytes
// so that a crash or a full disk never leaves a half-written or emptied file.
#include "core/ZnByteBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Path.h"
#include "platform/Utf.h"

namespace {

bool WriteAll(int fd, const uint8_t* data, size_t n)
{
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        data += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes a rename durable; a folder that cannot be opened only loses that guarantee.
void SyncFolder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Writes a whole new file beside the old one and renames it over, so readers see
// either the old contents or the new ones. A symbolic link is followed, so the link
// stays and its target is replaced.
bool ReplaceFile(const std::string& givenPath, const uint8_t* data, size_t n)
{
    std::string path = givenPath;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        char* target = ::realpath(path.c_str(), nullptr);
        if (!target)
            return false;
        path = target;
        std::free(target);
    }
    static std::atomic<uint32_t> counter{0};
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST)
            return false;
    }
    if (fd < 0)
        return false;
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0)
        ::fchmod(fd, old.st_mode & 07777);
    bool ok = WriteAll(fd, data, n) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncFolder(FolderOf(path));
    return true;
}

// Appends and, when the write fails part-way, cuts the file back to its old length.
bool AppendToFile(const std::string& path, const uint8_t* data, size_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat before {};
    bool ok = ::fstat(fd, &before) == 0;
    if (ok && !(WriteAll(fd, data, n) && ::fsync(fd) == 0)) {
        if (::ftruncate(fd, before.st_size) == 0)
            ::fsync(fd);
        ok = false;
    }
    ok = (::close(fd) == 0) && ok;
    return ok;
}

} // namespace

int64_t ZnByteBuffer::AppendFromFile(int64_t n, int fd)
{
    if (n < -1)
        return 0;
    int64_t added = 0;
    uint8_t chunk[512];
    while (n == -1 || added < n) {
        size_t want = sizeof chunk;
        if (n != -1 && n - added < static_cast<int64_t>(want))
            want = static_cast<size_t>(n - added);
        const ssize_t got = ::read(fd, chunk, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        WriteBytes(chunk, static_cast<int32_t>(got));
        added += got;
    }
    return added;
}

bool ZnByteBuffer::WriteUnreadToFile(std::string_view path, bool append) const
{
    const int32_t n = GetUnreadCount();
    if (n <= 0)
        return true;
    const std::string systemPath = platform::ToOsPath(path);
    if (systemPath.empty())
        return false;
    const uint8_t* data = GetReadPointer();
    return append ? AppendToFile(systemPath, data, static_cast<size_t>(n))
                  : ReplaceFile(systemPath, data, static_cast<size_t>(n));
}

bool ZnByteBuffer::WriteUnreadToFile(std::u16string_view path, bool append) const
{
    return WriteUnreadToFile(platform::Utf16ToUtf8(path), append);
}
