/*
 * Runs a test master beside a fake pool inside the global module and keeps a record of what each
 * connection goes through. Every state machine step notes the state before and after it, and the
 * connected step moves arrived bytes out of the receive buffer into a per-connection string. Those
 * records live under m_recordLock and each change signals m_recorded, which the waiting methods
 * sleep on from the test thread. Connections, whether opened or accepted, carry one extra
 * reference until the master stops. The fixture sets the module classes before starting and clears
 * them after quitting.
 */
#include "MasterTestHarness.h"

#include "core/ZnVariant.h"

namespace master_test {

ZN_IMPLEMENT_DYNCREATE(TestMaster, CZnBaseMasterModuleThread)

TestMaster::~TestMaster() {
    // Covers a master that never went through InternalStop; after a stop the list is empty, so
    // nothing is released twice.
    for (C* connection : m_pins)
        connection->Release();
}

bool TestMaster::InternalStart() {
    // The chain ends at the first failure, so no policy is registered unless the base class has
    // started.
    return CZnBaseMasterModuleThread::InternalStart() &&
           RegisterAcceptConnectionPolicy(ZN_POLICY_TRANSPORT_TCP, kService, 1, u"") &&
           RegisterAcceptConnectionPolicy(ZN_POLICY_TRANSPORT_UDP_STREAM, kService, 1, u"");
}

bool TestMaster::InternalStop() {
    // The base stops first and its result is kept, so the pins are dropped even when stopping
    // failed. Pointers handed out by Open or Accepted lose their pin here.
    const bool stopped = CZnBaseMasterModuleThread::InternalStop();
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    for (C* connection : m_pins)
        connection->Release();
    m_pins.clear();
    return stopped;
}

CZnMasterConnection* TestMaster::CreateAcceptedConnection(int32_t service, int32_t transport) {
    if (refuseAccepts || service != kService)
        return nullptr;
    auto* connection = new C;
    connection->m_connectionType = C::TYPE_PASSIVE;
    connection->m_transport = transport;
    connection->SetConnectionState(C::STATE_STANDBY);
    // This reference belongs to m_pins and is taken before the group gets the connection.
    connection->AddRef();
    m_groups.AddConnection(connection, CZnMasterConnectionGroup::GetThisClass());
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    m_pins.push_back(connection);
    m_accepted.push_back(connection);
    return connection;
}

C* TestMaster::Open(int32_t transport, const std::u16string& host, const std::vector<uint8_t>& address,
                    int32_t port) {
    auto* connection = new C;
    connection->m_connectionType = C::TYPE_ACTIVE;
    connection->m_transport = transport;
    // An empty host leaves m_remoteHost as constructed, so the connection has only its address to
    // go by.
    if (!host.empty())
        connection->m_remoteHost = CZnVariant(host);
    connection->m_remoteAddress = address;
    connection->m_remotePort = port;
    connection->AddRef();
    m_groups.AddConnection(connection, CZnMasterConnectionGroup::GetThisClass());
    {
        // The scope ends before Run, so the first pass does not run with the record lock held.
        std::lock_guard<std::recursive_mutex> guard(m_recordLock);
        m_pins.push_back(connection);
    }
    Run(connection);
    return connection;
}

void TestMaster::Run(C* connection) { RunConnectionState(connection); }

void TestMaster::WithLock(C* connection, const std::function<void(C*)>& fn) {
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(connection));
    fn(connection);
}

int32_t TestMaster::StateOf(C* connection) {
    int32_t state = -1;
    WithLock(connection, [&](C* c) { state = c->GetConnectionState(); });
    return state;
}

void TestMaster::Record(C* connection) {
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    std::vector<int32_t>& path = m_paths[connection];
    // Repeats in a row collapse but returns are kept: states 3, 3, 5, 3 are stored as 3, 5, 3.
    if (path.empty() || path.back() != connection->GetConnectionState())
        path.push_back(connection->GetConnectionState());
    // Signalled even when the path did not grow, so predicates that look at other things, such as
    // peerGoneSteps, are checked again.
    m_recorded.notify_all();
}

int32_t TestMaster::RunConnectionStateIter(CZnBaseConnection* base) {
    auto* connection = static_cast<C*>(base);
    // The first record catches a state set from outside since the last step, the second the state
    // this step leaves behind. A state set and replaced within one step is not seen.
    Record(connection);
    const int32_t result = CZnBaseMasterModuleThread::RunConnectionStateIter(base);
    Record(connection);
    return result;
}

int32_t TestMaster::RunConnection_StateDetermineRemoteHostRequest(CZnMasterConnection* connection) {
    // Reports success without a lookup, keeping the host and address that Open stored.
    connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
    return 1;
}

int32_t TestMaster::RunConnection_StateConnected(CZnMasterConnection* connection) {
    // Counts steps, not connections: one lost peer adds one on each further step. The code goes on
    // to the buffer, so bytes that came before the loss are still collected.
    if (!connection->m_socketConnected && connection->m_connectionType == C::TYPE_ACTIVE) {
        ++peerGoneSteps;
        if (stopWhenPeerGone)
            connection->SetConnectionState(C::STATE_STOP_REQUEST);
    }
    if (!connection->m_socketConnected && connection->m_connectionType == C::TYPE_PASSIVE)
        ++peerGoneSteps;
    if (holdData)
        return 1;
    ZnByteBuffer& buffer = connection->m_receiveBuffer;
    // The bytes must be copied before Clear, since the pointer leads into the buffer itself.
    std::string bytes(reinterpret_cast<const char*>(buffer.GetReadPointer()),
                      static_cast<size_t>(buffer.GetUnreadCount()));
    buffer.Clear();
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    m_received[connection] += bytes;
    m_recorded.notify_all();
    return 1;
}

bool TestMaster::WaitUntil(const std::function<bool()>& done) {
    // Call this without holding m_recordLock: the wait gives up only one level of a recursive
    // lock, and the recording threads would stay blocked.
    std::unique_lock<std::recursive_mutex> guard(m_recordLock);
    return m_recorded.wait_for(guard, kWait, done);
}

bool TestMaster::WaitForState(C* connection, int32_t state) {
    return WaitUntil([&] {
        // Looks only at the latest state, so one passed through quickly can be missed; PathOf has
        // the whole history. The lookup adds an empty path for a connection not yet recorded,
        // hence the empty check.
        const std::vector<int32_t>& path = m_paths[connection];
        return !path.empty() && path.back() == state;
    });
}

std::vector<int32_t> TestMaster::PathOf(C* connection) {
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    return m_paths[connection];
}

std::string TestMaster::ReceivedOn(C* connection) {
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    return m_received[connection];
}

std::vector<C*> TestMaster::Accepted() {
    std::lock_guard<std::recursive_mutex> guard(m_recordLock);
    return m_accepted;
}

bool Bounded(std::function<bool()> step) {
    // Shared with the detached thread, which may still set the value after this function has given
    // up. A step that times out keeps running, so whatever it captures by reference must outlive
    // it.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kWait) == std::future_status::ready && result.get();
}

void MasterFixture::SetUp() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_FALSE(global.IsStartingOrRunning());
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, ZnFakeCommPool::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, TestMaster::GetThisClass());
    AddModules(global);
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    pool = static_cast<ZnFakeCommPool*>(global.GetModule(CZnGlobalModuleThread::kCommPool));
    master = static_cast<TestMaster*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
    ASSERT_NE(pool, nullptr);
    ASSERT_NE(master, nullptr);
    // The policies the modules registered while starting reach the pool first.
    ZnStringList lines;
    ASSERT_TRUE(CZnBaseModuleThread::SendFormatSummaryRequest(pool, lines));
}

void MasterFixture::TearDown() {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // The framework calls TearDown even when SetUp failed an assertion, so the module may not be
    // running here.
    if (global.IsStartingOrRunning()) {
        // An EXPECT rather than an ASSERT, so the classes are cleared even if quitting fails or
        // times out.
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    }
    global.ClearModuleClasses();
}

} // namespace master_test
