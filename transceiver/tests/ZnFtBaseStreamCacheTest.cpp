/*
 * Checks the stream cache on its own, inside its cache group, and filled with a real ASF file. A
 * cache group owns caches, and a cache owns a stream header and a list of packet groups, which in
 * turn own their packets. The header supplies the sequence comparison that keeps the groups in
 * order, so it is created and parsed before packets are filed.
 */
#include "transceiver/ZnFtBaseStreamCache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "AsfTestFiles.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroup.h"
#include "transceiver/ZnFtBaseStreamPacketGroupGroup.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamPacket_Asf.h"

namespace {

// Matches whole lines only, so label, tab and value must all be exact.
bool HasLine(const std::vector<std::string>& lines, const std::string& line)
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
    // Clears the flag first, so that only SetReady can have set it when it is checked below.
    cache.ClearChanged();
    cache.SetReady();
    EXPECT_TRUE(cache.IsReady());
    EXPECT_TRUE(cache.IsChanged());
    // The clock counts milliseconds and stateTime whole seconds, so 1,700,000,000,000 becomes
    // 1,700,000,000.
    EXPECT_EQ(cache.stateTime, 1'700'000'000);
    cache.ClearChanged();
    clock.Advance(5000);
    // The cache is already ready, so this call changes nothing. Five seconds have passed, and a
    // new stamp would read 1,700,000,005.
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
    // Both b and c carry alias 7, and b wins because it was added first.
    EXPECT_EQ(group.FindCacheByAliasId(7), b);
    EXPECT_EQ(group.FindCacheByAliasId(3), a);
    EXPECT_EQ(group.FindCacheByAliasId(9), nullptr);
    group.currentStreamAliasId = 7;
    auto lines = asftest::DumpLines(group);
    EXPECT_TRUE(HasLine(lines, "Current Stream Alias ID:\t7"));
}

TEST(CZnFtBaseStreamCache, DumpOfAnInputCache)
{
    CZnFtStreamCache_In cache;
    cache.aliasId = 12;
    cache.isBroadcast = 1;
    cache.firstSequence = 100;
    cache.lastSequence = 160;
    // The dump prints the first 64-bit half before the second, in capitals and with leading zeros.
    cache.hashId = UINT128(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
    auto lines = asftest::DumpLines(cache);
    EXPECT_TRUE(HasLine(lines, "Hash ID:\t0123456789ABCDEFFEDCBA9876543210"));
    EXPECT_TRUE(HasLine(lines, "Alias ID:\t12"));
    EXPECT_TRUE(HasLine(lines, "Is Broadcast:\tyes"));
    EXPECT_TRUE(HasLine(lines, "Is Live Broadcast:\tyes"));
    EXPECT_TRUE(HasLine(lines, "First Block Sequence:\t100"));
    EXPECT_TRUE(HasLine(lines, "Last Block Sequence:\t160"));
    // A cache still in its initial state gets no such state line in the dump.
    EXPECT_FALSE(HasLine(lines, "State:\tSTATE_INIT"));
}

// A cache filled with every packet of a real file, one group per second of send
// time, the way media-server packets are filed; deleting the cache frees it all.
TEST(CZnFtBaseStreamCache, HoldsARealStreamBySecond)
{
    ASF_REQUIRE_FFMPEG();
    const std::string path = asftest::MakeAsf("live.asf", "", "asf_stream");
    ASSERT_FALSE(path.empty());
    const auto split = asftest::SplitFramed(asftest::ReadFileBytes(path));

    auto* group = new CZnFtStreamCacheGroup_LiveStream_In;
    auto* cache = static_cast<CZnFtStreamCache_In*>(
        CZnContainerObject::CreateChild(CZnFtStreamCache_In::GetThisClass(), false, group));
    ASSERT_NE(cache, nullptr);
    // Asking for the header doesn't create one. It is null until GetOrCreateStreamHeader is
    // called, and after that both calls give the same object.
    EXPECT_EQ(cache->GetStreamHeader(), nullptr);
    auto* header = static_cast<CZnFtStreamHeader_Asf*>(cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass()));
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(cache->GetStreamHeader(), header);
    ZnByteBuffer headerBytes;
    headerBytes.WriteBytes(split.header.data(), static_cast<int32_t>(split.header.size()));
    ASSERT_GT(AsfHeaderParser(headerBytes, header->GetInfo()), 0);
    cache->SetReady();
    CZnFtBaseStreamPacketGroupGroup* groups = cache->GetPacketGroups();
    ASSERT_EQ(cache->GetPacketGroups(), groups);

    std::map<int32_t, int32_t> packetsPerSecond;
    for (const auto& bytes : split.packets) {
        ZnByteBuffer buffer;
        buffer.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        auto* packet = new CZnFtStreamPacket_Asf;
        // The parser must use up the whole packet; a smaller count would mean that bytes were left
        // over.
        ASSERT_EQ(CZnFtStreamPacket_Asf::Parse(*packet, buffer), static_cast<int32_t>(bytes.size()));
        // Whole seconds of send time form the sequence: packets sent at 2,000 and 2,999 ms both go
        // to group 2.
        const auto sequence = static_cast<int32_t>(packet->GetSendTime() / 1000);
        ++packetsPerSecond[sequence];
        CZnFtBaseStreamPacketGroup* target = groups->FindGroup(sequence);
        if (!target) {
            target = new CZnFtStreamPacketGroup_AsfMedia;
            // The sequence is set before the group joins the list, because the list files its
            // children by sequence for FindGroup.
            target->SetSequence(sequence);
            target->SetState(PACKET_GROUP_STATE_INCOMPLETE);
            // Null means that the new group belongs at the end. Otherwise it goes in front of the
            // group returned, which keeps the list in order even when a second turns up late.
            CZnFtBaseStreamPacketGroup* before = FindInsertPositionBySequence(*groups, *header, sequence);
            if (before)
                groups->InsertBefore(before, target);
            else
                groups->AddChild(target);
        }
        target->AddChild(packet);
    }

    ASSERT_EQ(groups->GetCount(), static_cast<int32_t>(packetsPerSecond.size()));
    // The list is in ring order and every group is found under its second.
    int32_t previous = -1;
    for (CZnObject* child = groups->GetFirstChild(); child; child = groups->GetNextChild(child)) {
        auto* g = static_cast<CZnFtBaseStreamPacketGroup*>(child);
        if (previous >= 0) {
            // The comparison must be strictly below zero, so two groups of the same second would
            // fail here too. The ring comparison is used because plain numbers stop being
            // ascending where the ring wraps.
            EXPECT_LT(header->CompareSequence(static_cast<uint32_t>(previous), static_cast<uint32_t>(g->GetSequence())), 0);
        }
        previous = g->GetSequence();
        EXPECT_EQ(groups->FindGroup(g->GetSequence()), g);
        EXPECT_EQ(g->GetCount(), packetsPerSecond[g->GetSequence()]);
        // One step up from a packet group is the list, two steps up is the cache.
        EXPECT_EQ(CZnObject::GetAncestor(g, 2), cache);
    }
    delete group; // the cache, its header, its groups and their packets go with it
}

} // namespace
