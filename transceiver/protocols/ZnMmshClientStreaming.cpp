// The streaming of the MMS-over-HTTP client: every data packet the receive buffer
// holds goes to the ASF insertion; a "$H" in the stream (a server looping its
// input) is read as a new header; "$E" ends the stream.
#include <algorithm>

#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnMmshClient.h"
#include "transceiver/protocols/ZnMmshDataReader.h"
#include "transceiver/protocols/ZnSourceNegotiation.h"

int32_t CZnMmshClient::Stream(CZnFtConnection_Stream* connection) {
    if (connection->m_receiveBuffer.IsEmpty())
        return 0;
    int32_t errorCode = 0;
    const int32_t step = ReadStream(*connection, errorCode);
    if (step == STREAMING_STEP_FAILED)
        SetSourceServentError(connection, TRANSMIT_ERROR_TYPE_UNRECOVERABLE, errorCode);
    // Waiting for bytes is no reason for another pass at once: new bytes bring one.
    return connection->SetStreamingStep(step) ? 1 : 0;
}

void CZnMmshClient::SetPacketSizes(uint32_t packetSize, uint32_t minPacketSize) {
    m_state.packetSize = static_cast<int32_t>(std::min<uint32_t>(packetSize, INT32_MAX));
    m_state.minPacketSize = static_cast<int32_t>(std::min<uint32_t>(minPacketSize, INT32_MAX));
}

bool CZnMmshClient::TakeNewHeader(CZnFtConnection_Stream& connection, ZnByteBuffer& headerBytes) {
    ZnAsfHeaderInfo info;
    if (AsfHeaderParser(headerBytes, info) <= 0)
        return false;
    // Within a channel the header is filed like the first one: a stream that changed
    // gets a cache of its own, the same stream again keeps its cache.
    if (GetSourceServent(&connection) && !m_host.TakeStreamHeader(&connection, headerBytes))
        return false;
    SetPacketSizes(info.maxDataPacketSize, info.minDataPacketSize);
    return true;
}

int32_t CZnMmshClient::ReadStream(CZnFtConnection_Stream& connection, int32_t& errorCode) {
    ZnByteBuffer& buffer = connection.m_receiveBuffer;
    CZnMmshDataReader reader;
    reader.locationId = m_state.locationId;
    for (;;) {
        reader.SetPacketSizes(m_state.packetSize, m_state.minPacketSize);
        const int32_t read = reader.ReadNext(buffer);
        m_state.locationId = reader.locationId;
        switch (read) {
        case CZnMmshDataReader::READ_PACKET:
            m_host.InsertAsfPacket(&connection, reader.packet, static_cast<int32_t>(reader.locationId));
            break;
        case CZnMmshDataReader::READ_HEADER:
            if (!TakeNewHeader(connection, reader.header)) {
                errorCode = kMmshCodeBadStreamData;
                return STREAMING_STEP_FAILED;
            }
            break;
        case CZnMmshDataReader::READ_END: return STREAMING_STEP_SUCCEEDED;
        case CZnMmshDataReader::READ_FAILED: errorCode = kMmshCodeBadStreamData; return STREAMING_STEP_FAILED;
        default: buffer.Compact(); return STREAMING_STEP_STREAMING;
        }
    }
}
