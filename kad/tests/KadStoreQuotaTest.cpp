// The store quota on its own: a sender's rate refills in seconds, what it holds only
// as time goes by.
#include <gtest/gtest.h>

#include <vector>

#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadStoreQuota.h"

namespace {

using Q = CZnKadStoreQuota;

// Takes and holds one small record of the address; whether it was admitted.
bool StoreOne(Q& quota, const std::vector<uint8_t>& from, uint32_t tick = 0) {
    const Q::Admission admission = quota.TakeRecord(from, 100, tick);
    if (admission.admitted)
        quota.Hold(admission, 1, 100);
    return admission.admitted;
}

TEST(KadStoreQuota, ASendersRateRefillsWithinHalfAMinuteAndItsHoldingStays) {
    Q quota;
    const std::vector<uint8_t> from = MakeIpv4SockAddr(0x0A000001, 4000);
    // A burst of records at once, then the rate is spent.
    for (int i = 0; i < Q::kBurstRecords; ++i)
        ASSERT_TRUE(quota.TakeRecord(from, 100, 0).admitted) << i;
    EXPECT_FALSE(quota.TakeRecord(from, 100, 0).admitted);
    // A second gives back a second's share, half a minute all of it.
    const int perSecond = int(Q::kBurstRecords * 1000 / Q::kRefillMs);
    int again = 0;
    while (quota.TakeRecord(from, 100, 1000).admitted)
        ++again;
    EXPECT_GE(again, perSecond - 1);
    EXPECT_LE(again, perSecond + 1);
    again = 0;
    while (quota.TakeRecord(from, 100, uint32_t(1000 + Q::kRefillMs)).admitted)
        ++again;
    EXPECT_EQ(again, Q::kBurstRecords);

    // What a sender holds does not come back with its rate: it goes down by the whole
    // share in a day, and a record is taken again once one has gone.
    Q holding;
    holding.SetRecordsPerSender(10);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(StoreOne(holding, from));
    EXPECT_FALSE(StoreOne(holding, from));
    EXPECT_FALSE(StoreOne(holding, from, uint32_t(Q::kRefillMs)));
    const uint32_t twoTenths = uint32_t(Q::kHoldingDrainMs / 10 * 2 + 1000);
    EXPECT_TRUE(StoreOne(holding, from, twoTenths));
    EXPECT_TRUE(StoreOne(holding, from, twoTenths));
    EXPECT_FALSE(StoreOne(holding, from, twoTenths));
}

} // namespace
