// The connection engine of the transceiver: the master states it takes over, the
// factory of accepted connections, and what the thread adds to the transfer phases
// (ZnFtTransferPhases.h): how an accepted connection's protocol is found, the
// adapter made for each connection, and the protocols it runs itself.
#include <algorithm>
#include <span>

#include "core/ZnDebugFlags.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnGuidNames.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnTimeUtils.h"
#include "core/ZnTrace.h"
#include "net/ZnCompletionPortAddress.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnHttpResponse.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtConnection_FlashStream.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtRequestSniffer.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

using C = CZnMasterConnection;

namespace {

// The servent that owns the connection (connection, connection group, servent), or null.
CZnFtBaseServent* OwningServent(CZnObject* connection) {
    return DynamicDownCast<CZnFtBaseServent>(CZnObject::GetAncestor(connection, 2));
}

// Sets the servent's error when it is transmitting over the connection.
void FailTransmittingServent(CZnObject* connection, int32_t code) {
    CZnFtBaseServent* servent = OwningServent(connection);
    if (servent && servent->state == SERVENT_STATE_TRANSMIT_PROCESSING) {
        servent->transmitErrorType = TRANSMIT_ERROR_TYPE_UNRECOVERABLE;
        servent->transmitErrorCode = code;
    }
}

// Every accepted connection still waiting in the thread's own groups: they have
// not been taken by a file yet, so they are still negotiating.
template <class Fn>
void ForEachUnattached(CZnFtBaseConnectionGroupGroup& groups, Fn&& fn) {
    for (CZnBaseConnectionGroup* group : groups.GetGroups())
        for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child))
            if (auto* connection = DynamicDownCast<CZnMasterConnection>(child))
                fn(connection);
}

bool IsLive(const CZnMasterConnection* connection) {
    const int32_t state = connection->GetConnectionState();
    return state != C::STATE_STOPPED && state < C::STATE_DISCONNECT_REQUEST;
}

// One remote host may hold only a few connections of a kind: the one over the
// bound is closed at once.
int32_t RefuseCrowdedHost(CZnFtConnection_Stream* connection) {
    connection->SetErrorCode(20004);
    connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST);
    return 1;
}

// Live connections of class `Kind` still in the thread's own groups, other than
// `self`: in all, and from the host of `self` (when given).
struct UnattachedCount {
    int32_t all = 0;
    int32_t sameHost = 0;
};

template <class Kind>
UnattachedCount CountUnattached(CZnFtBaseConnectionGroupGroup& groups, const CZnMasterConnection* self) {
    UnattachedCount count;
    ForEachUnattached(groups, [&](CZnMasterConnection* other) {
        if (other == self || !DynamicDownCast<Kind>(other) || !IsLive(other))
            return;
        ++count.all;
        if (self && SameSockAddrHost(other->m_remoteAddress, self->m_remoteAddress))
            ++count.sameHost;
    });
    return count;
}

// True when the host of an accepted peer or Flash-player connection already holds
// as many connections of its kind that have not finished negotiating as one host
// may, whatever their transport.
bool IsNegotiatingHostCrowded(CZnFtBaseConnectionGroupGroup& groups, CZnMasterConnection* connection) {
    if (DynamicDownCast<CZnFtConnection_PassiveShareStream>(connection))
        return CountUnattached<CZnFtConnection_PassiveShareStream>(groups, connection).sameHost >=
               ZnFtConnectionLimits::kMaxPendingPeersPerHost;
    if (DynamicDownCast<CZnFtConnection_FlashServerStream>(connection))
        return CountUnattached<CZnFtConnection_FlashServerStream>(groups, connection).sameHost >=
               ZnFtConnectionLimits::kMaxFlashConnectionsPerHost;
    return false;
}

} // namespace

// ---------------------------------------------------------------- factory

CZnMasterConnection* CZnFileTransceiverThread::CreateAcceptedConnection(int32_t service, int32_t transport) {
    ZN_TRACE();
    CZnFtConnection_Stream* connection = nullptr;
    if (service == kPeerService && (transport == C::TRANSPORT_TCP || transport == C::TRANSPORT_UDP_STREAM)) {
        // Peers reach this node from anywhere: those that have not finished
        // negotiating are bounded in total, so a flood of idle connections cannot
        // take the thread's memory.
        if (CountUnattached<CZnFtConnection_PassiveShareStream>(m_connectionGroups, nullptr).all >=
            ZnFtConnectionLimits::kMaxPendingPeers)
            return nullptr;
        connection = new CZnFtConnection_PassiveShareStream;
        connection->m_scramble = 1;
        connection->SetReceiveBufferLimit(ZnFtConnectionLimits::kMaxPeerBytesBeforeBind);
    } else if (service == kPlayerService && transport == C::TRANSPORT_TCP) {
        connection = new CZnFtConnection_BroadcastStream;
    } else if (service == kFlashService && transport == C::TRANSPORT_TCP) {
        // Flash players are local, yet nothing stops anyone else from connecting:
        // they are bounded in number and in what each may hold.
        if (CountUnattached<CZnFtConnection_FlashServerStream>(m_connectionGroups, nullptr).all >=
            ZnFtConnectionLimits::kMaxFlashConnections)
            return nullptr;
        connection = new CZnFtConnection_FlashServerStream;
        connection->SetReceiveBufferLimit(ZnFtConnectionLimits::kMaxFlashReceiveBytes);
    } else {
        return nullptr;
    }
    connection->m_connectionType = C::TYPE_PASSIVE;
    connection->m_transport = transport;
    connection->SetConnectionState(C::STATE_STANDBY);
    if (!m_connectionGroups.AddConnection(connection, CZnFtBaseConnectionGroup::GetThisClass())) {
        delete connection;
        return nullptr;
    }
    return connection;
}

// A crowded host's connection is refused before it is accepted, so the comm pool
// closes it at once, reliable-UDP streams as TCP connections.
bool CZnFileTransceiverThread::AdmitAcceptedConnection(CZnMasterConnection* connection) {
    return !IsNegotiatingHostCrowded(m_connectionGroups, connection);
}

// ---------------------------------------------------------------- master states

int32_t CZnFileTransceiverThread::RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) {
    const CZnVariant& host = connection->m_remoteHost;
    const auto port = static_cast<uint16_t>(connection->m_remotePort);
    bool built = false;
    switch (host.GetType()) {
    case ZN_VARIANT_EMPTY: return 0;
    case ZN_VARIANT_UINT32: built = MakeSockAddrIpv4(connection->m_remoteAddress, host.GetUInt(), port) == 1; break;
    case ZN_VARIANT_UINT128:
        built = host.GetUInt128() && MakeSockAddrIpv6(connection->m_remoteAddress, *host.GetUInt128(), port) == 1;
        break;
    case ZN_VARIANT_WIDE_STRING: built = !host.GetString().empty(); break;
    default: break;
    }
    connection->SetConnectionState(built ? C::STATE_DETERMINE_REMOTE_HOST_SUCCESS : C::STATE_DETERMINE_REMOTE_HOST_FAIL);
    return built ? 1 : 0;
}

int32_t CZnFileTransceiverThread::RunConnection_StateResolveFail(CZnMasterConnection* connection) {
    FailTransmittingServent(connection, 20027);
    connection->SetConnectionState(C::STATE_STOP_SUCCESS);
    return 0;
}

int32_t CZnFileTransceiverThread::RunConnection_StateConnectFail(CZnMasterConnection* connection) {
    FailTransmittingServent(connection, 20021);
    connection->SetConnectionState(C::STATE_STOP_REQUEST);
    return 0;
}

int32_t CZnFileTransceiverThread::RunConnection_StateStopSuccess(CZnMasterConnection* connection) {
    CZnFtBaseServent* servent = OwningServent(connection);
    NotePeerAttemptEnd(connection);
    const int32_t result = CZnBaseMasterModuleThread::RunConnection_StateStopSuccess(connection);
    if (servent && servent->state == SERVENT_STATE_TRANSMIT_PROCESSING) {
        servent->SetState(SERVENT_STATE_TRANSMIT_FAILED);
        RunServentState(servent);
    }
    return result;
}

// The comm pool never answered the disconnect: the stop ends the worker side
// whatever became of it.
int32_t CZnFileTransceiverThread::RunConnection_StateDisconnectFail(CZnMasterConnection* connection) {
    connection->SetConnectionState(C::STATE_STOP_REQUEST);
    return 1;
}

// Nor the stop: nothing more can be asked of the comm pool, so the connection ends
// here and its servent goes on to what follows the end of a transmit.
int32_t CZnFileTransceiverThread::RunConnection_StateStopFail(CZnMasterConnection* connection) {
    connection->SetConnectionState(C::STATE_STOP_SUCCESS);
    return 1;
}

int32_t CZnFileTransceiverThread::RunConnection_StateConnected(CZnMasterConnection* connection) {
    auto* stream = DynamicDownCast<CZnFtConnection_Stream>(connection);
    return stream ? RunTransferPhase(stream) : 0;
}

// ---------------------------------------------------------------- phases

int32_t CZnFileTransceiverThread::DetermineProtocol(CZnFtConnection_Stream* connection) {
    return RunConnection_DeterminePhase(connection);
}

int32_t CZnFileTransceiverThread::RunConnection_DeterminePhase(CZnFtConnection_Stream* connection) {
    switch (connection->m_connectionType) {
    case C::TYPE_ACTIVE:
        if (connection->GetStreamState().protocol == STREAM_PROTOCOL_UNKNOWN)
            return 0;
        connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
        return 1;
    case C::TYPE_PASSIVE:
        if (DynamicDownCast<CZnFtConnection_BroadcastStream>(connection))
            return RunConnection_EstimateProtocol(connection);
        // One remote host may hold only a few connections that have not finished
        // negotiating; the one over the bound is closed.
        if (IsNegotiatingHostCrowded(m_connectionGroups, connection))
            return RefuseCrowdedHost(connection);
        if (DynamicDownCast<CZnFtConnection_PassiveShareStream>(connection)) {
            connection->SetProtocol(STREAM_PROTOCOL_SHARE);
        } else if (DynamicDownCast<CZnFtConnection_FlashServerStream>(connection)) {
            connection->SetProtocol(STREAM_PROTOCOL_RTMP);
        } else {
            return 0;
        }
        connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
        return 1;
    default: return 0;
    }
}

int32_t CZnFileTransceiverThread::RunConnection_EstimateProtocol(CZnFtConnection_Stream* connection) {
    const ZnByteBuffer& buffer = connection->m_receiveBuffer;
    const int32_t unread = buffer.GetUnreadCount();
    // A request line that names its protocol is taken whatever follows it in the
    // same read; only bytes that never name one are bounded.
    const int32_t protocol =
        unread > 0 ? SniffRequestProtocol(std::span<const uint8_t>(buffer.GetReadPointer(), size_t(unread)))
                   : int32_t(STREAM_PROTOCOL_UNKNOWN);
    if (protocol != STREAM_PROTOCOL_UNKNOWN) {
        connection->SetProtocol(protocol);
        connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
        return 1;
    }
    if (unread > ZnFtConnectionLimits::kMaxSniffBytes) {
        connection->SetErrorCode(20004);
        connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST);
        return 1; // closed at once, not at the next pass
    }
    // A connection that never names its protocol is not kept waiting for ever.
    if (HasSecondsElapsed(connection->GetStreamState().transferPhaseTime, ZnFtConnectionLimits::kReplyTimeoutSeconds)) {
        connection->SetErrorCode(20014);
        connection->SetTransferPhase(TRANSFER_PHASE_FINALIZE_REQUEST);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------- helpers

void CZnFileTransceiverThread::RequestConnectionParameters(CZnFtConnection_Stream* connection) {
    if (connection->GetConnectionState() != C::STATE_CONNECTED || !IsGlobalModuleRunning())
        return;
    const uint32_t pool = GetCommPoolThreadId();
    if (pool == 0)
        return;
    auto request = std::make_unique<CZnParamMessage>();
    request->SetParamUInt(PARAM_WORKER_CONNECTION_ID, connection->m_workerConnectionId);
    request->SetParamUInt(PARAM_FLAGS, 2);
    PostProtocolMessage(pool, MSG_SET_CONNECTION_PARAMETERS_REQUEST, std::move(request));
}

const std::u16string& CZnFileTransceiverThread::GetClientGuidText() {
    if (m_clientGuidText.empty()) {
        uint8_t bytes[16] = {};
        GenerateRandomBytes(bytes, sizeof bytes);
        ZnGuid guid;
        guid.data1 = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
        guid.data2 = uint16_t(bytes[4] | bytes[5] << 8);
        guid.data3 = uint16_t(bytes[6] | bytes[7] << 8);
        std::copy(bytes + 8, bytes + 16, guid.data4);
        m_clientGuidText = GuidToString(guid);
    }
    return m_clientGuidText;
}

// ---------------------------------------------------------------- adapter host

bool CZnFileTransceiverThread::SendBuffer(CZnMasterConnection* connection, ZnByteBuffer& buffer, bool flag1,
                                          bool flag2) {
    return CZnBaseMasterModuleThread::SendBuffer(connection, buffer, flag1, flag2);
}

bool CZnFileTransceiverThread::SendParamMessage(CZnMasterConnection* connection, const CZnParamMessage& message,
                                                bool flag1, bool flag2) {
    return CZnBaseMasterModuleThread::SendParamMessage(connection, message, flag1, flag2);
}

bool CZnFileTransceiverThread::SendHttpRequest(CZnMasterConnection* connection, const CZnHttpRequest& request) {
    return CZnBaseMasterModuleThread::SendHttpRequest(connection, request);
}

bool CZnFileTransceiverThread::SendHttpResponse(CZnMasterConnection* connection, const CZnHttpResponse& response) {
    return CZnBaseMasterModuleThread::SendHttpResponse(connection, response);
}

bool CZnFileTransceiverThread::TakeStreamHeader(CZnFtConnection_Stream* connection, const ZnByteBuffer& header) {
    return SetStreamHeader(connection, header);
}

bool CZnFileTransceiverThread::InsertAsfPacket(CZnFtBaseConnection* connection, ZnByteBuffer& bytes,
                                               int32_t originalSequence) {
    return InsertStreamPacket_Asf(connection, bytes, originalSequence);
}

CZnFtProtocolAdapter* CZnFileTransceiverThread::GetConnectionAdapter(CZnFtConnection_Stream* connection) {
    if (!connection->GetAdapter() && connection->GetStreamState().protocol != STREAM_PROTOCOL_UNKNOWN)
        connection->SetAdapter(MakeConnectionAdapter(connection->GetStreamState().protocol,
                                                     connection->m_connectionType));
    return connection->GetAdapter();
}

std::unique_ptr<CZnFtProtocolAdapter> CZnFileTransceiverThread::MakeConnectionAdapter(int32_t protocol, int32_t connectionType) {
    return MakeProtocolAdapter(*this, protocol, connectionType);
}
