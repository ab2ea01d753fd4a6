#pragma once
// Byte blocks kept in a scratch file: a writer stores a buffer and gets the file
// ranges that now hold it; a reader reads the ranges back, which frees their blocks
// for reuse (lowest first, before the file grows). Each stored buffer is meant to be
// read back once. The owner sets the path and block size and removes any old file
// before first use. Not thread-safe: one owner at a time.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "core/ZnArray.h"
#include "core/ZnByteBuffer.h"

// One stored piece: [begin, end) in the file.
struct ZnFileRange {
    int64_t begin = 0;
    int64_t end = 0;
};
using ZnRangeList = ZnArray<ZnFileRange>;

class ZnCacheFile {
public:
    static constexpr int32_t kDefaultBlockSize = 8192;

    ZnCacheFile() = default;
    ~ZnCacheFile();
    ZnCacheFile(const ZnCacheFile&) = delete;
    ZnCacheFile& operator=(const ZnCacheFile&) = delete;

    void SetPath(std::u16string_view path) { m_path = path; }
    const std::u16string& GetPath() const { return m_path; }
    // Only before first use.
    void SetBlockSize(int32_t size) { if (size > 0) m_blockSize = size; }
    int32_t GetBlockSize() const { return m_blockSize; }
    int64_t GetFileSize() const { return m_fileSize; }
    int64_t GetLastUse() const { return m_lastUse; }
    const std::set<int64_t>& GetFreeBlocks() const { return m_freeBlocks; }
    bool IsOpen() const { return m_fd >= 0; }

    // Opens or creates the file for reading and writing, locked against other users;
    // true when already open, false for an empty path.
    bool Open();
    // Creates a new, uniquely named file in the folder (name prefix given), removes its
    // name at once and keeps it by descriptor only, so no one else can open, replace or
    // outlive it. False when already open or the file cannot be made.
    bool CreateTemporary(std::u16string_view folder, std::u16string_view prefix);
    // The same at a fixed path in a folder of our own: made with O_EXCL (a stale file of
    // an earlier run is removed first) and unlinked once open.
    bool CreateExclusive(std::u16string_view path);
    // Closes the file and forgets its blocks.
    void Close();
    // Empties the file when every stored buffer has been dropped: no block is in use.
    bool Truncate();
    // Stores the unread bytes of data (left unchanged) and appends the ranges that now
    // hold them to `ranges`. On failure the list holds what was stored so far.
    bool WriteBuffer(ZnRangeList& ranges, const ZnByteBuffer& data);
    // Clears out, reads every range in order into it and frees the blocks they covered.
    bool ReadRanges(ZnByteBuffer& out, const ZnRangeList& ranges);
    // Frees the blocks the ranges cover, as for a stored buffer that is dropped.
    void ReleaseBlocks(const ZnRangeList& ranges) { FreeBlocksOf(ranges); }

private:
    bool Adopt(int fd);
    bool IsValidRange(const ZnFileRange& range) const;
    void FreeBlocksOf(const ZnRangeList& ranges);
    bool WriteAt(int64_t offset, const uint8_t* data, int64_t n);
    static void AddRange(ZnRangeList& ranges, int64_t begin, int64_t end);

    int m_fd = -1;
    std::u16string m_path;
    int32_t m_blockSize = kDefaultBlockSize;
    int64_t m_fileSize = 0;
    int64_t m_lastUse = 0;
    std::set<int64_t> m_freeBlocks;
};
