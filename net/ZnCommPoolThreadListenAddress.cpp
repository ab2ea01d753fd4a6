// A listener's address, resolved once for its whole port range, and never by a
// lookup on a thread of the comm pool: names that need the name service go to a
// resolve thread, and the listener waits for the answer without holding anyone up.
#include "net/ZnCommPoolThread.h"

#include <mutex>

#include "core/ZnDebugFlags.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnHostLookup.h"
#include "net/ZnObjectPin.h"
#include "net/ZnWorkerConnection.h"

namespace {

using WC = CZnWorkerConnection;

// Any family other than IPv6 yields the IPv4 form, so a caller has to rule out family 0 first.
std::vector<uint8_t> AnyAddress(int32_t family) {
    static const uint8_t kAny6[16] = {};
    return family == kSockAddrFamilyIpv6 ? MakeIpv6SockAddr(kAny6, 0) : MakeIpv4SockAddr(0, 0);
}

// The outcome of a resolve for the listener: its next state.
int32_t TakeResolveOutcome(CZnListenConnectionHelper& helper, const ZnHostLookupResult& outcome, int32_t family) {
    // An address of the other family counts as a failure, because the listener's family is fixed
    // by its settings. The port is reset to 0, so the stored record names only the host.
    if (outcome.resolved && GetSockAddrFamily(outcome.address) == family) {
        helper.m_boundAddress = outcome.address;
        SetSockAddrBufferPort(helper.m_boundAddress, 0);
        helper.m_resolveError = 0;
        return WC::STATE_LISTEN_REQUEST;
    }
    helper.m_boundAddress.clear();
    // The code kept here must not be 0, since RunCommand_Listen and the listener report read a
    // nonzero m_resolveError as an address failure. A resolved address of the wrong family, or a
    // failure that came with code 0, is therefore stored as kZnWsaNoData.
    helper.m_resolveError = outcome.resolved || outcome.errorCode == 0 ? kZnWsaNoData : outcome.errorCode;
    return WC::STATE_LISTEN_FAIL;
}

} // namespace

// Returns the next state when the address is settled at once, or nullopt when the name has to go
// to a resolve thread. Earlier results are cleared first, so a repeated attempt never keeps a
// stale address or error.
std::optional<int32_t> CZnCommPoolThread::ResolveListenAddressLocally(CZnListenConnectionHelper& helper) {
    const int32_t family = helper.GetAddressFamily();
    helper.m_boundAddress.clear();
    helper.m_resolveError = 0;
    if (family == 0)
        return WC::STATE_LISTEN_FAIL;
    if (helper.m_listenAddress.empty()) {
        helper.m_boundAddress = AnyAddress(family);
        return WC::STATE_LISTEN_REQUEST;
    }
    if (std::optional<ZnHostLookupResult> local = LookupHostLocally(helper.m_listenAddress, 0, family))
        return TakeResolveOutcome(helper, *local, family);
    return std::nullopt;
}

// Only returns the next state; RunCommand_Listen sets it on the listener.
int32_t CZnCommPoolThread::StartListenAddressResolve(CZnWorkerConnection* listener) {
    CZnListenConnectionHelper* helper = listener->GetListenHelper();
    if (!helper)
        return WC::STATE_LISTEN_FAIL;
    if (std::optional<int32_t> next = ResolveListenAddressLocally(*helper))
        return *next;

    std::unique_ptr<CZnParamMessage> request =
        BuildResolveHostRequest({0, helper->m_listenAddress, 0, helper->GetAddressFamily(), GetThreadId()});
    // The listener travels as an index and not as a pointer, because it may be gone by the time
    // the answer arrives. OnResolveHostResponse rejects an answer without this parameter.
    request->SetParamUInt(PARAM_WORKER_CONNECTION_ID, listener->GetObjectIndex());
    // If the request cannot be posted, no answer will ever come, so the listener fails now instead
    // of staying in STATE_RESOLVE_WAIT.
    if (!PostProtocolMessage(GetThreadId(), MSG_RESOLVE_HOST_REQUEST, std::move(request))) {
        helper->m_resolveError = kResolveUnavailableError;
        return WC::STATE_LISTEN_FAIL;
    }
    return WC::STATE_RESOLVE_WAIT;
}

void CZnCommPoolThread::OnResolveHostResponse(std::unique_ptr<CZnParamMessage> body) {
    ZnResolveHostResponse response;
    if (!ReadResolveHostResponse(*body, response) || !body->HasParam(PARAM_WORKER_CONNECTION_ID)) {
        ZN_DEBUG_FLAG("resolve answer that names no listener");
        return;
    }
    ZnObjectPin<CZnWorkerConnection> listener(body->GetParamUInt(PARAM_WORKER_CONNECTION_ID));
    if (!listener)
        return;  // stopped meanwhile
    {
        std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(listener.Get()));
        CZnListenConnectionHelper* helper = listener->GetListenHelper();
        // Checked under the connection lock: a late or second answer finds the listener in another
        // state and is dropped, so it cannot replace an address already in use.
        if (!helper || listener->GetCommand() != WC::COMMAND_LISTEN || listener->GetState() != WC::STATE_RESOLVE_WAIT)
            return;
        ZnHostLookupResult outcome;
        outcome.resolved = response.resolved;
        outcome.address = std::move(response.address);
        outcome.errorCode = response.errorCode;
        listener->SetState(TakeResolveOutcome(*helper, outcome, helper->GetAddressFamily()));
    }
    // Opened now rather than at the next command pass.
    RunConnectionSteps(listener.Get());
}
