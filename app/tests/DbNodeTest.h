#pragma once
// What the registrar tests with node processes share: the registrar's channel
// database as its operator sees it (an SQLite file or a PostgreSQL server, reached
// by a connection string), the owner's configuration record the operator writes,
// and bounded waits on the database and on a node's answers.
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

// A level of the database's own band (16 to 47), the only values it takes in.
constexpr int32_t kOperatorLevel = 32;

inline std::u16string SqliteFile(const std::filesystem::path& file) {
    return u"Driver={SQLite3};Database=" + platform::Utf8ToUtf16(file.string()) + u";";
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
    config.AddSubAttribute(FILE_ATTR_REGISTRAR_IDS, kOperatorLevel, 0, 0, 86400, CZnVariant(registrar));
    int32_t uid = 0;
    if (!InsertFileRecord(db, config, asOf) || FindFileRecord(db, config, uid) != 1 ||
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
