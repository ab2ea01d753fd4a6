#pragma once
// The root module: it owns the global module table (seven cells, each a module
// class written by the application before the start and the module started
// from it) and the application profile.
#include "core/ZnAppProfile.h"
#include "core/ZnBaseModuleThread.h"

#include <array>

struct ZnGlobalModuleEntry {
    const ZnRuntimeClass* moduleClass = nullptr;
    ZnModuleCell module = nullptr;
};

class CZnGlobalModuleThread : public CZnBaseModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnGlobalModuleThread)
public:
    static constexpr int32_t kCellCount = 7;
    // Cells of the table.
    enum Cell : int32_t {
        kCommPool = 0,
        kWebServer = 1,
        kKadNet = 2,
        kFileTransceiver = 3,
        kDatabase = 4,
        kPlayback = 5,
        kAppModule = 6,
    };
    // Build number shown in the summary.
    static constexpr int32_t kBuildNumber = 75;

    CZnGlobalModuleThread() = default;

    // Starts cells 0 to 6 in order; a module that fails to start is deleted, its
    // cell stays empty and the others still start.
    bool StartChildModules() override;
    void InternalGetSummary(ZnStringList& lines) override;

    ZnGlobalModuleEntry& GetEntry(int32_t cell) { return m_table[size_t(cell)]; }
    void SetModuleClass(int32_t cell, const ZnRuntimeClass* moduleClass) {
        m_table[size_t(cell)].moduleClass = moduleClass;
    }
    CZnBaseModuleThread* GetModule(int32_t cell) const { return m_table[size_t(cell)].module; }
    // Empties the class column (the modules' own cells stay as they are).
    void ClearModuleClasses();

    ZnAppProfile& GetProfile() { return m_profile; }

private:
    std::array<ZnGlobalModuleEntry, kCellCount> m_table{};
    ZnAppProfile m_profile;
};

// The one global module thread, built on first use.
CZnGlobalModuleThread& GetGlobalModuleThread();
