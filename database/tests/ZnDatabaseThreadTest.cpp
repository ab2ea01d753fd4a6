/*
 * Starts the database thread on a fresh database and drives it with the messages other threads
 * send it, while a second connection to the same database prepares rows beforehand and checks them
 * afterwards. The fixture's helpers build a request, post it and take the next answer from one
 * recorder, so requests and answers have to stay in step: an answer left unread would be taken for
 * that of the next request. Rows a test needs at start-up are written before the thread is
 * started. Most of the tests run on each backend; the set-up tests at the end choose their own or
 * use the default database.
 */
#include "database/ZnDatabaseThread.h"

#include "DbTestBackends.h"
#include "DbThreadHarness.h"
#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithArray.h"
#include "core/ZnParamMessageWithStringList.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbDate.h"
#include "database/ZnDbFileRecord.h"
#include "database/ZnDbOwnerRoom.h"
#include "database/ZnDbRecord.h"
#include "database/ZnDbSchemaUpgrade.h"
#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbSqlResult.h"
#include "database/ZnDbStatement.h"
#include "kad/ZnDbNetworkShare.h"
#include "kad/ZnKadFileSubAttribute.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Clock.h"
#include "platform/Path.h"
#include "platform/Utf.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>

using dbtest::Backend;

namespace {

// Gives every name the same hash, type and owner, so two aliases made here differ in their names
// alone. Registering several of them therefore also shows that an equal hash does not make them
// one channel.
void Identity(CZnKadFileAlias& alias, const std::u16string& name) {
    const uint8_t bytes[16] = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10, 9, 8, 7, 6, 5, 4, 3, 2};
    alias.fileHash = UINT128::FromBigEndianBytes(bytes);
    alias.fileType = 1;
    alias.fileName = name;
    // A quote, a backslash and a percent sign: characters with a meaning in SQL text, which have
    // to come back unchanged.
    alias.ownerName = u"O'Wner \\ %";
}

CZnVariant Int(int64_t n) {
    CZnVariant v;
    v.SetInt64(n);
    return v;
}

// Holds the running thread and the request helpers. None of the helpers asks for the test's
// parameter, so the set-up tests below can use them without one.
class ZnDatabaseThreadTest : public ::testing::TestWithParam<Backend> {
protected:
    // `dbUpdate` holds further settings lines, each ending in a newline, such as
    // "MaxChannelsPerOwner=3". Pass false for `waitConnected` when the settings keep the thread
    // from connecting, as there is then no connection to wait for.
    bool Start(const std::u16string& connectionString, const char* enabled = "yes", bool waitConnected = true,
               const std::string& dbUpdate = "") {
        const bool started = running.Start(folder.Path(), connectionString, enabled, waitConnected, dbUpdate);
        module = running.module;
        return started;
    }

    // Posts one request and takes the next answer, whatever it is. A wrong message number is
    // recorded as a failure but the answer is still returned, and it may be null, so callers check
    // it. The body goes to the thread with the post; nothing here frees it or touches it
    // afterwards.
    std::unique_ptr<CZnParamMessage> Ask(uint32_t message, CZnParamMessage* body, uint32_t expectedAnswer) {
        EXPECT_TRUE(CZnCustomThread::PostParamMessage(module, message, body));
        auto [id, answer] = running.recorder.Next();
        EXPECT_EQ(id, expectedAnswer);
        return std::move(answer);
    }

    // Puts the attributes at level 32 with age 0 and a lifetime of one day, as fresh values from
    // the network. With no attributes the channel is registered by its identity alone.
    int32_t Register(const std::u16string& name, std::unique_ptr<CZnParamMessage>* reply = nullptr,
                     const std::vector<std::pair<int32_t, CZnVariant>>& attributes = {}) {
        auto* body = new CZnParamMessageWithFileAlias;
        Identity(body->GetFileAlias(), name);
        for (const auto& [index, value] : attributes)
            body->GetFileAlias().AddSubAttribute(index, 32, 0, 0, 86400, value);
        return Register(body, reply);
    }
    // With `liveAge` an audience count reported that many seconds ago.
    int32_t RegisterAs(const std::u16string& name, const std::u16string& owner, int64_t liveAge = -1) {
        auto* body = new CZnParamMessageWithFileAlias;
        Identity(body->GetFileAlias(), name);
        body->GetFileAlias().ownerName = owner;
        // The age is what decides here: 0 means reported just now, while the default of -1 adds no
        // audience value at all.
        if (liveAge >= 0)
            body->GetFileAlias().AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 32, 0, uint32_t(liveAge), 86400, Int(3));
        return Register(body, nullptr);
    }
    // Sends the registration and waits for its answer: the result code, -1 without one.
    int32_t Register(CZnParamMessageWithFileAlias* body, std::unique_ptr<CZnParamMessage>* reply) {
        body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
        // An arbitrary number that the answer has to carry back, which ties the answer to this
        // request.
        body->SetParamUInt(PARAM_FILE_NUMBER, 77);
        auto answer = Ask(MSG_REGISTER_FILE_REQUEST, body, MSG_REGISTER_FILE_RESPONSE);
        if (!answer)
            return -1;
        EXPECT_EQ(answer->GetParamUInt(PARAM_FILE_NUMBER), 77u);
        // The code is read before the answer is moved to the caller, since `answer` is empty after
        // the move.
        const int32_t code = int32_t(answer->GetParamUInt(PARAM_RESULT_CODE));
        if (reply)
            *reply = std::move(answer);
        return code;
    }

    // The record's number travels under PARAM_FILE_HASH. Without an answer `code` is -1 and the
    // result is null, so callers look at `code` before they use the alias.
    std::unique_ptr<CZnParamMessageWithFileAlias> Fetch(int32_t uid, int32_t& code) {
        auto* body = new CZnParamMessageWithFileAlias;
        body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
        body->SetParamUInt(PARAM_FILE_HASH, uint32_t(uid));
        auto answer = Ask(MSG_FETCH_FILE_ATTR_REQUEST, body, MSG_FETCH_FILE_ATTR_RESPONSE);
        code = answer ? int32_t(answer->GetParamUInt(PARAM_RESULT_CODE)) : -1;
        return std::unique_ptr<CZnParamMessageWithFileAlias>(
            dynamic_cast<CZnParamMessageWithFileAlias*>(answer.release()));
    }

    // Returns the thread's result code, 0 for a list and 1 for a refusal, or -1 when no list
    // message came. `out` is emptied first, so it never keeps the numbers of an earlier call.
    int32_t List(int32_t setType, std::vector<int32_t>& out) {
        auto* body = new CZnParamMessageWithArray;
        body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
        body->SetParamUInt(PARAM_FILE_SET_TYPE, uint32_t(setType));
        auto answer = Ask(MSG_FETCH_FILE_LIST_REQUEST, body, MSG_FETCH_FILE_LIST_RESPONSE);
        out.clear();
        auto* list = dynamic_cast<CZnParamMessageWithArray*>(answer.get());
        if (!list)
            return -1;
        for (int32_t uid : list->GetArray())
            out.push_back(uid);
        return int32_t(answer->GetParamUInt(PARAM_RESULT_CODE));
    }

    // The thread's dump lines.
    std::vector<std::u16string> Dump() {
        auto* body = new CZnParamMessageWithStringList;
        body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
        body->SetParamUInt(PARAM_FLAGS, 0);
        auto answer = Ask(MSG_DUMP_DEBUG_INFO_REQUEST, body, MSG_DUMP_DEBUG_INFO_RESPONSE);
        std::vector<std::u16string> lines;
        // The lines belong to the answer, which is freed on return, so they are copied out.
        if (auto* list = dynamic_cast<CZnParamMessageWithStringList*>(answer.get()))
            for (const std::u16string& line : list->GetLines())
                lines.push_back(line);
        return lines;
    }
    // rfind with position 0 can match at the very start alone, so a line that has the text further
    // on is not taken.
    static std::vector<std::u16string> LinesStarting(const std::vector<std::u16string>& lines,
                                                     std::u16string_view start) {
        std::vector<std::u16string> found;
        for (const std::u16string& line : lines)
            if (line.rfind(start, 0) == 0)
                found.push_back(line);
        return found;
    }

    // Looks the channel up by the identity that Identity() gives, so it does not find one
    // registered under another owner through RegisterAs(). When there is no such channel the
    // failure is recorded and the test goes on.
    int32_t UidOf(ZnDbConnection& db, const std::u16string& name) {
        CZnKadFileAlias alias;
        Identity(alias, name);
        int32_t uid = 0;
        EXPECT_EQ(FindFileRecord(db, alias, uid), 1);
        return uid;
    }

    // Members are destroyed in reverse order: the running database goes before the folder its
    // settings lie in. `module` is a borrowed pointer into `running`, set by Start().
    dbtest::TempFolder folder;
    dbtest::RunningDatabase running;
    CZnDatabaseThread* module = nullptr;
};

TEST_P(ZnDatabaseThreadTest, RegistersOnceFetchesAndMerges) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Start(text));
    ZnStringList summary;
    ASSERT_TRUE(CZnBaseModuleThread::SendFormatSummaryRequest(module, summary));
    std::u16string lines;
    for (const std::u16string& line : summary)
        lines += line + u"\n";
    EXPECT_NE(lines.find(u"Connected"), std::u16string::npos);
    EXPECT_NE(lines.find(GetParam() == Backend::kSqlite ? u"SQLite" : u"PostgreSQL"), std::u16string::npos);

    // Each name would break a statement that had its text pasted in. The third would close the
    // string and empty tb_file, which the count of 3 rows below rules out.
    const std::u16string names[] = {u"O'Brien", u"a\\'b", u"x'); DELETE FROM tb_file; --"};
    for (const std::u16string& name : names) {
        std::unique_ptr<CZnParamMessage> reply;
        EXPECT_EQ(Register(name, &reply, {{FILE_ATTR_GENRE, CZnVariant(u"Jazz")}}), CZnDatabaseThread::kResultOk);
        const CZnKadFileAlias& merged = static_cast<CZnParamMessageWithFileAlias&>(*reply).GetFileAlias();
        // The answer carries the merged record and not just the request's own values: it has the
        // status row that the program adds at registration.
        EXPECT_NE(merged.FindSubAttribute(FILE_ATTR_STATUS, kDbStatusLevel), nullptr);
        EXPECT_EQ(merged.GetAttributeText(FILE_ATTR_GENRE, true), u"Jazz");
    }
    // Another spelling of the same name is the same channel.
    EXPECT_EQ(Register(u"o'bRIEN"), CZnDatabaseThread::kResultAlreadyRegistered);

    // A connection of the test's own, so that the checks see what the thread has committed and not
    // what it holds in memory.
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    int32_t rows = 0;
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file", rows));
    EXPECT_EQ(rows, 3);

    for (const std::u16string& name : names) {
        int32_t code = -1;
        auto fetched = Fetch(UidOf(db, name), code);
        ASSERT_EQ(code, CZnDatabaseThread::kResultOk);
        EXPECT_EQ(fetched->GetFileAlias().fileName, name);
        EXPECT_EQ(fetched->GetFileAlias().ownerName, u"O'Wner \\ %");
    }
    int32_t code = -1;
    Fetch(99999, code);
    EXPECT_EQ(code, CZnDatabaseThread::kResultNoRecord);

    // An update merges by number; an unknown number is an error.
    for (const auto& [uid, expected] : {std::pair{UidOf(db, names[1]), CZnDatabaseThread::kResultOk},
                                        std::pair{99999, CZnDatabaseThread::kResultFailed}}) {
        auto* body = new CZnParamMessageWithFileAlias;
        Identity(body->GetFileAlias(), names[1]);
        body->GetFileAlias().AddSubAttribute(FILE_ATTR_AUTHOR, 32, 0, 0, 86400, CZnVariant(u"Me"));
        // An update names its reply thread under PARAM_REPLY_THREAD_MASTER, where the other
        // requests here use PARAM_REPLY_THREAD. The record is again chosen by the number under
        // PARAM_FILE_HASH.
        body->SetParamUInt(PARAM_REPLY_THREAD_MASTER, running.recorder.GetThreadId());
        body->SetParamUInt(PARAM_FILE_HASH, uint32_t(uid));
        auto answer = Ask(MSG_UPDATE_FILE_ATTR_REQUEST, body, MSG_UPDATE_FILE_ATTR_RESPONSE);
        ASSERT_TRUE(answer);
        EXPECT_EQ(int32_t(answer->GetParamUInt(PARAM_RESULT_CODE)), expected);
    }
    // The merge also carries the new author value into the summary column of tb_file.
    CZnDbSqlResult author;
    ASSERT_TRUE(ExecuteSqlQuery(db, author, u"SELECT fd_author FROM tb_file WHERE fd_uid = ?",
                                {Int(UidOf(db, names[1]))}));
    EXPECT_EQ(author.GetFirstRecordString(0), u"Me");
}

// Fills the table with rows whose places in the lists can be worked out by hand. Channel i has an
// audience of i and, as the database is fresh, the number i, so a list's first entry tells how it
// was sorted.
TEST_P(ZnDatabaseThreadTest, ListsSplitHotNormalManagedAndConfiguration) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    const int64_t now = platform::Time64();
    CZnVariant active;
    active.SetDate(UnixSecondsToOleDate(now - 3600));
    CZnVariant created;
    created.SetDate(UnixSecondsToOleDate(now - 30 * 86400));
    CZnVariant managed;
    managed.SetDate(UnixSecondsToOleDate(now - 86400));
    const std::u16string insert =
        u"INSERT INTO tb_file (fd_hash_uid, fd_name, fd_owner_name, fd_type, fd_audience_num, fd_active_time, "
        u"fd_created_time, fd_last_managed_time) VALUES ('00', ?, 'o', ?, ?, ?, ?, ?)";
    // One transaction for all the rows. It has to be committed before the thread starts, or the
    // thread's own connection would not see them.
    ASSERT_TRUE(db.BeginTransaction());
    for (int32_t i = 1; i <= 150; ++i)
        ASSERT_TRUE(ExecuteSqlCommand(db, insert,
                                      {CZnVariant(platform::Utf8ToUtf16("c" + std::to_string(i))), Int(1), Int(i),
                                       active, created, i <= 35 ? managed : CZnVariant()}))
            << db.GetLastError();
    // A configuration record with the largest audience, an inactive channel and one of another type.
    ASSERT_TRUE(ExecuteSqlCommand(db, insert, {CZnVariant(u"cfg"), Int(49), Int(1000), active, created, CZnVariant()}));
    // The empty variants leave the active time unset. With an audience of 500 this channel would
    // lead the hot list if being active did not count.
    ASSERT_TRUE(ExecuteSqlCommand(db, insert, {CZnVariant(u"idle"), Int(1), Int(500), CZnVariant(), created,
                                               CZnVariant()}));
    ASSERT_TRUE(ExecuteSqlCommand(db, insert, {CZnVariant(u"other"), Int(9), Int(700), active, created,
                                               CZnVariant()}));
    ASSERT_TRUE(db.Commit());

    ASSERT_TRUE(Start(text));
    std::vector<int32_t> hot, normal, all, configuration, recent, refused;
    EXPECT_EQ(List(ZnDbChannelLists::kHot, hot), 0);
    EXPECT_EQ(List(ZnDbChannelLists::kNormal, normal), 0);
    EXPECT_EQ(List(ZnDbChannelLists::kAll, all), 0);
    EXPECT_EQ(List(ZnDbChannelLists::kConfiguration, configuration), 0);
    EXPECT_EQ(List(ZnDbChannelLists::kManaged, recent), 0);
    // Channels 150 down to 51 fill the hot list and 50 down to 1 the normal one. The full list
    // holds those 150 and the idle and the type 9 record, 152 in all, but not the configuration
    // record. Of the 35 channels with a managed time the list gives 20.
    EXPECT_EQ(hot.size(), 100u);
    EXPECT_EQ(normal.size(), 50u);
    EXPECT_EQ(all.size(), 152u);
    EXPECT_EQ(configuration.size(), 1u);
    EXPECT_EQ(recent.size(), 20u);
    // Most audience first: channel 150 leads the hot list, channel 50 leads the normal one.
    EXPECT_EQ(hot.front(), 150);
    EXPECT_EQ(normal.front(), 50);
    // These numbers name no list: each is answered with 1 and an empty array.
    for (int32_t setType : {0, 4, 8})
        EXPECT_EQ(List(setType, refused), 1);
    EXPECT_TRUE(refused.empty());
    // Eight requests, five of them for valid lists, were answered from a single load of the
    // tables.
    EXPECT_EQ(module->GetLists().GetReloadCount(), 1);
}

// The update queues see a channel in their next pass once it is registered, not only
// when the cached lists have aged; a channel registered again changes no list.
TEST_P(ZnDatabaseThreadTest, ANewlyRegisteredChannelIsListedAtOnce) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Start(text));
    std::vector<int32_t> all;
    EXPECT_EQ(List(ZnDbChannelLists::kAll, all), 0);
    EXPECT_TRUE(all.empty());
    EXPECT_EQ(Register(u"First"), CZnDatabaseThread::kResultOk);
    EXPECT_EQ(List(ZnDbChannelLists::kAll, all), 0);
    EXPECT_EQ(all.size(), 1u);
    // One load for the empty list and one after the registration. The second registration below
    // finds the channel already there, so the count stays at 2.
    EXPECT_EQ(module->GetLists().GetReloadCount(), 2);
    EXPECT_EQ(Register(u"First"), CZnDatabaseThread::kResultAlreadyRegistered);
    EXPECT_EQ(List(ZnDbChannelLists::kAll, all), 0);
    EXPECT_EQ(module->GetLists().GetReloadCount(), 2);
}

// Makes the database itself refuse one row in the middle of a registration, and checks that the
// rows written before it are taken back too.
TEST_P(ZnDatabaseThreadTest, FailedStatementInAMergeLeavesNothingBehind) {
    DB_FRESH_OR_SKIP(text, GetParam());
    {
        // The table is replaced before the thread starts, and this connection is closed at the end
        // of the block. The CHECK makes an insert of attribute 99 fail while other attributes go
        // in as usual.
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(text, 0));
        ASSERT_TRUE(ExecuteSqlCommand(db, u"DROP TABLE tb_file_attr"));
        ASSERT_TRUE(ExecuteSqlCommand(db,
                                      u"CREATE TABLE tb_file_attr (fd_file_uid INTEGER NOT NULL, fd_attr_index "
                                      u"INTEGER NOT NULL CHECK (fd_attr_index <> 99), fd_level INTEGER NOT NULL, "
                                      u"fd_type INTEGER, fd_int_value BIGINT, fd_text_value TEXT, fd_modified_time "
                                      u"TIMESTAMP, fd_expired_time TIMESTAMP)"));
    }
    ASSERT_TRUE(Start(text));
    EXPECT_EQ(Register(u"Half", nullptr, {{FILE_ATTR_GENRE, CZnVariant(u"Jazz")}, {99, CZnVariant(u"bad")}}),
              CZnDatabaseThread::kResultFailed);
    // Neither the channel's row nor that of its genre, which is valid by itself, may remain.
    EXPECT_EQ(dbtest::QueryInt(text, u"SELECT COUNT(*) FROM tb_file"), 0);
    EXPECT_EQ(dbtest::QueryInt(text, u"SELECT COUNT(*) FROM tb_file_attr"), 0);
    // The thread goes on answering.
    EXPECT_EQ(Register(u"Whole", nullptr, {{FILE_ATTR_GENRE, CZnVariant(u"Jazz")}}), CZnDatabaseThread::kResultOk);
}

// A channel's name and owner are its identity: one that a column cannot keep as it
// is (too long, a NUL, a lone surrogate) is refused, on every DBMS alike, instead
// of being stored whole, cut, or failing the registration each time it comes.
TEST_P(ZnDatabaseThreadTest, NamesAColumnCannotKeepAreRefused) {
    const std::u16string owner = u"O'Wner \\ %";
    // The strings with a NUL are given with their lengths, because built from the literal alone
    // they would end at the NUL and the case would test a plain short name.
    const struct {
        const char* what;
        std::u16string name;
        std::u16string owner;
        int32_t code;
    } cases[] = {
        {"a name of 65,536 characters", std::u16string(65536, u'n'), owner, CZnDatabaseThread::kResultRefused},
        {"a NUL in the name", std::u16string(u"a\0b", 3), owner, CZnDatabaseThread::kResultRefused},
        {"a lone surrogate in the name", std::u16string(u"a") + char16_t(0xDC00), owner,
         CZnDatabaseThread::kResultRefused},
        {"an owner of 1,025 characters", u"Long owner", std::u16string(1025, u'o'), CZnDatabaseThread::kResultRefused},
        {"a NUL in the owner", u"Owner with a NUL", std::u16string(u"o\0", 2), CZnDatabaseThread::kResultRefused},
        {"a name of 1,024 characters", std::u16string(1024, u'n'), owner, CZnDatabaseThread::kResultOk},
        {"a name with a surrogate pair", u"Music \U0001F3B5", owner, CZnDatabaseThread::kResultOk},
    };
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Start(text));
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    int32_t expectedRows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(RegisterAs(c.name, c.owner), c.code);
        // The comparison counts as 1 for an accepted name and 0 for a refused one, so a refusal
        // that still left a row behind shows up in the very next count.
        expectedRows += c.code == CZnDatabaseThread::kResultOk;
        int32_t rows = -1;
        ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file", rows));
        EXPECT_EQ(rows, expectedRows);
        if (c.code != CZnDatabaseThread::kResultOk)
            continue;
        // Kept as given, so that the next registration finds it.
        CZnDbSqlResult stored;
        // The highest number is the newest record, so the first row is the channel just
        // registered.
        ASSERT_TRUE(ExecuteSqlQuery(db, stored, u"SELECT fd_name FROM tb_file ORDER BY fd_uid DESC"));
        EXPECT_EQ(stored.GetFirstRecordString(0), c.name);
        EXPECT_EQ(RegisterAs(c.name, c.owner), CZnDatabaseThread::kResultAlreadyRegistered);
    }
}

// One owner registers at most "MaxChannelsPerOwner" channels, whatever the case of
// its name; its channels already registered are still merged, and other owners
// go on registering.
TEST_P(ZnDatabaseThreadTest, AnOwnerRegistersNoMoreThanItsBound) {
    DB_FRESH_OR_SKIP(text, GetParam());
    // One, Two and Three fill the bound. "Four" is then refused under both spellings of the owner,
    // while "two" of "flood" is merged into Two and needs no further place.
    ASSERT_TRUE(Start(text, "yes", true, "MaxChannelsPerOwner=3\n"));
    for (const char16_t* name : {u"One", u"Two", u"Three"})
        EXPECT_EQ(RegisterAs(name, u"Flood"), CZnDatabaseThread::kResultOk) << platform::Utf16ToUtf8(name);
    EXPECT_EQ(RegisterAs(u"Four", u"Flood"), CZnDatabaseThread::kResultRefused);
    EXPECT_EQ(RegisterAs(u"Four", u"FLOOD"), CZnDatabaseThread::kResultRefused);
    EXPECT_EQ(RegisterAs(u"two", u"flood"), CZnDatabaseThread::kResultAlreadyRegistered);
    EXPECT_EQ(RegisterAs(u"Four", u"Other"), CZnDatabaseThread::kResultOk);
    // The bound belongs to one owner: the channel of "Other" was accepted after Flood had reached
    // it and is not counted here.
    EXPECT_EQ(dbtest::QueryInt(text, u"SELECT COUNT(*) FROM tb_file WHERE fd_owner_name = 'Flood'"), 3);
}

// An owner at its bound: a live channel takes the place of the oldest channel of
// that owner that is neither approved nor live; a channel that is not live is
// refused, and so is a live one once only approved or live channels are left.
TEST_P(ZnDatabaseThreadTest, ALiveChannelTakesThePlaceOfTheOldestStaleUnapprovedOne) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Start(text, "yes", true, "MaxChannelsPerOwner=3\n"));
    for (const char16_t* name : {u"One", u"Two", u"Three"})
        ASSERT_EQ(RegisterAs(name, u"Victim"), CZnDatabaseThread::kResultOk) << platform::Utf16ToUtf8(name);
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    // The approval is written straight into the summary column, as no message of this test sets
    // it. It protects One, which is the oldest channel and would otherwise be the first to go.
    ASSERT_TRUE(ExecuteSqlCommand(db, u"UPDATE tb_file SET fd_status = 4 WHERE fd_name = 'One'"));
    const struct {
        const char16_t* name;
        int64_t liveAge; // -1: never reported live
        int32_t answer;
    } steps[] = {
        {u"Stale", -1, CZnDatabaseThread::kResultRefused},
        {u"Long gone", 2 * kDbLiveSeconds, CZnDatabaseThread::kResultRefused},
        {u"Live", 30, CZnDatabaseThread::kResultOk},  // in place of Two
        {u"Live 2", 30, CZnDatabaseThread::kResultOk}, // in place of Three
        {u"Live 3", 30, CZnDatabaseThread::kResultRefused},
    };
    // The owner is spelled differently from the registrations above, so finding the channel to
    // replace must ignore case as well. After Live and Live 2 have taken the places of Two and
    // Three, the owner holds One, which is approved, and two live channels, so Live 3 finds none
    // to replace.
    for (const auto& step : steps)
        EXPECT_EQ(RegisterAs(step.name, u"VICTIM", step.liveAge), step.answer) << platform::Utf16ToUtf8(step.name);
    CZnDbSqlResult rows;
    // Configuration records have type 49 and are left out. Ordered by number, the names come in
    // the order in which they were registered.
    ASSERT_TRUE(ExecuteSqlQuery(db, rows, u"SELECT fd_name FROM tb_file WHERE fd_type <> 49 ORDER BY fd_uid"));
    std::vector<std::u16string> names;
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row))
        names.push_back(row->GetFieldString(0));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"One", u"Live", u"Live 2"}));
    int32_t orphans = -1;
    // Giving a channel up must remove its attribute rows too; those of Two and Three would
    // otherwise point to records that are gone.
    ASSERT_TRUE(ExecuteSqlScalarInt(
        db, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_file_uid NOT IN (SELECT fd_uid FROM tb_file)", orphans));
    EXPECT_EQ(orphans, 0);
}

// A channel that holds a value the operator wrote (at 48 or above, besides the
// registration status the program writes there) is never given up for an owner's
// live channel, though it was neither approved nor seen live.
TEST_P(ZnDatabaseThreadTest, AChannelHoldingTheOperatorsValueIsNeverGivenUpForALiveOne) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Start(text, "yes", true, "MaxChannelsPerOwner=2\n"));
    for (const char16_t* name : {u"Kept", u"Other"})
        ASSERT_EQ(RegisterAs(name, u"Victim"), CZnDatabaseThread::kResultOk) << platform::Utf16ToUtf8(name);
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    // A description at level 48, written as an operator would write it by hand. Both channels
    // already have the program's own status row, so this row is the one difference between them.
    ASSERT_TRUE(ExecuteSqlCommand(db,
                                  u"INSERT INTO tb_file_attr (fd_file_uid, fd_attr_index, fd_level, fd_type, "
                                  u"fd_text_value) VALUES (?, 4, 48, 15, 'Kept by its operator')",
                                  {Int(dbtest::QueryInt(text, u"SELECT fd_uid FROM tb_file WHERE fd_name = 'Kept'"))}));
    // Kept is the older of the two and would be chosen by age alone. Its description makes the
    // choice fall on Other, and with Kept and Live left there is no place for Live 2.
    EXPECT_EQ(RegisterAs(u"Live", u"Victim", 30), CZnDatabaseThread::kResultOk);   // in place of Other
    EXPECT_EQ(RegisterAs(u"Live 2", u"Victim", 30), CZnDatabaseThread::kResultRefused);
    CZnDbSqlResult rows;
    ASSERT_TRUE(ExecuteSqlQuery(db, rows, u"SELECT fd_name FROM tb_file ORDER BY fd_uid"));
    std::vector<std::u16string> names;
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row))
        names.push_back(row->GetFieldString(0));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"Kept", u"Live"}));
}

// The network's values are bounded: 65,536 characters a channel (a value's text
// and 32 for its row) and "MaxNetworkValueSize" thousands for all channels. A value
// over either is refused whole and the older one stays; a new channel whose values
// would take all channels' over the bound is not registered. The merge answers 33
// and the dump names what was refused.
TEST_P(ZnDatabaseThreadTest, NetworkValuesPastTheirBoundsAreRefusedWholeAndTheDumpNamesThem) {
    DB_FRESH_OR_SKIP(text, GetParam());
    ASSERT_TRUE(Start(text, "yes", true, "MaxNetworkValueSize=100\n"));
    constexpr size_t kChars = 5000;
    // What one value counts for: 5,000 characters and 32 for its row, 5,032 in all.
    constexpr int64_t kValue = int64_t(kChars) + kDbNetworkRowSize;
    // Registers a channel with one description at each of `levels` levels from `firstLevel` on.
    // The fill character tells later which registration a stored value came from.
    auto registerWith = [&](const std::u16string& name, int32_t firstLevel, int32_t levels, char16_t fill) {
        auto* body = new CZnParamMessageWithFileAlias;
        Identity(body->GetFileAlias(), name);
        for (int32_t level = firstLevel; level < firstLevel + levels; ++level)
            body->GetFileAlias().AddSubAttribute(FILE_ATTR_DESCRIPTION, level, 0, 0, 86400,
                                                 CZnVariant(std::u16string(kChars, fill)));
        return Register(body, nullptr);
    };
    // 65,536 / 5,032 gives 13, which take 65,416. The 120 left do not hold a fourteenth value, so
    // 3 of the 16 are refused while the channel itself is registered.
    const int64_t perChannel = kDbMaxNetworkSizePerChannel / kValue; // 13 values of 5,032
    EXPECT_EQ(registerWith(u"Large", 20, 16, u'a'), CZnDatabaseThread::kResultIncomplete);
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    const int32_t uid = UidOf(db, u"Large");
    const std::u16string band = u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_attr_index = 4 AND fd_file_uid = " +
                                platform::Utf8ToUtf16(std::to_string(uid));
    EXPECT_EQ(dbtest::QueryInt(text, band), perChannel);
    EXPECT_EQ(LinesStarting(Dump(), u"Value refused:\tchannel " + platform::Utf8ToUtf16(std::to_string(uid))).size(),
              size_t(16 - perChannel));
    // At a kept level, a newer value of the same size replaces the old one; one that
    // would take more room is refused, and the old one stays.
    const int32_t kept = dbtest::QueryInt(text, u"SELECT MAX(fd_level) FROM tb_file_attr WHERE fd_attr_index = 4");
    // Sets the stored rows an hour back, so that a value arriving with age 0 is plainly newer than
    // they are. Without it the next values could carry the same second and not count as newer.
    auto ageRows = [&] {
        ASSERT_TRUE(ExecuteSqlCommand(db, u"UPDATE tb_file_attr SET fd_modified_time = ?",
                                      {UnixSecondsToDateVariant(platform::Time64() - 3600)}));
    };
    ageRows();
    // 5,000 characters in place of 5,000 leave the channel at 65,416, so the value is taken and
    // the answer is the usual one for a known channel.
    EXPECT_EQ(registerWith(u"Large", kept, 1, u'b'), CZnDatabaseThread::kResultAlreadyRegistered);
    ageRows();
    {
        auto* body = new CZnParamMessageWithFileAlias;
        Identity(body->GetFileAlias(), u"Large");
        // 10,000 characters in place of 5,000 would bring the channel to 70,416, over its 65,536,
        // although the value is the newer one.
        body->GetFileAlias().AddSubAttribute(FILE_ATTR_DESCRIPTION, kept, 0, 0, 86400,
                                             CZnVariant(std::u16string(2 * kChars, u'c')));
        EXPECT_EQ(Register(body, nullptr), CZnDatabaseThread::kResultIncomplete);
    }
    EXPECT_EQ(dbtest::QueryInt(text, band + u" AND fd_level = " + platform::Utf8ToUtf16(std::to_string(kept)) +
                                         u" AND fd_text_value LIKE 'b%'"),
              1);

    // 100,000 in all: 13 values taken, 34,584 left; 8 more of a new channel do not fit.
    EXPECT_EQ(registerWith(u"Another", 20, 8, u'd'), CZnDatabaseThread::kResultRefused);
    // Eight values need 40,256 and 34,584 are left. The channel is refused as a whole, so the dump
    // has one line for it and not one for each value.
    EXPECT_EQ(LinesStarting(Dump(), u"Channel refused:\t").size(), 1u);
    // Six values take 30,192 of the 34,584 and leave 4,392, too little for the one value of the
    // next call.
    EXPECT_EQ(registerWith(u"Small", 20, 6, u'e'), CZnDatabaseThread::kResultOk);
    EXPECT_EQ(registerWith(u"Small", 26, 1, u'e'), CZnDatabaseThread::kResultIncomplete);
    const std::vector<std::u16string> overAll = LinesStarting(Dump(), u"Value refused:\tchannel " +
                                                                          platform::Utf8ToUtf16(std::to_string(UidOf(db, u"Small"))));
    ASSERT_EQ(overAll.size(), 1u);
    // With a seventh value Small would hold 35,224, well within its own bound, so the line has to
    // name the bound over all channels.
    EXPECT_NE(overAll[0].find(u"of all channels would take more than 100000"), std::u16string::npos)
        << platform::Utf16ToUtf8(overAll[0]);
    // Large and Small; the refused channel left no row.
    EXPECT_EQ(dbtest::QueryInt(text, u"SELECT COUNT(*) FROM tb_file"), 2);
}

// A database an earlier version wrote (no marker of this version's rows): when it is
// first connected, the rows at the level that version gave every network value are
// dropped, and the operator's rows at 16 to 47 are raised to 48 (of an attribute's
// rows there, the one that counted; those under it never counted and go). The dump
// says how many of each, once; the marker keeps the step from ever running again,
// so that a network value this version writes at 32 stays there.
TEST_P(ZnDatabaseThreadTest, AnEarlierVersionsDatabaseKeepsItsOperatorsRowsAboveTheNetworkOnce) {
    DB_FRESH_OR_SKIP(text, GetParam());
    int32_t uid = 0;
    // Rows as the earlier version could have left them, at most two for an attribute. Each is
    // stored with its level as its value, so that a row raised to 48 still tells where it came
    // from.
    const struct {
        int32_t index;
        int32_t level;
    } earlier[] = {
        {FILE_ATTR_DESCRIPTION, 15}, {FILE_ATTR_GENRE, 15},   // the network's, without their levels
        {FILE_ATTR_DESCRIPTION, 32}, {FILE_ATTR_REGISTRAR_IDS, 32}, // the operator's: raised
        {FILE_ATTR_KEYWORDS, 40},    {FILE_ATTR_KEYWORDS, 20},       // 40 counted: raised; 20 never counted
        {FILE_ATTR_AUTHOR, 48},      {FILE_ATTR_AUTHOR, 32},         // 48 counts as before; 32 never counted
        {FILE_ATTR_STATUS, 48},
    };
    {
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(text, 0));
        // Dropping the table with the version marker makes the database look like one of the
        // earlier version to the thread's first connection.
        ASSERT_TRUE(ExecuteSqlCommand(db, u"DROP TABLE tb_schema")) << db.GetLastError();
        CZnKadFileAlias alias;
        Identity(alias, u"Old");
        // Inserted without a merge, so the channel has no attribute rows but the nine added below.
        ASSERT_TRUE(InsertFileRecord(db, alias, platform::Time64()));
        uid = UidOf(db, u"Old");
        for (const auto& row : earlier)
            ASSERT_TRUE(ExecuteSqlCommand(db,
                                          u"INSERT INTO tb_file_attr (fd_file_uid, fd_attr_index, fd_level, fd_type, "
                                          u"fd_int_value, fd_modified_time, fd_expired_time) VALUES (?, ?, ?, 6, ?, ?, ?)",
                                          {Int(uid), Int(row.index), Int(row.level), Int(row.level),
                                           UnixSecondsToDateVariant(platform::Time64()),
                                           UnixSecondsToDateVariant(platform::Time64() + 86400)}))
                << db.GetLastError();
    }
    ASSERT_TRUE(Start(text));
    // Each attribute's row at 48 holds the value that counted before.
    CZnDbSqlResult rows;
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    ASSERT_TRUE(ExecuteSqlQuery(db, rows,
                                u"SELECT fd_attr_index, fd_level, fd_int_value FROM tb_file_attr ORDER BY fd_attr_index, "
                                u"fd_level"));
    std::vector<std::array<int32_t, 3>> kept;
    for (const CZnDbRecord* row = rows.GetFirstRecord(); row; row = rows.GetNextRecord(row))
        kept.push_back({row->GetFieldInt(0), row->GetFieldInt(1), row->GetFieldInt(2)});
    // Five rows are left of nine. The keywords row at 48 holds 40, so the higher of its two rows
    // was raised, and the author row holds 48, so the row at 32 did not overwrite it.
    const std::vector<std::array<int32_t, 3>> expected = {{FILE_ATTR_AUTHOR, 48, 48},
                                                          {FILE_ATTR_DESCRIPTION, 48, 32},
                                                          {FILE_ATTR_KEYWORDS, 48, 40},
                                                          {FILE_ATTR_STATUS, 48, 48},
                                                          {FILE_ATTR_REGISTRAR_IDS, 48, 32}};
    EXPECT_EQ(kept, expected);
    const std::vector<std::u16string> dump = Dump();
    // Dropped: description and genre at 15. Raised: description and registrar ids at 32 and
    // keywords at 40. Dropped beneath: keywords at 20 and author at 32.
    for (const auto& [start, count] : {std::pair{u"Dropped at start-up:\t", u"2 rows"},
                                       std::pair{u"Raised at start-up:\t", u"3 rows"},
                                       std::pair{u"Dropped beneath at start-up:\t", u"2 rows"}}) {
        const std::vector<std::u16string> said = LinesStarting(dump, start);
        ASSERT_EQ(said.size(), 1u) << platform::Utf16ToUtf8(start);
        // The count has to begin right behind the line's title, so "12 rows" would not pass for "2
        // rows".
        EXPECT_EQ(said[0].find(count), std::u16string_view(start).size()) << platform::Utf16ToUtf8(said[0]);
    }
    EXPECT_EQ(dbtest::QueryInt(text, u"SELECT fd_version FROM tb_schema"), kDbSchemaVersion);

    // This version's database: its rows at 16 to 47 are the network's and stay.
    ASSERT_TRUE(ExecuteSqlCommand(db,
                                  u"INSERT INTO tb_file_attr (fd_file_uid, fd_attr_index, fd_level, fd_type, "
                                  u"fd_int_value) VALUES (?, ?, 32, 6, 1)",
                                  {Int(uid), Int(FILE_ATTR_GENRE)}));
    // Calls the step directly on a database that now has its marker. It must report that it did
    // not run and leave the new genre row at 32, which it would otherwise have raised to 48.
    ZnDbUpgrade again;
    ASSERT_TRUE(UpgradeChannelDatabase(db, again));
    EXPECT_FALSE(again.ran);
    EXPECT_EQ(dbtest::QueryInt(text, u"SELECT fd_level FROM tb_file_attr WHERE fd_attr_index = 5"), 32);
}

// With an operator's fd_text_value of a size, a value longer than it is left out:
// the rest of the record is written, the answer is not "written", and the dump
// names the channel and the attribute.
TEST_P(ZnDatabaseThreadTest, AValueLeftOutMakesTheAnswerIncompleteAndTheDumpNamesIt) {
    DB_FRESH_OR_SKIP(text, GetParam());
    // Replaces the attribute table by one whose text column has a size, before the thread starts.
    // The description of 65 characters below is longer than that column keeps.
    ASSERT_TRUE(dbtest::UseSizedTextAttrTable(text));
    ASSERT_TRUE(Start(text));
    EXPECT_EQ(Register(u"Long", nullptr,
                       {{FILE_ATTR_GENRE, CZnVariant(u"Jazz")}, {FILE_ATTR_DESCRIPTION, CZnVariant(std::u16string(65, u'd'))}}),
              CZnDatabaseThread::kResultIncomplete);
    ZnDbConnection db;
    ASSERT_TRUE(db.Open(text, 0));
    const int32_t uid = UidOf(db, u"Long");
    int32_t rows = -1;
    // The short genre is stored although the description of the same registration is left out, so
    // one value that does not fit does not undo the others.
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_attr_index = 5", rows));
    EXPECT_EQ(rows, 1);
    ASSERT_TRUE(ExecuteSqlScalarInt(db, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_attr_index = 4", rows));
    EXPECT_EQ(rows, 0);
    const std::vector<std::u16string> said = LinesStarting(Dump(), u"Value left out:");
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], u"Value left out:\tchannel " + platform::Utf8ToUtf16(std::to_string(uid)) +
                           u", attribute 4 (longer than fd_text_value keeps)");
}

INSTANTIATE_TEST_SUITE_P(Databases, ZnDatabaseThreadTest, ::testing::ValuesIn(dbtest::AllBackends()),
                         [](const auto& info) { return dbtest::BackendName(info.param); });

// Tests of settings and of the server's state that fit one kind of database each. They run as
// plain TEST_F tests without a parameter, so they name their backend themselves and must not call
// GetParam().
class ZnDatabaseThreadSetupTest : public ZnDatabaseThreadTest {};

TEST_F(ZnDatabaseThreadSetupTest, UnacceptedEnabledWordKeepsTheDatabaseOff) {
    DB_FRESH_OR_SKIP(text, Backend::kSqlite);
    // "on" is not a word that enables the database, so the thread never connects and Start() must
    // not wait for it.
    ASSERT_TRUE(Start(text, "on", false));
    // Answers come in order: when the fetch is answered, a registration answer would have come first.
    auto* body = new CZnParamMessageWithFileAlias;
    Identity(body->GetFileAlias(), u"x");
    body->SetParamUInt(PARAM_REPLY_THREAD, running.recorder.GetThreadId());
    // Posted without Ask(), since no answer is expected. Had one come, the fetch below would take
    // it and report a wrong message number.
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(module, MSG_REGISTER_FILE_REQUEST, body));
    int32_t code = -1;
    Fetch(1, code);
    EXPECT_EQ(code, CZnDatabaseThread::kResultNoRecord);
    std::vector<int32_t> list;
    EXPECT_EQ(List(ZnDbChannelLists::kAll, list), 1);
    ZnAppProfile& profile = GetAppProfile();
    // The lock is held to the end of the test, so both flags are read from the same state of the
    // profile.
    CZnScopedLock guard = profile.LockForReading();
    EXPECT_FALSE(profile.IsDatabaseEnabled());
    EXPECT_FALSE(profile.IsDatabaseConnected());
}

TEST_F(ZnDatabaseThreadSetupTest, WithoutConnectionStringTheDataFolderKeepsAnSqliteDatabase) {
    dbtest::TempFolder data;
    const std::string previous = platform::DataFolder();
    // The data folder is set for the whole process. It is put back right after the start and
    // before the first assertion, since a failed ASSERT returns at once and would leave the tests
    // that follow with this folder.
    platform::SetDataFolder(data.Path() + "/");
    const bool started = Start(u"");
    platform::SetDataFolder(previous);
    ASSERT_TRUE(started);
    EXPECT_EQ(module->GetConnection().GetDbmsName(), u"SQLite");
    EXPECT_EQ(Register(u"Embedded"), CZnDatabaseThread::kResultOk);
    EXPECT_EQ(Register(u"Embedded"), CZnDatabaseThread::kResultAlreadyRegistered);
    struct stat info {};
    EXPECT_EQ(::stat((data.Path() + "/config/channels.db").c_str(), &info), 0);
}

TEST_F(ZnDatabaseThreadSetupTest, PasswordInTheSettingsMakesThemTheOwnersAlone) {
    DB_FRESH_OR_SKIP(text, Backend::kSqlite);
    // The password is there to make the settings worth protecting. It stands in the connection
    // string, which Start() hands on for the settings file in the test's folder.
    ASSERT_TRUE(Start(text + u"PWD=secret;"));
    struct stat file {}, folderInfo {};
    ASSERT_EQ(::stat((folder.Path() + "/settings.ini").c_str(), &file), 0);
    ASSERT_EQ(::stat(folder.Path().c_str(), &folderInfo), 0);
    // The mask leaves just the permission bits: the owner may read and write the file and nobody
    // else may open it. The folder is held to the same rule, with the right to enter it added.
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(folderInfo.st_mode & 0777, 0700u);
}

TEST_F(ZnDatabaseThreadSetupTest, ServerStopGivesErrorsAndItsRestartBringsAnswersBack) {
    DB_FRESH_OR_SKIP(text, Backend::kPostgres);
    ASSERT_TRUE(Start(text));
    ASSERT_EQ(Register(u"Survivor"), CZnDatabaseThread::kResultOk);
    int32_t uid = 0;
    {
        // The number is looked up while the server still runs, over a connection that is closed
        // again before the stop.
        ZnDbConnection db;
        ASSERT_TRUE(db.Open(text, 0));
        uid = UidOf(db, u"Survivor");
    }
    dbtest::PostgresCluster* cluster = dbtest::GetPostgres();
    ASSERT_TRUE(cluster->Stop());
    int32_t code = -1;
    // Each request has to be answered while the server is down, the first one that meets the
    // broken connection as well as those after it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        Fetch(uid, code);
        EXPECT_EQ(code, CZnDatabaseThread::kResultNoRecord);
    }
    std::vector<int32_t> list;
    EXPECT_EQ(List(ZnDbChannelLists::kAll, list), 1);
    ASSERT_TRUE(cluster->Start());
    // The thread finds its way back in its own time, so the fetch is repeated until the record
    // comes. Getting it also shows that the channel outlived the restart.
    EXPECT_TRUE(dbtest::WaitUntil([&] {
        Fetch(uid, code);
        return code == CZnDatabaseThread::kResultOk;
    }));
    // Writing works again too, not just reading.
    EXPECT_EQ(Register(u"Back"), CZnDatabaseThread::kResultOk);
}

} // namespace
