// The store quota on its own: a sender's rate refills in seconds, what it holds only
// as time goes by.
#include <gtest/gtest.h>

#include <vector>

#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadStoreQuota.h"

namespace {

using Q = CZnKadStoreQuota;

// Takes and holds one small record of the address (a new file of 100 bytes, into an
// index that holds `files` files); whether it was stored.
bool StoreOne(Q& quota, const std::vector<uint8_t>& from, uint32_t tick = 0, int64_t files = 0) {
    const Q::Admission admission = quota.TakeRecord(from, 100, tick);
    Q::Growth adding;
    adding.records = 1;
    adding.files = 1;
    adding.bytes = 100;
    if (!quota.MayAdd(admission, adding, files, 0))
        return false;
    quota.Hold(admission, adding);
    return true;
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

TEST(KadStoreQuota, AHandfulOfHostsEachTakesAtMostHalfOfWhatIsFreeAndARestoreIsAlwaysTaken) {
    // 1,000 files, 900 of them outside the reserve; each host's share is the whole index,
    // so that only the room left for the others bounds it.
    Q quota;
    quota.SetMaxFiles(1000);
    quota.SetFilesPerSender(1000);
    int64_t files = 0;
    std::vector<int64_t> taken;
    for (uint32_t host = 0; host < 4; ++host) {
        const std::vector<uint8_t> from = MakeIpv4SockAddr(0x0A000010 + host, 4000);
        int64_t own = 0;
        for (int i = 0; i < 1000 && StoreOne(quota, from, 0, files + own); ++i)
            ++own;
        files += own;
        taken.push_back(own);
    }
    // Half of the 900, half of the rest, and so on: each host holds at most what it
    // leaves free.
    const int64_t expected[] = {450, 225, 112, 56};
    for (size_t host = 0; host < taken.size(); ++host)
        EXPECT_EQ(taken[host], expected[host]) << host;
    // An honest sender that already holds a few records still finds room.
    const std::vector<uint8_t> honest = MakeIpv4SockAddr(0x0A000020, 4000);
    int64_t honestFiles = 0;
    for (int i = 0; i < 10 && StoreOne(quota, honest, 0, files); ++i, ++files)
        ++honestFiles;
    EXPECT_EQ(honestFiles, 10);

    // What adds nothing is taken from a sender past its holding into a full index; one
    // byte more is not.
    const std::vector<uint8_t> first = MakeIpv4SockAddr(0x0A000010, 4000);
    const Q::Admission again = quota.TakeRecord(first, 100, 0);
    ASSERT_TRUE(again.admitted);
    Q::Growth nothing;
    EXPECT_TRUE(quota.MayAdd(again, nothing, 1000, 20000));
    Q::Growth oneByte;
    oneByte.bytes = 1;
    quota.SetMaxStoredBytes(quota.GetStoredBytes());
    EXPECT_FALSE(quota.MayAdd(again, oneByte, 1000, 20000));
}

} // namespace
