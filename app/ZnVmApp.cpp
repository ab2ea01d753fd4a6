#include "app/ZnVmApp.h"

#include "app/ZnAppModuleThread.h"
#include "app/ZnSettingsFiles.h"
#include "app/ZnVmAppHelperThread.h"
#include "app/ZnDataFolder.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnFatalSignalHandler.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageObjectTable.h"
#include "database/ZnDatabaseThread.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnWebServerThread.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "platform/Path.h"
#include "platform/Utf.h"

CZnVmApp::CZnVmApp() = default;

CZnVmApp::~CZnVmApp() {
    if (m_helper)
        ExitInstance();
}

bool CZnVmApp::RegisterModuleClasses() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    global.ClearModuleClasses();
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, CZnCommPoolThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kWebServer, CZnWebServerThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, CZnFileTransceiverThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kDatabase, CZnDatabaseThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kAppModule, CZnAppModuleThread::GetThisClass());
    return true;
}

bool CZnVmApp::InitInstance(const std::string& dataFolder) {
    std::string bare = dataFolder;
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    const std::string folder = bare + "/";
    platform::SetDataFolder(folder);
    SetDumpDataFolder(folder);
    InstallFatalSignalHandler();
    if (!platform::CreateFolders(folder + "config") || !platform::CreateFolders(folder + "logs"))
        return false;

    ZnAppProfile& profile = GetAppProfile();
    {
        const auto guard = profile.LockForWriting();
        profile.SetProgramFolder(platform::Utf8ToUtf16(ProgramFolder()) + u"\\");
        profile.SetDataFolder(platform::Utf8ToUtf16(bare) + u"\\");
        profile.SetProgramVersion(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH, 0);
    }
    LoadBuiltInStringTable(profile);
    UseSettingsFileInDataFolder(profile);
    if (!PrepareSettingsFiles(profile))
        return false;

    RegisterModuleClasses();
    m_helper = std::make_unique<CZnVmAppHelperThread>();
    if (!m_helper->StartAndWait()) {
        m_helper.reset();
        return false;
    }
    return true;
}

bool CZnVmApp::ExitInstance() {
    bool stopped = true;
    if (m_helper) {
        stopped = m_helper->StopAndWait();
        m_helper.reset();
    }
    // Later stores fail; whatever is still parked is freed now.
    CZnMessageObjectTable& table = GetMessageObjectTable();
    table.SetActive(false);
    table.DeleteAll();
    return stopped;
}
