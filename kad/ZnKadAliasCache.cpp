/*
 * Moves the attribute values of idle aliases to a scratch file and brings them back on the next
 * use. Saving encodes, scrambles, checksums and writes the values, then deletes them from memory;
 * loading runs the same steps backwards and ages the values by their time away. Both sides meet in
 * a helper object kept per alias, which holds the block list, the checksum and the two flags that
 * tell where the values are. Code that needs an alias's attributes has to call
 * LoadFromCache_FileAlias first.
 */
#include "kad/ZnKadAliasCache.h"
#include "kad/ZnKadFileAliasWalk.h"

#include <algorithm>

#include "core/ZnCrc32.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnScrambler.h"
#include "core/ZnSimpleException.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileAttributeGroup.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadKeywordGroup.h"
#include "kad/ZnKadObjectCacheHelperObject.h"
#include "kad/ZnKadParamCodecs.h"
#include "platform/Clock.h"

namespace {

// Puts the four bytes together lowest first: 78 56 34 12 (hex) gives 0x12345678. On failure `crc`
// is left as it was.
bool Crc32Of(const ZnByteBuffer& bytes, uint32_t& crc)
{
    uint8_t out[4] = {};
    if (!ComputeCrc32(out, bytes.GetReadPointer(), bytes.GetUnreadCount()))
        return false;
    crc = static_cast<uint32_t>(out[0]) | static_cast<uint32_t>(out[1]) << 8 | static_cast<uint32_t>(out[2]) << 16 |
          static_cast<uint32_t>(out[3]) << 24;
    return true;
}

// The alias with every value it holds, locales included, so that what comes back
// from the file is what went in.
void WriteRecord(const CZnKadFileAlias& alias, ZnByteBuffer& out)
{
    CZnParamMessage record;
    AddParameters_FileInfo(record, alias, 0, false);
    // The values are encoded one after another into this buffer, which then goes into the record
    // as a single binary parameter.
    ZnByteBuffer values;
    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub)) {
        CZnParamMessage value;
        AddParameters_FileAttributeInfo(value, *sub);
        value.SetParamUInt(PARAM_ATTRIBUTE_LOCALE, static_cast<uint32_t>(sub->locale));
        CZnParamMessage::Encode(value, values);
    }
    record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, values);
    CZnParamMessage::Encode(record, out);
}

} // namespace

bool CZnKadAliasCache::Create(std::u16string_view tempFolder, std::u16string_view fallbackPath)
{
    // Lets go of a file from an earlier call before a new one is made.
    m_file.Close();
    if (!tempFolder.empty() && m_file.CreateTemporary(tempFolder, u"~VM"))
        return true;
    return m_file.CreateExclusive(fallbackPath);
}

bool CZnKadAliasCache::IsLoaded_FileAlias(const CZnKadFileAlias& alias)
{
    return CZnKadObjectCacheHelperObject::IsLoaded(alias);
}

bool CZnKadAliasCache::IsFileUnregistered(const CZnKadFileAlias& alias)
{
    const CZnKadFileSubAttribute* status = alias.GetSubAttribute(FILE_ATTR_STATUS, false);
    if (!status || !status->value.IsNumeric())
        return true;
    const int64_t value = status->value.GetInt64();
    return value == 0 || value == 1;
}

bool CZnKadAliasCache::IsCacheable(const CZnKadFileAlias& alias)
{
    // Configuration aliases and those whose status counts as unregistered stay in memory; an alias
    // without values has nothing to write.
    return alias.fileType != kConfigFileType && !IsFileUnregistered(alias) && alias.HasAttributes();
}

bool CZnKadAliasCache::CheckSaveToCache_FileAlias(CZnKadFileAlias& alias)
{
    if (!IsCacheable(alias))
        return false;
    const int64_t now = platform::Time64();
    CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::GetOrCreate(alias, now);
    if (!state->isLoaded || state->isCached)
        return false;
    // Idle time runs from the last use, or from the load when there was no use since. With a limit
    // of 300 seconds, an alias used 299 seconds ago stays and one used 300 seconds ago goes. If
    // the time is zero there is nothing to wait for.
    const int64_t since = state->accessedTimes != 0 ? state->lastAccessedTime : state->lastLoadedTime;
    if (since != 0 && now - since < kIdleSeconds)
        return false;
    return SaveToCache_FileAlias(alias);
}

bool CZnKadAliasCache::SaveToCache_FileAlias(CZnKadFileAlias& alias)
{
    if (!IsCacheable(alias))
        return false;
    const int64_t now = platform::Time64();
    CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::GetOrCreate(alias, now);
    if (!state->isLoaded || state->isCached)
        return false;
    ZnByteBuffer buffer;
    WriteRecord(alias, buffer);
    int32_t position = 0;
    // Scrambled before the checksum is taken, so the checksum covers the bytes as they lie in the
    // file. Loading relies on this order.
    ScrambleByteBuffer(buffer, position);
    uint32_t crc = 0;
    // The ranges go straight into the storage the alias's last load kept: a new
    // allocation made while the values are still in memory would land among them and
    // keep their pages from going back to the system once they are freed.
    ZnRangeList& ranges = state->cacheBlocks;
    ranges.RemoveAll();
    // On failure the values and both flags are still untouched, so the alias simply remains loaded
    // and a later pass can try again.
    if (!Crc32Of(buffer, crc) || !WriteCacheBuffer(ranges, buffer)) {
        m_file.ReleaseBlocks(ranges);  // what a failed write stored is no one's
        ranges.RemoveAll();
        ZN_DEBUG_FLAG("alias cache write failed");
        return false;
    }
    // Has to be worked out while the values are still in memory. It lets AgeingCached_FileAlias
    // tell when the last value has run out without reading the file.
    uint32_t largestTtl = 0;
    for (const CZnKadFileSubAttribute* sub = alias.GetFirstSubAttribute(); sub; sub = alias.GetNextSubAttribute(sub))
        largestTtl = std::max(largestTtl, sub->timeToLive);
    // From here on the values exist only in the file, so the flags below must change together with
    // this deletion.
    delete alias.GetAttributeGroup();
    state->largestTtl = largestTtl;
    state->crc32 = crc;
    state->lastCachedTime = now;
    state->accessedTimes = 0;
    state->isCached = 1;
    state->isLoaded = 0;
    return true;
}

bool CZnKadAliasCache::AgeingCached_FileAlias(CZnKadFileAlias& alias, uint32_t elapsed)
{
    CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::Of(alias);
    if (!state || state->isLoaded || !state->isCached)
        return true;
    // The remainder is carried from call to call, so `elapsed` must be the time since the previous
    // ageing. With 500 left, a call with 200 leaves 300; a further call with 300 is no longer
    // below it and frees the blocks.
    if (state->largestTtl > elapsed) {
        state->largestTtl -= elapsed;
        return true;
    }
    m_file.ReleaseBlocks(state->cacheBlocks);
    state->cacheBlocks.RemoveAll();
    state->largestTtl = 0;
    state->crc32 = 0;
    state->isCached = 0;
    // Marked as loaded although it has no values, so that a later load does not go looking for the
    // freed blocks.
    state->isLoaded = 1;
    return false;
}

bool CZnKadAliasCache::LoadFromCache_FileAlias(CZnKadFileAlias& alias)
{
    const int64_t now = platform::Time64();
    CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::Of(alias);
    // An alias without a state was never saved, so its values, if it has any, are in memory. This
    // use is its first and starts the idle time.
    if (!state) {
        state = CZnKadObjectCacheHelperObject::GetOrCreate(alias, now);
        state->accessedTimes = 1;
        state->lastAccessedTime = now;
        return false;
    }
    if (state->isLoaded) {
        ++state->accessedTimes;
        state->lastAccessedTime = now;
        return false;
    }
    // Values left in memory would be mixed with those merged from the file below, so they are
    // dropped first.
    if (CZnKadFileAttributeGroup* stray = alias.GetAttributeGroup()) {
        ZN_DEBUG_FLAG("cached alias with attributes in memory");
        delete stray;
    }
    if (!state->isCached) {
        ZN_DEBUG_FLAG("alias neither loaded nor cached");
        return false;
    }
    ZnByteBuffer buffer;
    const bool read = ReadCacheBuffer(buffer, state->cacheBlocks);
    // Kept aside because the state is reset before the record is checked. Whatever the checks
    // find, the alias ends up loaded and not cached, and an unreadable record is not tried a
    // second time.
    const uint32_t storedCrc = state->crc32;
    state->isLoaded = 1;
    state->isCached = 0;
    state->accessedTimes = 0;
    state->lastLoadedTime = now;
    state->cacheBlocks.RemoveAll();
    state->crc32 = 0;

    uint32_t crc = 0;
    if (!read || !Crc32Of(buffer, crc) || crc != storedCrc) {
        ZN_DEBUG_FLAG("alias cache record unreadable");
        return false;
    }
    // The same call that scrambled the record restores it, provided it starts from the same
    // position as in the save.
    int32_t position = 0;
    ScrambleByteBuffer(buffer, position);
    CZnParamMessage record;
    if (CZnParamMessage::Decode(record, buffer) <= 0) {
        ZN_DEBUG_FLAG("alias cache record undecodable");
        return false;
    }
    CZnKadFileAlias copy;
    try {
        ExtractParameters_FileAlias(copy, record, true);
    } catch (CZnSimpleException* error) {
        // The exception is thrown as a pointer, so the handler has to delete it.
        delete error;
        ZN_DEBUG_FLAG("alias cache record incomplete");
        return false;
    }
    // The checksum only proves that the bytes are unchanged; this proves that they belong to this
    // alias.
    if (!copy.IsSameAlias(alias)) {
        ZN_DEBUG_FLAG("alias cache record of another alias");
        return false;
    }
    // One second more than the time in the file: saved at 1000 and loaded at 1060 gives 61. A
    // clock that was set back gives 0, and a span too large for 32 bits is capped instead of
    // wrapping round to a small age.
    const int64_t away = now - state->lastCachedTime + 1;
    AgeingFileAlias(copy, away < 0 ? 0u : static_cast<uint32_t>(away > UINT32_MAX ? UINT32_MAX : away));
    // Every value may have run out while in the file. Nothing is merged then, but the read still
    // counts as done.
    if (copy.HasAttributes())
        alias.MergeFrom(copy, false, true);
    return true;
}

int32_t CZnKadAliasCache::CheckSaveCache_FileGroup(CZnKadFileGroup& group)
{
    int32_t saved = 0;
    // Each true adds one to the count.
    ForEachAlias(group, [&](CZnKadFileAlias& alias) { saved += CheckSaveToCache_FileAlias(alias); });
    return saved;
}

int32_t CZnKadAliasCache::CheckSaveCache_KeywordGroup(CZnKadKeywordGroup& group)
{
    int32_t saved = 0;
    for (CZnObject* k = group.GetFirstChild(); k; k = group.GetNextChild(k))
        if (CZnKadFileGroup* files = static_cast<CZnKadKeyword*>(k)->GetFileGroup(false))
            saved += CheckSaveCache_FileGroup(*files);
    return saved;
}

void CZnKadAliasCache::ForgetAll()
{
    m_file.Truncate();
}
