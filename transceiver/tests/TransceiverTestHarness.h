#pragma once
// A running transceiver module under the global module (the fake comm pool in
// the pool's cell, an optional Kad stand-in) with its store in a temporary data
// folder, and a thread with a window that sends requests and collects answers.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TransceiverTestGlobal.h"
#include "core/ZnBaseModuleThread.h"
#include "core/ZnCustomThread.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "transceiver/ZnFileTransceiverThread.h"

class ZnFakeCommPool;

namespace trx_test {

// Keeps every answer (ids 4112 to 4441) that reaches it, as a thread message or
// on its hidden window.
class ReplyCollector : public CZnCustomThread {
public:
    struct Answer {
        uint32_t message = 0;
        bool byWindow = false;
        std::unique_ptr<CZnParamMessage> body;
    };

    ReplyCollector();
    ~ReplyCollector() override;
    bool InitInstance() override;
    bool StartAndWait();
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    bool ProcessHiddenWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                    platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;

    // The oldest answer kept, waiting at most kWait; an empty answer on time-out.
    Answer Next();
    size_t Pending();

private:
    void Keep(platform::UINT message, platform::WPARAM wParam, bool byWindow);

    platform::HANDLE m_ready;
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Answer> m_answers;
};

// A module in the Kad cell that answers a passed-on single-file list itself and
// keeps alias syncs.
class FakeKadModule : public CZnBaseModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(FakeKadModule)

public:
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    static std::atomic<int32_t> syncs;
};

class TransceiverFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Whether the Kad stand-in fills the Kad cell (before Start).
    virtual bool WithKad() const { return false; }

    bool Start();
    void Stop();

    // Posts a request with the collector's window and thread as reply addresses.
    void Post(uint32_t message, CZnParamMessage* body, bool replyWindow = true, bool replyThread = true);
    // Posts and waits for the answer with id `answer`; other answers before it fail the test.
    std::unique_ptr<CZnParamMessage> Ask(uint32_t message, CZnParamMessage* body, uint32_t answer,
                                         bool replyWindow = true, bool replyThread = true);
    // Every file as the list request reports it; also a barrier: each request
    // posted before it has been handled when it returns.
    std::vector<CZnParamMessage> ListFiles();
    // Waits until `done` holds for the listed files (each look is a list request).
    bool WaitForFiles(const std::function<bool(const std::vector<CZnParamMessage>&)>& done);

    std::string StorePath() const { return folder.File("config/ft.dat"); }

    TempFolder folder;
    ReplyCollector collector;
    ZnFakeCommPool* pool = nullptr;
    CZnFileTransceiverThread* transceiver = nullptr;
    std::u16string savedDataFolder;
};

// A publish request for a live stream from `url`.
CZnParamMessage* PublishRequest(const std::u16string& url, const std::u16string& name);
// An open request for a file of that hash.
CZnParamMessage* OpenRequest(const UINT128& hash, const std::u16string& name, const std::u16string& owner);
const CZnParamMessage* FindByName(const std::vector<CZnParamMessage>& files, const std::u16string& name);

} // namespace trx_test
