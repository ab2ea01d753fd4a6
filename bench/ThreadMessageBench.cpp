// Messages per second between two threads through the internal queue: empty
// messages, messages whose body is parked in the message object table, and the
// round trip of a synchronous request. BM_PlainQueueHeapObjects is the yardstick:
// the same bodies handed over through a bare mutex and condition variable queue;
// compare the others with it within one run.
#include "core/ZnCustomThread.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Wait.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

using namespace platform;

namespace {

constexpr UINT MSG_EMPTY = WM_USER + 1;
constexpr UINT MSG_BODY = WM_USER + 2;
constexpr UINT MSG_DONE = WM_USER + 3;   // sets the event in WPARAM
constexpr int kBatch = 10000;

class SinkThread : public CZnCustomThread {
public:
    bool ProcessWindowMessage(HWND, UINT message, WPARAM wParam, LPARAM, LRESULT&, uint32_t) override {
        switch (message) {
        case MSG_EMPTY:
            ++handled;
            return true;
        case MSG_BODY: {
            std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
            sum += body->GetParamUInt(1);
            ++handled;
            return true;
        }
        case MSG_DONE:
            SetEvent(HANDLE(wParam));
            return true;
        default:
            return false;
        }
    }
    uint64_t handled = 0;
    uint64_t sum = 0;
};

struct Pair {
    Pair() {
        sink.StartThread();
        done = CreateEventW(false, false);
    }
    ~Pair() {
        sink.StopThread();
        CloseHandle(done);
    }
    // Waits until the sink handled everything posted so far.
    void Drain() {
        CZnBaseThread::PostToThread(&sink, MSG_DONE, WPARAM(done), 0);
        WaitForSingleObject(done, 60000);
    }
    SinkThread sink;
    HANDLE done;
};

void BM_PostEmptyMessages(benchmark::State& state) {
    Pair pair;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i)
            CZnBaseThread::PostToThread(&pair.sink, MSG_EMPTY, 0, 0);
        pair.Drain();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostEmptyMessages)->UseRealTime()->Unit(benchmark::kMillisecond);

// Each message carries a parameter message with one value, made by the sender,
// parked, taken and deleted by the receiver.
void BM_PostMessagesWithParkedBody(benchmark::State& state) {
    Pair pair;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto* body = new CZnParamMessage;
            body->SetParamUInt(1, uint32_t(i));
            CZnCustomThread::PostParamMessage(&pair.sink, MSG_BODY, body);
        }
        pair.Drain();
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PostMessagesWithParkedBody)->UseRealTime()->Unit(benchmark::kMillisecond);

// The yardstick: a consumer thread takes heap-made bodies from a deque under a
// mutex, woken by a condition variable, reads and deletes them.
class PlainQueue {
public:
    PlainQueue() : m_consumer([this] { Consume(); }) {}
    ~PlainQueue() {
        Push(nullptr);
        m_consumer.join();
    }
    void Push(CZnParamMessage* body) {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(body);
        }
        m_ready.notify_one();
    }
    // Waits until the consumer took `count` bodies in all.
    void WaitHandled(uint64_t count) {
        std::unique_lock lock(m_mutex);
        m_drained.wait(lock, [&] { return m_handled >= count; });
    }
    uint64_t sum = 0;

private:
    void Consume() {
        for (;;) {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [&] { return !m_items.empty(); });
            CZnParamMessage* body = m_items.front();
            m_items.pop_front();
            const bool batchDone = body && ++m_handled % kBatch == 0;
            lock.unlock();
            if (batchDone)
                m_drained.notify_one();
            if (!body)
                return;
            sum += body->GetParamUInt(1);
            delete body;
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::condition_variable m_drained;
    std::deque<CZnParamMessage*> m_items;
    uint64_t m_handled = 0;
    std::thread m_consumer;
};

void BM_PlainQueueHeapObjects(benchmark::State& state) {
    PlainQueue queue;
    uint64_t posted = 0;
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            auto* body = new CZnParamMessage;
            body->SetParamUInt(1, uint32_t(i));
            queue.Push(body);
        }
        posted += kBatch;
        queue.WaitHandled(posted);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_PlainQueueHeapObjects)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_SendAndWaitRoundTrip(benchmark::State& state) {
    Pair pair;
    for (auto _ : state)
        CZnCustomThread::SendAndWait(&pair.sink, MSG_DONE, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendAndWaitRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace
