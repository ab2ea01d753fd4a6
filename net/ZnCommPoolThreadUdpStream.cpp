// Reliable UDP streams over the comm pool's UDP listeners. The transport itself (packets,
// sequence state, retransmission) is the ZnUdpStream engine that each stream connection
// holds; this file joins it to the worker connections: it finds and locks them, moves
// their commands and states, and talks to the masters.
#include "net/ZnCommPoolThread.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnScrambler.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnObjectPin.h"
#include "net/ZnOuterAddrAnalysisObject.h"
#include "net/ZnParamMessageWithBuffer.h"
#include "net/ZnUdpStreamDispatch.h"
#include "net/ZnWorkerConnectionUdp.h"
#include "net/ZnWorkerConnectionUdpStream.h"
#include "platform/Clock.h"

namespace {

using WC = CZnWorkerConnection;
using Stream = CZnWorkerConnection_UdpStream;
using Lock = std::lock_guard<std::recursive_mutex>;

// The datagram that the calling I/O worker is handling: what is sent back to its source
// meanwhile is an answer, paid for from the source's account with the listener.
struct AnsweringDatagram {
    CZnWorkerConnection_UdpListen* listener = nullptr;
    std::span<const uint8_t> source;
    uint32_t now = 0;
};
thread_local AnsweringDatagram* t_answering = nullptr;

class AnsweringScope {
public:
    explicit AnsweringScope(AnsweringDatagram& datagram) : m_previous(t_answering) { t_answering = &datagram; }
    ~AnsweringScope() { t_answering = m_previous; }
    AnsweringScope(const AnsweringScope&) = delete;
    AnsweringScope& operator=(const AnsweringScope&) = delete;

private:
    AnsweringDatagram* m_previous;
};

// Whether a packet may leave towards `to`: stream data always may (it is bounded by what
// the master queued and the peer's window); anything else sent to the source of the
// datagram being handled must fit that source's account.
bool MayAnswer(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message, const ZnByteBuffer& datagram,
               std::span<const uint8_t> to)
{
    const AnsweringDatagram* answering = t_answering;
    if (!answering || answering->listener != listener || CompareSockAddrBuffers(answering->source, to) != 2)
        return true;
    if (message.GetParamUInt(PARAM_MESSAGE_KIND) == UDP_STREAM_DATA_REQUEST)
        return true;
    const bool refusal = message.HasNumericParam(PARAM_RESULT) && message.GetParamUInt(PARAM_RESULT) != 0;
    return listener->GetAnswerLedger().TryAnswer(to, static_cast<size_t>(datagram.GetUnreadCount()), refusal,
                                                 answering->now);
}

// The not-yet-accepted table of a stream's listener, with the listener pinned.
template <class Work>
void WithHalfOpenTable(uint32_t listenerIndex, Work work)
{
    ZnObjectPin<CZnWorkerConnection_UdpListen> listener(listenerIndex);
    if (listener)
        work(listener->GetHalfOpenTable());
}

bool IsWaitingForAccept(uint32_t id)
{
    ZnObjectPin<Stream> stream(id);
    if (!stream || stream->GetCommand() != WC::COMMAND_ACCEPT)
        return false;
    const int32_t state = stream->GetState();
    return state == WC::STATE_ACCEPT_PREPARE || state == WC::STATE_ACCEPT_REQUEST ||
           state == WC::STATE_ACCEPT_WAIT || state == WC::STATE_ACCEPT_SUCCESS;
}

// Send function of an engine: from the stream's listener to its remote address.
ZnUdpStream::SendPacket MakeSender(CZnCommPoolThread* pool, uint32_t listenerIndex, std::vector<uint8_t> to)
{
    return [pool, listenerIndex, to = std::move(to)](const CZnParamMessage& message) {
        ZnObjectPin<CZnWorkerConnection_UdpListen> listener(listenerIndex);
        return listener && pool->SendUdpMessageTo(listener.Get(), message, to);
    };
}

void ApplyOutcome(CZnCommPoolThread* pool, Stream* stream, ZnUdpStream& engine, const ZnUdpStream::Outcome& outcome);
void AcceptStream(CZnCommPoolThread* pool, CZnWorkerConnection_UdpListen* listener, const ZnUdpStreamPacket& request,
                  std::span<const uint8_t> source, uint32_t now);

// The datagram handling of one listener, for the dispatch.
class PoolListenerHost : public ZnUdpStreamListenerHost {
public:
    PoolListenerHost(CZnCommPoolThread* pool, CZnWorkerConnection_UdpListen* listener)
        : m_pool(pool), m_listener(listener)
    {
    }

    bool SendFromListener(const CZnParamMessage& message, std::span<const uint8_t> to) override
    {
        return m_pool->SendUdpMessageTo(m_listener, message, std::vector<uint8_t>(to.begin(), to.end()));
    }

    Lookup RunOnStream(uint32_t id, std::span<const uint8_t> source,
                       const std::function<void(ZnUdpStream&, bool)>& work) override
    {
        ZnObjectPin<Stream> stream(id);
        if (!stream)
            return kNoStream;
        Lock guard(m_pool->GetConnectionLock(stream.Get()));
        if (!stream->HasEngine() || stream->GetState() == WC::STATE_STOPPED)
            return kNoStream;
        if (CompareSockAddrBuffers(stream->GetRemoteAddress(), source) != 2)
            return kOtherSource;
        m_current = stream.Get();
        stream->RunEngine([&](ZnUdpStream& engine) {
            work(engine, stream->GetListenerIndex() == m_listener->GetObjectIndex());
        });
        m_current = nullptr;
        return kRan;
    }

    void OnConnectRequest(const ZnUdpStreamPacket& request, std::span<const uint8_t> source, uint32_t now) override
    {
        AcceptStream(m_pool, m_listener, request, source, now);
    }

    void OnStreamOutcome(ZnUdpStream& engine, const ZnUdpStream::Outcome& outcome) override
    {
        if (m_current)
            ApplyOutcome(m_pool, m_current, engine, outcome);
    }

    void OnOuterAddressReport(ZnOuterAddressReportKind kind, std::span<const uint8_t> peer,
                              std::span<const uint8_t> reported) override
    {
        m_pool->RecordOuterAddressReport(m_listener, kind, peer, reported);
    }

private:
    CZnCommPoolThread* m_pool;
    CZnWorkerConnection_UdpListen* m_listener;
    Stream* m_current = nullptr;
};

void ApplyOutcome(CZnCommPoolThread* pool, Stream* stream, ZnUdpStream& engine, const ZnUdpStream::Outcome& outcome)
{
    switch (outcome.event) {
    case ZnUdpStream::kNoEvent:
        break;
    case ZnUdpStream::kConnected:
        if (stream->GetCommand() != WC::COMMAND_CONNECT || stream->GetState() != WC::STATE_CONNECT_WAIT) {
            // A late answer to a connect that already failed: close the peer's half.
            engine.SendDisconnectRequest();
            stream->SetVirtualSocketState(VIRTUAL_SOCKET_STATE_CLOSED);
            break;
        }
        pool->OnConnect_UdpStream(stream, 0);
        break;
    case ZnUdpStream::kConnectFailed:
        pool->OnConnect_UdpStream(stream, outcome.result);
        break;
    case ZnUdpStream::kAccepted:
        // Still counted until its master accepts it, but no longer half-open.
        WithHalfOpenTable(stream->GetListenerIndex(),
                          [&](ZnUdpStreamHalfOpenTable& table) { table.MarkCompleted(stream->GetObjectIndex()); });
        pool->OnAccept_UdpStream(stream, 0);
        break;
    case ZnUdpStream::kDelivered:
        pool->OnReceive_UdpStream(stream);
        break;
    case ZnUdpStream::kPeerGone:
        pool->HandleConnectionFailure(stream);
        break;
    case ZnUdpStream::kPeerDisconnect:
        stream->SetCommand(WC::COMMAND_DISCONNECT);
        pool->RunConnectionSteps(stream);
        break;
    case ZnUdpStream::kDisconnected:
        if (stream->GetState() == WC::STATE_DISCONNECT_WAIT && stream->GetCommand() == WC::COMMAND_DISCONNECT) {
            stream->SetState(WC::STATE_DISCONNECT_SUCCESS_ACTIVE);
            pool->RunConnectionSteps(stream);
        }
        break;
    }
}

// Ends the oldest stream of the table whose peer has not completed the handshake; false
// when every stream in it has. The stream's state is read under its lock before its
// entry goes, so a handshake completing at the same moment keeps its place in the
// count (the entry is then only marked completed, and the caller asks again).
bool GiveUpOldestHalfOpen(CZnCommPoolThread* pool, ZnUdpStreamHalfOpenTable& halfOpen)
{
    const uint32_t oldest = halfOpen.OldestHalfOpen();
    if (oldest == 0)
        return false;
    ZnObjectPin<Stream> stream(oldest);
    if (!stream) {
        halfOpen.Remove(oldest);
        return true;
    }
    Lock guard(pool->GetConnectionLock(stream.Get()));
    if (stream->GetCommand() == WC::COMMAND_ACCEPT && stream->GetState() == WC::STATE_ACCEPT_PREPARE) {
        halfOpen.Remove(oldest);
        pool->HandleConnectionFailure(stream.Get());
    } else {
        halfOpen.MarkCompleted(oldest);
    }
    return true;
}

// A passive stream for a peer's ConnectRequest: matched against the reliable-UDP
// accept policies by service and name, bounded by the listener's half-open table.
void AcceptStream(CZnCommPoolThread* pool, CZnWorkerConnection_UdpListen* listener, const ZnUdpStreamPacket& request,
                  std::span<const uint8_t> source, uint32_t now)
{
    const std::u16string name = ZnToUpper(request.serviceName);
    ZnAcceptConnectionPolicy policy;
    const bool found = pool->FindAcceptPolicy(
        [&](const ZnAcceptConnectionPolicy& p) {
            return p.transport == ZN_POLICY_TRANSPORT_UDP_STREAM && p.acceptFlag == 1 && p.service == request.service &&
                   (p.serviceName.empty() || ZnToUpper(p.serviceName).find(name) != std::u16string::npos);
        },
        policy);
    if (!found || policy.masterThread == 0) {
        CZnParamMessage refusal;
        BuildConnectRefusal(refusal, request.senderId);
        pool->SendUdpMessageTo(listener, refusal, std::vector<uint8_t>(source.begin(), source.end()));
        return;
    }
    // One ConnectRequest of this listener at a time: its checks and its stream's
    // admission see one count.
    std::lock_guard<std::mutex> accepting(listener->GetAcceptLock());
    ZnUdpStreamHalfOpenTable& halfOpen = listener->GetHalfOpenTable();
    if (const uint32_t existing = halfOpen.Find(source, request.senderId)) {
        // Our answer was lost: the peer asks again for the same stream.
        ZnObjectPin<Stream> stream(existing);
        if (stream) {
            Lock guard(pool->GetConnectionLock(stream.Get()));
            if (stream->HasEngine())
                stream->RunEngine([](ZnUdpStream& engine) { engine.SendConnectAccept(); });
        }
        return;
    }
    // A flood of requests: beyond its own share a source is not answered, and a full
    // table makes room by giving up its oldest half-open stream, so that peers that do
    // complete their handshake still get in.
    if (halfOpen.GetSourceCount(source) >= halfOpen.GetSourceLimit())
        return;
    while (halfOpen.GetCount() >= halfOpen.GetLimit())
        if (!GiveUpOldestHalfOpen(pool, halfOpen))
            return;
    auto* stream = new CZnWorkerConnection_UdpStreamPassive;
    std::vector<uint8_t> peer(source.begin(), source.end());
    stream->SetCommand(WC::COMMAND_ACCEPT);
    stream->SetState(WC::STATE_ACCEPT_PREPARE);
    stream->SetMaster(0, policy.masterThread);
    stream->SetService(request.service);
    stream->SetListenerIndex(listener->GetObjectIndex());
    stream->GetRemoteAddress() = peer;
    if (!pool->AddConnection(CZnCommPoolThread::GROUP_UDP_STREAM_PASSIVE, stream))
        return;
    const uint32_t id = stream->GetObjectIndex();
    if (halfOpen.Add(source, request.senderId, id) != ZnUdpStreamHalfOpenTable::kAdded) {
        Lock guard(pool->GetConnectionLock(stream));
        pool->HandleConnectionFailure(stream);
        return;
    }
    Lock guard(pool->GetConnectionLock(stream));
    stream->ResetEngine(MakeSender(pool, listener->GetObjectIndex(), peer), &pool->GetStreamTimerList());
    stream->RunEngine([&](ZnUdpStream& engine) {
        engine.Accept(request.senderId, request.service, pool->NextInitialSequenceNumber(), now);
    });
}

// Runs a send of the engine, under the stream's lock held by the caller; false
// without an engine.
template <class Send>
bool RunOnEngine(CZnWorkerConnection_UdpStream* stream, Send send)
{
    bool sent = false;
    if (stream->HasEngine())
        stream->RunEngine([&](ZnUdpStream& engine) { sent = send(engine); });
    return sent;
}

// Runs `work` on every stream on the timers' list, each under its lock; a stream
// that has nothing left for the timers leaves the list, and one that is gone is
// dropped from it.
template <class Work>
void ForEachStream(CZnCommPoolThread* pool, Work work)
{
    ZnUdpStreamTimerList& list = pool->GetStreamTimerList();
    for (const uint32_t id : list.Snapshot()) {
        ZnObjectPin<Stream> stream(id);
        if (!stream) {
            list.Leave(id);
            continue;
        }
        Lock streamGuard(pool->GetConnectionLock(stream.Get()));
        if (!stream->HasEngine() || stream->GetState() == WC::STATE_STOPPED) {
            list.Leave(id);
            continue;
        }
        stream->RunEngine([&](ZnUdpStream& engine) { work(stream.Get(), engine); });
        stream->LeaveTimersIfQuiet();
    }
}

} // namespace

void CZnCommPoolThread::OnReceive_UdpListen(CZnWorkerConnection_UdpListen* listener, const uint8_t* data,
                                            int32_t length, const uint8_t* source, int32_t sourceLength)
{
    if (!listener || !data || length <= 0 || !source || sourceLength <= 0)
        return;
    const std::span<const uint8_t> from(source, static_cast<size_t>(sourceLength));
    const uint32_t now = platform::GetTickCount();
    listener->GetAnswerLedger().OnReceived(from, static_cast<size_t>(length), now);
    AnsweringDatagram answering{listener, from, now};
    AnsweringScope scope(answering);
    PoolListenerHost host(this, listener);
    HandleUdpStreamDatagram(host, std::span<const uint8_t>(data, static_cast<size_t>(length)), from, now);
}

void CZnCommPoolThread::OnReceive_UdpStream(CZnWorkerConnection_UdpStream* stream)
{
    if (!stream->HasEngine() || stream->GetEngine().GetDelivery().IsEmpty())
        return;
    const int32_t state = stream->GetState();
    // A passive stream on its way to its master keeps the bytes; they go out once it is
    // connected (the send timer looks again).
    if (state == WC::STATE_ACCEPT_REQUEST || state == WC::STATE_ACCEPT_WAIT || state == WC::STATE_ACCEPT_SUCCESS)
        return;
    if (state != WC::STATE_CONNECTED || stream->GetMasterConnectionId() == 0 || stream->GetMasterThread() == 0) {
        HandleConnectionFailure(stream);
        return;
    }
    auto body = std::make_unique<CZnParamMessageWithBuffer>();
    ZnByteBuffer::MoveUnreadTo(stream->GetEngine().GetDelivery(), body->GetBuffer());
    if (!HoldReceiveBacklog(stream, *body)) {
        HandleConnectionFailure(stream);
        return;
    }
    if (stream->IsScrambled())
        ScrambleByteBuffer(body->GetBuffer(), stream->ReceiveKeyPosition());
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, stream->GetMasterConnectionId());
    PostToMaster(stream, MSG_RECEIVE_UDP_STREAM_BUFFER_REQUEST, std::move(body));
}

void CZnCommPoolThread::OnConnect_UdpStream(CZnWorkerConnection_UdpStream* stream, int32_t result)
{
    if (stream->GetCommand() != WC::COMMAND_CONNECT)
        return;
    stream->SetState(result == 0 ? WC::STATE_CONNECT_SUCCESS : WC::STATE_CONNECT_FAIL);
    RunConnectionSteps(stream);
}

void CZnCommPoolThread::OnAccept_UdpStream(CZnWorkerConnection_UdpStream* stream, int32_t result)
{
    if (stream->GetCommand() != WC::COMMAND_ACCEPT || stream->GetState() != WC::STATE_ACCEPT_PREPARE)
        return;
    if (result != 0) {
        HandleConnectionFailure(stream);
        return;
    }
    stream->SetState(WC::STATE_ACCEPT_REQUEST);
    RunConnectionSteps(stream);
}

void CZnCommPoolThread::OnSendUdpStreamBufferRequest(std::unique_ptr<CZnParamMessage> body)
{
    auto* carrier = dynamic_cast<CZnParamMessageWithBuffer*>(body.get());
    if (!carrier || !body->HasNumericParam(PARAM_WORKER_CONNECTION_ID)) {
        ZN_DEBUG_FLAG("stream send request without a buffer or a connection");
        return;
    }
    ZnObjectPin<Stream> stream(body->GetParamUInt(PARAM_WORKER_CONNECTION_ID));
    if (!stream)
        return;
    Lock guard(GetConnectionLock(stream.Get()));
    if (!stream->HasEngine())
        return;
    if (stream->GetCommand() != WC::COMMAND_STANDBY || stream->GetState() != WC::STATE_CONNECTED) {
        ZN_DEBUG_FLAG("stream send request on a stream that is not connected");
        return;
    }
    QueueUdpStreamData(stream.Get(), carrier->GetBuffer(), body->GetParamUInt(PARAM_FLAGS));
}

void CZnCommPoolThread::QueueUdpStreamData(CZnWorkerConnection_UdpStream* stream, ZnByteBuffer& data, uint32_t flags)
{
    if (!stream->HasEngine() || data.IsEmpty())
        return;
    if (stream->IsScrambled())
        ScrambleByteBuffer(data, stream->SendKeyPosition());
    const bool delay = (flags & 2) != 0;
    stream->RunEngine([&](ZnUdpStream& engine) {
        engine.Queue(std::span<const uint8_t>(data.GetReadPointer(), static_cast<size_t>(data.GetUnreadCount())),
                     delay, platform::GetTickCount());
    });
}

void CZnCommPoolThread::OnTimer_DelaySendAck()
{
    ForEachStream(this, [](Stream*, ZnUdpStream& engine) { engine.SendDelayedAck(); });
}

void CZnCommPoolThread::OnTimer_DelaySendData()
{
    const uint32_t now = platform::GetTickCount();
    ForEachStream(this, [this, now](Stream* stream, ZnUdpStream& engine) {
        engine.TrySend(now);
        // Bytes held while the accept was pending go out once the stream is connected.
        if (stream->GetState() == WC::STATE_CONNECTED && !engine.GetDelivery().IsEmpty())
            OnReceive_UdpStream(stream);
    });
    // Streams that ended on a way the command machine does not report.
    GetGroupGroup(GROUP_UDP_LISTEN).ForEachConnection<CZnWorkerConnection_UdpListen>(
        [](CZnWorkerConnection_UdpListen* listener) { listener->GetHalfOpenTable().Prune(IsWaitingForAccept); });
}

void CZnCommPoolThread::OnTimer_RetransmitUdpPacket()
{
    const uint32_t now = platform::GetTickCount();
    ForEachStream(this, [this, now](Stream* stream, ZnUdpStream& engine) {
        const ZnUdpStream::Outcome outcome = engine.OnRetransmitTimer(now);
        if (outcome.event != ZnUdpStream::kNoEvent)
            ApplyOutcome(this, stream, engine, outcome);
    });
}

bool CZnCommPoolThread::HasUdpStreamWork()
{
    // The streams' quiet spells between two messages are short: the timers rest
    // once no stream has needed them for a second.
    constexpr uint32_t kRestAfterMs = 1000;
    if (!m_streamTimerList.IsQuietFor(kRestAfterMs, platform::GetTickCount()))
        return true;
    return !GetGroupGroup(GROUP_UDP_LISTEN).ForEachConnection<CZnWorkerConnection_UdpListen>(
        [](CZnWorkerConnection_UdpListen* listener) { return listener->GetHalfOpenTable().GetCount() == 0; });
}

CZnHeldTimer* CZnCommPoolThread::FindUdpStreamTimer(int32_t timerId)
{
    for (CZnHeldTimer& timer : m_udpStreamTimers)
        if (timer.GetTimerId() == platform::UINT_PTR(timerId))
            return &timer;
    return nullptr;
}

uint32_t CZnCommPoolThread::NextInitialSequenceNumber()
{
    const uint32_t counter = m_initialSequenceCounter.fetch_add(5600) + 5600;
    return platform::GetTickCount() * 5600u + counter;
}

int32_t CZnCommPoolThread::CheckUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive*,
                                                        const ZnConnectRequest& request, uint32_t& listenerIndex)
{
    const uint16_t family = GetSockAddrFamily(request.remoteAddress);
    const int32_t ipVersion = family == kSockAddrFamilyIpv4 ? 4 : family == kSockAddrFamilyIpv6 ? 6 : 0;
    const uint32_t bit = request.service >= 1 && request.service <= 32 ? 1u << (request.service - 1) : 0;
    listenerIndex = 0;
    GetGroupGroup(GROUP_UDP_LISTEN).ForEachConnection<CZnWorkerConnection_UdpListen>(
        [&](CZnWorkerConnection_UdpListen* listener) {
            CZnListenConnectionHelper* helper = listener->GetListenHelper();
            if (helper && listener->HasSocket() && helper->m_ipVersion == ipVersion && helper->m_transport == 2 &&
                (helper->m_servicesMask & bit) != 0)
                listenerIndex = listener->GetObjectIndex();
            return listenerIndex == 0;
        });
    if (listenerIndex == 0)
        return ZN_CONNECTION_RESULT_REFUSED;
    if (IsBlockedIpv4SockAddr(request.remoteAddress))
        return ZN_CONNECTION_RESULT_REFUSED_DESTINATION;
    return ZN_CONNECTION_RESULT_SUCCESS;
}

bool CZnCommPoolThread::StartUdpStreamConnect(CZnWorkerConnection_UdpStreamActive* stream)
{
    ZnObjectPin<CZnWorkerConnection_UdpListen> listener(stream->GetListenerIndex());
    if (!listener) {
        ZN_DEBUG_FLAG("stream connect without its UDP listener");
        return false;
    }
    stream->ResetEngine(MakeSender(this, stream->GetListenerIndex(), stream->GetRemoteAddress()), &m_streamTimerList);
    const uint32_t now = platform::GetTickCount();
    stream->m_connectStartTime = now;
    stream->m_lastConnectRequestTime = now;
    stream->m_retryIntervalMs = CZnWorkerConnection_UdpStreamActive::kFirstRetryIntervalMs;
    bool sent = false;
    stream->RunEngine(
        [&](ZnUdpStream& engine) { sent = engine.Connect(NextInitialSequenceNumber(), stream->GetService(), now); });
    return sent;
}

bool CZnCommPoolThread::SendUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive* stream)
{
    return RunOnEngine(stream, [](ZnUdpStream& engine) { return engine.SendConnectRequest(); });
}

bool CZnCommPoolThread::SendUdpStreamDisconnectRequest(CZnWorkerConnection_UdpStream* stream)
{
    return RunOnEngine(stream, [](ZnUdpStream& engine) { return engine.SendDisconnectRequest(); });
}

bool CZnCommPoolThread::SendDisconnectResponse(CZnWorkerConnection_UdpStream* stream)
{
    return RunOnEngine(stream, [](ZnUdpStream& engine) { return engine.SendDisconnectResponse(UDP_STREAM_RESULT_OK); });
}

bool CZnCommPoolThread::InternalSendUdpMessage(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message,
                                               const uint8_t* address, int32_t addressLength)
{
    ZnByteBuffer datagram;
    if (!EncodeUdpStreamPacket(message, datagram))
        return false;
    // An answer the source has not paid for is held back; to both ends it is a lost
    // datagram, which the handshake and the stream already recover from.
    if (addressLength > 0 &&
        !MayAnswer(listener, message, datagram, std::span<const uint8_t>(address, size_t(addressLength))))
        return true;
    return InternalSendUdpBuffer(listener, datagram, address, addressLength);
}

void CZnCommPoolThread::ForgetPendingAccept(CZnWorkerConnection_UdpStream* stream)
{
    WithHalfOpenTable(stream->GetListenerIndex(),
                      [&](ZnUdpStreamHalfOpenTable& table) { table.Remove(stream->GetObjectIndex()); });
}

bool CZnCommPoolThread::SendUdpMessageTo(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message,
                                         const std::vector<uint8_t>& address)
{
    return InternalSendUdpMessage(listener, message, address.data(), static_cast<int32_t>(address.size()));
}
