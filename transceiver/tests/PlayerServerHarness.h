#pragma once
// The local player server for real: the comm pool with a loopback TCP listener for
// local players, and a transceiver module that runs test code on its own thread,
// both under the global module. Channels are canned from real ASF files.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "AsfTestFiles.h"
#include "net/tests/CommPoolTestHarness.h"
#include "transceiver/ZnFileTransceiverThread.h"

namespace trx_test {

// A transceiver that runs closures handed to it on its own thread, between its
// messages, the way everything else touches its files and connections.
class PlayerServerTransceiver : public CZnFileTransceiverThread {
    ZN_DECLARE_RUNTIME_CLASS(PlayerServerTransceiver)

public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;

    // Runs `step` on the thread and waits for it (bounded); false when it did not
    // run. A step the wait gave up on is dropped, never run later: it may refer to
    // the caller's locals.
    bool RunOn(std::function<void(PlayerServerTransceiver&)> step);

    // A running live-stream file with the next local id; its id.
    int32_t AddRunningFile();
    CZnFtFile_LiveStream* FindFile(int32_t localId) const { return FindLiveStreamFileByNumber(localId); }

private:
    struct Step;

    std::mutex m_lock;
    std::deque<std::shared_ptr<Step>> m_steps;
};

// One canned channel source: the ASF file made by ffmpeg and its split form.
struct CannedSource {
    std::string path;
    asftest::AsfFile asf;
};
// An 18-second test file whose header is over 1024 bytes (a long comment); made once.
const CannedSource& LongHeaderSource();

// The comm pool and the transceiver started under the global module, with a
// loopback listener for local players that answers; the data folder points into
// `dataFolder` while it runs.
class RunningPlayerServer {
public:
    // `transceiverClass`: PlayerServerTransceiver or a subclass of it.
    explicit RunningPlayerServer(const std::string& dataFolder,
                                 const ZnRuntimeClass* transceiverClass = PlayerServerTransceiver::GetThisClass());
    ~RunningPlayerServer();
    RunningPlayerServer(const RunningPlayerServer&) = delete;
    RunningPlayerServer& operator=(const RunningPlayerServer&) = delete;

    // Empty when everything is up; else what failed.
    const std::string& Failure() const { return m_failure; }
    // A running channel filled from the source; its number, 0 on failure.
    int32_t AddCannedChannel(const CannedSource& source);
    std::string Url(const std::string& scheme, int32_t channel) const;

    PlayerServerTransceiver* transceiver = nullptr;
    uint16_t port = 0;

private:
    std::string m_failure;
    std::u16string m_savedDataFolder;
    std::unique_ptr<commpool_test::RunningPool> m_run;
};

// A raw TCP client on 127.0.0.1 for hand-written requests, reads bounded.
class RawClient {
public:
    explicit RawClient(uint16_t port);
    ~RawClient();
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool IsConnected() const { return m_fd >= 0; }
    // The client's own port, as the server sees it.
    uint16_t LocalPort() const;
    int Fd() const { return m_fd; }
    bool Send(const std::string& bytes);
    // Reads until `done` holds for what arrived, the peer closes, or `wait` passes.
    std::string ReadUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::milliseconds wait = std::chrono::seconds(10));
    // Reads until the peer closes (true) or `wait` passes (false).
    bool WaitForClose(std::string& all, std::chrono::milliseconds wait = std::chrono::seconds(10));

private:
    int m_fd = -1;
};

// Runs a shell command bounded by `timeout` seconds; its output (stdout and
// stderr together) and exit code.
struct CommandResult {
    int exitCode = -1;
    std::string output;
};
CommandResult RunCommand(const std::string& command, int timeoutSeconds = 60);
bool HaveProgram(const std::string& name);

} // namespace trx_test
