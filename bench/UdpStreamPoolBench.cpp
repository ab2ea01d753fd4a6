// Goodput of one reliable UDP stream sent by the comm pool itself (master requests in,
// every segment through the pool's stream engine, listener and timers) to a stream end
// point on loopback; and what open streams that carry nothing cost the process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "BenchProcessCpu.h"

#include "core/ZnListenConnectionHelper.h"
#include "core/ZnSockAddrUtils.h"
#include "net/tests/CommPoolTestHarness.h"
#include "net/tests/UdpStreamTestNode.h"

namespace {

using namespace commpool_test;
using WC = CZnWorkerConnection;

CZnWorkerConnection_UdpListen* OpenStreamListener(RunningPool& run)
{
    auto* listener = new CZnWorkerConnection_UdpListen;
    auto* helper = new CZnListenConnectionHelper;
    helper->m_ipVersion = 4;
    helper->m_transport = 2;
    helper->m_listenAddress = u"127.0.0.1";
    helper->m_servicesMask = 2;
    listener->AddChild(helper);
    listener->SetCommand(WC::COMMAND_STANDBY);
    run.pool->AddConnection(CZnCommPoolThread::GROUP_UDP_LISTEN, listener);
    std::lock_guard<std::recursive_mutex> guard(run.pool->GetConnectionLock(listener));
    if (!run.pool->OpenListener(listener))
        return nullptr;
    listener->SetState(WC::STATE_LISTENING);
    run.pool->RunConnectionSteps(listener);
    return listener;
}

// Registers the accept policy for service 2 on a fresh listener; null, with the
// benchmark skipped, when the pool did not start.
CZnWorkerConnection_UdpListen* OpenAcceptingListener(RunningPool& run, benchmark::State& state)
{
    CZnWorkerConnection_UdpListen* listener = run.started ? OpenStreamListener(run) : nullptr;
    ZnAcceptPolicy policy;
    policy.transport = ZN_POLICY_TRANSPORT_UDP_STREAM;
    policy.service = 2;
    policy.acceptFlag = 1;
    policy.masterThread = run.master.GetThreadId();
    if (!listener ||
        !run.Post(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST, BuildRegisterAcceptPolicyRequest(policy)) ||
        !run.master.WaitFor(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE)) {
        state.SkipWithError("pool did not start");
        return nullptr;
    }
    return listener;
}

// The node connects a stream and the master takes it as `masterId`: the node's id
// of the stream and the pool's worker id, or zeros.
std::pair<uint32_t, uint32_t> AcceptStream(RunningPool& run, CZnWorkerConnection_UdpListen* listener,
                                           UdpStreamTestNode& node, uint32_t masterId)
{
    const uint32_t nodeId = node.Connect(MakeIpv4SockAddr(0x7F000001, listener->GetBoundPort()), 2);
    std::unique_ptr<CZnParamMessage> accept = run.master.WaitFor(MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST);
    if (!accept || !node.WaitPhase(nodeId, UdpStreamTestNode::kConnected, 10000))
        return {0, 0};
    const uint32_t workerId = accept->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    ZnAcceptConnectionResponse answer;
    answer.result = 0;
    answer.masterConnectionId = masterId;
    answer.masterThread = run.master.GetThreadId();
    std::unique_ptr<CZnParamMessage> body = BuildAcceptConnectionResponse(answer);
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerId);
    run.Post(MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE, std::move(body));
    return {nodeId, workerId};
}

// A running pool that accepts streams, and the end point that connects to it.
struct AcceptingPool {
    AcceptingPool(const UdpStreamTestNode::Options& options, benchmark::State& state)
        : listener(OpenAcceptingListener(run, state)), node(options)
    {
    }
    RunningPool run;
    CZnWorkerConnection_UdpListen* listener;
    UdpStreamTestNode node;
};

void BM_UdpStreamPoolSendLoopback(benchmark::State& state)
{
    UdpStreamTestNode::Options options;
    options.keepReceived = false;
    AcceptingPool pool(options, state);
    if (!pool.listener)
        return;
    RunningPool& run = pool.run;
    UdpStreamTestNode& node = pool.node;
    const auto [nodeId, workerId] = AcceptStream(run, pool.listener, node, 1);
    if (nodeId == 0) {
        state.SkipWithError("no stream");
        return;
    }

    const size_t total = 4 << 20;
    const size_t chunk = 16384;
    const std::vector<uint8_t> data(chunk, 0x5A);
    size_t received = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t sent = 0; sent < total; sent += chunk)
            run.Post(MSG_SEND_UDP_STREAM_BUFFER_REQUEST,
                     BuildSendBufferRequest(workerId, 0, data.data(), static_cast<int32_t>(chunk)));
        received += total;
        if (!node.WaitReceived(nodeId, received, 120000)) {
            state.SkipWithError("transfer stalled");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
}
BENCHMARK(BM_UdpStreamPoolSendLoopback)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);


// CPU of the whole process (pool, master and the stream end point, which runs no
// timers) per second of wall time with `range(0)` connected streams that carry
// nothing, as a node holds between two messages to each of its peers.
void BM_UdpStreamPoolQuietStreams(benchmark::State& state)
{
    // The end point runs no timers of its own: what is measured is the pool's.
    UdpStreamTestNode::Options options;
    options.timerThread = false;
    AcceptingPool pool(options, state);
    if (!pool.listener)
        return;
    const int64_t streams = state.range(0);
    for (int64_t i = 0; i < streams; ++i)
        if (AcceptStream(pool.run, pool.listener, pool.node, uint32_t(i + 1)).first == 0) {
            state.SkipWithError("no stream");
            return;
        }
    // The handshakes' last acknowledgements settle before the span is measured.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    for (auto _ : state) {
        const double before = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["cpu_ms_per_s"] = (ProcessCpuSeconds() - before) * 1000.0 / wall;
        state.SetIterationTime(wall);
    }
}
BENCHMARK(BM_UdpStreamPoolQuietStreams)->Arg(0)->Arg(100)->Arg(1000)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

} // namespace
