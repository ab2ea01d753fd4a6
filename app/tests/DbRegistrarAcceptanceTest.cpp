// A registrar's channel database with node processes: the registrar runs with its
// database on (the SQLite file config/channels.db of its data folder) among four
// other nodes, enough for a healthy Kad network. Its operator has put the owner's
// configuration record, naming the registrar itself, into that file; the Config
// queue takes it once the database is connected, searches Kad for what the
// network knows of it, writes the merge back (which stamps the record's
// synchronisation time) and stores it into Kad, where a publisher of that owner
// finds it and so learns its registrar.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DbNodeTest.h"
#include "RegistrarNetwork.h"
#include "TestNode.h"
#include "core/Uint128.h"
#include "core/tests/TempFolder.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

using db_node_test::LastSyncTime;
using db_node_test::PollCommand;
using db_node_test::RegistrarNetwork;
using db_node_test::WaitUntil;
using node_test::NodeOptions;
using node_test::TestNode;

constexpr char16_t kOwner[] = u"kad.example";
// The record is written as of an hour ago, so that a later synchronisation shows.
constexpr int64_t kSeededAgo = 3600;
// The Config queue synchronises once the database is connected and Kad is healthy.
constexpr auto kSyncWait = std::chrono::seconds(150);
constexpr auto npos = std::string::npos;

TEST(DbRegistrarAcceptanceTest, ARegistrarsConfigQueueSynchronisesTheOwnersConfigurationAndAPublisherLearnsTheRegistrar) {
    // Plain nodes: the registrar's Kad network is healthy with four contacts.
    RegistrarNetwork net("127.0.11.");
    TestNode registrar;
    ASSERT_TRUE(net.StartBoot(1));

    // The operator names the registrar's Kad id in the owner's configuration before
    // the database is turned on.
    {
        const db_node_test::NodeId& id = net.RegistrarId(0);
        const std::u16string file = net.Database(0);
        const int64_t seeded = platform::Time64() - kSeededAgo;
        const auto uid = db_node_test::SeedOwnerConfiguration(file, kOwner, id.value, seeded, true);
        ASSERT_TRUE(uid);
        ASSERT_TRUE(LastSyncTime(file, *uid));
        ASSERT_LE(*LastSyncTime(file, *uid), seeded + 1);

        ASSERT_TRUE(registrar.Start(net.RegistrarFolder(0), net.Options(2, {"--database", "yes"})))
            << registrar.Output();
        ASSERT_EQ(registrar.ContactId(), id.text);
        const int64_t started = platform::Time64();
        ASSERT_TRUE(net.StartPlain(3, 3));

        // Bounded wait on the record: the pass stamps it when it writes back what Kad
        // found.
        std::optional<int64_t> synced;
        WaitUntil(
            [&] {
                synced = LastSyncTime(file, *uid);
                return synced && *synced >= started;
            },
            kSyncWait);
        ASSERT_TRUE(synced && *synced >= started) << "registrar:\n" << registrar.Output();

        // The pass ends once its store into Kad has ended.
        ASSERT_TRUE(PollCommand(registrar, "db-queues", [](const std::string& line) {
            return line.rfind("db queue Config state 7 ", 0) == 0 && line.find(" sessions 0 started 1") != npos;
        })) << registrar.Output();

        // A node that publishes a channel of that owner searches Kad for the owner's
        // configuration and takes the registrar id from it.
        TestNode& publisher = net.PlainNode(0);
        ASSERT_TRUE(publisher.AddFile("publish mmsh://" + net.Host(3) + ":1/live Harbour_Radio " +
                                      platform::Utf16ToUtf8(kOwner)))
            << publisher.Output();
        const std::string expected = "registrars " + platform::Utf16ToUtf8(kOwner) + " " + id.text;
        EXPECT_TRUE(PollCommand(publisher, "registrars " + platform::Utf16ToUtf8(kOwner),
                                [&](const std::string& line) { return line == expected; }))
            << "publisher:\n" << publisher.Output() << "\nregistrar:\n" << registrar.Output();
    }
}

// A stranger's node stores the registered channel into Kad with its own description
// at the highest level the merge takes, and a status at the status level: the
// registrar's update passes take the stranger's text in at its level, below the
// operator's, and the operator's description and approval stay as they were.
TEST(DbRegistrarAcceptanceTest, AStrangersStoreOverKadLeavesTheOperatorsDescriptionAndApproval) {
    RegistrarNetwork net("127.0.12.");
    const std::u16string name = u"Harbour_Radio";
    const std::u16string description = u"The harbour's own radio, as its operator describes it";
    UINT128 hash;
    ASSERT_TRUE(ParseUint128Hex(hash, u"5EA5EA5EA5EA5EA5EA5EA5EA5EA5EA51"));
    TestNode registrar;
    ASSERT_TRUE(net.StartBoot(1));
    const std::u16string file = net.Database(0);
    const int64_t seeded = platform::Time64() - kSeededAgo;
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(file, kOwner, net.RegistrarId(0).value, seeded, true));
    const auto uid = db_node_test::SeedApprovedChannel(file, hash, name, kOwner, description, seeded);
    ASSERT_TRUE(uid);

    ASSERT_TRUE(registrar.Start(net.RegistrarFolder(0), net.Options(2, net.QuickRegistrarSwitches())))
        << registrar.Output();
    ASSERT_TRUE(net.StartPlain(3, 3));

    // The stranger stores the channel into Kad: its store goes to the nodes nearest
    // to the channel, the registrar among them, whose update passes take it from its
    // index. The status is a number, as nodes carry it: a record whose status is not a
    // number counts as unregistered and unregistrable, and the registrar's New pass
    // drops it from its index, whichever pass comes first.
    const std::string stranger = "store-detail " + hash.FormatAnsi() + " 1 " + platform::Utf16ToUtf8(name) + " " +
                                 platform::Utf16ToUtf8(kOwner) + " 4/47=Buy_cheap_watches 13/48=#16";
    // Bounded wait on the database: a pass took the stranger's text in somewhere.
    CZnVariant row;
    row.SetInt(*uid);
    auto descriptions = [&] {
        std::vector<std::pair<int32_t, std::u16string>> rows;
        ZnDbConnection db;
        CZnDbSqlResult result;
        if (db.Open(file, platform::Time64()) &&
            ExecuteSqlQuery(db, result,
                            u"SELECT fd_level, fd_text_value FROM tb_file_attr WHERE fd_file_uid = ? AND "
                            u"fd_attr_index = 4 ORDER BY fd_level",
                            {row}))
            for (const CZnDbRecord* r = result.GetFirstRecord(); r; r = result.GetNextRecord(r))
                rows.emplace_back(r->GetFieldInt(0), r->GetFieldString(1));
        return rows;
    };
    auto strangersTextTaken = [&] {
        for (const auto& [level, text] : descriptions())
            if (text == u"Buy_cheap_watches")
                return true;
        return false;
    };
    // The store is made again every few seconds until a pass took its text: a store
    // made before the stranger's Kad network was healthy may reach no node.
    bool taken = false;
    for (int attempt = 0; attempt < 30 && !taken; ++attempt) {
        net.PlainNode(0).Command(stranger);
        taken = WaitUntil(strangersTextTaken, std::chrono::seconds(10));
    }
    ASSERT_TRUE(taken) << "registrar:\n" << registrar.Output() << "\nstranger:\n" << net.PlainNode(0).Output();

    const std::vector<std::pair<int32_t, std::u16string>> expected = {{47, u"Buy_cheap_watches"},
                                                                      {db_node_test::kOperatorLevel, description}};
    EXPECT_EQ(descriptions(), expected);
    std::u16string summary;
    int32_t status = 0;
    ASSERT_TRUE(db_node_test::ReadFirstRow(file, u"SELECT fd_description, fd_status FROM tb_file WHERE fd_uid = ?",
                                           {row}, [&](const CZnDbRecord& r) {
                                               summary = r.GetFieldString(0);
                                               status = r.GetFieldInt(1);
                                           }));
    EXPECT_EQ(summary, description);
    EXPECT_EQ(status, 4);
    int32_t approval = 0;
    ASSERT_TRUE(db_node_test::ReadFirstRow(
        file, u"SELECT fd_int_value FROM tb_file_attr WHERE fd_file_uid = ? AND fd_attr_index = 13 AND fd_level = 48",
        {row}, [&](const CZnDbRecord& r) { approval = r.GetFieldInt(0); }));
    EXPECT_EQ(approval, 4);
}

// Two registrars of one owner hold its registered channel. A node of the network
// stores the channel with values at levels 20, 32 and 47 (each attribute's value
// travels at its own level); the registrars' update passes take them in and store
// the merged records back into Kad, each republishing what the other reads: both
// databases end with the same values at the same levels.
TEST(DbRegistrarAcceptanceTest, TwoRegistrarsKeepTheLevelsTheNetworkGaveTheirValues) {
    RegistrarNetwork net("127.0.13.");
    const std::u16string name = u"Harbour_Radio";
    UINT128 hash;
    ASSERT_TRUE(ParseUint128Hex(hash, u"5EA5EA5EA5EA5EA5EA5EA5EA5EA5EA52"));
    struct Registrar {
        TestNode node;
        std::u16string file;
        int32_t uid = 0;
    } registrars[2];
    ASSERT_TRUE(net.StartBoot(2));
    const int64_t seeded = platform::Time64() - kSeededAgo;
    for (int i = 0; i < 2; ++i) {
        Registrar& r = registrars[i];
        r.file = net.Database(i);
        ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(r.file, kOwner, net.RegistrarId(i).value, seeded, true));
        const auto uid = db_node_test::SeedApprovedChannel(r.file, hash, name, kOwner, u"Harbour radio", seeded);
        ASSERT_TRUE(uid);
        r.uid = *uid;
    }
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(registrars[i].node.Start(net.RegistrarFolder(i), net.Options(2 + i, net.QuickRegistrarSwitches())))
            << registrars[i].node.Output();
    ASSERT_TRUE(net.StartPlain(4, 2));

    // Genre at 20, author at 32, keywords at 47.
    using Rows = std::vector<std::string>;
    const Rows expected = {"3/32=Harbour_Authority", "5/20=Jazz", "9/47=harbour_radio_jazz"};
    const std::string feed = "store-detail " + hash.FormatAnsi() + " 1 " + platform::Utf16ToUtf8(name) + " " +
                             platform::Utf16ToUtf8(kOwner) + " 5/20=Jazz 3/32=Harbour_Authority 9/47=harbour_radio_jazz";
    auto rows = [&](const Registrar& r) {
        Rows found;
        CZnVariant id;
        id.SetInt(r.uid);
        ZnDbConnection db;
        CZnDbSqlResult result;
        if (db.Open(r.file, platform::Time64()) &&
            ExecuteSqlQuery(db, result,
                            u"SELECT fd_attr_index, fd_level, fd_text_value FROM tb_file_attr WHERE fd_file_uid = ? "
                            u"AND fd_attr_index IN (3, 5, 9) ORDER BY fd_attr_index, fd_level",
                            {id}))
            for (const CZnDbRecord* row = result.GetFirstRecord(); row; row = result.GetNextRecord(row))
                found.push_back(std::to_string(row->GetFieldInt(0)) + "/" + std::to_string(row->GetFieldInt(1)) + "=" +
                                platform::Utf16ToUtf8(row->GetFieldString(2)));
        return found;
    };
    auto bothHoldThem = [&] { return rows(registrars[0]) == expected && rows(registrars[1]) == expected; };
    // The store is made again every few seconds until both took it: a store made
    // before the node's Kad network was healthy may reach no node.
    bool taken = false;
    for (int attempt = 0; attempt < 30 && !taken; ++attempt) {
        net.PlainNode(0).Command(feed);
        taken = WaitUntil(bothHoldThem, std::chrono::seconds(10));
    }
    EXPECT_TRUE(taken) << "A: " << ::testing::PrintToString(rows(registrars[0]))
                       << "\nB: " << ::testing::PrintToString(rows(registrars[1])) << "\nregistrar A:\n"
                       << registrars[0].node.Output() << "\nregistrar B:\n" << registrars[1].node.Output();
}

// A stranger claims an owner's name: from two addresses it stores channel records
// of that owner, never approved and never reported live, until the registrar holds
// the owner's bound of channels ("MaxChannelsPerOwner", here 6) and refuses the
// rest. The owner's genuine channel, reported live by its publisher, is then
// registered at once, in the place of the stranger's oldest.
TEST(DbRegistrarAcceptanceTest, AStrangersChannelsUnderAnOwnersNameDoNotKeepTheOwnersLiveChannelOut) {
    RegistrarNetwork net("127.0.14.");
    const std::u16string owner = u"victim.example";
    const std::string owner8 = platform::Utf16ToUtf8(owner);
    constexpr int kBound = 6;
    constexpr int kPerStranger = 5;
    TestNode registrar;
    ASSERT_TRUE(net.StartBoot(1));
    const std::u16string file = net.Database(0);
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(file, owner, net.RegistrarId(0).value,
                                                     platform::Time64() - kSeededAgo, true));
    const std::vector<std::string> switches = net.QuickRegistrarSwitches(
        {"--setting", "Settings\\DBUpdate\\MaxChannelsPerOwner=" + std::to_string(kBound)});
    ASSERT_TRUE(registrar.Start(net.RegistrarFolder(0), net.Options(2, switches))) << registrar.Output();
    ASSERT_TRUE(net.StartPlain(3, 3));

    auto count = [&](const std::u16string& where) {
        int32_t rows = -1;
        db_node_test::ReadFirstRow(file, u"SELECT COUNT(*) FROM tb_file WHERE fd_type <> 49 AND " + where,
                                   {CZnVariant(owner)}, [&](const CZnDbRecord& row) { rows = row.GetFieldInt(0); });
        return rows;
    };
    // The stranger's records, from two addresses, stored again until the owner holds
    // its bound: a store made before a node's Kad network was healthy may reach no node.
    auto flood = [&] {
        for (int stranger = 0; stranger < 2; ++stranger)
            for (int i = 0; i < kPerStranger; ++i) {
                UINT128 hash(0xF100D, uint64_t(stranger * 100 + i + 1));
                net.PlainNode(stranger).Command("store-detail " + hash.FormatAnsi() + " 4 Flood_" +
                                             std::to_string(stranger) + "_" + std::to_string(i) + " " + owner8 +
                                             " 4/32=Buy_cheap_watches");
            }
    };
    bool full = false;
    for (int attempt = 0; attempt < 30 && !full; ++attempt) {
        flood();
        full = WaitUntil([&] { return count(u"fd_owner_name = ?") >= kBound; }, std::chrono::seconds(10));
    }
    ASSERT_TRUE(full) << "registrar:\n" << registrar.Output();
    ASSERT_EQ(count(u"fd_owner_name = ?"), kBound);

    // The owner's publisher reports its channel live, as it does every two minutes.
    const UINT128 genuine(0x6E4E, 1);
    const std::string publish = "store-detail " + genuine.FormatAnsi() + " 4 Harbour_Live " + owner8 + " 12/32=3";
    const auto floodEnded = std::chrono::steady_clock::now();
    bool registered = false;
    for (int attempt = 0; attempt < 9 && !registered; ++attempt) {
        net.PlainNode(2).Command(publish);
        registered = WaitUntil([&] { return count(u"fd_owner_name = ? AND fd_name = 'Harbour_Live'") == 1; },
                               std::chrono::seconds(10));
    }
    const auto took = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - floodEnded);
    EXPECT_TRUE(registered) << "registrar:\n" << registrar.Output();
    std::cout << "[ measured ] the owner's live channel registered " << took.count() << " s after the flood filled its bound\n";
    EXPECT_EQ(count(u"fd_owner_name = ?"), kBound);
}

} // namespace
