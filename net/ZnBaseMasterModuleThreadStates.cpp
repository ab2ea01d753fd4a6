// The steps of the master connection machine, one per state, and the table that
// maps each state to its step.
#include <array>

#include "core/ZnDebugFlags.h"
#include "core/ZnMessageIds.h"
#include "net/ZnBaseMasterModuleThread.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnMasterConnection.h"

namespace {

using C = CZnMasterConnection;
using M = CZnBaseMasterModuleThread;
using Step = int32_t (M::*)(C*);

// Indexed by state; the two connect/accept successes and the two disconnect
// successes share their steps.
constexpr std::array<Step, C::kStateCount> kSteps = {
    &M::RunConnection_StateInit,                        // STATE_INIT
    &M::RunConnection_StateStandby,                     // STATE_STANDBY
    &M::RunConnection_StateQueued,                      // STATE_QUEUED
    &M::RunConnection_StateDetermineRemoteHostRequest,  // STATE_DETERMINE_REMOTE_HOST_REQUEST
    &M::RunConnection_StateDetermineRemoteHostWait,     // STATE_DETERMINE_REMOTE_HOST_WAIT
    &M::RunConnection_StateDetermineRemoteHostSuccess,  // STATE_DETERMINE_REMOTE_HOST_SUCCESS
    &M::RunConnection_StateDetermineRemoteHostFail,     // STATE_DETERMINE_REMOTE_HOST_FAIL
    &M::RunConnection_StateResolveRequest,              // STATE_RESOLVE_REQUEST
    &M::RunConnection_StateResolveWait,                 // STATE_RESOLVE_WAIT
    &M::RunConnection_StateResolveSuccess,              // STATE_RESOLVE_SUCCESS
    &M::RunConnection_StateResolveFail,                 // STATE_RESOLVE_FAIL
    &M::RunConnection_StateCancelResolveRequest,        // STATE_CANCEL_RESOLVE_REQUEST
    &M::RunConnection_StateCancelResolveWait,           // STATE_CANCEL_RESOLVE_WAIT
    &M::RunConnection_StateCancelResolveSuccess,        // STATE_CANCEL_RESOLVE_SUCCESS
    &M::RunConnection_StateCancelResolveFail,           // STATE_CANCEL_RESOLVE_FAIL
    &M::RunConnection_StateStartRequest,                // STATE_START_REQUEST
    &M::RunConnection_StateStartWait,                   // STATE_START_WAIT
    &M::RunConnection_StateStartSuccess,                // STATE_START_SUCCESS
    &M::RunConnection_StateStartFail,                   // STATE_START_FAIL
    &M::RunConnection_StateConnectRequest,              // STATE_CONNECT_REQUEST
    &M::RunConnection_StateConnectWait,                 // STATE_CONNECT_WAIT
    &M::RunConnection_StateConnectSuccess,              // STATE_CONNECT_SUCCESS
    &M::RunConnection_StateConnectFail,                 // STATE_CONNECT_FAIL
    &M::RunConnection_StateAcceptWait,                  // STATE_ACCEPT_WAIT
    &M::RunConnection_StateConnectSuccess,              // STATE_ACCEPT_SUCCESS
    &M::RunConnection_StateAcceptFail,                  // STATE_ACCEPT_FAIL
    &M::RunConnection_StateConnected,                   // STATE_CONNECTED
    &M::RunConnection_StateDisconnectRequest,           // STATE_DISCONNECT_REQUEST
    &M::RunConnection_StateDisconnectWait,              // STATE_DISCONNECT_WAIT
    &M::RunConnection_StateDisconnectSuccess,           // STATE_DISCONNECT_SUCCESS_ACTIVE
    &M::RunConnection_StateDisconnectSuccess,           // STATE_DISCONNECT_SUCCESS_PASSIVE
    &M::RunConnection_StateDisconnectFail,              // STATE_DISCONNECT_FAIL
    &M::RunConnection_StateStopRequest,                 // STATE_STOP_REQUEST
    &M::RunConnection_StateStopWait,                    // STATE_STOP_WAIT
    &M::RunConnection_StateStopSuccess,                 // STATE_STOP_SUCCESS
    &M::RunConnection_StateStopFail,                    // STATE_STOP_FAIL
    &M::RunConnection_StateQuarantined,                 // STATE_QUARANTINED
    &M::RunConnection_StateStopped,                     // STATE_STOPPED
};

// A step the base cannot take: the owner of the connection should have.
#define ZN_NOTHING_TO_DO(what)        \
    do {                              \
        ZN_DEBUG_FLAG("base step: " what); \
        return 0;                     \
    } while (0)

} // namespace

// Runs one step for the state the connection has now and hands back that step's result. A state
// set by the step takes effect on the next call, so a connection passes through several calls on
// its way from init to connected.
int32_t M::RunConnectionStateIter(CZnBaseConnection* base) {
    auto* connection = DynamicDownCast<C>(base);
    if (!connection) {
        ZN_DEBUG_FLAG("state machine of an object that is not a master connection");
        return 0;
    }
    // The state is used as an index into kSteps, so it is checked on both sides first. The table
    // must keep one row per state in the order of the state values: a row left out would shift
    // those after it and leave a null step at the end.
    const int32_t state = connection->GetConnectionState();
    if (state < 0 || state >= C::kStateCount) {
        ZN_DEBUG_FLAG("master connection in an unknown state");
        return 0;
    }
    return (this->*kSteps[static_cast<size_t>(state)])(connection);
}

int32_t M::RunConnection_StateInit(C* connection) {
    // Only an active connection leaves init here. The other types report and return 0 with the
    // state unchanged, so an owner that uses them has to supply their init.
    switch (connection->m_connectionType) {
    case C::TYPE_NONE: return RunConnection_StateInit_TypeNone(connection);
    case C::TYPE_PLAIN: return RunConnection_StateInit_Type1(connection);
    case C::TYPE_PASSIVE: return RunConnection_StateInit_TypePassive(connection);
    case C::TYPE_ACTIVE: return RunConnection_StateInit_TypeActive(connection);
    default: ZN_NOTHING_TO_DO("init of an unknown connection type");
    }
}

int32_t M::RunConnection_StateInit_TypeNone(C*) { ZN_NOTHING_TO_DO("init of type none"); }
int32_t M::RunConnection_StateInit_Type1(C*) { ZN_NOTHING_TO_DO("init of type 1"); }
int32_t M::RunConnection_StateInit_TypePassive(C*) { ZN_NOTHING_TO_DO("init of a passive connection"); }

// Starts the outgoing path: determine the host, resolve it, start a worker connection, connect.
// The base step for the state set here only reports, so the owner must supply the destination
// before the connection can go further.
int32_t M::RunConnection_StateInit_TypeActive(C* connection) {
    connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_REQUEST);
    return 1;
}

// Standby and queued are resting states: the step reports nothing and changes nothing, so the
// connection stays until something other than its step sets a new state.
int32_t M::RunConnection_StateStandby(C*) { return 0; }
int32_t M::RunConnection_StateQueued(C*) { return 0; }
int32_t M::RunConnection_StateDetermineRemoteHostRequest(C*) { ZN_NOTHING_TO_DO("determine destination"); }
int32_t M::RunConnection_StateDetermineRemoteHostWait(C*) { return 0; }

// Chooses whether a name lookup is needed. With neither a host name nor an address the state stays
// as it is and 0 comes back, so a later call can try again once one of them is set.
int32_t M::RunConnection_StateDetermineRemoteHostSuccess(C* connection) {
    // The host name is tested first, so a connection that has both a name and an address is
    // resolved anew.
    if (connection->m_remoteHost.GetType() == ZN_VARIANT_WIDE_STRING) {
        connection->SetConnectionState(C::STATE_RESOLVE_REQUEST);
        return 1;
    }
    // An address already at hand needs no lookup, so the connection goes straight to the resolve
    // success state and takes the same path as a resolved one from there.
    if (!connection->m_remoteAddress.empty()) {
        connection->SetConnectionState(C::STATE_RESOLVE_SUCCESS);
        return 1;
    }
    return 0;
}

int32_t M::RunConnection_StateDetermineRemoteHostFail(C*) { ZN_NOTHING_TO_DO("destination not found"); }

// Asks for the lookup and moves on to the resolve wait. The request carries this connection's
// object index and this thread's id, so that the answer can be sent back here and matched to the
// connection.
int32_t M::RunConnection_StateResolveRequest(C* connection) {
    // The name is read as a string below, so a variant of another type has to be turned away
    // before the request is built.
    if (connection->m_remoteHost.GetType() != ZN_VARIANT_WIDE_STRING)
        ZN_NOTHING_TO_DO("resolve without a host name");
    ZnResolveHostRequest request{connection->GetObjectIndex(), connection->m_remoteHost.GetString(),
                                 connection->m_remotePort, connection->m_addressFamilyWanted, GetThreadId()};
    return PostRequestAndWait(connection, MSG_RESOLVE_HOST_REQUEST, BuildResolveHostRequest(request),
                              C::STATE_RESOLVE_WAIT);
}

// Like the start, connect, disconnect and stop waits, this passes the fail state that belongs to
// its own request. The wait step names no success state; that has to be set when the answer is
// handled.
int32_t M::RunConnection_StateResolveWait(C* connection) { return WaitForAnswer(connection, C::STATE_RESOLVE_FAIL); }

// Reached after a lookup or directly from an address that was already known, so nothing here may
// assume that a resolve request was sent.
int32_t M::RunConnection_StateResolveSuccess(C* connection) {
    connection->SetConnectionState(C::STATE_START_REQUEST);
    return 1;
}

// The fail steps report and return 0 without leaving their state, so the report comes again on
// each further call until an owner moves the connection on.
int32_t M::RunConnection_StateResolveFail(C*) { ZN_NOTHING_TO_DO("resolve failed"); }
// No code enters the four cancel-resolve states.
int32_t M::RunConnection_StateCancelResolveRequest(C*) { ZN_NOTHING_TO_DO("cancel resolve request"); }
int32_t M::RunConnection_StateCancelResolveWait(C*) { ZN_NOTHING_TO_DO("cancel resolve wait"); }
int32_t M::RunConnection_StateCancelResolveSuccess(C*) { ZN_NOTHING_TO_DO("cancel resolve success"); }
int32_t M::RunConnection_StateCancelResolveFail(C*) { ZN_NOTHING_TO_DO("cancel resolve fail"); }

// Asks the pool to make the worker side for this transport. No worker id goes along, since the
// connection has none to name yet; the connect, disconnect and stop requests do use
// m_workerConnectionId, so it must be set before the start success step runs.
int32_t M::RunConnection_StateStartRequest(C* connection) {
    ZnCreateConnectionRequest request{connection->m_transport, connection->GetObjectIndex(), GetThreadId()};
    return PostRequestAndWait(connection, MSG_CREATE_CONNECTION_REQUEST, BuildCreateConnectionRequest(request),
                              C::STATE_START_WAIT);
}

int32_t M::RunConnection_StateStartWait(C* connection) { return WaitForAnswer(connection, C::STATE_START_FAIL); }

// The worker connection exists at this point but has no peer, so the connect request follows as a
// separate round trip.
int32_t M::RunConnection_StateStartSuccess(C* connection) {
    connection->SetConnectionState(C::STATE_CONNECT_REQUEST);
    return 1;
}

int32_t M::RunConnection_StateStartFail(C*) { ZN_NOTHING_TO_DO("start failed"); }

// Sends the pool the target, the timeouts and the flags for a worker connection that has already
// been created, then waits for the answer.
int32_t M::RunConnection_StateConnectRequest(C* connection) {
    const bool stream = connection->m_transport == C::TRANSPORT_UDP_STREAM;
    ZnConnectRequest request;
    request.workerConnectionId = connection->m_workerConnectionId;
    request.remoteAddress = connection->m_remoteAddress;
    // The service type is asked for on a UDP stream alone; TCP sends 0. The same test is handed to
    // BuildConnectRequest, so the two cannot disagree about the kind of request.
    request.service = stream ? GetConnectionServiceType(connection) : 0;
    request.connectTimeout = connection->m_connectTimeout;
    request.secondTimeout = connection->m_secondTimeout;
    // The scramble bit is added to the owner's flags, so an owner that returns it from
    // GetConnectFlags has it set even when m_scramble is false.
    request.flags = GetConnectFlags(connection) | (connection->m_scramble ? ZN_CONNECTION_FLAG_SCRAMBLE : 0);
    return PostRequestAndWait(connection, MSG_CONNECT_REQUEST, BuildConnectRequest(request, stream),
                              C::STATE_CONNECT_WAIT);
}

int32_t M::RunConnection_StateConnectWait(C* connection) { return WaitForAnswer(connection, C::STATE_CONNECT_FAIL); }

// Serves accepted connections as well as outgoing ones, so code added here must hold for both.
int32_t M::RunConnection_StateConnectSuccess(C* connection) {
    connection->SetConnectionState(C::STATE_CONNECTED);
    return 1;
}

// The accept states have no working step in the base: the wait for an accept reports too, unlike
// the waits that follow a posted request.
int32_t M::RunConnection_StateConnectFail(C*) { ZN_NOTHING_TO_DO("connect failed"); }
int32_t M::RunConnection_StateAcceptWait(C*) { ZN_NOTHING_TO_DO("accept wait"); }
int32_t M::RunConnection_StateAcceptFail(C*) { ZN_NOTHING_TO_DO("accept failed"); }

// Owners consume the receive buffer here.
int32_t M::RunConnection_StateConnected(C*) { return 1; }

// First half of the way down. The disconnect and the stop are separate requests to the same worker
// connection, each with its own wait and fail state.
int32_t M::RunConnection_StateDisconnectRequest(C* connection) {
    return PostRequestAndWait(connection, MSG_DISCONNECT_REQUEST,
                              BuildWorkerConnectionRequest(connection->m_workerConnectionId),
                              C::STATE_DISCONNECT_WAIT);
}

int32_t M::RunConnection_StateDisconnectWait(C* connection) {
    return WaitForAnswer(connection, C::STATE_DISCONNECT_FAIL);
}

// A disconnect ends the exchange with the peer but leaves the worker connection in the pool, so
// the stop request has to follow, whichever side closed first.
int32_t M::RunConnection_StateDisconnectSuccess(C* connection) {
    connection->SetConnectionState(C::STATE_STOP_REQUEST);
    return 1;
}

int32_t M::RunConnection_StateDisconnectFail(C*) { ZN_NOTHING_TO_DO("disconnect failed"); }

// Names the worker connection by its id alone, so m_workerConnectionId must still hold the value
// used for the connect.
int32_t M::RunConnection_StateStopRequest(C* connection) {
    return PostRequestAndWait(connection, MSG_STOP_CONNECTION_REQUEST,
                              BuildWorkerConnectionRequest(connection->m_workerConnectionId), C::STATE_STOP_WAIT);
}

int32_t M::RunConnection_StateStopWait(C* connection) { return WaitForAnswer(connection, C::STATE_STOP_FAIL); }

// The state is set before the removal because the connection must not be touched after
// RemoveConnection. The result is 0, since no further step is due for it.
int32_t M::RunConnection_StateStopSuccess(C* connection) {
    connection->SetConnectionState(C::STATE_STOPPED);
    RemoveConnection(connection);
    return 0;
}

int32_t M::RunConnection_StateStopFail(C*) { ZN_NOTHING_TO_DO("stop failed"); }
int32_t M::RunConnection_StateQuarantined(C*) { ZN_NOTHING_TO_DO("quarantined"); }
// End of the machine: a step that still reaches a stopped connection is no error, so it returns 0
// without a report.
int32_t M::RunConnection_StateStopped(C*) { return 0; }
