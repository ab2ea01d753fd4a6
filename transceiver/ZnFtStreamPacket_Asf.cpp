/*
 * Copies one ASF data packet out of a buffer and breaks it into a list of payload descriptions.
 * Parse reads the packet header, settles how many bytes the packet covers, copies them and lets
 * ParsePayloads walk the copy. The descriptions hold offsets and sizes, not media bytes, so they
 * are meaningful only together with the copied buffer. The field widths and the payload count come
 * from the packet header, so it has to be parsed first.
 */
#include "transceiver/ZnFtStreamPacket_Asf.h"

#include <cstdio>

ZN_IMPLEMENT_DYNCREATE(CZnFtStreamPacket_Asf, CZnFtStreamPacket_SingleBuffer)

namespace {

// Replicated data length that marks a compressed payload (its one byte is the
// presentation time delta).
constexpr uint32_t kCompressedPayload = 1;
// Replicated data starts with media object size and presentation time.
constexpr uint32_t kReplicatedMinimum = 8;

// Walks the sub-payloads of a compressed payload: each a length byte and that many
// bytes, ending exactly at the payload's end.
bool CheckSubPayloads(ZnByteBuffer& packet, uint32_t payloadLength)
{
    if (payloadLength > static_cast<uint32_t>(packet.GetUnreadCount()))
        return false;
    const uint8_t* data = packet.GetReadPointer();
    uint32_t walked = 0;
    // Each step moves over a length byte and its data: with a payload length of 7, sub-lengths 2
    // and 3 walk to 3 and then 7 and pass, while 2 and 4 reach 8 and fail. The check above keeps
    // every index inside the unread bytes.
    while (walked < payloadLength) {
        const uint32_t subLength = data[walked];
        walked += 1 + subLength;
    }
    return walked == payloadLength;
}

} // namespace

bool CZnFtStreamPacket_Asf::ParsePayloads(const ZnAsfPacketInfo& info)
{
    ZnByteBuffer& packet = m_buffer;
    // Created before the header is skipped, so GetConsumed counts from the packet's first byte;
    // both dataOffset and the single payload's length depend on that.
    ZnByteBufferReadGuard guard(packet);
    const int32_t packetLength = packet.GetUnreadCount();
    if (!packet.Skip(info.length))
        return false;

    const int32_t count = info.payloadCount;
    m_payloads.RemoveAll();
    m_payloads.Reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        ZnFtAsfPayload payload;
        uint8_t streamByte = 0;
        uint32_t replicatedLength = 0;
        if (!packet.ReadUInt8(streamByte)
            || !ReadAsfVarLength(info.mediaObjectNumberLengthType, packet, payload.mediaObjectNumber)
            || !ReadAsfVarLength(info.offsetIntoMediaObjectLengthType, packet, payload.offsetIntoMediaObject)
            || !ReadAsfVarLength(info.replicatedDataLengthType, packet, replicatedLength))
            return false;
        // Bit 7 is the key frame flag and the low seven bits are the stream number, so 0x82 is a
        // key frame of stream 2.
        payload.streamNumber = streamByte & 0x7F;
        payload.keyFrame = (streamByte & 0x80) != 0;

        const bool compressed = replicatedLength == kCompressedPayload;
        if (compressed) {
            // The offset field of a compressed payload holds its presentation time.
            payload.presentationTime = payload.offsetIntoMediaObject;
            payload.offsetIntoMediaObject = 0;
            uint8_t timeDelta = 0;
            if (!packet.ReadUInt8(timeDelta))
                return false;
        } else {
            if (replicatedLength < kReplicatedMinimum
                || replicatedLength > static_cast<uint32_t>(packet.GetUnreadCount())
                || !packet.ReadUInt32(payload.mediaObjectSize, ZN_ORDER_LITTLE_ENDIAN)
                || !packet.ReadUInt32(payload.presentationTime, ZN_ORDER_LITTLE_ENDIAN)
                || !packet.Skip(static_cast<int32_t>(replicatedLength - kReplicatedMinimum)))
                return false;
        }

        uint32_t payloadLength = 0;
        if (info.multiplePayloads) {
            if (!ReadAsfVarLength(info.payloadLengthType, packet, payloadLength))
                return false;
        } else {
            // A lone payload has no length field and takes what is left before the padding: 1400
            // bytes with 30 consumed and 10 of padding give 1360. The signed 64-bit arithmetic
            // lets oversized padding show up as a negative value.
            const int64_t rest = int64_t{packetLength} - guard.GetConsumed() - info.paddingLength;
            if (rest < 0)
                return false;
            payloadLength = static_cast<uint32_t>(rest);
        }

        if (compressed && !CheckSubPayloads(packet, payloadLength))
            return false;
        if (payloadLength > static_cast<uint32_t>(packet.GetUnreadCount()))
            return false;
        // Compressed payloads keep the default dataOffset, because their bytes are a run of
        // length-prefixed sub-payloads rather than one block of media data.
        if (!compressed)
            payload.dataOffset = guard.GetConsumed();
        packet.Skip(static_cast<int32_t>(payloadLength));
        payload.payloadSize = payloadLength;
        m_payloads.Add(payload);
    }
    return true;
}

int32_t CZnFtStreamPacket_Asf::Parse(CZnFtStreamPacket_Asf& packet, ZnByteBuffer& buffer)
{
    ZnAsfPacketInfo info;
    const int32_t infoLength = ZnAsfPacketInfo::Parse(info, buffer);
    if (infoLength <= 0)
        return infoLength;

    int32_t packetLength = buffer.GetUnreadCount();
    // A stated length beyond the unread bytes means the rest is still to arrive, so the result is
    // 0 and packet stays untouched.
    if (info.packetLength != 0) {
        if (info.packetLength > static_cast<uint32_t>(packetLength))
            return 0;
        packetLength = static_cast<int32_t>(info.packetLength);
    }
    if (packetLength < infoLength)
        return -1;

    packet.m_buffer.Clear();
    packet.m_buffer.WriteBytes(buffer.GetReadPointer(), packetLength);
    packet.m_sendTime = info.sendTime;
    packet.m_duration = info.duration;
    if (!packet.ParsePayloads(info)) {
        // Payloads read before the failure are dropped, so no partial list remains; the copied
        // bytes, send time and duration do stay changed.
        packet.m_payloads.RemoveAll();
        return -1;
    }
    return packetLength;
}

void CZnFtStreamPacket_Asf::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnFtStreamPacket_SingleBuffer::DumpDetails(lines, flags);
    char text[64];
    if (m_originalSequence != 0) {
        std::snprintf(text, sizeof text, "%d(0x%x)", m_originalSequence, static_cast<uint32_t>(m_originalSequence));
        DumpNameValue(lines, "Original Sequence", text);
    }
    DumpNameValueIfSet(lines, "Send Time", static_cast<int32_t>(m_sendTime));
    DumpNameValueIfSet(lines, "Duration", m_duration);
    DumpNameValueIfSet(lines, "Payload Count", m_payloads.GetCount());
    for (int32_t i = 0; i < m_payloads.GetCount(); ++i) {
        const ZnFtAsfPayload& p = m_payloads[i];
        // Written for every payload, index 0 included, so it marks where each payload's lines
        // begin.
        DumpNameValue(lines, "Payload Index", std::to_string(i));
        DumpNameValueIfSet(lines, "Stream Id", p.streamNumber);
        DumpNameValueIfSet(lines, "Object Id", static_cast<int32_t>(p.mediaObjectNumber));
        DumpNameValueIfSet(lines, "Object Offset", static_cast<int32_t>(p.offsetIntoMediaObject));
        DumpNameValueIfSet(lines, "Payload Size", static_cast<int32_t>(p.payloadSize));
        DumpNameValueIfSet(lines, "Object Size", static_cast<int32_t>(p.mediaObjectSize));
        DumpNameValueIfSet(lines, "Presentation Time", static_cast<int32_t>(p.presentationTime));
        if (p.continuityState != 0)
            DumpNameValue(lines, "State", GetContinuityStateName(p.continuityState));
    }
}
