/*
 * Hands each test an empty channel database and cleans up after the last one. FreshDatabase makes
 * a new file per call for SQLite, but for PostgreSQL it empties the one database of a cluster that
 * GetPostgres starts on first need. The cluster and the SQLite folder are kept in globals until
 * the registered environment's TearDown releases them.
 */
#include "DbTestBackends.h"

#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "platform/Utf.h"

#include <memory>

namespace dbtest {

namespace {

std::unique_ptr<PostgresCluster> g_cluster;
bool g_clusterTried = false;
int g_sqliteSerial = 0;
std::unique_ptr<TempFolder> g_sqliteFolder;

class PostgresEnvironment : public ::testing::Environment {
public:
    void TearDown() override {
        if (g_cluster)
            g_cluster->Destroy();
        g_cluster.reset();
        g_sqliteFolder.reset();
    }
};

// Runs during static initialization, before the tests start; GoogleTest takes ownership of the
// environment, so nothing here deletes it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

} // namespace

std::string BackendName(Backend backend) { return backend == Backend::kSqlite ? "SQLite" : "PostgreSQL"; }

const std::vector<Backend>& AllBackends() {
    static const std::vector<Backend> all{Backend::kSqlite, Backend::kPostgres};
    return all;
}

PostgresCluster* GetPostgres() {
    if (!g_clusterTried) {
        // Set before the attempt, so that a failed start is not repeated by later tests; they get
        // null at once.
        g_clusterTried = true;
        auto cluster = std::make_unique<PostgresCluster>();
        if (cluster->Start())
            g_cluster = std::move(cluster);
        else
            cluster->Destroy();
    }
    return g_cluster.get();
}

std::u16string FreshDatabase(Backend backend) {
    std::u16string text;
    if (backend == Backend::kSqlite) {
        if (!g_sqliteFolder)
            g_sqliteFolder = std::make_unique<TempFolder>();
        text = SqliteConnectionString(g_sqliteFolder->Path() + "/channels" + std::to_string(++g_sqliteSerial) + ".db");
    } else {
        // No failure is recorded here: the empty text lets DB_FRESH_OR_SKIP repeat this check and
        // skip the test.
        if (PostgresCluster::FindBinDir().empty())
            return {};
        PostgresCluster* cluster = GetPostgres();
        if (!cluster)
            return {};
        text = cluster->ConnectionString();
    }
    ZnDbConnection connection;
    if (!connection.Open(text, 0)) {
        ADD_FAILURE() << "cannot connect to " << BackendName(backend) << ": " << connection.GetLastError();
        return {};
    }
    // The PostgreSQL database may still hold the previous test's tables, perhaps with a changed
    // tb_file_attr; a new SQLite file has none, which IF EXISTS allows.
    ExecuteSqlCommand(connection, u"DROP TABLE IF EXISTS tb_schema");
    ExecuteSqlCommand(connection, u"DROP TABLE IF EXISTS tb_file_attr");
    ExecuteSqlCommand(connection, u"DROP TABLE IF EXISTS tb_file");
    if (!CreateChannelTables(connection)) {
        ADD_FAILURE() << "cannot create the channel tables: " << connection.GetLastError();
        return {};
    }
    return text;
}

int32_t QueryInt(const std::u16string& connection, std::u16string_view sql) {
    ZnDbConnection db;
    int32_t value = -1;
    if (!db.Open(connection, 0) || !ExecuteSqlScalarInt(db, sql, value))
        return -1;
    return value;
}

} // namespace dbtest
