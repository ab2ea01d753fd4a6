// MMS over HTTP: the client of media servers. The negotiation is not built yet (the
// connection waits until its servent or file stops it); once streaming, the data the
// server sends is filed into packet groups.
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_SourceStream.h"
#include "transceiver/ZnMmshStreaming.h"

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolMmsHttp(CZnFtConnection_Stream*) { return 0; }

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseProcessing_ProtocolMmsHttpActive(
    CZnFtConnection_Stream* connection) {
    auto* source = DynamicDownCast<CZnFtConnection_SourceStream>(connection);
    if (!source || source->m_receiveBuffer.IsEmpty())
        return 0;
    int32_t errorCode = 0;
    const int32_t step = RunMmshStreaming(*source, errorCode);
    if (step == STREAMING_STEP_FAILED) {
        auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2));
        if (servent) {
            servent->transmitErrorType = TRANSMIT_ERROR_TYPE_UNRECOVERABLE;
            servent->transmitErrorCode = errorCode;
        } else {
            connection->SetErrorCode(errorCode);
        }
    }
    // Waiting for bytes is no reason for another pass at once: new bytes bring one.
    return connection->SetStreamingStep(step) ? 1 : 0;
}
