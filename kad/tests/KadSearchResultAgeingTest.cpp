/*
 * Ages search results under a hand-moved clock and checks that stored values gain age, lose
 * lifetime and drop out once it is used up. The fixture builds a keyword holding one alias value
 * and a file holding one source, both living 10000 seconds, and its tests hand one or both to
 * AgeingSearchSession. One overload works out the interval from the clock and a remembered time,
 * the other is given it. A separate test fills message bodies that carry a group or a detail and
 * destroys them through the base class.
 */
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadSearchResultAgeing.h"
#include "kad/ZnParamMessageWithDetail.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "kad/ZnParamMessageWithKeywordGroup.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

class SearchResultAgeing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock goes in before any value is created. TearDown must take it out again, because
        // it is a member and dies with the fixture.
        platform::SetClock(&clock);
        CZnKadFileAlias* alias =
            keyword.GetFileGroup(true)->FindOrCreateFileAlias(UINT128(1, 1), 1, u"n", u"o", true);
        alias->AddSubAttribute(5, 32, 0, 0, 10000, CZnVariant(u"g"));
        value = alias->GetSubAttribute(5, false);
        ZnKadContactInfo source;
        source.contactId = UINT128(2, 2);
        source.timeToLive = 10000;
        file.AddFileSource(source);
    }
    void TearDown() override { platform::SetClock(nullptr); }

    platform::ManualClock clock;
    CZnKadLocalIndex index;
    CZnKadKeyword keyword;
    CZnKadFile file;
    // Points into the keyword's alias, so it may be read only until ageing has removed that value.
    CZnKadFileSubAttribute* value = nullptr;
};

TEST_F(SearchResultAgeing, CalendarAgeingFollowsTheClockAndIgnoresSetBacks)
{
    // Passed by reference and moved to the current second even when nothing ages. After the
    // set-back of an hour, the next 2000 ms therefore count as 2 seconds and the age goes from 1
    // to 3.
    int64_t last = platform::Time64();
    struct Step { int64_t moveMs; int32_t result; uint32_t age; };
    const Step steps[] = {
        {0, 0, 0},            // same second
        {1500, 1, 1},
        {400, 0, 1},          // still within that second
        {-3600 * 1000, 0, 1}, // clock set back an hour: nothing, the time moves
        {2000, 1, 3},
    };
    for (const Step& s : steps) {
        clock.SetUnixTimeMs(clock.UnixTimeMs() + s.moveMs);
        EXPECT_EQ(AgeingSearchSession(index, last, &keyword, nullptr), s.result);
        EXPECT_EQ(value->age, s.age);
        EXPECT_EQ(last, platform::Time64());
    }
}

TEST_F(SearchResultAgeing, FixedAgeingReachesKeywordsFilesAndAliasesOnly)
{
    EXPECT_EQ(AgeingSearchSession(index, 120u, &keyword, &file), 1);
    EXPECT_EQ(value->age, 120u);
    // The interval is added to the age and taken from the lifetime: 9880 seconds are left, so the
    // later interval of 10000 uses them up.
    EXPECT_EQ(value->timeToLive, 10000u - 120);
    EXPECT_EQ(file.GetSourceGroup(false)->FindSource(UINT128(2, 2))->GetContactInfo().age, 120u);
    EXPECT_EQ(AgeingSearchSession(index, 60u, nullptr, nullptr), 1); // a store session: nothing to age
    EXPECT_EQ(AgeingSearchSession_Object(index, &index.GetFileIndex(), 5), 0);

    // Values that run out leave the result.
    EXPECT_EQ(AgeingSearchSession(index, 10000u, &keyword, &file), 1);
    EXPECT_TRUE(keyword.GetFileGroup(false)->IsEmpty());
    EXPECT_TRUE(file.GetSourceGroup(false)->IsEmpty());
}

// Bodies travel with what they carry and free it with themselves.
TEST(KadCarriers, BodiesOwnWhatTheyCarry)
{
    // Held by base pointer, so reset() must reach the derived destructor to free the carried
    // group.
    std::unique_ptr<CZnParamMessage> files = std::make_unique<CZnParamMessageWithFileGroup>();
    static_cast<CZnParamMessageWithFileGroup&>(*files).GetFileGroup().FindOrCreateFileAlias(UINT128(1, 1), 1, u"a",
                                                                                           u"b", true);
    std::unique_ptr<CZnParamMessage> keywords = std::make_unique<CZnParamMessageWithKeywordGroup>();
    static_cast<CZnParamMessageWithKeywordGroup&>(*keywords).GetKeywordGroup().FindOrCreateKeyword(UINT128(2, 2),
                                                                                                   u"k", true);
    std::unique_ptr<CZnParamMessage> detail = std::make_unique<CZnParamMessageWithDetail>();
    static_cast<CZnParamMessageWithDetail&>(*detail).GetDetail().SetParamString(23, u"name");
    EXPECT_EQ(static_cast<CZnParamMessageWithDetail&>(*detail).GetDetail().GetParamString(23), u"name");
    files.reset();
    keywords.reset();
    detail.reset(); // the leak checker sees anything left behind
}

} // namespace
