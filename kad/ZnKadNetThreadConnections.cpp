// Kad connections: where an outgoing connection connects to, what it sends once
// connected, how received bytes reach the message handlers and how failed
// connections end.
#include <algorithm>
#include <memory>

#include "core/ZnAppProfile.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnParamKeys.h"
#include "core/ZnRandom.h"
#include "core/ZnSimpleException.h"
#include "core/ZnSockAddrUtils.h"
#include "kad/ZnKadBaseConnection.h"
#include "kad/ZnKadBootHostOutcome.h"
#include "kad/ZnKadConnectionGroup.h"
#include "kad/ZnKadContact_Offline.h"
#include "kad/ZnKadNetThread.h"
#include "net/ZnCompletionPortAddress.h"
#include "platform/Clock.h"

using C = CZnMasterConnection;

namespace {

// Appends (address, port) pairs of a LAN neighbour: every address with every port,
// each list walked from a random start, until `room` is used up.
template <typename Address, typename Make>
void AppendCrossProduct(std::vector<CZnVariant>& out, const ZnArray<Address>& addresses,
                        const ZnArray<uint16_t>& ports, int32_t& room, Make make) {
    // Two local addresses and three ports make six candidates. With room 4 and a start at address
    // 1, the walk takes address 1 with its three ports, then address 0 with one port, and stops
    // with room at 0.
    const int32_t addressCount = addresses.GetCount();
    const int32_t portCount = ports.GetCount();
    // An empty list has to leave before the random start is drawn: the range would be 0 to -1, and
    // the modulo below would divide by zero.
    if (addressCount <= 0 || portCount <= 0)
        return;
    // The random start matters when room is smaller than the number of pairs: repeated calls then
    // reach different entries instead of the same first ones.
    const int32_t addressStart = RandomIntInRange(0, addressCount - 1);
    for (int32_t a = 0; a < addressCount && room > 0; ++a) {
        const int32_t portStart = RandomIntInRange(0, portCount - 1);
        for (int32_t p = 0; p < portCount && room > 0; ++p) {
            std::vector<uint8_t> bytes;
            make(bytes, addresses[(addressStart + a) % addressCount], ports[(portStart + p) % portCount]);
            CZnVariant value;
            value.SetBinary(bytes.data(), int32_t(bytes.size()));
            out.push_back(std::move(value));
            // The count is the caller's own variable, so what the IPv4 pass uses up is no longer
            // there for the IPv6 pass that follows.
            --room;
        }
    }
}

// Appends (address 0, port 0), the pair Kad saw first, when both lists have it.
template <typename Address, typename Make>
void AppendSeen(std::vector<CZnVariant>& out, const ZnArray<Address>& addresses, const ZnArray<uint16_t>& ports,
                Make make) {
    // Position 0 of both lists forms one pair. Nothing is taken from a room count here, so this
    // pair comes on top of the claimed ones.
    if (addresses.GetCount() <= 0 || ports.GetCount() <= 0)
        return;
    std::vector<uint8_t> bytes;
    make(bytes, addresses[0], ports[0]);
    CZnVariant value;
    value.SetBinary(bytes.data(), int32_t(bytes.size()));
    out.push_back(std::move(value));
}

// Appends (address i, port i) for the other positions both lists have, from a
// random start, until `room` is used up.
template <typename Address, typename Make>
void AppendClaimed(std::vector<CZnVariant>& out, const ZnArray<Address>& addresses, const ZnArray<uint16_t>& ports,
                   int32_t& room, Make make) {
    // Position 0 is left out because AppendSeen handles it, and the shorter list sets the limit
    // because a pair needs both halves. With 3 addresses and 4 ports n is 2; with one entry, or an
    // empty list, n is 0 or less and nothing is appended.
    const int32_t n = std::min(addresses.GetCount(), ports.GetCount()) - 1;
    if (n <= 0)
        return;
    const int32_t start = RandomIntInRange(0, n - 1);
    for (int32_t i = 0; i < n && room > 0; ++i, --room) {
        // The wrap runs over n positions and the 1 shifts it past the seen pair. With n = 3 and
        // start = 2 the positions are 3, 1, 2, so no position repeats within a call.
        const int32_t at = 1 + (start + i) % n;
        std::vector<uint8_t> bytes;
        make(bytes, addresses[at], ports[at]);
        CZnVariant value;
        value.SetBinary(bytes.data(), int32_t(bytes.size()));
        out.push_back(std::move(value));
    }
}

// These two give the templates above one call shape, buffer then address then port, for both
// address families.
void MakeV4(std::vector<uint8_t>& out, uint32_t address, uint16_t port) { MakeSockAddrIpv4(out, address, port); }
void MakeV6(std::vector<uint8_t>& out, const UINT128& address, uint16_t port) { MakeSockAddrIpv6(out, address, port); }

} // namespace

// One outer address in common, IPv4 or IPv6, is enough; ports play no part, since nodes behind one
// router share its address but not its ports. Empty outer lists match nothing.
bool CZnKadNetThread::IsContactLanNeighbor(const ZnKadContactInfo& local, const ZnKadContactInfo& contact) {
    for (const uint32_t outer : contact.addresses.outerIpv4)
        if (local.addresses.outerIpv4.Find(outer) >= 0)
            return true;
    for (const UINT128& outer : contact.addresses.outerIpv6)
        if (local.addresses.outerIpv6.Find(outer) >= 0)
            return true;
    return false;
}

// Appends the socket addresses at which a contact may be reached, in the order they should be
// tried. Entries already in out are kept, and the return value is 1 even when nothing was
// appended, so a caller has to look at the list itself.
int32_t CZnKadNetThread::CollectContactSockAddress(std::vector<CZnVariant>& out, const ZnKadContactInfo& contact) {
    const ZnKadContactInfo& local = GetLocalContact().GetContactInfo();
    const ZnAppProfile& profile = GetAppProfile();
    // Both availability flags are read under one read lock, which is held until the function
    // returns.
    auto lock = profile.LockForReading();
    const bool ipv4 = profile.IsIpv4Available();
    const bool ipv6 = profile.IsIpv6Available();
    const ZnKadContactAddresses& a = contact.addresses;
    if (IsContactLanNeighbor(local, contact)) {
        // A neighbour behind the same public address: its local addresses with its
        // local ports, at most kMaxLanCandidates in all.
        int32_t room = kMaxLanCandidates;
        // A family is used here when it is available and this node has a local address of that
        // family itself.
        if (ipv4 && local.addresses.localIpv4.GetCount() > 0)
            AppendCrossProduct(out, a.localIpv4, a.localIpv4UdpPorts, room, MakeV4);
        if (ipv6 && local.addresses.localIpv6.GetCount() > 0)
            AppendCrossProduct(out, a.localIpv6, a.localIpv6UdpPorts, room, MakeV6);
        // A neighbour's outer addresses are not added, even if its local lists gave no candidate.
        return 1;
    }
    // Peers expect every (outer address, port) pair of a contact to be tried, one
    // after another. This node departs from that: the pair Kad saw first (the node
    // that took the record from its owner put the address it came from there) is
    // tried first, and at most kMaxClaimedAddressesPerContact of the pairs the
    // contact only claims after it, so that one record cannot aim this node at
    // 32 ports of another host on every lookup. A node behind NAT is reached at
    // the address it was seen at.
    if (ipv4)
        AppendSeen(out, a.outerIpv4, a.outerIpv4UdpPorts, MakeV4);
    if (ipv6)
        AppendSeen(out, a.outerIpv6, a.outerIpv6UdpPorts, MakeV6);
    // One allowance serves both families, with IPv4 served first. If the limit were 4 and the
    // contact claimed 3 further IPv4 pairs, one place would be left for IPv6.
    int32_t room = kMaxClaimedAddressesPerContact;
    if (ipv4)
        AppendClaimed(out, a.outerIpv4, a.outerIpv4UdpPorts, room, MakeV4);
    if (ipv6)
        AppendClaimed(out, a.outerIpv6, a.outerIpv6UdpPorts, room, MakeV6);
    return 1;
}

namespace {

// True when position i of the outer addresses and of their ports names address and port
// together: the outer lists are pairs (one outer address may be seen with several ports,
// and another node on the same address listens on a port of its own).
template <typename Address>
bool HoldsPair(const ZnArray<Address>& addresses, const ZnArray<uint16_t>& ports, const Address& address,
               uint16_t port) {
    // With the pairs (A, 5000) and (B, 7000), A with 7000 is not held, although both values occur
    // in the lists. Entries beyond the end of the shorter list have no partner and are ignored.
    for (int32_t i = 0; i < std::min(addresses.GetCount(), ports.GetCount()); ++i)
        if (addresses[i] == address && ports[i] == port)
            return true;
    return false;
}

} // namespace

// Tells whether a candidate leads back to this node, so that TakeNextAddress can pass over it.
// Local lists match any address with any port, as AppendCrossProduct combines them; outer lists
// match by position. An unknown family or a buffer too short for its family gives false.
bool CZnKadNetThread::IsOwnAddress(const std::vector<uint8_t>& sockAddress) const {
    const ZnKadContactAddresses& own =
        const_cast<CZnKadNetThread*>(this)->GetLocalContact().GetContactInfo().addresses;
    const uint16_t port = GetSockAddrBufferPort(sockAddress);
    const uint16_t family = GetSockAddrFamily(sockAddress);
    if (family == kSockAddrFamilyIpv4 && sockAddress.size() >= kSockAddrIpv4Size) {
        // The IPv4 address follows the two-byte family and two-byte port, most significant byte
        // first: 10, 0, 0, 5 becomes 0x0A000005, the form compared with the stored addresses.
        const uint32_t address = uint32_t(sockAddress[4]) << 24 | uint32_t(sockAddress[5]) << 16 |
                                 uint32_t(sockAddress[6]) << 8 | sockAddress[7];
        const auto holds = [&](const ZnArray<uint32_t>& addresses, const ZnArray<uint16_t>& ports) {
            return addresses.Find(address) >= 0 && ports.Find(port) >= 0;
        };
        return holds(own.localIpv4, own.localIpv4UdpPorts) || HoldsPair(own.outerIpv4, own.outerIpv4UdpPorts, address, port);
    }
    if (family == kSockAddrFamilyIpv6 && sockAddress.size() >= kSockAddrIpv6Size) {
        // In an IPv6 socket address the flow information stands between the port and the address,
        // so the 16 address bytes begin at offset 8.
        const UINT128 address = UINT128::FromBigEndianBytes(sockAddress.data() + 8);
        const auto holds = [&](const ZnArray<UINT128>& addresses, const ZnArray<uint16_t>& ports) {
            return addresses.Find(address) >= 0 && ports.Find(port) >= 0;
        };
        return holds(own.localIpv6, own.localIpv6UdpPorts) || HoldsPair(own.outerIpv6, own.outerIpv6UdpPorts, address, port);
    }
    return false;
}

// Finds the session by walking up the parent chain, looking at no more than three ancestors. A
// connection that is null, detached or nested deeper gives null, so callers need the connection to
// be still attached to its session.
CZnKadBaseSession* CZnKadNetThread::FindConnectionSession(CZnBaseConnection* connection) {
    int32_t level = 0;
    for (CZnObject* up = connection ? connection->GetParent() : nullptr; up && level < 3;
         up = up->GetParent(), ++level)
        if (auto* session = DynamicDownCast<CZnKadBaseSession>(up))
            return session;
    return nullptr;
}

// Takes ownership of the connection in every case. On success the session's groups hold it and the
// returned pointer is for use, not for deletion; on null the object has already been destroyed and
// the caller's pointer must not be used again.
CZnKadBaseConnection* CZnKadNetThread::AddSessionConnection(CZnKadBaseSession& session,
                                                            CZnKadBaseConnection* connection) {
    std::unique_ptr<CZnKadBaseConnection> owned(connection);
    CZnMasterConnectionGroupGroup* groups = session.GetConnectionGroups();
    if (!owned || !groups)
        return nullptr;
    // Type and scramble are set before the connection joins the group, so it is never in there
    // half set up.
    owned->m_connectionType = C::TYPE_ACTIVE;
    owned->m_scramble = 1;
    if (!groups->AddConnection(owned.get(), CZnKadConnectionGroup::GetThisClass()))
        return nullptr;
    return owned.release();
}

// Builds the passive counterpart for an incoming connection and hangs it in the passive session.
// Another service or transport, or the lack of a passive session with groups, gives null; if the
// group refuses the connection, the unique_ptr destroys it.
CZnMasterConnection* CZnKadNetThread::CreateAcceptedConnection(int32_t service, int32_t transport) {
    if (service != kKadService || transport != C::TRANSPORT_UDP_STREAM)
        return nullptr;
    CZnKadSession_Passive* session = GetPassiveSession();
    CZnMasterConnectionGroupGroup* groups = session ? session->GetConnectionGroups() : nullptr;
    if (!groups)
        return nullptr;
    auto connection = std::make_unique<CZnKadBaseConnection>();
    connection->m_connectionType = C::TYPE_PASSIVE;
    connection->m_transport = transport;
    connection->m_scramble = 1;
    // An accepted connection starts in standby and has no remote host to determine, unlike the
    // active ones, which go through the determine states below.
    connection->SetConnectionState(C::STATE_STANDBY);
    if (!groups->AddConnection(connection.get(), CZnKadConnectionGroup::GetThisClass()))
        return nullptr;
    return connection.release();
}

// The state handlers of this class expect Kad connections, so another kind is stopped here with 0
// before it reaches the base state machine.
int32_t CZnKadNetThread::RunConnectionStateNoLock(CZnBaseConnection* connection) {
    if (!DynamicDownCast<CZnKadBaseConnection>(connection)) {
        ZN_DEBUG_FLAG("Kad state machine of a connection of another kind");
        return 0;
    }
    return CZnBaseMasterModuleThread::RunConnectionStateNoLock(connection);
}

int32_t CZnKadNetThread::GetConnectionServiceType(CZnMasterConnection*) {
    return kKadService;
}

// Sets transport and timeouts before the base class carries on with the initial state. Connections
// to a boot host get a connect timeout of their own and keep the second timeout they had; the
// others get both contact values.
int32_t CZnKadNetThread::RunConnection_StateInit_TypeActive(CZnMasterConnection* connection) {
    connection->m_transport = C::TRANSPORT_UDP_STREAM;
    if (DynamicDownCast<CZnKadConnection_Boot_OnHost>(connection)) {
        connection->m_connectTimeout = kBootOnHostConnectTimeoutMs;
    } else {
        connection->m_connectTimeout = kContactConnectTimeoutMs;
        connection->m_secondTimeout = kContactSecondTimeoutMs;
    }
    return CZnBaseMasterModuleThread::RunConnection_StateInit_TypeActive(connection);
}

// Chooses by session type where the next remote address comes from. When it returns 0, here or in
// the handlers for an unfit connection, the connection state has not been changed.
int32_t CZnKadNetThread::RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) {
    CZnKadBaseSession* session = FindConnectionSession(connection);
    if (!session) {
        ZN_DEBUG_FLAG("Kad connection outside a session");
        return 0;
    }
    if (DynamicDownCast<CZnKadSession_Boot_OnHost>(session))
        return RunConnection_StateDetermineRequest_SessionBootOnHost(connection);
    if (DynamicDownCast<CZnKadSession_Boot_OnContact>(session))
        return RunConnection_StateDetermineRequest_SessionBootOnContact(connection);
    if (DynamicDownCast<CZnKadSession_Search>(session))
        return RunConnection_StateDetermineRequest_SessionSearch(connection);
    ZN_DEBUG_FLAG("Kad connection to determine in a session of another kind");
    return 0;
}

int32_t CZnKadNetThread::RunConnection_StateDetermineRequest_SessionBootOnHost(CZnMasterConnection* connection) {
    auto* boot = DynamicDownCast<CZnKadConnection_Boot_OnHost>(connection);
    // The port is checked as a wider number, so 0 and values above 65535 are refused before they
    // reach the connection.
    if (!boot || boot->targetPort < 1 || boot->targetPort > 65535) {
        ZN_DEBUG_FLAG("boot host connection without a host and port");
        return 0;
    }
    connection->m_remoteHost = boot->targetHost;
    connection->m_remotePort = boot->targetPort;
    // Host and address are alternatives. Here the host is set and any old address emptied;
    // TakeNextAddress does the reverse, since a contact's candidates are already complete socket
    // addresses.
    connection->m_remoteAddress.clear();
    connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
    return 1;
}

namespace {

// The next address of the list that is not this node itself and that the
// contact attempts allow now, or the fail state.
template <typename Connection>
int32_t TakeNextAddress(CZnKadNetThread& thread, Connection* connection) {
    // The argument false is used throughout for a plain look-up, and the result may be null.
    // Without a contact the self test is false and the attempt limits are not consulted.
    CZnKadContact* contact = connection->GetRemoteContact(false);
    const bool self =
        contact && contact->GetContactInfo().contactId == thread.GetLocalContact().GetContactInfo().contactId;
    // Moving the index to the end also keeps RunConnection_StateStopSuccess from coming back for
    // further addresses of this node's own record.
    if (self) // nothing of the list is tried
        connection->candidates.attemptIndex = int32_t(connection->candidates.addresses.size());
    std::vector<uint8_t> address;
    while (!self && connection->candidates.Next(address)) {
        // An own address counts neither as tried nor as held back. If a list held nothing else,
        // both counters would stay 0 and a search connection would treat its contact as offline.
        if (thread.IsOwnAddress(address))
            continue;
        // The attempt is registered under address and contact together; NoteContactAttemptEnd
        // later reports the outcome under the same two. A refused address is counted so that the
        // end of the connection can tell "not allowed now" from "did not answer".
        if (contact && !thread.GetContactAttempts().TryBegin(address, contact->GetContactInfo())) {
            ++connection->candidates.heldBack;
            continue;
        }
        ++connection->candidates.tried;
        connection->m_remoteAddress = std::move(address);
        // The host is emptied so that a value from an earlier round does not stand beside the new
        // address.
        connection->m_remoteHost = CZnVariant();
        connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
        return 1;
    }
    connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_FAIL);
    return 1;
}

} // namespace

int32_t CZnKadNetThread::RunConnection_StateDetermineRequest_SessionBootOnContact(CZnMasterConnection* connection) {
    auto* boot = DynamicDownCast<CZnKadConnection_Boot_OnContact>(connection);
    if (!boot) {
        ZN_DEBUG_FLAG("boot contact session with a connection of another kind");
        return 0;
    }
    return TakeNextAddress(*this, boot);
}

int32_t CZnKadNetThread::RunConnection_StateDetermineRequest_SessionSearch(CZnMasterConnection* connection) {
    auto* search = DynamicDownCast<CZnKadConnection_Search>(connection);
    // Unlike the boot variant, a search insists on a contact, because the outcome of its attempts
    // decides whether that contact is moved to the offline group.
    if (!search || !search->GetRemoteContact(false)) {
        ZN_DEBUG_FLAG("search session with a connection of another kind or without contact");
        return 0;
    }
    return TakeNextAddress(*this, search);
}

// Connections that fail before a worker connection exists end at once; with one,
// they stop it first. Either way they reach STATE_STOP_SUCCESS and free their slot.
namespace {
int32_t EndFailedConnection(C* connection) {
    connection->SetConnectionState(connection->m_workerConnectionId != 0 ? C::STATE_STOP_REQUEST
                                                                         : C::STATE_STOP_SUCCESS);
    return 1;
}
} // namespace

int32_t CZnKadNetThread::RunConnection_StateDetermineRemoteHostFail(CZnMasterConnection* connection) {
    return EndFailedConnection(connection);
}

int32_t CZnKadNetThread::RunConnection_StateResolveFail(CZnMasterConnection* connection) {
    // The outcome is noted before the connection is sent to its end, while it still carries the
    // host it was trying to reach.
    NoteBootHostOutcome(m_bootHosts, connection, ZnKadBootHostOutcome::Unresolved);
    return EndFailedConnection(connection);
}

int32_t CZnKadNetThread::RunConnection_StateStartFail(CZnMasterConnection* connection) {
    return EndFailedConnection(connection);
}

// Closes the attempt opened by TryBegin in TakeNextAddress. It has to run while m_remoteAddress
// still holds the address that was tried, because that address is part of the key; connections to
// boot hosts or without a contact are passed over.
void CZnKadNetThread::NoteContactAttemptEnd(CZnMasterConnection* connection, bool answered) {
    const bool toContact = DynamicDownCast<CZnKadConnection_Boot_OnContact>(connection) ||
                           DynamicDownCast<CZnKadConnection_Search>(connection);
    // The cast relies on toContact: it is evaluated only for the two connection kinds tested
    // above.
    CZnKadContact* contact =
        toContact ? static_cast<CZnKadBaseConnection*>(connection)->GetRemoteContact(false) : nullptr;
    if (contact && !connection->m_remoteAddress.empty())
        m_contactAttempts.NoteEnd(connection->m_remoteAddress, contact->GetContactInfo(), answered);
}

// Reports the failed attempt, then asks for a stop in boot and search sessions. The stop ends in
// RunConnection_StateStopSuccess, where a search connection may go on to its next address. In
// other sessions the state is left alone and 0 is returned.
int32_t CZnKadNetThread::RunConnection_StateConnectFail(CZnMasterConnection* connection) {
    NoteContactAttemptEnd(connection, false);
    CZnKadBaseSession* session = FindConnectionSession(connection);
    if (DynamicDownCast<CZnKadSession_Boot>(session) || DynamicDownCast<CZnKadSession_Search>(session)) {
        NoteBootHostOutcome(m_bootHosts, connection, ZnKadBootHostOutcome::Unanswered);
        connection->SetConnectionState(C::STATE_STOP_REQUEST);
        return 1;
    }
    return 0;
}

// After the base handling, an active connection reports its attempt as answered and sends its
// first request at once, chosen by session type. A passive one sends nothing here and does not
// touch m_lastConnectSuccessTime, which therefore records outgoing successes.
int32_t CZnKadNetThread::RunConnection_StateConnectSuccess(CZnMasterConnection* connection) {
    CZnBaseMasterModuleThread::RunConnection_StateConnectSuccess(connection);
    if (connection->m_connectionType != C::TYPE_ACTIVE)
        return 1;
    NoteContactAttemptEnd(connection, true);
    m_lastConnectSuccessTime = platform::Time64();
    CZnKadBaseSession* session = FindConnectionSession(connection);
    if (DynamicDownCast<CZnKadSession_Boot>(session))
        RunConnection_StateConnectSuccess_SessionBoot(connection);
    else if (DynamicDownCast<CZnKadSession_Search>(session))
        RunConnection_StateConnectSuccess_SessionSearch(connection);
    return 1;
}

void CZnKadNetThread::BuildBootRequest(CZnParamMessage& message) {
    message.SetParamUInt(PARAM_MESSAGE_KIND, KAD_BOOT_REQUEST);
    // The target is this node's own id, as in the usual Kademlia join, where a new node looks
    // itself up to find its neighbours.
    message.SetParamUInt128(PARAM_TARGET_NODE_ID, GetLocalContact().GetContactInfo().contactId);
    AddLocalContact(message);
    message.SetParamUInt(PARAM_MAX_CONTACTS, kBootRequestContacts);
}

int32_t CZnKadNetThread::RunConnection_StateConnectSuccess_SessionBoot(CZnMasterConnection* connection) {
    CZnParamMessage request;
    BuildBootRequest(request);
    SendKadMessage(connection, request);
    return 1;
}

int32_t CZnKadNetThread::RunConnection_StateConnectSuccess_SessionSearch(CZnMasterConnection* connection) {
    auto* search = DynamicDownCast<CZnKadConnection_Search>(connection);
    if (!search) {
        ZN_DEBUG_FLAG("search session with a connection of another kind");
        return 0;
    }
    // Counted before the request is built or sent, so the contact counts as reached even if
    // sending fails. RunConnection_StateStopSuccess relies on this: above 0, it neither tries
    // further addresses nor marks the contact offline.
    ++search->requestsSent;
    switch (search->command) {
    case CZnKadConnection_Search::COMMAND_FIND: return RunConnection_StateConnectSuccess_SessionSearch_CommandFind(search);
    case CZnKadConnection_Search::COMMAND_STORE:
        return RunConnection_StateConnectSuccess_SessionSearch_CommandStore(search);
    default: ZN_DEBUG_FLAG("search connection with an unknown command"); return 0;
    }
}

// Fills the request for one step of a search. On false the message already contains the local
// contact but no usable request, so the caller has to drop it, as SendSearchRequest does.
bool CZnKadNetThread::BuildSearchRequest(CZnParamMessage& message, const CZnKadSession_Search& session,
                                         int32_t command) {
    const UINT128& lookup = session.GetLookupTarget();
    // The lookup target may differ from the object sought. With both equal to 5 a file request
    // carries just the object id; with lookup target 9 it carries object id 5 and target node id
    // 9. The node request further down always carries the lookup target.
    const bool otherLookup = !(lookup == session.targetObjectId);
    AddLocalContact(message);
    if (command == CZnKadConnection_Search::COMMAND_STORE) {
        uint32_t kind = 0;
        switch (session.searchType) {
        case SEARCHTYPE_STORE_FILE_SOURCE: kind = KAD_STORE_FILE_SOURCE_REQUEST; break;
        case SEARCHTYPE_STORE_FILE_DETAIL: kind = KAD_STORE_FILE_DETAIL_REQUEST; break;
        case SEARCHTYPE_STORE_KEYWORD: kind = KAD_STORE_KEYWORD_REQUEST; break;
        default: return false;
        }
        message.SetParamUInt(PARAM_MESSAGE_KIND, kind);
        message.SetParamUInt(PARAM_BUILD_NUMBER, kBuildNumber);
        message.SetParamBinaryFromBuffer(PARAM_PAYLOAD, session.storePayload);
        // A store request returns here and so gets no contact limit, which belongs to the find
        // requests.
        return true;
    }
    switch (session.searchType) {
    // With the find command, the store types ask for nodes exactly like a node search: nodes have
    // to be found before the payload can be sent to them with the store command.
    case SEARCHTYPE_FIND_NODE:
    case SEARCHTYPE_FIND_EXACT_NODE:
    case SEARCHTYPE_STORE_FILE_SOURCE:
    case SEARCHTYPE_STORE_FILE_DETAIL:
    case SEARCHTYPE_STORE_KEYWORD:
        message.SetParamUInt(PARAM_MESSAGE_KIND, KAD_SEARCH_NODE_REQUEST);
        message.SetParamUInt128(PARAM_TARGET_NODE_ID, lookup);
        break;
    case SEARCHTYPE_FIND_FILE:
        message.SetParamUInt(PARAM_MESSAGE_KIND, KAD_SEARCH_FILE_REQUEST);
        message.SetParamUInt128(PARAM_KEYWORD_ID, session.targetObjectId);
        if (otherLookup)
            message.SetParamUInt128(PARAM_TARGET_NODE_ID, lookup);
        message.SetParamString(PARAM_SEARCH_TEXT, session.targetKeyword);
        message.SetParamUInt(PARAM_COOKIE, session.cookie);
        message.SetParamString(PARAM_OWNER_NAME, session.ownerName);
        message.SetParamUInt(PARAM_MAX_FILE_RESULTS, kFindFileResults);
        break;
    case SEARCHTYPE_FIND_FILE_SOURCE:
        message.SetParamUInt(PARAM_MESSAGE_KIND, KAD_SEARCH_FILE_SOURCE_REQUEST);
        message.SetParamUInt128(PARAM_FILE_HASH, session.targetObjectId);
        if (otherLookup)
            message.SetParamUInt128(PARAM_TARGET_NODE_ID, lookup);
        message.SetParamUInt(PARAM_MAX_SOURCE_RESULTS, kFindSourceResults);
        break;
    case SEARCHTYPE_FIND_FILE_DETAIL:
        message.SetParamUInt(PARAM_MESSAGE_KIND, KAD_SEARCH_FILE_DETAIL_REQUEST);
        message.SetParamUInt128(PARAM_FILE_HASH, session.targetObjectId);
        if (otherLookup)
            message.SetParamUInt128(PARAM_TARGET_NODE_ID, lookup);
        message.SetParamString(PARAM_OWNER_NAME, session.ownerName);
        message.SetParamString(PARAM_NAME, session.fileName);
        message.SetParamUInt(PARAM_MAX_DETAIL_RESULTS, kFindDetailResults);
        break;
    default: return false;
    }
    // Reached by all the find requests, so a file, source or detail search also states how many
    // contacts it will take along with its results.
    message.SetParamUInt(PARAM_MAX_CONTACTS, kFindRequestContacts);
    return true;
}

namespace {
int32_t SendSearchRequest(CZnKadNetThread& thread, CZnKadConnection_Search* connection, int32_t command) {
    // The session holds what is searched for, the connection merely where to ask; if the
    // connection is no longer below a search session, nothing is sent.
    auto* session = DynamicDownCast<CZnKadSession_Search>(CZnKadNetThread::FindConnectionSession(connection));
    if (!session)
        return 0;
    CZnParamMessage request;
    if (!thread.BuildSearchRequest(request, *session, command)) {
        ZN_DEBUG_FLAG("search session of a type without that request");
        return 0;
    }
    return thread.SendParamMessage(connection, request, false, true) ? 1 : 0;
}
} // namespace

int32_t CZnKadNetThread::RunConnection_StateConnectSuccess_SessionSearch_CommandFind(CZnKadConnection_Search* connection) {
    return SendSearchRequest(*this, connection, CZnKadConnection_Search::COMMAND_FIND);
}

int32_t CZnKadNetThread::RunConnection_StateConnectSuccess_SessionSearch_CommandStore(CZnKadConnection_Search* connection) {
    return SendSearchRequest(*this, connection, CZnKadConnection_Search::COMMAND_STORE);
}

// Decodes and handles the complete messages in the receive buffer one by one. With two whole
// messages and half of a third, the two are handled and the half stays in the buffer until new
// data is flagged again.
int32_t CZnKadNetThread::RunConnection_StateConnected(CZnMasterConnection* connection) {
    if (!connection->m_receivedNewData)
        return 0;
    // Cleared before the buffer is read, so a flag raised again during the loop is not wiped out
    // at its end.
    connection->m_receivedNewData = 0;
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    // The state is tested again on each round because a handler may have closed the connection;
    // what is left in the buffer is then not processed.
    while (buffer.GetUnreadCount() > 0 && connection->GetConnectionState() == C::STATE_CONNECTED) {
        CZnParamMessage message;
        int32_t order = 0;
        const int32_t used = CZnParamMessage::Decode(message, buffer, &order);
        // Has to come before the test for broken input, since an incomplete message is normal on a
        // stream and must not end the connection.
        if (used == ZN_DECODE_NEED_MORE)
            return 0;
        if (used <= 0) {
            // Nothing after a broken message can be found again: the exchange ends.
            ZN_DEBUG_FLAG("Kad connection received bytes that do not decode");
            CloseConnection(connection);
            return 1;
        }
        // The bytes are consumed before the handler runs, so a message that throws or is not
        // handled is not decoded a second time.
        buffer.Skip(used);
        int32_t handled = 0;
        try {
            handled = RunConnection_StateConnected_OnMessage(connection, message, order);
        } catch (CZnSimpleException* e) {
            // A missing required key: the message is not answered.
            ZnExceptionPtr owned(e);
            CloseConnection(connection);
            return 1;
        }
        if (!handled)
            return 0;
    }
    return 1;
}

// Decides what follows a finished search connection: back to the determine state for the next
// address, or the final base handling, with the contact marked offline beforehand if it was never
// reached. Connections of other kinds go straight to the base.
int32_t CZnKadNetThread::RunConnection_StateStopSuccess(CZnMasterConnection* connection) {
    auto* search = DynamicDownCast<CZnKadConnection_Search>(connection);
    if (connection->m_connectionType == C::TYPE_ACTIVE && search) {
        // Peers expect the next address to be tried whatever became of this one;
        // a contact that was reached is not tried at its other addresses here.
        if (search->requestsSent == 0 && search->candidates.HasMore()) {
            // The next round must start without the old worker connection. EndFailedConnection
            // reads this id, and a leftover value would make it request a stop for a worker that
            // has already ended.
            connection->m_workerConnectionId = 0;
            connection->m_socketConnected = 0;
            connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_REQUEST);
            return 1;
        }
        // A contact none of whose addresses could be tried now (all held back)
        // may still be up: it is not taken for unreachable.
        if (search->requestsSent == 0 && (search->candidates.tried > 0 || search->candidates.heldBack == 0))
            MarkContactOffline(search);
    }
    return CZnBaseMasterModuleThread::RunConnection_StateStopSuccess(connection);
}

// Records the unreachable contact in the offline group, takes it out of the table and offers the
// object itself as a boot candidate. Afterwards the connection no longer has this contact, so
// nothing may fetch it from there for later use.
void CZnKadNetThread::MarkContactOffline(CZnKadConnection_Search* connection) {
    CZnKadContact* contact = connection->GetRemoteContact(false);
    if (!contact)
        return;
    const ZnKadContactInfo& info = contact->GetContactInfo();
    // TakeNextAddress leaves both counters at 0 for this node's own record, so such a connection
    // does arrive here; the node must not list itself as offline.
    if (info.contactId == GetLocalContact().GetContactInfo().contactId)
        return;
    const int64_t now = platform::Time64();
    CZnKadContactGroup& offline = m_table.GetOfflineContacts();
    auto* stored = DynamicDownCast<CZnKadContact_Offline>(offline.FindContact(info.contactId));
    if (!stored) {
        auto created = std::make_unique<CZnKadContact_Offline>();
        created->SetContactInfo(info);
        // The lifetime is raised after SetContactInfo, which would otherwise overwrite it. A
        // contact with little time left is thus kept in the offline group for at least
        // kOfflineMinTtl.
        created->GetContactInfo().timeToLive = std::max(info.timeToLive, kOfflineMinTtl);
        created->SetOfflineTime(now);
        // Ownership of the new entry passes to the offline group. An entry already there is
        // replaced only by information of lower age: stored age 40 gives way to 25, while 60
        // changes nothing and the earlier offline time stays.
        offline.AddChild(created.release());
    } else if (info.age < stored->GetContactInfo().age) {
        stored->SetContactInfo(info);
        stored->GetContactInfo().timeToLive = std::max(info.timeToLive, kOfflineMinTtl);
        stored->SetOfflineTime(now);
    }
    // The info reference points into the contact, so it has to be used up before the contact is
    // handed over or deleted below.
    m_table.DetachContact(info.contactId);
    // The boot candidates take the child contact over when they accept it.
    connection->RemoveChild(contact);
    // The contact must leave its parent first, or two owners would hold it. If the boot candidates
    // refuse it, nobody owns it any more and it is deleted here.
    if (!AddCandidateBootContact(contact))
        delete contact;
}
