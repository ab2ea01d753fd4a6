/*
 * Drives PostgreSQL's command-line programs through the shell to run a private server out of a
 * temporary folder. Start creates the data once and launches the server, Stop leaves the data for
 * another Start, and Destroy removes the folder. That folder ties the steps together: it holds the
 * data, the log and the socket, and ConnectionString names it as the server.
 */
#include "DbTestCluster.h"

#include "platform/Utf.h"

#include <filesystem>

#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbtest {

namespace {

constexpr int kPort = 5432; // the socket lives in the cluster's own folder

std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool IsRoot() { return geteuid() == 0; }

} // namespace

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
    // With an error code, the iterator of a missing folder is simply at its end, so the result
    // stays empty and nothing is thrown.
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
        // Under root, Run switches to nobody, and that user must own the folder to create the data
        // and the socket in it.
        if (IsRoot()) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chown(m_folder.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                return false;
        }
        if (!Run(m_bin + "/initdb -D " + m_folder + "/data -A trust -U velmora -E UTF8 --locale=C --no-sync"))
            return false;
        m_initialised = true;
    }
    // An empty listen_addresses turns TCP off, so the port only names the socket file and cannot
    // clash with another server; -F skips fsync, which throwaway data does not need.
    m_running = Run(m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder + "/log -w -t 30 -o \"-k " +
                    m_folder + " -p " + std::to_string(kPort) + " -c listen_addresses= -F\" start");
    return m_running;
}

bool PostgresCluster::Stop() {
    if (!m_running)
        return true;
    // A failed stop leaves m_running true, so a later call tries again.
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
    // A server name that starts with a slash is taken as the folder of a Unix socket.
    return platform::Utf8ToUtf16("Driver={PostgreSQL Unicode};Servername=" + m_folder +
                                 ";Port=" + std::to_string(kPort) + ";Database=postgres;Username=velmora;");
}

std::u16string SqliteConnectionString(const std::string& file) {
    return platform::Utf8ToUtf16("Driver={SQLite3};Database=" + file + ";JournalMode=WAL;SyncPragma=NORMAL;");
}

} // namespace dbtest
