#include "net/ZnHostResolveThread.h"

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnHostLookup.h"
#include "platform/Utf.h"
#include "net/tests/AddrTestUtil.h"
#include "net/tests/NameServiceStandIn.h"

#include <gtest/gtest.h>

#include <netdb.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using addr_test::Bounded;
using addr_test::NameServiceStandIn;
using addr_test::RecordingThread;
using addr_test::RunningGlobalModule;

// Accepts any 127.x.x.x address, but for IPv6 only ::1. The IPv4 address starts at byte 4, after
// family and port; the IPv6 one fills bytes 8 to 23, after a further four-byte field. The size is
// tested first so that a short buffer is not read past its end.
bool IsLoopback(const std::vector<uint8_t>& address) {
    if (GetSockAddrFamily(address) == kSockAddrFamilyIpv4)
        return address.size() == kSockAddrIpv4Size && address[4] == 127;
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return address.size() == kSockAddrIpv6Size && std::equal(address.begin() + 8, address.begin() + 24, kLoopback6);
}

TEST(HostLookup, LiteralsAndLocalhostGiveWindowsLayoutWithThePortInNetworkOrder) {
    const ZnHostLookupResult v4 = LookupHost(u"127.0.0.1", 8080, 2);
    ASSERT_TRUE(v4.resolved);
    // The family is stored low byte first (2, 0) and the port high byte first: 8080 is 0x1F90.
    // Eight zero bytes pad the address to 16.
    EXPECT_EQ(v4.address, (std::vector<uint8_t>{2, 0, 0x1F, 0x90, 127, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    // 23 is the Windows number for IPv6, which differs from the one on Linux, so the stored family
    // must not be the system's own constant. Port 443 is 0x01BB.
    const ZnHostLookupResult v6 = LookupHost(u"::1", 443, 23);
    ASSERT_TRUE(v6.resolved);
    ASSERT_EQ(v6.address.size(), kSockAddrIpv6Size);
    EXPECT_EQ(v6.address[0], 23);
    EXPECT_EQ(v6.address[1], 0);
    EXPECT_EQ(v6.address[2], 0x01);
    EXPECT_EQ(v6.address[3], 0xBB);
    EXPECT_TRUE(IsLoopback(v6.address));

    // Either family may come first for a name asked with family 0.
    for (int32_t family : {2, 0}) {
        const ZnHostLookupResult named = LookupHost(u"localhost", 15800, family);
        ASSERT_TRUE(named.resolved) << family << " error " << named.errorCode;
        EXPECT_TRUE(IsLoopback(named.address)) << family;
        EXPECT_EQ(GetSockAddrBufferPort(named.address), 15800) << family;
        if (family == 2) {
            EXPECT_EQ(GetSockAddrFamily(named.address), kSockAddrFamilyIpv4);
        }
    }
    // With family 0 the literal itself decides the family.
    const ZnHostLookupResult literal6Any = LookupHost(u"::1", 7, 0);
    ASSERT_TRUE(literal6Any.resolved);
    EXPECT_EQ(GetSockAddrFamily(literal6Any.address), kSockAddrFamilyIpv6);
}

TEST(HostLookup, LocalhostAndLiteralsNeverReachTheNameService) {
    NameServiceStandIn nameService(NameServiceStandIn::kFail);
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    static const uint8_t kLinkLocal[16] = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // A resolved case expects error 0 and a failed one an empty address, so all three result
    // fields are compared in each row.
    const struct {
        const char16_t* name;
        int32_t family;
        bool resolved;
        std::vector<uint8_t> address;  // when resolved
        int32_t error;                 // when not
    } cases[] = {
        {u"localhost", 2, true, MakeIpv4SockAddr(0x7F000001, 80), 0},
        {u"LocalHost", 0, true, MakeIpv4SockAddr(0x7F000001, 80), 0},
        {u"localhost.", 23, true, MakeIpv6SockAddr(kLoopback6, 80), 0},
        {u"player.localhost", 23, true, MakeIpv6SockAddr(kLoopback6, 80), 0},
        {u"10.1.2.3", 0, true, MakeIpv4SockAddr(0x0A010203, 80), 0},
        {u"fe80::1%7", 23, true, MakeIpv6SockAddr(kLinkLocal, 80, 7), 0},
        {u"::1", 2, false, {}, kZnWsaNoData},
        {u"10.1.2.3", 23, false, {}, kZnWsaNoData},
    };
    // The rows cover letter case, a trailing dot, names below localhost, and a scope: the 7 after
    // the percent sign must end up in the address. A literal of the other family fails with
    // kZnWsaNoData rather than being converted.
    for (const auto& c : cases) {
        const ZnHostLookupResult result = LookupHost(c.name, 80, c.family);
        EXPECT_EQ(result.resolved, c.resolved) << platform::Utf16ToUtf8(c.name) << " " << c.family;
        EXPECT_EQ(result.address, c.address) << platform::Utf16ToUtf8(c.name) << " " << c.family;
        EXPECT_EQ(result.errorCode, c.error) << platform::Utf16ToUtf8(c.name) << " " << c.family;
    }
    EXPECT_TRUE(NameServiceStandIn::Names().empty());

    // Names that only look like it go to the name service.
    for (const char16_t* name : {u"notlocalhost", u"localhost.example", u"peer.example"}) {
        // An empty optional means that the name cannot be settled locally. This call itself asks
        // nobody, which is why each name is recorded just once below although it is looked up
        // twice.
        EXPECT_FALSE(LookupHostLocally(name, 80, 2).has_value());
        EXPECT_EQ(LookupHost(name, 80, 2).errorCode, kZnWsaHostNotFound);
    }
    EXPECT_EQ(NameServiceStandIn::Names(),
              (std::vector<std::string>{"notlocalhost", "localhost.example", "peer.example"}));
}

// The first three rows use a valid literal, so only the family or the port can cause the failure.
// 70000 does not fit the 16-bit port field.
TEST(HostLookup, BadRequestsFailWithoutALookup) {
    const struct {
        const char16_t* name;
        int32_t port;
        int32_t family;
        int32_t error;
    } cases[] = {
        {u"127.0.0.1", 7, 7, kZnWsaFamilyNotSupported},
        {u"127.0.0.1", 70000, 2, kZnWsaInvalidArgument},
        {u"127.0.0.1", -1, 0, kZnWsaInvalidArgument},
        {u"", 80, 2, kZnWsaHostNotFound},
    };
    for (const auto& c : cases) {
        const ZnHostLookupResult result = LookupHost(c.name, c.port, c.family);
        EXPECT_FALSE(result.resolved) << c.port << " " << c.family;
        EXPECT_EQ(result.errorCode, c.error) << c.port << " " << c.family;
        EXPECT_TRUE(result.address.empty());
    }
    // A name with a NUL inside would be looked up cut short.
    EXPECT_EQ(LookupHost(std::u16string_view(u"localhost\0x", 11), 80, 2).errorCode, kZnWsaHostNotFound);
}

// The expected values are written as numbers, so a wrong constant in the code under test cannot
// hide here.
TEST(HostLookup, AddrInfoErrorsMapToWinsockCodes) {
    const struct {
        int error;
        int32_t wsa;
    } cases[] = {
        {EAI_NONAME, 11001}, {EAI_AGAIN, 11002}, {EAI_FAIL, 11003}, {EAI_FAMILY, 10047},
        {EAI_MEMORY, 8},     {EAI_SERVICE, 10109}, {EAI_SOCKTYPE, 10044}, {EAI_BADFLAGS, 10022},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WsaErrorFromAddrInfoError(c.error, 0), c.wsa) << c.error;
    // EAI_SYSTEM means that the cause is in errno, passed as the second argument. ENOMEM gives the
    // same 8 as EAI_MEMORY, and EIO the same 11003 as EAI_FAIL.
    EXPECT_EQ(WsaErrorFromAddrInfoError(EAI_SYSTEM, ENOMEM), 8);
    EXPECT_EQ(WsaErrorFromAddrInfoError(EAI_SYSTEM, EIO), 11003);
}

class HostResolveThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(master.StartThread());
        ASSERT_TRUE(resolver.StartThread());
    }
    // Stops the resolver while the master still runs, so that it can still deliver answers. One
    // test has already stopped the resolver by this point, so a second stop must do no harm.
    void TearDown() override { resolver.StopThread(); }

    // Posts a request as the comm pool forwards it: the pending count first.
    void Forward(const char16_t* host, int32_t port, int32_t family, uint32_t connection) {
        // Answering a request lowers the count by one, so it has to be raised here for the tests
        // to find 0 at the end.
        resolver.IncrementPendingCount();
        ASSERT_TRUE(PostProtocolMessage(resolver.GetThreadId(), MSG_RESOLVE_HOST_REQUEST,
                                        BuildResolveHostRequest({connection, host, port, family,
                                                                 master.GetThreadId()})));
    }
    ZnResolveHostResponse NextAnswer() {
        RecordingThread::Received next = master.Next();
        EXPECT_EQ(next.message, uint32_t(MSG_RESOLVE_HOST_RESPONSE));
        ZnResolveHostResponse response;
        // Without a body the response keeps its default values, and the caller's own checks then
        // run on those.
        if (next.body) {
            EXPECT_TRUE(ReadResolveHostResponse(*next.body, response));
        }
        return response;
    }

    RecordingThread master{MSG_RESOLVE_HOST_RESPONSE, MSG_RESOLVE_HOST_RESPONSE};
    CZnHostResolveThread resolver;
};

TEST_F(HostResolveThreadTest, AnswersEveryRequestInOrderAndLowersThePendingCount) {
    // Without a running global module the resolver would cancel each request, as the next test
    // shows.
    RunningGlobalModule global;
    ASSERT_TRUE(global.Started());
    Forward(u"127.0.0.1", 15800, 2, 11);
    Forward(u"localhost", 15801, 2, 12);
    Forward(u"127.0.0.1", 15802, 9, 13);  // a family nobody knows: answered with a failure
    Forward(u"::1", 15803, 23, 14);

    ZnResolveHostResponse first = NextAnswer();
    EXPECT_EQ(first.request.masterConnectionId, 11u);
    ASSERT_TRUE(first.resolved);
    EXPECT_EQ(first.address, MakeIpv4SockAddr(0x7F000001, 15800));

    ZnResolveHostResponse second = NextAnswer();
    EXPECT_EQ(second.request.masterConnectionId, 12u);
    ASSERT_TRUE(second.resolved);
    EXPECT_TRUE(IsLoopback(second.address));
    EXPECT_EQ(GetSockAddrBufferPort(second.address), 15801);

    ZnResolveHostResponse third = NextAnswer();
    EXPECT_EQ(third.request.masterConnectionId, 13u);
    EXPECT_FALSE(third.resolved);
    EXPECT_EQ(third.errorCode, kZnWsaFamilyNotSupported);

    ZnResolveHostResponse fourth = NextAnswer();
    EXPECT_EQ(fourth.request.masterConnectionId, 14u);
    ASSERT_TRUE(fourth.resolved);
    EXPECT_EQ(GetSockAddrFamily(fourth.address), kSockAddrFamilyIpv6);

    // This is read as soon as the fourth answer is in, so the resolver has to lower the count
    // before it posts an answer, not after.
    EXPECT_EQ(resolver.GetPendingCount(), 0);
}

TEST_F(HostResolveThreadTest, WhileTheProgramIsNotRunningRequestsAreAnsweredWithAFailure) {
    // The module is shared by the whole process, so this also checks that earlier tests have left
    // it stopped.
    ASSERT_FALSE(GetGlobalModuleThread().IsStartingOrRunning());
    // A literal would resolve at once if the module were running, so the failure can only come
    // from the module's state.
    Forward(u"127.0.0.1", 80, 2, 21);
    ZnResolveHostResponse answer = NextAnswer();
    EXPECT_EQ(answer.request.masterConnectionId, 21u);
    EXPECT_FALSE(answer.resolved);
    EXPECT_EQ(answer.errorCode, kZnWsaCancelled);
}

TEST_F(HostResolveThreadTest, ARequestWithoutAHostNameIsStillAnswered) {
    RunningGlobalModule global;
    ASSERT_TRUE(global.Started());
    // Built by hand to leave out the host name. The master id and the reply thread stay in, since
    // the answer needs both to reach its requester.
    auto body = std::make_unique<CZnParamMessage>();
    body->SetParamUInt(PARAM_MASTER_CONNECTION_ID, 31);
    body->SetParamInt(PARAM_HOST_PORT, 80);
    body->SetParamUInt(PARAM_REPLY_THREAD_MASTER, master.GetThreadId());
    // Forward is bypassed here, so the pending count must be raised separately.
    resolver.IncrementPendingCount();
    ASSERT_TRUE(PostProtocolMessage(resolver.GetThreadId(), MSG_RESOLVE_HOST_REQUEST, std::move(body)));
    RecordingThread::Received next = master.Next();
    ASSERT_EQ(next.message, uint32_t(MSG_RESOLVE_HOST_RESPONSE));
    ASSERT_TRUE(next.body);
    EXPECT_EQ(next.body->GetParamUInt(PARAM_RESOLVE_OK), 0u);
    // The error is an invalid argument, unlike the host-not-found that LookupHost gives for an
    // empty name.
    EXPECT_EQ(next.body->GetParamUInt(PARAM_RESULT_CODE), uint32_t(kZnWsaInvalidArgument));
    EXPECT_EQ(next.body->GetParamUInt(PARAM_MASTER_CONNECTION_ID), 31u);
    EXPECT_EQ(resolver.GetPendingCount(), 0);
}

TEST_F(HostResolveThreadTest, NamesGoToTheNameServiceOnceEach) {
    RunningGlobalModule global;
    ASSERT_TRUE(global.Started());
    NameServiceStandIn nameService(NameServiceStandIn::kAnswerLoopback);
    Forward(u"peer.example", 15804, 23, 51);
    ZnResolveHostResponse answer = NextAnswer();
    EXPECT_EQ(answer.request.masterConnectionId, 51u);
    ASSERT_TRUE(answer.resolved);
    EXPECT_EQ(GetSockAddrFamily(answer.address), kSockAddrFamilyIpv6);
    EXPECT_EQ(GetSockAddrBufferPort(answer.address), 15804);
    // A single entry shows that one request leads to one query.
    EXPECT_EQ(NameServiceStandIn::Names(), std::vector<std::string>{"peer.example"});
    EXPECT_EQ(resolver.GetPendingCount(), 0);
}

TEST_F(HostResolveThreadTest, ANameServiceThatNeverAnswersHoldsUpNeitherOtherAnswersNorTheStop) {
    RunningGlobalModule global;
    ASSERT_TRUE(global.Started());
    NameServiceStandIn nameService(NameServiceStandIn::kHold);
    Forward(u"never.example", 80, 2, 61);
    // Waits until the first lookup is really held. Otherwise the next name might reach the service
    // first, and the test would no longer show a queue behind a stuck lookup.
    ASSERT_TRUE(NameServiceStandIn::WaitForLookups(1));
    Forward(u"later.example", 81, 2, 62);  // waits behind the held lookup
    Forward(u"127.0.0.1", 82, 2, 63);      // needs no name service
    Forward(u"localhost", 83, 23, 64);

    // 63 and 64 were posted after 61 and 62 but are answered first, so arrival order holds only
    // among requests that wait for the same thing.
    ZnResolveHostResponse literal = NextAnswer();
    EXPECT_EQ(literal.request.masterConnectionId, 63u);
    EXPECT_TRUE(literal.resolved);
    ZnResolveHostResponse named = NextAnswer();
    EXPECT_EQ(named.request.masterConnectionId, 64u);
    ASSERT_TRUE(named.resolved);
    EXPECT_TRUE(IsLoopback(named.address));
    EXPECT_EQ(GetSockAddrFamily(named.address), kSockAddrFamilyIpv6);

    // The lookup is still held; the thread ends anyway and answers both names.
    EXPECT_TRUE(Bounded([&] {
        resolver.StopThread();
        return true;
    }));
    // The stop cancels the held lookup and the one still waiting, and answers them in the order
    // they were posted.
    for (uint32_t connection : {61u, 62u}) {
        ZnResolveHostResponse cancelled = NextAnswer();
        EXPECT_EQ(cancelled.request.masterConnectionId, connection);
        EXPECT_FALSE(cancelled.resolved);
        EXPECT_EQ(cancelled.errorCode, kZnWsaCancelled);
    }
    EXPECT_EQ(resolver.GetPendingCount(), 0);
    // The second name was cancelled without reaching the service, so names are looked up one at a
    // time.
    EXPECT_EQ(NameServiceStandIn::Names(), std::vector<std::string>{"never.example"});
}

} // namespace
