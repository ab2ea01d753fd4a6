// The bound of a listener's streams not yet accepted, per listener and per source host.
#include "net/ZnUdpStreamHalfOpenTable.h"

#include <gtest/gtest.h>

#include "core/ZnSockAddrUtils.h"

namespace {

using Table = ZnUdpStreamHalfOpenTable;

std::vector<uint8_t> Host(uint32_t n, uint16_t port = 5000) { return MakeIpv4SockAddr(0x7F000000 + n, port); }

TEST(ZnUdpStreamHalfOpenTable, BoundsPerSourceHostAndPerListener)
{
    Table table(6, 2);
    struct Step {
        uint32_t host;
        uint16_t port;
        uint32_t remoteId;
        uint32_t localId;
        Table::AddResult result;
    };
    const Step steps[] = {
        {1, 5000, 1, 101, Table::kAdded},
        {1, 5000, 1, 102, Table::kDuplicate},  // the same peer stream again
        {1, 5001, 2, 103, Table::kAdded},      // another port of the same host
        {1, 5002, 3, 104, Table::kSourceFull}, // the host's share is taken
        {2, 5000, 1, 105, Table::kAdded},
        {2, 5000, 2, 106, Table::kAdded},
        {3, 5000, 1, 107, Table::kAdded},
        {4, 5000, 1, 108, Table::kAdded},
        {5, 5000, 1, 109, Table::kFull},
    };
    for (const Step& s : steps)
        EXPECT_EQ(table.Add(Host(s.host, s.port), s.remoteId, s.localId), s.result) << s.localId;
    EXPECT_EQ(table.GetCount(), 6u);
    EXPECT_EQ(table.Find(Host(1, 5001), 2), 103u);
    EXPECT_EQ(table.GetSourceCount(Host(1, 9)), 2u);

    // An entry that goes gives its host's share back.
    table.Remove(101);
    EXPECT_EQ(table.Find(Host(1, 5000), 1), 0u);
    EXPECT_EQ(table.Add(Host(1, 5002), 3, 104), Table::kAdded);
    table.Prune([](uint32_t id) { return id != 105 && id != 106; });
    EXPECT_EQ(table.GetSourceCount(Host(2)), 0u);
    EXPECT_EQ(table.GetCount(), 4u);
}

TEST(ZnUdpStreamHalfOpenTable, OldestHalfOpenSkipsCompletedHandshakes)
{
    Table table;
    EXPECT_EQ(table.OldestHalfOpen(), 0u);
    for (uint32_t id = 1; id <= 4; ++id)
        ASSERT_EQ(table.Add(Host(id), id, 100 + id), Table::kAdded);
    table.MarkCompleted(101);
    table.MarkCompleted(102);
    EXPECT_EQ(table.OldestHalfOpen(), 103u);
    table.Remove(103);
    EXPECT_EQ(table.OldestHalfOpen(), 104u);
    table.MarkCompleted(104);
    EXPECT_EQ(table.OldestHalfOpen(), 0u);
    EXPECT_EQ(table.GetCount(), 3u); // completed streams still count until accepted
}

} // namespace
