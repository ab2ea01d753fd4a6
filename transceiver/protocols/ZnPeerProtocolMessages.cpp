// The receivers of peer-to-peer messages in the streaming phase: cache lists,
// stream headers, source lists, swarm messages, block maps and the packet-group
// messages, each over the model of the data plane, and the dispatch by type.
#include <algorithm>
#include <array>
#include <vector>

#include "core/ZnAppProfile.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSimpleException.h"
#include "kad/ZnKadContact.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtActiveStream.h"
#include "transceiver/ZnFtBaseMessage.h"
#include "transceiver/ZnFtBaseMessageGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtBlockMap.h"
#include "transceiver/ZnFtBufferMap.h"
#include "transceiver/ZnFtFileInfoTexts.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtGroupReceivers.h"
#include "transceiver/ZnFtGroupServer.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtPeerContext.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/ZnFtSourceList.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtStreamingConnection.h"
#include "transceiver/ZnFtSwarmMessages.h"
#include "transceiver/ZnFtSwarmServents.h"
#include "transceiver/ZnFtSwarmUpkeep.h"
#include "transceiver/protocols/ZnFtPeerHost.h"
#include "transceiver/protocols/ZnFtProtocolHost.h"
#include "transceiver/protocols/ZnPeerProtocol.h"

namespace {


// Handles the messages of a streaming peer: CZnPeerProtocol::Dispatch wraps each one in a
// short-lived PeerMessage, which finds the servent and file around the connection and picks the
// handler from a table by message type. Handlers read their values with Number and Payload, change
// the peer's or the file's caches and message groups, and answer over the same connection. Number
// gives 0 for a missing value, so handlers cannot tell absent from 0. Handlers return nonzero when
// they acted, and those that find the peer unusable set the streaming step to failed.
int32_t Number(const CZnParamMessage& message, int32_t key)
{
    uint32_t value = 0;
    ReadP2pNumber(message, key, value);
    return static_cast<int32_t>(value);
}

// Key 5 as bytes; empty when absent or of another type.
const ZnByteBuffer& Payload(const CZnParamMessage& message)
{
    // Static because the function returns a reference, which must stay valid after the call.
    static const ZnByteBuffer kNone;
    const CZnVariant& value = message.GetParam(PARAM_PAYLOAD);
    return value.GetType() == ZN_VARIANT_BINARY ? value.GetBinary() : kNone;
}

// With `create` off the result may be null and must be checked, which suits callers that only want
// to remove the group.
CZnFtStreamCacheGroup_In* PeerCaches(CZnFtServent_Peer& peer, bool create)
{
    if (create)
        return FindOrCreateChildOf<CZnFtStreamCacheGroup_In>(&peer);
    return DynamicDownCast<CZnFtStreamCacheGroup_In>(peer.FindFirstChild(CZnFtStreamCacheGroup_In::GetThisClass(), false));
}

// One received message and what it needs around it.
class PeerMessage {
public:
    // The message is held by reference and the context is looked up once, so the object must not
    // outlive the handling of this one message.
    PeerMessage(CZnPeerProtocol& protocol, CZnFtConnection_ShareStream* connection, const CZnParamMessage& message)
        : m_protocol(protocol), m_connection(connection), m_message(message), m_context(FindPeerContext(connection))
    {
    }

    int32_t Dispatch();

private:
    using Handler = int32_t (PeerMessage::*)();
    // The size follows from the first and last type, 533 - 514 + 1 = 20, so a new last type also
    // needs an entry in the table.
    static const std::array<Handler, P2P_KEEP_ALIVE_RESPONSE - P2P_STREAM_CACHE_LIST_DATA + 1> kHandlers;

    bool Send(const CZnParamMessage& message) { return m_protocol.Send(m_connection, message); }
    // Returns 0 so that a handler can leave with it in one statement. An answer to the peer has to
    // be sent before.
    int32_t EndStreaming()
    {
        m_connection->SetStreamingStep(STREAMING_STEP_FAILED);
        return 0;
    }
    // Null for a file that is not a live stream. Handlers check this or pass the null on to the
    // functions that take the groups.
    CZnFtStreamCacheGroup_LiveStream_In* FileCaches() const
    {
        return m_context.live ? FindLiveInputCacheGroup(m_context.live) : nullptr;
    }
    // Created on first use. This and PeerMessages follow the context's pointers unchecked and rely
    // on the test in Dispatch.
    CZnFtBaseMessageGroup& FileMessages() { return *FindOrCreateChildOf<CZnFtBaseMessageGroup>(m_context.file); }
    CZnFtBaseMessageGroup& PeerMessages() { return *FindOrCreateChildOf<CZnFtBaseMessageGroup>(m_context.peer); }

    // For acknowledgements and answers that need no action. They count as handled.
    int32_t Nothing() { return 1; }
    int32_t StreamCacheListData();
    int32_t StreamHeaderRequest();
    int32_t StreamHeaderResponse();
    int32_t StreamBlockMapData();
    int32_t ListSourceRequest();
    int32_t ListSourceResponse();
    int32_t StreamBlockRequest();
    int32_t StreamBlockResponse();
    int32_t StreamBlockData();
    int32_t StreamBlockAck();
    // A swarm message from the peer; one this node did not know yet is passed on
    // at the next tick rather than at the next periodic relay.
    int32_t TakeMessage(bool withBody, bool bodyRequired)
    {
        CZnFtBaseMessageGroup& file = FileMessages();
        const int32_t known = file.GetCount();
        const int32_t taken = TakeSwarmMessage(file, PeerMessages(), m_message, withBody, bodyRequired);
        // A growing count is the sign of news: 12 messages before and 13 after set relayNews,
        // while a message already held leaves the count at 12 and is not relayed early.
        if (file.GetCount() > known && m_context.live)
            m_context.live->relayNews = true;
        return taken;
    }
    int32_t MessageHeaderData() { return TakeMessage(false, false); }
    // A body is read when present but may be missing. MessageBodyResponse asks for it to be
    // required, since there it is the very thing requested.
    int32_t MessageBodyData() { return TakeMessage(true, false); }
    int32_t MessageBodyRequest();
    int32_t MessageBodyResponse();
    int32_t KeepAliveRequest();

    CZnPeerProtocol& m_protocol;
    CZnFtConnection_ShareStream* m_connection;
    const CZnParamMessage& m_message;
    ZnFtPeerContext m_context;
};

// The order must follow the type numbers without a gap, as the index is the type less 514: type
// 520 gives index 6, ListSourceRequest. An entry left out would shift all later types to the wrong
// handler and leave a null pointer at the end.
const std::array<PeerMessage::Handler, P2P_KEEP_ALIVE_RESPONSE - P2P_STREAM_CACHE_LIST_DATA + 1> PeerMessage::kHandlers = {
    &PeerMessage::StreamCacheListData,  // 514
    &PeerMessage::Nothing,              // 515 StreamCacheListAck
    &PeerMessage::StreamHeaderRequest,  // 516
    &PeerMessage::StreamHeaderResponse, // 517
    &PeerMessage::StreamBlockMapData,   // 518
    &PeerMessage::Nothing,              // 519 StreamBlockMapAck
    &PeerMessage::ListSourceRequest,    // 520
    &PeerMessage::ListSourceResponse,   // 521
    &PeerMessage::StreamBlockRequest,   // 522
    &PeerMessage::StreamBlockResponse,  // 523
    &PeerMessage::StreamBlockData,      // 524
    &PeerMessage::StreamBlockAck,       // 525
    &PeerMessage::MessageHeaderData,    // 526
    &PeerMessage::Nothing,              // 527 MessageHeaderAck
    &PeerMessage::MessageBodyData,      // 528
    &PeerMessage::Nothing,              // 529 MessageBodyAck
    &PeerMessage::MessageBodyRequest,   // 530
    &PeerMessage::MessageBodyResponse,  // 531
    &PeerMessage::KeepAliveRequest,     // 532
    &PeerMessage::Nothing,              // 533 KeepAliveResponse
};

int32_t PeerMessage::Dispatch()
{
    const int32_t type = GetP2pMessageType(m_message);
    // Guards the table index below. Types outside the range, such as a late bind or speed test
    // message, are dropped without ending the connection.
    if (type < P2P_STREAM_CACHE_LIST_DATA || type > P2P_KEEP_ALIVE_RESPONSE) {
        ZN_DEBUG_FLAG("peer message of a type no handler takes");
        return 0;
    }
    // After this the handlers use the servent and the file without checking them. Whether the file
    // is a live stream is left to each handler.
    if (!m_context.IsComplete()) {
        ZN_DEBUG_FLAG("peer message on a connection without its servent or file");
        return 0;
    }
    try {
        return (this->*kHandlers[size_t(type - P2P_STREAM_CACHE_LIST_DATA)])();
    } catch (CZnSimpleException* error) {
        // A value a handler needs is missing: the message is dropped.
        ZnExceptionPtr owned(error);
        return 0;
    }
}

// ---------------------------------------------------------------- caches and headers

int32_t PeerMessage::StreamCacheListData()
{
    const ZnByteBuffer& list = Payload(m_message);
    // An empty list means the peer has no caches left, so its group goes with all it holds. A
    // payload that is absent or of another type reads as empty too.
    if (list.GetUnreadCount() == 0) {
        if (CZnFtStreamCacheGroup_In* caches = PeerCaches(*m_context.peer, false))
            m_context.peer->DeleteChild(caches);
        return 1;
    }
    std::vector<ZnFtStreamCacheListEntry> entries;
    // The list is decoded in full before any cache is touched, so a bad one ends streaming with
    // the peer's caches unchanged.
    if (!ReadStreamCacheList(list, entries))
        return EndStreaming();
    ApplyStreamCacheList(*PeerCaches(*m_context.peer, true), entries);
    return 1;
}

// Each outcome is answered, so the asking peer need not wait for a timeout. A file that is not
// live also ends streaming, while a missing cache or header leaves the connection in use, since
// either may turn up later.
int32_t PeerMessage::StreamHeaderRequest()
{
    const int32_t aliasId = Number(m_message, PARAM_STREAM_CACHE_NUMBER);
    CZnParamMessage answer;
    if (!m_context.live) {
        BuildStreamHeaderError(answer, aliasId, P2P_RESULT_NOT_LIVE);
        Send(answer);
        return EndStreaming();
    }
    CZnFtStreamCacheGroup_LiveStream_In* caches = FileCaches();
    // Alias 0 is what Number gives for a missing parameter, so it is not looked up and is answered
    // as an unknown cache.
    const CZnFtBaseStreamCache* cache = caches && aliasId != 0 ? caches->FindCacheByAliasId(aliasId) : nullptr;
    const CZnFtBaseStreamHeader* header = cache ? cache->GetStreamHeader() : nullptr;
    if (!header) {
        BuildStreamHeaderError(answer, aliasId, cache ? P2P_RESULT_NO_HEADER : P2P_RESULT_NO_CACHE);
        Send(answer);
        return 1;
    }
    // The cast takes a non-const pointer. The header is only read through the result.
    const auto* asf = DynamicDownCast<CZnFtStreamHeader_Asf>(const_cast<CZnFtBaseStreamHeader*>(header));
    if (!asf)
        ZN_DEBUG_FLAG("stream header asked for by a peer is not an ASF header");
    // A header of another kind is still answered, with the flag off and no bytes. The receiving
    // side takes a header only when the flag is 1.
    BuildStreamHeaderResponse(answer, aliasId, asf != nullptr, asf ? asf->GetInfo().rawHeader : ZnByteBuffer());
    Send(answer);
    return 1;
}

int32_t PeerMessage::StreamHeaderResponse()
{
    // Whatever the answer, the header request it answers is no longer pending: a
    // peer that has no header to give lets the next check ask another one at
    // once rather than after the request's whole waiting time.
    const bool ok = Number(m_message, PARAM_RESULT_CODE) == P2P_RESULT_OK;
    const bool header = ok && m_context.live && Number(m_message, PARAM_STREAM_HEADER_FLAG) == 1;
    if (ok && !header)
        ZN_DEBUG_FLAG("stream header from a peer that is not an ASF header of a live stream");
    if (header)
        m_protocol.GetHost().TakeStreamHeader(m_connection, Payload(m_message));
    // The pending request is cleared only if it was put to this very connection: an answer from
    // one peer must not cancel a request that is waiting on another. Index 0 stands for no pending
    // request.
    if (CZnFtStreamCacheGroup_LiveStream_In* caches = FileCaches();
        caches && caches->headerRequestConnectionIndex != 0 &&
        uint32_t(caches->headerRequestConnectionIndex) == m_connection->GetObjectIndex()) {
        caches->headerRequestConnectionIndex = 0;
        caches->headerRequestCacheIndex = 0;
    }
    return header ? 1 : 0;
}

// A good block map is applied without an answer; an acknowledgement goes out only to report a
// failure.
int32_t PeerMessage::StreamBlockMapData()
{
    CZnParamMessage answer;
    if (!m_context.live) {
        BuildP2pResult(answer, P2P_STREAM_BLOCK_MAP_ACK, P2P_RESULT_NOT_LIVE);
        Send(answer);
        return EndStreaming();
    }
    uint32_t value = 0;
    // Values that are absent leave the stored ones as they were, so a message may carry a rate
    // without a capacity or the other way round.
    if (ReadP2pNumber(m_message, PARAM_RECEIVE_RATE, value))
        m_connection->share.peerReceiveRate = value;
    if (ReadP2pNumber(m_message, PARAM_TRANSFER_CAPACITY, value))
        m_context.peer->stats.transferCapacity = static_cast<int32_t>(std::min<uint32_t>(value, INT32_MAX));
    CZnFtStreamCacheGroup_In* caches = PeerCaches(*m_context.peer, true);
    // A message without a payload updates the rates alone and keeps the known map.
    if (!m_message.GetParam(PARAM_PAYLOAD).IsEmpty()) {
        // Both failures are reported with the same code but differ in effect: a bad entry keeps
        // the connection, a bad list ends its streaming.
        switch (ApplyBlockMap(*caches, Payload(m_message))) {
        case BLOCK_MAP_BAD_ENTRY:
            BuildP2pResult(answer, P2P_STREAM_BLOCK_MAP_ACK, P2P_RESULT_BAD_BLOCK_MAP);
            Send(answer);
            return 1;
        case BLOCK_MAP_BAD_LIST:
            BuildP2pResult(answer, P2P_STREAM_BLOCK_MAP_ACK, P2P_RESULT_BAD_BLOCK_MAP);
            Send(answer);
            return EndStreaming();
        default: break;
        }
    }
    // Reached only when the map was applied or none was sent. A bad map returns earlier and leaves
    // the mark standing.
    m_context.peer->requestCancelled = 0;
    return 1;
}

// ---------------------------------------------------------------- source lists

int32_t PeerMessage::ListSourceRequest()
{
    uint32_t wanted = 0;
    // Without the parameter `wanted` stays 0 and is passed on as such.
    ReadP2pNumber(m_message, PARAM_MAX_CONTACTS, wanted);
    ZnByteBuffer records;
    EncodeSourceList(*m_context.file, *m_context.peers, wanted, records);
    CZnParamMessage answer;
    BuildListSourceResponse(answer, records);
    return Send(answer) ? 1 : 0;
}

int32_t PeerMessage::ListSourceResponse()
{
    // Only the answer to this node's own request is taken: the peers a list names
    // become connection attempts, and a peer must not hand over more of them
    // than it was asked for.
    int32_t& asked = m_connection->share.sourceListsAsked;
    // StartStreaming raises the counter for each request it sent. After one request the first list
    // takes it from 1 to 0, and a second list is ignored but still counts as handled.
    if (asked <= 0)
        return 1;
    // Counted down before the result code is read, so a refusal uses up the request as well.
    --asked;
    if (Number(m_message, PARAM_RESULT_CODE) != P2P_RESULT_OK)
        return 1;
    std::vector<CZnParamMessage> records;
    std::vector<int32_t> orders;
    // Stricter than the reading of bind contacts: a list that does not decode is dropped whole,
    // with no record of it used.
    if (!SplitParamMessages(Payload(m_message), kMaxContactRecordsPerMessage, records, &orders)) {
        ZN_DEBUG_FLAG("source list from a peer that does not decode");
        return 0;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        ZnKadContactInfo record;
        // A record that lacks a needed value throws, and Dispatch catches it. Candidates added
        // from earlier records stay.
        ZnKadContactInfo::ExtractParameters(nullptr, record, records[i], orders[i]);
        record.timeToLive = std::min(record.timeToLive, kMaxContactTtl);
        if (m_context.live && m_context.file->state == FILE_STATE_RUNNING)
            m_protocol.GetPeerHost().AddPeerCandidateContact(m_context.live, m_connection, record);
    }
    return 1;
}

// ---------------------------------------------------------------- swarm messages

int32_t PeerMessage::MessageBodyRequest()
{
    const CZnVariant& id = m_message.GetParam(PARAM_MESSAGE_ID);
    // Without an id there is no message the answer could name, so none is sent.
    if (id.GetType() != ZN_VARIANT_UINT128)
        return 0;
    const auto* stored = DynamicDownCast<CZnFtParamMessage>(FileMessages().FindMessage(*id.GetUInt128()));
    CZnParamMessage answer;
    // Passing a message on costs one from its TTL: a stored 5 goes out as 4, while a stored 1
    // would go out as 0 and is refused instead.
    if (!stored || stored->messageTtl <= 1) {
        BuildP2pResult(answer, P2P_MESSAGE_BODY_RESPONSE, stored ? P2P_RESULT_TTL_SPENT : P2P_RESULT_NO_MESSAGE);
        // The id goes back with the refusal because MessageBodyResponse on the asking side needs
        // it to find the record to delete.
        answer.SetParamUInt128(PARAM_MESSAGE_ID, *id.GetUInt128());
        return Send(answer) ? 1 : 0;
    }
    const int32_t ttl = stored->messageTtl - 1;
    // The peer's group gets the same lowered TTL that is sent, while the stored message keeps its
    // own.
    NotePeerRecord(PeerMessages(), stored->messageId, ttl);
    BuildMessageBody(answer, P2P_MESSAGE_BODY_RESPONSE, stored->messageId, stored->messageKind, ttl, stored->body);
    return Send(answer) ? 1 : 0;
}

int32_t PeerMessage::MessageBodyResponse()
{
    // The peer could not give the body, so its record of the message is removed from its own
    // group. The file's group is not touched.
    if (Number(m_message, PARAM_RESULT_CODE) != P2P_RESULT_OK) {
        const CZnVariant& id = m_message.GetParam(PARAM_MESSAGE_ID);
        CZnFtBaseMessageGroup& records = PeerMessages();
        if (CZnFtBaseMessage* record = id.GetType() == ZN_VARIANT_UINT128 ? records.FindMessage(*id.GetUInt128()) : nullptr)
            records.DeleteChild(record);
        return 1;
    }
    return TakeMessage(true, true);
}

// Answers at once over the same connection and changes no stored state.
int32_t PeerMessage::KeepAliveRequest()
{
    CZnParamMessage answer;
    answer.SetParamUInt(PARAM_MESSAGE_KIND, P2P_KEEP_ALIVE_RESPONSE);
    return Send(answer) ? 1 : 0;
}

// ---------------------------------------------------------------- packet groups

int32_t PeerMessage::StreamBlockRequest()
{
    const int32_t aliasId = Number(m_message, PARAM_STREAM_CACHE_NUMBER);
    const int32_t sequence = Number(m_message, PARAM_BLOCK_NUMBER);
    if (!m_context.live)
        return 0;
    // Counted before the request is judged, so refused requests are included.
    ++m_context.live->totalRequestsIn;
    // A code of 0 means the request was taken and nothing is sent now. Any other code goes back
    // with the alias and the sequence, by which the peer can match it to its request.
    const int32_t code = TakeStreamBlockRequest(FileCaches(), *m_context.peer, aliasId, sequence, platform::Time64());
    if (code == 0)
        return 1;
    CZnParamMessage answer;
    BuildStreamBlockAnswer(answer, P2P_STREAM_BLOCK_RESPONSE, aliasId, sequence, code);
    return Send(answer) ? 1 : 0;
}

int32_t PeerMessage::StreamBlockResponse()
{
    // The file's caches may be null here, when the file is not a live stream, and are passed on as
    // they are. Missing numbers arrive as 0.
    return TakeStreamBlockResponse(FileCaches(), *m_context.peer, Number(m_message, PARAM_STREAM_CACHE_NUMBER),
                                   Number(m_message, PARAM_BLOCK_NUMBER), Number(m_message, PARAM_RESULT_CODE),
                                   platform::Time64());
}

int32_t PeerMessage::StreamBlockData()
{
    const int32_t aliasId = Number(m_message, PARAM_STREAM_CACHE_NUMBER);
    const int32_t sequence = Number(m_message, PARAM_BLOCK_NUMBER);
    // The code serves twice: as the result sent in the acknowledgement and as the test for
    // counting the block as completed.
    const int32_t code = TakeStreamBlockData(FileCaches(), *m_context.peer, aliasId, sequence,
                                             Number(m_message, PARAM_BLOCK_AGE), Payload(m_message),
                                             platform::Time64());
    if (code == GROUP_ACK_OK && m_context.live)
        ++m_context.live->completedRequestsIn;
    CZnParamMessage answer;
    BuildStreamBlockAnswer(answer, P2P_STREAM_BLOCK_ACK, aliasId, sequence, code);
    // Sent for each outcome, not just for success. Whether it went out does not change the result,
    // since the block has been dealt with by then.
    Send(answer);
    return code == GROUP_ACK_OK ? 1 : 0;
}

int32_t PeerMessage::StreamBlockAck()
{
    const int32_t taken =
        TakeStreamBlockAck(FileCaches(), *m_context.peer, Number(m_message, PARAM_STREAM_CACHE_NUMBER),
                           Number(m_message, PARAM_BLOCK_NUMBER), Number(m_message, PARAM_RESULT_CODE));
    // An acknowledgement that matched nothing is not counted, so completedRequestsOut grows only
    // by those that TakeStreamBlockAck accepted.
    if (taken == 0 || !m_context.live)
        return 0;
    ++m_context.live->completedRequestsOut;
    return 1;
}

} // namespace

int32_t CZnPeerProtocol::Dispatch(CZnFtConnection_ShareStream* connection, const CZnParamMessage& message)
{
    // The PeerMessage is a temporary that lives for this call, which keeps its reference to the
    // message valid. A null connection gives 0, like a message no handler acted on.
    return connection ? PeerMessage(*this, connection, message).Dispatch() : 0;
}
