/*
 * Runs a real player server inside the test process and gives tests the means to reach it.
 * RunningPlayerServer swaps the data folder, starts the pool with the test's transceiver class,
 * opens the listener and probes it until an answer comes; its destructor stops the pool and then
 * puts the folder back. Test code reaches the transceiver's files through RunOn, which queues a
 * Step, posts a message and waits while ProcessWindowMessage runs it on the transceiver's thread.
 * RawClient and RunCommand come from outside, as bare sockets and as stock programs.
 */
#include "PlayerServerHarness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "CannedChannel.h"
#include "core/ZnAppProfile.h"
#include "platform/MessageQueue.h"
#include "platform/Utf.h"
#include "transceiver/ZnFtFile_LiveStream.h"

using namespace platform;

namespace trx_test {

namespace {

constexpr UINT kRunStepMessage = WM_USER + 0x321;
// Generous: the thread may be slow to come round on a loaded machine.
constexpr auto kStepWait = std::chrono::seconds(60);

} // namespace

ZN_IMPLEMENT_DYNCREATE(PlayerServerTransceiver, CZnFileTransceiverThread)

// A step handed to the thread, and how far it got.
struct PlayerServerTransceiver::Step {
    // The thread moves a step from kQueued to kRunning to kDone; RunOn alone sets kDropped, and
    // only from kQueued. Both sides change it under `lock`.
    enum class State { kQueued, kRunning, kDone, kDropped };

    std::function<void(PlayerServerTransceiver&)> run;
    std::mutex lock;
    std::condition_variable changed;
    State state = State::kQueued;
};

bool PlayerServerTransceiver::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                   LRESULT& result, uint32_t mapId) {
    if (hwnd == 0 && message == kRunStepMessage) {
        std::deque<std::shared_ptr<Step>> steps;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Taking the whole queue at once keeps m_lock free while steps run. One message may
            // thus run several steps, and the message of a step already taken finds an empty
            // queue.
            steps.swap(m_steps);
        }
        for (const std::shared_ptr<Step>& step : steps) {
            {
                std::lock_guard<std::mutex> guard(step->lock);
                if (step->state == Step::State::kDropped)
                    continue;
                step->state = Step::State::kRunning;
            }
            // Runs without the step's lock, so that a RunOn whose wait has expired can still look
            // at the state.
            step->run(*this);
            std::lock_guard<std::mutex> guard(step->lock);
            step->state = Step::State::kDone;
            step->changed.notify_all();
        }
        return true;
    }
    return CZnFileTransceiverThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

// Call it from another thread: on the transceiver's own thread the wait would block the very queue
// that has to deliver the step, and after kStepWait it would be dropped.
bool PlayerServerTransceiver::RunOn(std::function<void(PlayerServerTransceiver&)> run) {
    auto step = std::make_shared<Step>();
    step->run = std::move(run);
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_steps.push_back(step);
    }
    if (!PostThreadMessageW(GetThreadId(), kRunStepMessage, 0, 0))
        return false;
    std::unique_lock<std::mutex> guard(step->lock);
    const auto done = [&] { return step->state == Step::State::kDone; };
    if (step->changed.wait_for(guard, kStepWait, done))
        return true;
    // The step's lock is held again here, so the thread cannot start the step between this look
    // and the drop.
    if (step->state == Step::State::kQueued) {
        step->state = Step::State::kDropped;
        return false;
    }
    // Already running on the thread: it ends by itself, and until it has, it may
    // still write into the caller's locals.
    step->changed.wait(guard, done);
    return true;
}

// Meant to be called from within a step, since it changes the thread's file list.
int32_t PlayerServerTransceiver::AddRunningFile() {
    auto* file = new CZnFtFile_WmsLiveStream;
    file->localId = NextLocalId();
    file->state = FILE_STATE_RUNNING;
    AddFile(file);
    return file->localId;
}

const CannedSource& LongHeaderSource() {
    // A function-local static is built once, even when several threads ask first at the same time.
    static const CannedSource source = [] {
        CannedSource made;
        // 18 s of stream: a player starts only once a run of 16 groups is ready.
        const std::string comment(1500, 'c');
        made.path = asftest::MakeAsf("canned-long-header.asf", "-t 18 -g 25 -metadata comment=" + comment);
        // Without a file the source stays empty, so callers must check `packets` before they rely
        // on it.
        if (!made.path.empty())
            made.asf = asftest::SplitFile(asftest::ReadFileBytes(made.path), 3200);
        return made;
    }();
    return source;
}

// Failures are kept in m_failure rather than thrown: the object then counts as constructed, and
// its destructor restores the data folder on every early return.
RunningPlayerServer::RunningPlayerServer(const std::string& dataFolder, const ZnRuntimeClass* transceiverClass) {
    ZnAppProfile& profile = GetAppProfile();
    {
        const auto guard = profile.LockForWriting();
        m_savedDataFolder = profile.GetDataFolder();
        profile.SetDataFolder(Utf8ToUtf16(dataFolder) + u"\\");
    }
    std::filesystem::create_directories(std::filesystem::path(dataFolder) / "config");
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // Leaving here keeps m_run null, so the destructor does not stop a module that this object did
    // not start.
    if (global.IsStartingOrRunning()) {
        m_failure = "the global module already runs";
        return;
    }
    // Has to come before RunningPool starts the modules. The class must derive from
    // PlayerServerTransceiver, because the cast below is unchecked.
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, transceiverClass);
    m_run = std::make_unique<commpool_test::RunningPool>();
    transceiver = static_cast<PlayerServerTransceiver*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
    // Service n is bit n - 1 of the mask: service 3, for example, would give 4.
    auto* listener = m_run->started && transceiver
                         ? m_run->OpenTcpListener(4, 1u << (CZnFileTransceiverThread::kPlayerService - 1))
                         : nullptr;
    if (!listener) {
        m_failure = "the pool, the transceiver or the listener did not start";
        return;
    }
    port = listener->GetBoundPort();
    // The transceiver's accept policy reaches the pool on the pool's own thread:
    // ready once a request is answered at all. Until then a connection may close
    // at once, so the wait is bounded in time, not in attempts: on a loaded
    // machine fifty quick attempts were over before the policy arrived.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Channel 0 stands for failure in AddCannedChannel, so a refusal is the expected answer
        // and proves that the service is up. The result of WaitForClose does not matter, as `seen`
        // keeps whatever arrived before a timeout.
        RawClient probe(port);
        probe.Send("GET /0.asf HTTP/1.0\r\nUser-Agent: NSPlayer/9.0\r\nPragma: xClientGUID={0}\r\n\r\n");
        std::string seen;
        probe.WaitForClose(seen, std::chrono::seconds(2));
        if (seen.find(" 400 ") != std::string::npos)
            return;
        // Paces the attempts that end at once, leaving the pool's thread the processor.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    m_failure = "the local player service never answered";
}

RunningPlayerServer::~RunningPlayerServer() {
    // The pool stops first, so the server does not run on with the restored folder.
    m_run.reset();
    ZnAppProfile& profile = GetAppProfile();
    const auto guard = profile.LockForWriting();
    profile.SetDataFolder(m_savedDataFolder);
}

int32_t RunningPlayerServer::AddCannedChannel(const CannedSource& source) {
    int32_t channel = 0;
    // The captured locals stay valid because RunOn waits for a step that has begun. If filling the
    // cache fails, the file stays added but 0 is returned.
    const bool ran = transceiver && transceiver->RunOn([&](PlayerServerTransceiver& t) {
        const int32_t id = t.AddRunningFile();
        if (FillCannedCache(*t.FindFile(id), source.asf))
            channel = id;
    });
    return ran ? channel : 0;
}

std::string RunningPlayerServer::Url(const std::string& scheme, int32_t channel) const {
    return scheme + "://127.0.0.1:" + std::to_string(port) + "/" + std::to_string(channel) + ".asf";
}

RawClient::RawClient(uint16_t port) {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connect resets m_fd to -1, the one mark of "not connected" that the other methods
    // test.
    if (connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(m_fd);
        m_fd = -1;
    }
}

RawClient::~RawClient() {
    if (m_fd >= 0)
        close(m_fd);
}

uint16_t RawClient::LocalPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (m_fd < 0 || getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

bool RawClient::Send(const std::string& bytes) {
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // One send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to
        // a closed connection into an error instead of a SIGPIPE that would end the test process.
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return m_fd >= 0;
}

// `done` sees only the bytes of this call and is asked before the first read. The result looks the
// same after a timeout or a close, so callers must check it themselves.
std::string RawClient::ReadUntil(const std::function<bool(const std::string&)>& done,
                                 std::chrono::milliseconds wait) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (m_fd >= 0 && !done(all)) {
        // Recomputed on each turn, so `wait` bounds the whole call and not each read.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            break;
        char chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        all.append(chunk, size_t(n));
    }
    return all;
}

bool RawClient::WaitForClose(std::string& all, std::chrono::milliseconds wait) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (m_fd >= 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int(left.count())) <= 0)
            return false;
        char chunk[65536];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        // A reset counts as a close just like an orderly end. `all` is appended to, and keeps its
        // bytes on a timeout too.
        if (n <= 0)
            return true;
        all.append(chunk, size_t(n));
    }
    return false;
}

// The command is wrapped in single quotes, so it must not contain any itself; double quotes are
// fine. At the limit `timeout` ends it, and kills it 5 seconds later if it still runs.
CommandResult RunCommand(const std::string& command, int timeoutSeconds) {
    CommandResult result;
    const std::string bounded =
        "timeout -k 5 " + std::to_string(timeoutSeconds) + " sh -c '" + command + "' 2>&1; echo \"exit=$?\"";
    FILE* pipe = popen(bounded.c_str(), "r");
    if (!pipe)
        return result;
    char chunk[4096];
    size_t n = 0;
    while ((n = fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, n);
    pclose(pipe);
    // The last mark is the one echoed after the command, even if the command printed "exit=" too.
    // For "wmv2\nwmav2\nexit=0\n" the mark is at 11, the code is read from 16, and the output is
    // cut back to the two codec lines.
    const size_t mark = result.output.rfind("exit=");
    if (mark != std::string::npos) {
        result.exitCode = std::atoi(result.output.c_str() + mark + 5);
        result.output.resize(mark);
    }
    return result;
}

bool HaveProgram(const std::string& name) {
    return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace trx_test
