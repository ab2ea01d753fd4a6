/*
 * Checks that a data folder named in the environment is returned exactly as given.
 */
#include "app/ZnDataFolder.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DataFolder, EnvironmentOverrideWins) {
    const test_support::ScopedEnvironment dataDir("VELMORA_DATA_DIR", "/tmp/velmora-test-data");
    EXPECT_EQ(ResolveDataFolder(), "/tmp/velmora-test-data");
    dataDir.Put(nullptr);
    // Any non-empty path passes here; which one is left open.
    EXPECT_FALSE(ResolveDataFolder().empty());
}
