// Where Kad connections connect to, how they try their addresses in turn and how
// they end when they fail.
#include "KadNetTestUtil.h"

#include <functional>
#include <set>

#include "core/ZnAppProfile.h"
#include "kad/ZnKadBaseSession.h"
#include "kad/ZnKadContact_Offline.h"
#include "platform/Clock.h"

using namespace kadnet_test;
using K = CZnKadNetThread;
using C = CZnMasterConnection;

namespace {

// Fixture that reports both IP families as available during each test, so that the expected
// addresses do not depend on the settings found at the start. The former values are kept and put
// back afterwards, each time under the profile's write lock.
class KadNetConnections : public KadNetFixture {
protected:
    void SetUp() override {
        KadNetFixture::SetUp();
        ZnAppProfile& profile = GetAppProfile();
        auto lock = profile.LockForWriting();
        savedIpv4 = profile.IsIpv4Available();
        savedIpv6 = profile.IsIpv6Available();
        profile.SetIpv4Available(true);
        profile.SetIpv6Available(true);
    }
    void TearDown() override {
        ZnAppProfile& profile = GetAppProfile();
        auto lock = profile.LockForWriting();
        profile.SetIpv4Available(savedIpv4);
        profile.SetIpv6Available(savedIpv6);
    }

    // Copies the bytes into a set, which drops duplicates: a set as large as the list shows that
    // no address occurs twice.
    static std::set<std::vector<uint8_t>> AsSet(const std::vector<CZnVariant>& addresses) {
        std::set<std::vector<uint8_t>> out;
        for (const CZnVariant& v : addresses) {
            const ZnByteBuffer& b = v.GetBinary();
            out.emplace(b.GetReadPointer(), b.GetReadPointer() + b.GetUnreadCount());
        }
        return out;
    }

    // A search connection to `contact` with these addresses, in a search session.
    CZnKadConnection_Search* SearchConnection(const ZnKadContactInfo& contact, std::vector<std::vector<uint8_t>> addresses,
                                              int32_t startOffset) {
        auto* session = DynamicDownCast<CZnKadSession_Search>(
            net.GetSessionManager(K::kManagerSearch).FindOrCreateSession(CZnKadSession_Search::GetThisClass()));
        auto* connection = new CZnKadConnection_Search;
        for (const auto& bytes : addresses) {
            CZnVariant value;
            value.SetBinary(bytes.data(), int32_t(bytes.size()));
            connection->candidates.addresses.push_back(value);
        }
        // Index of the address to try first; the ones before it follow after the end of the list.
        connection->candidates.startOffset = startOffset;
        connection->GetRemoteContact(true)->SetContactInfo(contact);
        // The session takes the connection over. Its removal can free it, so a test that runs it
        // to its stop and reads it afterwards takes a reference of its own first.
        EXPECT_NE(net.AddSessionConnection(*session, connection), nullptr);
        return connection;
    }

    bool savedIpv4 = true;
    bool savedIpv6 = false;
};

TEST_F(KadNetConnections, AddressesFollowWhetherTheContactSharesOurPublicAddress) {
    // The local node is given the outer address 192.0.2.1. A contact listing the same outer
    // address counts as a neighbour, and its local addresses are used instead of its outer ones.
    ZnKadContactInfo& local = net.GetLocalContact().GetContactInfo();
    local.addresses.outerIpv4.Add(0xC0000201);
    local.addresses.localIpv4.Add(0xC0A80001);
    struct Case {
        const char* name;
        int localAddresses;
        int localPorts;
        int outerAddresses;
        int outerPorts;
        bool neighbour;
        size_t expected;
    };
    // Local addresses and ports combine freely, 2 x 3 = 6, while outer ones pair up by index, so 3
    // addresses with 1 port give 1 pair. The last case offers 32 pairs and keeps the first plus
    // the allowed number of claimed ones.
    const Case cases[] = {
        {"neighbour: every local address with every local port", 2, 3, 1, 1, true, 6},
        {"neighbour: the cross product is capped", 10, 10, 1, 1, true, size_t(K::kMaxLanCandidates)},
        {"remote: outer addresses paired with outer ports", 2, 3, 3, 1, false, 1},
        {"remote: outer addresses without ports", 0, 0, 3, 0, false, 0},
        {"remote: three pairs", 0, 0, 3, 3, false, 3},
        {"remote: the pair seen first and at most three of the others", 1, 1, 32, 32, false,
         size_t(1 + K::kMaxClaimedAddressesPerContact)},
    };
    for (const Case& c : cases) {
        ZnKadContactInfo contact;
        contact.contactId = Id(7, 7);
        for (int i = 0; i < c.localAddresses; ++i)
            contact.addresses.localIpv4.Add(0xC0A80010 + uint32_t(i));
        for (int i = 0; i < c.localPorts; ++i)
            contact.addresses.localIpv4UdpPorts.Add(uint16_t(7000 + i));
        for (int i = 0; i < c.outerAddresses; ++i)
            contact.addresses.outerIpv4.Add(c.neighbour && i == 0 ? 0xC0000201 : 0xC6336400 + uint32_t(i));
        for (int i = 0; i < c.outerPorts; ++i)
            contact.addresses.outerIpv4UdpPorts.Add(uint16_t(8000 + i));
        EXPECT_EQ(K::IsContactLanNeighbor(local, contact), c.neighbour) << c.name;
        std::vector<CZnVariant> addresses;
        // The return value is 1 even where the list stays empty, as in the case without ports, so
        // it does not tell whether there is an address to try.
        EXPECT_EQ(net.CollectContactSockAddress(addresses, contact), 1);
        EXPECT_EQ(addresses.size(), c.expected) << c.name;
        EXPECT_EQ(AsSet(addresses).size(), c.expected) << c.name << ": each address once";
        if (!c.neighbour && c.expected > 0) {
            const ZnByteBuffer& first = addresses[0].GetBinary();
            EXPECT_EQ(std::vector<uint8_t>(first.GetReadPointer(), first.GetReadPointer() + first.GetUnreadCount()),
                      MakeIpv4SockAddr(contact.addresses.outerIpv4[0], contact.addresses.outerIpv4UdpPorts[0]))
                << c.name << ": the pair Kad saw comes first";
        }
    }
    // Two nodes without outer addresses are not neighbours.
    EXPECT_FALSE(K::IsContactLanNeighbor(ZnKadContactInfo{}, ZnKadContactInfo{}));
}

TEST_F(KadNetConnections, ASearchConnectionTriesEachAddressOnceInRotationThenMarksTheContactOffline) {
    const ZnKadContactInfo contact = Contact(Id(0x5000, 5), 0x0A000001, 7000, 100, 50);
    // The contact is in the table at first.
    FillTable(0);
    {
        auto* inTable = new CZnKadContact;
        ZnKadContactInfo info = Contact(Id(0x5000, 5), 0x0A000001, 7000, 3000, 60);
        // The distance is filled in as the XOR with the local id before the contact is attached.
        // Once AttachContact returns 1 the table owns the contact and the test must not free it.
        UINT128::Xor(info.contactId, net.GetLocalContact().GetContactInfo().contactId, info.distance);
        inTable->SetContactInfo(info);
        ASSERT_EQ(net.GetRoutingTable().AttachContact(inTable, ZnKadRecordOrigin::Self), 1);
    }
    const std::vector<std::vector<uint8_t>> addresses = {MakeIpv4SockAddr(0x0A000001, 7000),
                                                         MakeIpv4SockAddr(0x0A000002, 7000),
                                                         MakeIpv4SockAddr(0x0A000003, 7000)};
    // Starting at index 1, the connection should go through 1 and 2 and then wrap round to 0.
    CZnKadConnection_Search* connection = SearchConnection(contact, addresses, 1);
    connection->AddRef(); // kept for the test past its removal
    connection->SetConnectionState(C::STATE_INIT);
    connection->m_connectionType = C::TYPE_ACTIVE;
    ASSERT_EQ(net.RunConnection_StateInit_TypeActive(connection), 1);
    EXPECT_EQ(connection->m_connectTimeout, K::kContactConnectTimeoutMs);
    EXPECT_EQ(connection->m_secondTimeout, K::kContactSecondTimeoutMs);
    EXPECT_EQ(connection->m_transport, C::TRANSPORT_UDP_STREAM);
    std::vector<std::vector<uint8_t>> tried;
    // The test plays the worker: it sets the states a real connect and stop would report and calls
    // the handler for each. After the stop the connection is either back at the host request,
    // which the next round asserts, or, with its addresses used up, stopped.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ASSERT_EQ(connection->GetConnectionState(), C::STATE_DETERMINE_REMOTE_HOST_REQUEST);
        net.RunConnection_StateDetermineRemoteHostRequest(connection);
        ASSERT_EQ(connection->GetConnectionState(), C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
        tried.push_back(connection->m_remoteAddress);
        // The connect fails; the connection stops and comes back for its next address.
        connection->SetConnectionState(C::STATE_CONNECT_FAIL);
        net.RunConnection_StateConnectFail(connection);
        EXPECT_EQ(connection->GetConnectionState(), C::STATE_STOP_REQUEST);
        connection->SetConnectionState(C::STATE_STOP_SUCCESS);
        net.RunConnection_StateStopSuccess(connection);
    }
    EXPECT_EQ(tried, (std::vector<std::vector<uint8_t>>{addresses[1], addresses[2], addresses[0]}));
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_STOPPED);
    // The contact, tried at each address without a request sent, is now on the offline list with
    // the minimum time to live and gone from the routing table. It can still be found among the
    // boot contacts.
    auto* offline = DynamicDownCast<CZnKadContact_Offline>(
        net.GetRoutingTable().GetOfflineContacts().FindContact(contact.contactId));
    ASSERT_NE(offline, nullptr);
    EXPECT_EQ(offline->GetContactInfo().timeToLive, K::kOfflineMinTtl);
    EXPECT_EQ(net.GetRoutingTable().FindContact(contact.contactId), nullptr);
    EXPECT_NE(net.GetRoutingTable().GetBootContacts().FindContact(contact.contactId), nullptr);
    connection->Release();
}

// A search connection to `contact` over the addresses CollectContactSockAddress gives,
// run until it stops: `connects` says whether the connect to an address is answered
// (the request is then sent and the exchange ends). The addresses it tried, in turn.
std::vector<std::vector<uint8_t>> RunSearchConnection(CapturingKadNet& net,
                                                      const ZnKadContactInfo& contact,
                                                      const std::function<bool(const std::vector<uint8_t>&)>& connects,
                                                      bool& markedOffline) {
    auto* session = DynamicDownCast<CZnKadSession_Search>(
        net.GetSessionManager(K::kManagerSearch).FindOrCreateSession(CZnKadSession_Search::GetThisClass()));
    auto* connection = new CZnKadConnection_Search;
    connection->GetRemoteContact(true)->SetContactInfo(contact);
    // Unlike SearchConnection, this takes the addresses from the collector, so its order and caps
    // apply to what is tried.
    net.CollectContactSockAddress(connection->candidates.addresses, contact);
    EXPECT_NE(net.AddSessionConnection(*session, connection), nullptr);
    connection->AddRef();
    connection->m_connectionType = C::TYPE_ACTIVE;
    connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_REQUEST);
    std::vector<std::vector<uint8_t>> tried;
    // The stop brings the connection back to this state for each further address. The limit of 100
    // tries ends a run that keeps coming back, and the check for STATE_STOPPED then fails.
    while (connection->GetConnectionState() == C::STATE_DETERMINE_REMOTE_HOST_REQUEST && tried.size() < 100) {
        net.RunConnection_StateDetermineRemoteHostRequest(connection);
        // No address was handed out, either because none is left or because they are held back;
        // this adds nothing to `tried`.
        if (connection->GetConnectionState() == C::STATE_DETERMINE_REMOTE_HOST_FAIL) {
            net.RunConnection_StateDetermineRemoteHostFail(connection);
        } else {
            tried.push_back(connection->m_remoteAddress);
            if (connects(connection->m_remoteAddress)) {
                connection->SetConnectionState(C::STATE_CONNECT_SUCCESS);
                net.RunConnection_StateConnectSuccess(connection);
            } else {
                connection->SetConnectionState(C::STATE_CONNECT_FAIL);
                net.RunConnection_StateConnectFail(connection);
            }
        }
        // Each branch leads to a stop, and it is this handler that decides between the next
        // address and the end. After a connect that was answered it ends without going on to the
        // other addresses.
        connection->SetConnectionState(C::STATE_STOP_SUCCESS);
        net.RunConnection_StateStopSuccess(connection);
    }
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_STOPPED);
    // Tells whether the contact is on the offline list now, whichever run put it there: the list
    // belongs to `net` and carries over between the runs of a test.
    markedOffline = net.GetRoutingTable().GetOfflineContacts().FindContact(contact.contactId) != nullptr;
    connection->Release();
    return tried;
}

constexpr uint32_t kVictim = 0xC6336407;  // 198.51.100.7
constexpr uint32_t kHostile = 0xCB007109; // 203.0.113.9

// A contact that a hostile host made: seen at the hostile host, claiming `ports`
// ports of the victim.
ZnKadContactInfo ClaimingContact(uint64_t n, size_t ports) {
    ZnKadContactInfo contact = Contact(Id(0x6000, n), kHostile, uint16_t(4000 + n));
    for (size_t p = 0; p < ports; ++p) {
        // Address and port are added together because they are paired by index. The pair that
        // Contact() made stays in front and is the one taken as seen.
        contact.addresses.outerIpv4.Add(kVictim);
        contact.addresses.outerIpv4UdpPorts.Add(uint16_t(9000 + p));
    }
    return contact;
}

bool OnHost(const std::vector<uint8_t>& address, uint32_t host) {
    // The port 1 is arbitrary: only the host key is compared, which has to be the same for each
    // port of a host.
    return SockAddrHostKey(address) == SockAddrHostKey(MakeIpv4SockAddr(host, 1));
}

TEST_F(KadNetConnections, ContactsClaimingPortsOfAnotherHostGetItNoMoreAttemptsThanAHostThatNeverAnswered) {
    // Time moves only through Advance, so waits and refills follow the rounds and not the speed of
    // the machine. The clock is declared before the object that installs it, so it is destroyed
    // after it.
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    // Contact after contact under fresh ids, each seen at the hostile host and
    // claiming 32 ports of the victim; nothing answers. Every lookup tries them
    // again, every 10 s for ten minutes.
    constexpr int kContacts = 10;
    constexpr int kRounds = 60;
    constexpr uint32_t kRoundMs = 10000;
    int64_t atVictim = 0;
    int64_t atHostile = 0;
    std::set<int> markedOffline;
    for (int round = 0; round < kRounds; ++round) {
        for (int n = 0; n < kContacts; ++n) {
            bool offline = false;
            // The same ids return in each round, so the 600 runs are repeated tries at ten
            // contacts, each offering its seen address and at most three of the victim's ports.
            for (const auto& address : RunSearchConnection(net, ClaimingContact(uint64_t(n), 32),
                                                           [](const auto&) { return false; }, offline)) {
                atVictim += OnHost(address, kVictim) ? 1 : 0;
                atHostile += OnHost(address, kHostile) ? 1 : 0;
            }
            if (offline)
                markedOffline.insert(n);
        }
        clock.Advance(kRoundMs);
    }
    // The victim's ports are claims of one namer: its share of the host's budget,
    // four at once and one more every 80 s.
    const int64_t span = int64_t(kRounds) * kRoundMs;
    // Over 600000 ms the refill gives 600000 / 80000 = 7 whole attempts, so with the burst of 4 at
    // most 11 tries may go to the victim.
    EXPECT_LE(atVictim, CZnPeerAttemptLedger::kHostBurst + span / CZnPeerAttemptLedger::kNamerRefillMs);
    // Without this the limit above would also hold if claimed ports were not tried at all.
    EXPECT_GT(atVictim, 0);
    // The address each contact was seen at waits longer after each silence.
    EXPECT_LE(atHostile, int64_t(kContacts) * 6);
    // A contact that was tried where it was seen, and was silent, is offline.
    EXPECT_GE(markedOffline.size(), size_t(CZnPeerAttemptLedger::kHostBurst));
}

TEST_F(KadNetConnections, AContactBehindNatIsReachedAtTheAddressKadSawAndNotTriedFurther) {
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    // Behind NAT: a local address, and its outer address with the port it was seen
    // at first and the ports others saw it at.
    constexpr uint32_t kOuter = 0xCB00710A;
    ZnKadContactInfo contact = Contact(Id(0x7000, 1), kOuter, 41000);
    contact.addresses.localIpv4.Add(0xC0A80105);
    contact.addresses.localIpv4UdpPorts.Add(4672);
    for (const uint16_t port : {40001, 40002, 40003, 40004}) {
        contact.addresses.outerIpv4.Add(kOuter);
        contact.addresses.outerIpv4UdpPorts.Add(port);
    }
    const std::vector<uint8_t> seen = MakeIpv4SockAddr(kOuter, 41000);
    // Lookup after lookup, each reaches it at its first try, and no other address
    // is tried: an address that answered is free.
    for (int lookup = 0; lookup < 3 * CZnPeerAttemptLedger::kHostBurst; ++lookup) {
        // Twelve lookups, three times the host's burst of four, run on a clock that stands still:
        // they could not all go through if answered attempts used up the host's budget.
        bool offline = false;
        const auto tried =
            RunSearchConnection(net, contact, [&](const auto& address) { return address == seen; }, offline);
        EXPECT_EQ(tried, std::vector<std::vector<uint8_t>>{seen}) << "lookup " << lookup;
        EXPECT_FALSE(offline);
    }
    // Another NAT'd node on that host, whose seen address has gone stale, is
    // still reached at one of the ports its own host names.
    ZnKadContactInfo moved = Contact(Id(0x7000, 2), kOuter, 41001);
    moved.addresses.outerIpv4.Add(kOuter);
    moved.addresses.outerIpv4UdpPorts.Add(41002);
    bool offline = false;
    // The seen port 41001 gets no answer, so the second try goes to 41002. Since that one connects
    // and the request goes out, the contact is not marked offline.
    const auto tried = RunSearchConnection(
        net, moved, [](const auto& address) { return GetSockAddrBufferPort(address) == 41002; }, offline);
    EXPECT_EQ(tried.size(), 2u);
    EXPECT_FALSE(offline);
}

TEST_F(KadNetConnections, AContactWhoseAddressesWereAllHeldBackIsNotMarkedOffline) {
    platform::ManualClock clock;
    platform::ScopedClock installed(clock);
    // The victim's host budget is used up by contacts seen at the victim itself.
    for (uint64_t n = 0; n < uint64_t(CZnPeerAttemptLedger::kHostBurst); ++n) {
        // Each of these contacts has one address and makes one attempt, so the burst of four is
        // spent after four runs; the clock does not move, so nothing is refilled.
        bool offline = false;
        RunSearchConnection(net, Contact(Id(0x8000, n), kVictim, uint16_t(7000 + n)),
                            [](const auto&) { return false; }, offline);
        EXPECT_TRUE(offline);
    }
    // One more is not tried at all, and so not taken for unreachable.
    bool offline = true;
    // `offline` starts out true so that the check passes only if the run reports false. Being held
    // back must stay apart from silence, or contacts that were not asked would be listed as
    // offline.
    const auto tried = RunSearchConnection(net, Contact(Id(0x8000, 99), kVictim, 7099),
                                           [](const auto&) { return false; }, offline);
    EXPECT_TRUE(tried.empty());
    EXPECT_FALSE(offline);
}

TEST_F(KadNetConnections, AConnectionThatSentItsRequestEndsWithoutMarkingItsContact) {
    const ZnKadContactInfo contact = Contact(Id(0x5000, 6), 0x0A000001, 7000);
    CZnKadConnection_Search* connection = SearchConnection(contact, {MakeIpv4SockAddr(0x0A000001, 7000)}, 0);
    connection->AddRef();
    net.RunConnection_StateDetermineRemoteHostRequest(connection);
    // Set by hand in place of a sent request. The stop handler takes it as a sign that the contact
    // was reached; with no request sent and no address left, the contact would go offline, as in
    // the rotation test.
    connection->requestsSent = 1;
    connection->SetConnectionState(C::STATE_STOP_SUCCESS);
    net.RunConnection_StateStopSuccess(connection);
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_STOPPED);
    EXPECT_EQ(net.GetRoutingTable().GetOfflineContacts().FindContact(contact.contactId), nullptr);
    connection->Release();
}

TEST_F(KadNetConnections, ASessionNeverConnectsToThisNodeItself) {
    const std::vector<uint8_t> own = MakeIpv4SockAddr(0x7F000001, 5000); // the local contact's address
    const std::vector<uint8_t> other = MakeIpv4SockAddr(0x0A000009, 7000);
    // Our own address in the list is skipped.
    CZnKadConnection_Search* connection = SearchConnection(Contact(Id(0x5000, 7), 0x0A000009, 7000), {own, other}, 0);
    // The list starts at offset 0, our own address, so getting `other` here shows that a single
    // request passes over the unusable entry by itself.
    net.RunConnection_StateDetermineRemoteHostRequest(connection);
    ASSERT_EQ(connection->GetConnectionState(), C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
    EXPECT_EQ(connection->m_remoteAddress, other);
    // A contact with our own id gets no address at all.
    CZnKadConnection_Search* self = SearchConnection(net.GetLocalContact().GetContactInfo(), {other}, 0);
    // The address offered is one that the connection above could use, so the failure must come
    // from the id.
    self->AddRef();
    net.RunConnection_StateDetermineRemoteHostRequest(self);
    EXPECT_EQ(self->GetConnectionState(), C::STATE_DETERMINE_REMOTE_HOST_FAIL);
    net.RunConnection_StateDetermineRemoteHostFail(self);
    net.RunConnection_StateStopSuccess(self);
    EXPECT_EQ(self->GetConnectionState(), C::STATE_STOPPED);
    // ... and is not taken for an unreachable contact.
    EXPECT_EQ(net.GetRoutingTable().GetOfflineContacts().GetCount(), 0);
    self->Release();
}

TEST_F(KadNetConnections, ConnectionsThatFailBeforeConnectingEndAndFreeTheirSlot) {
    // `worker` is the worker's connection id. With 0 there is nothing to stop, so the handler
    // moves directly to STATE_STOP_SUCCESS; with an id such as 9 a stop request has to go out
    // first.
    struct Case {
        int32_t state;
        uint32_t worker;
        int32_t next;
    };
    const Case cases[] = {
        {C::STATE_RESOLVE_FAIL, 0, C::STATE_STOP_SUCCESS},
        {C::STATE_START_FAIL, 0, C::STATE_STOP_SUCCESS},
        {C::STATE_DETERMINE_REMOTE_HOST_FAIL, 0, C::STATE_STOP_SUCCESS},
        {C::STATE_RESOLVE_FAIL, 9, C::STATE_STOP_REQUEST},
        {C::STATE_START_FAIL, 9, C::STATE_STOP_REQUEST},
    };
    for (const Case& c : cases) {
        CZnKadBaseConnection* connection = NewConnection(0x0A000001, 7000);
        connection->m_workerConnectionId = c.worker;
        connection->SetConnectionState(c.state);
        // The default stands for STATE_DETERMINE_REMOTE_HOST_FAIL, so a further state in the table
        // needs a case of its own here.
        switch (c.state) {
        case C::STATE_RESOLVE_FAIL: net.RunConnection_StateResolveFail(connection); break;
        case C::STATE_START_FAIL: net.RunConnection_StateStartFail(connection); break;
        default: net.RunConnection_StateDetermineRemoteHostFail(connection); break;
        }
        EXPECT_EQ(connection->GetConnectionState(), c.next) << c.state << " worker " << c.worker;
    }
}

TEST_F(KadNetConnections, ABootHostConnectionResolvesItsNameAndWaitsLonger) {
    auto* session = DynamicDownCast<CZnKadSession_Boot_OnHost>(
        net.GetSessionManager(K::kManagerBoot).FindOrCreateSession(CZnKadSession_Boot_OnHost::GetThisClass()));
    ASSERT_NE(session, nullptr);
    auto* connection = new CZnKadConnection_Boot_OnHost;
    // The target is a name and not a socket address. The host request succeeds by passing name and
    // port on to m_remoteHost and m_remotePort, as checked below, without a candidate list.
    connection->targetHost = CZnVariant(std::u16string(u"boot.example"));
    connection->targetPort = 15801;
    ASSERT_NE(net.AddSessionConnection(*session, connection), nullptr);
    net.RunConnection_StateInit_TypeActive(connection);
    EXPECT_EQ(connection->m_connectTimeout, K::kBootOnHostConnectTimeoutMs);
    EXPECT_EQ(connection->m_secondTimeout, 60000);
    net.RunConnection_StateDetermineRemoteHostRequest(connection);
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
    EXPECT_EQ(connection->m_remoteHost.GetString(), u"boot.example");
    EXPECT_EQ(connection->m_remotePort, 15801);
    EXPECT_EQ(net.GetSessionManager(K::kManagerBoot).totalConnections, 1u);
}

TEST_F(KadNetConnections, AcceptedStreamsOfServiceOneJoinThePassiveSession) {
    // Each of these two calls breaks one condition, the service number or the transport, and gets
    // no connection. The total of 1 at the end shows that the refused ones were not counted in the
    // passive manager.
    EXPECT_EQ(net.CreateAcceptedConnection(2, C::TRANSPORT_UDP_STREAM), nullptr);
    EXPECT_EQ(net.CreateAcceptedConnection(1, C::TRANSPORT_TCP), nullptr);
    CZnMasterConnection* accepted = net.CreateAcceptedConnection(1, C::TRANSPORT_UDP_STREAM);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->m_connectionType, C::TYPE_PASSIVE);
    EXPECT_EQ(accepted->GetConnectionState(), C::STATE_STANDBY);
    EXPECT_EQ(accepted->m_scramble, 1);
    EXPECT_EQ(K::FindConnectionSession(accepted), net.GetPassiveSession());
    EXPECT_EQ(net.GetSessionManager(K::kManagerPassive).totalConnections, 1u);
}

} // namespace
