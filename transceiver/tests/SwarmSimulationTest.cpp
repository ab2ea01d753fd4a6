// The short form of the swarm simulation: a small crowd under the real stream
// model, scheduler and server, with losses, unreachable nodes, leaving watchers
// and a loop of the source, plays on.
#include "transceiver/tests/SwarmSimulation.h"

#include <gtest/gtest.h>

namespace {

TEST(SwarmSimulation, ASmallCrowdPlaysThroughChurnAndALoopOfTheSource)
{
    trx_test::SwarmSimConfig config;
    config.watchers = 12;
    config.seconds = 200;
    config.crowdJoinSeconds = 20;
    config.leavesPerMinute = 0.1;
    config.loopSeconds = 120;
    config.seed = 3;
    const trx_test::SwarmSimFigures f = trx_test::RunSwarmSimulation(config);
    EXPECT_EQ(f.loops, 1);
    EXPECT_GT(f.watchersSeen, config.watchers) << "no watcher left and was replaced";
    EXPECT_EQ(f.neverStarted, 0);
    // With these links a crowd this small plays 0.65 to 0.98 of its seconds, by
    // seed, 0.89 on average.
    EXPECT_GE(f.continuity, 0.85);
    EXPECT_GT(f.uploadMaxKbit, 0) << "the watchers relay nothing to each other";
}

} // namespace
