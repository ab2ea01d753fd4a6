// Plain HTTP GET: the client of media servers that send the stream as one
// response. Not built yet: the connection waits until its servent or file stops it.
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtConnection_Stream.h"

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolHttpGet(CZnFtConnection_Stream*) { return 0; }
