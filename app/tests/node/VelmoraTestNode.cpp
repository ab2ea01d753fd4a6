// One full node of the program as a process of its own, for tests and scripted
// runs of several nodes on one machine. It starts the modules exactly as the
// program does (data folder, settings, module threads), with its own data folder
// and its listeners on its own loopback address (see TestNodeSettings.h), and
// then takes line commands on standard input (see TestNodeCommands.h; "help"
// lists them) and prints events and answers on standard output, one per line:
//
//   "peers TCP: ...", "peers UDP: ...", "local player server: http://ip:port"
//                      the listeners, as the program reports them
//   "contact <id>"     the node's own contact id
//   "running"          ready for commands
//   "file <n> state <STATE_...>", "file <n> header <md5> <size>", "file <n> groups <count>",
//   "file <n> servents servers <a> peers <b> players <c> nodes <d>" (d: distinct peer contacts),
//   "file <n> sources <s>" (source announcements known)
//                      whenever one of them changes
//   "kad state <n>"    the Kad network state, whenever it changes
//   "file <n> peer list <contact id>"
//                      a peer offered to the file (by a Kad source search, or "peers")
//   "found <id> <name> <owner>", "search done"
//                      results and end of a keyword search
//   "file <n> trace ..." with "--trace yes" only: how the file's peer servents
//                      fare ("peer <contact> A|P <status>", on each change), the
//                      admissions of peers that connect ("admit <contact> <code>"),
//                      the contacts it may try ("contacts candidates <c> offline <o>"),
//                      its stream-header requests ("header request <contact>") and
//                      its active stream's window ("active ready <0|1>")
//   "stopped"          the modules stopped; the process ends
//
// The node stops at "quit", at the end of its input and at SIGTERM or SIGINT.
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestNodeCommands.h"
#include "TestNodeOutput.h"
#include "TestNodeSettings.h"
#include "ZnTestNodeKad.h"
#include "ZnTestNodeTransceiver.h"
#include "app/ZnDataFolder.h"
#include "app/ZnInstanceSocket.h"
#include "app/ZnListenerReport.h"
#include "app/ZnStopSignalWatcher.h"
#include "app/ZnVmApp.h"
#include "core/ZnAppProfile.h"
#include "core/ZnGlobalModuleThread.h"
#include "platform/MemoryTuning.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"

namespace {

// Wakes the main thread: input lines wait in the inbox.
constexpr platform::UINT kInputMessage = platform::WM_USER + 1;

// Lines read from standard input, handed to the main thread. It lives until the
// process ends, since the reader may still be blocked in a read then.
struct Inbox {
    std::mutex lock;
    std::deque<std::string> lines;
    bool ended = false;
};

void ReadInput(Inbox* inbox, platform::DWORD mainThread) {
    std::string pending;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        std::lock_guard<std::mutex> guard(inbox->lock);
        if (got <= 0) {
            inbox->ended = true;
        } else {
            pending.append(buffer, size_t(got));
            for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
                inbox->lines.push_back(pending.substr(0, end));
        }
        platform::PostThreadMessageW(mainThread, kInputMessage, 0, 0);
        if (got <= 0)
            return;
    }
}

void SayError(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

bool ReportListeners() {
    std::vector<ZnListenerState> listeners;
    if (RequestListenerList(listeners) != ZnListenerListResult::kReceived)
        return false;
    for (const std::string& line : FormatListenerLines(listeners))
        TestNodeSay(line);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    ZnTestNodeOptions options;
    std::string why;
    if (!ParseTestNodeOptions(argc, argv, options, why)) {
        SayError(why);
        return 2;
    }
    // Before any other thread exists, so that every thread inherits the blocked signals.
    CZnStopSignalWatcher stopSignals;
    const platform::DWORD mainThread = platform::GetCurrentThreadId();
    if (!stopSignals.Install(mainThread)) {
        SayError("cannot take over the stop signals");
        return 1;
    }
    platform::MSG msg{};
    platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_NOREMOVE);  // the queue that the input wakes
    platform::TuneAllocatorForStreaming();

    const std::string dataFolder = options.dataFolder.empty() ? ResolveDataFolder() : options.dataFolder;
    std::error_code ignored;
    std::filesystem::create_directories(dataFolder, ignored);
    TestNodeSay("data folder: " + dataFolder);
    // Before the settings are touched: they belong to the node that runs there.
    CZnInstanceSocket instance;
    if (instance.Acquire(InstanceSocketPath(dataFolder)) == CZnInstanceSocket::Claim::kRunning) {
        SayError("a node already runs on this data folder");
        return 1;
    }
    if (const std::string failure = WriteTestNodeSettings(dataFolder, options); !failure.empty()) {
        SayError(failure);
        return 1;
    }

    CZnTestNodeTransceiver::s_trace = options.trace;
    CZnVmApp app;
    app.OverrideModuleClass(CZnGlobalModuleThread::kFileTransceiver, CZnTestNodeTransceiver::GetThisClass());
    app.OverrideModuleClass(CZnGlobalModuleThread::kKadNet, CZnTestNodeKad::GetThisClass());
    const bool started = app.InitInstance(dataFolder);
    for (const std::string& notice : app.TakeNotices())
        SayError(notice);
    if (!started) {
        SayError("start-up failed: " + app.GetFailure());
        app.ExitInstance();
        return 1;
    }
    stopSignals.SetStarted();

    bool running = ReportListeners();
    ZnTestNodeCommandTable commands;
    AddTestNodeBaseCommands(commands, [&running] { running = false; });
    AddTestNodeFileCommands(commands);
    AddTestNodeKadCommands(commands);
    commands.RunLine("contact");
    TestNodeSay("running");

    static Inbox* const inbox = new Inbox;  // outlives the reader, which may still wait in a read at exit
    std::thread(ReadInput, inbox, mainThread).detach();
    while (running && platform::GetMessageW(&msg, 0, 0, 0) > 0) {
        if (msg.message != kInputMessage) {
            platform::DispatchMessageW(&msg);
            continue;
        }
        for (;;) {
            std::string line;
            {
                std::lock_guard<std::mutex> guard(inbox->lock);
                if (inbox->lines.empty()) {
                    running = running && !inbox->ended;
                    break;
                }
                line = std::move(inbox->lines.front());
                inbox->lines.pop_front();
            }
            commands.RunLine(line);
            if (!running)
                break;
        }
    }
    TestNodeSay("stopping");
    instance.Close();
    const bool stopped = app.ExitInstance();
    TestNodeSay("stopped");
    return stopped ? 0 : 1;
}
