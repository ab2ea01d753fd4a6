// The worker connection command machine: the periodic pass, the step of each
// command by state, the failure routine, and the connection requests of masters.
#include <bit>
#include <mutex>

#include "core/ZnDebugFlags.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnCommPoolThread.h"
#include "net/ZnObjectPin.h"
#include "net/ZnUdpStreamConnectRetry.h"
#include "net/ZnWorkerConnectionTcp.h"
#include "net/ZnWorkerConnectionUdpStream.h"
#include "platform/Clock.h"

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;
using WC = CZnWorkerConnection;
using Stream = CZnWorkerConnection_UdpStream;

// In seconds: a passive stream still in ACCEPT_PREPARE this long after its last state change is
// failed by the accept step.
constexpr int64_t kPassiveStreamAcceptSeconds = 10;
// How long a passive stream waits for its master's answer to the accept request.
constexpr int64_t kPassiveStreamAcceptWaitSeconds = 30;
// In milliseconds, unlike the two limits above, because it is compared with tick counts and not
// with Time64. It bounds how long a stream that sent its own disconnect request waits in
// DISCONNECT_WAIT for the peer.
constexpr uint32_t kCloseWaitActiveMs = 5000;

// The result is unsigned, so callers cast their signed time-outs to uint32_t before comparing the
// two.
uint32_t TickSince(uint32_t stamp) { return platform::TickElapsed(platform::GetTickCount(), stamp); }

// Starts from the plain notice for a master connection and adds the result key. The stream branch
// of the connect step puts further keys on the same body before posting it.
std::unique_ptr<CZnParamMessage> ResultNotify(uint32_t masterConnectionId, int32_t result) {
    std::unique_ptr<CZnParamMessage> body = BuildMasterConnectionNotify(masterConnectionId);
    body->SetParamInt(PARAM_RESULT, result);
    return body;
}

} // namespace

// --- pass ---

int32_t CZnCommPoolThread::ProcessConnectionCommand() {
    // Overwritten for each group, so the caller receives the value of the last group and not a sum
    // over the pass.
    int32_t result = 0;
    for (int32_t index = 0; index < kGroupGroupCount; ++index) {
        CZnWorkerConnectionGroupGroup& groups = GetGroupGroup(index);
        // The connect step asks its group for a place before it opens anything. Renewing the two
        // counts before the group's connections are stepped gives that check the number of
        // connects waiting now and a full allowance for this pass.
        if (index == GROUP_TCP_ACTIVE || index == GROUP_UDP_STREAM_ACTIVE || index == GROUP_UDP_DATAGRAM_ACTIVE)
            CountWaitingConnections(&groups);
        result = ProcessConnectionCommandForGroupGroup(&groups);
    }
    AnswerListenerReports();
    return result;
}

// Counts the waiting connects afresh from the connection states instead of keeping a running
// number. A connection that leaves CONNECT_WAIT by success, time-out or failure therefore has no
// place to give back; the next pass simply no longer counts it. With three connections in
// CONNECT_WAIT the group is told 3, and its allowance for new connects starts again at
// kConnectsPerPass.
void CZnCommPoolThread::CountWaitingConnections(CZnWorkerConnectionGroupGroup* groups) {
    int32_t waiting = 0;
    groups->ForEachConnection<WC>(
        [&](WC* connection) { waiting += connection->GetState() == WC::STATE_CONNECT_WAIT ? 1 : 0; });
    groups->SetWaitingCount(waiting);
    groups->SetRemainingIntervalCount(kConnectsPerPass);
}

// The return value says whether the object was a worker connection, not whether its step achieved
// something: the result of RunConnectionCommand is dropped here.
int32_t CZnCommPoolThread::ProcessConnectionCommandIter(CZnBaseConnection* connection) {
    auto* worker = DynamicDownCast<WC>(connection);
    if (!worker)
        return 0;
    RunConnectionCommand(worker);
    return 1;
}

// Entry for callers that do not hold the connection's lock yet. The message handlers below that
// already took it call ProcessConnectionCommandNoLock directly.
void CZnCommPoolThread::RunConnectionSteps(CZnWorkerConnection* connection) {
    Lock guard(GetConnectionLock(connection));
    ProcessConnectionCommandNoLock(connection);
}

// The command says what is wanted of the connection and the state says how far it has come; one
// call makes one step. A result of 0 means there was nothing to do or the step has to be tried
// again later. A result of 1 does not prove that the state moved: a TCP connect that is still
// within its time-out also returns 1.
int32_t CZnCommPoolThread::RunConnectionCommand(CZnWorkerConnection* connection) {
    switch (connection->GetCommand()) {
    // Only the command changes here; the state is left for the standby step of the next call.
    case WC::COMMAND_INIT: connection->SetCommand(WC::COMMAND_STANDBY); return 1;
    case WC::COMMAND_STANDBY: return RunCommand_Standby(connection);
    case WC::COMMAND_ACCEPT: return RunCommand_Accept(connection);
    case WC::COMMAND_CONNECT: return RunCommand_Connect(connection);
    case WC::COMMAND_LISTEN: return RunCommand_Listen(connection);
    case WC::COMMAND_DISCONNECT: return RunCommand_Disconnect(connection);
    case WC::COMMAND_DELETE: return RunCommand_Delete(connection);
    default: return 0;
    }
}

// --- standby ---

int32_t CZnCommPoolThread::RunCommand_Standby(CZnWorkerConnection* connection) {
    switch (connection->GetState()) {
    // A connection fresh from OnCreateConnectionRequest arrives here with this state.
    // OnConnectRequest refuses it until this step has moved it to STANDBY.
    case WC::STATE_INIT: connection->SetState(WC::STATE_STANDBY); return 1;
    // Resting states: nothing happens in them until a request changes the command or the state.
    case WC::STATE_STANDBY:
    case WC::STATE_STOPPED:
    case WC::STATE_QUARANTINED: return 0;
    // A listener stays in this state, and each step tries to restart the receives or accepts that
    // could not be posted earlier. Without it a listener would go on with fewer outstanding
    // operations after every failed post.
    case WC::STATE_LISTENING:
        if (auto* udp = DynamicDownCast<CZnWorkerConnection_UdpListen>(connection)) {
            if (!udp->HasSocket())
                return 0;
            ZnIntQueue& idle = udp->GetIdleReceiveQueue();
            // The count is taken once, before the loop, because a failed post puts its index back
            // into the same queue. With three idle records and a socket that refuses all posts,
            // this makes three tries and leaves three indices for the next pass; testing the live
            // count would never end.
            for (int32_t count = idle.GetCount(); count > 0; --count) {
                int32_t index = -1;
                if (!idle.Pop(index))
                    break;
                // An index outside the array is dropped from the queue and not pushed back, so it
                // is not met again on the next pass.
                if (index < 0 || static_cast<size_t>(index) >= udp->GetReceiveContexts().size())
                    continue;
                if (!PostUdpReceive(udp->GetReceiveContexts()[size_t(index)], udp))
                    idle.Push(index);
            }
        } else if (auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpListen>(connection)) {
            // Accepts that waited out a shortage of descriptors go out again.
            if (!tcp->HasSocket())
                return 0;
            // A record whose accept is still outstanding is skipped, since beginning it again
            // would give it a new serial while the earlier completion is still due.
            for (size_t i = 0; i < tcp->GetAcceptContexts().size(); ++i)
                if (!tcp->GetAcceptContexts()[i].pending)
                    PostTcpAccept(tcp, static_cast<int32_t>(i));
        }
        return 1;
    case WC::STATE_CONNECTED: {
        bool idle = false;
        // An idle stream is closed on this side alone: the virtual socket goes to CLOSED and this
        // step sends the peer no disconnect request. An idle TCP connection gets a graceful close
        // that does not wait for pending I/O.
        if (auto* stream = DynamicDownCast<Stream>(connection)) {
            idle = stream->IsIdle(stream->GetIdleTimeout());
            if (idle)
                stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSED);
        } else if (auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpTransmit>(connection)) {
            idle = tcp->IsIdle(tcp->GetIdleTimeout());
            if (idle)
                CloseConnectionSocket(true, false, tcp);
        }
        if (idle) {
            // The master did not ask for this end, so the passive success state is chosen. The
            // next disconnect step then posts MSG_DISCONNECT_REQUEST to the master instead of a
            // response to a request it never made.
            connection->SetState(WC::STATE_DISCONNECT_SUCCESS_PASSIVE);
            connection->SetCommand(WC::COMMAND_DISCONNECT);
        }
        return 1;
    }
    default: ZN_DEBUG_FLAG("standby connection in an unexpected state"); return 0;
    }
}

// --- accept ---

int32_t CZnCommPoolThread::RunCommand_Accept(CZnWorkerConnection* connection) {
    switch (connection->GetState()) {
    case WC::STATE_ACCEPT_PREPARE:
        if (auto* passive = DynamicDownCast<CZnWorkerConnection_TcpPassive>(connection)) {
            // While the global module is not running the state is kept and 0 returned, so the same
            // step is tried again later. The steps that post to a master below hold back in the
            // same way.
            if (!IsGlobalModuleRunning())
                return 0;
            // The listener is looked up by index and may be gone by now, so both it and its helper
            // are checked before the service mask is read.
            ZnObjectPin<CZnWorkerConnection_TcpListen> listener(passive->GetListenerIndex());
            CZnListenConnectionHelper* helper = listener ? listener->GetListenHelper() : nullptr;
            if (!helper) {
                ZN_DEBUG_FLAG("accepted connection without its listener");
                return 0;
            }
            // Masters expect one service per accepted connection: a listener serving
            // several cannot say which, so its connection is refused.
            ZnAcceptConnectionPolicy policy;
            // A mask of binary 0100 has one bit set and goes on to the policy search; 0110 has two
            // and is refused, as is an empty mask. The policy found must also name a master
            // thread, because the accept request of the next step is posted there.
            if (std::popcount(helper->m_servicesMask) == 1 &&
                FindAcceptPolicy([&](const ZnAcceptConnectionPolicy& p) { return TcpPolicyMatchesMask(p, helper->m_servicesMask); },
                                 policy) &&
                policy.masterThread != 0) {
                passive->SetService(policy.service);
                // The master connection id is 0 for now: only the thread is known from the policy.
                // HandleAcceptAnswer fills in the id, and possibly another thread, when the master
                // agrees.
                passive->SetMaster(0, policy.masterThread);
                passive->SetState(WC::STATE_ACCEPT_REQUEST);
            } else {
                // In this command and state the failure routine leaves ACCEPT_FAIL, and the
                // following step then stops and removes the connection.
                HandleConnectionFailure(passive);
            }
            return 1;
        }
        if (DynamicDownCast<CZnWorkerConnection_UdpStreamPassive>(connection)) {
            // This step does not move a stream forward, it only ends one that stayed too long. A
            // stream that entered the state at second 100 is failed by the first step at or after
            // second 110.
            if (platform::Time64() - connection->GetStateChangedTime() >= kPassiveStreamAcceptSeconds)
                HandleConnectionFailure(connection);
            return 1;
        }
        ZN_DEBUG_FLAG("accepting connection of an unexpected class");
        return 0;
    case WC::STATE_ACCEPT_REQUEST: {
        if (!IsGlobalModuleRunning())
            return 0;
        // The state changes before the request goes out, because HandleAcceptAnswer drops an
        // answer that finds the connection in a state other than ACCEPT_WAIT. The change also
        // starts the period that the wait step below measures.
        connection->SetState(WC::STATE_ACCEPT_WAIT);
        ZnAcceptConnectionRequest request;
        request.workerConnectionId = connection->GetObjectIndex();
        bool tcp = false;
        // The two kinds differ in what the master is told: a TCP request carries the local address
        // too, a stream request only the service and the remote address. The flag also picks the
        // message id and the layout of the body.
        if (auto* passive = DynamicDownCast<CZnWorkerConnection_TcpPassive>(connection)) {
            tcp = true;
            request.service = passive->GetService();
            request.remoteAddress = passive->GetRemoteAddress();
            request.localAddress = passive->GetLocalAddress();
        } else if (auto* stream = DynamicDownCast<Stream>(connection)) {
            request.service = stream->GetService();
            request.remoteAddress = stream->GetRemoteAddress();
        }
        PostToMaster(connection,
                     tcp ? MSG_ACCEPT_TCP_CONNECTION_REQUEST : MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST,
                     BuildAcceptConnectionRequest(request, tcp));
        return 1;
    }
    case WC::STATE_ACCEPT_WAIT:
        // A master that never answers cannot hold the stream, nor its place among the
        // listener's streams not yet accepted.
        if (DynamicDownCast<CZnWorkerConnection_UdpStreamPassive>(connection) &&
            platform::Time64() - connection->GetStateChangedTime() >= kPassiveStreamAcceptWaitSeconds) {
            // The failure routine turns ACCEPT_WAIT into ACCEPT_FAIL. An answer that arrives after
            // that no longer finds the expected state and is dropped.
            HandleConnectionFailure(connection);
            return 1;
        }
        return 0;
    // The stream is taken off its listener's pending accepts on success and on failure alike;
    // otherwise its place there would stay occupied.
    case WC::STATE_ACCEPT_SUCCESS:
        if (auto* stream = DynamicDownCast<CZnWorkerConnection_UdpStreamPassive>(connection))
            ForgetPendingAccept(stream);
        // State and command have to be set before the first receive is posted. The read completion
        // treats a connection that is not CONNECTED under STANDBY as failed. If the post itself
        // fails, the same pair makes the failure routine send the master a disconnect request.
        connection->SetState(WC::STATE_CONNECTED);
        connection->SetCommand(WC::COMMAND_STANDBY);
        if (auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpTransmit>(connection))
            if (!PostTcpReceive(tcp->GetReceiveContext(), tcp))
                HandleConnectionFailure(tcp);
        return 1;
    case WC::STATE_ACCEPT_FAIL:
        if (auto* stream = DynamicDownCast<CZnWorkerConnection_UdpStreamPassive>(connection))
            ForgetPendingAccept(stream);
        CloseConnectionSocket(false, true, connection);
        connection->SetCommand(WC::COMMAND_STANDBY);
        // The connection is marked STOPPED before it is removed, so that a failure reported for it
        // afterwards returns at once. The master gets no message from this step, as it either
        // refused the connection or did not take it up in time.
        connection->SetState(WC::STATE_STOPPED);
        RemoveConnection(connection);
        return 1;
    default: ZN_DEBUG_FLAG("accepting connection in an unexpected state"); return 0;
    }
}

// --- connect ---

namespace {

// Opens the outgoing TCP connection's socket and starts its connect; false with
// the socket closed again.
bool BeginTcpConnect(CZnCommPoolThread* pool, CZnWorkerConnection_TcpActive* active) {
    ZnCompletionPort* port = pool->GetCompletionPort();
    // The socket is opened in the family of the remote address, since an IPv4 socket cannot
    // connect to an IPv6 address or the reverse.
    const int32_t family = GetSockAddrFamily(active->GetRemoteAddress());
    if (!port || !active->GetSocket().Open(*port, family, ZnPortSocket::KIND_TCP_STREAM))
        return false;
    // The source address must be bound before the connect is posted; otherwise the system would
    // choose one itself at that moment.
    if (!pool->BindToOwnSourceAddress(active->GetSocket(), active->GetRemoteAddress())) {
        active->GetSocket().Close(false);
        return false;
    }
    // The connect borrows the send record. That works because OnSendTcpBufferRequest refuses sends
    // until the connection is CONNECTED, so the record has no write of its own yet. The object
    // index in the target leads the completion back to this connection, and the serial from Begin
    // lets TakeCompletion tell a stale completion from the current one.
    ZnTcpSendContext& record = active->GetSendContext();
    const ZnIoTarget target{active->GetObjectIndex(), IO_OPERATION_TCP_CONNECT, 0,
                            record.Begin(IO_OPERATION_TCP_CONNECT)};
    if (active->GetSocket().PostConnect(target, active->GetRemoteAddress()))
        return true;
    // No completion will come for a connect that was not posted, so the record must not stay
    // marked as begun.
    record.Clear();
    active->GetSocket().Close(false);
    return false;
}

} // namespace

int32_t CZnCommPoolThread::RunCommand_Connect(CZnWorkerConnection* connection) {
    auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpActive>(connection);
    auto* stream = DynamicDownCast<CZnWorkerConnection_UdpStreamActive>(connection);
    switch (connection->GetState()) {
    case WC::STATE_CONNECT_REQUEST:
        if (tcp) {
            if (tcp->HasSocket() || tcp->GetRemoteAddress().size() < kSockAddrIpv4Size) {
                ZN_DEBUG_FLAG("TCP connect with a socket or without an address");
                return 0;
            }
            // Without a free place the connection stays in CONNECT_REQUEST and asks again on a
            // later pass, so a burst of requests is spread over several passes.
            if (!GetGroupGroup(GROUP_TCP_ACTIVE).TryBeginConnect(kMaxWaitingTcpConnects))
                return 0;
            if (!BeginTcpConnect(this, tcp)) {
                tcp->SetState(WC::STATE_CONNECT_FAIL);
                return 1;
            }
            // The connection's lock must be held from the post until CONNECT_WAIT is set. The
            // completion can arrive on another worker at once; it takes the same lock and fails a
            // connection that it finds in a different state. The start time is set first because
            // the wait step reads it.
            tcp->SetConnectStartTime(platform::GetTickCount());
            tcp->SetState(WC::STATE_CONNECT_WAIT);
            return 1;
        }
        if (stream) {
            if (!GetGroupGroup(GROUP_UDP_STREAM_ACTIVE).TryBeginConnect(kMaxWaitingUdpStreamConnects))
                return 0;
            // A first request that cannot be sent counts as a failed connect at once and is not
            // left to the retry step.
            if (StartUdpStreamConnect(stream)) {
                stream->SetState(WC::STATE_CONNECT_WAIT);
            } else {
                ZN_DEBUG_FLAG("stream ConnectRequest not sent");
                stream->SetState(WC::STATE_CONNECT_FAIL);
            }
            return 1;
        }
        ZN_DEBUG_FLAG("connect of an unexpected class");
        return 0;
    case WC::STATE_CONNECT_WAIT:
        // With a start tick of 1000 and a time-out of 5000, the step at tick 6000 or later fails
        // the connection. The failure routine then leaves CONNECT_FAIL, and the step for that
        // state tells the master.
        if (tcp) {
            // A peer that never answers cannot hold a connect slot past its time-out.
            if (TickSince(tcp->GetConnectStartTime()) >= static_cast<uint32_t>(tcp->GetConnectTimeout()))
                HandleConnectionFailure(tcp);
            return 1;
        }
        if (stream) {
            // The retry helper works on an unsigned copy of the interval. The copy is stored back
            // before its verdict is looked at, so an interval changed by the helper is in force at
            // the next step whatever was decided.
            auto interval = static_cast<uint32_t>(stream->m_retryIntervalMs);
            const ZnConnectRetryStep step =
                NextConnectRetryStep(stream->m_connectStartTime, stream->m_lastConnectRequestTime, interval,
                                     static_cast<uint32_t>(stream->m_connectTimeoutMs), platform::GetTickCount());
            stream->m_retryIntervalMs = static_cast<int32_t>(interval);
            if (step == ZN_CONNECT_WAIT)
                return 0;
            // Of the two outcomes left, a failed connect goes on to the step that answers the
            // master, while a retry sends the request again and stays in CONNECT_WAIT.
            if (step == ZN_CONNECT_FAIL)
                stream->SetState(WC::STATE_CONNECT_FAIL);
            else
                SendUdpStreamConnectRequest(stream);
            return 1;
        }
        return 0;
    case WC::STATE_CONNECT_SUCCESS: {
        if (!IsGlobalModuleRunning())
            return 0;
        ZnConnectResponse response;
        response.workerConnectionId = connection->GetObjectIndex();
        response.masterConnectionId = connection->GetMasterConnectionId();
        response.result = ZN_CONNECTION_RESULT_SUCCESS;
        if (tcp) {
            response.localAddress = tcp->GetLocalAddress();
            response.remoteAddress = tcp->GetRemoteAddress();
        }
        std::unique_ptr<CZnParamMessage> body = BuildConnectResponse(response);
        // A stream's answer does not use the body built from the response above. It is replaced by
        // a result notice carrying the worker connection id and the address of the peer.
        if (stream) {
            body = ResultNotify(connection->GetMasterConnectionId(), ZN_CONNECTION_RESULT_SUCCESS);
            body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, connection->GetObjectIndex());
            body->SetParamBinary(PARAM_SOCKET_ADDRESS, stream->GetRemoteAddress().data(),
                                 static_cast<int32_t>(stream->GetRemoteAddress().size()));
        }
        // The answer is posted before the first receive, so the master is sent the news of the
        // connection ahead of its bytes, and ahead of the disconnect request that follows if that
        // receive cannot be posted.
        PostToMaster(connection, MSG_CONNECT_RESPONSE, std::move(body));
        connection->SetState(WC::STATE_CONNECTED);
        connection->SetCommand(WC::COMMAND_STANDBY);
        if (tcp && !PostTcpReceive(tcp->GetReceiveContext(), tcp))
            HandleConnectionFailure(tcp);
        return 1;
    }
    // Unlike a failed accept, a failed connect does not remove the connection. It goes back to
    // STANDBY in both command and state, which is just what OnConnectRequest asks for, so the
    // master can try again with the same object.
    case WC::STATE_CONNECT_FAIL: {
        if (!IsGlobalModuleRunning())
            return 0;
        ZnConnectResponse response;
        response.workerConnectionId = connection->GetObjectIndex();
        response.masterConnectionId = connection->GetMasterConnectionId();
        response.result = ZN_CONNECTION_RESULT_FAILED;
        PostToMaster(connection, MSG_CONNECT_RESPONSE, BuildConnectResponse(response));
        connection->SetCommand(WC::COMMAND_STANDBY);
        connection->SetState(WC::STATE_STANDBY);
        return 1;
    }
    case WC::STATE_CONNECTED: return 0;
    default: ZN_DEBUG_FLAG("connecting connection in an unexpected state"); return 0;
    }
}

// --- disconnect ---

int32_t CZnCommPoolThread::RunCommand_Disconnect(CZnWorkerConnection* connection) {
    auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpTransmit>(connection);
    auto* stream = DynamicDownCast<Stream>(connection);
    switch (connection->GetState()) {
    case WC::STATE_CONNECTED:
        // A send completion runs the steps again once the sends have drained.
        if (tcp && (!tcp->GetSendContext().queue.empty() || tcp->GetSendContext().sending))
            return 0;
        // A stream does not wait here for its data: the step for DISCONNECT_REQUEST checks its
        // acknowledgements instead.
        connection->SetState(WC::STATE_DISCONNECT_REQUEST);
        return 1;
    case WC::STATE_DISCONNECT_REQUEST:
        if (tcp) {
            CloseConnectionSocket(true, false, tcp);
            tcp->SetState(WC::STATE_DISCONNECT_SUCCESS_ACTIVE);
            return 1;
        }
        if (!stream)
            return 0;
        switch (stream->GetVirtualSocketState()) {
        case Stream::VIRTUAL_SOCKET_STATE_CLOSED: stream->SetState(WC::STATE_DISCONNECT_SUCCESS_ACTIVE); return 1;
        // The peer is asked to disconnect only after it has acknowledged everything sent. If the
        // acknowledgements stop coming and the stream turns idle, it is closed without a request.
        // Until one of the two holds, the state stays and the check is repeated.
        case Stream::VIRTUAL_SOCKET_STATE_ESTABLISHED:
            if (stream->IsAllAcknowledged()) {
                SendUdpStreamDisconnectRequest(stream);
                stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE);
                stream->SetState(WC::STATE_DISCONNECT_WAIT);
            } else if (stream->IsIdle(stream->GetIdleTimeout())) {
                stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSED);
                stream->SetState(WC::STATE_DISCONNECT_SUCCESS_ACTIVE);
            }
            return 1;
        case Stream::VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE: {
            // Read once, so that the decision to close and the decision to answer rest on the same
            // value. A peer that asked first gets its response only if our data was acknowledged;
            // a stream ended by idleness closes without one.
            const bool acknowledged = stream->IsAllAcknowledged();
            if (acknowledged || stream->IsIdle(stream->GetIdleTimeout())) {
                if (acknowledged)
                    SendDisconnectResponse(stream);
                stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSED);
                stream->SetState(WC::STATE_DISCONNECT_SUCCESS_PASSIVE);
            }
            return 1;
        }
        default: ZN_DEBUG_FLAG("stream disconnect in an unexpected virtual state"); return 0;
        }
    case WC::STATE_DISCONNECT_WAIT:
        // The peer's answer is awaited for a limited time. A virtual socket that entered
        // CLOSE_WAIT_ACTIVE at tick 20000 is closed by the first step at or after tick 25000, and
        // the master is told of a success even though the peer did not answer.
        if (stream && stream->GetVirtualSocketState() == Stream::VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE &&
            TickSince(stream->GetVirtualSocketStateTime()) >= kCloseWaitActiveMs) {
            stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSED);
            stream->SetState(WC::STATE_DISCONNECT_SUCCESS_ACTIVE);
        }
        return 1;
    // The master's own request is being answered here, so it gets a response with a result. The
    // passive case below sends a request without a result instead, because there the end came from
    // the peer or from idleness. Both leave the connection in STANDBY, ready for another connect
    // or a stop.
    case WC::STATE_DISCONNECT_SUCCESS_ACTIVE:
        connection->SetState(WC::STATE_STANDBY);
        connection->SetCommand(WC::COMMAND_STANDBY);
        PostToMaster(connection, MSG_DISCONNECT_RESPONSE,
                     ResultNotify(connection->GetMasterConnectionId(), ZN_CONNECTION_RESULT_SUCCESS));
        return 1;
    case WC::STATE_DISCONNECT_SUCCESS_PASSIVE:
        connection->SetState(WC::STATE_STANDBY);
        connection->SetCommand(WC::COMMAND_STANDBY);
        PostToMaster(connection, MSG_DISCONNECT_REQUEST, BuildMasterConnectionNotify(connection->GetMasterConnectionId()));
        return 1;
    default: ZN_DEBUG_FLAG("disconnecting connection in an unexpected state"); return 0;
    }
}

// --- delete ---

int32_t CZnCommPoolThread::RunCommand_Delete(CZnWorkerConnection* connection) {
    // Deletion starts from whatever state the stop request found and walks one state at a time. A
    // connected one goes through DISCONNECT_REQUEST, STANDBY, STOP_REQUEST and STOP_SUCCESS to
    // STOPPED. In contrast to the disconnect command, it does not wait for queued sends or
    // acknowledgements.
    switch (connection->GetState()) {
    case WC::STATE_STANDBY: connection->SetState(WC::STATE_STOP_REQUEST); return 1;
    case WC::STATE_ACCEPT_WAIT:
    case WC::STATE_ACCEPT_FAIL:
    case WC::STATE_CONNECT_WAIT:
    case WC::STATE_CONNECT_FAIL:
    case WC::STATE_CONNECTED:
    case WC::STATE_DISCONNECT_WAIT: connection->SetState(WC::STATE_DISCONNECT_REQUEST); return 1;
    // Nothing has been opened yet, so the pending connect is marked as failed and joins the common
    // path on the next step.
    case WC::STATE_CONNECT_REQUEST: connection->SetState(WC::STATE_CONNECT_FAIL); return 1;
    case WC::STATE_DISCONNECT_REQUEST:
        if (auto* stream = DynamicDownCast<Stream>(connection)) {
            // The peer gets one last message that fits the virtual state: a request where it still
            // believes in the stream, a response where it asked first. In CLOSE_WAIT_ACTIVE our
            // request has already gone out, so nothing is sent again.
            switch (stream->GetVirtualSocketState()) {
            case Stream::VIRTUAL_SOCKET_STATE_SYN_RECEIVED:
            case Stream::VIRTUAL_SOCKET_STATE_ESTABLISHED: SendUdpStreamDisconnectRequest(stream); break;
            case Stream::VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE: SendDisconnectResponse(stream); break;
            default: break;
            }
            if (stream->GetVirtualSocketState() != Stream::VIRTUAL_SOCKET_STATE_INIT)
                stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSED);
        } else {
            CloseConnectionSocket(true, false, connection);
        }
        connection->SetState(WC::STATE_STANDBY);
        return 1;
    case WC::STATE_STOP_REQUEST: connection->SetState(WC::STATE_STOP_SUCCESS); return 1;
    case WC::STATE_STOP_SUCCESS:
        connection->SetCommand(WC::COMMAND_STANDBY);
        connection->SetState(WC::STATE_STOPPED);
        // The answer must be posted before RemoveConnection, because it takes the master and its
        // connection id from the connection.
        PostToMaster(connection, MSG_STOP_CONNECTION_RESPONSE,
                     ResultNotify(connection->GetMasterConnectionId(), ZN_CONNECTION_RESULT_SUCCESS));
        RemoveConnection(connection);
        return 1;
    default: ZN_DEBUG_FLAG("deleting connection in an unexpected state"); return 0;
    }
}

// --- failure ---

void CZnCommPoolThread::HandleConnectionFailure(CZnWorkerConnection* connection) {
    // The lock is recursive, so callers that already hold it may call this too. The routine closes
    // the socket, then picks the next state from the command and state it finds. It does not run
    // the steps itself: the caller does so if the master should hear at once, otherwise the next
    // pass does.
    Lock guard(GetConnectionLock(connection));
    // A stopped connection has been settled already; going on would move it out of STOPPED.
    if (connection->GetState() == WC::STATE_STOPPED)
        return;
    // An abrupt close that waits for outstanding I/O, in contrast to the graceful close without a
    // wait used by the disconnect step.
    CloseConnectionSocket(false, true, connection);
    // Whatever was posted or queued on the socket is gone with it.
    connection->OnSocketClosed();
    const int32_t command = connection->GetCommand();
    const int32_t state = connection->GetState();
    if (command == WC::COMMAND_STANDBY && state == WC::STATE_CONNECTED) {
        // The connection itself survives and may be connected again. The master thread can be 0 if
        // no master was ever set, and then there is nobody to notify.
        connection->SetState(WC::STATE_STANDBY);
        if (connection->GetMasterThread() != 0)
            PostToMaster(connection, MSG_DISCONNECT_REQUEST,
                         BuildMasterConnectionNotify(connection->GetMasterConnectionId()));
        else
            ZN_DEBUG_FLAG("failed connection without its master");
    } else if (command == WC::COMMAND_CONNECT && state == WC::STATE_CONNECT_WAIT) {
        connection->SetState(WC::STATE_CONNECT_FAIL);
    } else if (command == WC::COMMAND_ACCEPT &&
               (state == WC::STATE_ACCEPT_PREPARE || state == WC::STATE_ACCEPT_WAIT)) {
        // The accept step for this state does the rest: it forgets a pending stream, stops the
        // connection and removes it.
        connection->SetState(WC::STATE_ACCEPT_FAIL);
    } else if (command == WC::COMMAND_DISCONNECT &&
               (state == WC::STATE_CONNECTED || state == WC::STATE_DISCONNECT_WAIT)) {
        // The master asked for the disconnect, which waited for sends to drain or
        // for the peer's answer: with the socket gone there is nothing left to wait
        // for, and the master still needs its answer (the disconnect step posts it).
        connection->SetState(WC::STATE_DISCONNECT_SUCCESS_ACTIVE);
    } else if ((command == WC::COMMAND_DISCONNECT && state == WC::STATE_DISCONNECT_REQUEST) ||
               (command == WC::COMMAND_STANDBY && state == WC::STATE_STANDBY)) {
    } else {
        // Pairs not listed above are forced back to STANDBY, so the connection does not stay in a
        // state whose socket is gone.
        ZN_DEBUG_FLAG("connection failed in an unexpected command or state");
        connection->SetCommand(WC::COMMAND_STANDBY);
        connection->SetState(WC::STATE_STANDBY);
    }
}

// --- requests ---

void CZnCommPoolThread::OnCreateConnectionRequest(std::unique_ptr<CZnParamMessage> body) {
    ZnCreateConnectionRequest request;
    if (!ReadCreateConnectionRequest(*body, request)) {
        ZN_DEBUG_FLAG("create request without a required key");
        return;
    }
    WC* connection = nullptr;
    int32_t groupGroup = 0;
    if (request.connectionKind == ZN_CONNECTION_KIND_TCP) {
        connection = new CZnWorkerConnection_TcpActive;
        groupGroup = GROUP_TCP_ACTIVE;
    } else if (request.connectionKind == ZN_CONNECTION_KIND_UDP_STREAM) {
        auto* stream = new CZnWorkerConnection_UdpStreamActive;
        // A new stream has no peer yet. Starting as CLOSED means that a disconnect or delete step
        // finds nothing to send for it.
        stream->SetVirtualSocketState(Stream::VIRTUAL_SOCKET_STATE_CLOSED);
        connection = stream;
        groupGroup = GROUP_UDP_STREAM_ACTIVE;
    } else {
        ZN_DEBUG_FLAG("create request of an unknown kind");
        return;
    }
    connection->SetState(WC::STATE_INIT);
    connection->SetCommand(WC::COMMAND_STANDBY);
    connection->SetMaster(request.masterConnectionId, request.masterThread);
    // The pool takes the object over only on success; after a refusal it still belongs to this
    // function and has to be deleted here.
    if (!AddConnection(groupGroup, connection)) {
        delete connection;
        return;
    }
    // The request body is reused as the answer: what the master sent goes back to it with the new
    // connection's index and this thread's id added, so the master can match it to its request.
    AddCreateConnectionResult(*body, connection->GetObjectIndex(), GetThreadId());
    PostProtocolMessage(request.masterThread, MSG_CREATE_CONNECTION_RESPONSE, std::move(body));
    RunConnectionSteps(connection);
}

void CZnCommPoolThread::OnConnectRequest(std::unique_ptr<CZnParamMessage> body) {
    ZnConnectRequest request;
    if (!ReadConnectRequest(*body, request)) {
        ZN_DEBUG_FLAG("connect request without a required key");
        return;
    }
    ZnObjectPin<WC> connection(request.workerConnectionId);
    if (!connection) {
        ZN_DEBUG_FLAG("connect request for no connection");
        return;
    }
    Lock guard(GetConnectionLock(connection.Get()));
    // Both have to be STANDBY: a connection that is still connecting, connected or stopping must
    // not have its address and time-outs replaced under it.
    if (connection->GetCommand() != WC::COMMAND_STANDBY || connection->GetState() != WC::STATE_STANDBY) {
        ZN_DEBUG_FLAG("connect request on a busy connection");
        return;
    }
    const bool scramble = (request.flags & ZN_CONNECTION_FLAG_SCRAMBLE) != 0;
    if (auto* tcp = DynamicDownCast<CZnWorkerConnection_TcpActive>(connection.Get())) {
        tcp->GetRemoteAddress() = request.remoteAddress;
        tcp->SetConnectTimeout(ClampConnectTimeout(request.connectTimeout));
        tcp->SetIdleTimeout(ClampSecondTimeout(request.secondTimeout));
        tcp->SetScrambled(scramble);
    } else if (auto* stream = DynamicDownCast<CZnWorkerConnection_UdpStreamActive>(connection.Get())) {
        if (request.remoteAddress.size() <= 2 || request.service == 0) {
            ZN_DEBUG_FLAG("stream connect without an address or a service");
            return;
        }
        uint32_t listenerIndex = 0;
        // The check comes before the stream's settings are written. On a refusal the command and
        // state are still STANDBY, so the master gets the reason in the reused body and may send
        // another request for the same connection.
        const int32_t refusal = CheckUdpStreamConnectRequest(stream, request, listenerIndex);
        if (refusal != ZN_CONNECTION_RESULT_SUCCESS) {
            AddWorkerConnectionResult(*body, stream->GetMasterConnectionId(), refusal);
            PostToMaster(stream, MSG_CONNECT_RESPONSE, std::move(body));
            return;
        }
        stream->SetService(request.service);
        stream->SetListenerIndex(listenerIndex);
        stream->GetRemoteAddress() = request.remoteAddress;
        stream->m_connectTimeoutMs = ClampConnectTimeout(request.connectTimeout);
        stream->SetIdleTimeout(ClampSecondTimeout(request.secondTimeout));
        stream->SetScrambled(scramble);
    } else {
        ZN_DEBUG_FLAG("connect request on a connection that cannot connect");
        return;
    }
    connection->SetState(WC::STATE_CONNECT_REQUEST);
    connection->SetCommand(WC::COMMAND_CONNECT);
    // The first step runs now, under the lock taken above, so a connect does not have to wait for
    // the next pass if a place is free.
    ProcessConnectionCommandNoLock(connection.Get());
}

void CZnCommPoolThread::OnDisconnectRequest(std::unique_ptr<CZnParamMessage> body) {
    uint32_t id = 0;
    if (!ReadWorkerConnectionId(*body, id))
        return;
    ZnObjectPin<WC> connection(id);
    if (!connection) {
        ZN_DEBUG_FLAG("disconnect request for no connection");
        return;
    }
    Lock guard(GetConnectionLock(connection.Get()));
    if (connection->GetCommand() != WC::COMMAND_STANDBY || connection->GetState() != WC::STATE_CONNECTED) {
        ZN_DEBUG_FLAG("disconnect request on a connection that is not connected");
        return;
    }
    // Only the command changes; the state stays CONNECTED, which is where the disconnect step
    // waits for TCP sends to drain. From here on OnSendTcpBufferRequest refuses new data, since it
    // demands STANDBY, so the queue can only shrink.
    connection->SetCommand(WC::COMMAND_DISCONNECT);
    ProcessConnectionCommandNoLock(connection.Get());
}

void CZnCommPoolThread::OnStopConnectionRequest(std::unique_ptr<CZnParamMessage> body) {
    uint32_t id = 0;
    if (!ReadWorkerConnectionId(*body, id))
        return;
    ZnObjectPin<WC> connection(id);
    if (!connection) {
        ZN_DEBUG_FLAG("stop request for no connection");
        return;
    }
    Lock guard(GetConnectionLock(connection.Get()));
    // A stop is taken in nearly every situation, because the delete step can start from many
    // states. Just a repeated stop is dropped, so one connection does not give two answers.
    if (connection->GetCommand() == WC::COMMAND_DELETE || connection->GetState() == WC::STATE_STOPPED) {
        ZN_DEBUG_FLAG("stop request on a stopping connection");
        return;
    }
    connection->SetCommand(WC::COMMAND_DELETE);
    ProcessConnectionCommandNoLock(connection.Get());
}

namespace {

void HandleAcceptAnswer(CZnCommPoolThread* pool, CZnParamMessage& body, const ZnRuntimeClass* cls) {
    uint32_t id = 0;
    ZnAcceptConnectionResponse answer;
    if (!ReadWorkerConnectionId(body, id) || !ReadAcceptConnectionResponse(body, answer)) {
        ZN_DEBUG_FLAG("accept answer without a required key");
        return;
    }
    ZnObjectPin<WC> connection(id);
    // The class check keeps an answer meant for TCP from settling a stream and the reverse, as
    // both kinds come through here with nothing but an id.
    if (!connection || !connection->IsKindOf(cls)) {
        ZN_DEBUG_FLAG("accept answer for no accepted connection");
        return;
    }
    Lock guard(pool->GetConnectionLock(connection.Get()));
    // A second answer, or one that comes after the wait was given up, ends here and changes
    // nothing.
    if (connection->GetState() != WC::STATE_ACCEPT_WAIT || connection->GetCommand() != WC::COMMAND_ACCEPT) {
        ZN_DEBUG_FLAG("accept answer for a connection that does not wait for it");
        return;
    }
    if (answer.result != ZN_CONNECTION_RESULT_SUCCESS) {
        pool->HandleConnectionFailure(connection.Get());
    } else {
        // The master named in the answer replaces the provisional one used for the request; later
        // notices and received data go to this thread and connection id.
        connection->SetMaster(answer.masterConnectionId, answer.masterThread);
        connection->SetScrambled((answer.flags & ZN_CONNECTION_FLAG_SCRAMBLE) != 0);
        connection->SetState(WC::STATE_ACCEPT_SUCCESS);
    }
    // Runs the success or failure step at once: an accepted connection starts receiving now, and a
    // refused one is stopped and removed.
    pool->ProcessConnectionCommandNoLock(connection.Get());
}

} // namespace

void CZnCommPoolThread::OnAcceptTcpConnectionResponse(std::unique_ptr<CZnParamMessage> body) {
    HandleAcceptAnswer(this, *body, CZnWorkerConnection_TcpPassive::GetThisClass());
}

void CZnCommPoolThread::OnAcceptUdpStreamConnectionResponse(std::unique_ptr<CZnParamMessage> body) {
    HandleAcceptAnswer(this, *body, CZnWorkerConnection_UdpStreamPassive::GetThisClass());
}
