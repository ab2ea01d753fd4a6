/*
 * Checks how a channel's alias, a set of attributes each with an owner level, age and remaining
 * life, is kept up and merged with what other nodes publish. The tests put a stored attribute and
 * some measurements on one file, run an update, ageing or merge step, and read the attribute back
 * at the owner level. A manual clock stands still at kNow, so durations are made by setting the
 * file's times back from it. The file and its alias outlast a table row, so rows clear the
 * attributes they use first.
 */
#include "transceiver/ZnFtKadAliasUpkeep.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/ZnVariant.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Clock.h"
#include "transceiver/ZnChannelLink.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtFile_LiveStream.h"

namespace {

constexpr int64_t kNow = 1'800'000'000;
constexpr int32_t kOwner = kAliasOwnerLevel;

CZnVariant Number(uint32_t value) {
    CZnVariant v;
    v.SetUInt(value);
    return v;
}

// Holds a running live stream file with the clock fixed at kNow. It starts as neither owned nor
// alive; tests that need those states set isOwned or call MakeAlive.
class AliasUpkeep : public ::testing::Test {
protected:
    AliasUpkeep() {
        file.fileHash = UINT128(7, 9);
        file.fileName = u"Harbour Radio";
        file.ownerName = u"harbour.example";
        file.fileType = 1;
        file.state = FILE_STATE_RUNNING;
        file.stateTime = kNow;
    }
    // Runs before any member is destroyed, so the alias and stream caches go while the file and
    // the clock are still whole.
    ~AliasUpkeep() override { file.DeleteAllChildren(); }

    CZnKadFileAlias& Alias() { return *CZnFileTransceiverThread::GetFileAlias(&file); }
    // Sees the owner level only and gives null when nothing is held there. A value stored at level
    // 1 does not show up here.
    const CZnKadFileSubAttribute* Owned(int32_t index) { return Alias().FindSubAttribute(index, kOwner); }
    // A stream cache that makes the file's stream alive.
    void MakeAlive() {
        auto* caches = static_cast<CZnFtStreamCacheGroup_LiveStream_In*>(CZnContainerObject::FindOrCreateChild(
            &file, CZnFtStreamCacheGroup_LiveStream_In::GetThisClass()));
        auto* cache = static_cast<CZnFtStreamCache_In*>(
            CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, caches));
        // The group names its current stream by alias id, so the cache and the group must carry
        // the same number for the stream to be found.
        cache->aliasId = 1;
        caches->currentStreamAliasId = 1;
    }

    platform::ManualClock clock{1000, kNow * 1000};
    // Must follow clock, which it refers to, and precede file. Members are destroyed in reverse
    // order, so the file never outlives the installed clock.
    platform::ScopedClock scopedClock{clock};
    CZnFtFile_WmsLiveStream file;
};

TEST(AliasRepublishThreshold, FallsFromAnHourToHalfAnHourAsTheNumberGrows) {
    // Each step takes 200 s off 3600, with the number held between 0 and 9: 5 gives 3600 - 1000 =
    // 2600, and 40 counts as 9 and gives 1800.
    const std::pair<int64_t, uint32_t> cases[] = {{-4, 3600}, {0, 3600}, {1, 3400}, {5, 2600}, {9, 1800}, {40, 1800}};
    for (const auto& [r, seconds] : cases)
        EXPECT_EQ(AliasRepublishThreshold(r), seconds) << r;
}

TEST_F(AliasUpkeep, StringValuesRestartTheirAgeOnlyWhenTheyChange) {
    struct Case {
        const char16_t* held; // null: no owner value yet
        uint32_t ttl;
        const char16_t* text;
        bool present;
        const char16_t* value;
        uint32_t age;
        uint32_t ttlAfter;
    };
    // The stored age is 77, so 77 afterwards means the value was left alone and 0 means it was
    // written anew. The life is only ever raised here: 500 grows to kAliasPublishTtl, while
    // 9000000 is not cut. An empty text adds nothing where no value exists, but blanks an existing
    // one and keeps the attribute.
    const Case cases[] = {
        {nullptr, 0, u"", false, nullptr, 0, 0},                     // nothing to add
        {nullptr, 0, u"Jazz", true, u"Jazz", 0, kAliasPublishTtl},   // added
        {u"Jazz", 500, u"Jazz", true, u"Jazz", 77, kAliasPublishTtl}, // kept, lives longer
        {u"Jazz", 9000000, u"Jazz", true, u"Jazz", 77, 9000000},      // a longer life stays
        {u"Jazz", 500, u"Blues", true, u"Blues", 0, kAliasPublishTtl},
        {u"Jazz", 500, u"", true, u"", 0, kAliasPublishTtl}, // cleared
    };
    for (const Case& c : cases) {
        // Without this, the value left by the row before would be taken for the held one.
        RemoveAliasAttribute(Alias(), ZN_ALIAS_ATTR_GENRE);
        if (c.held)
            Alias().AddSubAttribute(ZN_ALIAS_ATTR_GENRE, kOwner, 0, 77, c.ttl, CZnVariant(c.held));
        SetAliasStringAttribute(c.text, &file, ZN_ALIAS_ATTR_GENRE);
        const CZnKadFileSubAttribute* sub = Owned(ZN_ALIAS_ATTR_GENRE);
        ASSERT_EQ(sub != nullptr, c.present);
        if (!sub)
            continue;
        EXPECT_EQ(sub->value.GetString(), c.value);
        EXPECT_EQ(sub->age, c.age);
        EXPECT_EQ(sub->timeToLive, c.ttlAfter);
    }
}

TEST_F(AliasUpkeep, IntegerValuesTakeTheGivenAgeWhenChangedOrForced) {
    struct Case {
        std::optional<uint32_t> held;
        uint32_t value;
        uint32_t ttl;
        bool force;
        bool result;
        std::optional<uint32_t> after;
        uint32_t age;
        uint32_t ttlAfter;
    };
    // The held value has age 50 and life 3000. The life becomes the larger of held and given, so a
    // given 10 or 0 leaves 3000, and a life of 0 stops only the making of a new attribute. The
    // result tells whether the attribute exists afterwards, not whether it changed: the third row
    // returns true although value and age stay.
    const Case cases[] = {
        {std::nullopt, 4, 0, true, false, std::nullopt, 0, 0}, // no life: nothing is made
        {std::nullopt, 4, 100, false, true, 4, 900, 100},
        {4, 4, 8000, false, true, 4, 50, 8000}, // same value: only the life grows
        {4, 4, 10, true, true, 4, 900, 3000},   // forced: the age too
        {4, 6, 0, false, true, 6, 900, 3000},   // changed: value and age
    };
    for (const Case& c : cases) {
        RemoveAliasAttribute(Alias(), ZN_ALIAS_ATTR_AUDIENCE);
        if (c.held)
            Alias().AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, kOwner, 0, 50, 3000, Number(*c.held));
        EXPECT_EQ(SetAliasIntegerAttribute(&file, c.value, ZN_ALIAS_ATTR_AUDIENCE, 900, c.ttl, c.force), c.result);
        const CZnKadFileSubAttribute* sub = Owned(ZN_ALIAS_ATTR_AUDIENCE);
        ASSERT_EQ(sub != nullptr, c.after.has_value());
        if (!sub)
            continue;
        EXPECT_EQ(sub->value.GetUInt(), *c.after);
        EXPECT_EQ(sub->age, c.age);
        EXPECT_EQ(sub->timeToLive, c.ttlAfter);
    }
}

TEST_F(AliasUpkeep, AudienceIsRepublishedWhenItRoseOrTheStoredOneGrewOld) {
    struct Case {
        const char* what;
        bool alive;
        int64_t stableFor;
        int32_t detailResults;
        int32_t previous;
        int32_t current;
        std::optional<uint32_t> stored;
        uint32_t storedAge;
        uint32_t value; // expected afterwards (the stored one when unchanged)
        uint32_t age;
    };
    // The candidate is the larger of the two round counts, so 2 and 7 give 7. A rise is published
    // at once, while a fall waits for the stored age to pass the republish threshold. With nobody
    // found that threshold is 3600 s, so 3000 s keeps the 5 and 4000 s replaces it, by 1 and not
    // 0. An idle channel only changes a value that is already stored, and writes it with
    // kAliasIdleAge instead of age 0.
    const Case cases[] = {
        {"alive, too early", true, 30, 0, 9, 9, std::nullopt, 0, 0, 0},
        {"alive, first value", true, 60, 0, 3, 9, std::nullopt, 0, 9, 0},
        {"alive, enough results count as stable", true, 0, 5, 3, 0, std::nullopt, 0, 3, 0},
        {"alive, risen", true, 60, 0, 2, 7, 5, 100, 7, 0},
        {"alive, none found, 4000 s old: down to 1", true, 60, 0, 0, 0, 5, 4000, 1, 0},
        {"alive, none found, 3000 s old: kept", true, 60, 0, 0, 0, 5, 3000, 5, 3000},
        {"alive, fresh and nobody last round", true, 60, 0, 0, 3, 5, 1000, 5, 1000},
        {"idle, no stored value", false, 60, 0, 0, 0, std::nullopt, 0, 0, 0},
        {"idle, fresh value and none found", false, 600, 0, 0, 0, 5, 100, 5, 100},
        {"idle, old value, not stable 15 s", false, 10, 0, 0, 0, 5, 4000, 5, 4000},
        {"idle, old value lowered", false, 15, 0, 0, 0, 5, 4000, 1, kAliasIdleAge},
        {"idle, risen", false, 0, 0, 8, 0, 5, 100, 8, kAliasIdleAge},
    };
    for (const Case& c : cases) {
        RemoveAliasAttribute(Alias(), ZN_ALIAS_ATTR_AUDIENCE);
        // The clock does not move, so setting the start of the state back is what makes the file
        // stable for that many seconds.
        file.stateTime = kNow - c.stableFor;
        file.detailResults = c.detailResults;
        file.previousRoundSources = c.previous;
        file.currentRoundSources = c.current;
        // The life of 1000 does not clash with a stored age of 4000: the life is what remains, and
        // the age counts up separately.
        if (c.stored)
            Alias().AddSubAttribute(ZN_ALIAS_ATTR_AUDIENCE, kOwner, 0, c.storedAge, 1000, Number(*c.stored));
        if (c.alive)
            UpdateFileAlias_AudienceAlive(&file);
        else
            UpdateFileAlias_AudienceIdle(&file);
        const CZnKadFileSubAttribute* sub = Owned(ZN_ALIAS_ATTR_AUDIENCE);
        // In the table a value of 0 with nothing stored means that no attribute may be made, not
        // that a 0 is published.
        if (!c.stored && c.value == 0) {
            EXPECT_EQ(sub, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(sub, nullptr) << c.what;
        EXPECT_EQ(sub->value.GetUInt(), c.value) << c.what;
        EXPECT_EQ(sub->age, c.age) << c.what;
    }
}

TEST_F(AliasUpkeep, QualityAndBitRateFollowTheMeasuredStream) {
    struct Case {
        const char* what;
        int kind; // 0 quality alive, 1 quality idle, 2 bit rate
        int64_t stableFor;
        int32_t detailResults;
        std::optional<uint32_t> measured;
        std::optional<uint32_t> stored;
        uint32_t storedAge;
        std::optional<uint32_t> value;
        uint32_t age;
    };
    // A lower quality has to wait for the threshold of the measured value, not the stored one: 640
    // counts as 6, giving 3600 - 6 * 200 = 2400 s, so 2000 s keeps the 900 and 2401 s does not.
    // The stored 900 would count as 9 and give 1800 s, and the first of these would fail. Dropping
    // an idle quality writes 0 and keeps the attribute. For the bit rate only the number of
    // results counts: 4 are too few even after 600 s, and 5 are enough at once.
    const Case cases[] = {
        {"quality first", 0, 60, 0, 640, std::nullopt, 0, 640, 0},
        {"quality not measured", 0, 60, 0, std::nullopt, std::nullopt, 0, std::nullopt, 0},
        {"quality lower, young", 0, 60, 0, 640, 900, 2000, 900, 2000},
        {"quality lower, past the threshold of 6", 0, 60, 0, 640, 900, 2401, 640, 0},
        {"quality risen", 0, 60, 0, 950, 900, 10, 950, 0},
        {"idle quality kept while young and unstable", 1, 60, 0, std::nullopt, 700, 100, 700, 100},
        {"idle quality dropped when stable 120 s", 1, 120, 0, std::nullopt, 700, 100, 0, kAliasIdleAge},
        {"idle quality dropped when old", 1, 60, 0, std::nullopt, 700, 3601, 0, kAliasIdleAge},
        {"bit rate needs enough results", 2, 600, 4, 96000, std::nullopt, 0, std::nullopt, 0},
        {"bit rate first", 2, 0, 5, 96000, std::nullopt, 0, 96000, 0},
        {"bit rate unchanged", 2, 0, 5, 96000, 96000, 40, 96000, 40},
        {"bit rate of 0 is no measure", 2, 0, 5, 0, 64000, 40, 64000, 40},
    };
    for (const Case& c : cases) {
        // The bit rate has its own attribute, while both quality updates work on the same one.
        const int32_t index = c.kind == 2 ? ZN_ALIAS_ATTR_BITRATE : ZN_ALIAS_ATTR_QUALITY;
        RemoveAliasAttribute(Alias(), index);
        file.stateTime = kNow - c.stableFor;
        file.detailResults = c.detailResults;
        if (c.stored)
            Alias().AddSubAttribute(index, kOwner, 0, c.storedAge, 1000, Number(*c.stored));
        if (c.kind == 0)
            UpdateFileAlias_QualityAlive(&file, c.measured);
        else if (c.kind == 1)
            UpdateFileAlias_QualityIdle(&file);
        else
            UpdateFileAlias_Bitrate(&file, c.measured);
        const CZnKadFileSubAttribute* sub = Owned(index);
        ASSERT_EQ(sub != nullptr, c.value.has_value()) << c.what;
        if (!sub)
            continue;
        EXPECT_EQ(sub->value.GetUInt(), *c.value) << c.what;
        EXPECT_EQ(sub->age, c.age) << c.what;
    }
}

TEST_F(AliasUpkeep, AgeingRemovesExpiredValuesAndKeepsRegisteredWhileOthersLive) {
    constexpr uint32_t kDay = 86400;
    struct Case {
        const char* what;
        uint32_t elapsed;
        uint32_t genreTtl;
        bool withRegistered;
        bool genreStays;
        uint32_t genreTtlAfter;
        bool registeredStays;
    };
    // The life is first cut to 365 days and then lowered by the elapsed time: 730 days become 365,
    // less 10 leaves 355. The registered value has a life of one day, so it has run out in both
    // rows that use it; what keeps it is another attribute that is still alive after the ageing.
    const Case cases[] = {
        {"200 days on a 40-day value", 200 * kDay, 40 * kDay, false, false, 0, false},
        {"two years cut to one, then lowered", 10 * kDay, 730 * kDay, false, true, 355 * kDay, false},
        {"registered expires but a genre lives", 10 * kDay, 40 * kDay, true, true, 30 * kDay, true},
        {"registered goes with the last other value", 200 * kDay, 40 * kDay, true, false, 0, false},
    };
    for (const Case& c : cases) {
        // Empties the whole alias, since the registered value sits at level 1 and one surviving
        // attribute would change whether it is kept.
        Alias().DeleteAllChildren();
        Alias().AddSubAttribute(ZN_ALIAS_ATTR_GENRE, kOwner, 0, 5, c.genreTtl, CZnVariant(u"Jazz"));
        if (c.withRegistered)
            Alias().AddSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 1, 0, 5, kDay, Number(4));
        // Ageing takes the elapsed time from the last sync to the clock's now, so this has to be
        // set anew for each row.
        file.lastSyncTime = kNow - c.elapsed;
        EXPECT_TRUE(CZnFileTransceiverThread::AgeFileAlias(&file)) << c.what;
        const CZnKadFileSubAttribute* genre = Owned(ZN_ALIAS_ATTR_GENRE);
        ASSERT_EQ(genre != nullptr, c.genreStays) << c.what;
        if (genre) {
            EXPECT_EQ(genre->timeToLive, c.genreTtlAfter) << c.what;
            // The age grows by the full elapsed time, even where the life was cut first.
            EXPECT_EQ(genre->age, 5 + c.elapsed) << c.what;
        }
        EXPECT_EQ(Alias().FindSubAttribute(ZN_ALIAS_ATTR_REGISTERED, 1) != nullptr, c.registeredStays) << c.what;
    }
    file.lastSyncTime = kNow;
    EXPECT_FALSE(CZnFileTransceiverThread::AgeFileAlias(&file)); // no time passed
}

TEST_F(AliasUpkeep, AnOwnedAliveChannelPublishesItsValuesButNeverAHiddenSource) {
    CZnFileTransceiverThread machine;
    file.isOwned = 1;
    file.genre = u"Jazz";
    file.sourceUrl = u"mmsh://127.0.0.1:8080/live";
    MakeAlive();
    ASSERT_TRUE(machine.UpdateFileAlias(&file));
    EXPECT_TRUE(IsChannelLink(file.publishUrl)); // made for the channel
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_GENRE)->value.GetString(), u"Jazz");
    // The flag is published as hideSource plus one, so 1 says the source is open and 2 says it is
    // hidden.
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_HIDE_SOURCE)->value.GetUInt(), 1u);
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_SOURCE_URL)->value.GetString(), file.sourceUrl);
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_PUBLISH_URL)->value.GetString(), file.publishUrl);
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_DISPLAY_NAME), nullptr); // empty texts add nothing

    file.hideSource = 1;
    // A second source address at level 1, beside the one the first update published at the owner
    // level. Hiding the source has to remove both, or the address would still go out under another
    // level.
    Alias().AddSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, 1, 0, 0, 5000, CZnVariant(u"mmsh://elsewhere/"));
    ASSERT_TRUE(machine.UpdateFileAlias(&file));
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_HIDE_SOURCE)->value.GetUInt(), 2u);
    // This lookup names no level, unlike Owned, so it also finds a value left at level 1.
    EXPECT_EQ(Alias().GetSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, false), nullptr);

    CZnKadFileAlias outgoing;
    outgoing.AddSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, kOwner, 0, 0, 5000, CZnVariant(u"mmsh://x/"));
    // An outgoing alias is a separate object that updating the file's own alias does not reach, so
    // it needs its own stripping. The address was its only attribute, hence nothing remains.
    StripHiddenSource(file, outgoing);
    EXPECT_FALSE(outgoing.HasAttributes());
}

TEST_F(AliasUpkeep, OtherNodesCannotReplaceWhatThisNodeOwns) {
    CZnKadFileAlias learned;
    learned.MergeFrom(Alias(), true, false);
    for (int32_t index : {ZN_ALIAS_ATTR_SOURCE_URL, ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL,
                          ZN_ALIAS_ATTR_PLAYER_ANNOUNCE_URL, ZN_ALIAS_ATTR_GENRE})
        learned.AddSubAttribute(index, kOwner, 0, 0, 5000, CZnVariant(u"http://evil.example/"));
    // The own address has age 60 and the learned one age 0 at the same level, so it is ownership
    // and not freshness that keeps it.
    Alias().AddSubAttribute(ZN_ALIAS_ATTR_SOURCE_URL, kOwner, 0, 60, 5000, CZnVariant(u"mmsh://mine/"));

    file.isOwned = 1;
    MergeLearnedAlias(file, Alias(), learned);
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_SOURCE_URL)->value.GetString(), u"mmsh://mine/");
    // The announce addresses are refused although this node holds none itself: for an owned
    // channel a missing value is not a gap for others to fill.
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL), nullptr);
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_PLAYER_ANNOUNCE_URL), nullptr);
    EXPECT_NE(Owned(ZN_ALIAS_ATTR_GENRE), nullptr); // descriptive values are still learned

    file.isOwned = 0; // a watcher takes what the network knows
    // The same learned alias is merged again with only isOwned changed, so the test relies on the
    // first merge having left the refused addresses in it.
    MergeLearnedAlias(file, Alias(), learned);
    EXPECT_EQ(Owned(ZN_ALIAS_ATTR_SOURCE_URL)->value.GetString(), u"http://evil.example/");
    EXPECT_NE(Owned(ZN_ALIAS_ATTR_STARTUP_ANNOUNCE_URL), nullptr);
}

TEST_F(AliasUpkeep, KeywordsComeFromNameGenreAuthorPublisherAndKeywordsOnce) {
    file.genre = u"jazz";
    file.keywords = u"Harbour, late-night";
    // Stored at level 1, which shows that the author is not looked for at the owner level alone.
    Alias().AddSubAttribute(ZN_ALIAS_ATTR_AUTHOR, 1, 0, 0, 5000, CZnVariant(u"Ann"));
    Alias().AddSubAttribute(ZN_ALIAS_ATTR_COPYRIGHT, 1, 0, 0, 5000, CZnVariant(u"notakeyword"));
    ZnStringList keywords;
    CollectFileKeywords(file, keywords);
    std::vector<std::u16string> got;
    for (const std::u16string& keyword : keywords)
        got.push_back(keyword);
    EXPECT_EQ(got, (std::vector<std::u16string>{u"Harbour", u"Radio", u"jazz", u"Ann", u"late", u"night"}));
}

} // namespace
