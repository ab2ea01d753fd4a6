/*
 * Answers host name requests on a message-driven thread. A request that is malformed or can be
 * settled without the name service is answered on arrival; otherwise it waits in m_queue.
 * OnResolveNextHost starts one detached lookup for the front request and parks that request in
 * m_current. The lookup's end message leads to OnHostLookupDone, which answers it and starts the
 * next. m_lookup and m_current are filled and emptied together, and every request taken from a
 * message leaves through Answer, so the pending count falls once for each.
 */
#include "net/ZnHostResolveThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnDetachedHostLookup.h"
#include "net/ZnHostLookup.h"
#include "core/ZnDebugFlags.h"

ZN_IMPLEMENT_DYNCREATE(CZnHostResolveThread, CZnCustomThread)

namespace {

void PostAnswer(std::unique_ptr<CZnParamMessage> request) {
    if (!request->HasParam(PARAM_REPLY_THREAD_MASTER))
        return;  // nobody to tell
    // Read into a local before the post: the order in which call arguments are evaluated is
    // unspecified, so the request could already be moved out.
    const uint32_t replyThread = request->GetParamUInt(PARAM_REPLY_THREAD_MASTER);
    PostProtocolMessage(replyThread, MSG_RESOLVE_HOST_RESPONSE, std::move(request));
}

} // namespace

// Stopped here, before the members that the message handlers use are destroyed and while this
// class's overrides are still in place.
CZnHostResolveThread::~CZnHostResolveThread() { StopThread(); }

bool CZnHostResolveThread::IsProgramActive() { return GetGlobalModuleThread().IsStartingOrRunning(); }

bool CZnHostResolveThread::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                                platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    switch (message) {
    case MSG_RESOLVE_HOST_REQUEST:
        OnResolveHostRequest(wParam);
        return true;
    case MSG_RESOLVE_NEXT_HOST:
        OnResolveNextHost();
        return true;
    case MSG_HOST_LOOKUP_DONE:
        OnHostLookupDone(wParam);
        return true;
    default:
        return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
}

void CZnHostResolveThread::OnResolveHostRequest(platform::WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> request = TakeProtocolMessage(wParam);
    if (!request) {
        // The count was raised for it; nothing else will lower it.
        m_pendingCount.fetch_sub(1, std::memory_order_acq_rel);
        return;
    }
    if (!IsProgramActive()) {
        AddResolveHostResult(*request, false, {}, kZnWsaCancelled);
        Answer(std::move(request));
        return;
    }
    // What needs no name service is answered at once, even while a lookup runs.
    if (AnswerLocally(request))
        return;
    m_queue.push_back(std::move(request));
    // Posted even while a lookup runs. OnResolveNextHost then finds m_lookup set and does nothing,
    // and OnHostLookupDone picks the request up later.
    PostToThread(this, MSG_RESOLVE_NEXT_HOST, 0, 0);
}

// A malformed request counts as answered here, with the invalid-argument error, so only readable
// ones reach the queue.
bool CZnHostResolveThread::AnswerLocally(std::unique_ptr<CZnParamMessage>& request) {
    ZnResolveHostRequest fields;
    if (!ReadResolveHostRequest(*request, fields)) {
        AddResolveHostResult(*request, false, {}, kZnWsaInvalidArgument);
        Answer(std::move(request));
        return true;
    }
    // No value means that the name service is needed. A value with `resolved` false is still a
    // final answer.
    std::optional<ZnHostLookupResult> local = LookupHostLocally(fields.hostName, fields.hostPort, fields.addressFamily);
    if (!local)
        return false;
    AddResolveHostResult(*request, local->resolved, local->address, local->errorCode);
    Answer(std::move(request));
    return true;
}

void CZnHostResolveThread::OnResolveNextHost() {
    if (!IsProgramActive()) {
        FailQueued(kZnWsaCancelled);
        return;
    }
    // One name-service lookup at a time; its end posts the next step.
    while (!m_lookup && !m_queue.empty()) {
        // Popped before the start, so a request whose lookup cannot start is answered and the loop
        // moves on. With three queued and the first start failing, the second one runs and the
        // third stays queued.
        std::unique_ptr<CZnParamMessage> request = std::move(m_queue.front());
        m_queue.pop_front();
        ZnResolveHostRequest fields;  // read before it was queued
        ReadResolveHostRequest(*request, fields);
        m_lookup = ZnDetachedHostLookup::Start(fields.hostName, fields.hostPort, fields.addressFamily, GetThreadId(),
                                               MSG_HOST_LOOKUP_DONE, ++m_lookupCookie);
        if (!m_lookup) {
            AddResolveHostResult(*request, false, {}, kZnWsaTryAgain);
            Answer(std::move(request));
            continue;
        }
        // The end message goes to this same thread, so it is handled only after this method has
        // returned and m_current is set.
        m_current = std::move(request);
    }
}

void CZnHostResolveThread::OnHostLookupDone(platform::WPARAM cookie) {
    // With m_lookupCookie at 5, a late message with cookie 4 is dropped and m_current keeps
    // waiting for lookup 5.
    if (!m_lookup || cookie != m_lookupCookie) {
        ZN_DEBUG_FLAG("host lookup done that is not the one running");
        return;
    }
    std::optional<ZnHostLookupResult> found = m_lookup->TakeResult();
    // Must be empty before OnResolveNextHost below, whose loop starts nothing while m_lookup is
    // set.
    m_lookup.reset();
    std::unique_ptr<CZnParamMessage> request = std::move(m_current);
    if (found)
        AddResolveHostResult(*request, found->resolved, found->address, found->errorCode);
    else
        AddResolveHostResult(*request, false, {}, kZnWsaNoRecovery);
    Answer(std::move(request));
    // Called directly, because the messages posted for waiting requests may have been used up
    // while this lookup ran.
    OnResolveNextHost();
}

// Goes through PostAnswer and not Answer: a static method has no thread whose count it could
// lower. A caller that raised a count has to lower it itself.
void CZnHostResolveThread::AnswerWithFailure(std::unique_ptr<CZnParamMessage> request, int32_t errorCode) {
    if (!request)
        return;
    AddResolveHostResult(*request, false, {}, errorCode);
    PostAnswer(std::move(request));
}

void CZnHostResolveThread::Answer(std::unique_ptr<CZnParamMessage> request) {
    // Lowered first, so whoever reads the answer already sees the lookup gone.
    m_pendingCount.fetch_sub(1, std::memory_order_acq_rel);
    PostAnswer(std::move(request));
}

// Leaves m_current alone; a lookup still running is answered by OnHostLookupDone or ExitInstance.
void CZnHostResolveThread::FailQueued(int32_t errorCode) {
    while (!m_queue.empty()) {
        std::unique_ptr<CZnParamMessage> request = std::move(m_queue.front());
        m_queue.pop_front();
        AddResolveHostResult(*request, false, {}, errorCode);
        Answer(std::move(request));
    }
}

uint32_t CZnHostResolveThread::ExitInstance() {
    // A lookup that still runs is left to end by itself; its request is answered now.
    if (m_lookup) {
        m_lookup->Abandon();
        m_lookup.reset();
        AddResolveHostResult(*m_current, false, {}, kZnWsaCancelled);
        Answer(std::move(m_current));
    }
    // Without this the waiting requests would be freed with the deque and their senders would get
    // no answer.
    FailQueued(kZnWsaCancelled);
    return CZnCustomThread::ExitInstance();
}
