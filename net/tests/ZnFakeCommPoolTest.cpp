/*
 * Drives a fake communication pool purely by messages, with two recording threads playing the
 * server and the client that own the connections. Requests are posted to the pool's thread, and
 * answers land in the queue of the recording thread they are meant for, where the test takes them
 * in arrival order. The masters choose ids such as 501 and 601 for their ends, while the pool
 * hands out worker ids that later requests must name. The connection test builds on one shared
 * handshake: register a policy, create, connect, accept, connected.
 */
#include "net/ZnFakeCommPool.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"

namespace {

// A master stand-in: keeps every protocol message it receives, in order.
class RecordingMaster : public CZnCustomThread {
public:
    // The body is owned, so a Received can be moved but not copied.
    struct Received {
        uint32_t message = 0;
        std::unique_ptr<CZnParamMessage> body;
    };

    // The thread must end here, while the lock and the queue still exist: members are destroyed
    // before the base class destructor runs, and a message handled after that would touch dead
    // objects.
    ~RecordingMaster() override { StopThread(); }

    // Runs on this object's own thread. Ids from the first bound to the second, both included, are
    // kept for Next; anything else goes to the base class. A protocol message numbered outside
    // these bounds would not be recorded, and a test expecting it would time out.
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override {
        if (message < MSG_RESOLVE_HOST_REQUEST || message > MSG_SET_CONNECTION_PARAMETERS_REQUEST)
            return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        std::lock_guard<std::mutex> guard(m_lock);
        m_received.push_back({message, TakeProtocolMessage(wParam)});
        m_arrived.notify_all();
        return true;
    }

    // The next message, waiting at most ten seconds; message 0 when none came.
    Received Next() {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate is tested before sleeping and again after each wake-up, so a message
        // queued earlier is returned at once and a spurious wake-up does not end the wait.
        if (!m_arrived.wait_for(guard, std::chrono::seconds(10), [&] { return !m_received.empty(); }))
            return {};
        Received next = std::move(m_received.front());
        m_received.pop_front();
        return next;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_arrived;
    std::deque<Received> m_received;
};

class ZnFakeCommPoolTest : public ::testing::Test {
protected:
    // The threads must be running before a test builds its requests, because these carry a thread
    // id as the address for the answer.
    void SetUp() override {
        ASSERT_TRUE(pool.StartThread());
        ASSERT_TRUE(server.StartThread());
        ASSERT_TRUE(client.StartThread());
        // Connections to port 8902 lead to service 3, the one Open registers its policy for.
        pool.AddTcpListener(8902, 3);
    }

    // A fatal failure here leaves only this helper; the calling test goes on.
    void Post(uint32_t message, std::unique_ptr<CZnParamMessage> body) {
        ASSERT_TRUE(PostProtocolMessage(pool.GetThreadId(), message, std::move(body)));
    }

    // Takes the next message whatever its id, so an unexpected one is reported and used up rather
    // than skipped. EXPECT is needed because a fatal ASSERT cannot be used in a function that
    // returns a value.
    RecordingMaster::Received Expect(RecordingMaster& master, uint32_t message) {
        RecordingMaster::Received next = master.Next();
        EXPECT_EQ(next.message, message);
        return next;
    }

    // Registers the server's TCP policy and opens a client connection to it;
    // returns the client's and the server's worker ids.
    std::pair<uint32_t, uint32_t> Open() {
        // The policy must be in place before the connect, or the pool refuses it, as
        // RefusalsAndMissingKeys shows.
        Post(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST,
             BuildRegisterAcceptPolicyRequest({ZN_POLICY_TRANSPORT_TCP, 3, 0, u"", server.GetThreadId()}));
        Expect(server, MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE);

        Post(MSG_CREATE_CONNECTION_REQUEST,
             BuildCreateConnectionRequest({ZN_CONNECTION_KIND_TCP, 501, client.GetThreadId()}));
        auto created = Expect(client, MSG_CREATE_CONNECTION_RESPONSE);
        ZnCreateConnectionResponse createAnswer;
        EXPECT_TRUE(created.body && ReadCreateConnectionResponse(*created.body, createAnswer));
        // The pool names its own thread as the worker, which is why Post can send every later
        // request there.
        EXPECT_EQ(createAnswer.workerThread, pool.GetThreadId());

        // 0x7F000001 is 127.0.0.1. The connect stays unanswered until the server has replied to
        // the accept request.
        Post(MSG_CONNECT_REQUEST,
             BuildConnectRequest({createAnswer.workerConnectionId, MakeIpv4SockAddr(0x7F000001, 8902), 0, -1, 60000, 0},
                                 false));
        auto accept = Expect(server, MSG_ACCEPT_TCP_CONNECTION_REQUEST);
        ZnAcceptConnectionRequest acceptRequest;
        EXPECT_TRUE(accept.body && ReadAcceptConnectionRequest(*accept.body, acceptRequest));
        // The connect request carried 0 where the UDP stream test puts its service, so the 3 comes
        // from the listener on port 8902.
        EXPECT_EQ(acceptRequest.service, 3);
        // Result 0 accepts, and 601 becomes the server's own id for its end of the connection.
        Post(MSG_ACCEPT_TCP_CONNECTION_RESPONSE, BuildAcceptConnectionResponse({0, 601, server.GetThreadId(), 0}));
        auto connected = Expect(client, MSG_CONNECT_RESPONSE);
        ZnConnectResponse connectAnswer;
        EXPECT_TRUE(connected.body && ReadConnectResponse(*connected.body, connectAnswer));
        EXPECT_EQ(connectAnswer.result, 0);
        EXPECT_EQ(connectAnswer.masterConnectionId, 501u);
        EXPECT_EQ(GetSockAddrBufferPort(connectAnswer.remoteAddress), 8902);
        return {createAnswer.workerConnectionId, acceptRequest.workerConnectionId};
    }

    ZnFakeCommPool pool;
    RecordingMaster server;
    RecordingMaster client;
};

TEST_F(ZnFakeCommPoolTest, ConnectionCarriesBytesBothWaysAndReportsTheClose) {
    const auto [clientWorker, serverWorker] = Open();
    const uint8_t hello[] = {'h', 'i'};
    Post(MSG_SEND_TCP_BUFFER_REQUEST, BuildSendBufferRequest(clientWorker, 0, hello, 2));
    auto arrived = Expect(server, MSG_RECEIVE_TCP_BUFFER_REQUEST);
    // The cast also yields null when no body arrived, so the assertion below covers both a missing
    // message and one without a buffer.
    auto* withBuffer = dynamic_cast<CZnParamMessageWithBuffer*>(arrived.body.get());
    ASSERT_NE(withBuffer, nullptr);
    // The sender named its worker id, but the receiver sees its own master id: 601 at the server,
    // 501 at the client.
    EXPECT_EQ(withBuffer->GetParamUInt(PARAM_MASTER_CONNECTION_ID), 601u);
    EXPECT_EQ(withBuffer->GetBuffer().GetUnreadCount(), 2);

    Post(MSG_SEND_TCP_BUFFER_REQUEST, BuildSendBufferRequest(serverWorker, 0, hello, 1));
    auto back = Expect(client, MSG_RECEIVE_TCP_BUFFER_REQUEST);
    EXPECT_EQ(back.body->GetParamUInt(PARAM_MASTER_CONNECTION_ID), 501u);

    // The server hangs up: it gets its answer, the client hears the peer went away.
    Post(MSG_DISCONNECT_REQUEST, BuildWorkerConnectionRequest(serverWorker));
    auto answered = Expect(server, MSG_DISCONNECT_RESPONSE);
    EXPECT_EQ(ReadConnectionResult(*answered.body), 0);
    EXPECT_EQ(answered.body->GetParamUInt(PARAM_MASTER_CONNECTION_ID), 601u);
    // The peer learns of the hang-up through the same message id that the server used to ask for
    // it.
    auto gone = Expect(client, MSG_DISCONNECT_REQUEST);
    EXPECT_EQ(gone.body->GetParamUInt(PARAM_MASTER_CONNECTION_ID), 501u);

    // A disconnect does not remove the ends. Each needs its own stop before the connection count
    // can reach 0.
    Post(MSG_STOP_CONNECTION_REQUEST, BuildWorkerConnectionRequest(clientWorker));
    Expect(client, MSG_STOP_CONNECTION_RESPONSE);
    Post(MSG_STOP_CONNECTION_REQUEST, BuildWorkerConnectionRequest(serverWorker));
    Expect(server, MSG_STOP_CONNECTION_RESPONSE);
    // A stopped connection's id names nothing: a later send is dropped unanswered.
    Post(MSG_SEND_TCP_BUFFER_REQUEST, BuildSendBufferRequest(clientWorker, 0, hello, 2));
    // This request is posted after the dropped send, so its answer shows that the send has been
    // dealt with and the counters below are settled.
    Post(MSG_RETRIEVE_UNICAST_TRANSPORT_REQUEST, BuildRetrieveUnicastTransportRequest(0, client.GetThreadId()));
    auto transport = Expect(client, MSG_RETRIEVE_UNICAST_TRANSPORT_RESPONSE);
    EXPECT_EQ(transport.body->GetParamUInt(PARAM_RESULT_CODE), 1u);
    EXPECT_EQ(pool.GetDroppedCount(), 1);
    EXPECT_EQ(pool.GetConnectionCount(), 0);
}

TEST_F(ZnFakeCommPoolTest, RefusalsAndMissingKeys) {
    Post(MSG_CREATE_CONNECTION_REQUEST,
         BuildCreateConnectionRequest({ZN_CONNECTION_KIND_TCP, 502, client.GetThreadId()}));
    auto created = Expect(client, MSG_CREATE_CONNECTION_RESPONSE);
    const uint32_t worker = created.body->GetParamUInt(PARAM_WORKER_CONNECTION_ID);

    // Without its connect time-out the request is dropped.
    auto incomplete = BuildConnectRequest({worker, MakeIpv4SockAddr(0x7F000001, 8902), 0, -1, 60000, 0}, false);
    // Rebuilds the complete request key by key, leaving out only the time-out, so that nothing
    // else can be the reason for the drop.
    auto copy = std::make_unique<CZnParamMessage>();
    for (int32_t i = 0; i < incomplete->GetCount(); ++i)
        if (incomplete->GetKeyAt(i) != PARAM_CONNECT_TIMEOUT)
            copy->SetParam(incomplete->GetKeyAt(i), incomplete->GetValueAt(i));
    Post(MSG_CONNECT_REQUEST, std::move(copy));

    // No policy for the listener's service: refused.
    Post(MSG_CONNECT_REQUEST, BuildConnectRequest({worker, MakeIpv4SockAddr(0x7F000001, 8902), 0, -1, 60000, 0},
                                                  false));
    auto refused = Expect(client, MSG_CONNECT_RESPONSE);
    EXPECT_EQ(ReadConnectionResult(*refused.body), ZN_CONNECTION_RESULT_REFUSED);
    // Only the first connect counts as dropped; a refusal is a proper answer. That answer came
    // after the incomplete request was handled, so the count is final.
    EXPECT_EQ(pool.GetDroppedCount(), 1);

    Post(MSG_RESOLVE_HOST_REQUEST, BuildResolveHostRequest({502, u"localhost", 8902, 2, client.GetThreadId()}));
    auto resolved = Expect(client, MSG_RESOLVE_HOST_RESPONSE);
    ZnResolveHostResponse answer;
    ASSERT_TRUE(ReadResolveHostResponse(*resolved.body, answer));
    EXPECT_TRUE(answer.resolved);
    EXPECT_EQ(answer.address, MakeIpv4SockAddr(0x7F000001, 8902));
}

// UDP streams need no listener: nothing is registered for port 9000, and service 19 in the connect
// request itself selects the policy.
TEST_F(ZnFakeCommPoolTest, RefusedAcceptFailsTheConnect) {
    Post(MSG_REGISTER_ACCEPT_CONNECTION_POLICY_REQUEST,
         BuildRegisterAcceptPolicyRequest({ZN_POLICY_TRANSPORT_UDP_STREAM, 19, 1, u"", server.GetThreadId()}));
    Expect(server, MSG_REGISTER_ACCEPT_CONNECTION_POLICY_RESPONSE);
    Post(MSG_CREATE_CONNECTION_REQUEST,
         BuildCreateConnectionRequest({ZN_CONNECTION_KIND_UDP_STREAM, 503, client.GetThreadId()}));
    const uint32_t worker =
        Expect(client, MSG_CREATE_CONNECTION_RESPONSE).body->GetParamUInt(PARAM_WORKER_CONNECTION_ID);
    Post(MSG_CONNECT_REQUEST,
         BuildConnectRequest({worker, MakeIpv4SockAddr(0x7F000001, 9000), 19, -1, 60000, 0}, true));
    auto accept = Expect(server, MSG_ACCEPT_UDP_STREAM_CONNECTION_REQUEST);
    EXPECT_EQ(accept.body->GetParamUInt(PARAM_SERVICE), 19u);
    Post(MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE,
         BuildAcceptConnectionResponse({ZN_CONNECTION_RESULT_REFUSED, 0, 0, 0}));
    auto refused = Expect(client, MSG_CONNECT_RESPONSE);
    EXPECT_EQ(ReadConnectionResult(*refused.body), ZN_CONNECTION_RESULT_REFUSED);
    // The refused connect leaves the client's end in place, as it has not been stopped, while no
    // end remains for the server.
    EXPECT_EQ(pool.GetConnectionCount(), 1);
}

} // namespace
