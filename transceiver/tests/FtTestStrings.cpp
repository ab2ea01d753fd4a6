/*
 * Loads the built-in string table for tests and turns dumped lines into UTF-8.
 */
#include "FtTestStrings.h"

#include <gtest/gtest.h>

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "platform/Utf.h"

void LoadBuiltInStringsOnce()
{
    // Loading runs once, under the profile's write lock; the kept result is asserted on every
    // call, so each caller sees a failed load.
    static const bool loaded = [] {
        ZnAppProfile& profile = GetAppProfile();
        const auto guard = profile.LockForWriting();
        return LoadBuiltInStringTable(profile);
    }();
    ASSERT_TRUE(loaded);
}

std::vector<std::string> DumpLines(const ZnStringList& lines)
{
    std::vector<std::string> out;
    for (const std::u16string& line : lines)
        out.push_back(platform::Utf16ToUtf8(line));
    return out;
}
