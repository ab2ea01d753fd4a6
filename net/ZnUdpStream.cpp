/*
 * Drives one stream as a state machine: OnPacket picks a handler by packet kind, the handler moves
 * m_state and returns an Outcome for the owner to act on. The active end goes from Connect to
 * OnConnectResponse, the passive end from Accept to OnConnectNotify, and both meet in Establish,
 * which starts the receive side at the peer's sequence and opens the send side. From then on those
 * two sides keep the sequence state, and new and resent segments alike leave through
 * m_sendSegment. The timer entry points send what the packet handlers left waiting.
 */
#include "net/ZnUdpStream.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnParamMessage.h"
#include "net/ZnUdpStreamIdleRule.h"

namespace {

// Acknowledge at once after this many data packets.
constexpr int32_t kAckEveryPackets = 8;
// Bytes that a delayed send may hold back.
constexpr uint32_t kDelayedSendBytes = 31;

} // namespace

ZnUdpStream::ZnUdpStream(uint32_t localId, std::vector<uint8_t> remoteAddress, SendPacket send)
    : m_localId(localId), m_remoteAddress(std::move(remoteAddress)), m_sendPacket(std::move(send))
{
    // Captures this, so the stream must stay at one address; the deleted copy operations ensure
    // that. The remote id and the next expected byte are read at each call, so a resent segment
    // carries the current acknowledgement and not the one of its first sending.
    m_sendSegment = [this](const ZnUdpStreamSendSide::Segment& segment) {
        CZnParamMessage message;
        BuildDataRequest(message, m_remoteId, segment.sequence, m_receive.GetNextExpected(), segment.payload);
        // Every data packet carries the acknowledgement.
        m_receive.MarkAckSent();
        return Send(message);
    };
}

void ZnUdpStream::SetVirtualState(int32_t state, uint32_t now)
{
    // Setting the same state again keeps m_stateTime, which marks when the state was entered; a
    // repeat must not make the stream look younger to IsIdle.
    if (state == m_state)
        return;
    m_state = state;
    m_stateTime = now;
}

bool ZnUdpStream::Connect(uint32_t initialSequence, int32_t service, uint32_t now)
{
    m_active = true;
    m_service = service;
    // Kept because the ConnectRequest does not carry it: the peer learns it from the
    // ConnectNotify, which may have to be built more than once.
    m_initialSequence = initialSequence;
    m_send.Start(initialSequence, kUdpStreamSegmentSize);
    // The peer's sequence is not known yet, so 0 only holds the place until Establish starts the
    // receive side again.
    m_receive.Start(0, kUdpStreamReceiveWindow);
    // Set before sending, so a failed send still leaves the stream in SYN_SENT, where
    // SendConnectRequest can be repeated.
    SetVirtualState(VIRTUAL_SOCKET_STATE_SYN_SENT, now);
    return SendConnectRequest();
}

bool ZnUdpStream::SendConnectRequest()
{
    CZnParamMessage message;
    BuildConnectRequest(message, m_localId, m_service);
    return Send(message);
}

bool ZnUdpStream::Accept(uint32_t remoteId, int32_t service, uint32_t initialSequence, uint32_t now)
{
    m_remoteId = remoteId;
    m_service = service;
    m_initialSequence = initialSequence;
    m_send.Start(initialSequence, kUdpStreamSegmentSize);
    // Opened with window 0 until the peer's ConnectNotify brings the real one through Establish.
    m_send.Open(0, 0);
    m_receive.Start(0, kUdpStreamReceiveWindow);
    SetVirtualState(VIRTUAL_SOCKET_STATE_SYN_RECEIVED, now);
    return SendConnectAccept();
}

bool ZnUdpStream::SendConnectAccept()
{
    CZnParamMessage message;
    if (!BuildConnectAccept(message, m_localId, m_remoteId, m_initialSequence, m_remoteAddress))
        return false;
    return Send(message);
}

bool ZnUdpStream::SendConnectNotify()
{
    CZnParamMessage message;
    if (!BuildConnectNotify(message, m_remoteId, m_initialSequence, m_remoteAddress))
        return false;
    return Send(message);
}

bool ZnUdpStream::SendAck()
{
    CZnParamMessage message;
    BuildAckRequest(message, m_remoteId, m_receive.GetNextExpected());
    if (!Send(message))
        return false;
    m_receive.MarkAckSent();
    return true;
}

bool ZnUdpStream::SendReply(int32_t kind, int32_t result)
{
    CZnParamMessage message;
    BuildUdpStreamReply(message, kind, m_remoteId, result);
    return Send(message);
}

bool ZnUdpStream::SendDisconnectRequest()
{
    // The peer waits for our acknowledgement of everything before it answers.
    if (CanReceive() && m_receive.GetNextExpected() != m_receive.GetLastAckSent())
        SendAck();
    // The state is left alone here. The peer's answer ends the close only in CLOSE_WAIT_ACTIVE,
    // which the owner sets through SetVirtualState.
    CZnParamMessage message;
    BuildDisconnectRequest(message, m_localId, m_remoteId);
    return Send(message);
}

bool ZnUdpStream::SendDisconnectResponse(int32_t result)
{
    CZnParamMessage message;
    BuildDisconnectResponse(message, m_remoteId, result);
    return Send(message);
}

void ZnUdpStream::Establish(const ZnUdpStreamPacket& packet, uint32_t now)
{
    m_receive.Start(packet.sequence, kUdpStreamReceiveWindow);
    // Must come before SetVirtualState, which overwrites m_stateTime. The difference is the time
    // spent in the handshake state: SYN_SENT entered at 1000 and answered at 1080 gives 80 ms.
    // Repeated requests do not restart it.
    m_send.Open(packet.window, now - m_stateTime);
    SetVirtualState(VIRTUAL_SOCKET_STATE_ESTABLISHED, now);
}

ZnUdpStream::Outcome ZnUdpStream::OnPacket(const ZnUdpStreamPacket& packet, uint32_t now)
{
    switch (packet.kind) {
    case UDP_STREAM_CONNECT_RESPONSE:
        return OnConnectResponse(packet, now);
    case UDP_STREAM_CONNECT_NOTIFY:
        return OnConnectNotify(packet, now);
    case UDP_STREAM_DATA_REQUEST:
        return OnData(packet, now);
    case UDP_STREAM_ACK_REQUEST:
        return OnAck(packet, now);
    case UDP_STREAM_DISCONNECT_REQUEST:
        if (!IsEstablished()) {
            SendDisconnectResponse(UDP_STREAM_RESULT_INVALID_STATE);
            return {};
        }
        // No answer is sent here; the owner sends it with SendDisconnectResponse. Until then
        // CanSend still holds, so bytes queued earlier can drain, while Queue takes no new ones.
        SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE, now);
        return {kPeerDisconnect, 0};
    case UDP_STREAM_DISCONNECT_RESPONSE:
        // The result is not looked at: whatever the peer answers, even that it knows no such
        // stream, our close is complete.
        if (m_state == VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE) {
            SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
            return {kDisconnected, 0};
        }
        // Our data reached a peer that has no such stream (it timed out or restarted):
        // retrying for half a minute would not bring it back.
        if (IsEstablished() && packet.result == UDP_STREAM_RESULT_SESSION_NOT_FOUND)
            return {kPeerGone, packet.result};
        return {};
    case UDP_STREAM_SESSION_NOT_FOUND:
        if (IsEstablished())
            return {kPeerGone, packet.result};
        return {};
    case UDP_STREAM_INVALID_STATE:
        return OnInvalidStateReply(now);
    default:
        return {};
    }
}

ZnUdpStream::Outcome ZnUdpStream::OnConnectResponse(const ZnUdpStreamPacket& packet, uint32_t now)
{
    // A refusal counts only while we wait for the first answer; a late one must not tear down a
    // stream that already connected.
    if (packet.result != UDP_STREAM_RESULT_OK)
        return {m_state == VIRTUAL_SOCKET_STATE_SYN_SENT ? kConnectFailed : kNoEvent, packet.result};
    // Received data rules out a lost notify, since the passive end sends no data before the notify
    // has established it.
    if (m_state != VIRTUAL_SOCKET_STATE_SYN_SENT) {
        // An answer to a repeated ConnectRequest: the peer may still wait for our notify.
        if (IsEstablished() && packet.senderId == m_remoteId && !m_receive.HasReceivedData())
            SendConnectNotify();
        else if (!IsEstablished())
            return {kConnectFailed, UDP_STREAM_RESULT_INVALID_STATE};
        return {};
    }
    if (!packet.hasAddress)
        return {kConnectFailed, UDP_STREAM_RESULT_NO_ADDRESS};
    // Needed before SendConnectNotify, which addresses the peer by this id.
    m_remoteId = packet.senderId;
    Establish(packet, now);
    if (!SendConnectNotify()) {
        ZN_DEBUG_FLAG("connect notify not sent");
        // Establish has already moved the stream to ESTABLISHED, so the failure has to take that
        // back.
        SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
        return {kConnectFailed, UDP_STREAM_RESULT_NO_ADDRESS};
    }
    return {kConnected, 0};
}

ZnUdpStream::Outcome ZnUdpStream::OnConnectNotify(const ZnUdpStreamPacket& packet, uint32_t now)
{
    // Repeated notifies are normal, as the active end sends one again when it doubts the first.
    // Acting on one once established would restart the receive side and lose its position.
    if (m_state != VIRTUAL_SOCKET_STATE_SYN_RECEIVED || !packet.hasAddress)
        return {};
    Establish(packet, now);
    return {kAccepted, 0};
}

ZnUdpStream::Outcome ZnUdpStream::OnData(const ZnUdpStreamPacket& packet, uint32_t now)
{
    // This refusal is what makes an active peer repeat a lost ConnectNotify, see
    // OnInvalidStateReply.
    if (!CanReceive()) {
        SendReply(UDP_STREAM_INVALID_STATE, UDP_STREAM_RESULT_INVALID_STATE);
        return {};
    }
    // The acknowledgement that rides on data counts like a bare one, but a repeat of it
    // says nothing about loss.
    if (packet.hasAck)
        m_send.OnAck(packet.ack, now, false, m_sendSegment);
    switch (m_receive.OnData(packet.sequence, packet.payload, now)) {
    case ZnUdpStreamReceiveSide::kEmpty:
        return {};
    case ZnUdpStreamReceiveSide::kOutsideWindow:
    case ZnUdpStreamReceiveSide::kDuplicate:
    case ZnUdpStreamReceiveSide::kOutOfOrder:
        // At once: repeated acknowledgements let the sender resend the missing segment
        // without waiting for its timer.
        SendAck();
        return {};
    case ZnUdpStreamReceiveSide::kFilledGap:
        // The sender is recovering from a loss with a small window: tell it at once.
        if (!SendAck())
            return {};
        return {kDelivered, 0};
    case ZnUdpStreamReceiveSide::kInOrder:
        break;
    }
    // Below 8 packets no bare acknowledgement is sent here: it rides on our next data packet or
    // waits for SendDelayedAck.
    if (m_receive.GetPacketsSinceAck() >= kAckEveryPackets && m_receive.IsAckDue() && !SendAck())
        return {};
    return {m_receive.GetDelivery().IsEmpty() ? kNoEvent : kDelivered, 0};
}

ZnUdpStream::Outcome ZnUdpStream::OnAck(const ZnUdpStreamPacket& packet, uint32_t now)
{
    if (!CanReceive()) {
        SendReply(UDP_STREAM_INVALID_STATE, UDP_STREAM_RESULT_INVALID_STATE);
        return {};
    }
    // Passes true, unlike OnData: a repeated bare acknowledgement does hint at a lost segment, and
    // the send side may resend through m_sendSegment at once.
    m_send.OnAck(packet.ack, now, true, m_sendSegment);
    return {};
}

// The notify goes out before the data, because data reaching the peer first would only be refused
// again. If the notify cannot be sent, nothing is resent.
ZnUdpStream::Outcome ZnUdpStream::OnInvalidStateReply(uint32_t now)
{
    // The peer has our stream but is not established: our ConnectNotify was lost. Say it
    // again and resend the data that met the closed door, instead of letting the
    // retransmissions run out while the peer's accept times out.
    if (m_active && IsEstablished() && !m_receive.HasReceivedData() && SendConnectNotify())
        m_send.ResendOldest(now, m_sendSegment);
    return {};
}

bool ZnUdpStream::Queue(std::span<const uint8_t> bytes, bool delay, uint32_t now)
{
    if (!IsEstablished())
        return false;
    m_send.Queue(bytes);
    // With delay, 31 waiting bytes stay held and 32 are sent. Small writes add up, since all
    // waiting bytes count and not just this call's.
    if (!delay || m_send.GetWaitingBytes() > kDelayedSendBytes)
        TrySend(now);
    // True means queued, not sent: the window may still hold the bytes back, and TrySend picks
    // them up later.
    return true;
}

void ZnUdpStream::TrySend(uint32_t now)
{
    if (CanSend() && m_send.GetWaitingBytes() > 0)
        m_send.SendNew(now, m_sendSegment);
}

void ZnUdpStream::SendDelayedAck()
{
    if (CanReceive() && m_receive.GetNextExpected() != m_receive.GetLastAckSent())
        SendAck();
}

ZnUdpStream::Outcome ZnUdpStream::OnRetransmitTimer(uint32_t now)
{
    // In CLOSE_WAIT_ACTIVE this returns early, so segments still unacknowledged when our close
    // starts are not resent by the timer.
    if (!CanSend())
        return {};
    if (m_send.OnRetransmitTimer(now, m_service, m_sendSegment) == ZnUdpStreamSendSide::kExhausted) {
        // Closed without telling the peer, which has stopped acknowledging; the owner learns of it
        // from kPeerGone.
        SetVirtualState(VIRTUAL_SOCKET_STATE_CLOSED, now);
        return {kPeerGone, 0};
    }
    return {};
}

bool ZnUdpStream::NeedsTimers() const
{
    // The sequence test asks only whether the two differ, so it holds across the wrap at 2^32.
    return !IsEstablished() || m_receive.GetNextExpected() != m_receive.GetLastAckSent() ||
           m_send.GetWaitingBytes() > 0 || !m_send.IsAllAcknowledged() || m_receive.GetDeliveredCount() > 0;
}

bool ZnUdpStream::IsIdle(uint32_t timeoutMs, uint32_t now) const
{
    ZnUdpStreamActivity activity;
    activity.virtualStateTime = m_stateTime;
    // The flags go along with the times because a time means nothing until something has arrived.
    activity.ackReceived = m_send.HasAckReceived();
    activity.ackReceivedTime = m_send.GetAckReceivedTime();
    activity.dataReceived = m_receive.HasReceivedData();
    activity.dataReceivedTime = m_receive.GetDataReceivedTime();
    return IsUdpStreamIdle(activity, timeoutMs, now);
}
