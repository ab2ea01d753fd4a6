/*
 * Refuses a local player's RTSP in two steps: the first call moves on to wait for the request, and
 * a later one fails the negotiation with RTSP_CODE_REFUSED once a request is whole or proves
 * unreadable.
 */
#include "transceiver/protocols/ZnRtspRefusal.h"

#include "net/ZnHttpRequest.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/protocols/ZnRtspClientState.h"
#include "transceiver/protocols/ZnRtspDescription.h"

int32_t CZnRtspRefusal::Negotiate(CZnFtConnection_Stream* connection)
{
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT:
        connection->SetNegotiateSubPhase(RTSP_WAITING_COMMAND);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    case RTSP_WAITING_COMMAND: break;
    default: return 0;
    }
    CZnHttpRequest request;
    const int32_t taken = ReadRtspRequest(connection->m_receiveBuffer, request);
    if (taken == 0)
        return 0;
    // Only a whole RTSP request is consumed; other bytes stay in the buffer, and the negotiation
    // fails either way.
    if (taken > 0 && request.protocol == u"RTSP")
        connection->m_receiveBuffer.Skip(taken);
    connection->SetErrorCode(RTSP_CODE_REFUSED);
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return 1;
}
