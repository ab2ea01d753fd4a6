/*
 * Runs the web server module inside the global module thread and checks how it deals with the
 * communication pool. On start the module registers one accept policy with the pool; after that,
 * each TCP connection to its service is answered with a refusal. The first test reads both from
 * the messages the pool received, the second starts the module with no pool. The module class has
 * to be set before the global thread starts.
 */
#include "net/ZnWebServerThread.h"

#include <gtest/gtest.h>

#include "MasterTestHarness.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnStringList.h"

namespace master_test {
namespace {

constexpr uint16_t kHttpPort = 8903;

class ZnWebServerThreadTest : public MasterFixture {
protected:
    void AddModules(CZnGlobalModuleThread& global) override {
        global.SetModuleClass(CZnGlobalModuleThread::kWebServer, CZnWebServerThread::GetThisClass());
    }
};

TEST_F(ZnWebServerThreadTest, RegistersItsPolicyAndRefusesEveryConnection) {
    auto* web = static_cast<CZnWebServerThread*>(GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kWebServer));
    ASSERT_NE(web, nullptr);
    // The listener carries the module's service number, which ties connections on this port to its
    // policy.
    pool->AddTcpListener(kHttpPort, CZnWebServerThread::kService);
    ZnStringList lines;
    // Waits for an answer from the pool before its received messages are read. The summary lines
    // themselves are not checked.
    ASSERT_TRUE(CZnBaseModuleThread::SendFormatSummaryRequest(pool, lines));

    std::vector<ZnAcceptPolicy> policies;
    for (const auto& received : pool->GetReceived(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST)) {
        ZnAcceptPolicy policy;
        ASSERT_TRUE(ReadRegisterAcceptPolicyRequest(received.body, policy));
        // Other threads may register policies too, so only those of this module are kept.
        if (policy.masterThread == web->GetThreadId())
            policies.push_back(policy);
    }
    ASSERT_EQ(policies.size(), 1u);
    EXPECT_EQ(policies[0].transport, ZN_POLICY_TRANSPORT_TCP);
    EXPECT_EQ(policies[0].service, 3);
    EXPECT_EQ(policies[0].acceptFlag, 2);
    EXPECT_EQ(policies[0].serviceName, u"Duvavor 4.0");

    // The second attempt shows that a refusal does not use up the policy.
    for (int attempt = 0; attempt < 2; ++attempt) {
        C* connection = master->Open(CZnMasterConnection::TRANSPORT_TCP, u"",
                                     MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, kHttpPort), kHttpPort);
        EXPECT_TRUE(master->WaitForState(connection, CZnMasterConnection::STATE_CONNECT_FAIL));
    }
    ASSERT_TRUE(CZnBaseModuleThread::SendFormatSummaryRequest(pool, lines));
    const auto answers = pool->GetReceived(MSG_ACCEPT_TCP_CONNECTION_RESPONSE);
    ASSERT_EQ(answers.size(), 2u);
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.body.GetParamUInt(PARAM_RESULT), 16u);
        // No connection id is returned, because the module creates no connection of its own for a
        // refused client.
        EXPECT_FALSE(answer.body.HasParam(PARAM_MASTER_CONNECTION_ID));
    }
    EXPECT_EQ(pool->GetConnectionCount(), 2); // only the two refused clients' own workers remain
}

TEST(ZnWebServerThreadStart, FailsWithoutACommPoolToRegisterWith) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // The global thread is shared by all tests, and a class set while it runs would come too late
    // for this start.
    ASSERT_FALSE(global.IsStartingOrRunning());
    global.SetModuleClass(CZnGlobalModuleThread::kWebServer, CZnWebServerThread::GetThisClass());
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    // Start itself succeeds: the failing module is dropped and the global thread runs on without
    // it.
    EXPECT_EQ(global.GetModule(CZnGlobalModuleThread::kWebServer), nullptr);
    EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    // The thread object outlives this test, so a class left set would start the module in later
    // tests.
    global.ClearModuleClasses();
}

} // namespace
} // namespace master_test
