#pragma once
// What the registrar tests with node processes share: the registrar's channel
// database as its operator sees it (an SQLite file or a PostgreSQL server, reached
// by a connection string), the owner's configuration record the operator writes,
// a channel's row and its approval, the quick passes of the database update
// queues set the way a user sets them (keys of "Settings\DBUpdate" in the
// settings file), and bounded waits on the database and on a node's answers.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/Uint128.h"
#include "core/ZnTextId.h"
#include "core/ZnVariant.h"
#include "database/ZnDbAttributeValue.h"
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

namespace db_node_test {

// The level of its operator's own values, above those the merge takes from the
// network (16 to 47).
constexpr int32_t kOperatorLevel = 48;

// A new channel qualifies for registration once it has run for two minutes with a
// minute of its stream buffered; its publisher stores it with its quality at its
// next detail store (one a minute after the start, then every two minutes), and
// the node that holds it hands it to the registrar at its next New pass.
constexpr auto kRegistrationWait = std::chrono::seconds(240);
// An update pass of the registrar's queues, with the quick passes below.
constexpr auto kPassWait = std::chrono::seconds(90);

// The database update queues' passes every `seconds` (by default at their
// two-second tick) instead of every few minutes: keys of "Settings\DBUpdate" in a
// node's settings file.
inline std::vector<ZnTestNodeSetting> QuickPasses(int seconds = 2) {
    const std::string section = "Settings\\DBUpdate";
    std::vector<ZnTestNodeSetting> settings;
    for (const char* key : {"HotUpdateInterval", "NormalUpdateInterval", "AllUpdateInterval", "ConfigUpdateInterval",
                            "ManagedUpdateInterval", "IndexUpdateInterval", "RegisterUpdateInterval"})
        settings.push_back({section, key, std::to_string(seconds)});
    return settings;
}

// The same as switches of the test node driver ("--setting SECTION\KEY=VALUE").
inline std::vector<std::string> QuickPassSwitches(int seconds = 2) {
    std::vector<std::string> switches;
    for (const ZnTestNodeSetting& setting : QuickPasses(seconds)) {
        switches.push_back("--setting");
        switches.push_back(setting.section + "\\" + setting.key + "=" + setting.value);
    }
    return switches;
}

// The Kad id a node makes at its first start on `folder` (started, then stopped):
// what the operator names as the registrar before turning its database on. Its
// text and value, or nullopt with a failure added.
struct NodeId {
    std::string text;
    UINT128 value;
};
inline std::optional<NodeId> FirstStartId(const std::filesystem::path& folder, const node_test::NodeOptions& options) {
    node_test::TestNode first;
    NodeId id;
    if (!first.Start(folder, options) || first.Stop() != 0 || !ParseUint128Hex(id.value, first.ContactId())) {
        ADD_FAILURE() << first.Output();
        return std::nullopt;
    }
    id.text = first.ContactId();
    return id;
}

inline std::u16string SqliteFile(const std::filesystem::path& file) {
    return u"Driver={SQLite3};Database=" + platform::Utf8ToUtf16(file.string()) + u";";
}

// Writes a value of the operator's own into the record `uid`, at `operatorLevel`
// (kOperatorLevel unless an earlier version's README said otherwise), as of `asOf`,
// living `ttl` seconds.
inline bool InsertOperatorValue(ZnDbConnection& db, int32_t uid, int32_t index, const CZnVariant& value, int64_t asOf,
                                uint32_t ttl, int32_t operatorLevel = kOperatorLevel) {
    const ZnDbAttributeValue encoded = EncodeAttributeValue(value);
    CZnVariant id, attribute, level, type;
    id.SetInt(uid);
    attribute.SetInt(index);
    level.SetInt(operatorLevel);
    type.SetInt(encoded.type);
    const std::u16string column = encoded.HasIntColumn() ? u"fd_int_value" : u"fd_text_value";
    return ExecuteSqlCommand(db,
                             u"INSERT INTO tb_file_attr (fd_file_uid, fd_attr_index, fd_level, fd_type, " + column +
                                 u", fd_modified_time, fd_expired_time) VALUES (?, ?, ?, ?, ?, ?, ?)",
                             {id, attribute, level, type, encoded.HasIntColumn() ? encoded.intValue : encoded.textValue,
                              UnixSecondsToDateVariant(asOf), UnixSecondsToDateVariant(asOf + int64_t(ttl))});
}

// The owner's configuration record as the registrar's operator writes it: its
// registrar ids name `registrar`. The channel tables are created first when
// `createTables`. Its row number, or nullopt.
inline std::optional<int32_t> SeedOwnerConfiguration(const std::u16string& database, const std::u16string& owner,
                                                     const UINT128& registrar, int64_t asOf, bool createTables) {
    ZnDbConnection db;
    if (!db.Open(database, asOf) || (createTables && !CreateChannelTables(db)))
        return std::nullopt;
    CZnKadFileAlias config;
    if (!ComputeConfigId(config.fileHash, owner))
        return std::nullopt;
    config.fileType = 49;
    config.ownerName = owner;
    int32_t uid = 0;
    if (!InsertFileRecord(db, config, asOf) || FindFileRecord(db, config, uid) != 1 ||
        !InsertOperatorValue(db, uid, FILE_ATTR_REGISTRAR_IDS, CZnVariant(registrar), asOf, 86400) ||
        MergeFileRecord(db, config, uid, true, asOf) != kDbMergeWritten)
        return std::nullopt;
    return uid;
}

// Runs `sql` with `params` and hands its first row to `read`; false when the
// database cannot be reached or there is no row.
inline bool ReadFirstRow(const std::u16string& database, std::u16string_view sql, const ZnDbParams& params,
                         const std::function<void(const CZnDbRecord&)>& read) {
    ZnDbConnection db;
    CZnDbSqlResult rows;
    if (!db.Open(database, platform::Time64()) || !ExecuteSqlQuery(db, rows, sql, params))
        return false;
    const CZnDbRecord* row = rows.GetFirstRecord();
    if (!row)
        return false;
    read(*row);
    return true;
}

// The record's synchronisation time (calendar seconds), or nullopt while it has none
// or the database cannot be read.
inline std::optional<int64_t> LastSyncTime(const std::u16string& database, int32_t uid) {
    CZnVariant id;
    id.SetInt(uid);
    std::optional<int64_t> synced;
    ReadFirstRow(database, u"SELECT fd_last_sync_time FROM tb_file WHERE fd_uid = ?", {id},
                 [&](const CZnDbRecord& row) {
                     if (!row.IsFieldEmpty(0))
                         synced = OleDateToUnixSeconds(row.GetFieldDouble(0));
                 });
    return synced;
}

// What the network's values (levels 16 to 47) of the record `uid` take, as the
// database counts them (a value's characters, and a row's share); -1 when the
// database cannot be read.
inline int64_t NetworkSize(const std::u16string& database, int32_t uid) {
    CZnVariant id;
    id.SetInt(uid);
    int64_t size = -1;
    ReadFirstRow(database,
                 u"SELECT COUNT(*), SUM(LENGTH(fd_text_value)) FROM tb_file_attr WHERE fd_file_uid = ? AND fd_level "
                 u"BETWEEN 16 AND 47",
                 {id}, [&](const CZnDbRecord& row) {
                     size = row.GetFieldInt64(0) * kDbNetworkRowSize + (row.IsFieldEmpty(1) ? 0 : row.GetFieldInt64(1));
                 });
    return size;
}

// A channel's row in the registrar's database.
struct ChannelRow {
    int32_t uid = 0;
    int32_t status = 0;
    int32_t quality = 0;
    int32_t audience = 0;
    std::u16string streamLocation;
    int32_t attributes = 0;
    int32_t audienceValues = 0; // sub-attributes of the audience count
};

// The row of the channel `name` of `owner`, or nullopt while there is none.
inline std::optional<ChannelRow> ReadChannel(const std::u16string& database, const std::u16string& name,
                                             const std::u16string& owner) {
    ChannelRow channel;
    if (!ReadFirstRow(database,
                      u"SELECT fd_uid, fd_status, fd_quality, fd_audience_num, fd_stream_location FROM tb_file "
                      u"WHERE fd_name = ? AND fd_owner_name = ?",
                      {CZnVariant(name), CZnVariant(owner)}, [&](const CZnDbRecord& row) {
                          channel.uid = row.GetFieldInt(0);
                          channel.status = row.GetFieldInt(1);
                          channel.quality = row.GetFieldInt(2);
                          channel.audience = row.GetFieldInt(3);
                          channel.streamLocation = row.GetFieldString(4);
                      }))
        return std::nullopt;
    CZnVariant uid;
    uid.SetInt(channel.uid);
    ReadFirstRow(database, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_file_uid = ?", {uid},
                 [&](const CZnDbRecord& row) { channel.attributes = row.GetFieldInt(0); });
    ReadFirstRow(database, u"SELECT COUNT(*) FROM tb_file_attr WHERE fd_file_uid = ? AND fd_attr_index = 12", {uid},
                 [&](const CZnDbRecord& row) { channel.audienceValues = row.GetFieldInt(0); });
    return channel;
}

// What the operator does to approve a registered channel: its registration status
// (the database's own value) becomes 4, under which channels are stored under their
// keywords.
inline bool Approve(const std::u16string& database, int32_t uid) {
    ZnDbConnection db;
    CZnVariant id;
    id.SetInt(uid);
    CZnVariant now;
    now.SetDate(UnixSecondsToOleDate(platform::Time64()));
    return db.Open(database, platform::Time64()) &&
           ExecuteSqlCommand(db,
                             u"UPDATE tb_file_attr SET fd_int_value = 4, fd_modified_time = ? WHERE fd_file_uid = ? "
                             u"AND fd_attr_index = 13 AND fd_level = 48",
                             {now, id}) &&
           ExecuteSqlCommand(db, u"UPDATE tb_file SET fd_status = 4 WHERE fd_uid = ?", {id});
}

// A channel its registrar registered earlier and its operator approved, with the
// description the operator wrote at kOperatorLevel as of `asOf`. Its row number, or
// nullopt.
inline std::optional<int32_t> SeedApprovedChannel(const std::u16string& database, const UINT128& hash,
                                                  const std::u16string& name, const std::u16string& owner,
                                                  const std::u16string& description, int64_t asOf) {
    ZnDbConnection db;
    if (!db.Open(database, asOf))
        return std::nullopt;
    CZnKadFileAlias channel;
    channel.fileHash = hash;
    channel.fileType = 1;
    channel.fileName = name;
    channel.ownerName = owner;
    int32_t uid = 0;
    if (!InsertFileRecord(db, channel, asOf) || FindFileRecord(db, channel, uid) != 1 ||
        !InsertOperatorValue(db, uid, FILE_ATTR_DESCRIPTION, CZnVariant(description), asOf, kDbStatusTtl) ||
        MergeFileRecord(db, channel, uid, true, asOf) != kDbMergeWritten || !Approve(database, uid))
        return std::nullopt;
    return uid;
}

// Checks `done` every half second until it holds, for at most `wait`.
inline bool WaitUntil(const std::function<bool()>& done, std::chrono::seconds wait) {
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
// most `wait`.
inline bool PollCommand(node_test::TestNode& node, const std::string& command,
                        const std::function<bool(const std::string&)>& match,
                        std::chrono::seconds wait = std::chrono::seconds(60)) {
    return WaitUntil(
        [&] {
            std::vector<std::string> answer;
            node.Command(command, &answer);
            for (const std::string& line : answer)
                if (match(line))
                    return true;
            return false;
        },
        wait);
}

} // namespace db_node_test
