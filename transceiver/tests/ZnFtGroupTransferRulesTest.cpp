/*
 * Checks the pure arithmetic behind asking for and serving packet groups: request cost, room in
 * the window, waits, upload quotas, transfer scores and time-outs. Each test feeds literal inputs
 * to free functions and compares exact results, so rounding and clamping count as behaviour. No
 * state passes between rows or tests.
 */
#include "transceiver/ZnFtGroupTransferRules.h"

#include <gtest/gtest.h>

#include "transceiver/ZnFtBaseStreamPacketGroup.h"

namespace {

TEST(GroupTransferRules, RequestCost)
{
    // Cost is in milliseconds: 8192 bits are 1024 bytes, which take 500 ms at 2048 bytes/s. With 4
    // of 10 requests answered, 1.5 fail per success, and each adds ten fetch times: 500 * 15 =
    // 7500.
    struct Case { uint32_t maxBitRate; int32_t sent, received; uint32_t rate; uint64_t cost; };
    const Case cases[] = {
        {8192, 10, 4, 2048, 8000},            // 500 to fetch + 7500 for the failures
        {8192, 0, 0, 2048, 500 + 45000},      // no requests yet: ratio 100
        {8192, 10, 40, 2048, 500},            // ratio bounded to 1000
        {1000, 10, 10, 0, 1000},              // rate base at least 8192, rate at least 1024
        {8192, 10, 10, 0xFFFFFFFFu, 0},       // rate at most 10 MiB
        // Above 4.29 Mbit/s the product needs 64 bits.
        {5'000'000, 10, 10, 1024, 610351},
        {0xFFFFFFFEu, 10, 10, 1024, 524287999},
        // An unknown maximum bit rate counts as the floor.
        {0xFFFFFFFFu, 10, 10, 1024, 1000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ComputeRequestCost(RequestRateBase(c.maxBitRate), c.sent, c.received, c.rate), c.cost)
            << c.maxBitRate << " " << c.sent << "/" << c.received << " at " << c.rate;
}

TEST(GroupTransferRules, RoomBeforeTheGroupLeavesTheWindow)
{
    // A low index is closest to leaving the window. The 40-bit cost must fail even at the last
    // index, so it may not be narrowed to a signed 32-bit number, where it would become -1.
    struct Case { int32_t index, window; uint64_t cost; bool room; };
    const Case cases[] = {
        {22, 120, 8000, false}, {23, 120, 8000, true},
        {22, 60, 8000, true},   // a short window counts as 120 long
        {0, 1, 8000, true},     {2, 360, 0, false},   {15, 360, 0, true},
        {359, 360, 0xFFFFFFFFFFull, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HasRoomForRequest(c.index, c.window, c.cost), c.room) << c.index << " of " << c.window;
}

TEST(GroupTransferRules, WaitAndQuotaFollowTheTransferCapacity)
{
    const std::pair<int32_t, int64_t> waits[] = {{0, 8}, {499, 8}, {500, 6}, {999, 6}, {1000, 4}, {1999, 4}, {2000, 0}};
    for (const auto& [capacity, seconds] : waits)
        EXPECT_EQ(RequestWaitSeconds(capacity), seconds) << capacity;

    // From 30 behind on, the quota is the full 5 even at capacity 0. Nearer the edge it is the
    // capacity in thousands, rounded and kept within 1 to 5, so 1500 gives 2.
    struct Case { int32_t behind, capacity, quota; };
    const Case quotas[] = {
        {10, 1500, 2}, {30, 0, 5}, {200, 0, 5}, {0, 0, 1}, {0, 3000, 3},
        {29, 5000, 5}, {0, 0x7FFFFFFF, 5}, {-3, 0, 1},
    };
    for (const Case& c : quotas)
        EXPECT_EQ(ComputeUploadQuota(c.behind, c.capacity), c.quota) << c.behind << " behind, " << c.capacity;
}

TEST(GroupTransferRules, TransferScore)
{
    EXPECT_EQ(ComputeTransferScore(102400, 1500), 150);
    // The rate is divided by 1024 before multiplying: 1023 becomes 0, where multiplying first
    // would leave 4.
    EXPECT_EQ(ComputeTransferScore(1023, 5000), 0);
    EXPECT_EQ(ComputeTransferScore(0xFFFFFFFFu, 0x7FFFFFFF), 0x7FFFFFFF);
    EXPECT_EQ(ComputeTransferScore(102400, -5), 0);
}

TEST(GroupTransferRules, RequestTimeOuts)
{
    constexpr int32_t Q = PACKET_GROUP_STATE_REQUESTED;
    constexpr int32_t A = PACKET_GROUP_STATE_ACCEPTED;
    // A partialAge of -1 means no partial data is held; otherwise it is the milliseconds since
    // data last came.
    struct Case { const char* what; int32_t state; uint32_t elapsed; int32_t build; int64_t partialAge; bool out; };
    const Case cases[] = {
        {"requested, not yet", Q, 14999, 75, -1, false},
        {"requested, 15 s", Q, 15000, 75, -1, true},
        {"requested of an old peer waits 30 s", Q, 29999, 10, -1, false},
        {"requested of an old peer, 30 s", Q, 30000, 10, -1, true},
        {"accepted, not yet", A, 29999, 75, -1, false},
        {"accepted, 30 s and nothing pending", A, 30000, 75, -1, true},
        {"accepted, data on its way", A, 30000, 75, 200, false},
        {"accepted, data stalled", A, 45000, 75, 30000, true},
        {"accepted, trickling for two minutes", A, 120000, 75, 10, true},
        {"ready never times out", PACKET_GROUP_STATE_READY, 1000000, 75, -1, false},
        {"completed never times out", PACKET_GROUP_STATE_COMPLETED, 1000000, 75, -1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRequestTimedOut(c.state, c.elapsed, c.build, c.partialAge), c.out) << c.what;
}

} // namespace
