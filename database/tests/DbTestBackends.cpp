#include "DbTestBackends.h"

#include "database/ZnDbChannelSchema.h"
#include "database/ZnDbConnection.h"
#include "database/ZnDbStatement.h"
#include "platform/Utf.h"

#include <filesystem>
#include <memory>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbtest {

namespace {

constexpr int kPort = 5432; // the socket lives in the cluster's own folder

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool IsRoot() { return geteuid() == 0; }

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

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

} // namespace

std::string BackendName(Backend backend) { return backend == Backend::kSqlite ? "SQLite" : "PostgreSQL"; }

const std::vector<Backend>& AllBackends() {
    static const std::vector<Backend> all{Backend::kSqlite, Backend::kPostgres};
    return all;
}

TempFolder::TempFolder() {
    char pattern[] = "/tmp/velmora-db-XXXXXX";
    if (const char* made = mkdtemp(pattern))
        m_path = made;
}

TempFolder::~TempFolder() {
    if (!m_path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

std::string PostgresCluster::FindBinDir() {
    std::error_code error;
    std::string best;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string bin = entry.path().string() + "/bin";
        if (access((bin + "/initdb").c_str(), X_OK) == 0 && access((bin + "/pg_ctl").c_str(), X_OK) == 0 &&
            bin > best)
            best = bin;
    }
    return best;
}

bool PostgresCluster::Run(const std::string& command) const {
    // The server refuses to run as root: run it as nobody then.
    const std::string line = IsRoot() ? "runuser -u nobody -- sh -c " + Quote(command) : command;
    const int status = std::system((line + " >/dev/null 2>&1").c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool PostgresCluster::Start() {
    if (m_running)
        return true;
    if (!m_initialised) {
        m_bin = FindBinDir();
        if (m_bin.empty())
            return false;
        char pattern[] = "/tmp/velmora-pg-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (!made)
            return false;
        m_folder = made;
        if (IsRoot()) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return false;
        }
        if (!Run(m_bin + "/initdb -D " + m_folder + "/data -A trust -U velmora -E UTF8 --locale=C --no-sync"))
            return false;
        m_initialised = true;
    }
    m_running = Run(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder + "/log -w -t 30 -o \"-k " +
                    m_folder + " -p " + std::to_string(kPort) + " -c listen_addresses= -F\" start");
    return m_running;
}

bool PostgresCluster::Stop() {
    if (!m_running)
        return true;
    m_running = !Run(m_bin + "/pg_ctl -D " + m_folder + "/data -w -t 30 -m fast stop");
    return !m_running;
}

void PostgresCluster::Destroy() {
    Stop();
    if (!m_folder.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        m_folder.clear();
    }
    m_initialised = false;
}

std::u16string PostgresCluster::ConnectionString() const {
    return platform::Utf8ToUtf16("Driver={PostgreSQL Unicode};Servername=" + m_folder +
                                 ";Port=" + std::to_string(kPort) + ";Database=postgres;Username=velmora;");
}

PostgresCluster* GetPostgres() {
    if (!g_clusterTried) {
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
        text = platform::Utf8ToUtf16("Driver={SQLite3};Database=" + g_sqliteFolder->Path() + "/channels" +
                                     std::to_string(++g_sqliteSerial) + ".db;");
    } else {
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
    ExecuteSqlCommand(connection, u"DROP TABLE IF EXISTS tb_file_attr");
    ExecuteSqlCommand(connection, u"DROP TABLE IF EXISTS tb_file");
    if (!CreateChannelTables(connection)) {
        ADD_FAILURE() << "cannot create the channel tables: " << connection.GetLastError();
        return {};
    }
    return text;
}

} // namespace dbtest
