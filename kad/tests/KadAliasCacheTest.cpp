/*
 * Exercises the alias cache against a real file in a temporary folder, with a manual clock in
 * place of the system's. Each test builds aliases in a local group, saves them so that their
 * attributes leave memory, and loads them back to compare values, ages and free blocks. The helper
 * object attached to an alias holds the block ranges and checksum of its record, and some tests
 * read or alter it directly. The fixture installs the clock before the cache is created and closes
 * the cache before the folder is removed.
 */
#include "kad/ZnKadAliasCache.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadObjectCacheHelperObject.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

CZnVariant UInt(uint32_t value)
{
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

class AliasCache : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::SetClock(&clock);
        // Must be a writable array, since mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kadcacheXXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        ASSERT_TRUE(cache.Create(std::u16string(folder.begin(), folder.end()), u""));
    }
    void TearDown() override
    {
        // rmdir removes only an empty folder, which works because the cache file has no name in
        // it.
        cache.Close();
        ::rmdir(folder.c_str());
        // The clock is a member of the fixture and must not stay installed after the fixture is
        // gone.
        platform::SetClock(nullptr);
    }

    // A registered channel with values at two levels and a locale.
    CZnKadFileAlias* Channel(CZnKadFileGroup& group, uint64_t hash)
    {
        // File type 1 together with a status of 4 makes the alias one that the cache accepts; the
        // last test shows the refusal when either differs.
        CZnKadFileAlias* alias = group.FindOrCreateFileAlias(UINT128(hash, 0), 1, u"Chan", u"Owner", true);
        alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 3, 90000, UInt(4));
        alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 10, 1000, CZnVariant(u"Jazz"));
        alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 1033, 11, 2000, CZnVariant(u"Jazz (en)"));
        alias->AddSubAttribute(FILE_ATTR_GENRE, 48, 0, 12, 3000, CZnVariant(u"Swing"));
        return alias;
    }

    platform::ManualClock clock;
    std::string folder;
    CZnKadAliasCache cache;
};

TEST_F(AliasCache, FileLeavesNoNameBehind)
{
    DIR* dir = ::opendir(folder.c_str());
    ASSERT_NE(dir, nullptr);
    int entries = 0;
    while (const dirent* entry = ::readdir(dir))
        entries += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
    ::closedir(dir);
    // The folder lists nothing while the file is still open, so the cache works through its handle
    // alone.
    EXPECT_EQ(entries, 0);
    EXPECT_TRUE(cache.GetFile().IsOpen());

    // The fallback in the data folder: made exclusively, a stale file of an earlier run
    // does not stand in the way, and no name is left either.
    const std::string stale = folder + "/kncache.dat";
    // Puts a file at the exact path the fallback will use, so an exclusive create would fail if
    // the old name were not removed first.
    const int fd = ::open(stale.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    CZnKadAliasCache fallback;
    ASSERT_TRUE(fallback.Create(u"", std::u16string(stale.begin(), stale.end())));
    EXPECT_NE(::access(stale.c_str(), F_OK), 0);
}

TEST_F(AliasCache, RoundTripKeepsEveryValueAgedByTheTimeAway)
{
    CZnKadFileGroup group;
    CZnKadFileAlias* alias = Channel(group, 1);
    ASSERT_TRUE(cache.SaveToCache_FileAlias(*alias));
    EXPECT_FALSE(alias->HasAttributes());
    // A successful save moves the values out: the alias has no attributes until it is loaded
    // again.
    EXPECT_FALSE(CZnKadAliasCache::IsLoaded_FileAlias(*alias));
    EXPECT_FALSE(cache.SaveToCache_FileAlias(*alias)); // already cached

    // The clock counts milliseconds, ages count seconds. The cases expect 401 seconds for the 400
    // that pass: the first value returns with age 411 and 599 of its 1000 seconds left.
    clock.Advance(400 * 1000);
    ASSERT_TRUE(cache.LoadFromCache_FileAlias(*alias));
    EXPECT_TRUE(CZnKadAliasCache::IsLoaded_FileAlias(*alias));
    struct Case { int32_t level, locale; uint32_t age, ttl; const char16_t* value; };
    const Case cases[] = {
        {32, 0, 10 + 401, 1000 - 401, u"Jazz"},
        {32, 1033, 11 + 401, 2000 - 401, u"Jazz (en)"},
        {48, 0, 12 + 401, 3000 - 401, u"Swing"},
    };
    for (const Case& c : cases) {
        const CZnKadFileSubAttribute* sub = nullptr;
        // The three genre values share one attribute index, so level and locale are needed to tell
        // them apart.
        for (sub = alias->GetFirstSubAttribute(); sub; sub = alias->GetNextSubAttribute(sub))
            if (sub->attributeIndex == FILE_ATTR_GENRE && sub->level == c.level && sub->locale == c.locale)
                break;
        // Stops the test before sub is dereferenced; the loop ends with null when no value
        // matches.
        ASSERT_NE(sub, nullptr) << c.level << "/" << c.locale;
        EXPECT_EQ(sub->age, c.age);
        EXPECT_EQ(sub->timeToLive, c.ttl);
        EXPECT_EQ(sub->value.GetString(), c.value);
    }
    EXPECT_EQ(alias->GetAttributeInt(FILE_ATTR_STATUS, true), 4);
    // Its blocks are free for the next record.
    EXPECT_GT(cache.GetFile().GetFileSize(), 0);
    // Free blocks times block size equals the file size only if no block is still held by a
    // record.
    EXPECT_EQ(static_cast<int64_t>(cache.GetFile().GetFreeBlocks().size()) * CZnKadAliasCache::kBlockSize,
              cache.GetFile().GetFileSize());
    // False here means that nothing had to be read, not that a load failed.
    EXPECT_FALSE(cache.LoadFromCache_FileAlias(*alias)); // loaded already: just a use
}

// Saved, loaded and saved again, an alias's record is where its ranges say; a save
// that cannot write leaves the alias with its values and no ranges.
TEST_F(AliasCache, ASavedAgainRecordReadsBackAndAFailedSaveKeepsTheValues)
{
    CZnKadFileGroup group;
    CZnKadFileAlias* first = Channel(group, 3);
    CZnKadFileAlias* second = Channel(group, 4);
    ASSERT_TRUE(cache.SaveToCache_FileAlias(*first));
    ASSERT_TRUE(cache.LoadFromCache_FileAlias(*first));
    ASSERT_TRUE(cache.SaveToCache_FileAlias(*second)); // takes the blocks the first freed
    ASSERT_TRUE(cache.SaveToCache_FileAlias(*first));
    CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::Of(*first);
    ASSERT_NE(state, nullptr);
    // The second save leaves one range, so ranges of the earlier record are not kept beside the
    // new one.
    EXPECT_EQ(state->cacheBlocks.GetCount(), 1);
    // Reading both records back shows that reusing the freed blocks did not let one overwrite the
    // other.
    for (CZnKadFileAlias* alias : {first, second}) {
        ASSERT_TRUE(cache.LoadFromCache_FileAlias(*alias));
        EXPECT_EQ(alias->GetAttributeInt(FILE_ATTR_STATUS, true), 4);
    }

    // Closing the cache forces the next save to fail. The values must survive that, since memory
    // then holds the only copy.
    cache.Close();
    EXPECT_FALSE(cache.SaveToCache_FileAlias(*first));
    EXPECT_TRUE(CZnKadAliasCache::IsLoaded_FileAlias(*first));
    EXPECT_EQ(first->GetAttributeInt(FILE_ATTR_STATUS, true), 4);
    EXPECT_EQ(state->cacheBlocks.GetCount(), 0);
}

TEST_F(AliasCache, CorruptRecordIsDroppedAndItsBlocksFreed)
{
    CZnKadFileGroup group;
    CZnKadFileAlias* alias = Channel(group, 2);
    ASSERT_TRUE(cache.SaveToCache_FileAlias(*alias));
    CZnKadObjectCacheHelperObject* state = CZnKadObjectCacheHelperObject::Of(*alias);
    ASSERT_NE(state, nullptr);
    ASSERT_EQ(state->cacheBlocks.GetCount(), 1);
    // Changes the expected checksum in memory and leaves the file alone; the mismatch on loading
    // is the same either way.
    state->crc32 ^= 1; // what a flipped bit in the file gives

    EXPECT_FALSE(cache.LoadFromCache_FileAlias(*alias));
    // The alias counts as loaded although its values are lost, so it can be filled afresh and is
    // not read again from a bad record.
    EXPECT_TRUE(CZnKadAliasCache::IsLoaded_FileAlias(*alias));
    EXPECT_FALSE(alias->HasAttributes());
    EXPECT_EQ(state->cacheBlocks.GetCount(), 0);
    EXPECT_FALSE(cache.GetFile().GetFreeBlocks().empty());
}

TEST_F(AliasCache, OnlyIdleRegisteredChannelsWithValuesAreCached)
{
    CZnKadFileGroup group;
    // Each of the three aliases misses one condition: this one has status 4 but file type 49, the
    // next has type 1 but status 1, and the last has no values at all.
    CZnKadFileAlias* config = group.FindOrCreateFileAlias(UINT128(3, 0), 49, u"cfg", u"o", true);
    config->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 9000, UInt(4));
    CZnKadFileAlias* unregistered = group.FindOrCreateFileAlias(UINT128(4, 0), 1, u"u", u"o", true);
    unregistered->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 9000, UInt(1));
    CZnKadFileAlias* empty = group.FindOrCreateFileAlias(UINT128(5, 0), 1, u"e", u"o", true);
    for (CZnKadFileAlias* alias : {config, unregistered, empty})
        EXPECT_FALSE(cache.SaveToCache_FileAlias(*alias));

    CZnKadFileAlias* busy = Channel(group, 6);
    CZnKadFileAlias* idle = Channel(group, 7);
    // Both aliases are already loaded, so these calls only mark them as used and give them the
    // same starting time.
    cache.LoadFromCache_FileAlias(*busy);
    cache.LoadFromCache_FileAlias(*idle);
    // After ten steps of a minute, busy was used just now and idle ten minutes ago; only idle is
    // then written out.
    for (int minute = 1; minute <= 10; ++minute) {
        clock.Advance(60 * 1000);
        cache.LoadFromCache_FileAlias(*busy);
    }
    cache.CheckSaveCache_FileGroup(group);
    EXPECT_TRUE(CZnKadAliasCache::IsLoaded_FileAlias(*busy));
    EXPECT_FALSE(CZnKadAliasCache::IsLoaded_FileAlias(*idle));
    EXPECT_TRUE(config->HasAttributes());
}

} // namespace
