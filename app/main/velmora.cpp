#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/CommandLineInfo.h"
#include "app/ZnAppModuleThread.h"
#include "app/ZnHandOver.h"
#include "app/ZnInstanceSocket.h"
#include "app/ZnSchemeRegistration.h"
#include "app/ZnDataFolder.h"
#include "app/ZnDataFolderLock.h"
#include "app/ZnListenerReport.h"
#include "app/ZnStopSignalWatcher.h"
#include "app/ZnVersion.h"
#include "app/ZnVmApp.h"
#include "app/ZnVmMainWindow.h"
#include "core/ZnAppProfile.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnParamMessage.h"
#include "core/ZnPathUtils.h"
#include "core/ZnStoredFileReport.h"
#include "platform/MemoryTuning.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "platform/Window.h"
#include "player/qt/ZnQtPaintedControl.h"
#include "player/qt/ZnQtVolumeSlider.h"
#include "player/qt/ZnQtMediaSurface.h"
#include "ui/qt/ZnQtMainLoop.h"

namespace {

constexpr int kExitUsage = 2;
// How long a later start waits for the running copy's answer.
constexpr int kHandOverTimeoutMs = 5000;

void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PrintError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

// The node's Kad id, as a registrar's operator names it in an owner's configuration.
void PrintKadId() {
    const ZnAppProfile& profile = GetAppProfile();
    UINT128 id;
    {
        const auto guard = profile.LockForReading();
        id = profile.GetLocalContact().contactId;
    }
    if (!UINT128::IsZero(id))
        PrintLine("Kad id: " + id.FormatAnsi());
}

// Says where the node listens, or on stderr why peers cannot reach it. False when
// a stop came first.
bool ReportListeners() {
    std::vector<ZnListenerState> listeners;
    switch (RequestListenerList(listeners)) {
    case ZnListenerListResult::kQuit: return false;
    case ZnListenerListResult::kNoCommPool:
        PrintError("no peer listener: the network module did not start (see the dump file)");
        return true;
    case ZnListenerListResult::kReceived: break;
    }
    for (const std::string& line : FormatListenerLines(listeners))
        PrintLine(line);
    if (const std::string why = ExplainMissingPeerListener(listeners, GetAppProfile()); !why.empty())
        PrintError(why);
    PrintKadId();
    return true;
}

// "Register" and "Unregister": the vm URL scheme for this user; the program ends.
int RegisterOrUnregister(const CommandLineInfo& info) {
    const ZnSchemeFolders folders = SchemeFoldersFromEnvironment();
    const bool registering = info.m_command == CommandLineInfo::kRegister;
    const std::string failure = registering
                                    ? RegisterScheme(folders, platform::Utf16ToUtf8(GetModuleFilePath()))
                                    : UnregisterScheme(folders);
    if (!failure.empty()) {
        PrintError(failure);
        return 1;
    }
    PrintLine(registering ? "registered the vm scheme" : "unregistered the vm scheme");
    return 0;
}

enum class Instance { kContinue, kEnd, kRefused };

// Two copies on one data folder would write the same files.
void PrintSecondCopyRefused(const std::string& dataFolder) {
    PrintError("a copy of the program already runs on the data folder " + dataFolder +
               "; a second node needs a data folder of its own (VELMORA_DATA_DIR)");
}

// Only one copy runs on a data folder: a later start hands its command to the
// running copy and ends.
Instance ClaimInstance(CZnInstanceSocket& instance, const std::string& dataFolder, const CommandLineInfo& info) {
    const std::string socketPath = InstanceSocketPath(dataFolder);
    switch (instance.Acquire(socketPath)) {
    case CZnInstanceSocket::Claim::kOwned: return Instance::kContinue;
    case CZnInstanceSocket::Claim::kFailed:
        PrintError("single instance: " + instance.GetFailure() + "; starting all the same");
        return Instance::kContinue;
    case CZnInstanceSocket::Claim::kRunning: break;
    }
    CZnParamMessage handOver;
    if (info.m_newInstance || !BuildHandOver(info, handOver)) {
        PrintSecondCopyRefused(dataFolder);
        return Instance::kRefused;
    }
    const int32_t answer = CZnInstanceSocket::SendToRunning(socketPath, handOver, kHandOverTimeoutMs);
    if (answer == kHandOverTaken) {
        PrintLine("handed over to the running copy");
        return Instance::kEnd;
    }
    if (answer == kHandOverNotRunning)
        PrintError("the running copy is starting or stopping; it did not take the command");
    else
        PrintError("the running copy did not answer");
    return Instance::kRefused;
}

// The data folder is locked as well: a copy whose instance socket lies elsewhere
// (another XDG_RUNTIME_DIR) cannot be handed over to, but is found all the same.
bool ClaimDataFolder(CZnDataFolderLock& lock, const std::string& dataFolder) {
    switch (lock.Acquire(dataFolder)) {
    case CZnDataFolderLock::Claim::kOwned: return true;
    case CZnDataFolderLock::Claim::kFailed:
        PrintError(lock.GetFailure() + "; starting all the same");
        return true;
    case CZnDataFolderLock::Claim::kRunning: break;
    }
    PrintSecondCopyRefused(dataFolder);
    return false;
}

void WaitForQuit() {
    platform::MSG msg{};
    while (platform::GetMessageW(&msg, 0, 0, 0) > 0)
        platform::DispatchMessageW(&msg);
}

// Delivers what waits in the main thread's queue; false once WM_QUIT came.
bool PumpMainQueue() {
    platform::MSG msg{};
    while (platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_REMOVE)) {
        if (msg.message == platform::WM_QUIT)
            return false;
        platform::DispatchMessageW(&msg);
    }
    return true;
}

// The main thread's loop until the program is told to stop: with a display the
// hidden main window shows the tray icon; without one it runs all the same.
void RunMainWindow(const char* programPath, const CommandLineInfo& info) {
    CZnVmMainWindow mainWindow;
    // Without a main frame yet, a link given at the start is opened by the start-up.
    mainWindow.SetShowMainFrameWhenReady(info.m_foreground);
    if (!CanOpenDisplay()) {
        mainWindow.Create(nullptr);
        WaitForQuit();
        return;
    }
    // Qt sees none of the program's arguments: a link never reaches its switches.
    std::string name = programPath;
    char* qtArgv[] = {name.data(), nullptr};
    int qtArgc = 1;
    RegisterQtMediaSurface();
    RegisterQtPaintedControls();
    RegisterQtVolumeSlider();
    RunQtMainLoop(
        qtArgc, qtArgv,
        [&](CZnDisplayBackend& display, bool onScreen) {
            if (!onScreen) {
                PrintError("the display cannot be reached: running without windows or tray");
                mainWindow.Create(nullptr);
                PrintLine("display opened");
                return true;
            }
            mainWindow.Create(&display);
            // Players can be opened now: their media surface is on the display.
            CZnVmApp::SetMediaPlayerAvailable(true);
            if (IsTrayAvailable())
                PrintLine("tray icon shown");
            else
                PrintError("the display has no system tray: running without a tray icon");
            PrintLine("display opened");
            return true;
        },
        [&] {
            if (PumpMainQueue())
                return true;
            mainWindow.Destroy();  // its icon goes while the display still exists
            return false;
        });
}

} // namespace

int main(int argc, char** argv) {
    const ZnConsoleArguments arguments = ParseConsoleArguments(argc, argv);
    const std::string usage = ConsoleUsageLine("velmora");
    if (!arguments.unknownSwitch.empty()) {
        PrintError("unknown switch " + arguments.unknownSwitch);
        PrintError(usage);
        return kExitUsage;
    }
    if (arguments.info.m_help) {
        PrintLine(usage);
        return 0;
    }
    if (arguments.info.m_command == CommandLineInfo::kRegister ||
        arguments.info.m_command == CommandLineInfo::kUnregister)
        return RegisterOrUnregister(arguments.info);

    // Before any other thread exists, so that every thread inherits the blocked signals.
    CZnStopSignalWatcher stopSignals;
    if (!stopSignals.Install(platform::GetCurrentThreadId())) {
        PrintError(std::string("start-up failed: cannot take over the stop signals: ") + std::strerror(errno));
        return 1;
    }
    platform::MSG msg{};
    platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_NOREMOVE);  // the queue that WM_QUIT goes to

    platform::TuneAllocatorForStreaming();
    const std::string dataFolder = ResolveDataFolder();
    PrintLine(std::string(kProgramName) + " " + ProgramVersionText());
    PrintLine("data folder: " + dataFolder);

    CZnInstanceSocket instance;
    switch (ClaimInstance(instance, dataFolder, arguments.info)) {
    case Instance::kContinue: break;
    case Instance::kEnd: return 0;
    case Instance::kRefused: return 1;
    }
    CZnDataFolderLock folderLock;
    if (!ClaimDataFolder(folderLock, dataFolder))
        return 1;

    CZnVmApp app;
    const bool started = app.InitInstance(dataFolder);
    for (const std::string& notice : app.TakeNotices())
        PrintError(notice);
    if (!started) {
        PrintError("start-up failed: " + app.GetFailure());
        app.ExitInstance();
        return 1;
    }
    stopSignals.SetStarted();
    instance.StartListening([](const CZnParamMessage& handOver) { return CZnAppModuleThread::PostHandOver(handOver); });
    // A link given to the first copy is opened by it once its modules run.
    if (arguments.info.m_command == CommandLineInfo::kOpenLink) {
        CZnParamMessage handOver;
        BuildHandOver(arguments.info, handOver);
        CZnAppModuleThread::PostHandOver(handOver);
    }

    if (ReportListeners()) {
        // The file named is there to be read: the run's first line is written
        // into it before its name is printed.
        WriteDebugDump(std::string(kProgramName) + " " + ProgramVersionText() + " running, process " +
                       std::to_string(getpid()));
        PrintLine("dump file: " + CurrentDumpFilePath());
        if (!CanOpenDisplay())
            PrintError("no display: running without windows or tray");
        PrintLine("running");
        RunMainWindow(argv[0], arguments.info);
    }
    PrintLine("stopping");
    instance.Close();
    const bool stopped = app.ExitInstance();
    if (app.IsHelperStuck()) {
        PrintError("the modules did not stop in time; ending without them (see the dump file)");
        std::_Exit(1);
    }
    for (const std::string& unsaved : GetUnsavedStoredFiles())
        PrintError("not saved at the end, the changes since its last save are lost: " + unsaved);
    PrintLine("stopped");
    return stopped ? 0 : 1;
}
