#pragma once
// ASF carried in RTP, as the Windows Media flavour of RTSP sends it over TCP: the
// "$" interleaved frame, the RTP packet inside it, and the ASF payload headers in
// the RTP payload. Integers are big-endian.
//
// ASF payload header: a flags byte, a 24-bit length/offset field and, as the flags
// say, a 32-bit relative timestamp (0x20), a 32-bit duration (0x10) and a 32-bit
// location id (0x08). With 0x40 the field is the length of this payload header and
// its ASF data, so several whole ASF packets may follow one another in one RTP
// packet; without it the field is the offset of the data within an ASF packet that
// is spread over several RTP packets, the last of which carries the RTP marker.
#include <cstdint>
#include <vector>

#include "core/ZnByteBuffer.h"

struct ZnRtspInterleavedFrame {
    // "$", channel, 16-bit length, data: the bytes covered, 0 or -1.
    static int32_t Parse(ZnRtspInterleavedFrame& frame, const ZnByteBuffer& buffer);
    // RTP goes on even channels, its RTCP companion on the odd one after it.
    bool IsRtcp() const { return (channel & 1) != 0; }

    uint8_t channel = 0;
    ZnByteBuffer data;
};

struct ZnRtpAsfPayload {
    static constexpr uint8_t kKeyFrame = 0x80;
    static constexpr uint8_t kLengthPresent = 0x40;
    static constexpr uint8_t kRelativeTimestampPresent = 0x20;
    static constexpr uint8_t kDurationPresent = 0x10;
    static constexpr uint8_t kLocationIdPresent = 0x08;

    uint8_t flags = 0;
    uint32_t lengthOrOffset = 0; // 24 bits
    uint32_t relativeTimestamp = 0;
    uint32_t duration = 0;
    uint32_t locationId = 0;
    int32_t dataOffset = 0;      // within the RTP packet's bytes
    int32_t dataLength = 0;

    bool HasLength() const { return (flags & kLengthPresent) != 0; }
};

struct ZnRtpAsfPacket {
    // Reads an RTP packet (version 2; CSRCs, a header extension and padding are
    // stepped over) and the ASF payload headers in it, from all unread bytes, without
    // consuming them: the bytes covered, or -1 when the bytes are not such a packet
    // (an RTCP packet type among them). A payload with its length comes whole; a
    // payload given by its offset takes the rest of the packet.
    static int32_t Parse(ZnRtpAsfPacket& packet, const ZnByteBuffer& buffer);

    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    std::vector<ZnRtpAsfPayload> payloads;
    ZnByteBuffer bytes; // the packet's own copy; payload offsets point into it
};

// Gathers whole ASF packets from RTP packets: each payload with its length is one
// packet, and fragments given by offset are joined while their offsets follow on,
// up to the RTP marker. A fragment out of place drops what was gathered.
// The fragments gathered so far live in a buffer the reassembler is given (a
// connection keeps them between reads), or in its own.
class ZnRtpAsfReassembler {
public:
    // The longest ASF packet gathered from fragments.
    static constexpr int32_t kMaxPacketSize = 1 << 20;

    ZnRtpAsfReassembler() : m_pending(m_own) {}
    explicit ZnRtpAsfReassembler(ZnByteBuffer& pending) : m_pending(pending) {}
    ZnRtpAsfReassembler(const ZnRtpAsfReassembler&) = delete;
    ZnRtpAsfReassembler& operator=(const ZnRtpAsfReassembler&) = delete;

    // Appends the ASF packets the RTP packet completes to `out`. False when gathered
    // fragments were dropped.
    bool Add(const ZnRtpAsfPacket& packet, std::vector<ZnByteBuffer>& out);
    // Every fragment carries data, so fragments are being gathered exactly while
    // some are held.
    bool IsGathering() const { return !m_pending.IsEmpty(); }

private:
    ZnByteBuffer m_own;
    ZnByteBuffer& m_pending;
};
