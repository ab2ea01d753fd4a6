/*
 * Steps a connection through its phases, at most one phase change per call, and hands the protocol
 * work to an adapter. Negotiation leads to streaming, and the end or failure of either leads to
 * the same finalize phases, which finish with a disconnect request. Progress is kept in the
 * connection's stream state, so the calls can be spread over time. Inside negotiation and
 * streaming, a second switch on a step value decides whether the adapter runs or the phase is
 * left.
 */
#include "transceiver/ZnFtTransferPhases.h"

#include <algorithm>

#include "core/ZnTimeUtils.h"
#include "net/ZnMasterConnection.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtConnection_Stream.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

using C = CZnMasterConnection;

int32_t CZnFtTransferPhases::RunTransferPhase(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().transferPhase) {
    case TRANSFER_PHASE_INIT: connection->SetTransferPhase(TRANSFER_PHASE_ESTIMATE_PROTOCOL); return 1;
    case TRANSFER_PHASE_ESTIMATE_PROTOCOL: return DetermineProtocol(connection);
    case TRANSFER_PHASE_NEGOTIATING: return Negotiate(connection);
    case TRANSFER_PHASE_NEGOTIATED:
        // Cleared before the phase changes, so that streaming does not begin with a sub-phase left
        // over from earlier.
        connection->SetStreamingSubPhase(0);
        connection->SetTransferPhase(TRANSFER_PHASE_STREAMING);
        return 1;
    case TRANSFER_PHASE_STREAMING: return Stream(connection);
    case TRANSFER_PHASE_FINALIZE_REQUEST: connection->SetTransferPhase(TRANSFER_PHASE_FINALIZING); return 1;
    case TRANSFER_PHASE_FINALIZING: connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_SUCCEEDED); return 1;
    case TRANSFER_PHASE_FINALIZE_SUCCEEDED: connection->SetConnectionState(C::STATE_DISCONNECT_REQUEST); return 1;
    default: return 0;
    }
}

int32_t CZnFtTransferPhases::DetermineProtocol(CZnFtConnection_Stream* connection) {
    if (connection->m_connectionType != C::TYPE_ACTIVE ||
        connection->GetStreamState().protocol == STREAM_PROTOCOL_UNKNOWN)
        return 0;
    connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
    return 1;
}

CZnFtProtocolAdapter* CZnFtTransferPhases::GetConnectionAdapter(CZnFtConnection_Stream* connection) {
    return connection->GetAdapter();
}

// Finds when the wait began and, past the limit, records the error and sets the failed step.
// Negotiate returns 0 at that point, and its next call turns the failed step into the finalize
// request.
bool CZnFtTransferPhases::CheckNegotiateTimeout(CZnFtConnection_Stream* connection) {
    const ZnFtStreamConnectionState& state = connection->GetStreamState();
    int64_t since = 0;
    // The later of the two times counts, so each change restarts the limit: a sub-phase set at 100
    // and an exchange changed at 130 are timed from 130.
    if (state.exchangeState == EXCHANGE_STATE_AWAITING_REPLY) {
        // Counted from when the wait began (the sub-phase or the exchange last
        // changed), not from the last byte: a peer that trickles a byte now and
        // then must not hold the connection for ever.
        since = std::max(state.negotiateSubPhaseTime, state.exchangeTime);
    } else if (connection->m_connectionType == C::TYPE_PASSIVE && state.exchangeState == 0) {
        // An accepted connection whose negotiation never began an exchange (no
        // adapter took it up) is bounded from the start of negotiation.
        since = state.transferPhaseTime;
    } else {
        // Other connections, such as an outgoing one that is not awaiting a reply, are not timed
        // here.
        return false;
    }
    if (!HasSecondsElapsed(since, ZnFtConnectionLimits::kReplyTimeoutSeconds))
        return false;
    // The servent that owns the connection (connection, connection group, servent).
    if (auto* servent = DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2))) {
        // The servent takes the error when there is one; the connection carries it only when the
        // ancestor two levels up is not a servent.
        servent->transmitErrorType = TRANSMIT_ERROR_TYPE_UNRECOVERABLE;
        servent->transmitErrorCode = 20014;
    } else {
        connection->SetErrorCode(20014);
    }
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return true;
}

int32_t CZnFtTransferPhases::Negotiate(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().negotiateStep) {
    case NEGOTIATE_STEP_INIT: connection->SetNegotiateStep(NEGOTIATE_STEP_NEGOTIATING); return 1;
    case NEGOTIATE_STEP_NEGOTIATING:
        // Tested before the adapter is called, so that an expired wait ends without another
        // adapter step.
        if (CheckNegotiateTimeout(connection))
            return 0;
        if (CZnFtProtocolAdapter* adapter = GetConnectionAdapter(connection))
            return adapter->Negotiate(connection);
        return 0;
    case NEGOTIATE_STEP_FAILED: connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST); return 1;
    case NEGOTIATE_STEP_SUCCEEDED: connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATED); return 1;
    case NEGOTIATE_STEP_CONTINUE: return ContinueNegotiate(connection);
    default: return 0;
    }
}

// A negotiation that goes on on the servent's next connection (MMS over HTTP after
// the header) ends this one.
int32_t CZnFtTransferPhases::ContinueNegotiate(CZnFtConnection_Stream* connection) {
    if (connection->m_connectionType != C::TYPE_ACTIVE ||
        connection->GetStreamState().protocol != STREAM_PROTOCOL_MMSH)
        return 0;
    connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST);
    return 1;
}

int32_t CZnFtTransferPhases::Stream(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().streamingStep) {
    case STREAMING_STEP_INIT: return StartStreaming(connection);
    case STREAMING_STEP_STREAMING:
        if (CZnFtProtocolAdapter* adapter = GetConnectionAdapter(connection))
            return adapter->Stream(connection);
        return 0;
    case STREAMING_STEP_SUCCEEDED: connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST); return 1;
    // Leads to the same phase as success but returns 0, so finalizing begins on a later pass
    // rather than at once.
    case STREAMING_STEP_FAILED: connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST); return 0;
    default: return 0;
    }
}

int32_t CZnFtTransferPhases::StartStreaming(CZnFtConnection_Stream* connection) {
    switch (connection->GetStreamState().protocol) {
    case STREAM_PROTOCOL_RTSP:
    case STREAM_PROTOCOL_RTSPH:
    case STREAM_PROTOCOL_MMS:
        RequestConnectionParameters(connection);
        connection->SetStreamingStep(STREAMING_STEP_STREAMING);
        return 1;
    case STREAM_PROTOCOL_MMSH:
        // Only an outgoing connection asks, since the parameters are those of a media-server
        // connection.
        if (connection->m_connectionType == C::TYPE_ACTIVE)
            RequestConnectionParameters(connection);
        connection->SetStreamingStep(STREAMING_STEP_STREAMING);
        return 1;
    case STREAM_PROTOCOL_RTMP: connection->SetStreamingStep(STREAMING_STEP_STREAMING); return 1;
    case STREAM_PROTOCOL_SHARE: {
        CZnFtProtocolAdapter* adapter = GetConnectionAdapter(connection);
        // The adapter has to move the streaming step itself: this case leaves it at INIT, and the
        // next pass would call StartStreaming again. Without an adapter the connection stays in
        // this step.
        return adapter ? adapter->StartStreaming(connection) : 0;
    }
    default: return 0;
    }
}
