/*
 * Checks that resource files compiled into the program match their sources, and that registering
 * them makes the settings text available under its numeric id.
 */
#include "core/ZnBuiltInDataResources.h"
#include "core/ZnDataResource.h"
#include "core/tests/TempFolder.h"
#include "resources/ZnResources.h"

#include <gtest/gtest.h>

namespace {

// The build compiles each resource file in byte for byte.
TEST(BuiltInResource, EqualsItsSourceFileByteForByte) {
    for (const char* name : {"settings.ini", "strings.txt"}) {
        const auto bytes = FindBuiltInResource(name);
        ASSERT_TRUE(bytes) << name;
        EXPECT_EQ(std::string(*bytes), ReadBytes(std::string(VELMORA_SOURCE_DIR) + "/resources/" + name)) << name;
    }
    // A fixed size, so any edit to settings.ini that changes its length must update this number
    // too.
    EXPECT_EQ(FindBuiltInResource("settings.ini")->size(), 2121u);
    EXPECT_FALSE(FindBuiltInResource("missing.ini"));
    EXPECT_FALSE(FindBuiltInResource("CMakeLists.txt"));
}

TEST(BuiltInResource, SettingsTextIsDataResource40002) {
    // The lookup by id below depends on this registration.
    RegisterBuiltInDataResources();
    std::string_view bytes;
    ASSERT_TRUE(FindDataResource(40002, bytes));
    EXPECT_EQ(bytes, *FindBuiltInResource("settings.ini"));
}

} // namespace
