#include "kad/ZnKadAliasCache.h"
#include "kad/ZnKadBootHostList.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadLocalIndex.h"
#include "kad/ZnKadConfigFileAliasHelperObject.h"
#include "kad/ZnKadNodeFile.h"
#include "kad/ZnKadRoutingTable.h"

#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnParamKeys.h"
#include "core/ZnScrambler.h"
#include "core/ZnTextId.h"
#include "core/tests/TempFolder.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "platform/tests/ChildProgram.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

extern char** environ;

namespace {

// 2023-11-14 22:13:20 UTC.
constexpr int64_t kNowUnixMs = 1'700'000'000'000;
constexpr int64_t kNowSince2000 = 1'700'000'000 - 946'684'800;
constexpr char16_t kComputer[] = u"HOSTA";

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

std::string Unhex(std::string_view hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

CZnVariant UInt(uint32_t value)
{
    CZnVariant variant;
    variant.SetUInt(value);
    return variant;
}

// One node's state: what a Kad thread holds, without the thread.
struct Node {
    ZnAppProfile profile;
    CZnKadRoutingTable table;
    CZnKadLocalIndex index;
    CZnKadBootHostList hosts;
    CZnKadNodeFile file{profile, table, index, hosts};

    const UINT128& Id() { return table.GetLocalId(); }
    void SetId(const UINT128& id) { table.GetLocalContact().GetContactInfo().contactId = id; }

    // A contact at the given id, attached to the table or, failing that, a boot candidate.
    void AddContact(const UINT128& id, uint32_t ttl, uint32_t age, bool boot = false)
    {
        auto* contact = new CZnKadContact;
        ZnKadContactInfo& info = contact->GetContactInfo();
        info.contactId = id;
        UINT128::Xor(Id(), id, info.distance);
        info.timeToLive = ttl;
        info.age = age;
        info.addresses.localIpv4.Add(0x7F000002);
        info.addresses.localIpv4UdpPorts.Add(34567);
        const int32_t taken = boot ? table.AddCandidateBootContact(contact)
                                   : table.AttachContact(contact, ZnKadRecordOrigin::Self);
        ASSERT_EQ(taken, 1);
    }
    CZnKadFileAlias* AddKeywordAlias(std::u16string_view keyword, uint64_t hash, uint32_t ttl)
    {
        UINT128 id;
        ComputeKeywordId(id, keyword);
        CZnKadKeyword* entry = index.GetKeywordIndex().FindOrCreateKeyword(id, keyword, true);
        CZnKadFileAlias* alias =
            entry->GetFileGroup(true)->FindOrCreateFileAlias(UINT128(hash, 1), 1, u"Radio", u"owner", true);
        alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 5, ttl, UInt(4));
        return alias;
    }
    CZnKadFileAlias* AddFileAlias(uint64_t hash, uint32_t ttl, uint32_t status = 4, int32_t type = 1)
    {
        CZnKadFileAlias* alias =
            index.GetFileIndex().FindOrCreateFileAlias(UINT128(hash, 2), type, u"Channel", u"owner", true);
        alias->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 5, ttl, UInt(status));
        alias->AddSubAttribute(FILE_ATTR_GENRE, 32, 0, 5, ttl, CZnVariant(std::u16string(u"Jazz")));
        return alias;
    }
    int32_t KeywordAliasCount()
    {
        int32_t n = 0;
        for (CZnObject* k = index.GetKeywordIndex().GetFirstChild(); k; k = index.GetKeywordIndex().GetNextChild(k))
            n += static_cast<CZnKadKeyword*>(k)->CountMatching(CZnKadFileAlias::GetThisClass(), false, false, true, 4);
        return n;
    }
    int32_t FileAliasCount()
    {
        return index.GetFileIndex().CountMatching(CZnKadFileAlias::GetThisClass(), false, false, true, 3);
    }
};

class KadNodeFile : public ::testing::Test {
protected:
    void SetUp() override { platform::SetClock(&clock); }
    void TearDown() override { platform::SetClock(nullptr); }

    // A node with one contact in the table, one boot candidate, a host, one keyword alias
    // and one file alias.
    void Fill(Node& node)
    {
        node.SetId(UINT128(0x1111, 0x2222));
        {
            auto lock = node.profile.LockForWriting();
            node.profile.SetNodeName(u"node-a");
        }
        node.AddContact(UINT128(0x3333, 0x4444), 7200, 10);
        node.AddContact(UINT128(0x5555, 0x6666), 7200, 20, true);
        node.hosts.AddBootHostAddress(u"udp://boot.example.net:34567");
        node.AddKeywordAlias(u"jazz", 7, 3600);
        node.AddFileAlias(8, 3600);
    }
    std::string Path() { return folder.File("kn.dat"); }

    platform::ManualClock clock{1000, kNowUnixMs};
    TempFolder folder;
};

// --- the bytes ---

// The records are parameter messages in the integer-key layout: the local section, the
// contact, the boot candidate (written with TTL 0) and the host; scrambled from the
// magic on with the key stream from position 0.
TEST_F(KadNodeFile, GoldenBytesPlainAndScrambled)
{
    Node node;
    node.SetId(UINT128(0x0102030405060708ull, 0x090A0B0C0D0E0F10ull));
    {
        auto lock = node.profile.LockForWriting();
        node.profile.SetNodeName(u"n1");
    }
    node.AddContact(UINT128(0xFF, 0xEE), 600, 3, true);
    node.hosts.AddBootHostAddress(u"udp://h:1");
    const std::string plain = node.file.BuildBytes(u"PC", false);
    const std::string golden = Unhex("5a4e564d033102829c017529032905c88013100f0e0d0c0b0a0908070605040302018a37025043863e80ade62c8a40026e3182694b033002829c027528032805c88013ee00000000000000ff00000000000000823b03823c008e25040200007f8e27020787031702829c05750f030f018ab3097564703a2f2f683a31");
    EXPECT_EQ(Hex(plain), Hex(golden));
    std::string scrambled = golden;
    int32_t position = 0;
    ScrambleBuffer(position, reinterpret_cast<uint8_t*>(scrambled.data()), static_cast<int32_t>(scrambled.size()));
    EXPECT_EQ(Hex(node.file.BuildBytes(u"PC", true)), Hex(scrambled));

    // Both forms read back into the same node.
    for (const std::string& bytes : {golden, scrambled}) {
        WriteBytes(Path(), bytes);
        Node loaded;
        EXPECT_EQ(loaded.file.Load(Path(), u"PC", u""), ZnRecordStoreReadResult::kLoaded);
        EXPECT_EQ(loaded.file.IsScrambled(), &bytes == &scrambled || bytes == scrambled);
        EXPECT_EQ(loaded.Id(), node.Id());
        EXPECT_EQ(loaded.profile.GetNodeName(), u"n1");
        EXPECT_EQ(loaded.file.GetSavedBuildNumber(), CZnKadNodeFile::kBuildNumber);
        EXPECT_EQ(loaded.file.GetDowntime(), 0);
        ASSERT_EQ(loaded.table.GetBootContacts().GetCount(), 1);
        EXPECT_EQ(loaded.table.GetBootContacts().FindContact(UINT128(0xFF, 0xEE))->GetContactInfo().age, 3u);
        ASSERT_EQ(loaded.hosts.GetCount(), 1);
        EXPECT_EQ(loaded.hosts.GetEntries()[0].url, u"udp://h:1");
    }
}

TEST_F(KadNodeFile, EverythingComesBackAfterASaveAndALoad)
{
    Node node;
    Fill(node);
    ASSERT_EQ(node.file.Save(Path(), kComputer), 0);
    clock.Advance(100'000); // 100 s of downtime
    Node loaded;
    EXPECT_EQ(loaded.file.Load(Path(), kComputer, DefaultBootHostsText()), ZnRecordStoreReadResult::kLoaded);
    EXPECT_TRUE(loaded.file.IsScrambled());
    EXPECT_EQ(loaded.file.GetDowntime(), 100);
    EXPECT_EQ(loaded.Id(), node.Id());
    EXPECT_EQ(loaded.profile.GetNodeName(), u"node-a");
    EXPECT_EQ(loaded.profile.GetLocalContact().contactId, node.Id());
    CZnKadContact* contact = loaded.table.FindContact(UINT128(0x3333, 0x4444));
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->GetContactInfo().age, 110u);
    EXPECT_EQ(contact->GetContactInfo().timeToLive, 7100u);
    EXPECT_EQ(contact->GetContactInfo().addresses, node.table.FindContact(UINT128(0x3333, 0x4444))->GetContactInfo().addresses);
    CZnKadContact* boot = loaded.table.GetBootContacts().FindContact(UINT128(0x5555, 0x6666));
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->GetContactInfo().timeToLive, 0u); // a candidate is saved with TTL 0
    EXPECT_EQ(boot->GetContactInfo().age, 120u);
    // The stored host first, then the six built-in ones.
    ASSERT_EQ(loaded.hosts.GetCount(), 7);
    EXPECT_EQ(loaded.hosts.GetEntries()[0].url, u"udp://boot.example.net:34567");
    EXPECT_EQ(loaded.KeywordAliasCount(), 1);
    EXPECT_EQ(loaded.FileAliasCount(), 1);
    CZnKadFileAlias* alias =
        loaded.index.GetFileIndex().FindOrCreateFileAlias(UINT128(8, 2), 1, u"Channel", u"owner", false);
    ASSERT_NE(alias, nullptr);
    loaded.index.GetCache().LoadFromCache_FileAlias(*alias);
    EXPECT_EQ(alias->GetAttributeText(FILE_ATTR_GENRE, true), u"Jazz");
    EXPECT_EQ(alias->GetSubAttribute(FILE_ATTR_GENRE, false)->timeToLive, 3500u);
    EXPECT_FALSE(loaded.file.IsDirty());
}

// A save writes every alias with its values: one in use stays in memory, one idle
// in the alias cache goes back to it, unless the save is the stop's, after which
// the cache file goes.
TEST_F(KadNodeFile, ASaveMovesNoAliasInUseOutAndAtTheStopNoIdleOneBack)
{
    for (const bool atStop : {false, true}) {
        Node node;
        CZnKadAliasCache& cache = node.index.GetCache();
        ASSERT_TRUE(cache.Create(u"", platform::Utf8ToUtf16(folder.File(atStop ? "kc-stop.tmp" : "kc-run.tmp"))));
        CZnKadFileAlias* inUse = node.AddFileAlias(8, 3600);
        CZnKadFileAlias* idle = node.AddFileAlias(9, 3600);
        cache.LoadFromCache_FileAlias(*inUse);
        cache.LoadFromCache_FileAlias(*idle);
        ASSERT_TRUE(cache.SaveToCache_FileAlias(*idle));
        ASSERT_EQ(node.file.Save(Path(), kComputer, atStop), 0);
        EXPECT_TRUE(CZnKadAliasCache::IsLoaded_FileAlias(*inUse)) << atStop;
        EXPECT_EQ(CZnKadAliasCache::IsLoaded_FileAlias(*idle), atStop);
        Node loaded;
        ASSERT_EQ(loaded.file.Load(Path(), kComputer, u""), ZnRecordStoreReadResult::kLoaded);
        for (const uint64_t hash : {8, 9}) {
            CZnKadFileAlias* alias =
                loaded.index.GetFileIndex().FindOrCreateFileAlias(UINT128(hash, 2), 1, u"Channel", u"owner", false);
            ASSERT_NE(alias, nullptr) << hash;
            loaded.index.GetCache().LoadFromCache_FileAlias(*alias);
            EXPECT_EQ(alias->GetAttributeText(FILE_ATTR_GENRE, true), u"Jazz") << hash << " " << atStop;
        }
    }
}

// An owner's configuration remembers its last search across a restart, aged by the
// downtime, so that a restart does not search every owner again at once.
TEST_F(KadNodeFile, ConfigurationKeepsItsLastSearchTime)
{
    Node node;
    Fill(node);
    CZnKadFileAlias* config = node.AddFileAlias(9, 3600, 2, CZnKadLocalIndex::kConfigFileType);
    FindOrCreateChildOf<CZnKadConfigFileAliasHelperObject>(config)->lastSearchTime = platform::Time64() - 1000;
    node.AddFileAlias(10, 3600, 2, CZnKadLocalIndex::kConfigFileType); // never searched
    ASSERT_EQ(node.file.Save(Path(), kComputer), 0);
    clock.Advance(100'000);
    Node loaded;
    ASSERT_EQ(loaded.file.Load(Path(), kComputer, u""), ZnRecordStoreReadResult::kLoaded);
    const auto helperOf = [&](uint64_t hash) {
        CZnKadFileAlias* alias = loaded.index.GetFileIndex().FindOrCreateFileAlias(
            UINT128(hash, 2), CZnKadLocalIndex::kConfigFileType, u"Channel", u"owner", false);
        return alias ? FirstChildOf<CZnKadConfigFileAliasHelperObject>(alias) : nullptr;
    };
    ASSERT_NE(helperOf(9), nullptr);
    EXPECT_EQ(helperOf(9)->lastSearchTime, platform::Time64() - 1100);
    EXPECT_EQ(helperOf(10), nullptr);
}

// --- the downtime ---

TEST(KadNodeFileAgeing, StoredContactsAgeByTheDowntime)
{
    constexpr uint32_t kMax = std::numeric_limits<uint32_t>::max();
    const struct {
        uint32_t age, ttl;
        int64_t downtime;
        uint32_t ageAfter, ttlAfter;
        bool intoTable;
    } cases[] = {
        {0, 5000, 0, 0, 5000, true},
        {10, 7200, 3600, 3610, 3600, true},
        {10, 7200, 3601, 3611, 3599, false},  // alive, but too long away for the table
        {0, 600, 700, 700, 0, false},         // expired: a boot candidate with TTL 0
        {0, 600, 600, 600, 0, false},
        {kMax - 5, 100, 10, kMax, 90, true},  // the age stops at its largest value
        {7, 100, int64_t{1} << 40, kMax, 0, false},
        {7, kMax, int64_t{1} << 40, kMax, 0, false},
        {7, 100, -5, 7, 100, true},           // a negative downtime counts as none
    };
    for (const auto& c : cases) {
        uint32_t age = c.age;
        uint32_t ttl = c.ttl;
        EXPECT_EQ(CZnKadNodeFile::AgeStoredContact(age, ttl, c.downtime), c.intoTable) << c.downtime;
        EXPECT_EQ(age, c.ageAfter) << c.downtime;
        EXPECT_EQ(ttl, c.ttlAfter) << c.downtime;
    }
    EXPECT_EQ(CZnKadNodeFile::DowntimeSince(1000, 990), 0); // saved 10 s in the future
    EXPECT_EQ(CZnKadNodeFile::DowntimeSince(1000, 1000), 0);
    EXPECT_EQ(CZnKadNodeFile::DowntimeSince(1000, 4601), 3601);
}

TEST_F(KadNodeFile, DowntimeDecidesBetweenTableAndCandidates)
{
    const struct {
        int64_t downtimeMs;
        bool inTable;
        bool inBoot;
        int64_t downtime;
    } cases[] = {
        {3'600'000, true, false, 3600},
        {3'601'000, false, true, 3601},
        {7'200'000, false, true, 7200}, // TTL ran out: still a candidate
        {-10'000, true, false, 0},      // saved in the future
    };
    for (const auto& c : cases) {
        clock.SetUnixTimeMs(kNowUnixMs);
        Node node;
        Fill(node);
        ASSERT_EQ(node.file.Save(Path(), kComputer), 0);
        clock.SetUnixTimeMs(kNowUnixMs + c.downtimeMs);
        Node loaded;
        loaded.file.Load(Path(), kComputer, u"");
        EXPECT_EQ(loaded.file.GetDowntime(), c.downtime);
        EXPECT_EQ(loaded.table.FindContact(UINT128(0x3333, 0x4444)) != nullptr, c.inTable) << c.downtimeMs;
        EXPECT_EQ(loaded.table.GetBootContacts().FindContact(UINT128(0x3333, 0x4444)) != nullptr, c.inBoot)
            << c.downtimeMs;
    }
}

// --- what the file names and what it does not ---

TEST_F(KadNodeFile, AFileOfAnotherComputerKeepsItsContactsButNotItsId)
{
    Node node;
    Fill(node);
    ASSERT_EQ(node.file.Save(Path(), u"OTHER"), 0);
    const std::string before = ReadBytes(Path());
    Node loaded;
    EXPECT_EQ(loaded.file.Load(Path(), kComputer, u""), ZnRecordStoreReadResult::kLoaded);
    EXPECT_FALSE(UINT128::IsZero(loaded.Id()));
    EXPECT_NE(loaded.Id(), node.Id());
    EXPECT_EQ(loaded.profile.GetNodeName(), u"default");
    EXPECT_EQ(loaded.profile.GetLocalContact().contactId, loaded.Id());
    // The contact was placed by its distance to the new id.
    CZnKadContact* contact = loaded.table.FindContact(UINT128(0x3333, 0x4444));
    ASSERT_NE(contact, nullptr);
    UINT128 distance;
    UINT128::Xor(loaded.Id(), UINT128(0x3333, 0x4444), distance);
    EXPECT_EQ(contact->GetContactInfo().distance, distance);
    // Rewritten at once with the new id.
    EXPECT_NE(ReadBytes(Path()), before);
    Node again;
    again.file.Load(Path(), kComputer, u"");
    EXPECT_EQ(again.Id(), loaded.Id());
}

TEST_F(KadNodeFile, AFileHoldingOnlyTheMagicGetsANewIdAndTheBuiltInHosts)
{
    for (bool scrambled : {false, true}) {
        std::string magic = "ZNVM";
        int32_t position = 0;
        if (scrambled)
            ScrambleBuffer(position, reinterpret_cast<uint8_t*>(magic.data()), 4);
        WriteBytes(Path(), magic);
        Node node;
        EXPECT_EQ(node.file.Load(Path(), kComputer, DefaultBootHostsText()), ZnRecordStoreReadResult::kLoaded);
        EXPECT_FALSE(UINT128::IsZero(node.Id()));
        EXPECT_EQ(node.hosts.GetCount(), 6);
        Node reread;
        reread.file.Load(Path(), kComputer, u"");
        EXPECT_EQ(reread.Id(), node.Id());
        EXPECT_EQ(reread.hosts.GetCount(), 6);
        EXPECT_TRUE(reread.file.IsScrambled()); // a plain file is scrambled from its next save on
    }
}

std::vector<std::u16string> HostUrls(const CZnKadBootHostList& hosts)
{
    std::vector<std::u16string> urls;
    for (const ZnKadBootHostEntry& entry : hosts.GetEntries())
        urls.push_back(entry.url);
    return urls;
}

// The first start saved the program's six hosts; a later setting of the node's own
// replaces them (a host it names itself stays, as does one saved from an earlier
// setting of its own), and the file is rewritten so.
TEST_F(KadNodeFile, ANodesOwnBootHostsReplaceTheProgramsSavedOnes)
{
    const std::u16string defaults(DefaultBootHostsText());
    const std::u16string firstDefault = defaults.substr(0, defaults.find(u';'));
    {
        Node first;
        first.hosts.AddBootHostAddress(u"udp://earlier:1");
        first.file.Load(Path(), kComputer, DefaultBootHostsText());
        ASSERT_EQ(first.hosts.GetCount(), 7);
        ASSERT_EQ(first.file.Save(Path(), kComputer), 0);
    }
    const struct {
        std::u16string setting;
        std::vector<std::u16string> hosts;
    } cases[] = {
        {u"udp://127.0.0.1:4000", {u"udp://earlier:1", u"udp://127.0.0.1:4000"}},
        {u"udp://127.0.0.1:4000;" + firstDefault, {u"udp://earlier:1", firstDefault, u"udp://127.0.0.1:4000"}},
    };
    const std::string saved = ReadBytes(Path());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting.begin(), c.setting.end()));
        WriteBytes(Path(), saved);
        Node node;
        EXPECT_EQ(node.file.Load(Path(), kComputer, c.setting), ZnRecordStoreReadResult::kLoaded);
        EXPECT_EQ(HostUrls(node.hosts), c.hosts);
        Node reread;
        reread.file.Load(Path(), kComputer, u"");
        EXPECT_EQ(HostUrls(reread.hosts), c.hosts) << "the file itself no longer holds them";
    }
    // Without a setting of its own the node keeps the program's hosts.
    WriteBytes(Path(), saved);
    Node plain;
    plain.file.Load(Path(), kComputer, DefaultBootHostsText());
    EXPECT_EQ(plain.hosts.GetCount(), 7);
}

TEST_F(KadNodeFile, AMissingFileIsNoErrorAndIsWrittenWithANewId)
{
    Node node;
    EXPECT_EQ(node.file.Load(Path(), kComputer, u"udp://a:1;udp://a:1"), ZnRecordStoreReadResult::kMissing);
    EXPECT_FALSE(UINT128::IsZero(node.Id()));
    EXPECT_EQ(node.hosts.GetCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(Path()));
}

TEST_F(KadNodeFile, OldBuildsKeepTheirContactsButNotTheirAliases)
{
    for (uint32_t build : {21u, 22u}) {
        Node node;
        Fill(node);
        std::string bytes = node.file.BuildBytes(kComputer, false);
        // Rewrite the local section's build number.
        ZnRecordStoreWriter writer(false);
        ReadRecordStoreBytes(
            bytes, [](uint32_t) { return true; },
            [&](uint32_t kind, const CZnParamMessage& body) {
                CZnParamMessage copy = body;
                if (kind == KAD_NODE_RECORD_LOCAL)
                    copy.SetParamUInt(PARAM_BUILD_NUMBER, build);
                return writer.AddRecord(kind, copy);
            });
        WriteBytes(Path(), writer.GetBytes());
        Node loaded;
        EXPECT_EQ(loaded.file.Load(Path(), kComputer, u""), ZnRecordStoreReadResult::kLoaded);
        EXPECT_EQ(loaded.file.GetSavedBuildNumber(), build);
        EXPECT_EQ(loaded.Id(), node.Id());
        EXPECT_NE(loaded.table.FindContact(UINT128(0x3333, 0x4444)), nullptr);
        EXPECT_EQ(loaded.hosts.GetCount(), 1);
        EXPECT_EQ(loaded.KeywordAliasCount(), build >= 22 ? 1 : 0) << build;
        EXPECT_EQ(loaded.FileAliasCount(), build >= 22 ? 1 : 0) << build;
    }
}

// Keyword aliases come back with their times to live capped at a day; file aliases
// only aged by the downtime, so that a channel waiting for its registrar keeps the
// stream location's lifetime the New queue asks for (at least a day) past the first
// ageing pass after a restart.
TEST_F(KadNodeFile, StoredValuesAgeOnLoadAndOnlyKeywordAliasesAreCapped)
{
    Node node;
    Fill(node);
    node.AddKeywordAlias(u"rock", 9, 10 * 86400);
    node.AddFileAlias(10, 10 * 86400);
    node.AddFileAlias(11, 500); // gone after the downtime below
    node.AddFileAlias(12, 86400, 0, 7); // unregistered, of a type that can never be registered
    // A channel stored here by its publisher, waiting for its registrar.
    CZnKadFileAlias* waiting = node.AddFileAlias(13, 30 * 86400, 0);
    waiting->AddSubAttribute(FILE_ATTR_STREAM_LOCATION, 32, 0, 0, 30 * 86400, CZnVariant(u"mms://127.0.0.1/live"));
    waiting->AddSubAttribute(FILE_ATTR_QUALITY, 32, 0, 0, 30 * 86400, UInt(100));
    waiting->AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, 0, 30 * 86400, UInt(1));
    ASSERT_TRUE(CZnKadLocalIndex::CanFileBeRegistered(*waiting));
    ASSERT_EQ(node.file.Save(Path(), kComputer), 0);
    clock.Advance(1'000'000); // 1000 s
    Node loaded;
    loaded.file.Load(Path(), kComputer, u"");
    UINT128 rock;
    ComputeKeywordId(rock, u"rock");
    CZnKadKeyword* keyword = loaded.index.GetKeywordIndex().FindOrCreateKeyword(rock, u"rock", false);
    ASSERT_NE(keyword, nullptr);
    CZnKadFileAlias* keywordAlias =
        keyword->GetFileGroup(false)->FindOrCreateFileAlias(UINT128(9, 1), 1, u"Radio", u"owner", false);
    CZnKadFileAlias* fileAlias =
        loaded.index.GetFileIndex().FindOrCreateFileAlias(UINT128(10, 2), 1, u"Channel", u"owner", false);
    ASSERT_NE(keywordAlias, nullptr);
    ASSERT_NE(fileAlias, nullptr);
    loaded.index.GetCache().LoadFromCache_FileAlias(*keywordAlias);
    EXPECT_EQ(keywordAlias->GetSubAttribute(FILE_ATTR_STATUS, false)->timeToLive, CZnKadFileAlias::kMaxTtl);
    loaded.index.GetCache().LoadFromCache_FileAlias(*fileAlias);
    EXPECT_EQ(fileAlias->GetSubAttribute(FILE_ATTR_STATUS, false)->timeToLive, 10u * 86400 - 1000);
    EXPECT_EQ(loaded.index.GetFileIndex().FindOrCreateFileAlias(UINT128(11, 2), 1, u"Channel", u"owner", false),
              nullptr);
    EXPECT_EQ(loaded.index.GetFileIndex().FindOrCreateFileAlias(UINT128(12, 2), 1, u"Channel", u"owner", false),
              nullptr);

    // The first ageing pass after the start leaves the waiting channel registrable.
    loaded.index.Ageing(15);
    CZnKadFileAlias* reloaded =
        loaded.index.GetFileIndex().FindOrCreateFileAlias(UINT128(13, 2), 1, u"Channel", u"owner", false);
    ASSERT_NE(reloaded, nullptr);
    loaded.index.GetCache().LoadFromCache_FileAlias(*reloaded);
    EXPECT_TRUE(CZnKadLocalIndex::CanFileBeRegistered(*reloaded));
    EXPECT_EQ(reloaded->GetSubAttribute(FILE_ATTR_STREAM_LOCATION, false)->timeToLive, 30u * 86400 - 1015);
}

TEST_F(KadNodeFile, TheSameHostTwiceKeepsOneEntry)
{
    Node node;
    Fill(node);
    node.hosts.AddBootHostAddress(u"udp://second:2");
    ASSERT_EQ(node.file.Save(Path(), kComputer), 0);
    Node loaded;
    loaded.file.Load(Path(), kComputer, u"udp://boot.example.net:34567;udp://second:2;udp://third:3");
    ASSERT_EQ(loaded.hosts.GetCount(), 3);
    EXPECT_EQ(loaded.hosts.GetEntries()[2].url, u"udp://third:3");
}

// --- damaged files ---

TEST_F(KadNodeFile, AnUnreadableFileIsKeptAsideAndWhatWasReadStays)
{
    Node source;
    Fill(source);
    const std::string good = source.file.BuildBytes(kComputer, true);
    // A record whose declared length is far beyond anything of ours, after the good ones.
    std::string bad = good;
    {
        std::string tail = std::string("\xFF\xFF\xFF\x7F", 4) + std::string(64, 'x');
        int32_t position = static_cast<int32_t>(good.size() % kScrambleKeyLength);
        ScrambleBuffer(position, reinterpret_cast<uint8_t*>(tail.data()), static_cast<int32_t>(tail.size()));
        bad += tail;
    }
    const struct {
        const char* what;
        std::string bytes;
        ZnRecordStoreReadResult result;
        bool keepsContact;
    } cases[] = {
        {"foreign magic", "JUNKJUNKJUNK", ZnRecordStoreReadResult::kBadMagic, false},
        {"broken record", bad, ZnRecordStoreReadResult::kMalformed, true},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(Path() + ".bad");
        WriteBytes(Path(), c.bytes);
        Node node;
        EXPECT_EQ(node.file.Load(Path(), kComputer, u""), c.result) << c.what;
        EXPECT_EQ(node.table.FindContact(UINT128(0x3333, 0x4444)) != nullptr, c.keepsContact) << c.what;
        EXPECT_EQ(ReadBytes(Path() + ".bad"), c.bytes) << c.what;
        // A new, readable file took its place.
        Node reread;
        EXPECT_EQ(reread.file.Load(Path(), kComputer, u""), ZnRecordStoreReadResult::kLoaded) << c.what;
        EXPECT_EQ(reread.Id(), node.Id()) << c.what;
    }
}

TEST_F(KadNodeFile, AFileThatCannotBeSetAsideIsNeverOverwritten)
{
    // The file's folder is a file name of its own that cannot be renamed into: make the
    // aside name a non-empty folder so the rename fails.
    WriteBytes(Path(), "JUNKJUNK");
    std::filesystem::create_directory(Path() + ".bad");
    WriteBytes(Path() + ".bad/keep", "x");
    Node node;
    EXPECT_EQ(node.file.Load(Path(), kComputer, u""), ZnRecordStoreReadResult::kBadMagic);
    EXPECT_TRUE(node.file.IsSaveBlocked());
    EXPECT_FALSE(UINT128::IsZero(node.Id())); // the node still runs with an id of its own
    EXPECT_NE(node.file.Save(Path(), kComputer), 0);
    EXPECT_EQ(ReadBytes(Path()), "JUNKJUNK");
}

// --- saves in a child process: a full disk and a kill in the middle of saves ---

using test_support::kChildSavedMark;

// The node the child saves on its n-th save: alternately 50 and 400 contacts.
std::string ChildPath() { return std::getenv("VELMORA_KN_PATH") ? std::getenv("VELMORA_KN_PATH") : ""; }

void FillChildNode(Node& node, int n)
{
    node.SetId(UINT128(0xAAAA, 0xBBBB));
    const int contacts = n % 2 == 0 ? 50 : 400;
    for (int i = 0; i < contacts; ++i)
        node.AddContact(UINT128(0x1000 + i, 0x77 * (i + 1)), 7200, 0, true);
}

// Runs this test program as a child that runs one of the child cases below.
pid_t SpawnChild(const std::string& mode, const std::string& path, int outFd)
{
    return test_support::SpawnSelfAsChild("KadNodeFileChild.Run", {"VELMORA_KN_CHILD=" + mode, "VELMORA_KN_PATH=" + path}, outFd);
}

TEST(KadNodeFileChild, Run)
{
    const char* mode = std::getenv("VELMORA_KN_CHILD");
    if (!mode || ChildPath().empty())
        GTEST_SKIP() << "runs only as the child of the save tests";
    if (std::string(mode) == "full") {
        // A file size limit stands in for a full disk.
        signal(SIGXFSZ, SIG_IGN);
        rlimit limit{4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        Node node;
        FillChildNode(node, 1);
        _exit(node.file.Save(ChildPath(), kComputer) == 0 ? 0 : 3);
    }
    // "loop": save again and again, reporting each finished save with one mark byte.
    for (int n = 0;; ++n) {
        Node node;
        FillChildNode(node, n);
        if (node.file.Save(ChildPath(), kComputer) != 0)
            _exit(4);
        if (write(STDOUT_FILENO, &kChildSavedMark, 1) != 1)
            _exit(5);
    }
}

// The contacts a saved file holds, or -1 when it does not read as a whole.
int ContactsInFile(const std::string& path)
{
    int contacts = 0;
    const ZnRecordStoreReadResult result = ReadRecordStore(
        path, [](uint32_t kind) { return kind == KAD_NODE_RECORD_CONTACT; },
        [&](uint32_t, const CZnParamMessage&) {
            ++contacts;
            return true;
        });
    if (result != ZnRecordStoreReadResult::kLoaded)
        return -10 - static_cast<int>(result);
    ZnRecordStoreReadInfo info;
    ReadRecordStore(path, [](uint32_t) { return false; }, [](uint32_t, const CZnParamMessage&) { return true; },
                    &info);
    return result == ZnRecordStoreReadResult::kLoaded && info.ignoredTail == 0 ? contacts : -1;
}

TEST_F(KadNodeFile, ASaveThatRunsOutOfSpaceKeepsTheOldFile)
{
    Node node;
    FillChildNode(node, 0);
    ASSERT_EQ(node.file.Save(Path(), kComputer), 0);
    const std::string old = ReadBytes(Path());
    ASSERT_LT(old.size(), 4096u);
    const pid_t child = SpawnChild("full", Path(), -1);
    ASSERT_GT(child, 0);
    EXPECT_EQ(test_support::WaitChildExit(child), 3); // the save reported its failure
    EXPECT_EQ(ReadBytes(Path()), old);
    EXPECT_EQ(CountFilesOtherThan(folder.Path(), "kn.dat"), 0); // no temporary file left
}

TEST_F(KadNodeFile, AKillDuringSavesNeverLeavesAnEmptyOrHalfFile)
{
    for (int round = 0; round < 3; ++round) {
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        const pid_t child = SpawnChild("loop", Path(), pipeFds[1]);
        close(pipeFds[1]);
        ASSERT_GT(child, 0);
        // Let a few saves finish, then kill the child in the middle of the next one.
        const int saves = test_support::WaitForSaveMarks(pipeFds[0], 3 + round * 2, std::chrono::seconds(30));
        kill(child, SIGKILL);
        EXPECT_EQ(test_support::WaitChildExit(child), 128 + SIGKILL);
        close(pipeFds[0]);
        EXPECT_GE(saves, 3);
        const int contacts = ContactsInFile(Path());
        EXPECT_TRUE(contacts == 50 || contacts == 400) << "round " << round << ": " << contacts;
    }
}

} // namespace
