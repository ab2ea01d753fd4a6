#include "transceiver/ZnMmshStreaming.h"

#include "transceiver/ZnAsfHeaderInfo.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnFtStreamConnectionState.h"
#include "transceiver/ZnMmshDataReader.h"
#include "transceiver/ZnSourceNegotiation.h"

namespace {

// A header in the stream must be a whole ASF header; its packet sizes then govern
// the unframed packets that may follow.
bool TakeNewHeader(CZnFtConnection_SourceStream& connection, ZnByteBuffer& headerBytes) {
    ZnFtSourceStreamState& state = connection.source;
    ZnAsfHeaderInfo info;
    if (AsfHeaderParser(headerBytes, info) <= 0)
        return false;
    // Within a channel the header is filed like the first one: a stream that changed
    // gets a cache of its own, the same stream again keeps its cache.
    if (GetSourceServent(&connection) && !CZnFileTransceiverThread::SetStreamHeader(&connection, headerBytes))
        return false;
    state.words[MMSH_WORD_PACKET_SIZE] = static_cast<int32_t>(info.maxDataPacketSize);
    state.words[MMSH_WORD_MIN_PACKET_SIZE] = static_cast<int32_t>(info.minDataPacketSize);
    return true;
}

} // namespace

int32_t RunMmshStreaming(CZnFtConnection_SourceStream& connection, int32_t& errorCode) {
    ZnFtSourceStreamState& state = connection.source;
    ZnByteBuffer& buffer = connection.m_receiveBuffer;
    CZnMmshDataReader reader;
    reader.locationId = static_cast<uint32_t>(state.words[MMSH_WORD_LOCATION_ID]);
    for (;;) {
        reader.SetPacketSizes(state.words[MMSH_WORD_PACKET_SIZE], state.words[MMSH_WORD_MIN_PACKET_SIZE]);
        const int32_t read = reader.ReadNext(buffer);
        state.words[MMSH_WORD_LOCATION_ID] = static_cast<int32_t>(reader.locationId);
        switch (read) {
        case CZnMmshDataReader::READ_PACKET:
            CZnFileTransceiverThread::InsertStreamPacket_Asf(&connection, reader.packet,
                                                             static_cast<int32_t>(reader.locationId));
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
