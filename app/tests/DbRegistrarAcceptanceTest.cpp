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
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestNode.h"
#include "core/Uint128.h"
#include "core/ZnTextId.h"
#include "core/ZnVariant.h"
#include "core/tests/TempFolder.h"
#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

namespace {

using node_test::NodeOptions;
using node_test::TestNode;

constexpr char16_t kOwner[] = u"kad.example";
// A level of the database's own band (16 to 47), the only values it takes in.
constexpr int32_t kOperatorLevel = 32;
// The record is written as of an hour ago, so that a later synchronisation shows.
constexpr int64_t kSeededAgo = 3600;
// The database connects at its first status tick, a minute after the start.
constexpr auto kSyncWait = std::chrono::seconds(150);

std::u16string ConnectionString(const std::filesystem::path& file) {
    return u"Driver={SQLite3};Database=" + platform::Utf8ToUtf16(file.string()) + u";";
}

// The owner's configuration record as the registrar's operator writes it: its
// registrar ids name `registrar`. Its row number, or nullopt.
std::optional<int32_t> SeedOwnerConfiguration(const std::filesystem::path& file, const UINT128& registrar,
                                              int64_t asOf) {
    ZnDbConnection db;
    if (!db.Open(ConnectionString(file), asOf) || !CreateChannelTables(db))
        return std::nullopt;
    CZnKadFileAlias config;
    if (!ComputeConfigId(config.fileHash, kOwner))
        return std::nullopt;
    config.fileType = 49;
    config.ownerName = kOwner;
    config.AddSubAttribute(FILE_ATTR_REGISTRAR_IDS, kOperatorLevel, 0, 0, 86400, CZnVariant(registrar));
    int32_t uid = 0;
    if (!InsertFileRecord(db, config, asOf) || FindFileRecord(db, config, uid) != 1 ||
        MergeFileRecord(db, config, uid, true, asOf) != kDbMergeWritten)
        return std::nullopt;
    return uid;
}

// The record's synchronisation time (calendar seconds), or nullopt while it has none
// or the file cannot be read.
std::optional<int64_t> LastSyncTime(const std::filesystem::path& file, int32_t uid) {
    ZnDbConnection db;
    CZnDbSqlResult rows;
    CZnVariant id;
    id.SetInt(uid);
    if (!db.Open(ConnectionString(file), platform::Time64()) ||
        !ExecuteSqlQuery(db, rows, u"SELECT fd_last_sync_time FROM tb_file WHERE fd_uid = ?", {id}))
        return std::nullopt;
    const CZnDbRecord* row = rows.GetFirstRecord();
    if (!row || row->IsFieldEmpty(0))
        return std::nullopt;
    return OleDateToUnixSeconds(row->GetFieldDouble(0));
}

constexpr auto npos = std::string::npos;

// Checks `done` every half second until it holds, for at most `wait`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

// Runs `command` on `node` until one of its answer lines satisfies `match`, for at
// most a minute.
bool PollCommand(TestNode& node, const std::string& command, const std::function<bool(const std::string&)>& match) {
    return WaitUntil(
        [&] {
            std::vector<std::string> answer;
            node.Command(command, &answer);
            for (const std::string& line : answer)
                if (match(line))
                    return true;
            return false;
        },
        std::chrono::seconds(60));
}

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
        TestNode first;
        ASSERT_TRUE(first.Start(folderR.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot}}))
            << first.Output();
        ASSERT_EQ(first.Stop(), 0) << first.Output();
        UINT128 id;
        ASSERT_TRUE(ParseUint128Hex(id, first.ContactId())) << first.ContactId();
        const std::filesystem::path file = folderR.Path() / "config" / "channels.db";
        const int64_t seeded = platform::Time64() - kSeededAgo;
        const auto uid = SeedOwnerConfiguration(file, id, seeded);
        ASSERT_TRUE(uid);
        ASSERT_TRUE(LastSyncTime(file, *uid));
        ASSERT_LE(*LastSyncTime(file, *uid), seeded + 1);

        ASSERT_TRUE(registrar.Start(folderR.Path(), NodeOptions{subnet + "2", "udp", {"--kad-boot", boot,
                                                                                      "--database", "yes"}}))
            << registrar.Output();
        ASSERT_EQ(registrar.ContactId(), first.ContactId());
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
        const std::string expected = "registrars " + platform::Utf16ToUtf8(kOwner) + " " + first.ContactId();
        EXPECT_TRUE(PollCommand(publisher, "registrars " + platform::Utf16ToUtf8(kOwner),
                                [&](const std::string& line) { return line == expected; }))
            << "publisher:\n" << publisher.Output() << "\nregistrar:\n" << registrar.Output();
    }
}

} // namespace
