/*
 * Turns bytes received over TCP into whole ASF packets in three stages: the interleaved frame is
 * cut from the stream, its data is read as an RTP packet with a list of payloads, and the
 * reassembler copies or joins those payloads. The parsers only look at their input, so the caller
 * skips the count they return. The reassembler carries unfinished fragments from one RTP packet to
 * the next.
 */
#include "transceiver/protocols/ZnRtpAsfPacket.h"

namespace {

constexpr int32_t kRtpHeaderBytes = 12;
constexpr uint8_t kFirstRtcpType = 200;
constexpr uint8_t kLastRtcpType = 204;

uint32_t Be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t Be24(const uint8_t* p) { return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2]; }
uint32_t Be32(const uint8_t* p) { return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3]; }

} // namespace

// Returns 0 while bytes are still lacking and -1 when the first byte is not "$"; the frame is
// written only once it is complete. With length bytes 01 2C the data is 300 bytes long and 304
// bytes are covered.
int32_t ZnRtspInterleavedFrame::Parse(ZnRtspInterleavedFrame& frame, const ZnByteBuffer& buffer)
{
    const int32_t unread = buffer.GetUnreadCount();
    if (unread < 1)
        return 0;
    const uint8_t* data = buffer.GetReadPointer();
    if (data[0] != '$')
        return -1;
    if (unread < 4)
        return 0;
    const int32_t length = static_cast<int32_t>(Be16(data + 2));
    if (unread < 4 + length)
        return 0;
    frame.channel = data[1];
    frame.data.Clear();
    frame.data.WriteBytes(data + 4, length);
    return 4 + length;
}

// The packet is filled in as reading goes on, so after -1 it may hold some fields and payloads;
// use it only when the result is positive.
int32_t ZnRtpAsfPacket::Parse(ZnRtpAsfPacket& packet, const ZnByteBuffer& buffer)
{
    packet.payloads.clear();
    packet.bytes.Clear();
    int32_t size = buffer.GetUnreadCount();
    const uint8_t* data = buffer.GetReadPointer();
    if (size < kRtpHeaderBytes || (data[0] & 0xC0) != 0x80)
        return -1;
    const uint8_t second = data[1];
    // The whole byte is compared, marker bit included: 200 is the marker with payload type 72, and
    // 204 is the marker with type 76. RTP packets with those combinations are refused as well.
    if (second >= kFirstRtcpType && second <= kLastRtcpType)
        return -1;
    packet.marker = (second & 0x80) != 0;
    packet.payloadType = second & 0x7F;
    packet.sequenceNumber = static_cast<uint16_t>(Be16(data + 2));
    packet.timestamp = Be32(data + 4);
    packet.ssrc = Be32(data + 8);

    // The low four bits count the CSRCs, 4 bytes each: a first byte of 0x82 puts the next part at
    // 12 + 8 = 20.
    int32_t at = kRtpHeaderBytes + 4 * (data[0] & 0x0F);
    if (data[0] & 0x10) { // header extension: 4 bytes, then its length in words
        if (at + 4 > size)
            return -1;
        // The extension's length comes from the packet and may carry `at` past the end; the checks
        // below refuse that before anything is read there.
        at += 4 + 4 * static_cast<int32_t>(Be16(data + at + 2));
    }
    if (data[0] & 0x20) { // padding: its count is the last byte
        const int32_t padding = data[size - 1];
        if (padding == 0 || padding > size - at)
            return -1;
        size -= padding;
    }
    if (at > size)
        return -1;

    while (at < size) {
        ZnRtpAsfPayload payload;
        const int32_t start = at;
        if (size - at < 4)
            return -1;
        payload.flags = data[at];
        payload.lengthOrOffset = Be24(data + at + 1);
        at += 4;
        for (const uint8_t bit : {ZnRtpAsfPayload::kRelativeTimestampPresent, ZnRtpAsfPayload::kDurationPresent,
                                  ZnRtpAsfPayload::kLocationIdPresent}) {
            if (!(payload.flags & bit))
                continue;
            if (size - at < 4)
                return -1;
            const uint32_t value = Be32(data + at);
            at += 4;
            if (bit == ZnRtpAsfPayload::kRelativeTimestampPresent)
                payload.relativeTimestamp = value;
            else if (bit == ZnRtpAsfPayload::kDurationPresent)
                payload.duration = value;
            else
                payload.locationId = value;
        }
        payload.dataOffset = at;
        if (payload.HasLength()) {
            // The length counts from the flags byte, not from the data. With start 12, flags 0x60
            // and length 108, the header ends at 20 and the payload at 120, leaving 100 data
            // bytes. A length that covers no data is refused.
            const int64_t end = int64_t{start} + payload.lengthOrOffset;
            if (end <= at || end > size)
                return -1;
            payload.dataLength = static_cast<int32_t>(end - at);
        } else {
            payload.dataLength = size - at;
        }
        if (payload.dataLength <= 0)
            return -1;
        at += payload.dataLength;
        packet.payloads.push_back(payload);
        if (!payload.HasLength())
            break;
    }
    if (packet.payloads.empty())
        return -1;
    // The copy starts at the same byte the offsets were counted from, so each dataOffset stays
    // valid in it. It includes any padding, which no payload's range reaches.
    packet.bytes.WriteBytes(data, buffer.GetUnreadCount());
    return buffer.GetUnreadCount();
}

bool ZnRtpAsfReassembler::Add(const ZnRtpAsfPacket& packet, std::vector<ZnByteBuffer>& out)
{
    bool intact = true;
    const uint8_t* data = packet.bytes.GetReadPointer();
    for (const auto& payload : packet.payloads) {
        const uint8_t* bytes = data + payload.dataOffset;
        if (payload.HasLength()) {
            // A whole payload in the middle of a fragmented packet means the rest of that packet
            // was lost, so the fragments go, but the whole payload is still delivered.
            if (IsGathering()) {
                intact = false;
                m_pending.Clear();
            }
            ZnByteBuffer whole;
            whole.WriteBytes(bytes, payload.dataLength);
            out.push_back(std::move(whole));
            continue;
        }
        // Offset 0 starts a new packet. Any other offset must equal the bytes gathered so far:
        // after two fragments of 1400 bytes only offset 2800 fits. Once something is dropped,
        // later fragments are passed over until the next offset 0.
        if (payload.lengthOrOffset == 0) {
            if (IsGathering())
                intact = false;
            m_pending.Clear();
        } else if (!IsGathering() || payload.lengthOrOffset != static_cast<uint32_t>(m_pending.GetUnreadCount())) {
            intact = false;
            m_pending.Clear();
            continue;
        }
        if (m_pending.GetUnreadCount() + payload.dataLength > kMaxPacketSize) {
            m_pending.Clear();
            intact = false;
            continue;
        }
        m_pending.WriteBytes(bytes, payload.dataLength);
        if (packet.marker) {
            ZnByteBuffer whole;
            ZnByteBuffer::MoveUnreadTo(m_pending, whole);
            m_pending.Clear();
            out.push_back(std::move(whole));
        }
    }
    return intact;
}
