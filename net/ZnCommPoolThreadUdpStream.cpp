// Reliable UDP streams over the comm pool's UDP listeners. The transport itself (packets,
// sequence state, retransmission) is ZnUdpStream; this file joins it to the worker
// connections: it finds and locks them, moves their commands and states, keeps the
// fields the command machine and the dumps read in step with the engine, and talks to
// the masters.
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
#include "net/ZnUdpStreamRegistry.h"
#include "net/ZnWorkerConnectionUdp.h"
#include "net/ZnWorkerConnectionUdpStream.h"
#include "platform/Clock.h"

namespace {

using WC = CZnWorkerConnection;
using Stream = CZnWorkerConnection_UdpStream;
using Lock = std::lock_guard<std::recursive_mutex>;

ZnUdpStreamRegistry& Registry()
{
    static ZnUdpStreamRegistry registry;
    return registry;
}

// Send function of an engine: from the stream's listener to its remote address.
ZnUdpStream::SendPacket MakeSender(CZnCommPoolThread* pool, uint32_t listenerIndex, std::vector<uint8_t> to)
{
    return [pool, listenerIndex, to = std::move(to)](const CZnParamMessage& message) {
        ZnObjectPin<CZnWorkerConnection_UdpListen> listener(listenerIndex);
        return listener && pool->SendUdpMessageTo(listener.Get(), message, to);
    };
}

// The engine's state as the command machine and the dumps see it.
void CopyEngineState(Stream& stream, const ZnUdpStream& engine)
{
    if (stream.GetVirtualSocketState() != engine.GetVirtualState())
        stream.SetVirtualSocketState(engine.GetVirtualState());
    stream.SetRemoteSessionIndex(engine.GetRemoteId());
    const ZnUdpStreamSendSide& send = engine.GetSendSide();
    CZnUdpPacketGroup_OutStream& out = stream.GetSendSide();
    out.m_ackReceived = send.HasAckReceived() ? 1 : 0;
    out.m_ackReceivedTime = static_cast<int32_t>(send.GetAckReceivedTime());
    out.m_oldestUnacked = send.GetUnacknowledged();
    out.m_peerWindow = send.GetPeerWindow();
    out.m_nextSequence = send.GetNextToSend();
    out.m_queuedEnd = send.GetQueuedEnd();
    out.m_segmentSize = kUdpStreamSegmentSize;
    out.m_smoothedRtt = send.GetRoundTrip();
    out.m_congestionWindow = send.GetCongestionWindow();
    out.m_slowStartThreshold = send.GetSlowStartThreshold();
    out.m_duplicateAcks = send.GetDuplicateCount();
    const ZnUdpStreamReceiveSide& receive = engine.GetReceiveSide();
    CZnUdpPacketGroup_InStream& in = stream.GetReceiveSide();
    in.m_dataReceived = receive.HasReceivedData() ? 1 : 0;
    in.m_dataReceivedTime = static_cast<int32_t>(receive.GetDataReceivedTime());
    in.m_nextExpectedSequence = receive.GetNextExpected();
    in.m_lastAckSent = receive.GetLastAckSent();
    in.m_receiveWindow = static_cast<int32_t>(receive.GetWindow());
    in.m_packetsSinceAck = receive.GetPacketsSinceAck();
}

// The command machine may have moved the virtual state (close, stop, idle).
void TakeConnectionState(const Stream& stream, ZnUdpStream& engine)
{
    if (engine.GetVirtualState() != stream.GetVirtualSocketState())
        engine.SetVirtualState(stream.GetVirtualSocketState(), stream.GetVirtualSocketStateTime());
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
        std::shared_ptr<ZnUdpStream> engine = Registry().Find(id);
        if (!stream || !engine)
            return kNoStream;
        Lock guard(m_pool->GetConnectionLock(stream.Get()));
        if (stream->GetState() == WC::STATE_STOPPED)
            return kNoStream;
        if (CompareSockAddrBuffers(stream->GetRemoteAddress(), source) != 2)
            return kOtherSource;
        TakeConnectionState(*stream.Get(), *engine);
        m_current = stream.Get();
        work(*engine, stream->GetListenerIndex() == m_listener->GetObjectIndex());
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
    CopyEngineState(*stream, engine);
    switch (outcome.event) {
    case ZnUdpStream::kNoEvent:
        break;
    case ZnUdpStream::kConnected:
        if (stream->GetCommand() != WC::COMMAND_CONNECT || stream->GetState() != WC::STATE_CONNECT_WAIT) {
            // A late answer to a connect that already failed: close the peer's half.
            engine.SendDisconnectRequest();
            engine.SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, platform::GetTickCount());
            CopyEngineState(*stream, engine);
            break;
        }
        pool->OnConnect_UdpStream(stream, 0);
        break;
    case ZnUdpStream::kConnectFailed:
        pool->OnConnect_UdpStream(stream, outcome.result);
        break;
    case ZnUdpStream::kAccepted:
        Registry().HalfOpen(stream->GetListenerIndex()).Remove(stream->GetObjectIndex());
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
    ZnUdpStreamHalfOpenTable& halfOpen = Registry().HalfOpen(listener->GetObjectIndex());
    if (const uint32_t existing = halfOpen.Find(source, request.senderId)) {
        // Our answer was lost: the peer asks again for the same stream.
        ZnObjectPin<Stream> stream(existing);
        std::shared_ptr<ZnUdpStream> engine = Registry().Find(existing);
        if (stream && engine) {
            Lock guard(pool->GetConnectionLock(stream.Get()));
            engine->SendConnectAccept();
        }
        return;
    }
    if (halfOpen.GetCount() >= halfOpen.GetLimit())
        return; // a flood of requests: the excess is dropped unanswered
    auto* stream = new CZnWorkerConnection_UdpStreamPassive;
    std::vector<uint8_t> peer(source.begin(), source.end());
    stream->SetCommand(WC::COMMAND_ACCEPT);
    stream->SetState(WC::STATE_ACCEPT_PREPARE);
    stream->SetMaster(0, policy.masterThread);
    stream->SetService(request.service);
    stream->SetRemoteSessionIndex(request.senderId);
    stream->SetListenerIndex(listener->GetObjectIndex());
    stream->GetRemoteAddress() = peer;
    if (!pool->AddConnection(CZnCommPoolThread::GROUP_UDP_STREAM_PASSIVE, stream))
        return;
    const uint32_t id = stream->GetObjectIndex();
    if (!halfOpen.Add(source, request.senderId, id)) {
        Lock guard(pool->GetConnectionLock(stream));
        pool->HandleConnectionFailure(stream);
        return;
    }
    auto engine = std::make_shared<ZnUdpStream>(id, peer, MakeSender(pool, listener->GetObjectIndex(), peer));
    Registry().Add(id, engine);
    Lock guard(pool->GetConnectionLock(stream));
    engine->Accept(request.senderId, request.service, pool->NextInitialSequenceNumber(), now);
    CopyEngineState(*stream, *engine);
}

// Runs `work` on every stream of the stream groups, group by group under its lock.
template <class Work>
void ForEachStream(CZnCommPoolThread* pool, Work work)
{
    for (int32_t index : {CZnCommPoolThread::GROUP_UDP_STREAM_ACTIVE, CZnCommPoolThread::GROUP_UDP_STREAM_PASSIVE})
        pool->GetGroupGroup(index).ForEachConnection<Stream>([&](Stream* stream) {
            std::shared_ptr<ZnUdpStream> engine = Registry().Find(stream->GetObjectIndex());
            if (!engine)
                return;
            Lock streamGuard(pool->GetConnectionLock(stream));
            TakeConnectionState(*stream, *engine);
            work(stream, *engine);
            CopyEngineState(*stream, *engine);
        });
}

} // namespace

void CZnCommPoolThread::OnReceive_UdpListen(CZnWorkerConnection_UdpListen* listener, const uint8_t* data,
                                            int32_t length, const uint8_t* source, int32_t sourceLength)
{
    if (!listener || !data || length <= 0 || !source || sourceLength <= 0)
        return;
    PoolListenerHost host(this, listener);
    HandleUdpStreamDatagram(host, std::span<const uint8_t>(data, static_cast<size_t>(length)),
                            std::span<const uint8_t>(source, static_cast<size_t>(sourceLength)),
                            platform::GetTickCount());
}

void CZnCommPoolThread::OnReceive_UdpStream(CZnWorkerConnection_UdpStream* stream)
{
    std::shared_ptr<ZnUdpStream> engine = Registry().Find(stream->GetObjectIndex());
    if (!engine || engine->GetDelivery().IsEmpty())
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
    ZnByteBuffer::MoveUnreadTo(engine->GetDelivery(), body->GetBuffer());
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
    std::shared_ptr<ZnUdpStream> engine = stream ? Registry().Find(stream->GetObjectIndex()) : nullptr;
    if (!stream || !engine)
        return;
    Lock guard(GetConnectionLock(stream.Get()));
    if (stream->GetCommand() != WC::COMMAND_STANDBY || stream->GetState() != WC::STATE_CONNECTED) {
        ZN_DEBUG_FLAG("stream send request on a stream that is not connected");
        return;
    }
    QueueUdpStreamData(stream.Get(), carrier->GetBuffer(), body->GetParamUInt(PARAM_FLAGS));
}

void CZnCommPoolThread::QueueUdpStreamData(CZnWorkerConnection_UdpStream* stream, ZnByteBuffer& data, uint32_t flags)
{
    std::shared_ptr<ZnUdpStream> engine = Registry().Find(stream->GetObjectIndex());
    if (!engine || data.IsEmpty())
        return;
    TakeConnectionState(*stream, *engine);
    if (stream->IsScrambled())
        ScrambleByteBuffer(data, stream->SendKeyPosition());
    const bool delay = (flags & 2) != 0;
    engine->Queue(std::span<const uint8_t>(data.GetReadPointer(), static_cast<size_t>(data.GetUnreadCount())), delay,
                  platform::GetTickCount());
    CopyEngineState(*stream, *engine);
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
    Registry().Prune([](uint32_t id) { return ZnObjectPin<Stream>(id).Get() != nullptr; },
                     [](uint32_t id) {
                         ZnObjectPin<Stream> stream(id);
                         return stream && stream->GetState() == WC::STATE_ACCEPT_PREPARE;
                     });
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
    const uint32_t id = stream->GetObjectIndex();
    auto engine = std::make_shared<ZnUdpStream>(id, stream->GetRemoteAddress(),
                                                MakeSender(this, stream->GetListenerIndex(), stream->GetRemoteAddress()));
    Registry().Add(id, engine);
    const uint32_t now = platform::GetTickCount();
    stream->m_connectStartTime = now;
    stream->m_lastConnectRequestTime = now;
    stream->m_retryIntervalMs = CZnWorkerConnection_UdpStreamActive::kFirstRetryIntervalMs;
    const bool sent = engine->Connect(NextInitialSequenceNumber(), stream->GetService(), now);
    CopyEngineState(*stream, *engine);
    return sent;
}

bool CZnCommPoolThread::SendUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive* stream)
{
    std::shared_ptr<ZnUdpStream> engine = Registry().Find(stream->GetObjectIndex());
    return engine && engine->SendConnectRequest();
}

bool CZnCommPoolThread::SendUdpStreamDisconnectRequest(CZnWorkerConnection_UdpStream* stream)
{
    std::shared_ptr<ZnUdpStream> engine = Registry().Find(stream->GetObjectIndex());
    return engine && engine->SendDisconnectRequest();
}

bool CZnCommPoolThread::SendDisconnectResponse(CZnWorkerConnection_UdpStream* stream)
{
    std::shared_ptr<ZnUdpStream> engine = Registry().Find(stream->GetObjectIndex());
    return engine && engine->SendDisconnectResponse(UDP_STREAM_RESULT_OK);
}

bool CZnCommPoolThread::InternalSendUdpMessage(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message,
                                               const uint8_t* address, int32_t addressLength)
{
    ZnByteBuffer datagram;
    return EncodeUdpStreamPacket(message, datagram) &&
           InternalSendUdpBuffer(listener, datagram, address, addressLength);
}

bool CZnCommPoolThread::SendUdpMessageTo(CZnWorkerConnection_UdpListen* listener, const CZnParamMessage& message,
                                         const std::vector<uint8_t>& address)
{
    return InternalSendUdpMessage(listener, message, address.data(), static_cast<int32_t>(address.size()));
}
