/*
 * Runs the server end of an RTMP connection in two parts: Negotiate moves the handshake helper one
 * stage per call and sends what it produces, then Stream drains the receive buffer through the
 * chunk helper. Both helpers keep their progress between calls, so one endpoint serves one
 * connection.
 */
#include "transceiver/protocols/ZnRtmpEndpoint.h"

#include "core/ZnTimeUtils.h"
#include "transceiver/ZnFtConnection_FlashStream.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnLocalPlayerServer.h"

namespace {

// The negotiate sub-phase shows the handshake stage: 700 and up.
int32_t HandshakeSubPhase(int32_t stage) { return int32_t(NEGOTIATE_SUB_PHASE_RTMP_FIRST) + stage; }

} // namespace

int32_t CZnRtmpEndpoint::Negotiate(CZnFtConnection_Stream* connection)
{
    if (!DynamicDownCast<CZnFtConnection_FlashServerStream>(connection))
        return 0;
    const int32_t subPhase = connection->GetStreamState().negotiateSubPhase;
    if (subPhase == NEGOTIATE_SUB_PHASE_INIT) {
        connection->SetNegotiateSubPhase(HandshakeSubPhase(RTMP_HANDSHAKE_READ_C0));
        // Awaiting the client's bytes through the whole handshake keeps the reply
        // time-out armed: a client that stops after C0 or C1 is let go.
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    }
    // The sub-phase mirrors m_handshake.stage and is rewritten after every step that makes
    // progress. If the two ever differ, the call does nothing and returns 0.
    if (subPhase != HandshakeSubPhase(m_handshake.stage))
        return 0;

    ZnByteBuffer out;
    const int32_t result = m_handshake.Step(connection->m_receiveBuffer, out, uint32_t(GetSystemTimeStamp()));
    // A refusal short-circuits, so nothing is sent for it. Otherwise the reply goes out before the
    // result is examined, which lets the last stage send bytes too.
    if (result == RTMP_HANDSHAKE_REFUSED || (!out.IsEmpty() && !m_host.SendBuffer(connection, out, false, true))) {
        connection->SetErrorCode(kLocalPlayerRefusedCode);
        connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
        return 1;
    }
    switch (result) {
    case RTMP_HANDSHAKE_WAITING: connection->m_receivedNewData = 0; return 0;
    case RTMP_HANDSHAKE_PROGRESS:
        connection->SetNegotiateSubPhase(HandshakeSubPhase(m_handshake.stage));
        return 1;
    default:
        connection->SetNegotiateSubPhase(HandshakeSubPhase(m_handshake.stage));
        connection->SetExchangeState(2);
        connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED);
        return 1;
    }
}

int32_t CZnRtmpEndpoint::Stream(CZnFtConnection_Stream* connection)
{
    if (connection->m_connectionType != CZnMasterConnection::TYPE_PASSIVE)
        return 0;
    connection->SetStreamingSubPhase(1);
    ZnByteBuffer& in = connection->m_receiveBuffer;
    // A positive count means a chunk was read, so the loop goes on; 0 leaves the rest for the next
    // call. The message is new on each pass, and only m_chunks carries state from chunk to chunk.
    for (;;) {
        ZnRtmpMessage message;
        bool completed = false;
        const int32_t read = ReadRtmpChunk(in, m_chunks, message, completed);
        if (read < 0) {
            connection->SetErrorCode(kLocalPlayerRefusedCode);
            connection->SetStreamingStep(STREAMING_STEP_FAILED);
            return 0;
        }
        if (read == 0)
            break;
    }
    in.Compact();
    connection->m_receivedNewData = 0;
    return 0;
}
