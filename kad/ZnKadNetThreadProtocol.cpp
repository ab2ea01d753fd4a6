// The Kad wire protocol: what this node does with each received message of kinds
// 256 to 293 and what it answers. Every message names its sender's own contact
// under PARAM_CONTACT; answers name further contacts and the index's records.
#include <algorithm>
#include <memory>

#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageList.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnTextId.h"
#include "kad/ZnDbNetworkShare.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadBootHostOutcome.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileSourceGroup.h"
#include "kad/ZnKadIndexAgeing.h"
#include "kad/ZnKadIndexFootprint.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnKadParamCodecs.h"
#include "platform/Clock.h"

using C = CZnMasterConnection;

namespace {

// Handles Kad messages arriving on a connection. One dispatcher maps the kind to a receiver, takes
// in the sender's contact and then calls the receiver, which may rely on that contact. Search
// requests read the routing table and index and send one answer; store requests share a loop that
// charges a quota for each record before the index may grow. Response receivers find their search
// session through the connection, merge results into it, pass named contacts to the routing table
// and normally close the connection. Values from peers are aged, clamped or capped before they are
// kept.
uint32_t Clamp(uint32_t value, uint32_t low, uint32_t high) { return std::clamp(value, low, high); }

// The record with one hop of age: the time to live falls, the age rises.
void AgeOneHop(ZnKadContactInfo& info, uint32_t seconds) {
    // The values are unsigned, so the comparison prevents a wrap: 100 seconds left and a hop of
    // 300 give 0, not 4294967096.
    info.timeToLive = info.timeToLive > seconds ? info.timeToLive - seconds : 0;
    info.age += seconds;
}

// Appends the value and then rotates the last element to the front: [a, b] with c becomes [c, a,
// b]. The others keep their order.
template <typename T>
void PutFirst(ZnArray<T>& array, const T& value) {
    array.Add(value);
    std::rotate(array.begin(), array.end() - 1, array.end());
}

// Brings one element to the front and shifts those before it by one: index 2 of [a, b, c, d] gives
// [c, a, b, d]. The index must lie within the array.
template <typename T>
void MoveFirst(ZnArray<T>& array, int32_t index) {
    std::rotate(array.begin(), array.begin() + index, array.begin() + index + 1);
}

// Puts the address a connection came from first among a contact's outer addresses
// of its family, moving it there when the record names it already. A node behind
// NAT may not know its outer address; others see it. Readers of a stored source
// take the first address as the one seen, the only one vouched for: the others
// are the publisher's claims.
void AddSeenAddress(ZnKadContactAddresses& addresses, const std::vector<uint8_t>& seen) {
    const uint16_t port = GetSockAddrBufferPort(seen);
    const uint16_t family = GetSockAddrFamily(seen);
    if (family == kSockAddrFamilyIpv4 && seen.size() >= kSockAddrIpv4Size) {
        // The IPv4 address is at bytes 4 to 7 in network order, so the bytes 1, 2, 3, 4 give
        // 0x01020304. The cast comes before the shift because a byte would otherwise be promoted
        // to a signed int.
        const uint32_t address =
            uint32_t(seen[4]) << 24 | uint32_t(seen[5]) << 16 | uint32_t(seen[6]) << 8 | seen[7];
        // Addresses and ports are parallel arrays matched by index. The lists may differ in
        // length, since they come from the peer's record, so the search stops at the end of the
        // shorter one.
        for (int32_t i = 0; i < std::min(addresses.outerIpv4.GetCount(), addresses.outerIpv4UdpPorts.GetCount()); ++i)
            if (addresses.outerIpv4[i] == address && addresses.outerIpv4UdpPorts[i] == port) {
                // Both arrays are moved by the same index, otherwise addresses would be paired
                // with the wrong ports.
                MoveFirst(addresses.outerIpv4, i);
                MoveFirst(addresses.outerIpv4UdpPorts, i);
                return;
            }
        // Adding at the front of both arrays shifts the earlier pairs equally, so they stay
        // matched even when one list is longer. Appending would break the pairing in that case.
        PutFirst(addresses.outerIpv4, address);
        PutFirst(addresses.outerIpv4UdpPorts, port);
    } else if (family == kSockAddrFamilyIpv6 && seen.size() >= kSockAddrIpv6Size) {
        // The IPv6 address starts at byte 8 of the socket address, after the family, port and flow
        // information.
        const UINT128 address = UINT128::FromBigEndianBytes(seen.data() + 8);
        for (int32_t i = 0; i < std::min(addresses.outerIpv6.GetCount(), addresses.outerIpv6UdpPorts.GetCount()); ++i)
            if (addresses.outerIpv6[i] == address && addresses.outerIpv6UdpPorts[i] == port) {
                MoveFirst(addresses.outerIpv6, i);
                MoveFirst(addresses.outerIpv6UdpPorts, i);
                return;
            }
        PutFirst(addresses.outerIpv6, address);
        PutFirst(addresses.outerIpv6UdpPorts, port);
    }
}

// Applies the same family and size tests as AddSeenAddress. When it is false that function changes
// nothing, and SourceHostOf must not be called because it reads the address bytes without a check.
bool HasSeenAddress(const std::vector<uint8_t>& seen) {
    const uint16_t family = GetSockAddrFamily(seen);
    return (family == kSockAddrFamilyIpv4 && seen.size() >= kSockAddrIpv4Size) ||
           (family == kSockAddrFamilyIpv6 && seen.size() >= kSockAddrIpv6Size);
}

// The host of an address seen on a connection (HasSeenAddress holds).
ZnKadSourceHost SourceHostOf(const std::vector<uint8_t>& seen) {
    ZnKadSourceHost host;
    // The port is left out on purpose of the result: two connections from one host on different
    // ports give the same source host.
    host.isIpv6 = GetSockAddrFamily(seen) == kSockAddrFamilyIpv6;
    if (host.isIpv6)
        host.ipv6 = UINT128::FromBigEndianBytes(seen.data() + 8);
    else
        host.ipv4 = uint32_t(seen[4]) << 24 | uint32_t(seen[5]) << 16 | uint32_t(seen[6]) << 8 | seen[7];
    return host;
}

CZnKadSession_Search* SearchSessionOf(C* connection) {
    // Null when the connection has no session or belongs to one that is not a search, such as a
    // boot session. Callers have to test for it.
    return DynamicDownCast<CZnKadSession_Search>(CZnKadNetThread::FindConnectionSession(connection));
}

// The answering node's distance to the session's lookup target.
bool AnswererDistance(C* connection, const CZnKadSession_Search& session, UINT128& out) {
    auto* kad = DynamicDownCast<CZnKadBaseConnection>(connection);
    // The remote contact is filled from the PARAM_CONTACT of a message, so a peer that has not
    // named itself may have none. The result is then false and `out` is not set.
    CZnKadContact* remote = kad ? kad->GetRemoteContact(false) : nullptr;
    if (!remote)
        return false;
    // Distance is the exclusive or of two ids, so 1100 and 1010 are 0110 apart and equal ids are 0
    // apart. For a fixed target every id has its own distance, which is why the distance can stand
    // for the node.
    UINT128::Xor(session.GetLookupTarget(), remote->GetContactInfo().contactId, out);
    return true;
}

// Records that the answering node was of use to the lookup. The session must still be in the state
// the answer belongs to, so one that arrives after the lookup has moved on is not counted.
void LogEffectiveResponse(C* connection, int32_t state, bool store) {
    CZnKadSession_Search* session = SearchSessionOf(connection);
    UINT128 distance;
    if (!session || session->searchState != state || !AnswererDistance(connection, *session, distance))
        return;
    (store ? session->storeEffective : session->findEffective).insert(distance);
}

} // namespace

void CZnKadNetThread::AddLocalContact(CZnParamMessage& message) {
    AddParameters_LocalContact(message, GetLocalContact().GetContactInfo());
}

bool CZnKadNetThread::SendKadMessage(CZnMasterConnection* connection, const CZnParamMessage& message) {
    return SendParamMessage(connection, message, false, true);
}

int32_t CZnKadNetThread::RunConnection_StateConnected_OnMessage(CZnMasterConnection* connection,
                                                                const CZnParamMessage& message, int32_t) {
    const uint32_t kind = message.GetParamUInt(PARAM_MESSAGE_KIND, true);
    using Receiver = int32_t (CZnKadNetThread::*)(CZnMasterConnection*, const CZnParamMessage&);
    // The receiver is chosen first and called later. That way counting and reading the sender's
    // contact are written once for the known kinds, while an unknown kind leaves no trace in the
    // counters or the table.
    Receiver receiver = nullptr;
    switch (kind) {
    case KAD_BOOT_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_BootRequest; break;
    case KAD_BOOT_RESPONSE: receiver = &CZnKadNetThread::ProcessMessage_BootResponse; break;
    case KAD_PING_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_PingRequest; break;
    case KAD_PING_RESPONSE: receiver = &CZnKadNetThread::ProcessMessage_PingResponse; break;
    case KAD_SEARCH_NODE_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_SearchNodeRequest; break;
    case KAD_SEARCH_NODE_RESPONSE: receiver = &CZnKadNetThread::ProcessMessage_SearchNodeResponse; break;
    case KAD_SEARCH_FILE_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_SearchFileRequest; break;
    case KAD_SEARCH_FILE_RESPONSE: receiver = &CZnKadNetThread::ProcessMessage_SearchFileResponse; break;
    case KAD_SEARCH_FILE_DETAIL_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_SearchFileDetailRequest; break;
    case KAD_SEARCH_FILE_DETAIL_RESPONSE:
        receiver = &CZnKadNetThread::ProcessMessage_SearchFileDetailResponse;
        break;
    case KAD_SEARCH_FILE_SOURCE_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_SearchFileSourceRequest; break;
    case KAD_SEARCH_FILE_SOURCE_RESPONSE:
        receiver = &CZnKadNetThread::ProcessMessage_SearchFileSourceResponse;
        break;
    case KAD_STORE_KEYWORD_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_StoreKeywordRequest; break;
    case KAD_STORE_FILE_DETAIL_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_StoreFileDetailRequest; break;
    case KAD_STORE_FILE_SOURCE_REQUEST: receiver = &CZnKadNetThread::ProcessMessage_StoreFileSourceRequest; break;
    case KAD_STORE_KEYWORD_RESPONSE:
    case KAD_STORE_FILE_DETAIL_RESPONSE:
    // The three store answers differ only in kind. What matters is the result code, so they share
    // a receiver.
    case KAD_STORE_FILE_SOURCE_RESPONSE: receiver = &CZnKadNetThread::ProcessMessage_StoreResponse; break;
    default: return 0;
    }
    CountMessage(kind);
    // This has to run before the receiver, since distances to the answering node and the check of
    // a source's publisher both use the remote contact set here. An undecodable contact drops the
    // whole message, although it has been counted by then.
    if (!ExtractParameters_RemoteContact(connection, message))
        return 0;
    const int32_t handled = (this->*receiver)(connection, message);
    // Done after the receiver so that the report covers what this message has just merged into the
    // session.
    if (CZnKadSession_Search* session = SearchSessionOf(connection))
        ReportArrivedResults(session);
    return handled;
}

void CZnKadNetThread::ReportArrivedResults(CZnKadSession_Search* session) {
    // Results go to the requester as they arrive rather than at the session's next
    // step, up to two seconds later: a user waiting for a channel sees it at once.
    if (!(session->searchOptions & (CZnKadSession_Search::kWindowOptions | CZnKadSession_Search::kThreadOptions)))
        return;
    // In other states, such as storing values, nothing is reported from here.
    switch (session->searchState) {
    case SEARCHSTATE_FIND_NODE_PROCESSING:
    case SEARCHSTATE_FIND_NODE_FINISHED:
    case SEARCHSTATE_FINALIZE_PROCESSING: CheckReportSearchResult(session); break;
    default: break;
    }
}

// Returns 0 solely for a contact record that cannot be decoded, which makes the dispatcher drop
// the message. A missing or empty record, or one the table does not take, still gives 1 and the
// message is processed.
int32_t CZnKadNetThread::ExtractParameters_RemoteContact(CZnMasterConnection* connection,
                                                         const CZnParamMessage& message) {
    if (!message.HasParam(PARAM_CONTACT))
        return 1;
    ZnByteBuffer bytes = message.GetParamBinary(PARAM_CONTACT);
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    // One record per message: the sender's own. Any further records are not read.
    if (!NextKadRecord(bytes, record, order, failed)) {
        if (failed)
            ZN_DEBUG_FLAG("undecodable contact record from a peer");
        return failed ? 0 : 1;
    }
    const ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
    auto contact = std::make_unique<CZnKadContact>();
    ExtractParameters_ContactInfo(contact->GetContactInfo(), record, order, local);
    ZnKadContactInfo& info = contact->GetContactInfo();
    const std::vector<uint8_t>& seen = connection->m_remoteAddress;
    const bool seenKnown = HasSeenAddress(seen);
    // The seen address is added before the record is copied anywhere, so the connection's contact
    // and the table entry both carry it first.
    if (seenKnown)
        AddSeenAddress(info.addresses, seen);
    // The connection gets the record even when the table refuses it below, because later steps
    // need to know who is at the other end regardless of the table.
    if (auto* kad = DynamicDownCast<CZnKadBaseConnection>(connection))
        if (CZnKadContact* remote = kad->GetRemoteContact(true))
            remote->SetContactInfo(info);
    // Only a record vouched for by the address it came from enters the table, and
    // never one that names this node.
    if (!seenKnown || info.contactId == local.contactId || IsOwnAddress(seen))
        return 1;
    // A boot host that answers is named as such only once its record is taken: a node
    // up for less than the table's minimum time to live is not taken yet.
    NoteBootHostOutcome(m_bootHosts, connection,
                        info.timeToLive < CZnKadRoutingTable::kMinAttachTtl ? ZnKadBootHostOutcome::TooYoung
                                                                             : ZnKadBootHostOutcome::Answered);
    // The host without its port goes along with the record, telling the table where a node
    // speaking for itself was seen.
    const ZnKadSourceHost source = SourceHostOf(seen);
    // Ownership passes to the table when AttachContact returns true. On false the unique_ptr still
    // owns the contact and frees it, so release must not be called earlier.
    if (m_table.AttachContact(contact.get(), ZnKadRecordOrigin::Self, &source))
        contact.release();
    return 1;
}

// False means that the table gave no list or that encoding it failed. Boot and node searches then
// send no answer, while file searches go on and leave the contacts out.
bool CZnKadNetThread::CollectCloseContacts(ZnByteBuffer& out, const UINT128& target, uint32_t count) {
    ZnParamMessageList list;
    if (!m_table.CollectNeighbourContact(list, target, int32_t(count)))
        return false;
    return ZnParamMessageList::Encode(list, out) >= 0;
}

// Feeds each named contact to two places: the lookup's candidates, by distance to its target, and
// the routing table. The table also profits when no session is found, though the call then returns
// 0.
int32_t CZnKadNetThread::ExtractParameters_CandidateContact(CZnMasterConnection* connection,
                                                            const ZnByteBuffer& records) {
    CZnKadSession_Search* session = SearchSessionOf(connection);
    // NextKadRecord consumes the buffer it reads, so the work is done on a local copy.
    // ProcessMessage_SearchNodeResponse still asks for the unread count of its own buffer
    // afterwards.
    ZnByteBuffer bytes = records;
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    int32_t read = 0;
    const ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
    // The limit bounds the work one answer can cause. Records naming this node are skipped but use
    // up a place in it.
    while (read < kMaxContactsPerAnswer && NextKadRecord(bytes, record, order, failed)) {
        ++read;
        auto contact = std::make_unique<CZnKadContact>();
        ExtractParameters_ContactInfo(contact->GetContactInfo(), record, order, local);
        ZnKadContactInfo& info = contact->GetContactInfo();
        if (info.contactId == local.contactId)
            continue;
        if (session) {
            UINT128 distance;
            UINT128::Xor(session->GetLookupTarget(), info.contactId, distance);
            // Handed to the session before ageing, so the lookup ranks the contact with the times
            // as the peer sent them. The hop of age applies to the table's record.
            session->AddCandidate(distance, info);
        }
        AgeOneHop(info, kHopAgeing);
        // The record is hearsay from another node, so it is attached as third-party and without a
        // source host, unlike the sender's own record.
        if (m_table.AttachContact(contact.get(), ZnKadRecordOrigin::ThirdParty))
            contact.release();
    }
    // A broken record ends the list with 0, yet the contacts read before it stay in the session
    // and the table.
    if (failed)
        return 0;
    if (!session) {
        ZN_DEBUG_FLAG("contacts of an answer without a search session");
        return 0;
    }
    UINT128 distance;
    // An answer without a single record does not make the node a responder, and neither does one
    // that arrives outside the find phase.
    if (read > 0 && session->searchState == SEARCHSTATE_FIND_NODE_PROCESSING &&
        AnswererDistance(connection, *session, distance))
        session->findResponded.insert(distance);
    return 1;
}

// --- requests ---

int32_t CZnKadNetThread::ProcessMessage_BootRequest(CZnMasterConnection* connection, const CZnParamMessage& message) {
    if (!message.HasParam(PARAM_TARGET_NODE_ID)) {
        ZN_DEBUG_FLAG("boot request without target");
        return 0;
    }
    // The peer's wish is limited at both ends, so a request for zero contacts gets
    // kBootMinContacts and a huge one gets kBootMaxContacts.
    const uint32_t count = Clamp(message.GetParamUInt(PARAM_MAX_CONTACTS, true), kBootMinContacts, kBootMaxContacts);
    ZnByteBuffer contacts;
    if (!CollectCloseContacts(contacts, message.GetParamUInt128(PARAM_TARGET_NODE_ID), count))
        return 0;
    CZnParamMessage answer;
    answer.SetParamUInt(PARAM_MESSAGE_KIND, KAD_BOOT_RESPONSE);
    AddLocalContact(answer);
    answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, contacts);
    // The result of sending is not looked at: the request counts as handled even if the answer
    // cannot go out.
    SendKadMessage(connection, answer);
    return 1;
}

// The answer carries just the local contact. Its dispatcher takes that in before the ping receiver
// runs, so the exchange refreshes what the other node knows about this one.
int32_t CZnKadNetThread::ProcessMessage_PingRequest(CZnMasterConnection* connection, const CZnParamMessage&) {
    CZnParamMessage answer;
    answer.SetParamUInt(PARAM_MESSAGE_KIND, KAD_PING_RESPONSE);
    AddLocalContact(answer);
    SendKadMessage(connection, answer);
    return 1;
}

int32_t CZnKadNetThread::ProcessMessage_SearchNodeRequest(CZnMasterConnection* connection,
                                                          const CZnParamMessage& message) {
    if (!message.HasParam(PARAM_TARGET_NODE_ID)) {
        ZN_DEBUG_FLAG("node search without target");
        return 0;
    }
    const uint32_t count =
        Clamp(message.GetParamUInt(PARAM_MAX_CONTACTS, true), kSearchMinContacts, kSearchMaxContacts);
    ZnByteBuffer contacts;
    // Contacts are all that a node search has to offer, so without them no answer is sent.
    if (!CollectCloseContacts(contacts, message.GetParamUInt128(PARAM_TARGET_NODE_ID), count))
        return 0;
    CZnParamMessage answer;
    answer.SetParamUInt(PARAM_MESSAGE_KIND, KAD_SEARCH_NODE_RESPONSE);
    AddLocalContact(answer);
    answer.SetParamUInt(PARAM_RESULT, 0);
    answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, contacts);
    SendKadMessage(connection, answer);
    return 1;
}

namespace {

// PARAM_TARGET_NODE_ID when present, else the searched object.
const UINT128& CloseTarget(const CZnParamMessage& message, const UINT128& object) {
    return message.HasParam(PARAM_TARGET_NODE_ID) ? message.GetParamUInt128(PARAM_TARGET_NODE_ID) : object;
}

void StartAnswer(CZnParamMessage& answer, uint32_t kind) {
    answer.SetParamUInt(PARAM_MESSAGE_KIND, kind);
}

} // namespace

int32_t CZnKadNetThread::ProcessMessage_SearchFileRequest(CZnMasterConnection* connection,
                                                          const CZnParamMessage& message) {
    const UINT128 keywordId = message.GetParamUInt128(PARAM_KEYWORD_ID);
    const std::u16string text = message.GetParamString(PARAM_SEARCH_TEXT, true);
    message.GetParamString(PARAM_OWNER_NAME, true);
    ZnByteBuffer contacts;
    // Here contacts are collected only if the request names a numeric count. The detail and source
    // searches collect them in any case and clamp the count they read.
    if (message.HasParam(PARAM_MAX_CONTACTS) && message.GetParam(PARAM_MAX_CONTACTS).IsNumeric()) {
        const uint32_t count =
            Clamp(message.GetParamUInt(PARAM_MAX_CONTACTS), kSearchMinContacts, kSearchMaxContacts);
        // A failure is not tested, because an empty buffer is noticed before the contacts are
        // added to the answer.
        CollectCloseContacts(contacts, CloseTarget(message, keywordId), count);
    }
    // A request for zero results is raised to 1, and the upper bound keeps one request from
    // drawing an answer of arbitrary length.
    const uint32_t most = Clamp(message.GetParamUInt(PARAM_MAX_FILE_RESULTS, true), 1, kMaxResults);
    ZnParamMessageList results;
    m_index.SearchFileByKeyword(results, keywordId, text, int32_t(most));
    ZnByteBuffer records;
    ZnParamMessageList::Encode(results, records);
    CZnParamMessage answer;
    StartAnswer(answer, KAD_SEARCH_FILE_RESPONSE);
    AddLocalContact(answer);
    answer.SetParamUInt(PARAM_BUILD_NUMBER, kBuildNumber);
    answer.SetParamUInt(PARAM_RESULT, 0);
    answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, records);
    // In file searches PARAM_PAYLOAD holds the index's records and PARAM_RESULT_LIST the closer
    // contacts. In boot and node answers the contacts themselves are the payload.
    if (contacts.GetUnreadCount() > 0)
        answer.SetParamBinaryFromBuffer(PARAM_RESULT_LIST, contacts);
    SendKadMessage(connection, answer);
    return 1;
}

int32_t CZnKadNetThread::ProcessMessage_SearchFileDetailRequest(CZnMasterConnection* connection,
                                                                const CZnParamMessage& message) {
    const UINT128 hash = message.GetParamUInt128(PARAM_FILE_HASH);
    const int32_t type = int32_t(message.GetParamUInt(PARAM_FILE_KIND));
    const std::u16string name = message.GetParamString(PARAM_NAME, true);
    const std::u16string owner = message.GetParamString(PARAM_OWNER_NAME, true);
    const uint32_t count = Clamp(message.GetParamUInt(PARAM_MAX_CONTACTS, true), kSearchMinContacts, kSearchMaxContacts);
    message.GetParam(PARAM_MAX_DETAIL_RESULTS, true);
    ZnByteBuffer contacts;
    // The contacts are closest to the target node id when the request gives one, otherwise to the
    // file hash.
    CollectCloseContacts(contacts, CloseTarget(message, hash), count);
    ZnParamMessageList results;
    CZnKadFileAlias* found = nullptr;
    m_index.SearchFileDetailByHashKey(results, &found, hash, type, name, owner);
    CZnParamMessage answer;
    StartAnswer(answer, KAD_SEARCH_FILE_DETAIL_RESPONSE);
    AddLocalContact(answer);
    answer.SetParamUInt(PARAM_BUILD_NUMBER, kBuildNumber);
    answer.SetParamUInt(PARAM_RESULT, 0);
    if (contacts.GetUnreadCount() > 0)
        answer.SetParamBinaryFromBuffer(PARAM_RESULT_LIST, contacts);
    // The alias's identity and its records go out together or not at all, since the receiver
    // compares the identity before it uses the records. Without a match the answer can still carry
    // contacts for the lookup to continue.
    if (found && !results.IsEmpty()) {
        AddParameters_FileInfo(answer, *found, 0, false);
        ZnByteBuffer records;
        ZnParamMessageList::Encode(results, records);
        answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, records);
    }
    SendKadMessage(connection, answer);
    return 1;
}

int32_t CZnKadNetThread::ProcessMessage_SearchFileSourceRequest(CZnMasterConnection* connection,
                                                                const CZnParamMessage& message) {
    const UINT128 hash = message.GetParamUInt128(PARAM_FILE_HASH);
    const uint32_t count = Clamp(message.GetParamUInt(PARAM_MAX_CONTACTS, true), kSearchMinContacts, kSearchMaxContacts);
    const uint32_t most = Clamp(message.GetParamUInt(PARAM_MAX_SOURCE_RESULTS, true), 1, kMaxResults);
    ZnByteBuffer contacts;
    CollectCloseContacts(contacts, CloseTarget(message, hash), count);
    ZnParamMessageList results;
    CZnKadFile* found = nullptr;
    int32_t sourceCount = 0;
    m_index.SearchFileSourceByHashKey(results, &found, &sourceCount, hash, int32_t(most));
    CZnParamMessage answer;
    StartAnswer(answer, KAD_SEARCH_FILE_SOURCE_RESPONSE);
    AddLocalContact(answer);
    answer.SetParamUInt(PARAM_BUILD_NUMBER, kBuildNumber);
    answer.SetParamUInt(PARAM_RESULT, 0);
    // The count is sent even when no source records follow. The test for more than zero also keeps
    // a negative count from turning into a huge unsigned one in the cast.
    if (sourceCount > 0)
        answer.SetParamUInt(PARAM_SOURCE_COUNT, std::min(uint32_t(sourceCount), kMaxReportedSourceCount));
    if (contacts.GetUnreadCount() > 0)
        answer.SetParamBinaryFromBuffer(PARAM_RESULT_LIST, contacts);
    if (found && !results.IsEmpty()) {
        // The receiver wants the hash next to the payload before it reads any sources, so the two
        // are set together.
        answer.SetParamUInt128(PARAM_FILE_HASH, found->fileHash);
        ZnByteBuffer records;
        ZnParamMessageList::Encode(results, records);
        answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, records);
    }
    SendKadMessage(connection, answer);
    return 1;
}

// --- stores ---

namespace {

// A store answered as refused: the answer kind with result 37 and nothing else, no
// sender record (PARAM_CONTACT) in it.
void SendStoreRefusal(CZnKadNetThread& thread, C* connection, uint32_t answerKind,
                      bool (*send)(CZnKadNetThread&, C*, const CZnParamMessage&)) {
    CZnParamMessage answer;
    answer.SetParamUInt(PARAM_MESSAGE_KIND, answerKind);
    answer.SetParamUInt(PARAM_RESULT, CZnKadNetThread::kResultStoreRefused);
    send(thread, connection, answer);
}

// The shared first step of the three store requests: an old sender is refused. True
// when the request goes on.
bool AcceptStoreBuild(CZnKadNetThread& thread, C* connection, const CZnParamMessage& message, uint32_t answerKind,
                      bool (*send)(CZnKadNetThread&, C*, const CZnParamMessage&)) {
    // A request without a build number counts as build 0 and is refused. So is one whose build
    // equals kMaxRefusedStoreBuild; acceptance starts one above it.
    const uint32_t build = message.HasParam(PARAM_BUILD_NUMBER) ? message.GetParamUInt(PARAM_BUILD_NUMBER) : 0;
    if (build > CZnKadNetThread::kMaxRefusedStoreBuild)
        return true;
    SendStoreRefusal(thread, connection, answerKind, send);
    return false;
}

// The alias a keyword or detail store record names, holding the record's values aged
// by their journey; null when none of them is left.
std::unique_ptr<CZnKadFileAlias> ReadStoredValues(const CZnParamMessage& record, uint32_t ageing) {
    auto incoming = std::make_unique<CZnKadFileAlias>();
    incoming->fileHash = record.GetParamUInt128(PARAM_FILE_HASH);
    incoming->fileType = int32_t(record.GetParamUInt(PARAM_FILE_KIND, true));
    incoming->fileName = record.GetParamString(PARAM_NAME, true);
    incoming->ownerName = record.GetParamString(PARAM_OWNER_NAME, true);
    ZnByteBuffer bytes = record.GetParamBinary(PARAM_ALIAS_ATTRIBUTES, true);
    ExtractFromBuffer_FileAttributes(*incoming, bytes, nullptr);
    // Ageing comes before the test for attributes, so a record whose values all ran out on the way
    // is treated like one that brought none.
    AgeingFileAlias(*incoming, ageing);
    if (!incoming->HasAttributes())
        return nullptr;
    return incoming;
}

} // namespace

// Runs `perRecord` for every record of PARAM_PAYLOAD. The answer after the last one
// is PARAM_RESULT 0 when a record was stored (or there was none), else the refusal:
// a store that took no effect is not counted by its sender, which tries another node.
int32_t CZnKadNetThread::ProcessStoreRecords(CZnMasterConnection* connection, const CZnParamMessage& message,
                                             uint32_t answerKind, StoreRecordStep perRecord) {
    // The helpers above take the sending step as a plain function pointer. A lambda without
    // captures converts to one, which is why the thread is passed as an argument and not captured.
    auto send = [](CZnKadNetThread& thread, C* c, const CZnParamMessage& m) { return thread.SendKadMessage(c, m); };
    // The refusal has already been sent by the helper, so nothing more goes out for this request.
    if (!AcceptStoreBuild(*this, connection, message, answerKind, send))
        return 0;
    ZnByteBuffer bytes = message.GetParamBinary(PARAM_PAYLOAD, true);
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    int32_t records = 0;
    int32_t stored = 0;
    // One tick serves the whole message, so its records are rated as arriving at the same moment.
    const uint32_t tick = platform::GetTickCount();
    // The difference in unread bytes before and after NextKadRecord is the size charged to the
    // sender: 500 unread before and 380 after make 120 bytes. `unread` is therefore refreshed at
    // the end of each turn, including turns cut short by `continue`.
    for (int32_t unread = bytes.GetUnreadCount(); NextKadRecord(bytes, record, order, failed);
         unread = bytes.GetUnreadCount()) {
        ++records;
        // Every record counts against the sender's rate, stored or not.
        const CZnKadStoreQuota::Admission admission =
            m_storeQuota.TakeRecord(connection->m_remoteAddress, unread - bytes.GetUnreadCount(), tick);
        // The loop goes on after a record that is not admitted, so the rest of the message is
        // still counted against the sender.
        if (!admission.admitted)
            continue;
        const StoreGrowth growth = (this->*perRecord)(connection, record, admission);
        if (!growth.stored)
            continue;
        ++stored;
        // Growth is booked after the step reports success, with the amounts that step measured. A
        // record turned away by its checks takes nothing from the sender's storage share.
        m_storeQuota.Hold(admission, growth.added);
    }
    // A broken list gets no answer, but records stored before the break remain in the index and in
    // the quota.
    if (failed)
        return 0;
    // One stored record out of five is enough for the normal answer, while five out of five
    // refused lead here. The return value is still 1 because the message itself was understood and
    // answered.
    if (records > 0 && stored == 0) {
        SendStoreRefusal(*this, connection, answerKind, send);
        return 1;
    }
    CZnParamMessage answer;
    answer.SetParamUInt(PARAM_MESSAGE_KIND, answerKind);
    AddLocalContact(answer);
    answer.SetParamUInt(PARAM_RESULT, 0);
    SendKadMessage(connection, answer);
    return 1;
}

// The quota is asked with the present totals of both indexes, so the answer can depend on how full
// they are as well as on the sender. It must be asked before anything is created.
bool CZnKadNetThread::MayStore(const CZnKadStoreQuota::Admission& admission, const CZnKadStoreQuota::Growth& adding) {
    return m_storeQuota.MayAdd(admission, adding, m_index.GetFileIndex().GetCount(),
                               m_index.GetKeywordIndex().GetCount());
}

// Works out the bytes a record would add by merging into a scratch alias, so the index's own alias
// gets no new values. If it measures 300 now and 340 merged, the growth is 40 plus that of its
// mappings; for a new alias the full 340 counts. `stored` may be null.
int64_t CZnKadNetThread::MeasureStoreGrowth(CZnKadFileAlias* stored, const CZnKadFileAlias& incoming,
                                            int32_t keywordCopy) {
    // The alias as it would be once merged, and what its copies would take of it.
    CZnKadFileAlias merged;
    int64_t before = 0;
    if (stored) {
        // An idle alias may have its values in the cache file. They are loaded first, or `before`
        // would be too low and the growth too high.
        m_index.GetCache().LoadFromCache_FileAlias(*stored);
        merged.MergeFrom(*stored, true, true);
        // Measured on the scratch copy rather than on the stored alias, so both sides of the
        // subtraction are taken in the same way.
        before = MeasureAliasFootprint(merged);
    }
    merged.MergeFrom(incoming, true, true);
    return MeasureAliasFootprint(merged) - before + m_index.MeasureMappingGrowth(merged, stored, keywordCopy);
}

CZnKadNetThread::StoreGrowth CZnKadNetThread::StoreKeywordRecord(CZnMasterConnection*, const CZnParamMessage& record,
                                                                 const CZnKadStoreQuota::Admission& admission) {
    const std::u16string text = record.GetParamString(PARAM_KEYWORD, true);
    const UINT128 keywordId = record.GetParamUInt128(PARAM_KEYWORD_ID);
    // A keyword record is kept only under the id of its own keyword text.
    UINT128 expected;
    if (!ComputeKeywordId(expected, text) || !(expected == keywordId))
        return {};
    const std::unique_ptr<CZnKadFileAlias> incoming = ReadStoredValues(record, kStoreAgeing);
    if (!incoming)
        return {};
    CZnKadKeywordGroup& keywords = m_index.GetKeywordIndex();
    // With `false` the lookups create nothing. Everything is found, measured and put to the quota
    // first, so a refused record leaves no empty keyword, file or alias behind.
    CZnKadKeyword* keyword = keywords.FindOrCreateKeyword(keywordId, u"", false);
    CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(false) : nullptr;
    CZnKadFileAlias* alias = files ? files->FindOrCreateFileAliasOf(*incoming, false) : nullptr;
    CZnKadStoreQuota::Growth adding;
    adding.keywords = keyword ? 0 : 1;
    adding.records = alias ? 0 : 1;
    // The alias can be new while its file is already listed under this keyword through another
    // alias. The file's footprint is then not charged again.
    const bool newFile = !files || !files->FindOrCreateFile(incoming->fileHash, false);
    // A new alias of a listed file under a known keyword costs its own growth alone. If the
    // keyword is new as well, the keyword and file footprints are both added.
    adding.bytes = MeasureStoreGrowth(alias, *incoming, 1) + (keyword ? 0 : kKadKeywordFootprint) +
                   (newFile ? kKadFileFootprint : 0);
    if (!MayStore(admission, adding))
        return {};
    // From here on the index is changed. Each object is created only if the lookups above did not
    // find it, and each creation can still give null.
    if (!keyword)
        keyword = keywords.FindOrCreateKeyword(keywordId, u"", true);
    files = keyword ? keyword->GetFileGroup(true) : nullptr;
    if (!files)
        return {};
    if (!alias)
        alias = files->FindOrCreateFileAliasOf(*incoming, true);
    if (!alias) {
        ZN_DEBUG_FLAG("keyword store without alias");
        return {};
    }
    // The merge comes before the mapping calls because the quota was asked about the mappings of
    // the merged alias.
    alias->MergeFrom(*incoming, false, true);
    m_index.MapFileKeyword(*alias, keywordId);
    // The 1 corresponds to the keywordCopy given to MeasureStoreGrowth above; the detail store
    // uses 0 in both places. The two must agree, or the bytes booked would differ from those
    // measured.
    m_index.UpdateFileAliasMapping(*alias, 1);
    return {true, adding};
}

CZnKadNetThread::StoreGrowth CZnKadNetThread::StoreFileDetailRecord(CZnMasterConnection*,
                                                                    const CZnParamMessage& record,
                                                                    const CZnKadStoreQuota::Admission& admission) {
    const std::unique_ptr<CZnKadFileAlias> incoming = ReadStoredValues(record, kStoreAgeing);
    if (!incoming)
        return {};
    CZnKadFileGroup& files = m_index.GetFileIndex();
    // A detail record belongs to the main file index and not to a keyword's group. Here a new file
    // therefore counts in `files` as well as in bytes.
    const bool newFile = !files.FindOrCreateFile(incoming->fileHash, false);
    CZnKadFileAlias* alias = files.FindOrCreateFileAliasOf(*incoming, false);
    // A registrar's database would never take what the record adds: not stored.
    if (KeepsChannelDatabase()) {
        // FitsDbChannelShare weighs the incoming values against the stored ones, so values moved
        // to the cache have to be back in memory. For a new alias it gets null.
        if (alias)
            m_index.GetCache().LoadFromCache_FileAlias(*alias);
        if (!FitsDbChannelShare(alias, *incoming))
            return {};
    }
    CZnKadStoreQuota::Growth adding;
    adding.files = newFile ? 1 : 0;
    adding.records = alias ? 0 : 1;
    adding.bytes = MeasureStoreGrowth(alias, *incoming, 0) + (newFile ? kKadFileFootprint : 0);
    // As in the keyword store, this comes after the last lookup and before the first creation.
    if (!MayStore(admission, adding))
        return {};
    if (!alias)
        alias = files.FindOrCreateFileAliasOf(*incoming, true);
    if (!alias) {
        ZN_DEBUG_FLAG("detail store without alias");
        return {};
    }
    alias->MergeFrom(*incoming, false, true);
    m_index.UpdateFileAliasMapping(*alias, 0);
    return {true, adding};
}

CZnKadNetThread::StoreGrowth CZnKadNetThread::StoreFileSourceRecord(CZnMasterConnection* connection,
                                                                    const CZnParamMessage& record,
                                                                    const CZnKadStoreQuota::Admission& admission) {
    const UINT128 hash = record.GetParamUInt128(PARAM_FILE_HASH);
    ZnByteBuffer sources = record.GetParamBinary(PARAM_FILE_SOURCE_LIST, true);
    // Only the storing node registers, and only itself: its record, as its own PARAM_CONTACT
    // named it, beside the address its connection came from.
    auto* kad = DynamicDownCast<CZnKadBaseConnection>(connection);
    CZnKadContact* sender = kad ? kad->GetRemoteContact(false) : nullptr;
    // Without a known sender there is no id to compare with, and without a seen address there is
    // nothing to vouch for the source.
    if (!sender || !HasSeenAddress(connection->m_remoteAddress))
        return {};
    CZnKadFileGroup& files = m_index.GetFileIndex();
    const ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
    CZnParamMessage source;
    int32_t order = 0;
    bool failed = false;
    int32_t read = 0;
    // At most one source is stored per record, since every path past the `continue` returns.
    // Entries naming other nodes are skipped, and the limit bounds how many are looked at.
    while (read < kMaxSourcesPerStoreRecord && NextKadRecord(sources, source, order, failed)) {
        ++read;
        ZnKadContactInfo info;
        ExtractParameters_ContactInfo(info, source, order, local);
        // Entries with less time left than the ageing are skipped, so the subtraction below cannot
        // wrap. One with exactly kStoreAgeing seconds passes and ends up with 0.
        if (!(info.contactId == sender->GetContactInfo().contactId) || info.timeToLive < kStoreAgeing)
            continue;
        // The journey is subtracted first and the cap applied to what remains, so a publisher
        // claiming a very long life gets kMaxSourceTtl at most.
        info.timeToLive = std::min(info.timeToLive - kStoreAgeing, kMaxSourceTtl);
        info.age += kStoreAgeing;
        AddSeenAddress(info.addresses, connection->m_remoteAddress);
        CZnKadFile* file = files.FindOrCreateFile(hash, false);
        CZnKadFileSourceGroup* group = file ? file->GetSourceGroup(false) : nullptr;
        // Sources are recognised by contact id. Publishing again refreshes the entry at no cost, a
        // new source of a known file costs one record, and a new file adds one file and its
        // footprint on top.
        const bool known = group && group->FindSource(info.contactId);
        CZnKadStoreQuota::Growth adding;
        adding.files = file ? 0 : 1;
        adding.records = known ? 0 : 1;
        adding.bytes = (file ? 0 : kKadFileFootprint) + (known ? 0 : kKadSourceFootprint);
        // The lookups above created nothing, so returning here leaves no file without a source.
        if (!MayStore(admission, adding))
            return {};
        if (!file)
            file = files.FindOrCreateFile(hash, true);
        if (!file || !file->AddFileSource(info))
            return {};
        return {true, adding};
    }
    return {};
}

// The three store requests differ in their answer kind and in the step run for each record. Build
// check, quota and answer are shared.
int32_t CZnKadNetThread::ProcessMessage_StoreKeywordRequest(CZnMasterConnection* connection,
                                                            const CZnParamMessage& message) {
    return ProcessStoreRecords(connection, message, KAD_STORE_KEYWORD_RESPONSE, &CZnKadNetThread::StoreKeywordRecord);
}

int32_t CZnKadNetThread::ProcessMessage_StoreFileDetailRequest(CZnMasterConnection* connection,
                                                               const CZnParamMessage& message) {
    return ProcessStoreRecords(connection, message, KAD_STORE_FILE_DETAIL_RESPONSE,
                               &CZnKadNetThread::StoreFileDetailRecord);
}

int32_t CZnKadNetThread::ProcessMessage_StoreFileSourceRequest(CZnMasterConnection* connection,
                                                               const CZnParamMessage& message) {
    return ProcessStoreRecords(connection, message, KAD_STORE_FILE_SOURCE_RESPONSE,
                               &CZnKadNetThread::StoreFileSourceRecord);
}

// --- answers ---

int32_t CZnKadNetThread::ProcessMessage_BootResponse(CZnMasterConnection* connection, const CZnParamMessage& message) {
    // A boot answer serves no lookup, so its contacts go to the routing table alone, aged by one
    // hop and marked as third-party. The answering node's own record was taken in by the
    // dispatcher.
    ZnByteBuffer bytes = message.GetParamBinary(PARAM_PAYLOAD, true);
    const ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    int32_t read = 0;
    while (read < kMaxContactsPerAnswer && NextKadRecord(bytes, record, order, failed)) {
        ++read;
        auto contact = std::make_unique<CZnKadContact>();
        ExtractParameters_ContactInfo(contact->GetContactInfo(), record, order, local);
        if (contact->GetContactInfo().contactId == local.contactId)
            continue;
        AgeOneHop(contact->GetContactInfo(), kHopAgeing);
        if (m_table.AttachContact(contact.get(), ZnKadRecordOrigin::ThirdParty))
            contact.release();
    }
    if (failed)
        return 0;
    // The connection was opened for this one exchange and is finished once the list has been read.
    CloseConnection(connection);
    return 1;
}

// Nothing is left to read: the sender's contact, which is what a ping is for, has already been
// taken in by the dispatcher.
int32_t CZnKadNetThread::ProcessMessage_PingResponse(CZnMasterConnection* connection, const CZnParamMessage&) {
    CloseConnection(connection);
    return 1;
}

int32_t CZnKadNetThread::ProcessMessage_SearchNodeResponse(CZnMasterConnection* connection,
                                                           const CZnParamMessage& message) {
    const ZnByteBuffer& contacts = message.GetParamBinary(PARAM_PAYLOAD, true);
    ExtractParameters_CandidateContact(connection, contacts);
    // The contacts were read from a copy, so this still sees the full payload as it arrived.
    if (contacts.GetUnreadCount() > 0)
        LogEffectiveResponse(connection, SEARCHSTATE_FIND_NODE_PROCESSING, false);
    // The session and the answering node are found through the connection, so closing comes after
    // the logging.
    CloseConnection(connection);
    return 1;
}

namespace {

// The session of a search answer with its result objects of class T (the second
// one optional); null, with a once-only flag, when they do not fit.
template <typename T>
CZnKadSession_Search* ResultSession(C* connection, int32_t type, T** first, T** second) {
    CZnKadSession_Search* session = SearchSessionOf(connection);
    if (!session || session->searchType != type) {
        ZN_DEBUG_FLAG("search answer without a session of its type");
        return nullptr;
    }
    *first = DynamicDownCast<T>(session->reportResult.get());
    *second = DynamicDownCast<T>(session->finalResult.get());
    // The final result may be absent, and `second` is then null, which callers have to test. If it
    // exists but has another type, the session does not fit the answer.
    if (!*first || (session->finalResult && !*second)) {
        ZN_DEBUG_FLAG("search session without the result objects of its type");
        return nullptr;
    }
    return session;
}

// A missing build number counts as 0, the lowest possible, so it fails a check against any higher
// minimum.
uint32_t BuildOf(const CZnParamMessage& message) {
    return message.HasParam(PARAM_BUILD_NUMBER) ? message.GetParamUInt(PARAM_BUILD_NUMBER) : 0;
}

} // namespace

// An alias without the attribute is not storable. The accepted values form a list and not a range:
// 5 passes, 6 and 7 do not.
bool CZnKadNetThread::IsFileKeywordStorable(const CZnKadFileAlias& alias) {
    int64_t state = 0;
    if (!alias.QueryAttributeInt(kRegistrationAttribute, true, state))
        return false;
    for (const int64_t allowed : {4, 5, 8, 9, 12, 16})
        if (state == allowed)
            return true;
    return false;
}

int32_t CZnKadNetThread::ProcessMessage_SearchFileResponse(CZnMasterConnection* connection,
                                                           const CZnParamMessage& message) {
    // A failed or too old answer is dropped as a whole, including the contacts it names.
    if (message.GetParamUInt(PARAM_RESULT, true) != 0 || BuildOf(message) < kMinAnswerBuild) {
        CloseConnection(connection);
        return 0;
    }
    // Contacts are taken before the payload is looked at, because an answer without files can
    // still lead the lookup to closer nodes.
    if (message.HasParam(PARAM_RESULT_LIST))
        ExtractParameters_CandidateContact(connection, message.GetParamBinary(PARAM_RESULT_LIST));
    if (!message.HasParam(PARAM_PAYLOAD)) {
        CloseConnection(connection);
        // No payload means that the node knows no matching file, which is a proper answer and not
        // an error.
        return 1;
    }
    CZnKadKeyword* first = nullptr;
    CZnKadKeyword* second = nullptr;
    CZnKadSession_Search* session = ResultSession(connection, SEARCHTYPE_FIND_FILE, &first, &second);
    if (!session)
        return 0;
    ZnByteBuffer bytes = message.GetParamBinary(PARAM_PAYLOAD);
    // Any non-empty payload makes the answer effective, even if its records are later found
    // unusable.
    if (bytes.GetUnreadCount() > 0)
        LogEffectiveResponse(connection, SEARCHSTATE_FIND_NODE_PROCESSING, false);
    CZnParamMessage record;
    int32_t order = 0;
    bool failed = false;
    uint32_t read = 0;
    while (read < kMaxResults && NextKadRecord(bytes, record, order, failed)) {
        ++read;
        auto alias = std::make_unique<CZnKadFileAlias>();
        ExtractParameters_FileAlias(*alias, record, true);
        // Aged before the check, so an alias whose registration attribute ran out on the way is
        // rejected along with those that never had it.
        AgeingFileAlias(*alias, kStoreAgeing);
        if (!IsFileKeywordStorable(*alias))
            continue;
        alias->LimitAttributeTTL();
        // Tested after both ageing and limiting, so an alias left without values does not become
        // an empty entry in the results.
        if (!alias->HasAttributes())
            continue;
        // Each alias goes into both the report and the final result, which fill up independently.
        // The second is skipped when the session has none.
        for (CZnKadKeyword* keyword : {first, second}) {
            CZnKadFileGroup* files = keyword ? keyword->GetFileGroup(true) : nullptr;
            // A result keeps at most kMaxKeywordResultFiles files: known ones are
            // still refreshed, new ones beyond are dropped.
            const bool room = files && files->GetCount() < kMaxKeywordResultFiles;
            if (CZnKadFileAlias* found = files ? files->FindOrCreateFileAliasOf(*alias, room) : nullptr)
                found->MergeFrom(*alias, false, true);
        }
        session->newResults = 1;
    }
    CloseConnection(connection);
    // Results read before a broken record are kept, although the return value is 0.
    return failed ? 0 : 1;
}

int32_t CZnKadNetThread::ProcessMessage_SearchFileDetailResponse(CZnMasterConnection* connection,
                                                                 const CZnParamMessage& message) {
    if (message.GetParamUInt(PARAM_RESULT, true) != 0)
        return 0;
    if (BuildOf(message) < kMinAnswerBuild) {
        CloseConnection(connection);
        return 0;
    }
    // The four identity parameters are required along with the payload, because the alias built
    // from them decides whether the values belong to this search.
    if (message.HasParam(PARAM_PAYLOAD) && message.HasParam(PARAM_FILE_HASH) && message.HasParam(PARAM_FILE_KIND) &&
        message.HasParam(PARAM_NAME) && message.HasParam(PARAM_OWNER_NAME)) {
        auto alias = std::make_unique<CZnKadFileAlias>();
        ExtractParameters_FileAlias(*alias, message, false);
        CZnKadFileAlias* first = nullptr;
        CZnKadFileAlias* second = nullptr;
        CZnKadSession_Search* session = ResultSession(connection, SEARCHTYPE_FIND_FILE_DETAIL, &first, &second);
        if (!session)
            return 0;
        // The payload is read only once the identity matches the alias searched for. An answer
        // about another file adds no values but may still contribute contacts below.
        if (alias->IsSameAlias(*first)) {
            ZnByteBuffer bytes = message.GetParamBinary(PARAM_PAYLOAD);
            ExtractFromBuffer_FileAttributes(*alias, bytes, nullptr);
            if (alias->HasAttributes())
                AgeingFileAlias(*alias, kStoreAgeing);
            // Asked a second time because ageing can drop the last value. An alias emptied that
            // way is neither merged nor reported.
            if (alias->HasAttributes()) {
                first->MergeFrom(*alias, false, true);
                if (second)
                    second->MergeFrom(*alias, false, true);
                session->newResults = 1;
                // The answer is effective only if it brought values still alive after ageing. This
                // is stricter than for keyword answers, where a non-empty payload is enough.
                LogEffectiveResponse(connection, SEARCHSTATE_FIND_NODE_PROCESSING, false);
            }
        }
    }
    // The contacts are read whether or not the details were usable, but before closing, since the
    // session is found through the connection.
    if (message.HasParam(PARAM_RESULT_LIST))
        ExtractParameters_CandidateContact(connection, message.GetParamBinary(PARAM_RESULT_LIST));
    CloseConnection(connection);
    return 1;
}

int32_t CZnKadNetThread::ProcessMessage_SearchFileSourceResponse(CZnMasterConnection* connection,
                                                                 const CZnParamMessage& message) {
    if (message.GetParamUInt(PARAM_RESULT, true) != 0)
        return 0;
    // Source answers are held to the limit used for store requests, not to kMinAnswerBuild. A
    // build equal to the limit is rejected as well.
    if (BuildOf(message) <= kMaxRefusedStoreBuild) {
        CloseConnection(connection);
        return 0;
    }
    const bool withSources = message.HasParam(PARAM_PAYLOAD) && message.HasParam(PARAM_FILE_HASH);
    // A bare count is worth having without any source, so either form leads to the session being
    // looked up.
    if (withSources || message.HasParam(PARAM_SOURCE_COUNT)) {
        CZnKadFile* first = nullptr;
        CZnKadFile* second = nullptr;
        CZnKadSession_Search* session = ResultSession(connection, SEARCHTYPE_FIND_FILE_SOURCE, &first, &second);
        if (!session)
            return 0;
        // Sources for a different hash are ignored. The count below is still considered, as it is
        // read separately.
        if (withSources && first->fileHash == message.GetParamUInt128(PARAM_FILE_HASH)) {
            ZnByteBuffer bytes = message.GetParamBinary(PARAM_PAYLOAD);
            int32_t others = 0;
            // `others` decides whether the answer is effective. Records that leave it at 0 still
            // set newResults, but the node is not counted as having helped the lookup.
            ExtractFromBuffer_FileSources(*first, bytes, second, &others, GetLocalContact().GetContactInfo());
            session->newResults = 1;
            if (others > 0)
                LogEffectiveResponse(connection, SEARCHSTATE_FIND_NODE_PROCESSING, false);
        }
        if (message.HasParam(PARAM_SOURCE_COUNT)) {
            // What one node claims to know is believed only up to a bound.
            const uint32_t reported = std::min(message.GetParamUInt(PARAM_SOURCE_COUNT), kMaxReportedSourceCount);
            // The count is the highest claim so far and not a sum, since nodes may know the same
            // sources. Within the bound, claims of 40, 25 and 60 leave it at 40, 40 and then 60.
            if (first->sourceCount < reported) {
                first->sourceCount = reported;
                session->newResults = 1;
            }
        }
    }
    if (message.HasParam(PARAM_RESULT_LIST))
        ExtractParameters_CandidateContact(connection, message.GetParamBinary(PARAM_RESULT_LIST));
    CloseConnection(connection);
    return 1;
}

int32_t CZnKadNetThread::ProcessMessage_StoreResponse(CZnMasterConnection* connection, const CZnParamMessage& message) {
    const bool stored = message.GetParamUInt(PARAM_RESULT, true) == 0;
    // Only an accepted store adds the node to storeEffective. A refusal leaves the set as it was,
    // so the session does not take that node for a holder of the value.
    if (stored)
        LogEffectiveResponse(connection, SEARCHSTATE_STORE_VALUE_PROCESSING, true);
    CloseConnection(connection);
    return stored ? 1 : 0;
}
