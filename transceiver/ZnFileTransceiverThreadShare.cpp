// The peer-to-peer protocol, both sides. Not built yet: the connection waits
// until its servent or file stops it.
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_Stream.h"

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolShare(CZnFtConnection_Stream*) { return 0; }

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolSharePassive(CZnFtConnection_Stream*) {
    return 0;
}

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseInit_ProtocolShare(CZnFtConnection_Stream*) { return 0; }

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseProcessing_ProtocolShare(CZnFtConnection_Stream*) {
    return 0;
}
