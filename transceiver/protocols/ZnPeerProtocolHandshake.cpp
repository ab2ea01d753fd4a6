// The bind and speed test that admit a peer on a connection of the peer-to-peer
// protocol, both ways, and the parameters the bind messages carry.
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
#include "kad/ZnKadFileSource.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseFile.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtPeerContext.h"
#include "transceiver/ZnFtPeerRefusal.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSourceList.h"
#include "transceiver/protocols/ZnFtPeerHost.h"
#include "transceiver/protocols/ZnPeerProtocol.h"

namespace {

// Admits a peer by a bind and a speed test, run as a state machine with one step for each
// Negotiate call. The connecting side sends the requests and reads the responses, the accepting
// side does the reverse, and both walk the same sub-phases in this order, so each name tells which
// message is handled and not who sends it. A step returns 0 when it waits for bytes or could not
// send, and keeps its sub-phase so that the next call takes it up again. The bind messages also
// carry each side's contact record, which feeds the peer's servent and the candidates for further
// connections.
enum ShareSubPhase : int32_t {
    SHARE_BIND_REQUEST = NEGOTIATE_SUB_PHASE_SHARE_FIRST,
    SHARE_BIND_RESPONSE = NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1,
    SHARE_SPEED_TEST_REQUEST = NEGOTIATE_SUB_PHASE_SHARE_FIRST + 2,
    SHARE_SPEED_TEST_RESPONSE = NEGOTIATE_SUB_PHASE_SHARE_FIRST + 3,
};

// The floor of 0 covers a clock that was set back after stateTime was taken: with a stateTime of
// 1000 and a clock at 990 the result is 0, not -10.
int64_t SecondsInState(const CZnFtBaseFile& file)
{
    return std::max<int64_t>(0, platform::Time64() - file.stateTime);
}

// The true becomes 1 in the int32_t negotiators, so a failure counts as a step done. The outcome
// is told by the negotiate step, not by the return value.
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
int32_t TakeMessage(CZnFtConnection_ShareStream* connection, CZnParamMessage& message, int32_t type, bool withRate)
{
    // Bind messages are decoded without touching the receive rate. The speed test goes through
    // ReadMessage, which times the read and also updates share.neededBytes.
    const int32_t taken = withRate ? CZnPeerProtocol::ReadMessage(connection, message)
                                   : ReadP2pMessage(connection->m_receiveBuffer, message, nullptr);
    if (taken == 0)
        return 0;
    if (taken < 0)
        return -1;
    // Neither reader moves the read position, so the skip is done here. It comes before the type
    // check, so a whole message of another type is consumed as well before -1 is returned.
    connection->m_receiveBuffer.Skip(taken);
    return GetP2pMessageType(message) == type ? 1 : -1;
}

// Serves both directions: the active side passes the request type, the passive side the response
// type. The payload is drawn anew on each call, so a repeated step sends other bytes of the same
// length.
bool SendSpeedTest(CZnFtProtocolHost& host, CZnFtConnection_Stream* connection, int32_t type)
{
    uint8_t random[kSpeedTestBytes];
    GenerateRandomBytes(random, kSpeedTestBytes);
    ZnByteBuffer payload;
    payload.WriteBytes(random, kSpeedTestBytes);
    CZnParamMessage message;
    BuildSpeedTest(message, type, payload);
    return CZnPeerProtocol::Send(host, connection, message);
}

// The contact id the bind's first record (the peer's own) names; zero when none.
UINT128 BindContactId(const CZnParamMessage& bind)
{
    const CZnVariant& value = bind.GetParam(PARAM_CONTACT);
    if (value.GetType() != ZN_VARIANT_BINARY)
        return UINT128();
    std::vector<CZnParamMessage> records;
    // The result of the split is not looked at. What counts is whether a first record came out of
    // it.
    SplitParamMessages(value.GetBinary(), kMaxContactRecordsPerMessage, records);
    if (records.empty())
        return UINT128();
    const CZnVariant& id = records.front().GetParam(PARAM_CONTACT_ID);
    // The type is checked before the pointer is followed, so an id of another type counts as no
    // id.
    return id.GetType() == ZN_VARIANT_UINT128 ? *id.GetUInt128() : UINT128();
}

// A refusal for want of room carries, as PARAM_CONTACT, this node's own record
// and those of the peers it streams with: the refused node can turn to them
// rather than wait for its next search of sources.
void AddRefusalContacts(const CZnFtBaseFile& file, CZnParamMessage& refusal)
{
    // Without a servent group the refusal goes out with no PARAM_CONTACT. ReadContactParameter on
    // the other side accepts that as an empty list.
    const auto* groups = FirstChildOf<CZnFtBaseServentGroupGroup>(&file);
    const auto* peers = groups ? FirstChildOf<CZnFtServentGroup_Peer>(groups) : nullptr;
    if (!peers)
        return;
    ZnByteBuffer records;
    EncodeSourceList(file, *peers, kListSourceMaxContacts, records);
    refusal.SetParamBinaryFromBuffer(PARAM_CONTACT, records);
}

} // namespace

// ---------------------------------------------------------------- negotiation

int32_t CZnPeerProtocol::NegotiateActive(CZnFtConnection_Stream* stream)
{
    // Only a share connection has the state used below, so a stream of another class fails at
    // once.
    auto* connection = DynamicDownCast<CZnFtConnection_ShareStream>(stream);
    if (!connection)
        return Fail(stream);
    CZnParamMessage message;
    switch (connection->GetStreamState().negotiateSubPhase) {
    case NEGOTIATE_SUB_PHASE_INIT: connection->SetNegotiateSubPhase(SHARE_BIND_REQUEST); return 1;
    case SHARE_BIND_REQUEST: {
        // The file sits five levels above the connection in the object tree, the peer's servent
        // two levels (see ReadBindParameters). A change in the depth of the tree must be followed
        // here and in the passive side's bind response.
        auto* file = DynamicDownCast<CZnFtBaseFile>(CZnObject::GetAncestor(connection, 5));
        if (!file || !WriteOwnContactParameter(message, file))
            return Fail(connection); // a connection of no channel has nothing to bind to
        // The record is taken out into a buffer of its own because the same message object is then
        // built into the bind request.
        ZnByteBuffer contact = message.GetParam(PARAM_CONTACT).GetBinary();
        BuildBindRequest(message, file->fileHash, contact);
        // After a failed send the sub-phase stays as it is, so the next call builds and sends the
        // request again, with an up-to-date contact record.
        if (!Send(connection, message))
            return 0;
        connection->SetNegotiateSubPhase(SHARE_BIND_RESPONSE);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    }
    case SHARE_BIND_RESPONSE: {
        const int32_t taken = TakeMessage(connection, message, P2P_BIND_RESPONSE, false);
        if (taken == 0)
            return Wait(connection);
        // A bind answer of either kind shows a peer at the address.
        connection->share.peerAnswered = connection->share.peerAnswered || taken > 0;
        uint32_t code = 1;
        // False for malformed bytes, a message of another type and an answer without a result
        // code. All three fail the connection below, without the contacts of the answer being
        // read.
        const bool answered = taken > 0 && ReadP2pNumber(message, PARAM_RESULT_CODE, code);
        if (!answered || code != P2P_RESULT_OK) {
            // A full node names peers of its own: they become candidates, so that
            // a node whose only contact is full still finds the swarm. The node
            // itself answered: it has no room whichever of its addresses is tried
            // and whichever of this node's servents binds (ZnFtPeerRefusal.h).
            if (answered && code == P2P_RESULT_NO_ROOM) {
                // This must come before Fail and uses the same layout as an accepted bind: the
                // first record is the answering node's own, the further ones are candidates. Its
                // result is ignored, since the refusal stands either way.
                ReadContactParameter(message, connection);
                if (CZnFtServent_Peer* peer = FindPeerContext(connection).peer)
                    EndPeerRefusedForRoom(*peer);
            }
            return Fail(connection);
        }
        // Admission rests on the result code alone. The results of the two readers below are
        // ignored, so a bad contact record does not undo it.
        connection->share.peerAdmitted = true;
        ReadBindParameters(message, connection);
        ReadContactParameter(message, connection);
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    case SHARE_SPEED_TEST_REQUEST:
        if (!SendSpeedTest(m_host, connection, P2P_SPEED_TEST_REQUEST))
            return 0;
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_RESPONSE);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    case SHARE_SPEED_TEST_RESPONSE: {
        // An empty buffer waits here without calling ReadMessage, so it neither starts a read in
        // the rate's eyes nor resets neededBytes.
        if (connection->m_receiveBuffer.GetUnreadCount() == 0)
            return Wait(connection);
        const int32_t taken = TakeMessage(connection, message, P2P_SPEED_TEST_RESPONSE, true);
        if (taken == 0)
            return Wait(connection);
        uint32_t code = 1;
        // The order of the tests matters: after a taken below 0 the message may be of another
        // type, and its result code must not be read as the answer.
        if (taken < 0 || !ReadP2pNumber(message, PARAM_RESULT_CODE, code) || code != P2P_RESULT_OK)
            return Fail(connection);
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_SUCCEEDED);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    // The connection's negotiate step is set one call after the speed test is done, in a pass of
    // its own.
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    default: ZN_DEBUG_FLAG("peer connection in a negotiate sub-phase of no step"); return 0;
    }
}

// Mirrors NegotiateActive. Taking the bind and answering it are separate sub-phases, so a failed
// send of the answer is tried again without needing the bind request a second time, which has
// already left the buffer.
int32_t CZnPeerProtocol::NegotiatePassive(CZnFtConnection_Stream* stream)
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
        const int32_t taken = TakeMessage(connection, message, P2P_BIND_REQUEST, false);
        if (taken == 0)
            return Wait(connection);
        // A malformed or unexpected first message ends the connection without an answer. A bind
        // that can be read but is refused gets a result code first.
        if (taken < 0)
            return Fail(connection);
        const CZnVariant& hash = message.GetParam(PARAM_FILE_HASH);
        // A hash that is missing or of another type is treated like an unknown one: no file, hence
        // P2P_RESULT_NO_CHANNEL.
        auto* file = hash.GetType() == ZN_VARIANT_UINT128 ? m_peerHost.FindFileByHash(*hash.GetUInt128()) : nullptr;
        int32_t code = P2P_RESULT_NO_CHANNEL;
        // The file's state is checked first, so AdmitPassivePeer is asked only about a running
        // file. It gets a zero contact id when the bind names none.
        if (file)
            code = file->state != FILE_STATE_RUNNING
                       ? P2P_RESULT_NOT_RUNNING
                       : m_peerHost.AdmitPassivePeer(*file, connection, BindContactId(message));
        if (code != P2P_RESULT_OK) {
            // The answer is built in the object that held the request, so everything needed from
            // the request, such as the contact id, must have been read by now.
            BuildP2pResult(message, P2P_BIND_RESPONSE, code);
            // Room is judged by AdmitPassivePeer, which is called only with a file, so the pointer
            // can be followed here.
            if (code == P2P_RESULT_NO_ROOM)
                AddRefusalContacts(*file, message);
            Send(connection, message);
            return Fail(connection);
        }
        // Both readers look for the servent and the file among the connection's ancestors, and
        // they run only after admission: the records of a refused bind do not become candidates.
        ReadBindParameters(message, connection);
        ReadContactParameter(message, connection);
        connection->SetNegotiateSubPhase(SHARE_BIND_RESPONSE);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    }
    case SHARE_BIND_RESPONSE: {
        // From here on the file is found through the tree and no longer by hash. A connection that
        // does not hang under a file fails.
        auto* file = DynamicDownCast<CZnFtBaseFile>(CZnObject::GetAncestor(connection, 5));
        if (!file || !WriteOwnContactParameter(message, file))
            return Fail(connection);
        ZnByteBuffer contact = message.GetParam(PARAM_CONTACT).GetBinary();
        BuildBindResponse(message, contact);
        if (!Send(connection, message))
            return 0;
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_REQUEST);
        connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
        return 1;
    }
    case SHARE_SPEED_TEST_REQUEST: {
        if (connection->m_receiveBuffer.GetUnreadCount() == 0)
            return Wait(connection);
        const int32_t taken = TakeMessage(connection, message, P2P_SPEED_TEST_REQUEST, true);
        if (taken == 0)
            return Wait(connection);
        if (taken < 0)
            return Fail(connection);
        // Only the type of the request is checked, not a result code. The exchange state stays at
        // awaiting a reply until the response has been sent.
        connection->SetNegotiateSubPhase(SHARE_SPEED_TEST_RESPONSE);
        return 1;
    }
    case SHARE_SPEED_TEST_RESPONSE:
        if (!SendSpeedTest(m_host, connection, P2P_SPEED_TEST_RESPONSE))
            return 0;
        connection->SetNegotiateSubPhase(NEGOTIATE_SUB_PHASE_SUCCEEDED);
        connection->SetExchangeState(EXCHANGE_STATE_RECEIVING);
        return 1;
    case NEGOTIATE_SUB_PHASE_SUCCEEDED: connection->SetNegotiateStep(NEGOTIATE_STEP_SUCCEEDED); return 1;
    default: ZN_DEBUG_FLAG("accepted peer connection in a negotiate sub-phase of no step"); return 0;
    }
}

// ---------------------------------------------------------------- bind parameters

bool CZnPeerProtocol::WriteOwnContactParameter(CZnParamMessage& message, CZnFtBaseFile* file)
{
    if (!file)
        return false;
    // Capped before the cast, so a very long time in the state stays at the largest value instead
    // of wrapping round to a small one.
    const auto up = static_cast<uint32_t>(std::min<int64_t>(SecondsInState(*file), UINT32_MAX));
    CZnParamMessage record;
    {
        const ZnAppProfile& profile = GetAppProfile();
        // `own` refers into the profile, so the lock is held until its last use. The encoding
        // below works on the finished record and needs no lock.
        const CZnScopedLock lock = profile.LockForReading();
        const ZnKadContactInfo& own = profile.GetLocalContact();
        ZnKadContactInfo::AddParameters(own, record, false, false);
        // With the file 60 seconds in its state and an own age of 3600, the age sent is 60. The
        // time to live is bounded the same way and by kMaxContactTtl too, so a file that has just
        // changed state sends 0 for both.
        record.SetParamUInt(PARAM_CONTACT_AGE, std::min(up, own.age));
        record.SetParamUInt(PARAM_CONTACT_TTL, std::min({own.timeToLive, up, kMaxContactTtl}));
    }
    ZnByteBuffer bytes;
    // The record is encoded as a whole message inside the parameter, the form SplitParamMessages
    // takes apart, so a single record reads as a list of one.
    CZnParamMessage::Encode(record, bytes);
    message.SetParamBinaryFromBuffer(PARAM_CONTACT, bytes);
    return true;
}

// The three values start at 0 and the results of the reads are not checked, so a bind without them
// is still accepted. Returns 0 only when no peer servent is found two levels up.
int32_t CZnPeerProtocol::ReadBindParameters(const CZnParamMessage& message, CZnFtConnection_Stream* connection)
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
    // The cap keeps the build number from turning negative: 4294967295 is stored as 2147483647.
    // The two flags above are cast without a cap.
    peer->buildNumber = static_cast<int32_t>(std::min<uint32_t>(build, INT32_MAX));
    return 1;
}

// Returns 1 when the list was absent or decoded whole, and 0 otherwise. A 0 does not mean that
// nothing was done, since records handled before the trouble keep their effect.
int32_t CZnPeerProtocol::ReadContactParameter(const CZnParamMessage& message, CZnFtConnection_Stream* connection)
{
    const ZnFtPeerContext context = FindPeerContext(connection);
    if (!context.peer || !context.file)
        return 0;
    const CZnVariant& value = message.GetParam(PARAM_CONTACT);
    if (!value.IsEmpty() && value.GetType() != ZN_VARIANT_BINARY)
        return 0;
    std::vector<CZnParamMessage> records;
    std::vector<int32_t> orders;
    // An absent parameter counts as a whole, empty list. When the split fails, the loop below
    // still runs over the records it left, and only the return value tells of the failure.
    const bool whole = value.IsEmpty() || SplitParamMessages(value.GetBinary(), kMaxContactRecordsPerMessage, records,
                                                             &orders);
    ZnKadContactInfo own;
    {
        const ZnAppProfile& profile = GetAppProfile();
        const CZnScopedLock lock = profile.LockForReading();
        // Copied under the lock, so that the loop can work with it while the profile is free
        // again.
        own = profile.GetLocalContact();
    }
    const int64_t now = platform::Time64();
    for (size_t i = 0; i < records.size(); ++i) {
        ZnKadContactInfo info;
        try {
            ZnKadContactInfo::ExtractParameters(&own, info, records[i], orders[i]);
        } catch (CZnSimpleException* error) {
            // The exception is thrown as a pointer, and `owned` takes it over so that it is
            // released. The remaining records are given up.
            ZnExceptionPtr owned(error);
            return 0;
        }
        // The sender's time to live is bounded here as well, whatever it claims.
        info.timeToLive = std::min(info.timeToLive, kMaxContactTtl);
        // The position decides the meaning: record 0 describes the peer itself, later ones
        // describe others and are used only for a live stream whose file is running.
        if (i > 0) {
            if (context.live && context.file->state == FILE_STATE_RUNNING)
                m_peerHost.AddPeerCandidateContact(context.live, connection, info);
            continue;
        }
        m_peerHost.NotePeerOwnRecord(connection, info);
        CZnFtServent_Peer& peer = *context.peer;
        auto* known = DynamicDownCast<CZnKadFileSource>(peer.FindFirstChild(CZnKadFileSource::GetThisClass(), true));
        if (!known) {
            auto* source = new CZnKadFileSource;
            source->SetContactInfo(info);
            peer.AddChild(source);
            peer.contactTime = now;
        } else if (int64_t(info.age) < int64_t(known->GetContactInfo().age) + (now - peer.contactTime)) {
            // Reached only when the new record is fresher than the known one has become by now. A
            // known age of 100 stored 50 seconds ago counts as 150, so a new age of 120 replaces
            // it and one of 150 does not. The 64-bit sum keeps large ages from wrapping.
            known->SetContactInfo(info);
            peer.contactTime = now;
        }
    }
    return whole ? 1 : 0;
}
