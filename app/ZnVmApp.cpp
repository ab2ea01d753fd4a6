/*
 * Brings the program up and down. InitInstance sets the folders, fills the profile, prepares the
 * settings, selects the language file and registers the module classes, and only then starts the
 * helper thread and with it the modules. ExitInstance stops the helper first and closes the table
 * of message bodies after that. A failed start goes through Fail, which keeps the reason and
 * writes it to the dump.
 */
#include "app/ZnVmApp.h"

#include "app/ZnAppModuleThread.h"
#include "app/ZnSettingsFiles.h"
#include "app/ZnVmAppHelperThread.h"
#include "app/ZnDataFolder.h"
#include "core/ZnAppProfile.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnFatalSignalHandler.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnStoredFileReport.h"
#include "database/ZnDatabaseThread.h"
#include "kad/ZnKadNetThread.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnWebServerThread.h"
#include "player/ZnPlaybackThread.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "platform/Path.h"
#include "platform/Utf.h"
#include "ui/ZnDialogStatistics.h"
#include "ui/ZnLanguageSelection.h"

#include <filesystem>
#include <system_error>

CZnVmApp::CZnVmApp() = default;

// m_helper is empty after a failed start and after ExitInstance, so the modules are not stopped
// twice.
CZnVmApp::~CZnVmApp() {
    if (m_helper)
        ExitInstance();
}

bool CZnVmApp::RegisterModuleClasses() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // Clearing first drops the overrides that a former start in this process may have set.
    global.ClearModuleClasses();
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, CZnCommPoolThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kWebServer, CZnWebServerThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kKadNet, CZnKadNetThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, CZnFileTransceiverThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kDatabase, CZnDatabaseThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kPlayback, CZnPlaybackThread::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kAppModule, CZnAppModuleThread::GetThisClass());
    return true;
}

bool CZnVmApp::InitInstance(const std::string& dataFolder) {
    std::string bare = dataFolder;
    // Trailing slashes go first, so /home/u/vm// and /home/u/vm both give /home/u/vm/ as the
    // folder.
    while (bare.size() > 1 && bare.back() == '/')
        bare.pop_back();
    const std::string folder = bare + "/";
    platform::SetDataFolder(folder);
    // Set before the first step that can fail, because Fail writes to the dump.
    SetDumpDataFolder(folder);
    InstallFatalSignalHandler();
    for (const char* sub : {"config", "logs"}) {
        std::error_code error;
        std::filesystem::create_directories(folder + sub, error);
        if (!std::filesystem::is_directory(folder + sub))
            return Fail("cannot create the folder " + folder + sub + ": " +
                        (error ? error.message() : std::string("a file stands in its way")));
    }

    ZnAppProfile& profile = GetAppProfile();
    {
        // The guard ends with this block; PrepareSettingsFiles takes the lock for itself.
        const auto guard = profile.LockForWriting();
        profile.SetProgramFolder(platform::Utf8ToUtf16(ProgramFolder()) + u"\\");
        profile.SetDataFolder(platform::Utf8ToUtf16(bare) + u"\\");
        profile.SetProgramVersion(VELMORA_VERSION_MAJOR, VELMORA_VERSION_MINOR, VELMORA_VERSION_PATCH, 0);
    }
    LoadBuiltInStringTable(profile);
    // Needs the data folder set above and must precede PrepareSettingsFiles, which expects the
    // store to use the file.
    UseSettingsFileInDataFolder(profile);
    ZnSettingsFilesResult settings = PrepareSettingsFiles(profile);
    // Taken before the result is tested, so the notices survive a failed start too.
    m_notices = std::move(settings.notices);
    if (!settings)
        return Fail(std::move(settings.failure));
    SelectLanguageFile(profile, platform::Utf8ToUtf16(ProgramFileName()));

    RegisterModuleClasses();
    // Overrides come after the defaults so that they win, and before the helper starts the
    // modules.
    for (const auto& [cell, moduleClass] : m_overrides)
        GetGlobalModuleThread().SetModuleClass(cell, moduleClass);
    // An earlier end in this process closed the table of message bodies; the
    // modules of this start could not post a single body without it.
    GetMessageObjectTable().SetActive(true);
    m_helper = std::make_unique<CZnVmAppHelperThread>();
    if (!m_helper->StartAndWait()) {
        m_helper.reset();
        return Fail("the module threads did not start (see the dump file " + CurrentDumpFilePath() + ")");
    }
    CZnDialogStatistics::SetSummaryThread(m_helper->GetThreadId());
    return true;
}

// Returns false so that InitInstance can record the reason and leave in one statement.
bool CZnVmApp::Fail(std::string reason) {
    m_failure = std::move(reason);
    WriteDebugDump("start-up failed: " + m_failure);
    return false;
}

bool CZnVmApp::ExitInstance() {
    bool stopped = true;
    if (m_helper) {
        // The id is cleared before the helper is told to stop, so the statistics dialog is not
        // left with the id of an ended thread.
        CZnDialogStatistics::SetSummaryThread(0);
        stopped = m_helper->StopAndWait(kHelperStopLimitMs);
        if (m_helper->IsRunning()) {
            // Still stopping the modules: the object stays with the thread that
            // uses it, and the program ends without waiting for it.
            WriteDebugDump("the module threads did not stop within " + std::to_string(kHelperStopLimitMs / 1000) +
                           " s; ending without them");
            m_helperStuck = true;
            static_cast<void>(m_helper.release());
            // The message table stays open on this path, since the modules that still run may use
            // it.
            return false;
        }
        m_helper.reset();
    }
    // Later stores fail; whatever is still parked is freed now.
    CZnMessageObjectTable& table = GetMessageObjectTable();
    table.SetActive(false);
    table.DeleteAll();
    // A store whose last save failed lost what changed since the save before.
    return stopped && GetUnsavedStoredFiles().empty();
}

void CZnVmApp::SetMediaPlayerAvailable(bool available) {
    ZnAppProfile& profile = GetAppProfile();
    const auto lock = profile.LockForWriting();
    profile.SetMediaPlayerControlRegistered(available);
}
