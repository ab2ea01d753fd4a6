#pragma once
// Sends one request of the RTSP client on its connection: the request is built
// with the session's context (client name, session id, the next "CSeq"), and the
// sequence sent is kept in the connection's client state.
#include "net/ZnHttpRequest.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnRtspClientState.h"
#include "transceiver/ZnRtspRequests.h"

inline ZnRtspRequestContext MakeRtspRequestContext(CZnFileTransceiverThread& thread, const ZnRtspClientState& state)
{
    return ZnRtspRequestContext{MakeRtspClientName(thread.GetClientGuidText()), state.session, state.requestSequence};
}

// `build` (CZnHttpRequest&, ZnRtspRequestContext&) fills the request. False when
// it could not be handed to the comm pool.
template <class Build>
bool SendRtspRequest(CZnFileTransceiverThread& thread, CZnMasterConnection* connection, ZnRtspClientState& state,
                     Build&& build)
{
    ZnRtspRequestContext context = MakeRtspRequestContext(thread, state);
    CZnHttpRequest request;
    build(request, context);
    state.requestSequence = context.sequence;
    return thread.SendHttpRequest(connection, request);
}
