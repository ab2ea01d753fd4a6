/*
 * Checks the local index, which keeps channels in a file index and under keywords, with a map from
 * each alias to its keywords and an optional file cache. Searches read the two indexes into lists
 * of parameter messages. Updates and syncs spread fresher values between copies of an alias, and
 * Ageing lowers the time to live until values, aliases, files and keywords expire. The fixture
 * installs a manual clock for the whole process and puts it back after each test, and Store builds
 * the keyword entries that several tests start from.
 */
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAliasKeywordSetHelperObject.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadIndexFootprint.h"
#include "kad/ZnKadObjectCacheHelperObject.h"
#include "kad/ZnKadLocalIndex.h"

#include "core/ZnParamKeys.h"
#include "core/ZnTextId.h"
#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

CZnVariant UInt(uint32_t value)
{
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

// Tests address a keyword by its text through the same computation as the index. The id does not
// depend on case: a search for "NEWS" reaches what was stored under "news".
UINT128 KeywordId(std::u16string_view text)
{
    UINT128 id;
    ComputeKeywordId(id, text);
    return id;
}

class LocalIndex : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&clock); }
    // The clock is a member of the fixture and is destroyed with it, so the global pointer must be
    // cleared first.
    void TearDown() override { platform::SetClock(nullptr); }

    // A listed channel (status 4) stored under a keyword.
    CZnKadFileAlias* Store(std::u16string_view keyword, uint64_t hash, std::u16string_view name,
                           std::u16string_view genre = u"", uint32_t status = 4)
    {
        // The path is keyword, then its file group, then the alias. The hash argument becomes the
        // high half of the file hash, which the searches below read back to tell channels apart,
        // and the low half is fixed at 1.
        CZnKadKeyword* entry = index.GetKeywordIndex().FindOrCreateKeyword(KeywordId(keyword), keyword, true);
        CZnKadFileAlias* alias =
            entry->GetFileGroup(true)->FindOrCreateFileAlias(UINT128(hash, 1), 1, name, u"owner", true);
        alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, UInt(status));
        if (!genre.empty())
            alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 86400, CZnVariant(std::u16string(genre)));
        return alias;
    }

    // Declared before the index, so it is also destroyed after it.
    platform::ManualClock clock;
    CZnKadLocalIndex index;
};

TEST_F(LocalIndex, KeywordSearchListsRegisteredChannelsUpToTheMaximum)
{
    // The hash makes each of the 600 channels distinct, since the names repeat after 26 letters.
    for (uint64_t i = 0; i < 600; ++i)
        Store(u"news", i, u"News " + std::u16string(1, static_cast<char16_t>(u'a' + i % 26)));
    Store(u"news", 1000, u"News unlisted", u"", 2);

    ZnParamMessageList results;
    EXPECT_TRUE(index.SearchFileByKeyword(results, KeywordId(u"news"), u"news", 500));
    EXPECT_EQ(results.GetCount(), 500);
    // The same list is passed again while it already holds 500 records. The maximum bounds the
    // list as a whole, so it must not grow to 1000.
    EXPECT_TRUE(index.SearchFileByKeyword(results, KeywordId(u"news"), u"news", 500));
    EXPECT_EQ(results.GetCount(), 500);

    results.RemoveAll();
    // With room for 1000, all 600 channels of status 4 come back and the one of status 2 is left
    // out.
    EXPECT_TRUE(index.SearchFileByKeyword(results, KeywordId(u"NEWS"), u"NEWS", 1000));
    EXPECT_EQ(results.GetCount(), 600); // status 2 is never listed
    EXPECT_FALSE(index.SearchFileByKeyword(results, KeywordId(u"sport"), u"sport", 1000));
}

TEST_F(LocalIndex, KeywordSearchOfSeveralWordsKeepsChannelsHoldingAll)
{
    Store(u"jazz", 1, u"Jazz Radio", u"Blues");
    Store(u"jazz", 2, u"Jazz Only");
    Store(u"jazz", 3, u"Smooth", u"Jazz");

    struct Case { const char16_t* text; std::set<uint64_t> hashes; };
    // Words are matched without regard to case against the name and the genre: "blues" is found in
    // the genre of channel 1. Channel 3 has "jazz" only as its genre and still counts for the
    // plain keyword. Punctuation separates words, so "jazz, only!" asks for "jazz" and "only".
    const Case cases[] = {
        {u"jazz", {1, 2, 3}},            // the keyword itself: no filtering
        {u"Jazz blues", {1}},
        {u"jazz radio", {1}},
        {u"jazz rad", {}},               // a word must equal a keyword
        {u"jazz, only!", {2}},
    };
    for (const Case& c : cases) {
        ZnParamMessageList results;
        // The keyword id stays that of "jazz" and only the text varies. The result is true even
        // when the filter leaves no channel, as for "jazz rad", because the keyword itself exists.
        EXPECT_TRUE(index.SearchFileByKeyword(results, KeywordId(u"jazz"), c.text, 100));
        std::set<uint64_t> got;
        for (const CZnParamMessage& record : results)
            got.insert(record.GetParamUInt128(PARAM_FILE_HASH).GetHigh64());
        EXPECT_EQ(got, c.hashes) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    }
}

TEST_F(LocalIndex, DetailSearchMatchesTypeAndGivesGreatestKeyPerAttribute)
{
    CZnKadFileGroup& files = index.GetFileIndex();
    CZnKadFileAlias* alias = files.FindOrCreateFileAlias(UINT128(1, 1), 1, u"Name", u"Owner", true);
    alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 5, 100, CZnVariant(u"low"));
    alias->AddSubAttribute(FILE_ATTR_GENRE, 48, 0, 5, 100, CZnVariant(u"high")); // dead, still given
    alias->AddSubAttribute(FILE_ATTR_AUTHOR, 32, 0, 5, 9000, CZnVariant(u"me"));
    files.FindOrCreateFileAlias(UINT128(2, 2), 0, u"Zero", u"Owner", true);

    struct Case { uint64_t hash; int32_t type; const char16_t* name; bool found; };
    // Type 0 in the request matches a channel of type 1, while type 3 does not. The alias of hash
    // 2, stored with type 0 and without values, is not found even by its own name.
    const Case cases[] = {
        {1, 0, u"name", true}, {1, 1, u"NAME", true}, {1, 3, u"Name", false},
        {1, 1, u"Other", false}, {2, 0, u"Zero", false}, {3, 0, u"Name", false},
    };
    for (const Case& c : cases) {
        ZnParamMessageList results;
        CZnKadFileAlias* found = nullptr;
        EXPECT_EQ(index.SearchFileDetailByHashKey(results, &found, UINT128(c.hash, c.hash), c.type, c.name, u"owner"),
                  c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(found, alias);
        // Three values were stored but two attributes, and each attribute gives one record. For
        // the genre it is level 48, although its TTL of 100 is too short to count as live.
        ASSERT_EQ(results.GetCount(), 2);
        EXPECT_EQ(results.GetHead()->value.GetParamString(PARAM_ATTRIBUTE_VALUE), u"high");
    }
}

TEST_F(LocalIndex, SourceSearchHandsOutSourcesInTurn)
{
    CZnKadFile* file = index.GetFileIndex().FindOrCreateFile(UINT128(4, 4), true);
    for (uint64_t i = 1; i <= 5; ++i) {
        ZnKadContactInfo record;
        record.contactId = UINT128(0, i);
        record.timeToLive = 1000;
        file->AddFileSource(record);
    }
    std::multiset<uint64_t> all;
    uint64_t expectNext = 0;
    // Two of five sources are handed out per call, each call going on where the last one stopped.
    // Starting at 1, the rounds would give 1 and 2, then 3 and 4, then 5 and 1.
    for (int round = 0; round < 3; ++round) {
        ZnParamMessageList results;
        int32_t count = 0;
        ASSERT_TRUE(index.SearchFileSourceByHashKey(results, nullptr, &count, UINT128(4, 4), 2));
        // The count is the number of sources the file has, not the two that were returned.
        EXPECT_EQ(count, 5);
        ASSERT_EQ(results.GetCount(), 2);
        const uint64_t first = results.GetHead()->value.GetParamUInt128(PARAM_CONTACT_ID).GetLow64();
        const uint64_t second = results.GetTail()->value.GetParamUInt128(PARAM_CONTACT_ID).GetLow64();
        // The first round may start at any source, so there is nothing to compare it with yet.
        if (round > 0) {
            EXPECT_EQ(first, expectNext);
        }
        // The order wraps from the last source to the first: 5 % 5 + 1 = 1.
        EXPECT_EQ(second, first % 5 + 1);
        expectNext = second % 5 + 1;
        all.insert(first);
        all.insert(second);
    }
    // Three rounds hand out six places, enough for each of the five sources to appear at least
    // once.
    EXPECT_EQ(std::set<uint64_t>(all.begin(), all.end()).size(), 5u);

    ZnParamMessageList none;
    int32_t count = -1;
    EXPECT_FALSE(index.SearchFileSourceByHashKey(none, nullptr, &count, UINT128(5, 5), 2));
    // A file without sources is still a hit and reports a count of 0, whereas the unknown hash
    // above returns false.
    CZnKadFile* bare = index.GetFileIndex().FindOrCreateFile(UINT128(6, 6), true);
    CZnKadFile* found = nullptr;
    EXPECT_TRUE(index.SearchFileSourceByHashKey(none, &found, &count, UINT128(6, 6), 2));
    EXPECT_EQ(found, bare);
    EXPECT_EQ(count, 0);
}

TEST_F(LocalIndex, AgeingExpiresValuesAliasesFilesAndKeywords)
{
    struct Case { uint32_t ttl, step; bool kept; uint32_t ttlAfter; };
    // A step equal to the TTL already expires the value: 100 - 100 = 0, while a step of 99 leaves
    // 1. In the last row the TTL of 40000000 is first cut to 31536000 and then lowered by 1.
    const Case cases[] = {{100, 100, false, 0}, {100, 99, true, 1}, {40000000, 1, true, 31535999}};
    for (const Case& c : cases) {
        CZnKadLocalIndex local;
        CZnKadFileAlias* alias = local.GetFileIndex().FindOrCreateFileAlias(UINT128(1, 1), 1, u"n", u"o", true);
        alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 7, c.ttl, CZnVariant(u"g"));
        local.Ageing(c.step);
        // The alias has been deleted in this case, so the pointer must not be read and the loop
        // goes on before the checks below.
        if (!c.kept) {
            EXPECT_EQ(local.GetFileIndex().GetCount(), 0); // alias, then file, gone in one pass
            continue;
        }
        EXPECT_EQ(alias->GetSubAttribute(FILE_ATTR_GENRE, false)->timeToLive, c.ttlAfter);
        EXPECT_EQ(alias->GetSubAttribute(FILE_ATTR_GENRE, false)->age, 7 + c.step);
    }

    // The status outlives its own TTL while another value lives, then both go.
    CZnKadFileAlias* alias = index.GetFileIndex().FindOrCreateFileAlias(UINT128(2, 2), 1, u"n", u"o", true);
    // The first step of 100 takes the genre from 200 to 100, while the status, with only 50 left,
    // stops at 0 instead of wrapping round. The second step ends the genre, and then nothing holds
    // the alias any longer.
    alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 50, UInt(4));
    alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 200, CZnVariant(u"g"));
    // An alias of type 49 may not be removed by ageing. Its only value expires in the first step,
    // and the empty alias must still be there after the second.
    CZnKadFileAlias* config = index.GetFileIndex().FindOrCreateFileAlias(UINT128(3, 3), 49, u"cfg", u"o", true);
    config->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 10, CZnVariant(u"x"));
    index.Ageing(100);
    ASSERT_NE(alias->GetSubAttribute(FILE_ATTR_STATUS, false), nullptr);
    EXPECT_EQ(alias->GetSubAttribute(FILE_ATTR_STATUS, false)->timeToLive, 0u);
    EXPECT_EQ(alias->GetSubAttribute(FILE_ATTR_STATUS, true), nullptr);
    EXPECT_FALSE(config->HasAttributes());
    index.Ageing(100);
    EXPECT_EQ(index.GetFileIndex().FindOrCreateFile(UINT128(2, 2), false), nullptr);
    EXPECT_EQ(index.GetFileIndex().FindOrCreateFileAlias(UINT128(3, 3), 49, u"cfg", u"o", false), config);

    // A keyword whose last alias expires goes, and the alias leaves the keyword map.
    CZnKadFileAlias* stored = Store(u"rock", 9, u"Rock");
    ASSERT_TRUE(index.MapFileKeyword(*stored, KeywordId(u"rock")));
    // The step equals the TTL that Store gives the status, the only value here, so the alias
    // expires in this pass and takes the keyword with it.
    index.Ageing(86400);
    EXPECT_EQ(index.GetKeywordIndex().GetCount(), 0);
    EXPECT_EQ(index.GetAliasKeywordMap().GetCount(), 0);
}

TEST_F(LocalIndex, KeywordMapSpreadsValuesToCopies)
{
    // The hash has to be 7 and 1, with the same type, name and owner that Store uses, so that all
    // three aliases share one identity. That is why the two mappings below give a single map
    // entry.
    CZnKadFileAlias* indexed = index.GetFileIndex().FindOrCreateFileAlias(UINT128(7, 1), 1, u"Chan", u"owner", true);
    CZnKadFileAlias* copyA = Store(u"a", 7, u"Chan");
    CZnKadFileAlias* copyB = Store(u"b", 7, u"Chan");
    index.MapFileKeyword(*copyA, KeywordId(u"a"));
    index.MapFileKeyword(*copyB, KeywordId(u"b"));
    ASSERT_EQ(index.GetAliasKeywordMap().GetCount(), 1);

    CZnKadFileAlias update;
    // This takes the identity and no values, so the update carries nothing but what is added next.
    update.MergeFrom(*indexed, true, false);
    update.AddSubAttribute(FILE_ATTR_COPYRIGHT, 32, 0, 1, 9000, CZnVariant(u"(c)"));
    update.AddSubAttribute(FILE_ATTR_STATUS, 32, 0, 0, 500, UInt(9)); // dying, still copied
    update.AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 0, 500, CZnVariant(u"dying"));
    update.AddSubAttribute(FILE_ATTR_AUTHOR, 32, 0, 0, 100000, CZnVariant(u"long"));
    ASSERT_TRUE(index.UpdateFileAliasMapping(update, 0));
    for (CZnKadFileAlias* copy : {copyA, copyB}) {
        EXPECT_EQ(copy->GetSubAttribute(FILE_ATTR_COPYRIGHT, false), nullptr);
        EXPECT_NE(copy->FindSubAttribute(FILE_ATTR_STATUS, 32), nullptr);
        EXPECT_EQ(copy->FindSubAttribute(FILE_ATTR_GENRE, 32), nullptr);
        EXPECT_EQ(copy->GetSubAttribute(FILE_ATTR_AUTHOR, false)->timeToLive, 86400u);
    }
    EXPECT_EQ(indexed->GetAttributeText(FILE_ATTR_COPYRIGHT, true), u"(c)");
    // The alias in the file index is not subject to the cap of one day and keeps the full 100000.
    EXPECT_EQ(indexed->GetSubAttribute(FILE_ATTR_AUTHOR, false)->timeToLive, 100000u);

    // Unmapping: the entry stays while one keyword remains.
    EXPECT_TRUE(index.UnmapFileKeyword(*copyA, KeywordId(u"a")));
    EXPECT_EQ(index.GetAliasKeywordMap().GetCount(), 1);
    EXPECT_TRUE(index.UnmapFileKeyword(*copyA, KeywordId(u"b")));
    EXPECT_EQ(index.GetAliasKeywordMap().GetCount(), 0);
    EXPECT_TRUE(index.UnmapFileKeyword(*copyA, KeywordId(u"b")));

    // The number of keywords an alias is recorded under is bounded.
    for (int32_t i = 0; i < CZnKadFileAliasKeywordSetHelperObject::kMaxKeywords; ++i)
        EXPECT_TRUE(index.MapFileKeyword(*copyA, UINT128(1, static_cast<uint64_t>(i))));
    // The set is full, so a new keyword is refused, but one that is already recorded still reports
    // success.
    EXPECT_FALSE(index.MapFileKeyword(*copyA, UINT128(2, 0)));
    EXPECT_TRUE(index.MapFileKeyword(*copyA, UINT128(1, 0)));
}

TEST_F(LocalIndex, SyncGivesBothSidesTheFresherValues)
{
    CZnKadFileAlias* indexed = index.GetFileIndex().FindOrCreateFileAlias(UINT128(8, 8), 1, u"Live", u"me", true);
    // Each side holds one fresher value: age 10 beats 60 for the audience, and age 20 beats 500
    // for the quality. A sync that worked in one direction would leave one side with an old
    // number.
    indexed->AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, 10, 3600, UInt(77));
    indexed->AddSubAttribute(FILE_ATTR_QUALITY, 32, 0, 500, 3600, UInt(300));

    CZnKadFileGroup request;
    CZnKadFileAlias* mine = request.FindOrCreateFileAlias(UINT128(8, 8), 1, u"Live", u"me", true);
    mine->AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, 60, 3600, UInt(5));
    mine->AddSubAttribute(FILE_ATTR_QUALITY, 32, 0, 20, 3600, UInt(900));
    // The request is changed as well: it receives the fresher values of the index and so serves as
    // the answer.
    index.SyncFiles(request);
    for (CZnKadFileAlias* side : {indexed, mine}) {
        EXPECT_EQ(side->GetAttributeInt(FILE_ATTR_AUDIENCE_NUM, true), 77);
        EXPECT_EQ(side->GetAttributeInt(FILE_ATTR_QUALITY, true), 900);
    }
}

TEST(LocalIndexRules, RegistrationAndRemoval)
{
    struct Case {
        int32_t type;
        uint32_t quality, locationTtl, audienceAge;
        bool withValues;
        bool registrable;
    };
    // The rows stand on both sides of each limit for type 1: quality at least 100, a location TTL
    // of at least 86400 and an audience age below 604800. Type 4 passes without any values, and
    // type 49 does not pass.
    const Case cases[] = {
        {1, 99, 86400, 0, true, false},
        {1, 100, 86400, 604799, true, true},
        {1, 100, 86400, 604800, true, false},
        {1, 100, 86399, 0, true, false},
        {4, 0, 0, 0, false, true},
        {49, 0, 0, 0, false, false},
        {1, 0, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        CZnKadFileAlias alias;
        alias.fileType = c.type;
        if (c.withValues) {
            alias.AddSubAttribute(FILE_ATTR_QUALITY, 32, 0, 0, 600, UInt(c.quality));
            alias.AddSubAttribute(FILE_ATTR_STREAM_LOCATION, 32, 0, 0, c.locationTtl, CZnVariant(u"mms://x"));
            alias.AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, c.audienceAge, 600, UInt(3));
        }
        EXPECT_EQ(CZnKadLocalIndex::CanFileBeRegistered(alias), c.registrable) << c.type << " " << c.quality;
        // Of the types tried here, 49 alone is protected from removal, the same rule that keeps
        // the empty alias alive in the ageing test.
        EXPECT_EQ(CZnKadLocalIndex::CanFileBeRemoved(&alias), c.type != 49);
    }
    CZnKadFileAlias registered;
    registered.fileType = 4;
    // Type 4 passed above without values. With a status already present, the alias no longer
    // qualifies.
    registered.AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 600, UInt(2));
    EXPECT_FALSE(CZnKadLocalIndex::CanFileBeRegistered(registered));
    EXPECT_FALSE(CZnKadLocalIndex::CanFileBeRemoved(nullptr));
}

TEST_F(LocalIndex, CleanupClearsIndexesMapAndCache)
{
    CZnKadFileAlias* stored = Store(u"pop", 3, u"Pop");
    index.MapFileKeyword(*stored, KeywordId(u"pop"));
    CZnKadFileAlias* indexed = index.GetFileIndex().FindOrCreateFileAlias(UINT128(3, 1), 1, u"Pop", u"owner", true);
    indexed->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, UInt(4));
    const std::string folder = ::testing::TempDir();
    // The path is widened character by character, which is enough for a plain ASCII folder name.
    ASSERT_TRUE(index.GetCache().Create(std::u16string(folder.begin(), folder.end()), u""));
    ASSERT_TRUE(index.GetCache().SaveToCache_FileAlias(*indexed));
    EXPECT_GT(index.GetCache().GetFile().GetFileSize(), 0);

    index.CleanupFiles();
    EXPECT_EQ(index.GetFileIndex().GetCount(), 0);
    EXPECT_EQ(index.GetKeywordIndex().GetCount(), 0);
    EXPECT_EQ(index.GetAliasKeywordMap().GetCount(), 0);
    // The cache file is emptied and not just marked as free: its size is 0, and the list of free
    // blocks is empty too, because there is nothing left to reuse.
    EXPECT_EQ(index.GetCache().GetFile().GetFileSize(), 0);
    EXPECT_TRUE(index.GetCache().GetFile().GetFreeBlocks().empty());
    // The lookup by id must miss as well, or it would return a keyword that was deleted.
    EXPECT_EQ(index.GetKeywordIndex().FindOrCreateKeyword(KeywordId(u"pop"), u"", false), nullptr);
}

TEST_F(LocalIndex, CachedAliasesAgeByTheLongestLifeTheyWentWithAndGoWhenItRunsOut)
{
    const std::string folder = ::testing::TempDir();
    ASSERT_TRUE(index.GetCache().Create(std::u16string(folder.begin(), folder.end()), u""));
    // A channel under a keyword and one in the file index, cached with values of
    // 1,000 and 3,000 seconds; a third with a day to live stays.
    CZnKadFileAlias* stored = Store(u"jazz", 5, u"Jazz", u"swing");
    // Store gave both values 86400 seconds, and adding them again could not shorten that, so the
    // fields are set directly.
    stored->GetSubAttribute(FILE_ATTR_STATUS, false)->timeToLive = 1000;
    stored->GetSubAttribute(FILE_ATTR_GENRE, false)->timeToLive = 3000;
    ASSERT_TRUE(index.MapFileKeyword(*stored, KeywordId(u"jazz")));
    CZnKadFileAlias* indexed = index.GetFileIndex().FindOrCreateFileAlias(UINT128(5, 1), 1, u"Jazz", u"owner", true);
    indexed->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 3000, UInt(4));
    CZnKadFileAlias* lasting = index.GetFileIndex().FindOrCreateFileAlias(UINT128(6, 1), 1, u"Day", u"owner", true);
    lasting->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, UInt(4));
    for (CZnKadFileAlias* alias : {stored, indexed, lasting})
        ASSERT_TRUE(index.GetCache().SaveToCache_FileAlias(*alias));

    // Still within the longest life: kept, cached, blocks held.
    index.Ageing(2999);
    ASSERT_EQ(index.GetKeywordIndex().GetCount(), 1);
    ASSERT_EQ(index.GetFileIndex().GetCount(), 2);
    // The alias is still not loaded, so ageing worked from the life noted when it was saved and
    // did not read the values back.
    EXPECT_FALSE(CZnKadObjectCacheHelperObject::IsLoaded(*indexed));
    EXPECT_TRUE(index.GetCache().GetFile().GetFreeBlocks().empty());

    // The longest life runs out: both go, with their keyword, map entry and blocks,
    // though their values were never read back.
    index.Ageing(1);
    EXPECT_EQ(index.GetKeywordIndex().GetCount(), 0);
    EXPECT_EQ(index.GetAliasKeywordMap().GetCount(), 0);
    EXPECT_EQ(index.GetFileIndex().FindOrCreateFile(UINT128(5, 1), false), nullptr);
    ASSERT_EQ(index.GetFileIndex().FindOrCreateFileAlias(UINT128(6, 1), 1, u"Day", u"owner", false), lasting);
    // The blocks of the two expired aliases are now free for reuse, whereas before the last step
    // none were.
    EXPECT_FALSE(index.GetCache().GetFile().GetFreeBlocks().empty());
    // What remains is one file and one alias, plus less than two cache blocks. A leftover keyword,
    // map entry or set of values would show up here.
    EXPECT_LT(MeasureIndexFootprint(index), kKadFileFootprint + kKadAliasFootprint + 2 * CZnKadAliasCache::kBlockSize);

    // The one left reads back aged by its time in the file, as before.
    ASSERT_TRUE(index.GetCache().LoadFromCache_FileAlias(*lasting));
    // The two steps add up to 3000 seconds, far less than the 86400 this status was saved with, so
    // it must still read as live.
    ASSERT_NE(lasting->GetSubAttribute(FILE_ATTR_STATUS, true), nullptr);
}

} // namespace
