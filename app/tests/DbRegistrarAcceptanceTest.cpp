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

#include "DbNodeTest.h"
#include "TestNode.h"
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

} // namespace
