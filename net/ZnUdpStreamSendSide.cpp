/*
 * Cuts queued bytes into segments, keeps each until it is acknowledged and resends the oldest when
 * it seems lost. Bytes go from Queue through SendNew into m_segments, and OnAck frees them and
 * calls SendNew for more. In wrapping order m_una, m_next and m_end split the sequence space: in
 * flight up to m_next, still queued up to m_end. Start comes first, then Open, before which the
 * window is 0 and nothing is sent.
 */
#include "net/ZnUdpStreamSendSide.h"

#include <algorithm>

#include "core/ZnDebugFlags.h"

namespace {

constexpr uint32_t kMaxSegmentsPerPass = 65535;

// Signed distance on the wrapping sequence space.
int32_t SeqDiff(uint32_t a, uint32_t b)
{
    // Right across the wrap while the numbers are less than 2^31 apart: SeqDiff(5, 0xFFFFFFFB) is
    // 10.
    return static_cast<int32_t>(a - b);
}

} // namespace

void ZnUdpStreamSendSide::Start(uint32_t initialSequence, uint32_t segmentSize)
{
    m_una = m_next = m_end = initialSequence;
    m_segmentSize = segmentSize;
}

void ZnUdpStreamSendSide::Open(uint32_t peerWindow, uint32_t roundTrip)
{
    m_peerWindow = peerWindow;
    m_ssthresh = std::max(2 * m_ssthresh, peerWindow / 2);
    m_srtt = roundTrip;
    m_cwnd = m_segmentSize;
}

void ZnUdpStreamSendSide::Queue(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return;
    m_queue.emplace_back(bytes.begin(), bytes.end());
    m_end += static_cast<uint32_t>(bytes.size());
}

void ZnUdpStreamSendSide::SendNew(uint32_t now, const SendSegment& send)
{
    const uint32_t window = Window();
    uint32_t inFlight = m_next - m_una;
    if (inFlight >= window)
        return;
    if (m_segmentSize == 0) {
        ZN_DEBUG_FLAG("stream without a segment size");
        m_segmentSize = 1024;
    }
    for (uint32_t pass = 0; pass < kMaxSegmentsPerPass && !m_queue.empty(); ++pass) {
        Segment segment;
        segment.sentTime = now;
        segment.sequence = m_next;
        // Segments ignore buffer borders. With a segment size of 1024 and buffers of 1500 and 600
        // bytes queued, the segments hold 1024, then 476 + 548, then 52 bytes.
        while (segment.payload.size() < m_segmentSize && !m_queue.empty()) {
            const std::vector<uint8_t>& head = m_queue.front();
            const size_t take = std::min<size_t>(m_segmentSize - segment.payload.size(), head.size() - m_queueHeadRead);
            segment.payload.insert(segment.payload.end(), head.begin() + static_cast<ptrdiff_t>(m_queueHeadRead),
                                   head.begin() + static_cast<ptrdiff_t>(m_queueHeadRead + take));
            m_queueHeadRead += take;
            if (m_queueHeadRead == head.size()) {
                m_queue.pop_front();
                m_queueHeadRead = 0;
            }
        }
        const uint32_t length = static_cast<uint32_t>(segment.payload.size());
        m_segments.push_back(std::move(segment));
        send(m_segments.back()); // a lost send is the retransmission's business
        m_next += length;
        inFlight += length;
        if (inFlight >= window)
            break;
    }
}

ZnUdpStreamSendSide::AckKind ZnUdpStreamSendSide::OnAck(uint32_t ack, uint32_t now, bool fromAckPacket,
                                                        const SendSegment& send)
{
    m_ackReceived = true;
    m_ackReceivedTime = now;
    // An acknowledgement of bytes never sent is not believed.
    if (SeqDiff(ack, m_una) > 0 && static_cast<uint32_t>(ack - m_una) <= m_next - m_una) {
        m_duplicates = 0;
        const uint32_t window = m_peerWindow;
        // Below the threshold each new acknowledgement adds a whole segment. Above it growth
        // slows: with 1024-byte segments and a window of 16384 it adds 64 + 128 = 192 bytes.
        if (m_cwnd < std::min(m_ssthresh, window))
            m_cwnd += m_segmentSize;
        else if (m_cwnd < window)
            m_cwnd += m_segmentSize * m_segmentSize / m_cwnd + m_segmentSize / 8;

        bool retransmitted = false;
        bool removed = false;
        uint32_t latest = 0;
        while (!m_segments.empty()) {
            const Segment& front = m_segments.front();
            const uint32_t end = front.sequence + static_cast<uint32_t>(front.payload.size());
            // A segment acknowledged only in part stays whole, and m_una stays at its start.
            if (SeqDiff(end, ack) > 0)
                break;
            if (front.retransmissions > 0)
                retransmitted = true;
            if (!removed || SeqDiff(front.sentTime, latest) > 0)
                latest = front.sentTime;
            removed = true;
            m_una = end;
            m_segments.pop_front();
        }
        // An acknowledgement of a resent segment could belong to either sending, so it gives no
        // sample. Otherwise the new sample weighs a tenth: 200 ms with a sample of 300 becomes
        // 210.
        if (removed && !retransmitted) {
            const uint32_t sample = std::clamp<uint32_t>(now - latest, 100, 2000);
            m_srtt = (m_srtt * 90 + sample * 10) / 100;
        }
        if (removed)
            SendNew(now, send);
        return kNewAck;
    }
    // Only a bare acknowledgement that repeats while data is outstanding says a segment
    // went missing; data packets and idle acknowledgements repeat it as a matter of course.
    if (!fromAckPacket || ack != m_una || m_segments.empty())
        return kOldAck;
    m_ssthresh = std::max(2 * m_segmentSize, m_cwnd / 2);
    ++m_duplicates;
    if (m_duplicates >= 2) {
        Segment& oldest = m_segments.front();
        // The first fast resend of a segment goes at once; later ones wait a round trip.
        const uint32_t guard = std::max<uint32_t>(200, m_srtt);
        if (oldest.retransmissions == 0 || now - oldest.sentTime >= guard)
            Resend(oldest, now, send);
    }
    return kDuplicateAck;
}

bool ZnUdpStreamSendSide::Resend(Segment& segment, uint32_t now, const SendSegment& send)
{
    // Leaves retriesLeft and backoff alone, so only resends by the timer use up the retries.
    ++segment.retransmissions;
    segment.sentTime = now;
    return send(segment);
}

bool ZnUdpStreamSendSide::ResendOldest(uint32_t now, const SendSegment& send)
{
    return !m_segments.empty() && Resend(m_segments.front(), now, send);
}

ZnUdpStreamSendSide::TimerOutcome ZnUdpStreamSendSide::OnRetransmitTimer(uint32_t now, int32_t service,
                                                                         const SendSegment& send)
{
    if (m_segments.empty() || m_peerWindow == 0)
        return kNothing;
    Segment& oldest = m_segments.front();
    if (oldest.sequence - m_una >= Window())
        return kNothing;
    const uint32_t rto = std::clamp<uint32_t>(m_srtt, 200, 2000);
    // With a round trip of 100 ms, rto is 200 and the first time-out 4 * 200 = 800 ms; after one
    // timer resend the backoff is 8 and it becomes 1600.
    uint32_t timeout = std::clamp<uint32_t>(static_cast<uint32_t>(oldest.backoff) * rto, 500, 5000);
    if (service == 2)
        timeout = std::min<uint32_t>(timeout, 2500);
    if (now - oldest.sentTime < timeout)
        return kNothing;
    // The segment stays in place, so later calls report kExhausted again until an acknowledgement
    // frees it.
    if (oldest.retriesLeft <= 0)
        return kExhausted;
    m_cwnd = std::max(m_cwnd / 2, m_segmentSize);
    m_ssthresh = 2 * m_segmentSize;
    oldest.backoff = std::min(2 * oldest.backoff, 8);
    --oldest.retriesLeft;
    Resend(oldest, now, send);
    return kResent;
}
