/*
 * Stores buffers in a scratch file addressed by block and reads them back by range. WriteBuffer
 * fills free blocks first and then appends, while ReadRanges copies ranges out and returns their
 * blocks to the free set. Both open the file on demand through Open; CreateTemporary and
 * CreateExclusive instead pass a new descriptor to Adopt, which resets the bookkeeping. Ranges are
 * checked against m_fileSize, and block numbers mean offsets only for one block size, so that size
 * must not change while data is stored.
 */
#include "core/ZnCacheFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/Path.h"
#include "platform/Clock.h"

ZnCacheFile::~ZnCacheFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ZnCacheFile::Open()
{
    if (m_fd >= 0)
        return true;
    if (m_path.empty())
        return false;
    const std::string path = platform::ToOsPath(m_path);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // Not shared: a second user of the same file would corrupt both.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // Set only once the lock is held, so Open never leaves an unlocked descriptor in m_fd.
    m_fd = fd;
    return true;
}

// Takes ownership of fd and closes it when the lock fails, so callers must not close it again.
// They check m_fd first, because an older descriptor would be overwritten here without being
// closed.
bool ZnCacheFile::Adopt(int fd)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    m_fd = fd;
    m_fileSize = 0;
    m_freeBlocks.clear();
    return true;
}

bool ZnCacheFile::CreateTemporary(std::u16string_view folder, std::u16string_view prefix)
{
    if (m_fd >= 0 || folder.empty())
        return false;
    std::string pattern = platform::ToOsPath(folder);
    if (pattern.back() != '/')
        pattern.push_back('/');
    pattern += platform::ToOsPath(prefix) + "XXXXXX";
    // mkostemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Nobody else ever opens it by name: the descriptor is the file.
    ::unlink(name.data());
    // With no path, Open after Close returns false instead of creating a named file at the old
    // path.
    m_path.clear();
    return Adopt(fd);
}

bool ZnCacheFile::CreateExclusive(std::u16string_view path)
{
    if (m_fd >= 0 || path.empty())
        return false;
    const std::string osPath = platform::ToOsPath(path);
    int fd = ::open(osPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) {
        // Left behind by an earlier run that ended without cleaning up.
        ::unlink(osPath.c_str());
        fd = ::open(osPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    if (fd < 0)
        return false;
    ::unlink(osPath.c_str());
    m_path.clear();
    return Adopt(fd);
}

void ZnCacheFile::Close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_fileSize = 0;
    m_freeBlocks.clear();
}

bool ZnCacheFile::Truncate()
{
    m_freeBlocks.clear();
    m_fileSize = 0;
    return m_fd < 0 || ::ftruncate(m_fd, 0) == 0;
}

bool ZnCacheFile::WriteAt(int64_t offset, const uint8_t* data, int64_t n)
{
    while (n > 0) {
        const ssize_t done = ::pwrite(m_fd, data, static_cast<size_t>(n), offset);
        if (done < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (done <= 0)
            return false;
        data += done;
        offset += done;
        n -= done;
    }
    return true;
}

// Joins touching pieces: with 8192-byte blocks, filling blocks 3 and 4 gives the single range
// [24576, 40960). A piece ending inside a block is not extended by a later one, because pieces
// start on block boundaries.
void ZnCacheFile::AddRange(ZnRangeList& ranges, int64_t begin, int64_t end)
{
    const int32_t last = ranges.GetCount() - 1;
    if (last >= 0 && ranges[last].end == begin)
        ranges[last].end = end;
    else
        ranges.Add(ZnFileRange{begin, end});
}

bool ZnCacheFile::WriteBuffer(ZnRangeList& ranges, const ZnByteBuffer& data)
{
    const uint8_t* p = data.GetReadPointer();
    int64_t remaining = data.GetUnreadCount();
    if (remaining > 0 && !Open())
        return false;
    while (remaining > 0) {
        if (!m_freeBlocks.empty()) {
            const int64_t block = *m_freeBlocks.begin();
            const int64_t offset = block * m_blockSize;
            const int64_t n = remaining < m_blockSize ? remaining : m_blockSize;
            if (!WriteAt(offset, p, n))
                return false;
            // Removed only after the write, so a failed write leaves the block free.
            m_freeBlocks.erase(m_freeBlocks.begin());
            AddRange(ranges, offset, offset + n);
            p += n;
            remaining -= n;
            continue;
        }
        // No free block: append everything and pad to a whole block. The file's
        // own end is used, so a range always names where its bytes really are.
        const off_t end = ::lseek(m_fd, 0, SEEK_END);
        // A block's offset is its number times the block size, so an append has to start on a
        // block boundary.
        if (end < 0 || end % m_blockSize != 0)
            return false;
        if (!WriteAt(end, p, remaining))
            return false;
        AddRange(ranges, end, end + remaining);
        // For 10000 bytes and 8192-byte blocks, 1808 spill into the second block and 6384 bytes of
        // padding follow. The outer modulo turns 8192 into 0 when the data ends exactly on a
        // boundary.
        const int64_t padding = (m_blockSize - remaining % m_blockSize) % m_blockSize;
        if (padding > 0) {
            const std::vector<uint8_t> fill(static_cast<size_t>(padding), 0xCC);
            if (!WriteAt(end + remaining, fill.data(), padding))
                return false;
        }
        m_fileSize = end + remaining + padding;
        remaining = 0;
    }
    m_lastUse = platform::Time64();
    return true;
}

bool ZnCacheFile::IsValidRange(const ZnFileRange& range) const
{
    // The length limit keeps the cast to a 32-bit count in ReadRanges exact.
    return range.begin >= 0 && range.end >= range.begin && range.end <= m_fileSize &&
           range.end - range.begin <= INT32_MAX;
}

void ZnCacheFile::FreeBlocksOf(const ZnRangeList& ranges)
{
    for (const ZnFileRange& range : ranges) {
        if (!IsValidRange(range) || range.end == range.begin)
            continue;
        const int64_t first = range.begin / m_blockSize;
        // Rounds the exclusive end up to a whole block: [8192, 20000) gives 28191 / 8192 - 1 = 2,
        // so blocks 1 and 2 are freed.
        const int64_t last = (range.end + m_blockSize - 1) / m_blockSize - 1;
        for (int64_t block = first; block <= last; ++block)
            m_freeBlocks.insert(block);
    }
}

bool ZnCacheFile::ReadRanges(ZnByteBuffer& out, const ZnRangeList& ranges)
{
    out.Clear();
    if (ranges.GetCount() > 0 && !Open())
        return false;
    // The ranges are dropped after this read whatever its outcome, so their blocks
    // are free again even when it fails; ranges that name no part of the file free nothing.
    struct FreeOnExit {
        ZnCacheFile& file;
        const ZnRangeList& ranges;
        ~FreeOnExit() { file.FreeBlocksOf(ranges); }
    } freeOnExit{*this, ranges};
    for (const ZnFileRange& range : ranges) {
        const int64_t length = range.end - range.begin;
        if (!IsValidRange(range))
            return false;
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        int64_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(m_fd, bytes.data() + got, static_cast<size_t>(length - got), range.begin + got);
            if (n < 0 && errno == EINTR)
                continue;
            // End of file inside a range is a failure as well. By then out holds the earlier
            // ranges but nothing of this one.
            if (n <= 0)
                return false;
            got += n;
        }
        out.WriteBytes(bytes.data(), static_cast<int32_t>(length));
    }
    m_lastUse = platform::Time64();
    return true;
}
