// The report of what the comm pool listens on, answered once every listener has
// gone through its first listen steps.
#include "net/ZnCommPoolThread.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "net/ZnParamMessageWithListenerList.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdp.h"

namespace {

using WC = CZnWorkerConnection;

// Still between its creation and the end of its first listen attempt. A listener
// waiting for the look-up of its address has made its attempt: a name service that
// never answers must not hold up the report of the others.
bool IsSettling(const WC& listener) {
    return listener.GetCommand() == WC::COMMAND_LISTEN && listener.GetState() != WC::STATE_LISTEN_WAIT &&
           listener.GetState() != WC::STATE_RESOLVE_WAIT;
}

ZnListenerState::State ReportedState(const WC& listener, const CZnListenConnectionHelper& helper) {
    switch (listener.GetState()) {
    case WC::STATE_LISTENING: return ZnListenerState::kListening;
    case WC::STATE_LISTEN_WAIT: return ZnListenerState::kDelayed;
    case WC::STATE_RESOLVE_WAIT: return ZnListenerState::kResolving;
    default: return helper.m_resolveError ? ZnListenerState::kUnresolved : ZnListenerState::kClosed;
    }
}

template <class Listener>
bool AnySettling(CZnWorkerConnectionGroupGroup& groups) {
    bool settling = false;
    groups.ForEachConnection<Listener>([&](Listener* listener) {
        settling = listener->GetListenHelper() && IsSettling(*listener);
        return !settling;
    });
    return settling;
}

template <class Listener>
void Collect(CZnWorkerConnectionGroupGroup& groups, std::vector<ZnListenerState>& out) {
    groups.ForEachConnection<Listener>([&](Listener* listener) {
        const CZnListenConnectionHelper* helper = listener->GetListenHelper();
        if (!helper)
            return;
        ZnListenerState state;
        state.ipVersion = helper->m_ipVersion;
        state.tcp = helper->IsTcp();
        state.servicesMask = helper->m_servicesMask;
        state.listenAddress = helper->m_listenAddress;
        state.lowestPort = helper->m_lowestPort;
        state.highestPort = helper->m_highestPort;
        state.state = ReportedState(*listener, *helper);
        if (state.state == ZnListenerState::kListening)
            state.boundPort = listener->GetBoundPort();
        out.push_back(std::move(state));
    });
}

} // namespace

void CZnCommPoolThread::OnListListenersRequest(std::unique_ptr<CZnParamMessage> body) {
    if (!body->HasParam(PARAM_REPLY_THREAD)) {
        ZN_DEBUG_FLAG("listener list request without a reply thread");
        return;
    }
    {
        std::lock_guard<std::mutex> guard(m_listenerReportLock);
        m_listenerReportWaiters.push_back(body->GetParamUInt(PARAM_REPLY_THREAD));
    }
    AnswerListenerReports();
}

void CZnCommPoolThread::AnswerListenerReports() {
    std::lock_guard<std::mutex> guard(m_listenerReportLock);
    if (m_listenerReportWaiters.empty())
        return;
    // Checked first, so that the passes while listeners settle build no report.
    if (AnySettling<CZnWorkerConnection_TcpListen>(GetGroupGroup(GROUP_TCP_LISTEN)) ||
        AnySettling<CZnWorkerConnection_UdpListen>(GetGroupGroup(GROUP_UDP_LISTEN)))
        return;  // the command pass that ends their first step answers
    std::vector<ZnListenerState> listeners;
    Collect<CZnWorkerConnection_TcpListen>(GetGroupGroup(GROUP_TCP_LISTEN), listeners);
    Collect<CZnWorkerConnection_UdpListen>(GetGroupGroup(GROUP_UDP_LISTEN), listeners);
    for (const uint32_t thread : m_listenerReportWaiters) {
        auto response = std::make_unique<CZnParamMessageWithListenerList>();
        response->SetParamInt(PARAM_RESULT, 0);
        response->GetListeners() = listeners;
        PostProtocolMessage(thread, MSG_LIST_LISTENERS_RESPONSE, std::move(response));
    }
    m_listenerReportWaiters.clear();
}
