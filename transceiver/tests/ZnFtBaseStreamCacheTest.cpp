#include "transceiver/ZnFtBaseStreamCache.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"

namespace {

bool HasLine(const ZnDumpLines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CZnFtBaseStreamCache, StateNamesAndReady)
{
    EXPECT_EQ(CZnFtBaseStreamCache::GetStateName(0), "STATE_INIT");
    EXPECT_EQ(CZnFtBaseStreamCache::GetStateName(1), "STATE_READY");
    EXPECT_EQ(CZnFtBaseStreamCache::GetStateName(2), "Unknown 2");
    EXPECT_EQ(CZnFtBaseStreamCache::GetStateName(-1), "Unknown -1");

    platform::ManualClock clock(0, 1'700'000'000'000);
    platform::ScopedClock scoped(clock);
    CZnFtStreamCache_In cache;
    cache.ClearChanged();
    cache.SetReady();
    EXPECT_TRUE(cache.IsReady());
    EXPECT_TRUE(cache.IsChanged());
    EXPECT_EQ(cache.stateTime, 1'700'000'000);
    cache.ClearChanged();
    clock.Advance(5000);
    cache.SetReady();
    EXPECT_FALSE(cache.IsChanged());
    EXPECT_EQ(cache.stateTime, 1'700'000'000);
}

TEST(CZnFtBaseStreamCacheGroup, FindCacheByAliasIdTakesTheFirst)
{
    CZnFtStreamCacheGroup_LiveStream_In group;
    auto* a = static_cast<CZnFtBaseStreamCache*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &group));
    auto* b = static_cast<CZnFtBaseStreamCache*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &group));
    auto* c = static_cast<CZnFtBaseStreamCache*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, &group));
    ASSERT_TRUE(a && b && c);
    a->aliasId = 3;
    b->aliasId = 7;
    c->aliasId = 7;
    EXPECT_EQ(group.FindCacheByAliasId(7), b);
    EXPECT_EQ(group.FindCacheByAliasId(3), a);
    EXPECT_EQ(group.FindCacheByAliasId(9), nullptr);
    group.currentStreamAliasId = 7;
    ZnDumpLines lines;
    group.DumpDetails(lines, 0);
    EXPECT_TRUE(HasLine(lines, "Current Stream Alias ID:\t7"));
}

TEST(CZnFtBaseStreamCache, DumpOfAnInputCache)
{
    CZnFtStreamCache_In cache;
    cache.aliasId = 12;
    cache.isBroadcast = 1;
    cache.firstSequence = 100;
    cache.lastSequence = 160;
    cache.hashId = UINT128(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    ZnDumpLines lines;
    cache.DumpDetails(lines, 0);
    EXPECT_TRUE(HasLine(lines, "Hash ID:\t0123456789ABCDEFFEDCBA9876543210"));
    EXPECT_TRUE(HasLine(lines, "Alias ID:\t12"));
    EXPECT_TRUE(HasLine(lines, "Is Broadcast:\tyes"));
    EXPECT_TRUE(HasLine(lines, "Is Live Broadcast:\tyes"));
    EXPECT_TRUE(HasLine(lines, "First Block Sequence:\t100"));
    EXPECT_TRUE(HasLine(lines, "Last Block Sequence:\t160"));
    EXPECT_FALSE(HasLine(lines, "State:\tSTATE_INIT"));
}

} // namespace
