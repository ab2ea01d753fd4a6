#pragma once
// The application's start-up and end: data folder, settings, module classes, and
// the global module thread started and stopped from the helper thread.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class CZnVmAppHelperThread;
class ZnRuntimeClass;

class CZnVmApp {
public:
    CZnVmApp();
    ~CZnVmApp();

    // Writes the module classes into the class column of the global module table.
    // Only subsystems that exist are written; the other cells stay empty and are
    // skipped at the start.
    static bool RegisterModuleClasses();
    // Puts another class (a subclass of the module the cell normally holds) into a
    // cell of the module table for the next InitInstance; the test node uses it to
    // reach into its transceiver. Everything else of the start-up stays the same.
    void OverrideModuleClass(int32_t cell, const ZnRuntimeClass* moduleClass) {
        m_overrides.emplace_back(cell, moduleClass);
    }

    // Prepares the data folder (native path) and the settings, registers the
    // module classes and starts the global module thread. False on failure, with
    // the reason in GetFailure().
    bool InitInstance(const std::string& dataFolder);
    // Why the start-up failed, naming the path and the cause.
    const std::string& GetFailure() const { return m_failure; }
    // What the start-up repaired or could not write, one line each; taken once.
    std::vector<std::string> TakeNotices() { return std::move(m_notices); }
    // Prepares and quits the modules (in reverse order), then frees every parked
    // message body. True when the modules stopped cleanly and the last save of
    // every stored file succeeded (GetUnsavedStoredFiles).
    bool ExitInstance();
    // The helper thread did not end within the limit: its modules still run, so
    // the process must end without its normal clean-up (std::_Exit).
    bool IsHelperStuck() const { return m_helperStuck; }

    // Player windows can show their media: the display makes media surfaces. The
    // program says so once its display runs; the channel manager opens players only
    // then.
    static void SetMediaPlayerAvailable(bool available);

    // How long the end of the program waits for the modules to stop.
    static constexpr uint32_t kHelperStopLimitMs = 60000;

private:
    bool Fail(std::string reason);

    std::unique_ptr<CZnVmAppHelperThread> m_helper;
    std::string m_failure;
    std::vector<std::string> m_notices;
    bool m_helperStuck = false;
    std::vector<std::pair<int32_t, const ZnRuntimeClass*>> m_overrides;
};
