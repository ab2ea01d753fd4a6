// A registrar's channel database with node processes: the registrar runs with its
// database on (the SQLite file config/channels.db of its data folder) among four
// other nodes, enough for a healthy Kad network. Its operator has put the owner's
// configuration record, naming the registrar itself, into that file; the Config
// queue takes it once the database is connected, searches Kad for what the
// network knows of it, writes the merge back (which stamps the record's
// synchronisation time) and stores it into Kad, where a publisher of that owner
// finds it and so learns its registrar.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DbNodeTest.h"
#include "TestNode.h"
#include "core/Uint128.h"
#include "core/tests/TempFolder.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

using db_node_test::LastSyncTime;
using db_node_test::PollCommand;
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
    const std::string subnet = "127.0.11.";
    TempFolder folderK, folderR;
    TestNode k, registrar;
    // Plain nodes: the registrar's Kad network is healthy with four contacts.
    struct Plain {
        TempFolder folder;
        TestNode node;
    } plain[3];
    ASSERT_TRUE(k.Start(folderK.Path(), NodeOptions{subnet + "1", "udp"})) << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());

    // The registrar's Kad id is made at its first start; the operator names it in the
    // owner's configuration before the database is turned on.
    {
        const auto id =
            db_node_test::FirstStartId(folderR.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot}});
        ASSERT_TRUE(id);
        const std::u16string file = db_node_test::SqliteFile(folderR.Path() / "config" / "channels.db");
        const int64_t seeded = platform::Time64() - kSeededAgo;
        const auto uid = db_node_test::SeedOwnerConfiguration(file, kOwner, id->value, seeded, true);
        ASSERT_TRUE(uid);
        ASSERT_TRUE(LastSyncTime(file, *uid));
        ASSERT_LE(*LastSyncTime(file, *uid), seeded + 1);

        ASSERT_TRUE(registrar.Start(folderR.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot,
                                                                                      "--database", "yes"}}))
            << registrar.Output();
        ASSERT_EQ(registrar.ContactId(), id->text);
        const int64_t started = platform::Time64();
        int n = 3;
        for (Plain& other : plain)
            ASSERT_TRUE(other.node.Start(other.folder.Path(),
                                         NodeOptions{subnet + std::to_string(n++), "udp", {"--kad-boot", boot}}))
                << other.node.Output();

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
        TestNode& publisher = plain[0].node;
        ASSERT_TRUE(publisher.AddFile("publish mmsh://" + subnet + "3:1/live Harbour_Radio " +
                                      platform::Utf16ToUtf8(kOwner)))
            << publisher.Output();
        const std::string expected = "registrars " + platform::Utf16ToUtf8(kOwner) + " " + id->text;
        EXPECT_TRUE(PollCommand(publisher, "registrars " + platform::Utf16ToUtf8(kOwner),
                                [&](const std::string& line) { return line == expected; }))
            << "publisher:\n" << publisher.Output() << "\nregistrar:\n" << registrar.Output();
    }
}

// A stranger's node stores the registered channel into Kad with its own description
// at the level its operator wrote at, and at the status level: the registrar's
// update passes take the stranger's text in at the network's level only, and the
// operator's description and approval stay as they were.
TEST(DbRegistrarAcceptanceTest, AStrangersStoreOverKadLeavesTheOperatorsDescriptionAndApproval) {
    const std::string subnet = "127.0.12.";
    const std::u16string name = u"Harbour_Radio";
    const std::u16string description = u"The harbour's own radio, as its operator describes it";
    UINT128 hash;
    ASSERT_TRUE(ParseUint128Hex(hash, u"5EA5EA5EA5EA5EA5EA5EA5EA5EA5EA51"));
    TempFolder folderK, folderR;
    TestNode k, registrar;
    struct Plain {
        TempFolder folder;
        TestNode node;
    } plain[3];
    ASSERT_TRUE(k.Start(folderK.Path(), NodeOptions{subnet + "1", "udp"})) << k.Output();
    const std::string boot = "udp://" + subnet + "1:" + std::to_string(k.UdpPort());
    const auto id = db_node_test::FirstStartId(folderR.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot}});
    ASSERT_TRUE(id);
    const std::u16string file = db_node_test::SqliteFile(folderR.Path() / "config" / "channels.db");
    const int64_t seeded = platform::Time64() - kSeededAgo;
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(file, kOwner, id->value, seeded, true));
    const auto uid = db_node_test::SeedApprovedChannel(file, hash, name, kOwner, description, seeded);
    ASSERT_TRUE(uid);

    std::vector<std::string> switches = {"--kad-boot", boot, "--database", "yes"};
    for (const std::string& quick : db_node_test::QuickPassSwitches())
        switches.push_back(quick);
    ASSERT_TRUE(registrar.Start(folderR.Path(), NodeOptions{subnet + "2", "udp", switches})) << registrar.Output();
    int n = 3;
    for (Plain& other : plain)
        ASSERT_TRUE(other.node.Start(other.folder.Path(),
                                     NodeOptions{subnet + std::to_string(n++), "udp", {"--kad-boot", boot}}))
            << other.node.Output();

    // The stranger stores the channel into Kad: its store goes to the nodes nearest
    // to the channel, where the registrar's update passes search for it.
    const std::string stranger = "store-detail " + hash.FormatAnsi() + " 1 " + platform::Utf16ToUtf8(name) + " " +
                                 platform::Utf16ToUtf8(kOwner) + " 4/32=Buy_cheap_watches 4/47=Buy_cheap_watches" +
                                 " 13/48=16";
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
        plain[0].node.Command(stranger);
        taken = WaitUntil(strangersTextTaken, std::chrono::seconds(10));
    }
    ASSERT_TRUE(taken) << "registrar:\n" << registrar.Output() << "\nstranger:\n" << plain[0].node.Output();

    const std::vector<std::pair<int32_t, std::u16string>> expected = {{15, u"Buy_cheap_watches"},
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

} // namespace
