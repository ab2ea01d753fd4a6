#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/CommandLineInfo.h"
#include "app/ZnDataFolder.h"
#include "app/ZnListenerReport.h"
#include "app/ZnStopSignalWatcher.h"
#include "app/ZnVersion.h"
#include "app/ZnVmApp.h"
#include "core/ZnAppProfile.h"
#include "core/ZnDumpWriter.h"
#include "platform/MemoryTuning.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

namespace {

constexpr int kExitUsage = 2;

void PrintLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void PrintError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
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
    return true;
}

void WaitForQuit() {
    platform::MSG msg{};
    while (platform::GetMessageW(&msg, 0, 0, 0) > 0) {
    }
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
    PrintLine(std::string(kProgramName) + " " + kProgramVersion);
    PrintLine("data folder: " + dataFolder);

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

    if (ReportListeners()) {
        PrintLine("dump file: " + CurrentDumpFilePath());
        PrintLine("running");
        WaitForQuit();
    }
    PrintLine("stopping");
    const bool stopped = app.ExitInstance();
    PrintLine("stopped");
    return stopped ? 0 : 1;
}
