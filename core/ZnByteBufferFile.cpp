// File side of ZnByteBuffer: reading from descriptors and writing its unread bytes
// so that a crash or a full disk never leaves a half-written or emptied file.
#include "core/ZnByteBuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/Path.h"
#include "platform/ReplaceFile.h"
#include "platform/Utf.h"

namespace {

// Appends and, when the write fails part-way, cuts the file back to its old length.
bool AppendToFile(const std::string& path, const uint8_t* data, size_t n)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    struct stat before {};
    bool ok = ::fstat(fd, &before) == 0;
    if (ok && !(platform::WriteAllToFd(fd, {reinterpret_cast<const char*>(data), n}) == 0 && ::fsync(fd) == 0)) {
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
                  : platform::ReplaceFileContents(
                        systemPath, {reinterpret_cast<const char*>(data), static_cast<size_t>(n)}) == 0;
}

bool ZnByteBuffer::WriteUnreadToFile(std::u16string_view path, bool append) const
{
    return WriteUnreadToFile(platform::Utf16ToUtf8(path), append);
}
