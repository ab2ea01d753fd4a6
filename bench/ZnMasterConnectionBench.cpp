// Cost of one send on a master connection: the master's send request, the comm
// pool (here the in-process fake) and the receive request that lands the bytes
// in the peer connection's buffer and runs its machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"
#include "net/ZnBaseMasterModuleThread.h"
#include "net/ZnFakeCommPool.h"
#include "net/ZnMasterConnection.h"

namespace {

using C = CZnMasterConnection;
constexpr int32_t kService = 2;
constexpr uint16_t kPort = 8950;

// Connects to a fixed address, accepts service 2 and counts what arrives.
class BenchMaster : public CZnBaseMasterModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(BenchMaster)

public:
    bool InternalStart() override {
        // The policy is registered only once the base start has succeeded, and a failed
        // registration fails the start as a whole.
        return CZnBaseMasterModuleThread::InternalStart() &&
               RegisterAcceptConnectionPolicy(ZN_POLICY_TRANSPORT_TCP, kService, 1, u"");
    }
    // Supplies the passive end of the connection. It is put in standby before it joins the groups,
    // and a service other than kService gets null.
    CZnMasterConnection* CreateAcceptedConnection(int32_t service, int32_t transport) override {
        if (service != kService)
            return nullptr;
        auto* connection = new C;
        connection->m_connectionType = C::TYPE_PASSIVE;
        connection->m_transport = transport;
        connection->SetConnectionState(C::STATE_STANDBY);
        groups.AddConnection(connection, CZnMasterConnectionGroup::GetThisClass());
        return connection;
    }
    // The client's address is filled in before its machine runs, so there is nothing to resolve
    // and the step reports success at once.
    int32_t RunConnection_StateDetermineRemoteHostRequest(C* connection) override {
        connection->SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_SUCCESS);
        return 1;
    }
    // Runs for both ends. The buffer is emptied as soon as it is counted, so a later run of this
    // step cannot count the same bytes twice. Only the active end sets clientConnected, which is
    // how the benchmark knows its own side is open.
    int32_t RunConnection_StateConnected(C* connection) override {
        const int32_t bytes = connection->m_receiveBuffer.GetUnreadCount();
        connection->m_receiveBuffer.Clear();
        std::lock_guard<std::mutex> guard(lock);
        received += bytes;
        if (connection->m_connectionType == C::TYPE_ACTIVE)
            clientConnected = true;
        arrived.notify_all();
        return 1;
    }

    // The predicate runs with `lock` held, so it may read received and clientConnected directly.
    // False means ten seconds passed without it becoming true.
    template <class Pred>
    bool Wait(Pred done) {
        std::unique_lock<std::mutex> guard(lock);
        return arrived.wait_for(guard, std::chrono::seconds(10), done);
    }

    CZnMasterConnectionGroupGroup groups;
    std::mutex lock;
    std::condition_variable arrived;
    int64_t received = 0;
    bool clientConnected = false;
};
ZN_IMPLEMENT_DYNCREATE(BenchMaster, CZnBaseMasterModuleThread)

bool Bounded(std::function<bool()> step) {
    // The promise is shared with the detached thread because that thread may outlive a wait that
    // timed out; its late set_value still needs a live object. A future from std::async would
    // block in its destructor and defeat the limit.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(std::chrono::seconds(10)) == std::future_status::ready && result.get();
}

void BM_MasterSendToPeerConnection(benchmark::State& state) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // Both classes are set before Start, and the instances are fetched with GetModule afterwards.
    // The bench master takes the file transceiver's slot.
    global.SetModuleClass(CZnGlobalModuleThread::kCommPool, ZnFakeCommPool::GetThisClass());
    global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, BenchMaster::GetThisClass());
    if (!Bounded([&] { return global.Start(); })) {
        state.SkipWithError("global module did not start");
        return;
    }
    auto* pool = static_cast<ZnFakeCommPool*>(global.GetModule(CZnGlobalModuleThread::kCommPool));
    auto* master = static_cast<BenchMaster*>(global.GetModule(CZnGlobalModuleThread::kFileTransceiver));
    // The listener has to exist before the client's machine runs, or there would be nothing on
    // kPort to connect to.
    pool->AddTcpListener(kPort, kService);

    auto* client = new C;
    client->m_connectionType = C::TYPE_ACTIVE;
    client->m_transport = C::TRANSPORT_TCP;
    client->m_remoteAddress = MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, kPort);
    client->m_remotePort = kPort;
    master->groups.AddConnection(client, CZnMasterConnectionGroup::GetThisClass());
    master->RunConnectionState(client);
    if (!master->Wait([&] { return master->clientConnected; })) {
        // There is no early return here: a failed connection still goes through the shutdown
        // below, as the modules are already running.
        state.SkipWithError("connection did not open");
    } else {
        std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
        // A running total, because received is never reset. With 1460 bytes a send, the third
        // iteration waits for 4380, and the bytes may arrive in several pieces.
        int64_t expected = 0;
        for (auto _ : state) {
            ZnByteBuffer buffer;
            buffer.WriteBytes(payload.data(), static_cast<int32_t>(payload.size()));
            {
                // The connection lock covers the send alone and is released before the wait for
                // the peer's bytes.
                std::lock_guard<std::recursive_mutex> guard(master->GetConnectionLock(client));
                master->SendBuffer(client, buffer, false, false);
            }
            expected += state.range(0);
            if (!master->Wait([&] { return master->received >= expected; })) {
                state.SkipWithError("bytes did not arrive");
                break;
            }
        }
        state.SetBytesProcessed(state.iterations() * state.range(0));
    }
    Bounded([&] { return global.PrepareQuit() && global.Quit(); });
    // The module classes belong to the global object, so they are cleared to keep them from
    // carrying over into the next run.
    global.ClearModuleClasses();
}
// Real time is used because this thread mostly sleeps in Wait while other threads do the work,
// which its own CPU time would miss.
BENCHMARK(BM_MasterSendToPeerConnection)->Arg(1460)->Arg(65536)->UseRealTime();

} // namespace
