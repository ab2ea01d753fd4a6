// The channel thread's periodic passes (the fast one feeds the local players, the
// file pass serves the swarm) come from timers, and a timer comes only when
// nothing is posted. A flood of posted messages (received bytes, accepts and
// closes of many connections) must not hold the passes back until it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "TransceiverTestHarness.h"
#include "core/ZnGlobalModuleThread.h"
#include "net/ZnFakeCommPool.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "transceiver/ZnFileTransceiverThread.h"

namespace trx_test {
namespace {

std::atomic<int> g_fastPasses{0};
std::atomic<int> g_filePasses{0};
std::atomic<int> g_chained{0};
std::atomic<bool> g_chain{false};

// A transceiver that counts its passes and handles one message of its own, which
// posts itself again while the chain is on: the queue is never empty then.
class ChainedTransceiver : public CZnFileTransceiverThread {
    ZN_DECLARE_RUNTIME_CLASS(ChainedTransceiver)

public:
    static constexpr platform::UINT kChainMessage = platform::WM_USER + 0x2F00;

    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override {
        if (timerId == platform::UINT_PTR(TIMER_FAST_RUN_FILE))
            ++g_fastPasses;
        if (timerId == platform::UINT_PTR(TIMER_RUN_FILE))
            ++g_filePasses;
        return CZnFileTransceiverThread::OnTimer(message, timerId, lParam, handled);
    }

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (hwnd == 0 && message == kChainMessage) {
            if (g_chain)
                platform::PostThreadMessageW(GetThreadId(), kChainMessage, 0, 0);
            ++g_chained;
            return true;
        }
        return CZnFileTransceiverThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
};

ZN_IMPLEMENT_DYNCREATE(ChainedTransceiver, CZnFileTransceiverThread)

// The transceiver in a temporary data folder (the fixture's), started as the
// file transceiver module.
class TransceiverPasses : public TransceiverFixture {
protected:
    void TearDown() override {
        g_chain = false;
        TransceiverFixture::TearDown();
    }
    CZnBaseModuleThread* StartChained() {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        global.SetModuleClass(CZnGlobalModuleThread::kCommPool, ZnFakeCommPool::GetThisClass());
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, ChainedTransceiver::GetThisClass());
        return StartGlobal() ? global.GetModule(CZnGlobalModuleThread::kFileTransceiver) : nullptr;
    }
};

TEST_F(TransceiverPasses, RunWhilePostedMessagesNeverLeaveTheQueueEmpty) {
    CZnBaseModuleThread* transceiver = StartChained();
    ASSERT_NE(transceiver, nullptr);

    // Four messages in turn, each posting itself again before it is done.
    g_chain = true;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(platform::PostThreadMessageW(transceiver->GetThreadId(), ChainedTransceiver::kChainMessage, 0, 0));
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (g_chained < 1000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int fastBefore = g_fastPasses;
    const int fileBefore = g_filePasses;
    // Both passes keep coming while the chain runs: the fast one every 200 ms at
    // the latest, the file pass every 2 s.
    while ((g_fastPasses - fastBefore < 5 || g_filePasses - fileBefore < 1) &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int chained = g_chained;
    EXPECT_GE(g_fastPasses - fastBefore, 5);
    EXPECT_GE(g_filePasses - fileBefore, 1);
    g_chain = false;
    EXPECT_GT(chained, 1000);
}

} // namespace
} // namespace trx_test
