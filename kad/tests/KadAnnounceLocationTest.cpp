/*
 * Checks how announce locations in a parameter message are replaced, kept or dropped according to
 * settings held in the local Kad index. The fixture stores settings as sub-attributes of two
 * configuration aliases, one network-wide and one for the owner, then passes a message through the
 * adjusting function and reads the location back from it. Further tests cover placeholder
 * replacement and the form a location must have. The index is shared by the steps of a test, so a
 * test that tries several configurations clears it in between.
 */
#include "kad/ZnKadAnnounceLocation.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadLocalIndex.h"

#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnTextId.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr char16_t kOwner[] = u"Owner";
const UINT128 kFileHash(0x0123456789ABCDEFull, 0xFEDCBA9876543210ull);
const UINT128 kAliasHash(0x1111, 0x2222);

CZnVariant Int(uint32_t value)
{
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

class AnnounceLocation : public ::testing::Test {
protected:
    // The alias is found by a hash computed from the owner name, so repeated calls with one name
    // add to the same alias.
    CZnKadFileAlias* Config(std::u16string_view owner)
    {
        UINT128 hash;
        ComputeConfigId(hash, owner);
        return index.GetFileIndex().FindOrCreateFileAlias(hash, CZnKadLocalIndex::kConfigFileType, u"", owner, true);
    }
    // The network-wide alias with A (owner templates allowed) and B (locations allowed),
    // the owner's with C; 0 leaves a value out.
    void Configure(uint32_t a, uint32_t b, uint32_t c, std::u16string_view globalTemplate = u"",
                   std::u16string_view ownerTemplate = u"", uint32_t ttl = 3600)
    {
        // Both aliases are created even when all three numbers are 0; the test without
        // configurations therefore does not use this method.
        CZnKadFileAlias* global = Config(u"");
        CZnKadFileAlias* owner = Config(kOwner);
        // The ttl argument applies to this setting alone; the others get 3600 seconds.
        if (a)
            global->AddSubAttribute(24, 0, 0, 0, ttl, Int(a));
        if (b)
            global->AddSubAttribute(25, 0, 0, 0, 3600, Int(b));
        if (c)
            owner->AddSubAttribute(25, 0, 0, 0, 3600, Int(c));
        if (!globalTemplate.empty())
            global->AddSubAttribute(21, 0, 0, 0, 3600, CZnVariant(std::u16string(globalTemplate)));
        if (!ownerTemplate.empty())
            owner->AddSubAttribute(21, 0, 0, 0, 3600, CZnVariant(std::u16string(ownerTemplate)));
    }
    // The zeroAlias flag stores a zero hash under the key, which is not the same as leaving the
    // key out.
    CZnParamMessage Info(std::u16string_view location, bool zeroAlias = false)
    {
        CZnParamMessage info;
        info.SetParamUInt128(PARAM_FILE_HASH, kFileHash);
        info.SetParamUInt128(PARAM_ALIAS_HASH, zeroAlias ? UINT128() : kAliasHash);
        info.SetParamString(PARAM_OWNER_NAME, kOwner);
        info.SetParamString(PARAM_STARTUP_ANNOUNCE_URL, location);
        return info;
    }
    // The function under test rewrites the message in place, so the result is read back from the
    // same key; its return value goes to found when the caller wants it.
    std::u16string Adjusted(std::u16string_view location, bool* found = nullptr)
    {
        CZnParamMessage info = Info(location);
        const bool result = AdjustStartupAnnounceLocation(info, index);
        if (found)
            *found = result;
        return info.GetParamString(PARAM_STARTUP_ANNOUNCE_URL);
    }

    CZnKadLocalIndex index;
};

TEST_F(AnnounceLocation, WithoutBothConfigurationsNothingIsShown)
{
    // Starts as true so that the check below proves the function returned false.
    bool found = true;
    EXPECT_EQ(Adjusted(u"http://own.example/", &found), u"");
    EXPECT_FALSE(found);
    // The owner's alias now exists with its own setting, but the network-wide one is still absent,
    // and that is enough to refuse.
    Config(kOwner)->AddSubAttribute(25, 0, 0, 0, 3600, Int(2));
    EXPECT_EQ(Adjusted(u"http://own.example/", &found), u"");
    EXPECT_FALSE(found);
}

TEST_F(AnnounceLocation, TheConfigurationsChooseBetweenOwnPageAndTemplates)
{
    // The message's own page needs all three numbers to be 2. If b or c is 1, the owner's template
    // is used; if a is 1 or left out, the choice falls to the global template whatever the other
    // two say.
    const struct {
        uint32_t a, b, c;
        const char16_t* location;
        const char16_t* expected;
    } cases[] = {
        {2, 2, 2, u"http://own.example/", u"http://own.example/"},
        {2, 2, 1, u"http://own.example/", u"https://owner.example/"},
        {2, 1, 2, u"http://own.example/", u"https://owner.example/"},
        {1, 2, 2, u"http://own.example/", u"http://global.example/"},
        {0, 0, 0, u"http://own.example/", u"http://global.example/"},
        {2, 2, 2, u"", u"https://owner.example/"},
        // Only web pages are ever shown: anything else falls through to the templates.
        {2, 2, 2, u"file:///etc/passwd", u"https://owner.example/"},
        {2, 2, 2, u"javascript:alert(1)", u"https://owner.example/"},
        {2, 2, 2, u"HTTPS://own.example/", u"HTTPS://own.example/"},
    };
    for (const auto& c : cases) {
        // Configure leaves a 0 out but does not remove an older value, so settings of the previous
        // row would otherwise carry over.
        index.CleanupFiles();
        Configure(c.a, c.b, c.c, u"http://global.example/", u"https://owner.example/");
        EXPECT_EQ(Adjusted(c.location), c.expected) << c.a << c.b << c.c << " " << std::string(c.location, c.location + std::char_traits<char16_t>::length(c.location));
    }
}

TEST_F(AnnounceLocation, TemplatesThatAreNotWebPagesAreDropped)
{
    // With c at 1 the owner's template is next in line, but its ftp scheme is refused and the
    // global one takes its place.
    Configure(2, 2, 1, u"http://global.example/", u"ftp://owner.example/");
    EXPECT_EQ(Adjusted(u""), u"http://global.example/");
    index.CleanupFiles();
    Configure(2, 2, 1, u"c:\\evil.exe", u"");
    EXPECT_EQ(Adjusted(u"http://own.example/"), u"");
}

TEST_F(AnnounceLocation, AnOwnerTemplateSettingThatIsNoLongerLiveCountsAsAbsent)
{
    // Only setting a gets 599 seconds to live. It then counts as missing, so the result is the
    // same as for a = 1 in the table above: the global template, despite the 2s.
    Configure(2, 2, 2, u"http://global.example/", u"https://owner.example/", 599);
    EXPECT_EQ(Adjusted(u"http://own.example/"), u"http://global.example/");
}

TEST_F(AnnounceLocation, PlaceholdersAreReplaced)
{
    Configure(2, 2, 2);
    // A hash is written as 32 upper-case hex digits, high half first.
    EXPECT_EQ(Adjusted(u"http://own.example/?f=%FILE_HASH%"),
              u"http://own.example/?f=0123456789ABCDEFFEDCBA9876543210");
    // Every occurrence is replaced, not just the first.
    EXPECT_EQ(Adjusted(u"http://own.example/%BUILD_NUMBER%/%BUILD_NUMBER%"), u"http://own.example/0075/0075");
    // Each half is padded to 16 digits, so 0x1111 keeps its leading zeros.
    EXPECT_EQ(Adjusted(u"http://own.example/%FILE_ALIAS_HASH%"),
              u"http://own.example/00000000000011110000000000002222");

    // A zero alias hash fails the whole call and leaves even the valid file hash placeholder as it
    // was. An unknown placeholder stays in the text but is no failure.
    const struct {
        const char16_t* text;
        bool zeroAlias;
        bool result;
        const char16_t* after;
    } cases[] = {
        {u"", false, false, u""},
        {u"x%FILE_ALIAS_HASH%%FILE_HASH%", true, false, u"x%FILE_ALIAS_HASH%%FILE_HASH%"},
        {u"%UNKNOWN%", false, true, u"%UNKNOWN%"},
    };
    for (const auto& c : cases) {
        std::u16string text = c.text;
        EXPECT_EQ(ReplaceAnnouncePlaceholders(text, Info(u"", c.zeroAlias)), c.result);
        EXPECT_EQ(text, c.after);
    }
    // A key that the message lacks leaves its placeholder.
    std::u16string text = u"%FILE_HASH%";
    // Unlike a zero alias hash, a missing key still gives true.
    EXPECT_TRUE(ReplaceAnnouncePlaceholders(text, CZnParamMessage()));
    EXPECT_EQ(text, u"%FILE_HASH%");
}

TEST_F(AnnounceLocation, ThePlayerLocationUsesItsOwnSettings)
{
    CZnKadFileAlias* global = Config(u"");
    CZnKadFileAlias* owner = Config(kOwner);
    // Attributes 26 and 27 do for the player location what 24 and 25 do for the startup one. Since
    // only the first pair is set, the player page is kept and the startup page is not.
    global->AddSubAttribute(26, 0, 0, 0, 3600, Int(2));
    global->AddSubAttribute(27, 0, 0, 0, 3600, Int(2));
    owner->AddSubAttribute(27, 0, 0, 0, 3600, Int(2));
    CZnParamMessage info = Info(u"http://start.example/");
    info.SetParamString(PARAM_PLAYER_ANNOUNCE_URL, u"http://player.example/");
    EXPECT_TRUE(AdjustPlayerAnnounceLocation(info, index));
    // True although the startup page is not kept: the result does not say that the message's own
    // location was accepted.
    EXPECT_TRUE(AdjustStartupAnnounceLocation(info, index));
    EXPECT_EQ(info.GetParamString(PARAM_PLAYER_ANNOUNCE_URL), u"http://player.example/");
    EXPECT_EQ(info.GetParamString(PARAM_STARTUP_ANNOUNCE_URL), u"");
}

TEST(AnnounceLocationForm, OnlyWebPages)
{
    const struct {
        const char16_t* text;
        bool ok;
    } cases[] = {
        {u"http://a", true},         {u"https://a/b?c=d", true}, {u"HtTp://a", true},
        {u"http://", false},         {u"http:///x", false},      {u"ftp://a", false},
        {u"javascript:x", false},    {u"http://a b", false},     {u"http://a\n", false},
        {u"", false},                {u"httpx://a", false},      {u"file:///c:/x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsAcceptedAnnounceLocation(c.text), c.ok) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // The form is right, but at 3007 characters the text is too long.
    EXPECT_FALSE(IsAcceptedAnnounceLocation(u"http://" + std::u16string(3000, u'a')));
}

} // namespace
