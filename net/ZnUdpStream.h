#pragma once
// One reliable byte stream over UDP, as its two ends see it: the handshake, data with
// acknowledgements, retransmission and the disconnect packets. The stream owns no socket;
// it hands each packet to the send function of its owner, which puts it on the wire from
// the stream's UDP listener to the stream's remote address. Not thread-safe: the owner
// holds the stream's lock around every call.
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "net/ZnUdpStreamPacket.h"
#include "net/ZnUdpStreamReceiveSide.h"
#include "net/ZnUdpStreamSendSide.h"

class CZnParamMessage;

enum ZnVirtualSocketState : int32_t {
    VIRTUAL_SOCKET_STATE_INIT = 0,
    VIRTUAL_SOCKET_STATE_CLOSED = 1,
    VIRTUAL_SOCKET_STATE_SYN_SENT = 2,
    VIRTUAL_SOCKET_STATE_SYN_RECEIVED = 3,
    VIRTUAL_SOCKET_STATE_ESTABLISHED = 4,
    VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE = 5,
    VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE = 6,
};

class ZnUdpStream {
public:
    using SendPacket = std::function<bool(const CZnParamMessage&)>;

    // What a packet or a timer meant for the stream's owner.
    enum Event {
        kNoEvent,
        kConnected,      // our connect completed
        kConnectFailed,  // refused or broken answer; `result` says why
        kAccepted,       // the peer completed its connect to us
        kDelivered,      // in-order bytes wait in GetDelivery()
        kPeerGone,       // the peer has no such stream, or retransmission gave up
        kPeerDisconnect, // the peer asked to close
        kDisconnected,   // the peer answered our disconnect
    };
    struct Outcome {
        Event event = kNoEvent;
        int32_t result = 0;
    };

    ZnUdpStream(uint32_t localId, std::vector<uint8_t> remoteAddress, SendPacket send);
    ZnUdpStream(const ZnUdpStream&) = delete;
    ZnUdpStream& operator=(const ZnUdpStream&) = delete;

    // Active end: initial sequence, ConnectRequest sent, SYN_SENT. False when not sent.
    bool Connect(uint32_t initialSequence, int32_t service, uint32_t now);
    bool SendConnectRequest();
    // Passive end, made by the peer's ConnectRequest: SYN_RECEIVED and the answer sent.
    bool Accept(uint32_t remoteId, int32_t service, uint32_t initialSequence, uint32_t now);
    // The accept answer once more, for a peer that repeated its ConnectRequest.
    bool SendConnectAccept();

    // A packet of this stream from its peer's address.
    Outcome OnPacket(const ZnUdpStreamPacket& packet, uint32_t now);

    // Appends bytes to send. With `delay`, up to 31 waiting bytes are held for the next
    // send or the send timer. Dropped (false) unless established.
    bool Queue(std::span<const uint8_t> bytes, bool delay, uint32_t now);
    // Sends what the window allows (the send timer, and after each queue).
    void TrySend(uint32_t now);
    // The delayed acknowledgement: sent when the next expected byte moved since the last.
    void SendDelayedAck();
    // The retransmission timer; kPeerGone when the oldest segment ran out of retries.
    Outcome OnRetransmitTimer(uint32_t now);

    bool SendDisconnectRequest();
    bool SendDisconnectResponse(int32_t result);

    // Idle once the virtual state is older than the time-out and neither an
    // acknowledgement nor data arrived within it: traffic in either direction keeps a
    // stream alive.
    bool IsIdle(uint32_t timeoutMs, uint32_t now) const;
    bool IsAllAcknowledged() const { return m_send.IsAllAcknowledged(); }
    // Whether the stream timers have anything to do here: an acknowledgement due,
    // bytes waiting or unacknowledged, delivered bytes not yet taken, or a state
    // other than established (a handshake or a close under way).
    bool NeedsTimers() const;

    void SetVirtualState(int32_t state, uint32_t now);
    int32_t GetVirtualState() const { return m_state; }
    uint32_t GetVirtualStateTime() const { return m_stateTime; }
    uint32_t GetLocalId() const { return m_localId; }
    uint32_t GetRemoteId() const { return m_remoteId; }
    int32_t GetService() const { return m_service; }
    const std::vector<uint8_t>& GetRemoteAddress() const { return m_remoteAddress; }
    ZnIoBuffer& GetDelivery() { return m_receive.GetDelivery(); }
    const ZnUdpStreamReceiveSide& GetReceiveSide() const { return m_receive; }
    const ZnUdpStreamSendSide& GetSendSide() const { return m_send; }

private:
    Outcome OnConnectResponse(const ZnUdpStreamPacket& packet, uint32_t now);
    Outcome OnConnectNotify(const ZnUdpStreamPacket& packet, uint32_t now);
    Outcome OnData(const ZnUdpStreamPacket& packet, uint32_t now);
    Outcome OnAck(const ZnUdpStreamPacket& packet, uint32_t now);
    Outcome OnInvalidStateReply(uint32_t now);
    void Establish(const ZnUdpStreamPacket& packet, uint32_t now);
    bool SendConnectNotify();
    bool SendAck();
    bool SendReply(int32_t kind, int32_t result);
    bool Send(const CZnParamMessage& message) { return m_sendPacket(message); }
    bool IsEstablished() const { return m_state == VIRTUAL_SOCKET_STATE_ESTABLISHED; }
    // Until a close completes, data already under way is still taken and acknowledged,
    // and the passive side still delivers what it had queued before it answers.
    bool CanReceive() const
    {
        return IsEstablished() || m_state == VIRTUAL_SOCKET_STATE_CLOSE_WAIT_ACTIVE ||
               m_state == VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE;
    }
    bool CanSend() const { return IsEstablished() || m_state == VIRTUAL_SOCKET_STATE_CLOSE_WAIT_PASSIVE; }

    uint32_t m_localId;
    uint32_t m_remoteId = 0;
    int32_t m_service = 0;
    bool m_active = false;
    int32_t m_state = VIRTUAL_SOCKET_STATE_INIT;
    uint32_t m_stateTime = 0;
    uint32_t m_initialSequence = 0;
    std::vector<uint8_t> m_remoteAddress;
    SendPacket m_sendPacket;
    ZnUdpStreamSendSide::SendSegment m_sendSegment;
    ZnUdpStreamReceiveSide m_receive;
    ZnUdpStreamSendSide m_send;
};
