/*
 * Builds the statements that create the channel tables, their indexes and the version marker, and
 * runs them one by one on a connection. The DBMS name changes only the key column of tb_file; the
 * remaining columns are shared constants. Each column constant ends with the parenthesis that
 * closes its CREATE TABLE, so new columns go before the last entry.
 */
#include "database/ZnDbChannelSchema.h"

#include "core/ZnCaseFolding.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "platform/Utf.h"

#include <string>

namespace {

// The columns after the key; texts have sizes, which the merge cuts values to.
constexpr char16_t kFileColumns[] =
    u"fd_hash_uid VARCHAR(32) NOT NULL,"
    u"fd_name VARCHAR(1024) NOT NULL,"
    u"fd_owner_name VARCHAR(1024) NOT NULL,"
    u"fd_type INTEGER NOT NULL DEFAULT 0,"
    u"fd_status INTEGER NOT NULL DEFAULT 0,"
    u"fd_created_time TIMESTAMP NULL,"
    u"fd_last_modified_time TIMESTAMP NULL,"
    u"fd_last_sync_time TIMESTAMP NULL,"
    u"fd_last_managed_time TIMESTAMP NULL,"
    u"fd_active_time TIMESTAMP NULL,"
    u"fd_audience_num INTEGER NOT NULL DEFAULT 0,"
    u"fd_genre VARCHAR(64) NULL,"
    u"fd_description VARCHAR(1024) NULL,"
    u"fd_keywords VARCHAR(255) NULL,"
    u"fd_author VARCHAR(255) NULL,"
    u"fd_copyright VARCHAR(255) NULL,"
    u"fd_publisher_name VARCHAR(255) NULL,"
    u"fd_publisher_home_page VARCHAR(255) NULL,"
    u"fd_stream_location VARCHAR(1024) NULL,"
    u"fd_publish_location VARCHAR(2048) NULL,"
    u"fd_hide_address INTEGER NOT NULL DEFAULT 0,"
    u"fd_quality INTEGER NOT NULL DEFAULT 0,"
    u"fd_bitrate INTEGER NOT NULL DEFAULT 0,"
    u"fd_alias_hash_uid VARCHAR(32) NULL,"
    u"fd_name_alias VARCHAR(255) NULL)";

// The three-part key allows one row per file, attribute and level; a second insert of the same
// three is refused.
constexpr char16_t kAttrColumns[] =
    u"fd_file_uid INTEGER NOT NULL,"
    u"fd_attr_index INTEGER NOT NULL,"
    u"fd_level INTEGER NOT NULL,"
    u"fd_type INTEGER NOT NULL DEFAULT 0,"
    u"fd_int_value BIGINT NULL,"
    u"fd_text_value TEXT NULL,"
    u"fd_modified_time TIMESTAMP NULL,"
    u"fd_expired_time TIMESTAMP NULL,"
    u"PRIMARY KEY (fd_file_uid, fd_attr_index, fd_level))";

} // namespace

// The name is compared without regard to case.
std::vector<std::u16string> GetChannelTableScript(const std::u16string& dbmsName) {
    const bool postgres = ZnEqualsNoCase(dbmsName, u"PostgreSQL");
    const std::u16string key =
        postgres ? u"fd_uid SERIAL PRIMARY KEY," : u"fd_uid INTEGER PRIMARY KEY AUTOINCREMENT,";
    // Order matters: a table has to exist before its indexes, and tb_schema before the row that
    // records the version.
    return {
        u"CREATE TABLE tb_file (" + key + kFileColumns,
        u"CREATE INDEX ix_file_hash ON tb_file (fd_hash_uid)",
        u"CREATE INDEX ix_file_audience ON tb_file (fd_audience_num)",
        std::u16string(u"CREATE TABLE tb_file_attr (") + kAttrColumns,
        kDbSchemaTable,
        u"INSERT INTO tb_schema (fd_version) VALUES (" + platform::Utf8ToUtf16(std::to_string(kDbSchemaVersion)) + u")",
    };
}

// Stops at the first failing statement and opens no transaction itself, so undoing the earlier
// ones is up to the caller. The statements have no IF NOT EXISTS: on a database that already has
// tb_file the first one fails.
bool CreateChannelTables(ZnDbConnection& connection) {
    for (const std::u16string& statement : GetChannelTableScript(connection.GetDbmsName()))
        if (!ExecuteSqlCommand(connection, statement))
            return false;
    return true;
}
