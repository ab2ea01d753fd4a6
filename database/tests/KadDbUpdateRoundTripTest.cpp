// The Kad thread's database update queues against the real database thread: a
// channel registered through the register queue lands in the database with its
// identity unchanged (quotes, SQL text, Unicode, 300 characters), an update pass
// takes what Kad reports (the audience) into it, and a database that goes away in
// the middle of a pass fails the pass, after which the queue asks again.
#include "DbTestBackends.h"
#include "DbThreadHarness.h"
#include "KadDbUpdateHarness.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnTextId.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnDbFileUpdateSession.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadNetThread.h"
#include "platform/Clock.h"

using dbtest::Backend;
using Queue = CZnDbFileUpdateQueue;

namespace {

CZnVariant IntValue(int32_t value) {
    CZnVariant variant;
    variant.SetInt(value);
    return variant;
}

constexpr int32_t kAllQueue = 2;
constexpr int32_t kReportLevel = 32;
constexpr int32_t kRegisterQueue = 6;

class KadDbUpdateRoundTrip : public ::testing::TestWithParam<Backend> {
protected:
    bool Start(const std::u16string& connection) {
        database.emplace();
        if (!database->Start(folder.Path(), connection))
            return false;
        if (queues)
            return true;
        auto made = std::make_unique<dbtest::RecordedQueues>(net, database);
        queues = made.get();
        net.SetDbUpdateQueues(std::move(made));
        net.GetLocalContact().GetContactInfo().contactId = UINT128(0xAB, 0xCD);
        const ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForReading();
        queues->LoadConfig(profile);
        return true;
    }

    void Deliver(std::chrono::milliseconds wait) { dbtest::DeliverDbAnswers(*database, *queues, wait); }
    bool RunPass(int32_t index) { return dbtest::RunDbUpdatePass(*database, net, *queues, index); }

    // The channel as another node stored it here, and its owner's configuration
    // naming this node as a registrar.
    CZnKadFileAlias* PutChannel(const UINT128& hash, const std::u16string& name, const std::u16string& owner,
                                int32_t audience) {
        CZnKadFileGroup& files = net.GetLocalIndex().GetFileIndex();
        CZnKadFileAlias* channel = files.FindOrCreateFileAlias(hash, 4, name, owner, true);
        channel->AddSubAttribute(FILE_ATTR_STATUS, 0, 0, 0, 86400, IntValue(0));
        channel->AddSubAttribute(FILE_ATTR_GENRE, kReportLevel, 0, 0, 86400, CZnVariant(u"Jazz 'n' \"Blues\""));
        SetAudience(*channel, audience, 3600);
        UINT128 configId;
        EXPECT_TRUE(ComputeConfigId(configId, owner));
        CZnKadFileAlias* config = files.FindOrCreateFileAlias(configId, 49, u"", owner, true);
        const CZnVariant registrars(net.GetLocalContact().GetContactInfo().contactId);
        config->AddSubAttribute(FILE_ATTR_REGISTRAR_IDS, 0, 0, 0, 86400, registrars);
        return channel;
    }
    // A watcher count as nodes report it (level 32), `age` seconds old.
    static void SetAudience(CZnKadFileAlias& channel, int32_t audience, uint32_t age) {
        channel.RemoveSubAttribute(FILE_ATTR_AUDIENCE_NUM, kReportLevel, 0);
        channel.AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, kReportLevel, 0, age, 3600 + age, IntValue(audience));
    }

    // fd_name, fd_owner_name and fd_audience_num of the database's channel of `hash`.
    static bool ReadChannel(const std::u16string& connection, const UINT128& hash, std::u16string& name,
                            std::u16string& owner, int32_t& audience) {
        ZnDbConnection db;
        CZnDbSqlResult rows;
        if (!db.Open(connection, 0) ||
            !ExecuteSqlQuery(db, rows,
                             u"SELECT fd_name, fd_owner_name, fd_audience_num FROM tb_file WHERE fd_hash_uid = ?",
                             {CZnVariant(hash.Format())}) ||
            rows.GetCount() != 1)
            return false;
        name = rows.GetFirstRecordString(0);
        owner = rows.GetFirstRecordString(1);
        audience = int32_t(rows.GetFirstRecordInt(2));
        return true;
    }

    dbtest::TempFolder folder;
    std::optional<dbtest::RunningDatabase> database;
    dbtest::OfflineKadNet net;
    dbtest::RecordedQueues* queues = nullptr;
};

TEST_P(KadDbUpdateRoundTrip, RegisteredChannelLandsUnchangedAndFollowsKad) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection));
    const struct {
        UINT128 hash;
        std::u16string name;
    } channels[] = {{UINT128(0x11, 1), u"x'); DELETE FROM tb_file; -- \u00e9\u4e2d\U0001F3B5"},
                    {UINT128(0x11, 2), std::u16string(300, u'\u00f1')}};
    const std::u16string owner = u"O'Wner \"%_\\\" \u4e2d";
    std::vector<CZnKadFileAlias*> stored;
    for (const auto& channel : channels)
        stored.push_back(PutChannel(channel.hash, channel.name, owner, 12));

    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000)); // the registrations' answers
    for (const auto& channel : channels) {
        std::u16string name, storedOwner;
        int32_t audience = -1;
        ASSERT_TRUE(ReadChannel(connection, channel.hash, name, storedOwner, audience)) << channel.name.size();
        EXPECT_EQ(name, channel.name);
        EXPECT_EQ(storedOwner, owner);
        EXPECT_EQ(audience, 12);
    }

    // Kad now reports bigger audiences; an update pass takes them in.
    SetAudience(*stored[0], 345, 0);
    SetAudience(*stored[1], 678, 0);
    ASSERT_TRUE(RunPass(kAllQueue));
    EXPECT_EQ(queues->GetQueue(kAllQueue).processedCount, 2);
    const int32_t expected[] = {345, 678};
    for (size_t i = 0; i < std::size(channels); ++i) {
        std::u16string name, storedOwner;
        int32_t audience = -1;
        ASSERT_TRUE(ReadChannel(connection, channels[i].hash, name, storedOwner, audience));
        EXPECT_EQ(audience, expected[i]);
        EXPECT_EQ(name, channels[i].name);
        EXPECT_EQ(storedOwner, owner);
    }
}

TEST_P(KadDbUpdateRoundTrip, DatabaseGoneMidPassFailsThePassAndTheQueueAsksAgain) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection));
    PutChannel(UINT128(0x11, 3), u"Channel", u"owner", 5);
    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000));

    Queue& all = queues->GetQueue(kAllQueue);
    all.Run(*queues);
    ASSERT_EQ(all.state, Queue::STATE_FETCH_LIST_WAIT);
    Deliver(std::chrono::milliseconds(2000)); // the list
    database.reset();                         // the database stops before the record is read
    all.Run(*queues);
    ASSERT_EQ(all.state, Queue::STATE_UPDATE_LIST_PROCESSING);
    ASSERT_EQ(all.CountSessions(), 1);
    const int64_t passStart = all.startUpdateTime;

    {
        platform::ManualClock clock(1000, platform::UnixTimeMs());
        platform::ScopedClock scoped(clock);
        for (int tick = 0; tick < 100 && all.state == Queue::STATE_UPDATE_LIST_PROCESSING; ++tick) {
            clock.Advance(Queue::kRunPeriodMs);
            all.Run(*queues);
        }
        EXPECT_EQ(all.state, Queue::STATE_UPDATE_LIST_FAILED);
        EXPECT_EQ(all.CountSessions(), 0);

        // On schedule the queue asks again; with the database back the next pass runs.
        clock.SetUnixTimeMs((passStart + all.minimumUpdateIntervalSeconds) * 1000);
        all.Run(*queues);
        EXPECT_EQ(all.state, Queue::STATE_FETCH_LIST_REQUEST);
    }
    ASSERT_TRUE(Start(connection));
    ASSERT_TRUE(RunPass(kAllQueue));
    EXPECT_EQ(all.processedCount, 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, KadDbUpdateRoundTrip, ::testing::ValuesIn(dbtest::AllBackends()),
                         [](const auto& info) { return dbtest::BackendName(info.param); });

} // namespace
