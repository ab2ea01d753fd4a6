#pragma once
// Real database servers for the channel-database tests and benchmarks: a throwaway
// PostgreSQL cluster (initdb and pg_ctl into a temporary folder, reached by a Unix
// socket there, run as "nobody" when the caller is root) and temporary folders.
#include <string>

namespace dbtest {

class PostgresCluster {
public:
    ~PostgresCluster() { Destroy(); }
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

// A temporary folder removed with the object.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

// A connection string to an SQLite file, set up as the embedded default is.
std::u16string SqliteConnectionString(const std::string& file);

} // namespace dbtest
