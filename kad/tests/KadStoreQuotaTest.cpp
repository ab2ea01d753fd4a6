// The store quota on its own: who counts as one sender, how its rate refills, and
// how a full table of senders makes room.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadStoreQuota.h"

namespace {

using Q = CZnKadStoreQuota;

std::vector<uint8_t> Ipv6(const char* text, uint16_t port = 4000) {
    // Text of eight groups, each four hex digits, e.g. "2001:0db8:0000:0001:0000:0000:0000:0001".
    uint8_t bytes[16] = {};
    for (int i = 0; i < 8; ++i) {
        const unsigned group = unsigned(std::stoul(std::string(text + i * 5, 4), nullptr, 16));
        bytes[2 * i] = uint8_t(group >> 8);
        bytes[2 * i + 1] = uint8_t(group);
    }
    return MakeIpv6SockAddr(bytes, port);
}

// Takes and holds one small record of the address; whether it was admitted.
bool StoreOne(Q& quota, const std::vector<uint8_t>& from, uint32_t tick = 0) {
    const Q::Admission admission = quota.TakeRecord(from, 100, tick);
    if (admission.admitted)
        quota.Hold(admission, 1, 100);
    return admission.admitted;
}

TEST(KadStoreQuota, SendersAreCountedByHostAnIpv6SiteByItsSlash64AndAMappedAddressAsItsIpv4) {
    struct Case {
        const char* name;
        std::vector<uint8_t> first, second;
        bool shared;
    };
    const Case cases[] = {
        {"one IPv4 address, two ports", MakeIpv4SockAddr(0x0A000001, 4000), MakeIpv4SockAddr(0x0A000001, 5000), true},
        {"two IPv4 addresses", MakeIpv4SockAddr(0x0A000001, 4000), MakeIpv4SockAddr(0x0A000002, 4000), false},
        {"one /64", Ipv6("2001:0db8:0001:0002:0000:0000:0000:0001"), Ipv6("2001:0db8:0001:0002:ffff:1234:5678:9abc"),
         true},
        {"two /64s", Ipv6("2001:0db8:0001:0002:0000:0000:0000:0001"), Ipv6("2001:0db8:0001:0003:0000:0000:0000:0001"),
         false},
        {"an IPv4 address and its mapped form", MakeIpv4SockAddr(0x0A000001, 4000),
         Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0001"), true},
        {"the mapped forms of two IPv4 addresses", Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0001"),
         Ipv6("0000:0000:0000:0000:0000:ffff:0a00:0002"), false},
    };
    for (const Case& c : cases) {
        Q quota;
        quota.SetRecordsPerSender(3);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(StoreOne(quota, c.first)) << c.name;
        // The first has its holding; the second has one of its own unless it is the same sender.
        EXPECT_FALSE(StoreOne(quota, c.first)) << c.name;
        EXPECT_EQ(StoreOne(quota, c.second), !c.shared) << c.name;
        EXPECT_EQ(Q::SenderKey(c.first) == Q::SenderKey(c.second), c.shared) << c.name;
    }
}

TEST(KadStoreQuota, ASendersRateRefillsWithinAMinuteAndItsHoldingStays) {
    Q quota;
    const std::vector<uint8_t> from = MakeIpv4SockAddr(0x0A000001, 4000);
    // A burst of records at once, then the rate is spent.
    for (int i = 0; i < Q::kBurstRecords; ++i)
        ASSERT_TRUE(quota.TakeRecord(from, 100, 0).admitted) << i;
    EXPECT_FALSE(quota.TakeRecord(from, 100, 0).admitted);
    // A second gives back a second's share, a minute all of it.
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

TEST(KadStoreQuota, AFullTableOfSendersMakesRoomForANewcomerAtOnce) {
    Q quota;
    for (uint32_t i = 0; i < Q::kMaxSenders; ++i)
        ASSERT_TRUE(StoreOne(quota, MakeIpv4SockAddr(0x0B000000 + i, 4000), i)) << i;
    ASSERT_EQ(quota.GetSenderCount(), Q::kMaxSenders);
    // A second later, not an hour: the sender heard from longest ago makes room.
    const uint32_t later = Q::kMaxSenders + 1000;
    const std::vector<uint8_t> newcomer = MakeIpv4SockAddr(0x0C000001, 4000);
    EXPECT_TRUE(StoreOne(quota, newcomer, later));
    EXPECT_EQ(quota.GetSenderCount(), Q::kMaxSenders);
    EXPECT_EQ(quota.GetHeldRecords(MakeIpv4SockAddr(0x0B000000, 4000)), 0);
    EXPECT_GT(quota.GetHeldRecords(MakeIpv4SockAddr(0x0B000001, 4000)), 0);
    // A sender heard from again is not the one to go.
    ASSERT_TRUE(StoreOne(quota, MakeIpv4SockAddr(0x0B000001, 4000), later));
    EXPECT_TRUE(StoreOne(quota, MakeIpv4SockAddr(0x0C000002, 4000), later));
    EXPECT_GT(quota.GetHeldRecords(MakeIpv4SockAddr(0x0B000001, 4000)), 0);
    EXPECT_EQ(quota.GetHeldRecords(MakeIpv4SockAddr(0x0B000002, 4000)), 0);
}

} // namespace
