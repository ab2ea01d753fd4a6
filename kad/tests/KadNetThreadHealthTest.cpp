// The Kad thread's health level, its own TTL and the bootstrap request of the
// diagnosis dialog, on a thread object that is not started.
#include "KadNetTestUtil.h"

#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "kad/ZnKadBootContactHelper.h"
#include "platform/Clock.h"

using namespace kadnet_test;

namespace {

class KadNetThreadHealth : public KadNetFixture {
protected:
    void SetUp() override
    {
        KadNetFixture::SetUp();
        platform::SetClock(&clock);
        ZnAppProfile& profile = GetAppProfile();
        auto lock = profile.LockForWriting();
        profile.SetIpv4Available(true);
    }
    void TearDown() override
    {
        platform::SetClock(nullptr);
        ZnAppProfile& profile = GetAppProfile();
        auto lock = profile.LockForWriting();
        profile.SetIpv4Available(false);
    }

    int32_t Level()
    {
        const ZnAppProfile& profile = GetAppProfile();
        auto lock = profile.LockForReading();
        return profile.GetNetworkState();
    }
    int32_t BootHostConnections()
    {
        return net.CountBootConnections(CZnKadSession_Boot_OnHost::GetThisClass());
    }
    bool Bootstrap(const std::u16string& host, uint32_t port)
    {
        auto body = std::make_unique<CZnParamMessage>();
        body->SetParamString(PARAM_HOST_NAME, host);
        body->SetParamUInt(PARAM_HOST_PORT, port);
        const int32_t handle = GetMessageObjectTable().Store(body.release());
        platform::LRESULT result = 0;
        return net.ProcessWindowMessage(0, MSG_KAD_BOOTSTRAP_REQUEST, platform::WPARAM(handle), 0, result, 0);
    }

    platform::ManualClock clock;
};

TEST_F(KadNetThreadHealth, TheLevelFollowsTheRoutingTableEverySecond)
{
    const struct {
        int contacts;
        int32_t level;
        bool healthy;
    } cases[] = {{0, 1, false}, {3, 3, false}, {4, 4, true}, {40, 7, true}};
    for (const auto& c : cases) {
        net.GetRoutingTable().RemoveAllContacts();
        FillTable(c.contacts);
        ASSERT_EQ(net.GetRoutingTable().CountContacts(), c.contacts);
        net.CheckKadState_EstimateHealth();
        EXPECT_EQ(Level(), c.level) << c.contacts;
        EXPECT_EQ(net.IsHealthy(), c.healthy) << c.contacts;
    }
}

TEST_F(KadNetThreadHealth, TheNodesOwnTtlIsItsUptimeInTheThreadAndTheProfile)
{
    const int64_t now = platform::Time64();
    net.RestartUptime(now - 100, now);
    clock.Advance(1000);
    EXPECT_EQ(net.UpdateLocalContactTTL(), 1);
    EXPECT_EQ(net.GetLocalContact().GetContactInfo().timeToLive, 101u);
    {
        const ZnAppProfile& profile = GetAppProfile();
        auto lock = profile.LockForReading();
        EXPECT_EQ(profile.GetLocalContact().timeToLive, 101u);
    }
    clock.Advance(601'000); // the machine slept
    EXPECT_EQ(net.UpdateLocalContactTTL(), 0);
    EXPECT_EQ(net.GetUpSinceTime(), platform::Time64());
    clock.Advance(1000);
    EXPECT_EQ(net.UpdateLocalContactTTL(), 1);
    EXPECT_EQ(net.GetLocalContact().GetContactInfo().timeToLive, 1u);
}

TEST_F(KadNetThreadHealth, TheDiagnosisDialogsBootstrapRequestStartsOneConnection)
{
    EXPECT_TRUE(Bootstrap(u"", 34567));
    EXPECT_TRUE(Bootstrap(u"boot.example", 0));
    EXPECT_TRUE(Bootstrap(u"boot.example", 70000));
    EXPECT_EQ(BootHostConnections(), 0);
    EXPECT_TRUE(Bootstrap(u"boot.example", 34567));
    EXPECT_EQ(BootHostConnections(), 1);
}

TEST_F(KadNetThreadHealth, BootHostsAreTriedTenAtATime)
{
    for (int i = 0; i < 12; ++i)
        net.GetBootHosts().AddBootHostAddress(u"udp://host" + std::u16string(1, char16_t(u'a' + i)) + u":34567");
    net.GetBootHosts().AddBootHostAddress(u"UDP://caps:34567");
    EXPECT_EQ(net.TryBootstrapOnHost(), 1);
    EXPECT_EQ(BootHostConnections(), CZnKadNetThread::kMaxBootConnections);
    EXPECT_EQ(net.GetLastBootAttemptTime(), platform::Time64());
    // None ends: the next pass starts nothing.
    EXPECT_EQ(net.TryBootstrapOnHost(), 1);
    EXPECT_EQ(BootHostConnections(), CZnKadNetThread::kMaxBootConnections);
}

TEST_F(KadNetThreadHealth, ABootHostWhoseNameDoesNotResolveFreesItsPlace)
{
    for (int i = 0; i < 12; ++i)
        net.GetBootHosts().AddBootHostAddress(u"udp://host" + std::u16string(1, char16_t(u'a' + i)) + u".invalid:1");
    ASSERT_EQ(net.TryBootstrapOnHost(), 1);
    ASSERT_EQ(BootHostConnections(), CZnKadNetThread::kMaxBootConnections);
    CZnKadBaseSession* session =
        net.GetSessionManager(CZnKadNetThread::kManagerBoot).FindOrCreateSession(CZnKadSession_Boot_OnHost::GetThisClass());
    ZnObjectPtrArray connections;
    session->CollectMatching(connections, CZnKadBaseConnection::GetThisClass(), false, false, true, -1);
    for (CZnObject* object : connections) {
        auto* connection = static_cast<CZnKadBaseConnection*>(object);
        connection->SetConnectionState(CZnMasterConnection::STATE_RESOLVE_FAIL);
        net.RunConnectionStateNoLock(connection);
    }
    EXPECT_EQ(BootHostConnections(), 0);
    // The two hosts not tried yet get their turn at once.
    EXPECT_EQ(net.TryBootstrapOnHost(), 1);
    EXPECT_EQ(BootHostConnections(), 2);
}

TEST_F(KadNetThreadHealth, BootContactsAreTriedTwoAPassAndOnlyWithAnAddress)
{
    for (int i = 0; i < 3; ++i) {
        auto* contact = new CZnKadContact;
        contact->SetContactInfo(Contact(Id(0x7000 + i, 1), i == 0 ? 0 : 0x0A000001u + uint32_t(i), 6000));
        contact->GetContactInfo().age = uint32_t(i); // the one without an address comes first
        ASSERT_TRUE(net.AddCandidateBootContact(contact));
    }
    EXPECT_EQ(net.TryBootstrapOnCandidateContact(), 1);
    // The first had no address: an attempt without a connection.
    EXPECT_EQ(net.CountBootConnections(CZnKadSession_Boot_OnContact::GetThisClass()), 1);
    EXPECT_EQ(net.TryBootstrapOnCandidateContact(), 0); // the third one, then none left
    EXPECT_EQ(net.CountBootConnections(CZnKadSession_Boot_OnContact::GetThisClass()), 2);
    CZnKadContactGroup& boot = net.GetRoutingTable().GetBootContacts();
    for (CZnObject* child = boot.GetFirstChild(); child; child = boot.GetNextChild(child))
        EXPECT_EQ(CZnKadBootContactHelper::Of(*static_cast<CZnKadContact*>(child), false)->AttemptCount, 1);
}

TEST_F(KadNetThreadHealth, ANodeLooksUpItsOwnIdOnceItsTableBecomesHealthyAndAgainAfterRejoining)
{
    net.selfLookupAllowed = true;
    CZnKadSessionManager& search = net.GetSessionManager(CZnKadNetThread::kManagerSearch);
    const auto lookups = [&] { return search.GetSessionGroup() ? search.CountSessions() : 0; };
    FillTable(3); // level 3: not healthy yet
    net.CheckKadState();
    EXPECT_EQ(lookups(), 0);
    FillTable(8);
    net.CheckKadState();
    ASSERT_EQ(lookups(), 1);
    auto* session = DynamicDownCast<CZnKadSession_Search>(search.GetSessionGroup()->GetFirstChild());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->searchType, SEARCHTYPE_FIND_EXACT_NODE);
    EXPECT_EQ(session->GetLookupTarget(), net.GetLocalContact().GetContactInfo().contactId);
    net.CheckKadState();
    EXPECT_EQ(lookups(), 1); // once per joining, not every second
    // A node that lost every contact joins anew and announces itself again.
    net.GetRoutingTable().RemoveAllContacts();
    net.CheckKadState();
    FillTable(8);
    net.CheckKadState();
    EXPECT_EQ(lookups(), 2);
}

} // namespace
