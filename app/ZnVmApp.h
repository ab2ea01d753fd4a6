#pragma once
// The application's start-up and end: data folder, settings, module classes, and
// the global module thread started and stopped from the helper thread.
#include <memory>
#include <string>
#include <vector>

class CZnVmAppHelperThread;

class CZnVmApp {
public:
    CZnVmApp();
    ~CZnVmApp();

    // Writes the module classes into the class column of the global module table.
    // Only subsystems that exist are written; the other cells stay empty and are
    // skipped at the start.
    static bool RegisterModuleClasses();

    // Prepares the data folder (native path) and the settings, registers the
    // module classes and starts the global module thread. False on failure, with
    // the reason in GetFailure().
    bool InitInstance(const std::string& dataFolder);
    // Why the start-up failed, naming the path and the cause.
    const std::string& GetFailure() const { return m_failure; }
    // What the start-up repaired or could not write, one line each; taken once.
    std::vector<std::string> TakeNotices() { return std::move(m_notices); }
    // Prepares and quits the modules (in reverse order), then frees every parked
    // message body. True when the modules stopped cleanly.
    bool ExitInstance();

private:
    bool Fail(std::string reason);

    std::unique_ptr<CZnVmAppHelperThread> m_helper;
    std::string m_failure;
    std::vector<std::string> m_notices;
};
