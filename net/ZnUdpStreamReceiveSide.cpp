#include "net/ZnUdpStreamReceiveSide.h"

#include <algorithm>

void ZnUdpStreamReceiveSide::Start(uint32_t peerInitialSequence, uint32_t window)
{
    m_next = m_lastAckSent = peerInitialSequence;
    m_window = window;
}

ZnUdpStreamReceiveSide::Arrival ZnUdpStreamReceiveSide::OnData(uint32_t sequence, std::span<const uint8_t> payload,
                                                               uint32_t now)
{
    if (payload.empty())
        return kEmpty;
    m_dataReceived = true;
    m_dataReceivedTime = now;
    ++m_packetsSinceAck;

    // Bytes the master has not taken yet (a stream waiting for its accept keeps them)
    // use up the window, so a peer cannot make them grow without bound.
    const uint32_t buffered = static_cast<uint32_t>(m_delivery.GetUnreadCount());
    const uint32_t room = buffered < m_window ? m_window - buffered : 0;
    if (Distance(sequence) >= room)
        return kOutsideWindow;

    // Insert in order of distance, searching from the far end where new data lands.
    auto at = m_held.end();
    while (at != m_held.begin()) {
        auto before = std::prev(at);
        if (before->sequence == sequence)
            return kDuplicate;
        if (Distance(before->sequence) < Distance(sequence))
            break;
        at = before;
    }
    m_held.insert(at, Segment{sequence, std::vector<uint8_t>(payload.begin(), payload.end())});
    if (sequence != m_next)
        return kOutOfOrder;

    const bool heldOthers = m_held.size() > 1;
    while (!m_held.empty() && m_held.front().sequence == m_next) {
        const std::vector<uint8_t>& bytes = m_held.front().payload;
        m_delivery.WriteBytes(bytes.data(), static_cast<int32_t>(bytes.size()));
        m_next += static_cast<uint32_t>(bytes.size());
        m_held.pop_front();
    }
    // A held segment that the delivered bytes overlapped can never be delivered now.
    std::erase_if(m_held, [this](const Segment& s) { return Distance(s.sequence) >= m_window; });
    return heldOthers ? kFilledGap : kInOrder;
}
