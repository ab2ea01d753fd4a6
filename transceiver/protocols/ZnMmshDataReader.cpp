#include "transceiver/protocols/ZnMmshDataReader.h"

#include "transceiver/ZnAsfPacketInfo.h"
#include "transceiver/ZnWmspFramingHeader.h"

namespace {

// True when the bytes hold a well-formed ASF data packet parsing information.
bool ParsesAsDataPacket(ZnByteBuffer& bytes) {
    ZnAsfPacketInfo info;
    return ZnAsfPacketInfo::Parse(info, bytes) > 0;
}

} // namespace

void CZnMmshDataReader::SetPacketSizes(int32_t packetSize, int32_t minPacketSize) {
    m_packetSize = packetSize;
    m_minPacketSize = minPacketSize;
}

int32_t CZnMmshDataReader::ReadNext(ZnByteBuffer& buffer) {
    for (;;) {
        if (buffer.IsEmpty())
            return READ_WAIT;
        if (!CZnWmspFramingHeader::IsChunkMark(buffer.GetReadPointer()[0]))
            return ReadUnframed(buffer);
        CZnWmspFramingHeader chunk;
        const int32_t covered = chunk.Parse(buffer);
        if (covered == 0)
            return READ_WAIT;
        if (covered < 0)
            return READ_FAILED;
        locationId = chunk.locationId;
        switch (chunk.type) {
        case WMSP_CHUNK_DATA:
            if (!ParsesAsDataPacket(chunk.payload))
                return READ_FAILED;
            buffer.Skip(covered);
            packet = std::move(chunk.payload);
            return READ_PACKET;
        case WMSP_CHUNK_HEADER:
            buffer.Skip(covered);
            header = std::move(chunk.payload);
            return READ_HEADER;
        case WMSP_CHUNK_END: buffer.Skip(covered); return READ_END;
        default: buffer.Skip(covered); break; // "$M", "$P", "$C" and the unknown
        }
    }
}

int32_t CZnMmshDataReader::ReadUnframed(ZnByteBuffer& buffer) {
    if (m_packetSize <= 0 || m_packetSize != m_minPacketSize || m_packetSize > kMaxUnframedPacketSize)
        return READ_FAILED;
    if (buffer.GetUnreadCount() < m_packetSize)
        return READ_WAIT;
    // The packet is parsed from a view of exactly its size, so a malformed packet can
    // never reach into the bytes after it.
    ZnByteBuffer view;
    view.WriteBytes(buffer.GetReadPointer(), m_packetSize);
    if (!ParsesAsDataPacket(view))
        return READ_FAILED;
    buffer.Skip(m_packetSize);
    packet = std::move(view);
    return READ_PACKET;
}
