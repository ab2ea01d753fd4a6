// The short form of the Kad simulation: lookups over real routing tables in a
// network whose nodes come and go and some of which never answer.
#include "kad/tests/KadLookupSimulation.h"

#include <gtest/gtest.h>

namespace {

TEST(KadLookupSimulation, LookupsAndKeywordSearchesSucceedThroughChurnAndSilentNodes)
{
    kadsim::ChurnConfig config;
    config.nodes = 300;
    config.minutes = 10;
    config.churnPerHour = 0.6; // a tenth of the nodes replaced within the run
    config.lookupsPerMinute = 10;
    config.keywordsPerMinute = 2;
    config.seed = 7;
    const kadsim::ChurnFigures f = kadsim::RunChurnSimulation(config);
    EXPECT_GT(f.replaced, 0);
    EXPECT_EQ(f.lookups, 100);
    EXPECT_GE(f.lookupOkPct, 90);
    EXPECT_EQ(f.searches, 18);
    EXPECT_GE(f.searchOkPct, 90);
    EXPECT_GE(f.firstMedianMs, 20);
    EXPECT_LE(f.finalMedianMs, 45000);
}

} // namespace
