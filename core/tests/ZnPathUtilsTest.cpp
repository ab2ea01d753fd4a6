/*
 * Checks the path helpers on plain strings, with a table that runs each path through five
 * functions and single checks for the rest.
 */
#include "core/ZnPathUtils.h"

#include <gtest/gtest.h>

TEST(PathUtils, NamesFoldersAndExtensions) {
    struct Case { std::u16string path, name, folder, ext, noExt, temp; };
    // Backslash and colon end a folder, while a forward slash separates only the file name:
    // /usr/bin/app gives app but an empty folder. For a.b\c the extension is empty because the dot
    // lies in the folder part, yet the temporary path is cut at that dot and becomes a.TMP.
    const Case cases[] = {
        {u"config\\settings.ini", u"settings.ini", u"config\\", u"ini", u"config\\settings", u"config\\settings.TMP"},
        {u"c:file.txt", u"file.txt", u"c:", u"txt", u"c:file", u"c:file.TMP"},
        {u"/usr/bin/app", u"app", u"", u"", u"/usr/bin/app", u"/usr/bin/app.TMP"},
        {u"a.b\\c", u"c", u"a.b\\", u"", u"a.b\\c", u"a.TMP"},
        {u".hidden", u".hidden", u"", u"hidden", u"", u".hidden.TMP"},
        {u"noext", u"noext", u"", u"", u"noext", u"noext.TMP"},
        {u"", u"", u"", u"", u"", u".TMP"},
    };
    for (const auto& c : cases) {
        // Narrowing unit by unit works because the paths in the table are ASCII.
        const std::string label(c.path.begin(), c.path.end());
        EXPECT_EQ(GetFileNameFromPath(c.path), c.name) << label;
        EXPECT_EQ(GetFileDirectory(c.path), c.folder) << label;
        EXPECT_EQ(GetFileExtension(c.path), c.ext) << label;
        EXPECT_EQ(RemoveFileExtension(c.path), c.noExt) << label;
        EXPECT_EQ(MakeTempFilePath(c.path), c.temp) << label;
    }
    EXPECT_EQ(ReplaceFileName(u"config\\ft.dat", u"kn.dat"), u"config\\kn.dat");
    EXPECT_EQ(ReplaceFileName(u"ft.dat", u"kn.dat"), u"kn.dat");
    EXPECT_EQ(AddTrailingBackslash(u"logs"), u"logs\\");
    EXPECT_EQ(AddTrailingBackslash(u"logs\\"), u"logs\\");
    EXPECT_EQ(AddTrailingBackslash(u"/x/"), u"/x/");
    EXPECT_EQ(AddTrailingBackslash(u"c:"), u"c:");
    EXPECT_EQ(AddTrailingBackslash(u""), u"");
}

// Depends on the test program being named core_tests; removing the extension lets the name match
// with or without one.
TEST(PathUtils, ModuleFilePathNamesThisProgram) {
    const std::u16string& path = GetModuleFilePath();
    EXPECT_EQ(RemoveFileExtension(GetFileNameFromPath(path)), u"core_tests");
    EXPECT_EQ(&path, &GetModuleFilePath()); // computed once
}
