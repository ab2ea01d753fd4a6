// Goodput of one reliable UDP stream sent by the comm pool itself (master requests in,
// every segment through the pool's stream engine, listener and timers) to a stream end
// point on loopback.
#include <benchmark/benchmark.h>

#include <chrono>
#include <mutex>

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

void BM_UdpStreamPoolSendLoopback(benchmark::State& state)
{
    RunningPool run;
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
        return;
    }
    UdpStreamTestNode::Options options;
    options.keepReceived = false;
    UdpStreamTestNode node(options);
    const uint32_t nodeId = node.Connect(MakeIpv4SockAddr(0x7F000001, listener->GetBoundPort()), 2);
    std::unique_ptr<CZnParamMessage> accept = run.master.WaitFor(MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST);
    if (!accept || !node.WaitPhase(nodeId, UdpStreamTestNode::kConnected, 10000)) {
        state.SkipWithError("no stream");
        return;
    }
    const uint32_t workerId = accept->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    ZnAcceptConnectionResponse answer;
    answer.result = 0;
    answer.masterConnectionId = 1;
    answer.masterThread = run.master.GetThreadId();
    std::unique_ptr<CZnParamMessage> body = BuildAcceptConnectionResponse(answer);
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerId);
    run.Post(MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE, std::move(body));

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

} // namespace
