#include "app/ZnDataFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(DataFolder, EnvironmentOverrideWins) {
    ::setenv("VELMORA_DATA_DIR", "/tmp/velmora-test-data", 1);
    EXPECT_EQ(ResolveDataFolder(), "/tmp/velmora-test-data");
    ::unsetenv("VELMORA_DATA_DIR");
    EXPECT_FALSE(ResolveDataFolder().empty());
}
