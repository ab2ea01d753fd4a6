/*
 * Checks which files RemoveLeftoverTempFiles deletes for a given target file, and that it returns
 * how many. Each test fills a temporary directory of its own, passes the target's path and then
 * looks at what is left. A name qualifies when it is the target's name, ".tmp." and exactly six
 * letters or digits.
 */
#include "platform/ReplaceFile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;

// Owns a fresh directory for one test and deletes it with all its contents on destruction.
class Folder {
public:
    Folder() {
        // mkdtemp needs the six X at the end and overwrites them in place, so the pattern must be
        // a writable string.
        std::string pattern = (fs::temp_directory_path() / "velmora-replace-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(m_path); }
    const fs::path& Path() const { return m_path; }

private:
    fs::path m_path;
};

TEST(ReplaceFile, RemovesOnlyTheTemporaryFilesOfThatFile) {
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"settings.ini.tmp.Ab12Cd", true},
        {"settings.ini.tmp.000000", true},
        {"settings.ini.tmp.Ab12C", false},     // not six characters
        {"settings.ini.tmp.Ab12Cde", false},
        {"settings.ini.tmp.Ab-2Cd", false},
        {"settings.ini.tmp.Ab12Cd.old", false},
        {"xsettings.ini.tmp.Ab12Cd", false},
        {"kn.dat.tmp.Ab12Cd", false},          // another file's
        {"settings.ini", false},
    };
    Folder folder;
    for (const Case& c : cases)
        std::ofstream(folder.Path() / c.name) << "x";
    // FOLDER has six letters, so the name matches and only the entry's type spares it.
    fs::create_directory(folder.Path() / "settings.ini.tmp.FOLDER");  // not a file: left alone

    // The 2 is the number of rows marked true and must change with the table.
    EXPECT_EQ(platform::RemoveLeftoverTempFiles((folder.Path() / "settings.ini").string()), 2);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(folder.Path() / c.name), !c.removed) << c.name;
    EXPECT_TRUE(fs::is_directory(folder.Path() / "settings.ini.tmp.FOLDER"));
}

TEST(ReplaceFile, ALinkedFileHasItsTemporaryFilesBesideItsTarget) {
    Folder folder;
    fs::create_directory(folder.Path() / "real");
    std::ofstream(folder.Path() / "real" / "settings.ini") << "x";
    // The leftover lies only beside the real file, so a count of 1 shows that the link was
    // followed.
    std::ofstream(folder.Path() / "real" / "settings.ini.tmp.Ab12Cd") << "x";
    fs::create_symlink(folder.Path() / "real" / "settings.ini", folder.Path() / "settings.ini");
    EXPECT_EQ(platform::RemoveLeftoverTempFiles((folder.Path() / "settings.ini").string()), 1);
    EXPECT_FALSE(fs::exists(folder.Path() / "real" / "settings.ini.tmp.Ab12Cd"));
}

} // namespace
