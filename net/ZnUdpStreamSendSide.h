#pragma once
// The sending half of a reliable UDP stream: queued bytes not yet cut into segments,
// sent segments not yet acknowledged, and the congestion state (window, slow-start
// threshold, smoothed round trip) that decides how many may be in flight.
#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <vector>

class ZnUdpStreamSendSide {
public:
    struct Segment {
        uint32_t sentTime = 0; // last (re)transmission
        int32_t retriesLeft = 9;
        int32_t retransmissions = 0;
        int32_t backoff = 4;
        uint32_t sequence = 0;
        std::vector<uint8_t> payload;
    };
    // Puts one segment on the wire; false when it could not be sent.
    using SendSegment = std::function<bool(const Segment&)>;

    enum AckKind { kOldAck, kNewAck, kDuplicateAck };
    enum TimerOutcome { kNothing, kResent, kExhausted };

    // Own initial sequence number: nothing queued, nothing in flight.
    void Start(uint32_t initialSequence, uint32_t segmentSize);
    // The peer's window from the handshake; the congestion window starts at one segment.
    void Open(uint32_t peerWindow, uint32_t roundTrip);

    void Queue(std::span<const uint8_t> bytes);
    // Cuts queued bytes into segments and sends them while the window allows.
    void SendNew(uint32_t now, const SendSegment& send);

    // An acknowledgement (next byte the peer expects). A new one frees segments, grows
    // the window and samples the round trip; a repeated one while data is in flight
    // counts as a duplicate and may resend the oldest segment at once.
    AckKind OnAck(uint32_t ack, uint32_t now, bool fromAckPacket, const SendSegment& send);

    // The retransmission timer: resends the oldest segment once its time-out passed.
    TimerOutcome OnRetransmitTimer(uint32_t now, int32_t service, const SendSegment& send);

    uint32_t GetUnacknowledged() const { return m_una; }
    uint32_t GetNextToSend() const { return m_next; }
    uint32_t GetQueuedEnd() const { return m_end; }
    uint32_t GetCongestionWindow() const { return m_cwnd; }
    uint32_t GetSlowStartThreshold() const { return m_ssthresh; }
    uint32_t GetRoundTrip() const { return m_srtt; }
    uint32_t GetPeerWindow() const { return m_peerWindow; }
    uint32_t GetDuplicateCount() const { return m_duplicates; }
    bool HasAckReceived() const { return m_ackReceived; }
    uint32_t GetAckReceivedTime() const { return m_ackReceivedTime; }
    bool IsAllAcknowledged() const { return m_una == m_end; }
    uint32_t GetWaitingBytes() const { return m_end - m_next; }
    const std::deque<Segment>& GetSegments() const { return m_segments; }
    // Resends the oldest segment now (a peer that lost our handshake needs it again).
    bool ResendOldest(uint32_t now, const SendSegment& send);

private:
    uint32_t Window() const { return m_cwnd < m_peerWindow ? m_cwnd : m_peerWindow; }
    bool Resend(Segment& segment, uint32_t now, const SendSegment& send);

    uint32_t m_ackReceivedTime = 0;
    bool m_ackReceived = false;
    uint32_t m_una = 0;
    uint32_t m_peerWindow = 0;
    uint32_t m_next = 0;
    uint32_t m_end = 0;
    uint32_t m_segmentSize = 0;
    uint32_t m_srtt = 0;
    uint32_t m_cwnd = 0;
    uint32_t m_ssthresh = 0;
    uint32_t m_duplicates = 0;
    std::deque<Segment> m_segments;
    std::deque<std::vector<uint8_t>> m_queue;
    size_t m_queueHeadRead = 0; // bytes of the first queued buffer already cut
};
