#pragma once
// A thread that looks host names up for the masters' connections. The comm pool
// forwards each MSG_RESOLVE_HOST_REQUEST to the resolve thread with the fewest
// pending lookups and raises that thread's count; the thread works through its
// queue one lookup at a time and answers MSG_RESOLVE_HOST_RESPONSE straight to
// the requester (key PARAM_REPLY_THREAD_MASTER), then lowers the count.
//
// Every request that names whom to answer is answered, a failed lookup included;
// requests that arrive while the program is not starting or running, and those
// still queued when the thread ends, are answered with a failure.
//
// Literals and "localhost" are answered at once. Other names go to the name service
// on a thread of their own (ZnDetachedHostLookup), one at a time, so this thread
// keeps serving its queue and ends at once when asked to, even while the name
// service does not answer: the lookup then runs on, abandoned, and its request is
// answered with a failure.
#include "core/ZnCustomThread.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>

class CZnParamMessage;
class ZnDetachedHostLookup;

class CZnHostResolveThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnHostResolveThread)
public:
    CZnHostResolveThread() = default;
    ~CZnHostResolveThread() override;

    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    uint32_t ExitInstance() override;

    // Lookups handed to this thread and not answered yet.
    int32_t GetPendingCount() const { return m_pendingCount.load(std::memory_order_acquire); }
    // Raised by the comm pool when it forwards a request here.
    void IncrementPendingCount() { m_pendingCount.fetch_add(1, std::memory_order_acq_rel); }
    // Lowered by the comm pool when the forward it counted could not be posted.
    void DecrementPendingCount() { m_pendingCount.fetch_sub(1, std::memory_order_acq_rel); }

    // Adds a failure with `errorCode` and posts the request as the answer to the
    // thread it names. A request that names no thread is freed.
    static void AnswerWithFailure(std::unique_ptr<CZnParamMessage> request, int32_t errorCode);

private:
    void OnResolveHostRequest(platform::WPARAM wParam);
    void OnResolveNextHost();
    void OnHostLookupDone(platform::WPARAM cookie);
    // Answers (and takes) a request that needs no name service; false leaves it.
    bool AnswerLocally(std::unique_ptr<CZnParamMessage>& request);
    // Posts the answer and lowers the pending count.
    void Answer(std::unique_ptr<CZnParamMessage> request);
    void FailQueued(int32_t errorCode);
    static bool IsProgramActive();

    std::atomic<int32_t> m_pendingCount{0};
    std::deque<std::unique_ptr<CZnParamMessage>> m_queue;
    // The request whose name-service lookup runs, and that lookup.
    std::unique_ptr<CZnParamMessage> m_current;
    std::shared_ptr<ZnDetachedHostLookup> m_lookup;
    platform::WPARAM m_lookupCookie = 0;
};
