/*
 * Checks how a servent picks its current connection attempt from a list and when two servent
 * addresses count as equal. The attempt is found by adding a start offset to the running index and
 * wrapping round the list, so servents can walk the same list from different places. Address
 * equality covers the address itself, the port and the third constructor argument.
 */
#include "transceiver/ZnFtBaseServent.h"

#include <gtest/gtest.h>

namespace {

TEST(CZnFtBaseServent, CurrentAttemptRotatesByTheStartOffset)
{
    CZnFtServent_WindowsMediaServer servent;
    EXPECT_EQ(servent.GetCurrentAttempt(), nullptr);
    for (int32_t port : {1755, 554, 80})
        servent.attempts.emplace_back(0x7f000001u, port, 4);

    const struct {
        // With three attempts, index 2 and start 2 give 4, which wraps to 1 and so to port 554.
        // Index -1 must wrap to the last entry, port 80; a plain C++ remainder would stay at -1.
        int32_t index, start, port;
    } cases[] = {{0, 0, 1755}, {2, 0, 80}, {1, 1, 80}, {2, 2, 554}, {3, 0, 1755}, {-1, 0, 80}};
    for (const auto& c : cases) {
        servent.attemptIndex = c.index;
        servent.attemptStart = c.start;
        ASSERT_NE(servent.GetCurrentAttempt(), nullptr);
        EXPECT_EQ(servent.GetCurrentAttempt()->port, c.port) << c.index << "+" << c.start;
    }

    // The last case left the index at -1, so the reset is seen to bring it back to 0.
    servent.ResetAttempts();
    EXPECT_TRUE(servent.attempts.empty());
    EXPECT_EQ(servent.attemptIndex, 0);
    EXPECT_EQ(servent.GetCurrentAttempt(), nullptr);
}

TEST(ZnServentAddress, Equality)
{
    ZnServentAddress v4(0x0a000001u, 1755, 4);
    ZnServentAddress host, hostUpper, v6, empty, otherEmpty;
    host.InitFromHostText(u"media.example", 1755, 4);
    hostUpper.InitFromHostText(u"MEDIA.example", 1755, 4);
    v6.InitFromUInt128(UINT128(0x20010db8ULL << 32, 1), 1755, 4);

    EXPECT_TRUE(ZnServentAddress::IsEqual(v4, ZnServentAddress(0x0a000001u, 1755, 4)));
    EXPECT_FALSE(ZnServentAddress::IsEqual(v4, ZnServentAddress(0x0a000001u, 1755, 5)));
    EXPECT_FALSE(ZnServentAddress::IsEqual(v4, ZnServentAddress(0x0a000001u, 80, 4)));
    EXPECT_FALSE(ZnServentAddress::IsEqual(v4, ZnServentAddress(0x0a000002u, 1755, 4)));
    EXPECT_TRUE(ZnServentAddress::IsEqual(host, host));
    EXPECT_FALSE(ZnServentAddress::IsEqual(host, hostUpper)); // compared with case
    EXPECT_TRUE(ZnServentAddress::IsEqual(v6, v6));
    // Port and third argument match here, so the different form of the address alone makes them
    // unequal.
    EXPECT_FALSE(ZnServentAddress::IsEqual(v6, v4));
    EXPECT_FALSE(ZnServentAddress::IsEqual(empty, otherEmpty)); // no address, never equal
}

} // namespace
