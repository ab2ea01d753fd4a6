// RTSP: the client of Windows Media RTSP servers, and the refusal of RTSP from
// local players. Not built yet: the connection waits until its servent or file stops it.
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_Stream.h"

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolRtsp(CZnFtConnection_Stream*) { return 0; }

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolRtspPassive(CZnFtConnection_Stream*) {
    return 0;
}

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseProcessing_ProtocolRtsp(CZnFtConnection_Stream*) {
    return 0;
}
