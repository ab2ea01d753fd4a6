// The peer-to-peer protocol on a connection: the bind and speed test that admit
// a peer (both sides), the streaming start, and the receive loop that hands each
// message to its handler (ZnFileTransceiverThreadShareMessages.cpp).
#include <algorithm>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnRandom.h"
#include "core/ZnSimpleException.h"
#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadFileSource.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseFileGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtP2pReceiveLoop.h"
#include "transceiver/ZnFtPeerContext.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmUpkeep.h"

namespace {

enum ShareSubPhase : int32_t {
    SHARE_BIND_REQUEST = NEGOTIATE_SUB_PHASE_SHARE_FIRST,
    SHARE_BIND_RESPONSE = NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1,
    SHARE_SPEED_TEST_REQUEST = NEGOTIATE_SUB_PHASE_SHARE_FIRST + 2,
    SHARE_SPEED_TEST_RESPONSE = NEGOTIATE_SUB_PHASE_SHARE_FIRST + 3,
};

constexpr int32_t kPassivePeerShare = 60; // percent of the target peer count

int64_t SecondsInState(const CZnFtBaseFile& file)
{
    return std::max<int64_t>(0, platform::Time64() - file.stateTime);
}

bool Fail(CZnFtConnection_Stream* connection)
{
    connection->SetNegotiateStep(NEGOTIATE_STEP_FAILED);
    return true;
}

// Waits for more bytes: the connection is not run again until they come.
int32_t Wait(CZnFtConnection_Stream* connection)
{
    connection->m_receivedNewData = 0;
    return 0;
}

// Decodes one whole message of `type` from the receive buffer and skips it:
// 1 done, 0 incomplete, -1 malformed or of another type.
int32_t TakeMessage(CZnFileTransceiverThread& thread, CZnFtConnection_ShareStream* connection, CZnParamMessage& message, int32_t type,
                    bool withRate)
{
    const int32_t taken = withRate ? thread.ReadP2pParamMessage(connection, message)
                                   : ReadP2pMessage(connection->m_receiveBuffer, message, nullptr);
    if (taken == 0)
        return 0;
    if (taken < 0)
        return -1;
    connection->m_receiveBuffer.Skip(taken);
    return GetP2pMessageType(message) == type ? 1 : -1;
}

bool SendSpeedTest(CZnFileTransceiverThread& thread, CZnFtConnection_Stream* connection, int32_t type)
{
    uint8_t random[kSpeedTestBytes];
    GenerateRandomBytes(random, kSpeedTestBytes);
    ZnByteBuffer payload;
    payload.WriteBytes(random, kSpeedTestBytes);
    CZnParamMessage message;
    BuildSpeedTest(message, type, payload);
    return thread.SendP2pMessage(connection, message);
}

int32_t CountPassivePeers(const CZnFtServentGroup_Peer& peers, const CZnMasterConnection& connection, int32_t& sameHost)
{
    int32_t passive = 0;
    sameHost = 0;
    for (CZnObject* child = peers.GetFirstChild(); child; child = peers.GetNextChild(child)) {
        auto* servent = DynamicDownCast<CZnFtServent_PassivePeer>(child);
        if (!servent)
            continue;
        ++passive;
        const auto* group = DynamicDownCast<CZnFtBaseConnectionGroup>(
            servent->FindFirstChild(CZnFtBaseConnectionGroup::GetThisClass(), true));
        for (CZnObject* c = group ? group->GetFirstChild() : nullptr; c; c = group->GetNextChild(c)) {
            auto* other = DynamicDownCast<CZnMasterConnection>(c);
            if (other && other != &connection && SameSockAddrHost(other->m_remoteAddress, connection.m_remoteAddress)) {
                ++sameHost;
                break;
            }
        }
    }
    return passive;
}

// The contact id the bind's first record (the peer's own) names; zero when none.
UINT128 BindContactId(const CZnParamMessage& bind)
{
    const CZnVariant& value = bind.GetParam(PARAM_CONTACT);
    if (value.GetType() != ZN_VARIANT_BINARY)
        return UINT128();
    std::vector<CZnParamMessage> records;
    SplitParamMessages(value.GetBinary(), kMaxContactRecordsPerMessage, records);
    if (records.empty())
        return UINT128();
    const CZnVariant& id = records.front().GetParam(PARAM_CONTACT_ID);
    return id.GetType() == ZN_VARIANT_UINT128 ? *id.GetUInt128() : UINT128();
}

// Admits the peer of an accepted connection into the file's peer group: a new
// passive peer servent that owns the connection from now on. The refusal code
// when there is no room. A full group makes room for a node it has no servent
// of by stopping a second servent of another node: a newcomer to a settled swarm
// is otherwise refused by every node whose group its first peers filled twice.
int32_t AdmitPassivePeer(CZnFileTransceiverThread& thread, CZnFtBaseFile& file, CZnFtConnection_Stream* connection,
                         const CZnParamMessage& bind)
{
    auto* groups = FindOrCreateChildOf<CZnFtBaseServentGroupGroup>(&file);
    auto* peers = FindOrCreateChildOf<CZnFtServentGroup_Peer>(groups);
    int32_t sameHost = 0;
    const int32_t passive = CountPassivePeers(*peers, *connection, sameHost);
    if (sameHost >= ZnFtConnectionLimits::kMaxPassivePeersPerHost)
        return P2P_RESULT_NO_ROOM;
    const bool passiveFull = passive >= kTargetPeerCount * kPassivePeerShare / 100;
    if (passiveFull || peers->GetCount() >= kTargetPeerCount) {
        const UINT128 newcomer = BindContactId(bind);
        if (UINT128::IsZero(newcomer) || !thread.StopDuplicatePeerFor(&file, newcomer, passiveFull))
            return P2P_RESULT_NO_ROOM;
    }
    auto* servent = new CZnFtServent_PassivePeer;
    peers->AddChild(servent);
    servent->SetType(SERVENT_TYPE_PASSIVE);
    servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    servent->transmitStartTime = platform::Time64();
    auto* connections = FindOrCreateChildOf<CZnFtBaseConnectionGroup>(servent);
    if (CZnContainerObject* old = connection->GetParent())
        old->RemoveChild(connection);
    connections->AddChild(connection);
    return P2P_RESULT_OK;
}

// A refusal for want of room carries, as PARAM_CONTACT, this node's own record
// and those of the peers it streams with: the refused node can turn to them
// rather than wait for its next search of sources.
void AddRefusalContacts(CZnFileTransceiverThread& thread, const CZnFtBaseFile& file, CZnParamMessage& refusal)
{
    const auto* groups = FirstChildOf<CZnFtBaseServentGroupGroup>(&file);
    const auto* peers = groups ? FirstChildOf<CZnFtServentGroup_Peer>(groups) : nullptr;
    if (!peers)
        return;
    ZnByteBuffer records;
    thread.EncodeSourceList(file, *peers, kListSourceMaxContacts, records);
    refusal.SetParamBinaryFromBuffer(PARAM_CONTACT, records);
}

} // namespace

// ---------------------------------------------------------------- reading and sending

int32_t CZnFileTransceiverThread::ReadP2pParamMessage(CZnFtConnection_ShareStream* connection, CZnParamMessage& message)
{
    ZnFtShareStreamState& share = connection->share;
    const uint32_t now = platform::GetTickCount();
    share.receive.OnReadStart(connection->m_receiveBuffer.GetUnreadCount() > 0, now);
    int32_t needed = 0;
    const int32_t taken = ReadP2pMessage(connection->m_receiveBuffer, message, &needed);
    share.neededBytes = taken == 0 ? needed : 0;
    if (taken > 0)
        share.receive.OnMessage(taken, now);
    return taken;
}

bool CZnFileTransceiverThread::SendP2pMessage(CZnMasterConnection* connection, const CZnParamMessage& message)
{
    return connection && SendParamMessage(connection, message, false, true);
}

// ---------------------------------------------------------------- negotiation

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolShare(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    if (!connection)
        return Fail(stream);
    CZnParamMessage message;
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(SHARE_BIND_REQUEST); return 1;
    case SHARE_BIND_REQUEST: {
        auto* file = DynamicDownCast<CZnFtBaseFile>(CZnObject::GetAncestor(connection, 5));
        if (!file || !WriteOwnContactParameter(message, file))
            return Fail(connection); // a connection of no channel has nothing to bind to
        ZnByteBuffer contact = message.GetParam(PARAM_CONTACT).GetBinary();
        BuildBindRequest(message, file->fileHash, contact);
        if (!SendP2pMessage(connection, message))
            return 0;
        connection->SetNegotiateSubPhase(SHARE_BIND_RESPONSE);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    }
    case SHARE_BIND_RESPONSE: {
        const int32_t taken = TakeMessage(*this, connection, message, P2P_BIND_RESPONSE, false);
        if (taken == 0)
            return Wait(connection);
        uint32_t code = 1;
        const bool answered = taken > 0 && ReadP2pNumber(message, PARAM_RESULT_CODE, code);
        if (!answered || code != P2P_RESULT_OK) {
            // A full node names peers of its own: they become candidates, so that
            // a node whose only contact is full still finds the swarm.
            if (answered && code == P2P_RESULT_NO_ROOM)
                ReadContactParameter(message, connection);
            return Fail(connection);
        }
        ReadBindParameters(message, connection);
        ReadContactParameter(message, connection);
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    case SHARE_SPEED_TEST_REQUEST:
        if (!SendSpeedTest(*this, connection, P2P_SPEED_TEST_REQUEST))
            return 0;
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_RESPONSE);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    case SHARE_SPEED_TEST_RESPONSE: {
        if (connection->m_receiveBuffer.GetUnreadCount() == 0)
            return Wait(connection);
        const int32_t taken = TakeMessage(*this, connection, message, P2P_SPEED_TEST_RESPONSE, true);
        if (taken == 0)
            return Wait(connection);
        uint32_t code = 1;
        if (taken < 0 || !ReadP2pNumber(message, PARAM_RESULT_CODE, code) || code != P2P_RESULT_OK)
            return Fail(connection);
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_SUCCEEDED);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    default: ZN_DEBUG_FLAG("peer connection in a negotiate sub-phase of no step"); return 0;
    }
}

int32_t CZnFileTransceiverThread::RunConnection_NegotiatePhase_ProtocolSharePassive(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    if (!connection)
        return Fail(stream);
    CZnParamMessage message;
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT:
        connection->SetNegotiateSubPhase(SHARE_BIND_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    case SHARE_BIND_REQUEST: {
        const int32_t taken = TakeMessage(*this, connection, message, P2P_BIND_REQUEST, false);
        if (taken == 0)
            return Wait(connection);
        if (taken < 0)
            return Fail(connection);
        const CZnVariant& hash = message.GetParam(PARAM_FILE_HASH);
        auto* file = hash.GetType() == ZN_VARIANT_UINT128
                         ? DynamicDownCast<CZnFtBaseFile>(FindChildByHashId(&GetFiles(), *hash.GetUInt128()))
                         : nullptr;
        int32_t code = P2P_RESULT_NO_CHANNEL;
        if (file)
            code = file->state != FILE_STATE_RUNNING ? P2P_RESULT_NOT_RUNNING
                                                       : AdmitPassivePeer(*this, *file, connection, message);
        if (code != P2P_RESULT_OK) {
            BuildP2pResult(message, P2P_BIND_RESPONSE, code);
            if (code == P2P_RESULT_NO_ROOM)
                AddRefusalContacts(*this, *file, message);
            SendP2pMessage(connection, message);
            return Fail(connection);
        }
        ReadBindParameters(message, connection);
        ReadContactParameter(message, connection);
        connection->SetNegotiateSubPhase(SHARE_BIND_RESPONSE);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    case SHARE_BIND_RESPONSE: {
        auto* file = DynamicDownCast<CZnFtBaseFile>(CZnObject::GetAncestor(connection, 5));
        if (!file || !WriteOwnContactParameter(message, file))
            return Fail(connection);
        ZnByteBuffer contact = message.GetParam(PARAM_CONTACT).GetBinary();
        BuildBindResponse(message, contact);
        if (!SendP2pMessage(connection, message))
            return 0;
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    }
    case SHARE_SPEED_TEST_REQUEST: {
        if (connection->m_receiveBuffer.GetUnreadCount() == 0)
            return Wait(connection);
        const int32_t taken = TakeMessage(*this, connection, message, P2P_SPEED_TEST_REQUEST, true);
        if (taken == 0)
            return Wait(connection);
        if (taken < 0)
            return Fail(connection);
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_RESPONSE);
        return 1;
    }
    case SHARE_SPEED_TEST_RESPONSE:
        if (!SendSpeedTest(*this, connection, P2P_SPEED_TEST_RESPONSE))
            return 0;
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_SUCCEEDED);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    default: ZN_DEBUG_FLAG("accepted peer connection in a negotiate sub-phase of no step"); return 0;
    }
}

// ---------------------------------------------------------------- bind parameters

bool CZnFileTransceiverThread::WriteOwnContactParameter(CZnParamMessage& message, CZnFtBaseFile* file)
{
    if (!file)
        return false;
    const auto up = static_cast<uint32_t>(std::min<int64_t>(SecondsInState(*file), UINT32_MAX));
    CZnParamMessage record;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const CZnScopedLock lock = profile.LockForReading();
        const ZnKadContactInfo& own = profile.GetLocalContact();
        ZnKadContactInfo::AddParameters(own, record, false, false);
        record.SetParamUInt(PARAM_CONTACT_AGE, std::min(up, own.age));
        record.SetParamUInt(PARAM_CONTACT_TTL, std::min({own.timeToLive, up, kMaxContactTtl}));
    }
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(record, bytes);
    message.SetParamBinaryFromBuffer(PARAM_CONTACT, bytes);
    return true;
}

int32_t CZnFileTransceiverThread::ReadBindParameters(const CZnParamMessage& message, CZnFtConnection_Stream* connection)
{
    auto* peer = DynamicDownCast<CZnFtServent_Peer>(CZnObject::GetAncestor(connection, 2));
    if (!peer)
        return 0;
    uint32_t a = 0, b = 0, build = 0;
    ReadP2pNumber(message, PARAM_HANDSHAKE_FLAG_A, a);
    ReadP2pNumber(message, PARAM_HANDSHAKE_FLAG_B, b);
    ReadP2pNumber(message, PARAM_BUILD_NUMBER, build);
    peer->handshakeFlagA = static_cast<int32_t>(a);
    peer->handshakeFlagB = static_cast<int32_t>(b);
    peer->buildNumber = static_cast<int32_t>(std::min<uint32_t>(build, INT32_MAX));
    return 1;
}

int32_t CZnFileTransceiverThread::ReadContactParameter(const CZnParamMessage& message, CZnFtConnection_Stream* connection)
{
    const ZnFtPeerContext context = FindPeerContext(connection);
    if (!context.peer || !context.file)
        return 0;
    const CZnVariant& value = message.GetParam(PARAM_CONTACT);
    if (!value.IsEmpty() && value.GetType() != ZN_VARIANT_BINARY)
        return 0;
    std::vector<CZnParamMessage> records;
    std::vector<int32_t> orders;
    const bool whole = value.IsEmpty() || SplitParamMessages(value.GetBinary(), kMaxContactRecordsPerMessage, records,
                                                             &orders);
    ZnKadContactInfo own;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const CZnScopedLock lock = profile.LockForReading();
        own = profile.GetLocalContact();
    }
    const int64_t now = platform::Time64();
    for (size_t i = 0; i < records.size(); ++i) {
        ZnKadContactInfo info;
        try {
            ZnKadContactInfo::ExtractParameters(&own, info, records[i], orders[i]);
        } catch (CZnSimpleException* error) {
            ZnExceptionPtr owned(error);
            return 0;
        }
        info.timeToLive = std::min(info.timeToLive, kMaxContactTtl);
        if (i > 0) {
            if (context.live && context.file->state == FILE_STATE_RUNNING)
                AddCandidateContact(context.live, info);
            continue;
        }
        CZnFtServent_Peer& peer = *context.peer;
        auto* known = DynamicDownCast<CZnKadFileSource>(peer.FindFirstChild(CZnKadFileSource::GetThisClass(), true));
        if (!known) {
            auto* source = new CZnKadFileSource;
            source->SetContactInfo(info);
            peer.AddChild(source);
            peer.contactTime = now;
        } else if (int64_t(info.age) < int64_t(known->GetContactInfo().age) + (now - peer.contactTime)) {
            known->SetContactInfo(info);
            peer.contactTime = now;
        }
    }
    return whole ? 1 : 0;
}

// ---------------------------------------------------------------- streaming

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseInit_ProtocolShare(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    const ZnFtPeerContext context = FindPeerContext(stream);
    if (!connection || !context.peer || !context.file)
        return 0;
    CZnParamMessage message;
    BuildListSourceRequest(message, kTargetPeerCount * kPassivePeerShare / 100);
    SendP2pMessage(connection, message);
    context.peer->streamingStartTime = platform::Time64();
    ++context.file->shareStartCount;
    if (!context.live) {
        ZN_DEBUG_FLAG("peer streaming for a file that is not a live stream");
        return 0;
    }
    connection->SetStreamingStep(STREAMING_STEP_STREAMING);
    // Admitted: the bound on bytes before the bind no longer applies.
    connection->SetReceiveBufferLimit(CZnMasterConnection::GetDefaultReceiveBufferLimit());
    if (!context.live->cacheList.IsEmpty()) {
        BuildStreamCacheListData(message, context.live->cacheList);
        SendP2pMessage(connection, message);
    }
    RelayMessagesToServent(context.peer, context.live);
    return 1;
}

int32_t CZnFileTransceiverThread::RunConnection_StreamingPhaseProcessing_ProtocolShare(CZnFtConnection_Stream* stream)
{
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    if (!connection || connection->m_receivedNewData == 0)
        return 0;
    ZnFtShareStreamState& share = connection->share;
    // A handler that cannot act leaves its message behind it, never the rest of
    // the buffer: the loop reads on until the buffer is empty, a message is
    // incomplete or the connection's turn is over. What is left waits for the
    // connection's next receive or pass, and counts against its receive buffer's
    // bound meanwhile: a peer that sends faster than its messages are handled is
    // closed once that fills.
    const uint32_t start = platform::GetTickCount();
    const int32_t result = RunP2pReceiveLoop(
        connection->m_receiveBuffer, share.receive, share.neededBytes, start,
        [&](const CZnParamMessage& message) {
            ZnFtDispatchResult dispatched;
            dispatched.handled = ProcessP2pParamMessage(connection, message);
            dispatched.streaming = IsConnectionStreaming(*connection);
            return dispatched;
        },
        [start] { return platform::GetTickCount() - start >= kP2pReceiveTurnMs; });
    switch (result) {
    case RECEIVE_LOOP_DRAINED: return 1;
    case RECEIVE_LOOP_TURN_OVER: return 0;
    case RECEIVE_LOOP_MALFORMED:
        connection->SetStreamingStep(STREAMING_STEP_FAILED);
        connection->m_receivedNewData = 0;
        return 0;
    case RECEIVE_LOOP_WAITING: connection->m_receivedNewData = 0; return 0;
    default: return 0;
    }
}
