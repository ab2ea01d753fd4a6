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
#include <string>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnTextId.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnDbFileUpdateSession.h"
#include "kad/ZnKadAliasCache.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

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
    bool Start(const std::u16string& connection, const std::string& dbUpdate = "") {
        database.emplace();
        if (!database->Start(folder.Path(), connection, "yes", true, dbUpdate))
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

    // The answers to the requests a pass left behind. The database thread may take
    // a while between two of them on a loaded machine (a PostgreSQL write took more
    // than 50 ms there): a second of silence ends the delivery.
    void Deliver(std::chrono::milliseconds wait) {
        dbtest::DeliverDbAnswers(*database, *queues, wait, std::chrono::milliseconds(1000));
    }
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

// The operator's fd_text_value has a size (VARCHAR(64)) and the channel's description
// is longer: the database keeps the channel without it and answers 33. The queues
// take that as the merge it is: the channel counts as registered at once (the next
// New pass leaves it), and an update pass stores it into Kad with its status.
TEST_P(KadDbUpdateRoundTrip, AChannelWithAValueLeftOutIsRegisteredOnceAndRepublished) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(dbtest::UseSizedTextAttrTable(connection));
    ASSERT_TRUE(Start(connection));
    CZnKadFileAlias* channel = PutChannel(UINT128(0x33, 0x64), u"Long", u"owner", 3);
    channel->AddSubAttribute(FILE_ATTR_DESCRIPTION, kReportLevel, 0, 0, 86400, CZnVariant(std::u16string(65, u'd')));

    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000));
    EXPECT_FALSE(CZnKadAliasCache::IsFileUnregistered(*channel));
    // Each update pass stores the record into Kad with its status.
    auto storedWithStatus = [&] {
        for (const CZnParamMessage& record : queues->detailStores) {
            CZnKadFileAlias alias;
            ZnByteBuffer bytes = record.GetParamBinary(PARAM_ALIAS_ATTRIBUTES, true);
            ExtractFromBuffer_FileAttributes(alias, bytes, nullptr);
            if (record.GetParamString(PARAM_NAME, true) == u"Long" && !CZnKadAliasCache::IsFileUnregistered(alias))
                return true;
        }
        return false;
    };
    // The next New pass has nothing to register.
    queues->CollectDbRegisterList(queues->GetQueue(kRegisterQueue));
    EXPECT_EQ(queues->GetQueue(kRegisterQueue).fileList.GetCount(), 0);

    queues->detailStores.clear();
    ASSERT_TRUE(RunPass(kAllQueue));
    EXPECT_EQ(queues->GetQueue(kAllQueue).processedCount, 1);
    EXPECT_TRUE(storedWithStatus());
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

// What its operator wrote into a registrar's database at level 48, after another
// node stored the channel here with values at many levels and at the status level:
// the operator's rows and summary columns stay as they were; the stranger's values
// at the levels the merge takes (16 to 47) are kept at those levels, below the
// operator's.
TEST_P(KadDbUpdateRoundTrip, AStrangersStoreAtAnyLevelLeavesTheOperatorsTextsAndApproval) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection));
    const UINT128 hash(0x11, 4);
    CZnKadFileAlias* channel = PutChannel(hash, u"Harbour", u"owner", 5);
    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000));

    // The operator's description (written an hour ago) and approval.
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(connection, 0));
    CZnDbSqlResult file;
    ASSERT_TRUE(ExecuteSqlQuery(db, file, u"SELECT fd_uid FROM tb_file WHERE fd_hash_uid = ?", {CZnVariant(hash.Format())}));
    ASSERT_NE(file.GetFirstRecord(), nullptr);
    const int32_t uid = file.GetFirstRecordInt(0);
    const std::u16string operatorText = u"The harbour's own radio, as its operator describes it";
    const int64_t now = platform::Time64();
    ASSERT_TRUE(ExecuteSqlCommand(db,
                                  u"INSERT INTO tb_file_attr (fd_file_uid, fd_attr_index, fd_level, fd_type, "
                                  u"fd_text_value, fd_modified_time, fd_expired_time) VALUES (?, ?, 48, 15, ?, ?, ?)",
                                  {IntValue(uid), IntValue(FILE_ATTR_DESCRIPTION), CZnVariant(operatorText),
                                   UnixSecondsToDateVariant(now - 3600), UnixSecondsToDateVariant(now + 86400)}))
        << db.GetLastError();
    ASSERT_TRUE(ExecuteSqlCommand(db,
                                  u"UPDATE tb_file_attr SET fd_int_value = 4 WHERE fd_file_uid = ? AND "
                                  u"fd_attr_index = 13 AND fd_level = 48",
                                  {IntValue(uid)}));
    ASSERT_TRUE(ExecuteSqlCommand(db, u"UPDATE tb_file SET fd_description = ?, fd_status = 4 WHERE fd_uid = ?",
                                  {CZnVariant(operatorText), IntValue(uid)}));

    // A stranger's store, fresher than anything the database holds.
    for (int32_t level : {5, 15, 32, 47, 48, 63, 4000})
        channel->AddSubAttribute(FILE_ATTR_DESCRIPTION, level, 0, 0, 86400, CZnVariant(u"Buy cheap watches"));
    channel->AddSubAttribute(FILE_ATTR_STATUS, 48, 0, 0, 86400, IntValue(16));
    ASSERT_TRUE(RunPass(kAllQueue));
    EXPECT_EQ(queues->GetQueue(kAllQueue).processedCount, 1);

    CZnDbSqlResult after;
    ASSERT_TRUE(ExecuteSqlQuery(db, after, u"SELECT fd_description, fd_status FROM tb_file WHERE fd_uid = ?",
                                {IntValue(uid)}));
    EXPECT_EQ(after.GetFirstRecordString(0), operatorText);
    EXPECT_EQ(after.GetFirstRecordInt(1), 4);
    CZnDbSqlResult rows;
    ASSERT_TRUE(ExecuteSqlQuery(db, rows,
                                u"SELECT fd_attr_index, fd_level, fd_int_value, fd_text_value FROM tb_file_attr "
                                u"WHERE fd_file_uid = ? ORDER BY fd_attr_index, fd_level",
                                {IntValue(uid)}));
    std::vector<std::string> seen;
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row)) {
        const int32_t index = row->GetFieldInt(0);
        const int32_t level = row->GetFieldInt(1);
        if (index == FILE_ATTR_DESCRIPTION || index == FILE_ATTR_STATUS)
            seen.push_back(std::to_string(index) + "/" + std::to_string(level) + "=" +
                           (row->IsFieldEmpty(2) ? platform::Utf16ToUtf8(row->GetFieldString(3))
                                                 : std::to_string(row->GetFieldInt(2))));
    }
    const std::vector<std::string> expected = {"4/32=Buy cheap watches", "4/47=Buy cheap watches",
                                               "4/48=" + platform::Utf16ToUtf8(operatorText), "13/48=4"};
    EXPECT_EQ(seen, expected);
}

// A channel imported into the database (its values at level 32, 30 days to live)
// two days ago, whose publisher is live: an update pass takes the publisher's
// newer values in, and the audience, quality and active time follow them.
TEST_P(KadDbUpdateRoundTrip, AnImportedChannelFollowsItsLivePublisher) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection));
    const UINT128 hash(0x11, 5);
    const int64_t imported = platform::Time64() - 2 * 86400;
    {
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(connection, 0));
        CZnKadFileAlias alias;
        alias.fileHash = hash;
        alias.fileType = 4;
        alias.fileName = u"Imported";
        alias.ownerName = u"owner";
        for (const auto& [index, value] : {std::pair{FILE_ATTR_AUDIENCE_NUM, 3}, std::pair{FILE_ATTR_QUALITY, 40}})
            alias.AddSubAttribute(index, kReportLevel, 0, 0, 2592000, IntValue(value));
        int32_t uid = 0;
        ASSERT_TRUE(InsertFileRecord(db, alias, imported));
        ASSERT_EQ(FindFileRecord(db, alias, uid), 1);
        ASSERT_EQ(MergeFileRecord(db, alias, uid, false, imported), kDbMergeWritten) << db.GetLastError();
    }
    // The publisher's values in Kad, a minute old.
    CZnKadFileAlias* channel = PutChannel(hash, u"Imported", u"owner", 345);
    SetAudience(*channel, 345, 60);
    channel->AddSubAttribute(FILE_ATTR_QUALITY, kReportLevel, 0, 60, 3600, IntValue(900));
    const int64_t before = platform::Time64();
    ASSERT_TRUE(RunPass(kAllQueue));

    ZnDbConnection db;
    ASSERT_TRUE(db.Open(connection, 0));
    CZnDbSqlResult row;
    ASSERT_TRUE(ExecuteSqlQuery(db, row,
                                u"SELECT fd_audience_num, fd_quality, fd_active_time FROM tb_file WHERE fd_hash_uid = ?",
                                {CZnVariant(hash.Format())}));
    ASSERT_NE(row.GetFirstRecord(), nullptr);
    EXPECT_EQ(row.GetFirstRecordInt(0), 345);
    EXPECT_EQ(row.GetFirstRecordInt(1), 900);
    ASSERT_FALSE(row.GetFirstRecord()->IsFieldEmpty(2));
    const int64_t active = OleDateToUnixSeconds(row.GetFirstRecord()->GetFieldDouble(2));
    // The publisher's time, not the import's: within minutes of the pass (ages grow
    // by Kad's margins on the way), where the import's would be two days back.
    EXPECT_GE(active, before - 600);
    EXPECT_LE(active, platform::Time64());
}

// A 10,000-character channel link goes into the database whole and comes back into
// Kad, in the detail that an update pass stores, exactly as it came.
TEST_P(KadDbUpdateRoundTrip, ALongChannelLinkComesBackIntoKadWhole) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection));
    const UINT128 hash(0x11, 6);
    std::u16string link = u"velmora://";
    for (size_t i = 0; link.size() < 10000; ++i)
        link += char16_t(u"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\u00e9\u4e2d"[i % 66]);
    CZnKadFileAlias* channel = PutChannel(hash, u"Long_Link", u"owner", 5);
    channel->AddSubAttribute(FILE_ATTR_PUBLISH_LOCATION, kReportLevel, 0, 0, 86400, CZnVariant(link));
    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000));
    queues->detailStores.clear();

    ASSERT_TRUE(RunPass(kAllQueue));
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(connection, 0));
    CZnDbSqlResult rows;
    ASSERT_TRUE(ExecuteSqlQuery(db, rows,
                                u"SELECT fd_text_value FROM tb_file_attr WHERE fd_attr_index = 29 AND fd_file_uid IN "
                                u"(SELECT fd_uid FROM tb_file WHERE fd_hash_uid = ?)",
                                {CZnVariant(hash.Format())}));
    ASSERT_NE(rows.GetFirstRecord(), nullptr);
    EXPECT_EQ(rows.GetFirstRecordString(0), link);

    ASSERT_EQ(queues->detailStores.size(), 1u);
    CZnKadFileAlias stored;
    ASSERT_EQ(ExtractParameters_FileAlias(stored, queues->detailStores[0], true), 1);
    EXPECT_EQ(stored.fileHash, hash);
    const CZnKadFileSubAttribute* sub = stored.GetSubAttribute(FILE_ATTR_PUBLISH_LOCATION, true);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->level, kReportLevel);
    EXPECT_EQ(sub->value.GetString(), link);
}

// A New pass hands on at most "MaxRegisterPerOwner" channels of one owner: one
// owner's flood waits for later passes while the other owners' channels go on.
TEST_P(KadDbUpdateRoundTrip, ANewPassTakesABoundedNumberOfChannelsOfEachOwner) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection, "MaxRegisterPerOwner=2\n"));
    for (uint64_t i = 1; i <= 5; ++i)
        PutChannel(UINT128(0x22, i), u"Flood " + std::u16string(1, char16_t(u'0' + i)), i % 2 ? u"Flood" : u"FLOOD", 5);
    PutChannel(UINT128(0x22, 9), u"Quiet", u"quiet", 5);
    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000));
    EXPECT_EQ(dbtest::QueryInt(connection, u"SELECT COUNT(*) FROM tb_file WHERE fd_name LIKE 'Flood%'"), 2);
    EXPECT_EQ(dbtest::QueryInt(connection, u"SELECT COUNT(*) FROM tb_file WHERE fd_name = 'Quiet'"), 1);
}

// An owner's backlog that nobody refreshes (a stranger's channels stored once under
// the owner's name) does not keep the owner's live channel out of a New pass: the
// channels seen live most recently go first.
TEST_P(KadDbUpdateRoundTrip, ANewPassTakesTheOwnersLiveChannelBeforeAStaleBacklog) {
    DB_FRESH_OR_SKIP(connection, GetParam());
    ASSERT_TRUE(Start(connection, "MaxRegisterPerOwner=2\n"));
    for (uint64_t i = 1; i <= 5; ++i) {
        CZnKadFileAlias* stale = PutChannel(UINT128(0x33, i), u"Backlog " + std::u16string(1, char16_t(u'0' + i)),
                                            u"victim.example", 5);
        SetAudience(*stale, 5, 3 * 3600);
    }
    CZnKadFileAlias* live = PutChannel(UINT128(0x33, 9), u"Genuine", u"victim.example", 5);
    SetAudience(*live, 5, 30);
    ASSERT_TRUE(RunPass(kRegisterQueue));
    Deliver(std::chrono::milliseconds(2000));
    EXPECT_EQ(dbtest::QueryInt(connection, u"SELECT COUNT(*) FROM tb_file WHERE fd_name = 'Genuine'"), 1);
    EXPECT_EQ(dbtest::QueryInt(connection, u"SELECT COUNT(*) FROM tb_file WHERE fd_name LIKE 'Backlog%'"), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, KadDbUpdateRoundTrip, ::testing::ValuesIn(dbtest::AllBackends()),
                         [](const auto& info) { return dbtest::BackendName(info.param); });

} // namespace
