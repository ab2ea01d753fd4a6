#pragma once
// The two real databases the channel-database tests run against: SQLite through
// its ODBC driver on a file in a temporary folder, and PostgreSQL through its ODBC
// driver on a throwaway cluster that the test program starts once and stops at its end.
#include "DbTestCluster.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbtest {

// tb_file_attr as an operator may make it, with an fd_text_value of a size
// (VARCHAR(64)), which cannot keep every value whole.
inline constexpr char16_t kSizedTextAttrTable[] =
    u"CREATE TABLE tb_file_attr (fd_file_uid INTEGER NOT NULL, fd_attr_index INTEGER NOT NULL, fd_level INTEGER NOT "
    u"NULL, fd_type INTEGER NOT NULL DEFAULT 0, fd_int_value BIGINT NULL, fd_text_value VARCHAR(64) NULL, "
    u"fd_modified_time TIMESTAMP NULL, fd_expired_time TIMESTAMP NULL, PRIMARY KEY (fd_file_uid, fd_attr_index, "
    u"fd_level))";

// Makes the tb_file_attr of the database at `connection` that sized-text table
// (the rows it held go); false when a statement fails.
inline bool UseSizedTextAttrTable(const std::u16string& connection) {
    ZnDbConnection db;
    return db.Open(connection, 0) && ExecuteSqlCommand(db, u"DROP TABLE tb_file_attr") &&
           ExecuteSqlCommand(db, kSizedTextAttrTable);
}

enum class Backend { kSqlite, kPostgres };

std::string BackendName(Backend backend);
const std::vector<Backend>& AllBackends();

// The cluster of this test program (null when PostgreSQL is not installed or did
// not start; the tests then skip with a message).
PostgresCluster* GetPostgres();

// A connection string to a fresh, empty channel database of the backend (tables
// created); the test is skipped when the backend is unavailable.
std::u16string FreshDatabase(Backend backend);

// The integer a query of the database gives (a count, say); -1 when the database
// cannot be opened or the query gives no integer.
int32_t QueryInt(const std::u16string& connection, std::u16string_view sql);

} // namespace dbtest

// Declares `name` as a fresh database's connection string of `backend`, or skips the
// test when that database cannot run here.
#define DB_FRESH_OR_SKIP(name, backend)                                                              \
    const std::u16string name = ::dbtest::FreshDatabase(backend);                                   \
    if (name.empty()) {                                                                             \
        if ((backend) == ::dbtest::Backend::kPostgres && ::dbtest::PostgresCluster::FindBinDir().empty()) \
            GTEST_SKIP() << "PostgreSQL server programs (initdb, pg_ctl) are not installed";          \
        FAIL() << "no database";                                                                    \
    }
