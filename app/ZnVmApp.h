#pragma once
// The application's start-up and end: data folder, settings, module classes, and
// the global module thread started and stopped from the helper thread.
#include <memory>
#include <string>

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
    // module classes and starts the global module thread. False on failure.
    bool InitInstance(const std::string& dataFolder);
    // Prepares and quits the modules (in reverse order), then frees every parked
    // message body. True when the modules stopped cleanly.
    bool ExitInstance();

private:
    std::unique_ptr<CZnVmAppHelperThread> m_helper;
};
