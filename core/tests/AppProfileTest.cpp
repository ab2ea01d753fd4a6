/*
 * Checks the profile object that carries the program's version, connection string, network state
 * and texts, along with the helpers that format them. Every test but the last builds its own
 * ZnAppProfile; the network state test works on the shared one from GetAppProfile(), because
 * FormatNetStateText receives only a number and no profile. Texts come from two layers: a table
 * loaded first, and texts set at run time, which win over it. Tests that expect built-in texts
 * therefore load the table before the first lookup.
 */
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(AppProfile, StartsEmptyWithTheClockAndTheSystemVersion) {
    // The clock has to be in place before the profile is built, because the profile takes its
    // start time from it. The wall time is in milliseconds and the profile keeps whole seconds:
    // 1750000000123 becomes 1750000000.
    platform::ManualClock clock(1000, 1'750'000'000'123);
    platform::ScopedClock scoped(clock);
    const ZnAppProfile profile;
    EXPECT_EQ(profile.GetStorageMode(), ZnSettingsStore::kStorageNone);
    EXPECT_EQ(profile.GetStartTime(), 1'750'000'000);
    EXPECT_EQ(profile.GetWarmUpStamp(), 1'750'000'000);
    EXPECT_EQ(profile.GetOsVersion().size, 276u);
    EXPECT_TRUE(profile.IsWindows2000OrLater());
    EXPECT_TRUE(profile.IsWindowsVistaOrLater());
    EXPECT_EQ(profile.GetNetworkState(), 0);
    EXPECT_EQ(profile.GetLocalContact(), ZnKadContactInfo{});
    EXPECT_FALSE(profile.IsIpv4Available());
    EXPECT_TRUE(profile.GetStringTable().empty());
    // Stays zero until SetProgramVersion fills the record, which tells an unset version from a set
    // one.
    EXPECT_EQ(profile.GetFileVersionRecord().signature, 0u);
}

TEST(AppProfile, ProgramVersionFillsRecordAndTexts) {
    ZnAppProfile profile;
    profile.SetProgramVersion(1, 2, 28, 7);
    EXPECT_EQ(profile.GetFileVersionText(), u"1.2.28.7");
    EXPECT_EQ(profile.GetShortVersionText(), u"1.2");
    EXPECT_EQ(profile.GetFileVersionRecord().signature, 0xFEEF04BDu);
    // Each 32-bit half packs two 16-bit parts, the first in the high word: 1.2 gives 0x00010002,
    // and 28.7 gives 0x001C0007 since 28 is 0x1C.
    EXPECT_EQ(profile.GetFileVersionRecord().fileVersionMs, 0x00010002u);
    EXPECT_EQ(profile.GetFileVersionRecord().fileVersionLs, 0x001C0007u);
    EXPECT_EQ(profile.GetFileVersionRecord().productVersionLs, 0x001C0007u);
}

// The connection string's password never reaches a dump.
TEST(AppProfile, ConnectionStringIsRedactedForDumps) {
    struct Case {
        const char16_t* text;
        const char16_t* redacted;
    };
    // Key names match in any case, and the value goes as a whole up to the semicolon that really
    // ends it. A semicolon inside quotes or braces does not end it, a doubled quote stays inside
    // the value, and text after the closing quote goes too. Pairs nested in a quoted Extended
    // Properties value are redacted as well, with the outer quotes kept.
    const Case cases[] = {
        {u"Provider=SQLOLEDB;Data Source=db;User ID=sa;Password=hunter2;",
         u"Provider=SQLOLEDB;Data Source=db;User ID=sa;Password=***;"},
        {u"pwd=abc", u"pwd=***"},
        {u"Jet OLEDB:Database Password = 'a;b''c' ;Mode=Read", u"Jet OLEDB:Database Password = ***;Mode=Read"},
        {u"PASSWORD=\"x;y\"trailing;Data Source=a", u"PASSWORD=***;Data Source=a"},
        {u"Provider=MSDASQL;Extended Properties=\"DSN=v;PWD={se;cret};UID=u\"",
         u"Provider=MSDASQL;Extended Properties=\"DSN=v;PWD=***;UID=u\""},
        {u"Provider=SQLite;Data Source=c:\\db.sqlite", u"Provider=SQLite;Data Source=c:\\db.sqlite"},
        {u"", u""},
        {u"no pairs at all", u"no pairs at all"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RedactConnectionString(c.text), c.redacted) << platform::Utf16ToUtf8(c.text);
    }
    ZnAppProfile profile;
    profile.SetDatabaseConnectionString(u"Data Source=x;Password=s3cret");
    EXPECT_EQ(profile.GetDatabaseConnectionStringForDump(), u"Data Source=x;Password=***");
    // Only the dump form is masked; the stored string keeps the password.
    EXPECT_EQ(profile.GetDatabaseConnectionString(), u"Data Source=x;Password=s3cret");
}

TEST(LocalizedString, PrefersTheLanguageTextAndKnowsNoUnknownIds) {
    ZnAppProfile profile;
    ASSERT_TRUE(LoadBuiltInStringTable(profile));
    EXPECT_EQ(GetLocalizedString(profile, 10039), u"Unknown %1");
    EXPECT_EQ(GetLocalizedString(profile, 10218), u"Stopped");

    EXPECT_EQ(GetLocalizedString(profile, 99999), u"");
    EXPECT_EQ(GetLocalizedString(profile, -5), u"");

    profile.SetLocalizedString(10218, u"Angehalten");
    EXPECT_EQ(GetLocalizedString(profile, 10218), u"Angehalten");
    // An empty text counts as none, so the lookup falls back to the loaded table.
    profile.SetLocalizedString(10218, u"");
    EXPECT_EQ(GetLocalizedString(profile, 10218), u"Stopped");
    profile.SetLocalizedString(10052, u"Netz");
    // Drops only the texts set at run time; the loaded table stays.
    profile.ClearLocalizedStrings();
    EXPECT_EQ(GetLocalizedString(profile, 10052), u"Net State");
}

// The lock is re-entrant: a writer may look texts up.
TEST(LocalizedString, WriterMayLookUpTexts) {
    ZnAppProfile profile;
    const auto writing = profile.LockForWriting();
    ASSERT_TRUE(LoadBuiltInStringTable(profile));
    profile.SetLocalizedString(10052, u"Netz");
    EXPECT_EQ(GetLocalizedString(profile, 10052), u"Netz");
    // The write lock is still held here by the same thread, so a lock that is not re-entrant would
    // hang.
    const auto reading = profile.LockForReading();
    EXPECT_EQ(GetLocalizedString(profile, 10218), u"Stopped");
}

TEST(LocalizedString, StringTableTextForm) {
    ZnAppProfile profile;
    // One entry per line: id, tab, text. Blank lines and # lines are skipped, both line endings
    // work, and ids may be negative. The escapes for line break and tab are decoded, while the
    // backslash in c:\dir stays.
    EXPECT_TRUE(LoadStringTableText(profile, "# comment\r\n\r\n7\tTwo\\nlines\\tand c:\\dir\r\n-3\tminus\n"));
    EXPECT_EQ(GetLocalizedString(profile, 7), u"Two\nlines\tand c:\\dir");
    EXPECT_EQ(GetLocalizedString(profile, -3), u"minus");
    // Bad lines make the result false but do not stop the load: the good line after them is still
    // taken.
    EXPECT_FALSE(LoadStringTableText(profile, "12 no tab\n\tno id\n9x\tbad id\n8\tgood\n"));
    EXPECT_EQ(GetLocalizedString(profile, 8), u"good");
    // Ids 7, -3 and 8: a second load adds to the table instead of replacing it.
    EXPECT_EQ(profile.GetStringTable().size(), 3u);
}

TEST(LocalizedString, ReadersAndALanguageSwitchRunTogether) {
    ZnAppProfile profile;
    ASSERT_TRUE(LoadBuiltInStringTable(profile));
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                const std::u16string text = GetLocalizedString(profile, 10218);
                EXPECT_TRUE(text == u"Stopped" || text == u"Angehalten");
            }
        });
    }
    for (int i = 0; i < 200; ++i) {
        // The guard lasts for one pass, so readers can get in between writes. Odd passes set the
        // German text and even ones remove it, so a reader may meet either text but never an empty
        // or mixed one.
        const auto guard = profile.LockForWriting();
        profile.SetLocalizedString(10218, (i % 2) ? u"Angehalten" : u"");
    }
    for (auto& reader : readers)
        reader.join();
}

TEST(NetState, TextsAndSummaryLine) {
    ZnAppProfile& profile = GetAppProfile();
    {
        const auto guard = profile.LockForWriting();
        ASSERT_TRUE(LoadBuiltInStringTable(profile));
    }
    struct Case {
        int32_t state;
        const char16_t* text;
    };
    // The cases sit on the band edges: 3 to 5, 6 to 8 and 9 to 11 share a text each, and a state
    // outside 0 to 11 is shown with its number.
    const Case cases[] = {
        {0, u"Init"},
        {1, u"Not Connected"},
        {2, u"Connected(Poor)"},
        {3, u"Connected(Normal)"},
        {5, u"Connected(Normal)"},
        {6, u"Connected(Good)"},
        {8, u"Connected(Good)"},
        {9, u"Connected(Perfect)"},
        {11, u"Connected(Perfect)"},
        {12, u"Unknown 12"},
        {-1, u"Unknown -1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatNetStateText(c.state), c.text) << c.state;

    {
        const auto guard = profile.LockForWriting();
        profile.SetNetworkState(7);
    }
    EXPECT_EQ(FormatNetStateSummaryLine(profile), u"Net State: Connected(Good)");
    ZnStringList lines;
    lines.AddTail(u"first");
    AppendNetStateSummaryLine(profile, lines);
    ASSERT_EQ(lines.GetCount(), 2);
    EXPECT_EQ(lines.GetTail()->value, u"Net State: Connected(Good)");
}

} // namespace
