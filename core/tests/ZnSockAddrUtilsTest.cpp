/*
 * Tests helpers that hold socket addresses as byte buffers in the Windows layout. MakeIpv4SockAddr
 * and MakeIpv6SockAddr build buffers of 16 and 28 bytes, which the other functions format,
 * compare, test for use or give a new port. Buffers that are too short or of an unknown family
 * yield empty text, 0 or false. The blocked destination is state that outlasts a call, so its test
 * goes from nothing configured back to nothing configured.
 */
#include "core/ZnSockAddrUtils.h"

#include <gtest/gtest.h>

namespace {
const uint8_t kLoop6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
const uint8_t kDoc6[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34};
} // namespace

TEST(SockAddr, TextsInTheWindowsLayout) {
    const auto v4 = MakeIpv4SockAddr(0x7F000001, 15800);
    ASSERT_EQ(v4.size(), 16u);
    EXPECT_EQ(v4[0], 2);     // family, little-endian
    EXPECT_EQ(v4[2], 0x3D);  // port, big-endian: 15800 = 0x3DB8
    EXPECT_EQ(v4[3], 0xB8);
    EXPECT_EQ(SockAddrBufferToString(v4), u"127.0.0.1:15800");
    // The first flag asks for the port and the last for the address; with neither, the text is
    // empty.
    EXPECT_EQ(SockAddrPartToString(true, v4.data(), v4.size(), false), u"15800");
    EXPECT_EQ(SockAddrPartToString(false, v4.data(), v4.size(), true), u"127.0.0.1");
    EXPECT_EQ(SockAddrPartToString(false, v4.data(), v4.size(), false), u"");
    EXPECT_EQ(SockAddrToString(v4.data(), 15), u"");              // too short
    EXPECT_EQ(SockAddrBufferToString({}), u"");
    EXPECT_EQ(SockAddrBufferToString(MakeIpv4SockAddr(0x0A000001, 0)), u"10.0.0.1"); // port 0 left out

    const auto v6 = MakeIpv6SockAddr(kDoc6, 443);
    ASSERT_EQ(v6.size(), 28u);
    // 23 is the IPv6 family number of Windows; other systems use different values, so the host's
    // own constant would not do here.
    EXPECT_EQ(v6[0], 23);
    EXPECT_EQ(SockAddrBufferToString(v6), u"[2001:db8::1234]:443");
    // The third argument is the scope id, written after a percent sign inside the brackets.
    EXPECT_EQ(SockAddrBufferToString(MakeIpv6SockAddr(kLoop6, 80, 3)), u"[::1%3]:80");
    EXPECT_EQ(SockAddrToString(v6.data(), 27), u"");
    EXPECT_EQ(Ipv6AddressToText(UINT128(0x20010db800000000ull, 0x1234)), u"2001:db8::1234");
    EXPECT_EQ(Ipv4AddressToText(0xC0A80001), u"192.168.0.1");

    auto other = v4;
    other[0] = 7; // unknown family
    EXPECT_EQ(SockAddrBufferToString(other), u"");
    EXPECT_EQ(GetSockAddrBufferPort(other), 0);
}

TEST(SockAddr, UsabilityComparisonAndPorts) {
    EXPECT_TRUE(IsUsableSockAddr(MakeIpv4SockAddr(0x7F000001, 1).data(), 16));
    // The all-zero address, the all-ones address and port 0 each make an address unusable as a
    // destination.
    EXPECT_FALSE(IsUsableSockAddr(MakeIpv4SockAddr(0, 1).data(), 16));
    EXPECT_FALSE(IsUsableSockAddr(MakeIpv4SockAddr(0xFFFFFFFF, 1).data(), 16));
    EXPECT_FALSE(IsUsableSockAddr(MakeIpv4SockAddr(0x7F000001, 0).data(), 16));
    EXPECT_TRUE(IsUsableSockAddr(MakeIpv6SockAddr(kLoop6, 1).data(), 28));
    // The family says IPv6 but the length fits only IPv4, so the buffer is refused.
    EXPECT_FALSE(IsUsableSockAddr(MakeIpv6SockAddr(kLoop6, 1).data(), 16));
    EXPECT_FALSE(IsUsableSockAddr(nullptr, 0));

    const auto a = MakeIpv4SockAddr(0x7F000001, 1), b = MakeIpv4SockAddr(0x7F000001, 2);
    // The result is a grade: 2 for the same address and port, 1 for the same address with another
    // port, 0 for anything else.
    EXPECT_EQ(CompareSockAddrBuffers(a, a), 2);
    EXPECT_EQ(CompareSockAddrBuffers(a, b), 1);
    EXPECT_EQ(CompareSockAddrBuffers(a, MakeIpv4SockAddr(0x7F000002, 1)), 0);
    EXPECT_EQ(CompareSockAddrBuffers(a, MakeIpv6SockAddr(kLoop6, 1)), 0);
    EXPECT_EQ(CompareSockAddrBuffers(MakeIpv6SockAddr(kLoop6, 1), MakeIpv6SockAddr(kLoop6, 1)), 2);
    // Eight bytes do contain the family, port and IPv4 address, yet a buffer below the full 16
    // bytes never matches.
    EXPECT_EQ(CompareSockAddrBuffers(std::span(a).first(8), a), 0);

    auto c = MakeIpv6SockAddr(kDoc6, 1);
    EXPECT_TRUE(SetSockAddrBufferPort(c, 0xBEEF));
    EXPECT_EQ(GetSockAddrBufferPort(c), 0xBEEF);
    std::vector<uint8_t> shortArray(4, 0);
    EXPECT_FALSE(SetSockAddrBufferPort(shortArray, 1));
    EXPECT_EQ(GetSockAddrBufferPort(shortArray), 0);
}

TEST(SockAddr, BlockedDestination) {
    const auto target = MakeIpv4SockAddr(0xC0000201, 15800);
    EXPECT_FALSE(IsBlockedIpv4SockAddr(target)); // nothing configured
    SetBlockedIpv4SockAddr(MakeIpv4SockAddr(0xC0000201, 0));
    EXPECT_TRUE(IsBlockedIpv4SockAddr(target));  // port 0 matches every port
    EXPECT_FALSE(IsBlockedIpv4SockAddr(MakeIpv4SockAddr(0xC0000202, 15800)));
    EXPECT_FALSE(IsBlockedIpv4SockAddr(std::span(target).first(15)));
    // With a port other than 0, both address and port must match: 15800 now passes and 1 is
    // blocked.
    SetBlockedIpv4SockAddr(MakeIpv4SockAddr(0xC0000201, 1));
    EXPECT_FALSE(IsBlockedIpv4SockAddr(target));
    EXPECT_TRUE(IsBlockedIpv4SockAddr(MakeIpv4SockAddr(0xC0000201, 1)));
    // An empty buffer clears the setting, which would otherwise stay in force for later tests.
    SetBlockedIpv4SockAddr({});
    EXPECT_FALSE(IsBlockedIpv4SockAddr(MakeIpv4SockAddr(0xC0000201, 1)));
}
