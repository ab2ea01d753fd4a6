/*
 * Checks how interface addresses are narrowed down to the IPv4 and IPv6 lists of a machine. Most
 * of it feeds SelectLocalAddresses made-up interfaces and gateways, so the results do not depend
 * on the host; one test reads the real system and can only check rules that hold on any machine.
 */
#include "net/ZnLocalAddresses.h"

#include "core/ZnSockAddrUtils.h"
#include "net/tests/AddrTestUtil.h"

#include <gtest/gtest.h>

#include <string>

namespace {

ZnInterfaceAddress V4(uint32_t index, uint32_t address, bool up = true, bool loopback = false) {
    return {index, up, loopback, MakeIpv4SockAddr(address, 0)};
}

ZnInterfaceAddress V6(uint32_t index, uint8_t last, bool up = true) {
    // The bytes not named are zero, so last 5 gives fd00:77::5.
    uint8_t bytes[16] = {0xFD, 0, 0, 0x77};
    bytes[15] = last;
    return {index, up, false, MakeIpv6SockAddr(bytes, 0, 0)};
}

using addr_test::Texts;

TEST(LocalAddresses, OnlyRunningNonLoopbackInterfacesWithAGatewayOfTheFamilyCount) {
    const std::vector<ZnInterfaceAddress> system = {
        V4(1, 0x7F000001, true, true),  // loopback, even with a gateway
        V4(2, 0x0A000002),              // gateway for IPv4 on 2
        V6(2, 2),                       // no IPv6 gateway on 2
        V4(3, 0xC0A80105, false),       // down
        V4(4, 0xC0A80205),              // no gateway at all
        V6(5, 5),                       // IPv6 gateway on 5
        V4(5, 0x0A000105),              // but no IPv4 gateway on 5
        V4(2, 0x0A000003),              // a second address of 2, kept in the system's order
    };
    // Each pair is an address family, 2 for IPv4 and 23 for IPv6, and an interface index.
    // Interfaces 1 and 3 have a pair, so only the loopback and down flags can keep them out.
    const ZnGatewayInterfaces gateways = {{2, 1}, {2, 2}, {2, 3}, {23, 5}};
    const ZnLocalAddressLists lists = SelectLocalAddresses(system, gateways);
    EXPECT_EQ(Texts(lists.ipv4), (std::vector<std::string>{"10.0.0.2", "10.0.0.3"}));
    EXPECT_EQ(Texts(lists.ipv6), (std::vector<std::string>{"fd00:77::5"}));

    EXPECT_TRUE(SelectLocalAddresses(system, {}).ipv4.IsEmpty());
    EXPECT_TRUE(SelectLocalAddresses({}, gateways).ipv6.IsEmpty());
}

TEST(LocalAddresses, ListsCompareByCountBytesAndOrder) {
    const ZnGatewayInterfaces gateways = {{2, 2}};
    const ZnLocalAddressLists ab = SelectLocalAddresses({V4(2, 1), V4(2, 2)}, gateways);
    const ZnLocalAddressLists ba = SelectLocalAddresses({V4(2, 2), V4(2, 1)}, gateways);
    const ZnLocalAddressLists a = SelectLocalAddresses({V4(2, 1)}, gateways);
    EXPECT_TRUE(ab == SelectLocalAddresses({V4(2, 1), V4(2, 2)}, gateways));
    // The same two addresses in another order count as a difference.
    EXPECT_FALSE(ab == ba);
    EXPECT_FALSE(ab == a);
    EXPECT_TRUE(ZnLocalAddressLists() == SelectLocalAddresses({}, gateways));
}

// The machine's own reading works and never lists a loopback address.
TEST(LocalAddresses, ReadingThisMachineLeavesOutLoopback) {
    const ZnLocalAddressLists lists = ReadLocalAddresses();
    for (const ZnByteArray& address : lists.ipv4)
        EXPECT_NE(address[4], 127);
    // Byte 4 of an IPv4 socket address is the first octet, after 2 bytes of family and 2 of port.
    // The unfiltered list may contain 127.x.x.x, but then it must be flagged as loopback.
    for (const auto& entry : ListInterfaceAddresses())
        if (GetSockAddrFamily(entry.address) == kSockAddrFamilyIpv4 && entry.address[4] == 127) {
            EXPECT_TRUE(entry.loopback);
        }
}

} // namespace
