#pragma once
// The receiving half of a reliable UDP stream: which byte comes next, the segments that
// arrived ahead of a gap, and the in-order bytes waiting for the master. Sequence numbers
// wrap modulo 2^32, so segments are ordered by their distance from the next expected
// byte, never by their raw value.
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "core/ZnIoBuffer.h"

class ZnUdpStreamReceiveSide {
public:
    enum Arrival {
        kEmpty,         // no payload: ignored
        kOutsideWindow, // old or too far ahead: answer with an acknowledgement
        kDuplicate,     // already held: answer with an acknowledgement
        kOutOfOrder,    // held until the gap before it is filled
        kInOrder,       // delivered
        kFilledGap,     // delivered together with segments held behind it
    };

    // Starts from the peer's initial sequence number.
    void Start(uint32_t peerInitialSequence, uint32_t window);

    Arrival OnData(uint32_t sequence, std::span<const uint8_t> payload, uint32_t now);

    // An acknowledgement is owed: the next byte moved since the last one, or packets came.
    bool IsAckDue() const { return m_next != m_lastAckSent || m_packetsSinceAck > 0; }
    void MarkAckSent()
    {
        m_lastAckSent = m_next;
        m_packetsSinceAck = 0;
    }

    uint32_t GetNextExpected() const { return m_next; }
    uint32_t GetLastAckSent() const { return m_lastAckSent; }
    int32_t GetPacketsSinceAck() const { return m_packetsSinceAck; }
    bool HasReceivedData() const { return m_dataReceived; }
    uint32_t GetDataReceivedTime() const { return m_dataReceivedTime; }
    size_t GetHeldSegmentCount() const { return m_held.size(); }
    uint32_t GetWindow() const { return m_window; }
    // In-order bytes not yet handed to the master.
    ZnIoBuffer& GetDelivery() { return m_delivery; }
    int32_t GetDeliveredCount() const { return m_delivery.GetUnreadCount(); }

private:
    struct Segment {
        uint32_t sequence;
        std::vector<uint8_t> payload;
    };
    uint32_t Distance(uint32_t sequence) const { return sequence - m_next; }

    bool m_dataReceived = false;
    uint32_t m_dataReceivedTime = 0;
    uint32_t m_next = 0;
    uint32_t m_lastAckSent = 0;
    uint32_t m_window = 0;
    ZnIoBuffer m_delivery;
    int32_t m_packetsSinceAck = 0;
    std::deque<Segment> m_held; // ascending distance from m_next
};
