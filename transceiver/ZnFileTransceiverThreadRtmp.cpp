// RTMP for a Flash player on this machine. Not built yet: the connection
// waits until it is stopped.
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_Stream.h"

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolRtmpPassive(CZnFtConnection_Stream*) {
    return 0;
}

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseProcessing_ProtocolRtmp(CZnFtConnection_Stream*) {
    return 0;
}
