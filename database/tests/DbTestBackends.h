#pragma once
// The two real databases the channel-database tests run against: SQLite through
// its ODBC driver on a file in a temporary folder, and PostgreSQL through its ODBC
// driver on a throwaway cluster that the test program starts once (initdb and
// pg_ctl into a temporary folder, reached by a Unix socket there, run as "nobody"
// when the tests run as root) and stops at its end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace dbtest {

enum class Backend { kSqlite, kPostgres };

std::string BackendName(Backend backend);
const std::vector<Backend>& AllBackends();

class PostgresCluster {
public:
    // Empty when the PostgreSQL server programs are not installed.
    static std::string FindBinDir();
    bool Start();   // initdb on first use, then pg_ctl start; waits until it accepts
    bool Stop();    // pg_ctl stop -m fast; waits until it is down
    void Destroy(); // stops and removes the folder
    bool IsRunning() const { return m_running; }
    std::u16string ConnectionString() const;

private:
    bool Run(const std::string& command) const;
    std::string m_bin;
    std::string m_folder;
    bool m_initialised = false;
    bool m_running = false;
};

// The cluster of this test program (null when PostgreSQL is not installed or did
// not start; the tests then skip with a message).
PostgresCluster* GetPostgres();

// A connection string to a fresh, empty channel database of the backend (tables
// created); the test is skipped when the backend is unavailable.
std::u16string FreshDatabase(Backend backend);

// A temporary folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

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
