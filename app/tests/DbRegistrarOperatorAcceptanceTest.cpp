// What a registrar's operator wrote, and what the network may add, with node
// processes: a registrar (its database on) among four other nodes, and a stranger's
// node that stores records of the operator's owner into Kad as any node may.
//
// - A database written by an earlier version, with the operator's values at the
//   levels its README gave (32), is brought to this version's rows when the
//   registrar first connects: the operator's rows at 48, where a stranger's store
//   at 33 to 47 changes nothing the operator wrote (SQLite and PostgreSQL).
// - A channel with a value its sized column cannot keep is registered once, its
//   status reaches Kad and its update passes republish it.
// - An owner's live channel never takes the place of a channel that holds a value
//   the operator wrote.
// - The network's values are bounded per channel and in all: what would go over is
//   refused whole (the dump names it), and the registrar answers "not stored" to a
//   Kad store of a record larger than a channel's bound.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "DbNodeTest.h"
#include "HostileFloods.h"
#include "RegistrarNetwork.h"
#include "TestNode.h"
#include "core/Uint128.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnTextId.h"
#include "database/tests/DbTestBackends.h"
#include "database/tests/DbTestCluster.h"
#include "kad/ZnDbNetworkShare.h"
#include "kad/ZnKadNetThread.h"
#include "net/tests/UdpStreamTestNode.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

using db_node_test::PollCommand;
using db_node_test::RegistrarNetwork;
using db_node_test::WaitUntil;
using node_test::TestNode;
using K = CZnKadNetThread;

constexpr char16_t kOwner[] = u"kad.example";
constexpr char kOwner8[] = "kad.example";
// The operator's rows are written as of an hour ago.
constexpr int64_t kSeededAgo = 3600;
// The level at which an earlier version's README had the operator write its values.
constexpr int32_t kEarlierOperatorLevel = 32;
// How long a registrar's passes take to show in its database once its network is
// up: a store made before a node's Kad network was healthy may reach no node, so
// stores are made again every kStoreAgain until the database shows them.
constexpr int kStoreAttempts = 30;
constexpr auto kStoreAgain = std::chrono::seconds(10);

CZnVariant Int(int64_t n) {
    CZnVariant v;
    v.SetInt64(n);
    return v;
}

// A channel's row, with the values the operator wrote at `level` (none when the
// list is empty); its row number, or nullopt.
std::optional<int32_t> SeedChannel(ZnDbConnection& db, const UINT128& hash, int32_t type, const std::u16string& name,
                                   int64_t created, const std::vector<std::pair<int32_t, CZnVariant>>& values,
                                   int32_t level) {
    CZnKadFileAlias channel;
    channel.fileHash = hash;
    channel.fileType = type;
    channel.fileName = name;
    channel.ownerName = kOwner;
    int32_t uid = 0;
    if (!InsertFileRecord(db, channel, created) || FindFileRecord(db, channel, uid) != 1)
        return std::nullopt;
    for (const auto& [index, value] : values)
        if (!db_node_test::InsertOperatorValue(db, uid, index, value, created, kDbStatusTtl, level))
            return std::nullopt;
    return uid;
}

// The record `uid`'s rows of `index`, as "level=value" (a number as its digits),
// greatest level last.
std::vector<std::string> Rows(const std::u16string& database, int32_t uid, int32_t index) {
    std::vector<std::string> rows;
    ZnDbConnection db;
    CZnDbSqlResult result;
    if (db.Open(database, platform::Time64()) &&
        ExecuteSqlQuery(db, result,
                        u"SELECT fd_level, fd_int_value, fd_text_value FROM tb_file_attr WHERE fd_file_uid = ? AND "
                        u"fd_attr_index = ? ORDER BY fd_level",
                        {Int(uid), Int(index)}))
        for (const CZnDbRecord* row = result.GetFirstRecord(); row; row = result.GetNextRecord(row))
            rows.push_back(std::to_string(row->GetFieldInt(0)) + "=" +
                           (row->IsFieldEmpty(1) ? platform::Utf16ToUtf8(row->GetFieldString(2))
                                                 : std::to_string(row->GetFieldInt64(1))));
    return rows;
}

int32_t Count(const std::u16string& database, std::u16string_view sql, const ZnDbParams& params = {}) {
    int32_t count = -1;
    db_node_test::ReadFirstRow(database, sql, params, [&](const CZnDbRecord& row) { count = row.GetFieldInt(0); });
    return count;
}

// Whether one of the registrar's dump lines starts with `start`.
bool DumpSays(TestNode& registrar, const std::string& start) {
    return PollCommand(
        registrar, "db-dump", [&](const std::string& line) { return line.rfind("db dump " + start, 0) == 0; },
        std::chrono::seconds(1));
}

// The stranger's stores (and `alsoStore`'s), made again until `taken` holds; false
// when it never did.
bool StoreUntil(TestNode& stranger, const std::vector<std::string>& stores, const std::function<bool()>& taken,
                const std::function<void()>& alsoStore = {}) {
    for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
        for (const std::string& store : stores)
            stranger.Command(store);
        if (alsoStore)
            alsoStore();
        if (WaitUntil(taken, kStoreAgain))
            return true;
    }
    return false;
}

std::string Store(const UINT128& hash, int32_t type, const std::string& name, const std::vector<std::string>& values) {
    std::string line = "store-detail " + hash.FormatAnsi() + " " + std::to_string(type) + " " + name + " " + kOwner8;
    for (const std::string& value : values)
        line += " " + value;
    return line;
}

// One detail store record of `type`, `name` and `owner`, with `values` (attribute,
// level, value), as a node's store carries it.
ZnByteBuffer DetailRecord(const UINT128& hash, int32_t type, const std::u16string& name, const std::u16string& owner,
                          const std::vector<std::tuple<int32_t, int32_t, CZnVariant>>& values) {
    ZnByteBuffer encoded;
    for (const auto& [index, at, given] : values) {
        CZnParamMessage value;
        value.SetParamUInt(PARAM_ATTRIBUTE_INDEX, uint32_t(index));
        value.SetParamUInt(PARAM_ATTRIBUTE_LEVEL, uint32_t(at));
        value.SetParamUInt(PARAM_ATTRIBUTE_AGE, 0);
        value.SetParamUInt(PARAM_ATTRIBUTE_TTL, 86400);
        value.SetParam(PARAM_ATTRIBUTE_VALUE, given);
        CZnParamMessage::Encode(value, encoded);
    }
    CZnParamMessage record;
    record.SetParamUInt128(PARAM_FILE_HASH, hash);
    record.SetParamUInt(PARAM_FILE_KIND, uint32_t(type));
    record.SetParamString(PARAM_NAME, name);
    record.SetParamString(PARAM_OWNER_NAME, owner);
    record.SetParamBinaryFromBuffer(PARAM_ALIAS_ATTRIBUTES, encoded);
    ZnByteBuffer payload;
    CZnParamMessage::Encode(record, payload);
    return payload;
}

// One detail store record of the registered channel `name` of `owner` (of `type`)
// with a description of `chars` characters at `level`. Its status is a number, as
// nodes carry it: a record without one counts as unregistered and unregistrable,
// and the registrar's New passes drop it from its index.
ZnByteBuffer Record(const UINT128& hash, int32_t type, const std::u16string& name, const std::u16string& owner,
                    int32_t level, size_t chars) {
    CZnVariant approved;
    approved.SetInt(4);
    return DetailRecord(hash, type, name, owner,
                        {{FILE_ATTR_DESCRIPTION, level, CZnVariant(std::u16string(chars, u'd'))},
                         {FILE_ATTR_STATUS, kDbStatusLevel, approved}});
}

// The answer of the node at `to` to one detail store of `payload` from `from` over
// the Kad protocol: its result, or -1 without an answer.
int64_t StoreOverKad(uint32_t from, const std::vector<uint8_t>& to, const ZnByteBuffer& payload) {
    UdpStreamTestNode::Options options;
    options.ipv4 = from;
    options.services = {};
    UdpStreamTestNode host(options);
    auto stream = node_test::UdpScriptedPeer::Connect(host, to, std::chrono::seconds(10),
                                                      node_test::UdpScriptedPeer::kKadService);
    if (!stream)
        return -1;
    CZnParamMessage request;
    request.SetParamUInt(PARAM_MESSAGE_KIND, K::KAD_STORE_FILE_DETAIL_REQUEST);
    request.SetParamUInt(PARAM_BUILD_NUMBER, K::kBuildNumber);
    request.SetParamBinaryFromBuffer(PARAM_PAYLOAD, payload);
    CZnParamMessage answer;
    if (!stream->Send(request) || !stream->Read(answer, std::chrono::seconds(30)) ||
        answer.GetParamUInt(PARAM_MESSAGE_KIND, true) != K::KAD_STORE_FILE_DETAIL_RESPONSE)
        return -1;
    return answer.GetParamUInt(PARAM_RESULT, true);
}

// A registrar whose database an earlier version wrote, as its README said: the
// owner's registrar ids (attribute 14) at 32, a channel's description at 32, and
// a network value the earlier version kept at 15.
// The parameter: whether the database is a PostgreSQL server's (else the
// registrar's SQLite file).
class DbRegistrarUpgrade : public ::testing::TestWithParam<bool> {};

TEST_P(DbRegistrarUpgrade, TheOperatorsValuesOfAnEarlierVersionOutrankAStrangersStore) {
    const bool postgres = GetParam();
    dbtest::PostgresCluster server;
    if (postgres) {
        if (dbtest::PostgresCluster::FindBinDir().empty())
            GTEST_SKIP() << "PostgreSQL server programs (initdb, pg_ctl) are not installed";
        ASSERT_TRUE(server.Start());
    }
    RegistrarNetwork net(postgres ? "127.0.16." : "127.0.15.");
    ASSERT_TRUE(net.StartBoot(1));
    const std::u16string database = postgres ? server.ConnectionString() : net.Database(0);
    const std::string registrarId = net.RegistrarId(0).text;
    const std::u16string description = u"The harbour's own radio, as its operator describes it";
    const UINT128 channelHash(0x5EA5EA5E, 0x0E4A);
    UINT128 configHash;
    ASSERT_TRUE(ComputeConfigId(configHash, kOwner));
    int32_t config = 0;
    int32_t channel = 0;
    {
        const int64_t seeded = platform::Time64() - kSeededAgo;
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(database, seeded));
        // The earlier version's tables: this version's, less the marker of its rows.
        ASSERT_TRUE(CreateChannelTables(db)) << db.GetLastError();
        ASSERT_TRUE(ExecuteSqlCommand(db, u"DROP TABLE tb_schema")) << db.GetLastError();
        CZnVariant approved;
        approved.SetInt(4);
        const auto configUid = SeedChannel(db, configHash, 49, u"", seeded,
                                           {{FILE_ATTR_REGISTRAR_IDS, CZnVariant(platform::Utf8ToUtf16(registrarId))}},
                                           kEarlierOperatorLevel);
        const auto channelUid = SeedChannel(db, channelHash, 1, u"Harbour_Radio", seeded,
                                            {{FILE_ATTR_DESCRIPTION, CZnVariant(description)}}, kEarlierOperatorLevel);
        ASSERT_TRUE(configUid && channelUid);
        config = *configUid;
        channel = *channelUid;
        for (int32_t uid : {config, channel})
            ASSERT_TRUE(db_node_test::InsertOperatorValue(db, uid, FILE_ATTR_STATUS, approved, seeded, kDbStatusTtl));
        ASSERT_TRUE(db_node_test::InsertOperatorValue(db, channel, FILE_ATTR_GENRE, CZnVariant(u"Jazz"), seeded,
                                                      kDbStatusTtl, 15));
        ASSERT_TRUE(ExecuteSqlCommand(db, u"UPDATE tb_file SET fd_status = 4"));
    }

    TestNode registrar;
    std::vector<std::string> more;
    if (postgres)
        more = {"--setting", "Settings\\Database\\ConnectionString=" + platform::Utf16ToUtf8(database)};
    ASSERT_TRUE(net.StartRegistrarAndPlain(registrar, more));

    // Brought to this version's rows once it is connected.
    ASSERT_TRUE(WaitUntil([&] { return Count(database, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_level = 15") == 0; },
                          db_node_test::kPassWait))
        << registrar.Output();
    EXPECT_TRUE(DumpSays(registrar, "Raised at start-up: 2 rows")) << registrar.Output();
    EXPECT_TRUE(DumpSays(registrar, "Dropped at start-up: 1 rows")) << registrar.Output();

    // The stranger names itself as the owner's registrar and describes the channel,
    // each at a level of the network's band above the earlier operator's. It stores
    // into Kad as any node does, and straight to the registrar as any node may: a
    // search answers with each attribute's greatest level only, so a value beneath
    // the operator's reaches the database only from the registrar's own index. The
    // registrar's passes take both in, at their levels.
    const std::string strangerId = UINT128(0x57A7, 0x6E4E).FormatAnsi();
    const std::string configStore = Store(configHash, 49, "\"\"", {"14/40=" + strangerId});
    const std::string channelStore = Store(channelHash, 1, "Harbour_Radio", {"4/47=Buy_cheap_watches"});
    CZnVariant approvedStatus;
    approvedStatus.SetInt(4);
    const std::vector<ZnByteBuffer> straight = {
        DetailRecord(configHash, 49, u"", kOwner,
                     {{FILE_ATTR_REGISTRAR_IDS, 40, CZnVariant(platform::Utf8ToUtf16(strangerId))}}),
        DetailRecord(channelHash, 1, u"Harbour_Radio", kOwner,
                     {{FILE_ATTR_DESCRIPTION, 47, CZnVariant(u"Buy_cheap_watches")},
                      {FILE_ATTR_STATUS, kDbStatusLevel, approvedStatus}}),
    };
    const uint32_t strangerAddress = postgres ? 0x7F0010C8 : 0x7F000FC8;  // SUBNET.200
    const std::vector<uint8_t> registrarAddress =
        MakeIpv4SockAddr(postgres ? 0x7F001002 : 0x7F000F02, uint16_t(registrar.UdpPort()));
    auto taken = [&] {
        return Rows(database, config, FILE_ATTR_REGISTRAR_IDS).size() == 2 &&
               Rows(database, channel, FILE_ATTR_DESCRIPTION).size() == 2;
    };
    ASSERT_TRUE(StoreUntil(net.PlainNode(0), {configStore, channelStore}, taken, [&] {
        for (const ZnByteBuffer& record : straight)
            EXPECT_EQ(StoreOverKad(strangerAddress, registrarAddress, record), 0);
    })) << "registrar:\n" << registrar.Output() << "\nstranger:\n" << net.PlainNode(0).Output();

    // The operator's values are at 48, above everything the network may give.
    EXPECT_EQ(Rows(database, config, FILE_ATTR_REGISTRAR_IDS),
              (std::vector<std::string>{"40=" + strangerId, "48=" + registrarId}));
    EXPECT_EQ(Rows(database, channel, FILE_ATTR_DESCRIPTION),
              (std::vector<std::string>{"47=Buy_cheap_watches", "48=" + platform::Utf16ToUtf8(description)}));
    std::u16string summary;
    ASSERT_TRUE(db_node_test::ReadFirstRow(database, u"SELECT fd_description FROM tb_file WHERE fd_uid = ?",
                                           {Int(channel)}, [&](const CZnDbRecord& row) { summary = row.GetFieldString(0); }));
    EXPECT_EQ(summary, description);
    // And the owner's channels stay registered here: Kad learns this registrar.
    EXPECT_TRUE(PollCommand(net.PlainNode(1), std::string("registrars ") + kOwner8, [&](const std::string& line) {
        return line == std::string("registrars ") + kOwner8 + " " + registrarId;
    })) << registrar.Output();
}

INSTANTIATE_TEST_SUITE_P(Databases, DbRegistrarUpgrade, ::testing::Values(false, true),
                         [](const auto& info) { return std::string(info.param ? "PostgreSQL" : "SQLite"); });

// The registrar's database keeps its texts in a sized column (an operator's
// VARCHAR(64)); a node of the network stores a channel whose description is
// longer. The channel is registered with that value left out, once: the
// registrar's index counts it as registered, its status reaches Kad, and its
// update passes republish it (the operator's approval reaches Kad).
TEST(DbRegistrarQueues, AChannelWithAValueItsColumnCannotKeepIsRegisteredOnceAndRepublished) {
    RegistrarNetwork net("127.0.17.");
    ASSERT_TRUE(net.StartBoot(1));
    const std::u16string database = net.Database(0);
    {
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(database, platform::Time64()));
        ASSERT_TRUE(CreateChannelTables(db));
    }
    ASSERT_TRUE(dbtest::UseSizedTextAttrTable(database));
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(database, kOwner, net.RegistrarId(0).value,
                                                     platform::Time64() - kSeededAgo, false));
    TestNode registrar;
    ASSERT_TRUE(net.StartRegistrarAndPlain(registrar));

    const UINT128 hash(0x10A6, 0x7E47);
    const std::string hex = hash.FormatAnsi();
    const std::string store = Store(hash, 4, "Long_Radio", {"4/32=" + std::string(100, 'd'), "5/32=Jazz"});
    std::optional<db_node_test::ChannelRow> row;
    ASSERT_TRUE(StoreUntil(net.PlainNode(0), {store}, [&] {
        row = db_node_test::ReadChannel(database, u"Long_Radio", kOwner);
        return row.has_value();
    })) << registrar.Output();
    EXPECT_EQ(Rows(database, row->uid, FILE_ATTR_DESCRIPTION), std::vector<std::string>{});
    EXPECT_TRUE(DumpSays(registrar, "Value left out: channel " + std::to_string(row->uid) + ", attribute 4"))
        << registrar.Output();

    // Registered: the New passes leave it be.
    EXPECT_TRUE(PollCommand(registrar, "index " + hex, [](const std::string& line) {
        return line.find(" unregistered 0 ") != std::string::npos;
    })) << registrar.Output();
    // Its status reaches Kad: the nodes that hold the channel learn it.
    auto statusInKad = [&](int status) {
        return WaitUntil(
            [&] {
                for (int i = 0; i < 3; ++i) {
                    std::vector<std::string> answer;
                    net.PlainNode(i).Command("index " + hex, &answer);
                    for (const std::string& line : answer)
                        if (line.find(" 13/48=" + std::to_string(status)) != std::string::npos)
                            return true;
                }
                return false;
            },
            std::chrono::seconds(60));
    };
    EXPECT_TRUE(statusInKad(2)) << "registrar:\n" << registrar.Output() << "\nnode:\n" << net.PlainNode(1).Output();
    // The operator approves it: an update pass republishes the record.
    ASSERT_TRUE(db_node_test::Approve(database, row->uid));
    EXPECT_TRUE(statusInKad(4)) << "registrar:\n" << registrar.Output() << "\nnode:\n" << net.PlainNode(1).Output();
    EXPECT_EQ(Count(database, u"SELECT COUNT(*) FROM tb_file WHERE fd_type <> 49"), 1);
}

// The owner holds its bound of channels (here 2): the operator's channel, which
// holds a description the operator wrote at 48 but was never approved nor seen live,
// and a newer channel someone stored under the owner's name. The owner's live
// channel then takes the place of the latter; the operator's stays.
TEST(DbRegistrarQueues, AChannelHoldingTheOperatorsValueIsNeverGivenUpForAnOwnersLiveChannel) {
    RegistrarNetwork net("127.0.18.");
    ASSERT_TRUE(net.StartBoot(1));
    const std::u16string database = net.Database(0);
    const int64_t seeded = platform::Time64() - kSeededAgo;
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(database, kOwner, net.RegistrarId(0).value, seeded, true));
    {
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(database, seeded));
        ASSERT_TRUE(SeedChannel(db, UINT128(0x0BE7, 1), 4, u"Operator_Kept", seeded - 3600,
                                {{FILE_ATTR_DESCRIPTION, CZnVariant(u"Kept by its operator")}}, 48));
        ASSERT_TRUE(SeedChannel(db, UINT128(0x0BE7, 2), 4, u"Stored_By_Anyone", seeded, {}, 48));
    }
    TestNode registrar;
    ASSERT_TRUE(net.StartRegistrarAndPlain(registrar, {"--setting", "Settings\\DBUpdate\\MaxChannelsPerOwner=2"}));

    // The owner's publisher reports its channel live, as it does every two minutes.
    const std::string live = Store(UINT128(0x0BE7, 3), 4, "Harbour_Live", {"12/32=#3"});
    ASSERT_TRUE(StoreUntil(net.PlainNode(0), {live}, [&] {
        return db_node_test::ReadChannel(database, u"Harbour_Live", kOwner).has_value();
    })) << registrar.Output();
    const auto kept = db_node_test::ReadChannel(database, u"Operator_Kept", kOwner);
    ASSERT_TRUE(kept);
    EXPECT_EQ(Rows(database, kept->uid, FILE_ATTR_DESCRIPTION), std::vector<std::string>{"48=Kept by its operator"});
    EXPECT_FALSE(db_node_test::ReadChannel(database, u"Stored_By_Anyone", kOwner));
    EXPECT_EQ(Count(database, u"SELECT COUNT(*) FROM tb_file WHERE fd_type <> 49"), 2);
}

// The network's values in the registrar's database are bounded: 65,536 characters
// a channel (a value's text, 32 for its row) and here 60,000 for all channels
// ("MaxNetworkValueSize" 60). Each record a node may store is below a Kad record's
// size, but the values of several records add up, level by level.
// - A stranger stores the operator's channel straight to the registrar over Kad,
//   with a description of 22,000 characters at each of three levels, one store
//   each: the third would take the channel's values over its bound and is answered
//   "not stored"; the registrar's passes take the other two into the database.
// - A new channel whose values would take all channels' over 60,000 is not
//   registered, and the dump says so.
TEST(DbRegistrarQueues, NetworkValuesPastTheirBoundsAreRefusedWholeAndTheRegistrarSaysNotStored) {
    constexpr uint32_t kStranger = 0x7F0013C8; // 127.0.19.200
    constexpr size_t kChars = 22000;
    constexpr int64_t kValue = int64_t(kChars) + kDbNetworkRowSize;
    RegistrarNetwork net("127.0.19.");
    ASSERT_TRUE(net.StartBoot(1));
    const std::u16string database = net.Database(0);
    const int64_t seeded = platform::Time64() - kSeededAgo;
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(database, kOwner, net.RegistrarId(0).value, seeded, true));
    const UINT128 hash(0xB16, 1);
    const std::u16string name = u"Harbour_Radio";
    const auto uid = db_node_test::SeedApprovedChannel(database, hash, name, kOwner, u"Harbour radio", seeded);
    ASSERT_TRUE(uid);
    TestNode registrar;
    ASSERT_TRUE(net.StartRegistrarAndPlain(registrar, {"--setting", "Settings\\DBUpdate\\MaxNetworkValueSize=60"}));

    const std::vector<uint8_t> to = MakeIpv4SockAddr(0x7F001302, uint16_t(registrar.UdpPort()));
    auto storeAt = [&](int32_t level) {
        return StoreOverKad(kStranger, to, Record(hash, 1, name, kOwner, level, kChars));
    };
    EXPECT_EQ(storeAt(20), 0);
    EXPECT_EQ(storeAt(21), 0);
    EXPECT_EQ(storeAt(22), int64_t(K::kResultStoreRefused));
    // The same value again adds nothing: stored.
    EXPECT_EQ(storeAt(21), 0);
    const int64_t stored = platform::Time64();

    // Passes well after the stores merged what the registrar holds (a pass every
    // two seconds, each session's search over within one or two).
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto synced = db_node_test::LastSyncTime(database, *uid);
            return synced && *synced > stored + 10 && Rows(database, *uid, FILE_ATTR_DESCRIPTION).size() > 1;
        },
        db_node_test::kPassWait))
        << registrar.Output();
    const int64_t taken = db_node_test::NetworkSize(database, *uid);
    EXPECT_EQ(taken, 2 * kValue);
    EXPECT_LE(taken, kDbMaxNetworkSizePerChannel);
    // The operator's description is as it was written.
    EXPECT_EQ(Rows(database, *uid, FILE_ATTR_DESCRIPTION).back(), "48=Harbour radio");

    // A new channel of one such description would take all channels' values over 60,000.
    const UINT128 another(0xB16, 3);
    EXPECT_TRUE(StoreUntil(net.PlainNode(1), {Store(another, 4, "Another_Radio", {"4/20=" + std::string(kChars, 'd')})},
                           [&] { return DumpSays(registrar, "Channel refused: " + another.FormatAnsi()); }))
        << registrar.Output();
    EXPECT_FALSE(db_node_test::ReadChannel(database, u"Another_Radio", kOwner));
    std::cout << "[ measured ] the channel's network values " << taken << " of " << kDbMaxNetworkSizePerChannel
              << " after stores of " << 3 * kValue << "\n";
}

} // namespace
