/*
 * Checks how backslash-separated internal paths become slash-separated ones under a folder, and
 * how folders are created on disk. The join tests work on strings alone. The last test builds a
 * real tree below the build directory and removes it again.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

TEST(Path, InternalPathsJoinTheFolderWithSlashes) {
    struct Case { std::string folder, internal, want; };
    const Case cases[] = {
        {"/data", "config\\settings.ini", "/data/config/settings.ini"},
        {"/data/", "config\\ft.dat", "/data/config/ft.dat"},
        {"/data//", "logs\\", "/data/logs/"},
        {"/data", "", "/data"},
        {"/", "config\\kn.dat", "/config/kn.dat"},
        {"/data", "\\abs\\file", "/abs/file"},   // already absolute: only converted
        {"/data", "/tmp/x", "/tmp/x"},
        {"", "config\\x", "config/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::JoinPath(c.folder, c.internal), c.want) << c.folder << " + " << c.internal;
    // UTF-16 input comes out as UTF-8, so U+00E9 becomes the bytes C3 A9.
    EXPECT_EQ(platform::JoinPath("/d", u"Languages\\\u00E9.ini"), "/d/Languages/\xC3\xA9.ini");
}

TEST(Path, DataPathUsesTheDataFolder) {
    // The data folder is shared by the whole process, so it is put back at the end; the checks
    // between are EXPECT, which lets a failure still reach that line.
    const std::string saved = platform::DataFolder();
    platform::SetDataFolder("/srv/velmora");
    EXPECT_EQ(platform::DataPath("config\\settings.ini"), "/srv/velmora/config/settings.ini");
    EXPECT_EQ(platform::DataPath(u"logs\\"), "/srv/velmora/logs/");
    platform::SetDataFolder(saved);
}

TEST(Path, CreatesEveryLevelOfAFolder) {
    const fs::path root = fs::path(VELMORA_BINARY_DIR) / "path_test";
    // A tree left by an interrupted run would let the creation checks pass without creating
    // anything.
    fs::remove_all(root);
    const std::string deep = platform::JoinPath(root.string(), "a\\b\\c\\");
    EXPECT_TRUE(platform::CreateFolders(deep));
    EXPECT_TRUE(platform::FolderExists(deep));
    EXPECT_TRUE(platform::CreateFolders(deep)); // again: already there

    const std::string file = platform::JoinPath(root.string(), "x\\y\\f.txt");
    // Makes x/y but not f.txt itself; the stream below creates the file and cannot create folders.
    EXPECT_TRUE(platform::CreateParentFolders(file));
    std::ofstream(file) << "1";
    EXPECT_TRUE(platform::FileExists(file));
    EXPECT_FALSE(platform::FolderExists(file));
    EXPECT_FALSE(platform::CreateFolders(file + "/sub")); // a file is in the way
    EXPECT_FALSE(platform::CreateFolders(""));
    fs::remove_all(root);
}
