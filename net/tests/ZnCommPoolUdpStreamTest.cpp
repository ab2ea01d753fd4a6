// Reliable UDP streams through the running comm pool: a test node on one side, the pool
// with a UDP listener and a master on the other.
#include <gtest/gtest.h>

#include "net/tests/TestBytes.h"

#include <random>

#include "core/ZnListenConnectionHelper.h"
#include "core/ZnSockAddrUtils.h"
#include "net/tests/CommPoolTestHarness.h"
#include "net/tests/UdpStreamTestNode.h"

namespace {

using net_test::RandomBytes;

using namespace commpool_test;
using WC = CZnWorkerConnection;
using Node = UdpStreamTestNode;

// Bytes of the 4150 notifies for one master connection, until `bytes` came.
std::vector<uint8_t> CollectStreamData(RunningPool& run, uint32_t masterId, size_t bytes)
{
    std::vector<uint8_t> out;
    while (out.size() < bytes) {
        std::unique_ptr<CZnParamMessage> body = run.master.WaitFor(MSG_RECEIVE_UDP_STREAM_BUFFER_REQUEST, ForMaster(masterId));
        if (!body)
            break;
        const ZnByteBuffer& buffer = static_cast<CZnParamMessageWithBuffer*>(body.get())->GetBuffer();
        out.insert(out.end(), buffer.GetReadPointer(), buffer.GetReadPointer() + buffer.GetUnreadCount());
    }
    return out;
}


bool SendStream(RunningPool& run, uint32_t workerId, const std::vector<uint8_t>& bytes)
{
    for (size_t offset = 0; offset < bytes.size(); offset += 16384) {
        const int32_t n = static_cast<int32_t>(std::min<size_t>(16384, bytes.size() - offset));
        auto body = BuildSendBufferRequest(workerId, 0, bytes.data() + offset, n);
        if (!run.Post(MSG_SEND_UDP_STREAM_BUFFER_REQUEST, std::move(body)))
            return false;
    }
    return true;
}

// Whether the three reliable-UDP timers (delayed ack, held data, retransmit)
// all come to be held (or all released) within the bounded wait.
bool StreamTimersBecome(RunningPool& run, bool held)
{
    return BecomesTrue([&] {
        for (int32_t id : {CZnCommPoolThread::TIMER_DELAY_SEND_ACK, CZnCommPoolThread::TIMER_DELAY_SEND_DATA,
                           CZnCommPoolThread::TIMER_RETRANSMIT_UDP_PACKET})
            if (run.pool->FindUdpStreamTimer(id)->IsHeld() != held)
                return false;
        return true;
    });
}

TEST(CommPoolUdpStream, PeerConnectsAndBytesFlowBothWays)
{
    RunningPool run;
    ASSERT_TRUE(run.started);
    CZnWorkerConnection_UdpListen* listener = run.OpenUdpListener(2);
    ASSERT_NE(listener, nullptr);
    ASSERT_TRUE(run.RegisterStreamPolicy(2));
    Node node;
    const uint32_t nodeId = node.Connect(MakeIpv4SockAddr(0x7F000001, listener->GetBoundPort()), 2);
    ASSERT_TRUE(node.WaitPhase(nodeId, Node::kConnected));

    std::unique_ptr<CZnParamMessage> accept = run.master.WaitFor(MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept->GetParamUInt(PARAM_SERVICE), 2u);
    const uint32_t workerId = accept->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    // The node speaks before the master has taken the stream: held (up to the receive
    // window), then delivered.
    const std::vector<uint8_t> up = RandomBytes(20000, 1);
    ASSERT_TRUE(node.Send(nodeId, up));
    ASSERT_TRUE(node.WaitAllAcknowledged(nodeId));
    ZnAcceptConnectionResponse answer;
    answer.result = 0;
    answer.masterConnectionId = 77;
    answer.masterThread = run.master.GetThreadId();
    std::unique_ptr<CZnParamMessage> body = BuildAcceptConnectionResponse(answer);
    body->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerId);
    ASSERT_TRUE(run.Post(MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE, std::move(body)));
    EXPECT_EQ(CollectStreamData(run, 77, up.size()), up);

    const std::vector<uint8_t> down = RandomBytes(100000, 2);
    ASSERT_TRUE(SendStream(run, workerId, down));
    ASSERT_TRUE(node.WaitReceived(nodeId, down.size(), 10000));
    EXPECT_EQ(node.GetReceived(nodeId), down);

    // The node closes: the master hears of it.
    ASSERT_TRUE(node.Disconnect(nodeId));
    EXPECT_TRUE(run.master.WaitFor(MSG_DISCONNECT_REQUEST, ForMaster(77)));
    EXPECT_TRUE(node.WaitPhase(nodeId, Node::kClosed));
}

TEST(CommPoolUdpStream, PoolConnectsStopsAndHearsRefusals)
{
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_NE(run.OpenUdpListener(3), nullptr);
    Node::Options options;
    options.services = {2};
    Node node(options);

    auto create = [&](uint32_t masterId) {
        ZnCreateConnectionRequest request{ZN_CONNECTION_KIND_UDP_STREAM, masterId, run.master.GetThreadId()};
        EXPECT_TRUE(run.Post(MSG_CREATE_CONNECTION_REQUEST, BuildCreateConnectionRequest(request)));
        auto answer = run.master.WaitFor(MSG_CREATE_CONNECTION_RESPONSE, ForMaster(masterId));
        return answer ? answer->GetParamUInt(PARAM_WORKER_CONNECTION_ID) : 0u;
    };
    auto connect = [&](uint32_t workerId, int32_t service) {
        ZnConnectRequest request;
        request.workerConnectionId = workerId;
        request.remoteAddress = node.Address();
        request.service = service;
        return run.Post(MSG_CONNECT_REQUEST, BuildConnectRequest(request, true));
    };

    const uint32_t workerId = create(5);
    ASSERT_NE(workerId, 0u);
    ASSERT_TRUE(connect(workerId, 2));
    std::unique_ptr<CZnParamMessage> connected = run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(5));
    ASSERT_TRUE(connected);
    EXPECT_EQ(ResultOf(connected), 0u);
    const uint32_t nodeId = node.WaitPassive(Node::kConnected);
    ASSERT_NE(nodeId, 0u);
    const std::vector<uint8_t> request = RandomBytes(40, 3);
    ASSERT_TRUE(SendStream(run, workerId, request));
    ASSERT_TRUE(node.WaitReceived(nodeId, request.size()));
    EXPECT_EQ(node.GetReceived(nodeId), request);
    ASSERT_TRUE(node.Send(nodeId, std::vector<uint8_t>(3000, 9)));
    EXPECT_EQ(CollectStreamData(run, 5, 3000), std::vector<uint8_t>(3000, 9));

    // A stop closes the stream at once: the peer hears of it, the master gets 4163.
    std::unique_ptr<CZnParamMessage> stop = std::make_unique<CZnParamMessage>();
    stop->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerId);
    ASSERT_TRUE(run.Post(MSG_STOP_CONNECTION_REQUEST, std::move(stop)));
    EXPECT_TRUE(run.master.WaitFor(MSG_STOP_CONNECTION_RESPONSE, ForMaster(5)));
    EXPECT_TRUE(node.WaitPhase(nodeId, Node::kClosed));

    // The refused destination: 39 at once.
    SetBlockedIpv4SockAddr(node.Address());
    const uint32_t blocked = create(8);
    ASSERT_TRUE(connect(blocked, 2));
    std::unique_ptr<CZnParamMessage> refusedAtOnce = run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(8));
    SetBlockedIpv4SockAddr({});
    ASSERT_TRUE(refusedAtOnce);
    EXPECT_EQ(ResultOf(refusedAtOnce), 39u);

    // A service the peer does not serve: refused, and the master gets result 1.
    const uint32_t refused = create(6);
    ASSERT_TRUE(connect(refused, 1));
    std::unique_ptr<CZnParamMessage> failed = run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(6));
    ASSERT_TRUE(failed);
    EXPECT_EQ(ResultOf(failed), 1u);

    // No listener serves service 3: refused at once with 16.
    const uint32_t unserved = create(7);
    ASSERT_TRUE(connect(unserved, 3));
    std::unique_ptr<CZnParamMessage> unanswered = run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(7));
    ASSERT_TRUE(unanswered);
    EXPECT_EQ(ResultOf(unanswered), 16u);
}

} // namespace

namespace {

// The reliable-UDP timers run only while a stream has work for them: held with
// no stream, released when a stream's engine runs (a small delayed write goes out
// on the held-data pass), held again once the open stream is quiet, released by
// the next traffic either way, and held once the stream is gone.
TEST(CommPoolUdpStream, StreamTimersRunOnlyWhileAStreamHasWork)
{
    RunningPool run;
    ASSERT_TRUE(run.started);
    ASSERT_NE(run.OpenUdpListener(3), nullptr);
    Node::Options options;
    options.services = {2};
    Node node(options);
    ASSERT_TRUE(StreamTimersBecome(run, true));

    ZnCreateConnectionRequest create{ZN_CONNECTION_KIND_UDP_STREAM, 5, run.master.GetThreadId()};
    ASSERT_TRUE(run.Post(MSG_CREATE_CONNECTION_REQUEST, BuildCreateConnectionRequest(create)));
    std::unique_ptr<CZnParamMessage> created = run.master.WaitFor(MSG_CREATE_CONNECTION_RESPONSE, ForMaster(5));
    ASSERT_TRUE(created);
    const uint32_t workerId = created->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    ASSERT_NE(workerId, 0u);

    ZnConnectRequest request;
    request.workerConnectionId = workerId;
    request.remoteAddress = node.Address();
    request.service = 2;
    ASSERT_TRUE(run.Post(MSG_CONNECT_REQUEST, BuildConnectRequest(request, true)));
    std::unique_ptr<CZnParamMessage> connected = run.master.WaitFor(MSG_CONNECT_RESPONSE, ForMaster(5));
    ASSERT_TRUE(connected);
    EXPECT_EQ(ResultOf(connected), 0u);
    const uint32_t nodeId = node.WaitPassive(Node::kConnected);
    ASSERT_NE(nodeId, 0u);
    // A delayed small write waits for the held-data pass.
    const std::vector<uint8_t> small = RandomBytes(40, 4);
    ASSERT_TRUE(run.Post(MSG_SEND_UDP_STREAM_BUFFER_REQUEST,
                         BuildSendBufferRequest(workerId, 2, small.data(), int32_t(small.size()))));
    ASSERT_TRUE(node.WaitReceived(nodeId, small.size()));
    EXPECT_EQ(node.GetReceived(nodeId), small);

    // Everything said and acknowledged: the timers rest while the stream stays open.
    ASSERT_TRUE(node.WaitAllAcknowledged(nodeId));
    EXPECT_TRUE(StreamTimersBecome(run, true));

    // Bytes from the peer reach the master and are acknowledged by the delayed-ack pass.
    const std::vector<uint8_t> up = RandomBytes(300, 5);
    ASSERT_TRUE(node.Send(nodeId, up));
    EXPECT_EQ(CollectStreamData(run, 5, up.size()), up);
    EXPECT_TRUE(node.WaitAllAcknowledged(nodeId));
    EXPECT_TRUE(StreamTimersBecome(run, true));

    // A small delayed write on the resting stream still goes out.
    const std::vector<uint8_t> more = RandomBytes(20, 6);
    ASSERT_TRUE(run.Post(MSG_SEND_UDP_STREAM_BUFFER_REQUEST,
                         BuildSendBufferRequest(workerId, 2, more.data(), int32_t(more.size()))));
    ASSERT_TRUE(node.WaitReceived(nodeId, small.size() + more.size()));
    std::vector<uint8_t> both = small;
    both.insert(both.end(), more.begin(), more.end());
    EXPECT_EQ(node.GetReceived(nodeId), both);

    std::unique_ptr<CZnParamMessage> stop = std::make_unique<CZnParamMessage>();
    stop->SetParamUInt(PARAM_WORKER_CONNECTION_ID, workerId);
    ASSERT_TRUE(run.Post(MSG_STOP_CONNECTION_REQUEST, std::move(stop)));
    EXPECT_TRUE(run.master.WaitFor(MSG_STOP_CONNECTION_RESPONSE, ForMaster(5)));
    EXPECT_TRUE(StreamTimersBecome(run, true));
}

} // namespace
