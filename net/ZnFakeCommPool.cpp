/*
 * Plays both sides of a connection through posted messages. ProcessWindowMessage takes the body of
 * a pool request, records it and hands it to one handler, which changes the worker table and posts
 * any answer to a master's thread. OnCreate makes the active worker, OnConnect adds a passive one
 * and asks the policy's master, and OnAcceptResponse joins or refuses the pair; only a joined pair
 * can pass data through OnSend. Handlers run with m_lock already held, so they must not call the
 * public methods that lock it again.
 */
#include "net/ZnFakeCommPool.h"

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "platform/Utf.h"

namespace {

constexpr int32_t kHostNotFound = 11001;

bool IsTcpKind(int32_t kind) { return kind == ZN_CONNECTION_KIND_TCP; }

} // namespace

ZN_IMPLEMENT_DYNCREATE(ZnFakeCommPool, CZnBaseModuleThread)

ZnFakeCommPool::~ZnFakeCommPool() {
    // The thread has to end here, while the lock and the tables its handlers use still exist.
    if (IsRunning())
        StopThread();
}

// Takes effect with the next request handled; an ignored one changes no worker, policy or drop
// count.
void ZnFakeCommPool::SetIgnored(uint32_t message, bool ignored) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (ignored)
        m_ignored.insert(message);
    else
        m_ignored.erase(message);
}

std::vector<ZnFakeCommPool::Received> ZnFakeCommPool::GetReceived() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

std::vector<ZnFakeCommPool::Received> ZnFakeCommPool::GetReceived(uint32_t message) const {
    std::vector<Received> out;
    // Works on the copy that the other overload returns, so moving entries out leaves m_received
    // whole and the lock is already free.
    for (Received& received : GetReceived())
        if (received.message == message)
            out.push_back(std::move(received));
    return out;
}

void ZnFakeCommPool::AddTcpListener(uint16_t port, int32_t service) {
    std::lock_guard<std::mutex> guard(m_lock);
    // Naming a port again replaces its service.
    m_tcpListeners[port] = service;
}

int32_t ZnFakeCommPool::GetDroppedCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_dropped;
}

int32_t ZnFakeCommPool::GetConnectionCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    // Both ends count, so a joined pair adds two. A disconnected worker still counts until it is
    // stopped.
    return static_cast<int32_t>(m_workers.size());
}

bool ZnFakeCommPool::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                                          platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) {
    // Sorts out the pool's own requests first: for every other id wParam must reach the base class
    // with its body not yet taken.
    switch (message) {
    case MSG_RESOLVE_HOST_REQUEST:
    case MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST:
    case MSG_CREATE_CONNECTION_REQUEST:
    case MSG_CONNECT_REQUEST:
    case MSG_ACCEPT_TCP_CONNECTION_RESPONSE:
    case MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE:
    case MSG_SEND_TCP_BUFFER_REQUEST:
    case MSG_SEND_UDP_STREAM_BUFFER_REQUEST:
    case MSG_DISCONNECT_REQUEST:
    case MSG_STOP_CONNECTION_REQUEST:
    case MSG_SET_CONNECTION_PARAMETERS_REQUEST:
    case MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST:
        break;
    default:
        return CZnBaseModuleThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(wParam);
    std::lock_guard<std::mutex> guard(m_lock);
    if (!body) {
        Drop();
        return true;
    }
    const auto* withBuffer = dynamic_cast<const CZnParamMessageWithBuffer*>(body.get());
    // Recorded before the handler runs, because handlers add result keys to the body and give it
    // away. The copy is a plain CZnParamMessage without the buffer, so the payload size is noted
    // separately.
    m_received.push_back({message, *body, withBuffer ? withBuffer->GetBuffer().GetUnreadCount() : 0});
    if (m_ignored.count(message))
        return true;
    switch (message) {
    case MSG_RESOLVE_HOST_REQUEST: OnResolve(std::move(body)); break;
    case MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST: OnRegisterPolicy(std::move(body)); break;
    case MSG_CREATE_CONNECTION_REQUEST: OnCreate(std::move(body)); break;
    case MSG_CONNECT_REQUEST: OnConnect(std::move(body)); break;
    case MSG_ACCEPT_TCP_CONNECTION_RESPONSE:
    case MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE: OnAcceptResponse(std::move(body)); break;
    case MSG_SEND_TCP_BUFFER_REQUEST:
    case MSG_SEND_UDP_STREAM_BUFFER_REQUEST: OnSend(message, std::move(body)); break;
    case MSG_DISCONNECT_REQUEST:
    case MSG_STOP_CONNECTION_REQUEST: OnClose(message, std::move(body)); break;
    case MSG_SET_CONNECTION_PARAMETERS_REQUEST: OnSetParameters(std::move(body)); break;
    // Only MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST gets here. An id added to the first switch needs
    // its own case in this one, or it would be answered as that request.
    default: OnRetrieveUnicastTransport(std::move(body)); break;
    }
    return true;
}

ZnFakeCommPool::Worker* ZnFakeCommPool::FindWorker(uint32_t id) {
    auto it = m_workers.find(id);
    return it == m_workers.end() ? nullptr : &it->second;
}

void ZnFakeCommPool::OnResolve(std::unique_ptr<CZnParamMessage> body) {
    ZnResolveHostRequest request;
    if (!ReadResolveHostRequest(*body, request))
        return Drop();
    // No name service is asked: just these two exact spellings resolve, and any other name is
    // answered with kHostNotFound.
    const bool known = request.hostName == u"localhost" || request.hostName == u"127.0.0.1";
    AddResolveHostResult(*body, known,
                         MakeIpv4SockAddr(kLoopback, static_cast<uint16_t>(request.hostPort)), kHostNotFound);
    PostProtocolMessage(request.replyThread, MSG_RESOLVE_HOST_RESPONSE, std::move(body));
}

void ZnFakeCommPool::OnRegisterPolicy(std::unique_ptr<CZnParamMessage> body) {
    ZnAcceptPolicy policy;
    if (!ReadRegisterAcceptPolicyRequest(*body, policy))
        return Drop();
    // Policies are kept in order of arrival, and OnConnect takes the first that matches, so a
    // later duplicate has no effect.
    m_policies.push_back(policy);
    AddRegisterAcceptPolicyResult(*body);
    PostProtocolMessage(policy.masterThread, MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE, std::move(body));
}

void ZnFakeCommPool::OnCreate(std::unique_ptr<CZnParamMessage> body) {
    ZnCreateConnectionRequest request;
    if (!ReadCreateConnectionRequest(*body, request))
        return Drop();
    // Another kind gets no answer, as in the real pool.
    if (request.connectionKind != ZN_CONNECTION_KIND_TCP && request.connectionKind != ZN_CONNECTION_KIND_UDP_STREAM)
        return Drop();
    // Active and passive workers share one counter that starts at 0x10000, which leaves 0 free to
    // mean "no peer". After one create (65536), its connect gives the passive end 65537.
    const uint32_t id = m_nextId++;
    Worker& worker = m_workers[id];
    worker.kind = request.connectionKind;
    worker.masterConnectionId = request.masterConnectionId;
    worker.masterThread = request.masterThread;
    AddCreateConnectionResult(*body, id, GetThreadId());
    PostProtocolMessage(request.masterThread, MSG_CREATE_CONNECTION_RESPONSE, std::move(body));
}

// Ends a pending connect with either outcome. The connected flag follows the result, so a refusal
// also clears it; a worker that is gone gets no answer.
void ZnFakeCommPool::AnswerConnect(uint32_t activeId, int32_t result) {
    Worker* active = FindWorker(activeId);
    if (!active)
        return;
    ZnConnectResponse response{activeId, active->masterConnectionId, result, active->localAddress,
                               active->remoteAddress};
    active->connected = result == ZN_CONNECTION_RESULT_SUCCESS;
    PostProtocolMessage(active->masterThread, MSG_CONNECT_RESPONSE, BuildConnectResponse(response));
}

void ZnFakeCommPool::OnConnect(std::unique_ptr<CZnParamMessage> body) {
    ZnConnectRequest request;
    Worker* active = nullptr;
    // The lookup runs only after a successful read, since it needs the id the read filled in.
    if (!ReadConnectRequest(*body, request) || !(active = FindWorker(request.workerConnectionId)))
        return Drop();
    const uint16_t port = GetSockAddrBufferPort(request.remoteAddress);
    const bool tcp = IsTcpKind(active->kind);
    int32_t service = request.service;
    if (tcp) {
        auto listener = m_tcpListeners.find(port);
        // For TCP the listener's service replaces the one in the request. A port without a
        // listener gives -1, so the connect is refused unless a policy was registered for -1.
        service = listener == m_tcpListeners.end() ? -1 : listener->second;
    }
    const ZnAcceptPolicy* policy = nullptr;
    for (const ZnAcceptPolicy& candidate : m_policies) {
        // The accept flag counts for reliable UDP only; a TCP policy matches by transport and
        // service alone.
        const bool matches = tcp ? candidate.transport == ZN_POLICY_TRANSPORT_TCP && candidate.service == service
                                 : candidate.transport == ZN_POLICY_TRANSPORT_UDP_STREAM &&
                                       candidate.acceptFlag == 1 && candidate.service == service;
        if (matches) {
            policy = &candidate;
            break;
        }
    }
    const uint32_t activeId = request.workerConnectionId;
    active->remoteAddress = request.remoteAddress;
    // Makes up a local port from the id: 65536 gives 40000, and the largest is 40000 + 16383 =
    // 56383, which still fits in 16 bits. It is set before the policy check, so a refusal carries
    // both addresses too.
    active->localAddress = MakeIpv4SockAddr(kLoopback, static_cast<uint16_t>(40000 + (activeId & 0x3FFF)));
    if (!policy)
        return AnswerConnect(activeId, ZN_CONNECTION_RESULT_REFUSED);

    const uint32_t passiveId = m_nextId++;
    // Adding to a std::map moves no other element, so `active` stays valid here.
    Worker& passive = m_workers[passiveId];
    passive.kind = active->kind;
    passive.peer = activeId;
    // The passive end sees the same addresses mirrored. If worker 65536 connects to port 8080, its
    // local port is 40000, so the passive end has 8080 as local and 40000 as remote port.
    passive.localAddress = active->remoteAddress;
    passive.remoteAddress = active->localAddress;
    active->peer = passiveId;
    ZnAcceptConnectionRequest accept{service, passiveId, passive.remoteAddress, passive.localAddress};
    // The connect stays unanswered until OnAcceptResponse. Until then the passive worker has a
    // peer but a masterThread of 0, which marks it as waiting.
    PostProtocolMessage(policy->masterThread,
                        tcp ? MSG_ACCEPT_TCP_CONNECTION_REQUEST : MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST,
                        BuildAcceptConnectionRequest(accept, tcp));
}

void ZnFakeCommPool::OnAcceptResponse(std::unique_ptr<CZnParamMessage> body) {
    ZnAcceptConnectionResponse response;
    if (!ReadAcceptConnectionResponse(*body, response))
        return Drop();
    // An answer built on the request's body names its worker; a bare one belongs to
    // the oldest passive worker still waiting.
    Worker* passive = nullptr;
    uint32_t passiveId = 0;
    if (body->HasParam(PARAM_WORKER_CONNECTION_ID)) {
        passiveId = body->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
        passive = FindWorker(passiveId);
    } else {
        // Ids only grow and the map runs in id order, so the first match is the oldest.
        for (auto& [id, worker] : m_workers)
            if (worker.peer != 0 && worker.masterThread == 0 && !worker.connected) {
                passive = &worker;
                passiveId = id;
                break;
            }
    }
    // Also checks a worker named by id: one already accepted has a master thread, and one whose
    // active end closed has lost its peer. A second or late answer is dropped.
    if (!passive || passive->masterThread != 0 || passive->peer == 0)
        return Drop();
    const uint32_t activeId = passive->peer;
    if (response.result != ZN_CONNECTION_RESULT_SUCCESS) {
        // `passive` dangles after this erase, so the peer id was copied first. The active worker
        // stays in the table without a peer and may connect again.
        m_workers.erase(passiveId);
        if (Worker* active = FindWorker(activeId))
            active->peer = 0;
        return AnswerConnect(activeId, ZN_CONNECTION_RESULT_REFUSED);
    }
    passive->masterConnectionId = response.masterConnectionId;
    passive->masterThread = response.masterThread;
    // OnSend needs this flag on both ends; AnswerConnect sets the active one.
    passive->connected = true;
    AnswerConnect(activeId, ZN_CONNECTION_RESULT_SUCCESS);
}

void ZnFakeCommPool::OnSend(platform::UINT message, std::unique_ptr<CZnParamMessage> body) {
    auto* withBuffer = dynamic_cast<CZnParamMessageWithBuffer*>(body.get());
    uint32_t id = 0;
    Worker* sender = nullptr;
    // Both ends must be connected. A peer of 0 finds no worker, because no id is 0.
    if (!withBuffer || !ReadWorkerConnectionId(*body, id) || !(sender = FindWorker(id)) || !sender->connected)
        return Drop();
    Worker* receiver = FindWorker(sender->peer);
    if (!receiver || !receiver->connected)
        return Drop();
    const ZnByteBuffer& payload = withBuffer->GetBuffer();
    // The arrival id follows the request's id, not the worker's kind. The sender itself gets no
    // answer.
    const platform::UINT arrival =
        message == MSG_SEND_TCP_BUFFER_REQUEST ? MSG_RECEIVE_TCP_BUFFER_REQUEST : MSG_RECEIVE_UDP_STREAM_BUFFER_REQUEST;
    PostProtocolMessage(receiver->masterThread, arrival,
                        BuildReceiveBufferRequest(receiver->masterConnectionId, payload.GetReadPointer(),
                                                  payload.GetUnreadCount()));
}

void ZnFakeCommPool::NotifyPeerGone(uint32_t id) {
    Worker* worker = FindWorker(id);
    if (!worker)
        return;
    // The peer must be found before the link is cleared. A second call finds no peer, so a
    // disconnect followed by a stop notifies the other side just once.
    Worker* peer = FindWorker(worker->peer);
    worker->peer = 0;
    worker->connected = false;
    if (!peer)
        return;
    peer->peer = 0;
    // A passive end still waiting for its accept answer is unlinked without a message; its later
    // answer then fails the peer test in OnAcceptResponse.
    if (peer->connected && peer->masterThread != 0)
        PostProtocolMessage(peer->masterThread, MSG_DISCONNECT_REQUEST,
                            BuildMasterConnectionNotify(peer->masterConnectionId));
    peer->connected = false;
}

void ZnFakeCommPool::OnClose(platform::UINT message, std::unique_ptr<CZnParamMessage> body) {
    uint32_t id = 0;
    Worker* worker = nullptr;
    if (!ReadWorkerConnectionId(*body, id) || !(worker = FindWorker(id)))
        return Drop();
    // Copied now, because a stop erases the worker before the answer is posted.
    const uint32_t masterThread = worker->masterThread;
    AddWorkerConnectionResult(*body, worker->masterConnectionId, ZN_CONNECTION_RESULT_SUCCESS);
    // Has to come before the erase, since it finds the worker by id. A disconnect keeps the
    // worker, so that a later stop can still name it; after a stop the id is unknown and further
    // requests for it are dropped.
    NotifyPeerGone(id);
    if (message == MSG_STOP_CONNECTION_REQUEST)
        m_workers.erase(id);
    PostProtocolMessage(masterThread,
                        message == MSG_DISCONNECT_REQUEST ? MSG_DISCONNECT_RESPONSE : MSG_STOP_CONNECTION_RESPONSE,
                        std::move(body));
}

// Checks only that the worker exists. The parameters are not applied and no answer is posted.
void ZnFakeCommPool::OnSetParameters(std::unique_ptr<CZnParamMessage> body) {
    uint32_t id = 0;
    if (!ReadWorkerConnectionId(*body, id) || !FindWorker(id))
        Drop();
}

void ZnFakeCommPool::OnRetrieveUnicastTransport(std::unique_ptr<CZnParamMessage> body) {
    const uint32_t replyThread = body->GetParamUInt(PARAM_REPLY_THREAD);
    if (replyThread == 0)
        return Drop();
    std::u16string url;
    // The map is ordered by port, so the lowest port with service 4 wins: with 9000 and 8080 both
    // on it, the URL names 8080.
    for (const auto& [port, service] : m_tcpListeners)
        if (service == 4) {
            url = u"http://127.0.0.1:" + platform::Utf8ToUtf16(std::to_string(port));
            break;
        }
    // Without such a listener the request is still answered, with a null URL.
    AddRetrieveUnicastTransportResult(*body, url.empty() ? nullptr : &url);
    PostProtocolMessage(replyThread, MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE, std::move(body));
}
