#pragma once
// Keeps memory small on a node that stores many channels: the attributes of aliases
// unused for five minutes move to a scratch file of 512-byte blocks and come back on
// the next use. The alias itself (hash, type, name, owner) stays in memory.
#include "core/ZnCacheFile.h"

#include <cstdint>
#include <string_view>

class CZnKadFileAlias;
class CZnKadFileGroup;
class CZnKadKeywordGroup;

class CZnKadAliasCache {
public:
    static constexpr int32_t kBlockSize = 512;
    static constexpr int64_t kIdleSeconds = 300;
    static constexpr int32_t kConfigFileType = 49;

    CZnKadAliasCache() { m_file.SetBlockSize(kBlockSize); }

    // Makes the scratch file: a new uniquely named one ("~VM...") in the temporary
    // folder, else `fallbackPath` in the data folder. Known only by descriptor.
    bool Create(std::u16string_view tempFolder, std::u16string_view fallbackPath);
    void Close() { m_file.Close(); }
    ZnCacheFile& GetFile() { return m_file; }

    static bool IsLoaded_FileAlias(const CZnKadFileAlias& alias);
    // No registration status, a non-numeric one, or 0 or 1.
    static bool IsFileUnregistered(const CZnKadFileAlias& alias);
    bool CheckSaveToCache_FileAlias(CZnKadFileAlias& alias);
    bool SaveToCache_FileAlias(CZnKadFileAlias& alias);
    // Ages a cached alias by the largest time to live it went into the file with:
    // false when every value has run out, and then its blocks are free and it is a
    // loaded alias without values. True, nothing changed, for a loaded alias.
    bool AgeingCached_FileAlias(CZnKadFileAlias& alias, uint32_t elapsed);
    // Brings cached attributes back (aged by their time in the file); true when read.
    bool LoadFromCache_FileAlias(CZnKadFileAlias& alias);
    // Moves the values of the group's idle aliases to the file; how many moved.
    int32_t CheckSaveCache_FileGroup(CZnKadFileGroup& group);
    int32_t CheckSaveCache_KeywordGroup(CZnKadKeywordGroup& group);
    // After every alias has gone: all blocks are free and the file is empty again.
    void ForgetAll();

    bool WriteCacheBuffer(ZnRangeList& ranges, const ZnByteBuffer& buffer) { return m_file.WriteBuffer(ranges, buffer); }
    bool ReadCacheBuffer(ZnByteBuffer& buffer, const ZnRangeList& ranges) { return m_file.ReadRanges(buffer, ranges); }

private:
    static bool IsCacheable(const CZnKadFileAlias& alias);

    ZnCacheFile m_file;
};
