// A channel registered by a registrar node and found by name, with node processes
// and nothing done by hand but what a registrar's operator does: a boot node, a
// registrar with its channel database on, a publisher of a channel from a real media
// server (VLC), and two more nodes (a network is healthy with four contacts). The
// operator names the registrar in the owner's configuration record. The publisher's
// channel reaches the registrar through Kad, its New queue registers it in the
// database with the channel's attributes, and its update queues then keep the
// record in step with Kad. Once the operator approves the channel, its keywords go
// into Kad and another node finds it by a word of its name.
//
// The queues' intervals are shortened the way a user would: keys of
// "Settings\DBUpdate" in the nodes' settings files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "DbNodeTest.h"
#include "TestNode.h"
#include "core/Uint128.h"
#include "core/tests/TempFolder.h"
#include "database/tests/DbTestCluster.h"
#include "kad/ZnDbNetworkShare.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"

namespace {

using db_node_test::Approve;
using db_node_test::ChannelRow;
using db_node_test::kPassWait;
using db_node_test::kRegistrationWait;
using db_node_test::LastSyncTime;
using db_node_test::PollCommand;
using db_node_test::WaitUntil;
using node_test::After;
using node_test::NodeOptions;
using node_test::TestNode;

constexpr char kName[] = "Harbour_Radio";
constexpr char16_t kOwner[] = u"kad.example";

std::vector<std::string> Switches(const std::string& boot, std::vector<std::string> more = {}) {
    std::vector<std::string> all{"--kad-boot", boot};
    const std::vector<std::string> quick = db_node_test::QuickPassSwitches();
    all.insert(all.end(), quick.begin(), quick.end());
    all.insert(all.end(), more.begin(), more.end());
    return all;
}

// The channel's row in the registrar's database.
std::optional<ChannelRow> ReadChannel(const std::u16string& database) {
    return db_node_test::ReadChannel(database, platform::Utf8ToUtf16(kName), kOwner);
}

class DbRegistration {
public:
    explicit DbRegistration(std::string subnet) : m_subnet(std::move(subnet)) {}

    // Boot node and the registrar's first start (which makes its Kad id); false with
    // a failure added.
    bool StartBoot() {
        if (!m_k.Start(m_folderK.Path(), NodeOptions{m_subnet + "1", "udp"})) {
            ADD_FAILURE() << m_k.Output();
            return false;
        }
        m_boot = "udp://" + m_subnet + "1:" + std::to_string(m_k.UdpPort());
        const auto id =
            db_node_test::FirstStartId(m_folderR.Path(), NodeOptions{m_subnet + "2", "udp", {"--kad-boot", m_boot}});
        if (!id)
            return false;
        m_registrarId = id->value;
        return true;
    }
    const UINT128& RegistrarId() const { return m_registrarId; }
    std::filesystem::path RegistrarFolder() const { return m_folderR.Path(); }

    // The registrar with its database on (`more`: its connection string, when not the
    // data folder's SQLite file), the publisher and the two other nodes; the publisher
    // publishes the channel of `source` and starts it.
    bool StartNetwork(const std::vector<std::string>& more, const std::string& source) {
        std::vector<std::string> registrar = {"--database", "yes"};
        registrar.insert(registrar.end(), more.begin(), more.end());
        if (!m_registrar.Start(m_folderR.Path(), NodeOptions{m_subnet + "2", "udp", Switches(m_boot, registrar)}) ||
            !m_publisher.Start(m_folderP.Path(), NodeOptions{m_subnet + "3", "udp", Switches(m_boot)}) ||
            !m_watcher.Start(m_folderW.Path(), NodeOptions{m_subnet + "4", "udp", Switches(m_boot)}) ||
            !m_plain.Start(m_folderX.Path(), NodeOptions{m_subnet + "5", "udp", Switches(m_boot)})) {
            ADD_FAILURE() << Outputs();
            return false;
        }
        const auto added = m_publisher.AddFile("publish " + source + " " + kName + " " +
                                               platform::Utf16ToUtf8(kOwner));
        if (!added || !m_publisher.Command("start " + std::to_string(added->number)) ||
            !m_publisher.WaitForLine("file " + std::to_string(added->number) + " state STATE_RUNNING")) {
            ADD_FAILURE() << Outputs();
            return false;
        }
        m_hash = added->hash;
        return true;
    }

    // Waits until the registrar's database holds the channel; its row.
    std::optional<ChannelRow> WaitForRegistration(const std::u16string& database) {
        std::optional<ChannelRow> channel;
        WaitUntil(
            [&] {
                channel = ReadChannel(database);
                return channel.has_value();
            },
            kRegistrationWait);
        if (!channel)
            ADD_FAILURE() << "the channel was not registered\n" << Outputs();
        return channel;
    }

    // Waits until an update pass has written what Kad holds into the record after
    // `after` (calendar seconds); its row then.
    std::optional<ChannelRow> WaitForUpdatePass(const std::u16string& database, int32_t uid, int64_t after) {
        const bool synced = WaitUntil(
            [&] {
                const auto time = LastSyncTime(database, uid);
                return time && *time > after;
            },
            kPassWait);
        if (!synced) {
            ADD_FAILURE() << "no update pass reached the record\n" << Outputs();
            return std::nullopt;
        }
        return ReadChannel(database);
    }

    // The watcher searches a word of the channel's name until it finds the channel
    // (each search takes a few seconds; the keyword stores follow the approval
    // within a pass or two).
    bool WatcherFindsTheChannel() {
        for (int attempt = 0; attempt < 20; ++attempt) {
            std::vector<std::string> answer;
            std::string search;
            if (m_watcher.Command("search Harbour", &answer))
                for (const std::string& line : answer)
                    if (const auto rest = After(line, "searching "))
                        search = *rest;
            if (search.empty() || !m_watcher.WaitForLine("search " + search + " done"))
                break;
            if (m_watcher.WaitFor(
                    [&](const std::string& line) {
                        return line == "found " + search + " " + m_hash + " " + kName + " " +
                                           platform::Utf16ToUtf8(kOwner);
                    },
                    std::chrono::milliseconds(0)))
                return true;
        }
        ADD_FAILURE() << "the watcher did not find the channel\n" << Outputs();
        return false;
    }

    TestNode& Registrar() { return m_registrar; }

    // What each node knows of the channel and its owner, and the registrar's queues,
    // then the nodes' output.
    std::string Outputs() {
        std::vector<std::string> lines;
        for (TestNode* node : {&m_registrar, &m_publisher, &m_watcher, &m_plain, &m_k}) {
            std::vector<std::string> answer;
            if (!m_hash.empty())
                node->Command("index " + m_hash, &answer);
            lines.insert(lines.end(), answer.begin(), answer.end());
            node->Command("registrars " + platform::Utf16ToUtf8(kOwner), &answer);
            lines.insert(lines.end(), answer.begin(), answer.end());
        }
        std::vector<std::string> queues;
        m_registrar.Command("db-queues", &queues);
        lines.insert(lines.end(), queues.begin(), queues.end());
        std::string text;
        for (const std::string& line : lines)
            text += line + "\n";
        return text + "registrar:\n" + m_registrar.Output() + "\npublisher:\n" + m_publisher.Output() +
               "\nwatcher:\n" + m_watcher.Output();
    }

private:
    std::string m_subnet;
    std::string m_boot;
    std::string m_hash;
    UINT128 m_registrarId;
    TempFolder m_folderK, m_folderR, m_folderP, m_folderW, m_folderX;
    TestNode m_k, m_registrar, m_publisher, m_watcher, m_plain;
};

// The registered channel's row: what the publisher's node told Kad.
void ExpectRegistered(const ChannelRow& registered) {
    EXPECT_EQ(registered.status, 2);
    EXPECT_GE(registered.quality, 100);
    EXPECT_NE(registered.streamLocation.find(u"127.0.0.1"), std::u16string::npos);
    EXPECT_GE(registered.attributes, 4); // status, quality, audience, stream location at least
    EXPECT_EQ(registered.audienceValues, 1);
}

TEST(DbRegistrationAcceptanceTest, ARegistrarsSqliteFileHoldsAPublishedChannelKeepsItInStepAndItIsFoundByName) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "registration.asf", "-t 120");
    DbRegistration network("127.0.62.");
    ASSERT_TRUE(network.StartBoot());
    const std::u16string database = db_node_test::SqliteFile(network.RegistrarFolder() / "config" / "channels.db");
    ASSERT_TRUE(db_node_test::SeedOwnerConfiguration(database, kOwner, network.RegistrarId(), platform::Time64(),
                                                     true));
    ASSERT_TRUE(network.StartNetwork({}, "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live"));

    const auto registered = network.WaitForRegistration(database);
    ASSERT_TRUE(registered);
    ExpectRegistered(*registered);
    // The operator approves the channel at once.
    const int64_t registeredAt = platform::Time64();
    ASSERT_TRUE(Approve(database, registered->uid));

    // An update pass merges what Kad holds now into the record and stores the
    // approved record into Kad, under its keywords too.
    const auto updated = network.WaitForUpdatePass(database, registered->uid, registeredAt);
    ASSERT_TRUE(updated);
    // Nobody watches yet: the audience Kad reports is the publisher's (0 or 1).
    EXPECT_LE(updated->audience, 1);
    EXPECT_EQ(updated->audienceValues, 1);
    EXPECT_EQ(updated->status, 4);
    // A real channel's values from the network, against their bound in the database.
    const int64_t networkSize = db_node_test::NetworkSize(database, registered->uid);
    EXPECT_GT(networkSize, 0);
    EXPECT_LT(networkSize, kDbMaxNetworkSizePerChannel / 8);
    std::printf("[ measured ] the published channel's network values take %lld of %lld\n",
                static_cast<long long>(networkSize), static_cast<long long>(kDbMaxNetworkSizePerChannel));
    EXPECT_TRUE(network.WatcherFindsTheChannel());
}

// The same with the registrar's database on a PostgreSQL server, which is stopped
// in the middle of the registrar's passes and started again: the pass fails, the
// registrar connects again and the next passes carry on.
TEST(DbRegistrationAcceptanceTest, APostgresRegistrarRecoversFromAStoppedServerAndRegistersThePublishedChannel) {
    if (dbtest::PostgresCluster::FindBinDir().empty())
        GTEST_SKIP() << "PostgreSQL server programs (initdb, pg_ctl) are not installed";
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "registration-pg.asf", "-t 120");
    dbtest::PostgresCluster server;
    ASSERT_TRUE(server.Start());
    const std::u16string database = server.ConnectionString();
    DbRegistration network("127.0.62.1");
    ASSERT_TRUE(network.StartBoot());
    const auto config = db_node_test::SeedOwnerConfiguration(database, kOwner, network.RegistrarId(),
                                                             platform::Time64() - 3600, true);
    ASSERT_TRUE(config);
    const int64_t started = platform::Time64();
    // A failed pass shows until the next one is due: the registrar's passes every
    // 10 s (not at every tick) give the test time to see it.
    std::vector<std::string> registrar = db_node_test::QuickPassSwitches(10);
    registrar.push_back("--setting");
    registrar.push_back("Settings\\Database\\ConnectionString=" + platform::Utf16ToUtf8(database));
    ASSERT_TRUE(network.StartNetwork(registrar,
        "mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live"));

    // The Config queue's passes reach the database.
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto synced = LastSyncTime(database, *config);
            return synced && *synced >= started;
        },
        kPassWait))
        << network.Outputs();

    // The server stops: the next pass of a queue fails (its list or its sessions).
    ASSERT_TRUE(server.Stop());
    EXPECT_TRUE(PollCommand(network.Registrar(), "db-queues", [](const std::string& line) {
        return line.rfind("db queue ", 0) == 0 &&
               (line.find(" state 8 ") != std::string::npos || line.find(" state 4 ") != std::string::npos);
    })) << network.Outputs();
    ASSERT_TRUE(server.Start());
    const int64_t restarted = platform::Time64();
    // The registrar connects again at its next status tick, and the passes carry on.
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto synced = LastSyncTime(database, *config);
            return synced && *synced > restarted;
        },
        kPassWait))
        << network.Outputs();

    const auto registered = network.WaitForRegistration(database);
    ASSERT_TRUE(registered);
    ExpectRegistered(*registered);
    const auto updated = network.WaitForUpdatePass(database, registered->uid, platform::Time64());
    ASSERT_TRUE(updated);
    EXPECT_LE(updated->audience, 1);
    EXPECT_EQ(updated->audienceValues, 1);
}

} // namespace
