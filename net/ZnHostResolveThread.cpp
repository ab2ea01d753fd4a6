#include "net/ZnHostResolveThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnHostLookup.h"

ZN_IMPLEMENT_DYNCREATE(CZnHostResolveThread, CZnCustomThread)

namespace {

void PostAnswer(std::unique_ptr<CZnParamMessage> request) {
    if (!request->HasParam(PARAM_REPLY_THREAD_MASTER))
        return;  // nobody to tell
    const uint32_t replyThread = request->GetParamUInt(PARAM_REPLY_THREAD_MASTER);
    PostProtocolMessage(replyThread, MSG_RESOLVE_HOST_RESPONSE, std::move(request));
}

} // namespace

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
    m_queue.push_back(std::move(request));
    PostToThread(this, MSG_RESOLVE_NEXT_HOST, 0, 0);
}

void CZnHostResolveThread::OnResolveNextHost() {
    if (!IsProgramActive()) {
        FailQueued(kZnWsaCancelled);
        return;
    }
    if (m_queue.empty())
        return;
    std::unique_ptr<CZnParamMessage> request = std::move(m_queue.front());
    m_queue.pop_front();
    ResolveInto(*request);
    Answer(std::move(request));
    if (!m_queue.empty())
        PostToThread(this, MSG_RESOLVE_NEXT_HOST, 0, 0);
}

void CZnHostResolveThread::ResolveInto(CZnParamMessage& request) {
    ZnResolveHostRequest fields;
    if (!ReadResolveHostRequest(request, fields)) {
        AddResolveHostResult(request, false, {}, kZnWsaInvalidArgument);
        return;
    }
    const ZnHostLookupResult found = LookupHost(fields.hostName, fields.hostPort, fields.addressFamily);
    AddResolveHostResult(request, found.resolved, found.address, found.errorCode);
}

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

void CZnHostResolveThread::FailQueued(int32_t errorCode) {
    while (!m_queue.empty()) {
        std::unique_ptr<CZnParamMessage> request = std::move(m_queue.front());
        m_queue.pop_front();
        AddResolveHostResult(*request, false, {}, errorCode);
        Answer(std::move(request));
    }
}

uint32_t CZnHostResolveThread::ExitInstance() {
    FailQueued(kZnWsaCancelled);
    return CZnCustomThread::ExitInstance();
}
