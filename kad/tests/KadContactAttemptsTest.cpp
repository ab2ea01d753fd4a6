// How Kad's connections to contacts are booked: which host an address counts
// against, and which connections are no contact's claim at all.
#include <gtest/gtest.h>

#include "core/ZnKadContactInfo.h"
#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadContactAttempts.h"
#include "platform/Clock.h"

namespace {

constexpr uint32_t kVictim = 0xC6336407; // 198.51.100.7

std::vector<uint8_t> MappedSockAddr(uint32_t ipv4, uint16_t port) {
    uint8_t bytes[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    for (int i = 0; i < 4; ++i)
        bytes[12 + i] = uint8_t(ipv4 >> (24 - 8 * i));
    return MakeIpv6SockAddr(bytes, port);
}

TEST(KadContactAttempts, AnIpv4MappedAddressCountsAgainstItsIpv4Host) {
    ZnPeerAttemptTarget plain, mapped, noPort;
    ASSERT_TRUE(CZnKadContactAttempts::MakeTarget(MakeIpv4SockAddr(kVictim, 9000), plain));
    ASSERT_TRUE(CZnKadContactAttempts::MakeTarget(MappedSockAddr(kVictim, 9001), mapped));
    EXPECT_EQ(mapped.host, plain.host);
    EXPECT_TRUE(mapped.udp);
    EXPECT_EQ(mapped.port, 9001);
    EXPECT_FALSE(CZnKadContactAttempts::MakeTarget(MakeIpv4SockAddr(kVictim, 0), noPort));

    // A contact claiming ports of the victim in both forms gets one host budget.
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    CZnKadContactAttempts attempts;
    ZnKadContactInfo contact;
    contact.addresses.outerIpv4.Add(0xCB007109);
    contact.addresses.outerIpv4UdpPorts.Add(4000);
    int allowed = 0;
    for (uint16_t port = 9000; port < 9032; ++port) {
        const auto address = port % 2 ? MappedSockAddr(kVictim, port) : MakeIpv4SockAddr(kVictim, port);
        allowed += attempts.TryBegin(address, contact) ? 1 : 0;
    }
    EXPECT_EQ(allowed, CZnPeerAttemptLedger::kHostBurst);
}

TEST(KadContactAttempts, AConnectionToAContactWithoutAnAddressGoesWhereThisNodeWasTold) {
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    CZnKadContactAttempts attempts;
    // A boot address this node was given: tried as often as the node likes,
    // answered or not.
    const ZnKadContactInfo none;
    const std::vector<uint8_t> boot = MakeIpv4SockAddr(kVictim, 4672);
    for (int i = 0; i < 3 * CZnPeerAttemptLedger::kHostBurst; ++i) {
        EXPECT_TRUE(attempts.TryBegin(boot, none)) << i;
        attempts.NoteEnd(boot, none, false);
    }
}

} // namespace
