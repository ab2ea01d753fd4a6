#pragma once
// A running global module with the fake comm pool in its pool cell and a test
// master that records the states each of its connections passes through.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ZnGlobalModuleThread.h"
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"
#include "net/ZnBaseMasterModuleThread.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnFakeCommPool.h"
#include "net/ZnMasterConnection.h"
#include "platform/Clock.h"
#include "platform/tests/OffsetClock.h"

namespace master_test {

using C = CZnMasterConnection;
constexpr auto kWait = std::chrono::seconds(10);

using test_support::OffsetClock;

// A master whose owner part is what the tests need: it connects to the address
// or name it is given, accepts TCP and stream connections of service 2, keeps
// what arrives on a connection and records every state a connection passes.
class TestMaster : public CZnBaseMasterModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(TestMaster)

public:
    static constexpr int32_t kService = 2;

    ~TestMaster() override;

    bool InternalStart() override;
    bool InternalStop() override;
    CZnMasterConnection* CreateAcceptedConnection(int32_t service, int32_t transport) override;
    bool AdmitAcceptedConnection(CZnMasterConnection*) override { return !refuseAdmission; }
    int32_t GetConnectionServiceType(CZnMasterConnection*) override { return kService; }
    int32_t RunConnectionStateIter(CZnBaseConnection* connection) override;
    int32_t RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) override;
    int32_t RunConnection_StateConnected(CZnMasterConnection* connection) override;

    // A new active connection in the master's group, pinned for the test, and its
    // first pass.
    C* Open(int32_t transport, const std::u16string& host, const std::vector<uint8_t>& address, int32_t port);
    // Runs the machine from the test thread, as a timer thread of the owner would.
    void Run(C* connection);
    // Under the connection's lock.
    void WithLock(C* connection, const std::function<void(C*)>& fn);
    int32_t StateOf(C* connection);

    // Waits until `done` holds (checked under the record lock after every step).
    bool WaitUntil(const std::function<bool()>& done);
    bool WaitForState(C* connection, int32_t state);
    std::vector<int32_t> PathOf(C* connection);
    std::string ReceivedOn(C* connection);
    // The connections accepted so far, oldest first.
    std::vector<C*> Accepted();

    // Accepts refused (no connection created).
    std::atomic<bool> refuseAccepts{false};
    // Accepted connections made, then refused once their addresses are known.
    std::atomic<bool> refuseAdmission{false};
    // The connected step leaves the receive buffer alone.
    std::atomic<bool> holdData{false};
    // The connected step moves a connection whose peer went away straight to
    // STATE_STOP_REQUEST (as an owner may).
    std::atomic<bool> stopWhenPeerGone{false};
    // Connected steps that ran with the socket no longer connected.
    std::atomic<int32_t> peerGoneSteps{0};

private:
    void Record(C* connection);

    CZnMasterConnectionGroupGroup m_groups;
    std::recursive_mutex m_recordLock; // predicates of WaitUntil read under it again
    std::condition_variable_any m_recorded;
    std::map<C*, std::vector<int32_t>> m_paths;
    std::map<C*, std::string> m_received;
    std::vector<C*> m_accepted;
    std::vector<C*> m_pins; // every connection the test may still look at
};

// Starts the global module with the fake pool (cell 0), optional further
// modules, and the test master (cell 3); quits it at the end of the test.
class MasterFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // Cells besides the pool and the test master, set before SetUp runs.
    virtual void AddModules(CZnGlobalModuleThread&) {}

    ZnFakeCommPool* pool = nullptr;
    TestMaster* master = nullptr;
};

// Runs `step` on another thread and waits for it at most ten seconds.
bool Bounded(std::function<bool()> step);

} // namespace master_test
