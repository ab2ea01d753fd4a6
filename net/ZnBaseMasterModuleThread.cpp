/*
 * Steps master connections through their states by exchanging messages with the comm pool.
 * PostRequestAndWait sends a request, sets a wait state and puts the connection on the wait list;
 * the answer comes in through ProcessWindowMessage, is matched against that state, applied, and
 * followed by a run of the machine. A timer pass runs the connections still listed, so a missing
 * answer ends in a fail state. Accept requests bring in new connections, and receive requests fill
 * their buffers. RunConnectionStateNoLock and CloseConnection take no lock themselves: the
 * handlers here hold the connection's lock around them.
 */
#include "net/ZnBaseMasterModuleThread.h"

#include <mutex>

#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnMasterConnection.h"
#include "net/ZnObjectPin.h"
#include "platform/Clock.h"

ZN_IMPLEMENT_RUNTIME_CLASS(CZnBaseMasterModuleThread, CZnBaseCommModuleThread)

using namespace platform;

namespace {

using Handler = LRESULT (CZnBaseMasterModuleThread::*)(UINT, WPARAM, LPARAM, bool&);

// The pointers name virtual methods, so a call through them reaches an owner's override. A message
// not listed gives null and goes on to the base class.
Handler FindHandler(UINT message) {
    switch (static_cast<int32_t>(message)) {
    case MSG_RESOLVE_HOST_RESPONSE: return &CZnBaseMasterModuleThread::OnResolveHostResponse;
    case MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE:
        return &CZnBaseMasterModuleThread::OnRegisterAcceptConnectionPolicyResponse;
    case MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST:
        return &CZnBaseMasterModuleThread::OnAcceptUdpStreamConnectionRequest;
    case MSG_RECEIVE_UDP_STREAM_BUFFER_REQUEST: return &CZnBaseMasterModuleThread::OnReceiveUdpStreamBufferRequest;
    case MSG_CREATE_CONNECTION_RESPONSE: return &CZnBaseMasterModuleThread::OnCreateConnectionResponse;
    case MSG_CONNECT_RESPONSE: return &CZnBaseMasterModuleThread::OnConnectResponse;
    case MSG_DISCONNECT_REQUEST: return &CZnBaseMasterModuleThread::OnDisconnectRequest;
    case MSG_DISCONNECT_RESPONSE: return &CZnBaseMasterModuleThread::OnDisconnectResponse;
    case MSG_STOP_CONNECTION_RESPONSE: return &CZnBaseMasterModuleThread::OnStopConnectionResponse;
    case MSG_RECEIVE_TCP_BUFFER_REQUEST: return &CZnBaseMasterModuleThread::OnReceiveTcpBufferRequest;
    case MSG_ACCEPT_TCP_CONNECTION_REQUEST: return &CZnBaseMasterModuleThread::OnAcceptTcpConnectionRequest;
    default: return nullptr;
    }
}

// The connection a message names, pinned; empty when the index names no master
// connection that someone still holds (a removed one waits only for the collector).
ZnObjectPin<CZnMasterConnection> PinLiveConnection(const CZnParamMessage& body) {
    ZnObjectPin<CZnMasterConnection> pin = PinByParam<CZnMasterConnection>(body, PARAM_MASTER_CONNECTION_ID);
    // The pin itself accounts for one reference, so a count of 1 means nobody else holds the
    // connection.
    if (pin && pin->GetReferenceCount() <= 1)
        return {};
    return pin;
}

// A new wait state has to be added here, in IsExpectedAnswer and in GetStateWaitLimit. Left out
// here, the timer pass drops the connection from the list; left out of the second, its answer is
// discarded; left out of the third, it waits without limit.
bool IsWaitState(int32_t state) {
    switch (state) {
    case CZnMasterConnection::STATE_RESOLVE_WAIT:
    case CZnMasterConnection::STATE_START_WAIT:
    case CZnMasterConnection::STATE_CONNECT_WAIT:
    case CZnMasterConnection::STATE_DISCONNECT_WAIT:
    case CZnMasterConnection::STATE_STOP_WAIT: return true;
    default: return false;
    }
}

// The state in which each answer of the comm pool is awaited.
bool IsExpectedAnswer(UINT message, int32_t state) {
    using C = CZnMasterConnection;
    switch (static_cast<int32_t>(message)) {
    case MSG_RESOLVE_HOST_RESPONSE: return state == C::STATE_RESOLVE_WAIT;
    case MSG_CREATE_CONNECTION_RESPONSE: return state == C::STATE_START_WAIT;
    case MSG_CONNECT_RESPONSE: return state == C::STATE_CONNECT_WAIT;
    // The peer may go away while our own disconnect is still unanswered, so both states are
    // accepted. The connection then leaves the wait as a passive disconnect, and a disconnect
    // response that comes later no longer matches and is dropped.
    case MSG_DISCONNECT_REQUEST: return state == C::STATE_CONNECTED || state == C::STATE_DISCONNECT_WAIT;
    case MSG_DISCONNECT_RESPONSE: return state == C::STATE_DISCONNECT_WAIT;
    case MSG_STOP_CONNECTION_RESPONSE: return state == C::STATE_STOP_WAIT;
    default: return false;
    }
}

} // namespace

bool CZnBaseMasterModuleThread::ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam,
                                                     LRESULT& result, uint32_t mapId) {
    // Only messages without a window and for map 0 are looked up here; the others go straight to
    // the base class.
    if (hwnd == 0 && mapId == 0)
        if (Handler handler = FindHandler(message)) {
            // Handled unless the handler says otherwise: one that clears the flag passes the
            // message on to the base class, which gets the same result variable.
            bool handled = true;
            result = (this->*handler)(message, wParam, lParam, handled);
            if (handled)
                return true;
        }
    return CZnBaseCommModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

bool CZnBaseMasterModuleThread::InternalStart() {
    if (!CZnBaseCommModuleThread::InternalStart())
        return false;
    // Set only once the base class has started, so a failed start leaves no wait timer behind.
    SetTimer(TIMER_CONNECTION_WAIT, kConnectionWaitPeriodMs);
    return true;
}

LRESULT CZnBaseMasterModuleThread::OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) {
    if (timerId == static_cast<UINT_PTR>(TIMER_CONNECTION_WAIT)) {
        handled = true;
        // The pass comes before the idle test because it empties the list and puts back the
        // connections that still wait; only afterwards does the count tell whether the timer is
        // needed.
        CheckWaitingConnections();
        // No connection waits for an answer: nothing for the pass until one does.
        m_waitTimer.HoldWhileIdle([this] { return m_waitList.GetCount() == 0; });
        return 0;
    }
    return CZnBaseCommModuleThread::OnTimer(message, timerId, lParam, handled);
}

uint32_t CZnBaseMasterModuleThread::GetCommPoolThreadId(bool starting) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    const int32_t state = global.GetState();
    // The starting state counts only for callers that ask for it, such as policy registration and
    // accepts; ordinary requests need the global module to be running.
    if (state != CZnBaseModuleThread::kRunning && !(starting && state == CZnBaseModuleThread::kStarting))
        return 0;
    CZnBaseModuleThread* pool = global.GetModule(CZnGlobalModuleThread::kCommPool);
    return pool ? pool->GetThreadId() : 0;
}

// ---------------------------------------------------------------- owners' hooks

int32_t CZnBaseMasterModuleThread::GetConnectionServiceType(CZnMasterConnection*) {
    ZN_DEBUG_FLAG("service type of a master that names none");
    return 0;
}

uint32_t CZnBaseMasterModuleThread::GetConnectFlags(CZnMasterConnection*) { return 0; }

// Null makes HandleAcceptRequest answer with a refusal, so an owner that registers an accept
// policy must override this to get connections.
CZnMasterConnection* CZnBaseMasterModuleThread::CreateAcceptedConnection(int32_t, int32_t) { return nullptr; }
bool CZnBaseMasterModuleThread::AdmitAcceptedConnection(CZnMasterConnection*) { return true; }

int64_t CZnBaseMasterModuleThread::GetStateWaitLimit(const CZnMasterConnection* connection, int32_t state) {
    // Beyond the comm pool's own bounds, so its answer normally comes first.
    constexpr int64_t kAnswerMargin = 30;
    switch (state) {
    case CZnMasterConnection::STATE_RESOLVE_WAIT: return 60;
    case CZnMasterConnection::STATE_CONNECT_WAIT:
        // The clamped time-out is in milliseconds and the limit in seconds: a clamped 20000 gives
        // 20 + 30 = 50. Without a connection, -1 goes through the same clamp.
        return ClampConnectTimeout(connection ? connection->m_connectTimeout : -1) / 1000 + kAnswerMargin;
    // A disconnect waits for queued sends to drain; the idle time-out bounds a stall.
    case CZnMasterConnection::STATE_DISCONNECT_WAIT:
        return ClampSecondTimeout(connection ? connection->m_secondTimeout : -1) / 1000 + kAnswerMargin;
    case CZnMasterConnection::STATE_START_WAIT:
    case CZnMasterConnection::STATE_STOP_WAIT: return kAnswerMargin;
    default: return 0;
    }
}

void CZnBaseMasterModuleThread::CopyConnectionAddresses(CZnMasterConnection* connection,
                                                        const CZnParamMessage& message) {
    auto copy = [&](int32_t key, std::vector<uint8_t>& out) {
        if (!message.HasParam(key))
            return;
        const ZnByteBuffer& bytes = message.GetParamBinary(key);
        const uint8_t* data = bytes.GetReadPointer();
        // The bytes are copied because the message is gone once its handler returns. A parameter
        // that is present but empty clears the old address, while a missing one leaves it as it
        // was.
        out.assign(data, data + bytes.GetUnreadCount());
    };
    copy(PARAM_SOCKET_ADDRESS, connection->m_remoteAddress);
    copy(PARAM_LOCAL_ADDRESS, connection->m_localAddress);
}

bool CZnBaseMasterModuleThread::RegisterAcceptConnectionPolicy(int32_t transport, int32_t service,
                                                               int32_t acceptFlag,
                                                               std::u16string_view serviceNameFilter) {
    // Owners register from their start hook, when the global module may itself still be starting.
    const uint32_t pool = GetCommPoolThreadId(true);
    if (pool == 0)
        return false;
    ZnAcceptPolicy policy{transport, service, acceptFlag, std::u16string(serviceNameFilter), GetThreadId()};
    // True means only that the request was posted. The comm pool's response is thrown away unread,
    // so a rejected policy is not noticed here.
    return PostProtocolMessage(pool, MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST,
                               BuildRegisterAcceptPolicyRequest(policy));
}

void CZnBaseMasterModuleThread::CloseConnection(CZnMasterConnection* connection) {
    if (!connection)
        return;
    const int32_t state = connection->GetConnectionState();
    // This is also the way out while a create request is unanswered, since the worker ids come
    // with the answer. The connection is removed at once, and HandleConnectionAnswer stops the
    // worker connection if the answer still arrives.
    if (connection->m_workerConnectionId == 0 && connection->m_workerThreadId == 0) {
        // A connection already stopped was removed before, so a second close must not remove it
        // again.
        if (state != CZnMasterConnection::STATE_STOPPED) {
            connection->SetConnectionState(CZnMasterConnection::STATE_STOPPED);
            RemoveConnection(connection);
        }
        return;
    }
    switch (state) {
    // Not connected yet, so there is nothing to disconnect and the connection goes straight to the
    // stop request.
    case CZnMasterConnection::STATE_START_SUCCESS:
    case CZnMasterConnection::STATE_CONNECT_WAIT:
        connection->SetConnectionState(CZnMasterConnection::STATE_STOP_REQUEST);
        break;
    case CZnMasterConnection::STATE_CONNECTED:
        connection->SetConnectionState(CZnMasterConnection::STATE_DISCONNECT_REQUEST);
        break;
    // Other states stay as they are, so closing a connection that is already disconnecting or
    // stopping does not start the sequence again.
    default: break;
    }
}

// ---------------------------------------------------------------- the runner

int32_t CZnBaseMasterModuleThread::RunConnectionStateNoLock(CZnBaseConnection* connection) {
    if (!connection)
        return 0;
    do {
        // Cleared before the step, so that only a change made from here on brings another round.
        // Clearing it after the step would wipe out the step's own mark and end the run one state
        // too early.
        connection->ClearChanged();
        // A step that returns 0 ends the run even if the changed flag is set; 1 is returned only
        // when the last step returned non-zero and changed nothing more.
        if (RunConnectionStateIter(connection) == 0)
            return 0;
    } while (connection->IsChanged());
    return 1;
}

int32_t CZnBaseMasterModuleThread::PostRequestAndWait(CZnMasterConnection* connection, uint32_t messageId,
                                                      std::unique_ptr<CZnParamMessage> body, int32_t waitState) {
    ZN_CHECK_ALLOC(body);
    const uint32_t pool = GetCommPoolThreadId();
    // The state moves only after the post has succeeded, so a connection never waits for an answer
    // to a request that was not sent. With the connection's lock held by the caller, a quick
    // answer cannot be checked against the old state either, as its handler takes the same lock.
    if (pool == 0 || !PostProtocolMessage(pool, messageId, std::move(body)))
        return 0;
    connection->SetConnectionState(waitState);
    // Listed first and the timer released second: the timer is held only while the list is empty,
    // so the entry has to be there when the timer starts again.
    m_waitList.Watch(connection);
    m_waitTimer.Release();
    return 1;
}

int32_t CZnBaseMasterModuleThread::WaitForAnswer(CZnMasterConnection* connection, int32_t failState) {
    const int32_t state = connection->GetConnectionState();
    const int64_t limit = GetStateWaitLimit(connection, state);
    // With a limit of 30, a connection 29 seconds in its state goes on waiting and one at 30
    // fails. A limit of 0 never ends the wait here.
    if (limit <= 0 || platform::Time64() - connection->GetStateChangedTime() < limit)
        return 0;
    ZN_DEBUG_FLAG("comm pool answer did not come in time");
    connection->SetConnectionState(failState);
    return 1;
}

void CZnBaseMasterModuleThread::CheckWaitingConnections() {
    for (const ZnConnectionWaitList::Entry& entry : m_waitList.TakeAll()) {
        ZnObjectPin<CZnMasterConnection> pin(entry.index);
        // Gone, replaced under a reused index, or handed to the collector.
        if (!pin || pin.Get() != entry.object || pin->GetReferenceCount() <= 1)
            continue;
        std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(pin.Get()));
        // The answer may have come since the connection was listed. The entry is then simply
        // dropped, as PostRequestAndWait lists the connection again at its next request.
        if (!IsWaitState(pin->GetConnectionState()))
            continue;
        // The whole machine runs, not just the wait step, so a wait that ends here goes on to its
        // fail state's step in the same pass.
        RunConnectionStateNoLock(pin.Get());
        if (IsWaitState(pin->GetConnectionState())) {
            // Taken and put back: a pass that found the list empty meanwhile may
            // have held the timer.
            m_waitList.Keep(entry);
            m_waitTimer.Release();
        }
    }
}

// ---------------------------------------------------------------- handlers

LRESULT CZnBaseMasterModuleThread::OnRegisterAcceptConnectionPolicyResponse(UINT, WPARAM wParam, LPARAM, bool&) {
    // The body still has to be taken: the returned owner is what frees it.
    TakeProtocolMessage(wParam); // nothing to learn from it
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnAcceptUdpStreamConnectionRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    HandleAcceptRequest(wParam, false);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnAcceptTcpConnectionRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    HandleAcceptRequest(wParam, true);
    return 0;
}

void CZnBaseMasterModuleThread::HandleAcceptRequest(WPARAM wParam, bool tcp) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    if (!body)
        return;
    const uint32_t pool = GetCommPoolThreadId(true);
    // Without a comm pool there is nobody to answer, so no connection is created.
    if (pool == 0)
        return;
    const uint32_t workerId = body->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    const int32_t service = static_cast<int32_t>(body->GetParamUInt(PARAM_SERVICE));
    const uint32_t answerId = tcp ? MSG_ACCEPT_TCP_CONNECTION_RESPONSE : MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE;
    CZnMasterConnection* created = CreateAcceptedConnection(
        service, tcp ? CZnMasterConnection::TRANSPORT_TCP : CZnMasterConnection::TRANSPORT_UDP_STREAM);
    // The pin keeps the connection alive to the end of this method, even when the refusal below
    // removes it from its group.
    ZnObjectPin<CZnMasterConnection> pin(created ? created->GetObjectIndex() : 0);
    if (!pin) {
        if (created)
            ZN_DEBUG_FLAG("accepted connection without an object index");
        // The request body is sent back as the answer, so the worker connection id it came with
        // returns to the comm pool unchanged.
        body->SetParamInt(PARAM_RESULT, ZN_CONNECTION_RESULT_REFUSED);
        PostProtocolMessage(pool, answerId, std::move(body));
        return;
    }
    CZnMasterConnection* connection = pin.Get();
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(connection));
    // Copied before the admission test so that an owner can decide by the peer's address.
    CopyConnectionAddresses(connection, *body);
    // Refused here, the comm pool closes the connection at once: a reliable-UDP
    // stream's state is run before its answer, so a disconnect asked for then would
    // reach a stream the pool has not yet accepted, and be lost.
    if (!AdmitAcceptedConnection(connection)) {
        // The worker id is stored only after admission, so CloseConnection sees no worker side and
        // removes the connection at once instead of starting a disconnect.
        CloseConnection(connection);
        body->SetParamInt(PARAM_RESULT, ZN_CONNECTION_RESULT_REFUSED);
        PostProtocolMessage(pool, answerId, std::move(body));
        return;
    }
    connection->m_workerConnectionId = workerId;
    connection->SetConnectionState(CZnMasterConnection::STATE_ACCEPT_SUCCESS);
    body->SetParamUInt(PARAM_MASTER_THREAD, GetThreadId());
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, connection->GetObjectIndex());
    body->SetParamInt(PARAM_RESULT, ZN_CONNECTION_RESULT_SUCCESS);
    body->SetParamUInt(PARAM_FLAGS, connection->m_scramble ? ZN_CONNECTION_FLAG_SCRAMBLE : 0);
    // The order differs by transport. For TCP the answer is posted first, so requests made by the
    // following steps come after it; for a reliable-UDP stream the steps run first and the answer
    // follows.
    if (tcp) {
        PostProtocolMessage(pool, answerId, std::move(body));
        RunConnectionStateNoLock(connection);
    } else {
        RunConnectionState(connection);
        PostProtocolMessage(pool, answerId, std::move(body));
    }
}

LRESULT CZnBaseMasterModuleThread::OnResolveHostResponse(UINT message, WPARAM wParam, LPARAM, bool&) {
    HandleConnectionAnswer(message, wParam);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnCreateConnectionResponse(UINT message, WPARAM wParam, LPARAM, bool&) {
    HandleConnectionAnswer(message, wParam);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnConnectResponse(UINT message, WPARAM wParam, LPARAM, bool&) {
    HandleConnectionAnswer(message, wParam);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnDisconnectRequest(UINT message, WPARAM wParam, LPARAM, bool&) {
    HandleConnectionAnswer(message, wParam);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnDisconnectResponse(UINT message, WPARAM wParam, LPARAM, bool&) {
    HandleConnectionAnswer(message, wParam);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnStopConnectionResponse(UINT message, WPARAM wParam, LPARAM, bool&) {
    HandleConnectionAnswer(message, wParam);
    return 0;
}

void CZnBaseMasterModuleThread::HandleConnectionAnswer(UINT message, WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    if (!body)
        return;
    ZnObjectPin<CZnMasterConnection> pin = PinLiveConnection(*body);
    if (pin) {
        // Taken before the state is tested, so the state cannot change between the test and the
        // applying of the answer.
        std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(pin.Get()));
        if (IsExpectedAnswer(message, pin->GetConnectionState())) {
            ApplyConnectionAnswer(message, pin.Get(), *body);
            return;
        }
    }
    ZN_DEBUG_FLAG("comm pool answer for a connection gone or in another state");
    // A worker connection created for a master connection that no longer waits
    // for it would stay in the comm pool with nobody to stop it.
    const uint32_t pool = GetCommPoolThreadId();
    // An answer without a worker connection id leaves nothing to stop.
    if (message == static_cast<UINT>(MSG_CREATE_CONNECTION_RESPONSE) && pool != 0 &&
        body->HasParam(PARAM_WORKER_CONNECTION_ID))
        PostProtocolMessage(pool, MSG_STOP_CONNECTION_REQUEST,
                            BuildWorkerConnectionRequest(body->GetParamUInt(PARAM_WORKER_CONNECTION_ID)));
}

void CZnBaseMasterModuleThread::ApplyConnectionAnswer(UINT message, CZnMasterConnection* connection,
                                                      const CZnParamMessage& body) {
    using C = CZnMasterConnection;
    const int32_t result = ReadConnectionResult(body);
    switch (static_cast<int32_t>(message)) {
    case MSG_RESOLVE_HOST_RESPONSE: {
        ZnResolveHostResponse response;
        if (ReadResolveHostResponse(body, response) && response.resolved) {
            connection->m_remoteAddress = response.address;
            connection->SetConnectionState(C::STATE_RESOLVE_SUCCESS);
        } else {
            connection->SetConnectionState(C::STATE_RESOLVE_FAIL);
        }
        break;
    }
    case MSG_CREATE_CONNECTION_RESPONSE:
        // From here on the connection has a worker side, and CloseConnection goes through stop or
        // disconnect instead of removing it at once.
        connection->m_workerConnectionId = body.GetParamUInt(PARAM_WORKER_CONNECTION_ID);
        connection->m_workerThreadId = body.GetParamUInt(PARAM_WORKER_THREAD);
        connection->SetConnectionState(C::STATE_START_SUCCESS);
        break;
    case MSG_CONNECT_RESPONSE:
        if (result != ZN_CONNECTION_RESULT_SUCCESS) {
            connection->SetConnectionState(C::STATE_CONNECT_FAIL);
        } else {
            // Addresses, state and the socket flag are all set before the machine runs at the end
            // of this method, so the success step sees them together.
            CopyConnectionAddresses(connection, body);
            connection->SetConnectionState(C::STATE_CONNECT_SUCCESS);
            connection->m_socketConnected = 1;
        }
        break;
    case MSG_DISCONNECT_REQUEST:
        // The peer went away: the owner reads what is left first.
        connection->m_socketConnected = 0;
        // The state is still the old one during this run, so a connected owner's step can use up
        // the receive buffer, and the cleared socket flag tells it that no more will come.
        RunConnectionStateNoLock(connection);
        // The run may already have moved the connection on, for instance to a stop; only one still
        // connected or waiting to disconnect is marked as closed by the peer.
        if (connection->GetConnectionState() == C::STATE_CONNECTED ||
            connection->GetConnectionState() == C::STATE_DISCONNECT_WAIT)
            connection->SetConnectionState(C::STATE_DISCONNECT_SUCCESS_PASSIVE);
        break;
    case MSG_DISCONNECT_RESPONSE:
        connection->SetConnectionState(result != ZN_CONNECTION_RESULT_SUCCESS ? C::STATE_DISCONNECT_FAIL
                                                                              : C::STATE_DISCONNECT_SUCCESS_ACTIVE);
        break;
    case MSG_STOP_CONNECTION_RESPONSE:
        connection->SetConnectionState(result != ZN_CONNECTION_RESULT_SUCCESS ? C::STATE_STOP_FAIL
                                                                              : C::STATE_STOP_SUCCESS);
        break;
    default: return;
    }
    // One run carries the connection from the state just set as far as it can go without another
    // answer.
    if (connection->IsChanged())
        RunConnectionStateNoLock(connection);
}

LRESULT CZnBaseMasterModuleThread::OnReceiveUdpStreamBufferRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    HandleReceive(wParam);
    return 0;
}

LRESULT CZnBaseMasterModuleThread::OnReceiveTcpBufferRequest(UINT, WPARAM wParam, LPARAM, bool&) {
    HandleReceive(wParam);
    return 0;
}

void CZnBaseMasterModuleThread::HandleReceive(WPARAM wParam) {
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    // The cast gives null both for a missing body and for a message of another kind, so one test
    // covers both.
    auto* withBuffer = dynamic_cast<CZnParamMessageWithBuffer*>(body.get());
    if (!withBuffer)
        return;
    const ZnByteBuffer& data = withBuffer->GetBuffer();
    if (data.IsEmpty()) {
        ZN_DEBUG_FLAG("empty receive from the comm pool");
        return;
    }
    ZnObjectPin<CZnMasterConnection> pin = PinLiveConnection(*body);
    if (!pin)
        return;
    CZnMasterConnection* connection = pin.Get();
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(connection));
    if (!connection->AppendReceivedData(data.GetReadPointer(), data.GetUnreadCount())) {
        // A peer that never completes what it sends is not allowed to grow the
        // buffer without end: the bytes are dropped and the connection closed.
        ZN_DEBUG_FLAG("receive buffer limit passed; connection closed");
        CloseConnection(connection);
    }
    // Needed after a refused append too: CloseConnection only sets the state, and this run carries
    // out the disconnect step. After a normal append it lets the owner's connected step consume
    // the new bytes.
    RunConnectionStateNoLock(connection);
}
