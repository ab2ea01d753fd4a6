// The backlog of received bytes between the comm pool and the masters: what one
// connection and the node may have waiting, the quiet connections that still get
// through a full node, and the charges that go back with their messages.
#include <gtest/gtest.h>

#include <vector>

#include "net/ZnParamMessageWithBuffer.h"
#include "net/ZnReceiveBacklog.h"

namespace {

// In order: what one connection may hold, what the whole node may hold, and up to how much a
// connection counts as quiet.
constexpr CZnReceiveBacklog::Limits kSmall{100, 250, 10};

struct Step {
    uint32_t connection;
    int64_t bytes; // > 0 charges, < 0 releases
    bool charged;  // what Charge answers (releases: ignored)
    int64_t heldAfter;
    int64_t totalAfter;
};

TEST(ReceiveBacklog, ChargesWithinTheConnectionsShareAndTheNodesWhole) {
    // With 240 bytes held, connection 3 asking for 20 stays within its own share (60 of 100) but
    // would bring the node to 260 of 250, so it is refused. Connection 4 may take 10 at a full
    // node because it then holds no more than the quiet limit; one more byte makes 11 and is
    // refused. The total can therefore rise above 250.
    const struct {
        const char* what;
        std::vector<Step> steps;
    } cases[] = {
        {"a connection fills its share exactly", {{1, 60, true, 60, 60}, {1, 40, true, 100, 100}}},
        {"a connection over its share is refused, nothing counted", {{1, 60, true, 60, 60}, {1, 41, false, 60, 60}}},
        {"a release makes room again", {{1, 100, true, 100, 100}, {1, -50, true, 50, 50}, {1, 50, true, 100, 100}}},
        {"the node full refuses a busy connection",
         {{1, 100, true, 100, 100}, {2, 100, true, 100, 200}, {3, 40, true, 40, 240}, {3, 20, false, 40, 240}}},
        {"the node full still takes a quiet connection",
         {{1, 100, true, 100, 100}, {2, 100, true, 100, 200}, {3, 50, true, 50, 250}, {4, 10, true, 10, 260}}},
        {"a quiet connection that grows past quiet is refused once the node is full",
         {{1, 100, true, 100, 100}, {2, 100, true, 100, 200}, {3, 50, true, 50, 250}, {4, 10, true, 10, 260},
          {4, 1, false, 10, 260}}},
        {"releasing more than held takes only what was held", {{1, 30, true, 30, 30}, {1, -80, true, 0, 0}}},
        {"nothing to charge is always taken", {{1, 100, true, 100, 100}, {1, 0, true, 100, 100}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new backlog for each case keeps one case's charges out of the next one's totals.
        CZnReceiveBacklog backlog(kSmall);
        for (const Step& step : c.steps) {
            if (step.bytes < 0)
                backlog.Release(step.connection, -step.bytes);
            else
                EXPECT_EQ(backlog.Charge(step.connection, step.bytes), step.charged);
            // Both counts are checked after every step, so a refused charge that was partly booked
            // would show.
            EXPECT_EQ(backlog.HeldBy(step.connection), step.heldAfter);
            EXPECT_EQ(backlog.GetTotal(), step.totalAfter);
        }
    }
}

TEST(ReceiveBacklog, AChargeGoesBackWithTheMessageThatCarriesIt) {
    CZnReceiveBacklog backlog(kSmall);
    ASSERT_TRUE(backlog.Charge(7, 80));
    {
        auto message = std::make_unique<CZnParamMessageWithBuffer>();
        // The ticket takes over the 80 bytes charged above and does not charge them again.
        message->HoldBacklog(ZnReceiveBacklogTicket(backlog, 7, 80));
        EXPECT_EQ(backlog.HeldBy(7), 80);
        // Handing the message on gives nothing back; the charge returns when the last owner
        // destroys it at the end of this block.
        auto other = std::move(message);
        EXPECT_EQ(backlog.GetTotal(), 80);
    }
    EXPECT_EQ(backlog.HeldBy(7), 0);
    EXPECT_EQ(backlog.GetTotal(), 0);
}

} // namespace
