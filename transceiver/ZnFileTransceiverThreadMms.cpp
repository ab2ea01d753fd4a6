// MMS over TCP: the client of media servers. Not built yet: the connection
// waits until its servent or file stops it.
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_Stream.h"

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolMms(CZnFtConnection_Stream*) { return 0; }

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseProcessing_ProtocolMms(CZnFtConnection_Stream*) {
    return 0;
}
