// Reliable UDP streams over the comm pool's UDP listeners.
#include "net/ZnCommPoolThread.h"

#include "core/ZnParamMessage.h"
#include "net/ZnWorkerConnectionUdpStream.h"

void CZnCommPoolThread::OnReceive_UdpListen(CZnWorkerConnection_UdpListen*, const uint8_t*, int32_t, const uint8_t*,
                                            int32_t) {}

void CZnCommPoolThread::OnReceive_UdpStream(CZnWorkerConnection_UdpStream*) {}

void CZnCommPoolThread::OnConnect_UdpStream(CZnWorkerConnection_UdpStream*, int32_t) {}

void CZnCommPoolThread::OnAccept_UdpStream(CZnWorkerConnection_UdpStream*, int32_t) {}

void CZnCommPoolThread::OnSendUdpStreamBufferRequest(std::unique_ptr<CZnParamMessage>) {}

void CZnCommPoolThread::OnTimer_DelaySendAck() {}

void CZnCommPoolThread::OnTimer_DelaySendData() {}

void CZnCommPoolThread::OnTimer_RetransmitUdpPacket() {}

void CZnCommPoolThread::OnTimer_AnalyzeOuterAddress() {}

uint32_t CZnCommPoolThread::NextInitialSequenceNumber() { return 0; }

int32_t CZnCommPoolThread::CheckUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive*, const ZnConnectRequest&,
                                                        uint32_t&) {
    return ZN_CONNECTION_RESULT_REFUSED;
}

bool CZnCommPoolThread::StartUdpStreamConnect(CZnWorkerConnection_UdpStreamActive*) { return false; }

bool CZnCommPoolThread::SendUdpStreamConnectRequest(CZnWorkerConnection_UdpStreamActive*) { return false; }

bool CZnCommPoolThread::SendUdpStreamDisconnectRequest(CZnWorkerConnection_UdpStream*) { return false; }

bool CZnCommPoolThread::SendDisconnectResponse(CZnWorkerConnection_UdpStream*) { return false; }
