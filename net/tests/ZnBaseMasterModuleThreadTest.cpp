/*
 * Runs a test master against a fake comm pool and checks the states each connection passes
 * through, the bytes that arrive and the requests the pool records. The master and the pool work
 * on their own threads and talk by messages, so a test waits for a state or passes a Barrier
 * before it reads what the other side did. Connections are changed under WithLock, and Run then
 * lets the master take the next steps. Time limits are reached by moving a test clock. The last
 * test instead steps a master without a thread, one state at a time.
 */
#include "net/ZnBaseMasterModuleThread.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <functional>
#include <memory>
#include <string>

#include "MasterTestHarness.h"
#include "core/ZnMessageIds.h"
#include "core/ZnObjectIndexTable.h"
#include "net/ZnObjectPin.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSockAddrUtils.h"
#include "core/ZnStringList.h"
#include "core/ZnVariant.h"
#include "net/ZnHttpDate.h"
#include "net/ZnHttpRequest.h"

namespace master_test {
namespace {

constexpr uint16_t kPort = 8902;

// Returns once `module` has handled everything posted to it before.
void Barrier(CZnBaseModuleThread* module) {
    // The summary request queues behind the earlier messages, so its answer shows that they were
    // handled. A failed assertion leaves only this function, and the calling test goes on.
    ZnStringList lines;
    ASSERT_TRUE(CZnBaseModuleThread::SendFormatSummaryRequest(module, lines));
}

ZnByteBuffer BufferOf(const std::string& text) {
    ZnByteBuffer buffer;
    buffer.WriteBytes(text.data(), static_cast<int32_t>(text.size()));
    return buffer;
}

std::vector<uint8_t> BytesOf(const ZnByteBuffer& buffer) {
    const uint8_t* data = buffer.GetReadPointer();
    // A null read pointer gives an empty vector, so no range is built from it.
    return data ? std::vector<uint8_t>(data, data + buffer.GetUnreadCount()) : std::vector<uint8_t>{};
}

std::vector<int32_t> Tail(const std::vector<int32_t>& path, int32_t from) {
    // The result starts at the first `from` and includes it: {0, 3, 26, 30, 37} from 26 gives {26,
    // 30, 37}. A path that never reached `from` gives an empty result, which fails the comparison
    // in the caller.
    for (size_t i = 0; i < path.size(); ++i)
        if (path[i] == from)
            return {path.begin() + static_cast<std::ptrdiff_t>(i), path.end()};
    return {};
}

class ZnBaseMasterModuleThreadTest : public MasterFixture {
protected:
    // A connected pair: the client's connection and the accepted one.
    std::pair<C*, C*> Connect(int32_t transport) {
        // TCP opens by host name and so passes through the resolve states; the UDP stream gets a
        // ready address and skips them. The server is null when nothing was accepted, which
        // callers check before using it.
        C* client = transport == C::TRANSPORT_TCP
                        ? master->Open(transport, u"localhost", {}, kPort)
                        : master->Open(transport, u"", MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, kPort), kPort);
        EXPECT_TRUE(master->WaitForState(client, C::STATE_CONNECTED));
        EXPECT_TRUE(master->WaitUntil([&] { return !master->Accepted().empty(); }));
        C* server = master->Accepted().empty() ? nullptr : master->Accepted().back();
        if (server) {
            EXPECT_TRUE(master->WaitForState(server, C::STATE_CONNECTED));
        }
        return {client, server};
    }

    void SetUp() override {
        MasterFixture::SetUp();
        // The pool can still be null if the base set-up stopped early, because a fatal assertion
        // there returns only from that function.
        if (pool)
            pool->AddTcpListener(kPort, TestMaster::kService);
    }
};

TEST_F(ZnBaseMasterModuleThreadTest, ConnectionsRunTheirWholePathsAndCarryBytesBothWays) {
    struct Case {
        int32_t transport;
        uint32_t sendMessage;
        std::vector<int32_t> clientPath;
    };
    // The paths differ only in 7 and 8, the request and the wait for the host name. With an
    // address, state 5 goes straight to 9. Both then create a worker (15, 16) and connect (19, 20)
    // before they reach 26, connected.
    const Case cases[] = {
        {C::TRANSPORT_TCP, MSG_SEND_TCP_BUFFER_REQUEST, {0, 3, 5, 7, 8, 9, 15, 16, 17, 19, 20, 21, 26}},
        {C::TRANSPORT_UDP_STREAM, MSG_SEND_UDP_STREAM_BUFFER_REQUEST, {0, 3, 5, 9, 15, 16, 17, 19, 20, 21, 26}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.transport);
        auto [client, server] = Connect(test.transport);
        ASSERT_NE(server, nullptr);
        EXPECT_EQ(master->PathOf(client), test.clientPath);
        // The accepted side starts at 24: its worker already exists and its socket is connected,
        // so it has nothing to create or connect.
        EXPECT_EQ(master->PathOf(server), (std::vector<int32_t>{24, 26}));
        master->WithLock(client, [](C* c) { EXPECT_EQ(c->m_socketConnected, 1); });
        master->WithLock(server, [&](C* c) {
            EXPECT_EQ(c->m_transport, test.transport);
            EXPECT_FALSE(c->m_remoteAddress.empty());
            if (test.transport == C::TRANSPORT_TCP) {
                EXPECT_EQ(GetSockAddrBufferPort(c->m_localAddress), kPort);
            }
        });

        ZnByteBuffer hello = BufferOf("hello");
        master->WithLock(client, [&](C* c) { EXPECT_TRUE(master->SendBuffer(c, hello, true, false)); });
        EXPECT_TRUE(hello.IsEmpty());
        CZnParamMessage message;
        message.SetParamUInt(PARAM_SERVICE, 77);
        master->WithLock(server, [&](C* c) { EXPECT_TRUE(master->SendParamMessage(c, message, false, true)); });
        // Both directions must have arrived before the bytes are decoded, since the client's side
        // is read only once below.
        EXPECT_TRUE(master->WaitUntil([&] {
            return master->ReceivedOn(server) == "hello" && !master->ReceivedOn(client).empty();
        }));
        ZnByteBuffer back = BufferOf(master->ReceivedOn(client));
        CZnParamMessage decoded;
        // Decode returns the size of the message it read. Equality with the unread count means
        // that the client received one whole message and nothing after it.
        EXPECT_EQ(CZnParamMessage::Decode(decoded, back), back.GetUnreadCount());
        EXPECT_EQ(decoded.GetParamUInt(PARAM_SERVICE), 77u);
        Barrier(pool);
        const auto sends = pool->GetReceived(test.sendMessage);
        ASSERT_EQ(sends.size(), 2u);
        // The two calls above swapped their last two arguments: true, false arrives as flags 1 and
        // false, true as flags 2.
        EXPECT_EQ(sends[0].body.GetParamUInt(PARAM_FLAGS), 1u);
        EXPECT_EQ(sends[0].payloadSize, 5);
        EXPECT_EQ(sends[1].body.GetParamUInt(PARAM_FLAGS), 2u);

        // Closing a connected connection only asks for the disconnect; the pass runs it.
        master->WithLock(client, [&](C* c) { master->CloseConnection(c); });
        EXPECT_EQ(master->StateOf(client), C::STATE_DISCONNECT_REQUEST);
        master->Run(client);
        EXPECT_TRUE(master->WaitForState(client, C::STATE_STOPPED));
        EXPECT_TRUE(master->WaitForState(server, C::STATE_STOPPED));
        // The side that closes asks for the disconnect and waits for it (27, 28, 29), while its
        // peer only notices the end (30). From 32 on both do the same: they have their worker
        // stopped and end at 37.
        EXPECT_EQ(Tail(master->PathOf(client), 26), (std::vector<int32_t>{26, 27, 28, 29, 32, 33, 34, 37}));
        EXPECT_EQ(Tail(master->PathOf(server), 26), (std::vector<int32_t>{26, 30, 32, 33, 34, 37}));
        Barrier(pool);
        EXPECT_EQ(pool->GetConnectionCount(), 0);
    }
    // Both stream accepts and TCP accepts were answered on the request's own body.
    Barrier(pool);
    EXPECT_EQ(pool->GetReceived(MSG_ACCEPT_TCP_CONNECTION_RESPONSE).size(), 1u);
    EXPECT_EQ(pool->GetReceived(MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE).size(), 1u);
    const auto connects = pool->GetReceived(MSG_CONNECT_REQUEST);
    ASSERT_EQ(connects.size(), 2u);
    // The requests are in the order of the cases, so index 0 is TCP and index 1 the UDP stream.
    // The connect time-out travels as an unsigned value, and the cast turns 0xFFFFFFFF back into
    // -1.
    EXPECT_FALSE(connects[0].body.HasParam(PARAM_POLICY_SERVICE));
    EXPECT_EQ(connects[1].body.GetParamUInt(PARAM_POLICY_SERVICE), 2u);
    EXPECT_EQ(static_cast<int32_t>(connects[1].body.GetParamUInt(PARAM_CONNECT_TIMEOUT)), -1);
    EXPECT_EQ(connects[1].body.GetParamUInt(PARAM_SECOND_TIMEOUT), 60000u);
}

TEST_F(ZnBaseMasterModuleThreadTest, ManyConnectionsOpenTalkAndCloseTogether) {
    constexpr int kCount = 40;
    std::vector<C*> clients;
    // Odd indexes use UDP streams and even ones TCP, so 20 of each are open at the same time.
    for (int i = 0; i < kCount; ++i)
        clients.push_back(master->Open(i % 2 ? C::TRANSPORT_UDP_STREAM : C::TRANSPORT_TCP, u"localhost", {}, kPort));
    for (C* client : clients)
        EXPECT_TRUE(master->WaitForState(client, C::STATE_CONNECTED));
    EXPECT_TRUE(master->WaitUntil([&] { return master->Accepted().size() == kCount; }));
    for (C* client : clients) {
        ZnByteBuffer bytes = BufferOf("x");
        // The send and the close happen under one hold of the lock, so no other step comes between
        // them. The byte was posted before the disconnect and must still reach the peer.
        master->WithLock(client, [&](C* c) {
            EXPECT_TRUE(master->SendBuffer(c, bytes, false, false));
            master->CloseConnection(c);
        });
        master->Run(client);
    }
    for (C* server : master->Accepted()) {
        EXPECT_TRUE(master->WaitForState(server, C::STATE_STOPPED));
        EXPECT_EQ(master->ReceivedOn(server), "x");
    }
    for (C* client : clients)
        EXPECT_TRUE(master->WaitForState(client, C::STATE_STOPPED));
    Barrier(pool);
    EXPECT_EQ(pool->GetConnectionCount(), 0);
    // No message may have been discarded on the way, even with 40 connections closing together.
    EXPECT_EQ(pool->GetDroppedCount(), 0);
}

TEST_F(ZnBaseMasterModuleThreadTest, FailedResolveRefusedConnectAndRefusedAcceptStopAtTheirFailStates) {
    C* unknown = master->Open(C::TRANSPORT_TCP, u"nohost.invalid", {}, kPort);
    EXPECT_TRUE(master->WaitForState(unknown, C::STATE_RESOLVE_FAIL));
    // SetUp added a listener on kPort only, so nobody answers on port 1 and the connect itself
    // fails.
    C* nobody = master->Open(C::TRANSPORT_TCP, u"", MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, 1), 1);
    EXPECT_TRUE(master->WaitForState(nobody, C::STATE_CONNECT_FAIL));
    // Set only now, because this third connection is the one that gets as far as a listener. That
    // is also why the pool has exactly one accept answer below.
    master->refuseAccepts = true;
    C* refused = master->Open(C::TRANSPORT_TCP, u"localhost", {}, kPort);
    EXPECT_TRUE(master->WaitForState(refused, C::STATE_CONNECT_FAIL));
    Barrier(pool);
    const auto answers = pool->GetReceived(MSG_ACCEPT_TCP_CONNECTION_RESPONSE);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].body.GetParamUInt(PARAM_RESULT), 16u);
    // A refusal names no master connection, as none was made for the peer.
    EXPECT_FALSE(answers[0].body.HasParam(PARAM_MASTER_CONNECTION_ID));
    // The base takes no further step from a fail state.
    master->Run(unknown);
    EXPECT_EQ(master->StateOf(unknown), C::STATE_RESOLVE_FAIL);
}

// A connection the owner will not take once it knows its addresses is refused in
// the accept answer, over either transport, so the comm pool closes it at once
// rather than waiting for a disconnect it may not be able to take.
TEST_F(ZnBaseMasterModuleThreadTest, ConnectionRefusedOnItsAddressesIsRefusedInTheAcceptAnswer) {
    master->refuseAdmission = true;
    const std::pair<int32_t, uint32_t> cases[] = {
        {C::TRANSPORT_TCP, MSG_ACCEPT_TCP_CONNECTION_RESPONSE},
        {C::TRANSPORT_UDP_STREAM, MSG_ACCEPT_UDP_STREAM_CONNECTION_RESPONSE},
    };
    for (const auto& [transport, answer] : cases) {
        SCOPED_TRACE(transport);
        // The list of accepted connections grows over the rounds, so the wait compares with the
        // size before this round. Otherwise the second round would be content with the connection
        // of the first.
        const size_t acceptedBefore = master->Accepted().size();
        C* client = master->Open(transport, u"", MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, kPort), kPort);
        EXPECT_TRUE(master->WaitUntil([&] { return master->Accepted().size() == acceptedBefore + 1; }));
        C* server = master->Accepted().back();
        // Read from the recorded path: the predicate runs under the record lock, and
        // taking the connection's lock there would invert the master thread's order.
        EXPECT_TRUE(master->WaitUntil([&] {
            const std::vector<int32_t> path = master->PathOf(client);
            // Either state ends the client's attempt. Which of them is last depends on how far the
            // client has got when its path is read.
            return !path.empty() && (path.back() == C::STATE_CONNECT_FAIL || path.back() == C::STATE_STOPPED);
        }));
        // The refused connection was removed without a step of its own.
        EXPECT_EQ(master->StateOf(server), C::STATE_STOPPED);
        EXPECT_TRUE(master->PathOf(server).empty());
        Barrier(pool);
        const auto answers = pool->GetReceived(answer);
        // Each transport has its own answer message, so the answer of the first round is not
        // counted in the second.
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].body.GetParamUInt(PARAM_RESULT), 16u);
    }
}

TEST_F(ZnBaseMasterModuleThreadTest, AnswerThatNeverComesEndsTheWaitAtItsLimitAndALateOneChangesNothing) {
    OffsetClock clock;
    // Declared after the clock it uses, so it is destroyed first and never refers to a clock that
    // is gone.
    platform::ScopedClock scoped(clock);
    const std::vector<uint8_t> address = MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, kPort);
    struct Case {
        uint32_t unanswered;
        int32_t waitState;
        int32_t failState;
        bool byName;
        uint32_t answer;
        // The answer that finally comes, built on the request as the pool got it.
        std::function<void(CZnParamMessage&)> complete;
    };
    // Only the first case opens by name, because an address would skip the resolve wait. The
    // worker id 0x7070 in the second case is made up; the check at the end looks for it.
    const Case cases[] = {
        {MSG_RESOLVE_HOST_REQUEST, C::STATE_RESOLVE_WAIT, C::STATE_RESOLVE_FAIL, true, MSG_RESOLVE_HOST_RESPONSE,
         [&](CZnParamMessage& body) { AddResolveHostResult(body, true, address, 0); }},
        {MSG_CREATE_CONNECTION_REQUEST, C::STATE_START_WAIT, C::STATE_START_FAIL, false,
         MSG_CREATE_CONNECTION_RESPONSE, [&](CZnParamMessage& body) { AddCreateConnectionResult(body, 0x7070, 1); }},
        {MSG_CONNECT_REQUEST, C::STATE_CONNECT_WAIT, C::STATE_CONNECT_FAIL, false, MSG_CONNECT_RESPONSE,
         [&](CZnParamMessage& body) {
             body.SetParamInt(PARAM_RESULT, 0);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.unanswered);
        pool->SetIgnored(test.unanswered, true);
        // With nothing waiting the wait pass's timer is held; the request that
        // starts a wait releases it, and its pass ends the wait at the limit.
        EXPECT_TRUE(master->WaitUntil([&] { return master->IsWaitTimerHeld(); }));
        C* connection = test.byName ? master->Open(C::TRANSPORT_TCP, u"localhost", {}, kPort)
                                    : master->Open(C::TRANSPORT_TCP, u"", address, kPort);
        EXPECT_TRUE(master->WaitForState(connection, test.waitState));
        // On the list; an earlier case's failed connection may still be there until
        // the next wait pass drops it.
        EXPECT_GE(master->GetWaitList().GetCount(), 1);
        EXPECT_FALSE(master->IsWaitTimerHeld());
        // The jump of 100 seconds must come after the wait state was seen. A wait that began after
        // the jump would count from the new time and not run out.
        clock.Advance(100'000);
        EXPECT_TRUE(master->WaitForState(connection, test.failState));
        // The pool must answer this request again, or the next case would get stuck here before it
        // reached its own wait.
        pool->SetIgnored(test.unanswered, false);

        Barrier(pool);
        const auto requests = pool->GetReceived(test.unanswered);
        ASSERT_FALSE(requests.empty());
        // Works on a copy of the recorded request, so the late answer carries the same fields as
        // one sent in time.
        auto late = std::make_unique<CZnParamMessage>(requests.back().body);
        test.complete(*late);
        late->SetParamUInt(PARAM_MASTER_CONNECTION_ID, connection->GetObjectIndex());
        ASSERT_TRUE(PostProtocolMessage(master->GetThreadId(), test.answer, std::move(late)));
        // Without this the state could be read before the master had handled the late answer, and
        // the check would pass without proving anything.
        Barrier(master);
        EXPECT_EQ(master->StateOf(connection), test.failState);
    }
    // The worker created too late is stopped, once: the pool would keep it for
    // good. (The failed connect's worker may be stopped by then too, as any
    // failed connection's is.)
    Barrier(pool);
    const auto stops = pool->GetReceived(MSG_STOP_CONNECTION_REQUEST);
    const auto late = [](const auto& stop) { return stop.body.GetParamUInt(PARAM_WORKER_CONNECTION_ID) == 0x7070u; };
    // Counts only the stops for 0x7070, so stops for other failed connections do not disturb the
    // result.
    EXPECT_EQ(std::count_if(stops.begin(), stops.end(), late), 1);
}

TEST_F(ZnBaseMasterModuleThreadTest, DisconnectAndStopWaitsEndAtTheirLimits) {
    OffsetClock clock;
    platform::ScopedClock scoped(clock);
    const std::pair<uint32_t, int32_t> cases[] = {
        {MSG_DISCONNECT_REQUEST, C::STATE_DISCONNECT_FAIL},
        {MSG_STOP_CONNECTION_REQUEST, C::STATE_STOP_FAIL},
    };
    for (const auto& [unanswered, failState] : cases) {
        SCOPED_TRACE(unanswered);
        auto [client, server] = Connect(C::TRANSPORT_TCP);
        ASSERT_NE(server, nullptr);
        // Ignored only after both sides are connected. With the disconnect unanswered the client
        // stays in the disconnect wait; with the stop unanswered it gets through the disconnect
        // and stays in the stop wait.
        pool->SetIgnored(unanswered, true);
        master->WithLock(client, [&](C* c) { master->CloseConnection(c); });
        master->Run(client);
        EXPECT_TRUE(master->WaitForState(
            client, unanswered == MSG_DISCONNECT_REQUEST ? C::STATE_DISCONNECT_WAIT : C::STATE_STOP_WAIT));
        clock.Advance(200'000); // past the idle time-out's bound of 120 seconds and the margin
        EXPECT_TRUE(master->WaitForState(client, failState));
        // Answers have to work again before the next round, whose connection must get past the
        // disconnect to reach the stop.
        pool->SetIgnored(unanswered, false);
    }
}

TEST_F(ZnBaseMasterModuleThreadTest, CloseWhileStartingStopsAtOnceAndALateCreateAnswerStopsTheOrphanWorker) {
    // The unanswered create request keeps the connection without a worker. There is then nothing
    // to disconnect or stop, and the close can go to the stopped state at once, without a Run.
    pool->SetIgnored(MSG_CREATE_CONNECTION_REQUEST, true);
    C* connection = master->Open(C::TRANSPORT_TCP, u"", MakeIpv4SockAddr(ZnFakeCommPool::kLoopback, kPort), kPort);
    EXPECT_TRUE(master->WaitForState(connection, C::STATE_START_WAIT));
    const int32_t removable = master->GetRemovableObjects().GetCount();
    master->WithLock(connection, [&](C* c) { master->CloseConnection(c); });
    EXPECT_EQ(master->StateOf(connection), C::STATE_STOPPED);
    // Compared with the count taken before the close, so objects already queued do not matter.
    EXPECT_EQ(master->GetRemovableObjects().GetCount(), removable + 1);

    Barrier(pool);
    const auto creates = pool->GetReceived(MSG_CREATE_CONNECTION_REQUEST);
    ASSERT_EQ(creates.size(), 1u);
    auto late = std::make_unique<CZnParamMessage>(creates[0].body);
    AddCreateConnectionResult(*late, 0x7777, pool->GetThreadId());
    ASSERT_TRUE(PostProtocolMessage(master->GetThreadId(), MSG_CREATE_CONNECTION_RESPONSE, std::move(late)));
    // The order counts: the master must first handle the late answer and post the stop, and only
    // then can a barrier on the pool show that the stop arrived.
    Barrier(master);
    Barrier(pool);
    const auto stops = pool->GetReceived(MSG_STOP_CONNECTION_REQUEST);
    ASSERT_EQ(stops.size(), 1u);
    // No connection is waiting for this worker any more, so the master uses the id from the answer
    // to have it stopped.
    EXPECT_EQ(stops[0].body.GetParamUInt(PARAM_WORKER_CONNECTION_ID), 0x7777u);
    EXPECT_EQ(master->StateOf(connection), C::STATE_STOPPED);
}

TEST_F(ZnBaseMasterModuleThreadTest, PeerThatGoesAwayIsSeenByTheOwnerFirst) {
    for (bool ownerStops : {false, true}) {
        SCOPED_TRACE(ownerStops);
        // When the owner's step handles the loss, it moves the client from 26 directly to 32.
        // Otherwise the base goes through 30 first.
        master->stopWhenPeerGone = ownerStops;
        // Reset in each round, so that the steps of the first round cannot satisfy the check in
        // the second.
        master->peerGoneSteps = 0;
        auto [client, server] = Connect(C::TRANSPORT_TCP);
        ASSERT_NE(server, nullptr);
        master->WithLock(server, [&](C* c) { master->CloseConnection(c); });
        master->Run(server);
        EXPECT_TRUE(master->WaitForState(client, C::STATE_STOPPED));
        EXPECT_TRUE(master->WaitForState(server, C::STATE_STOPPED));
        EXPECT_GE(master->peerGoneSteps.load(), 1);
        const std::vector<int32_t> expected =
            ownerStops ? std::vector<int32_t>{26, 32, 33, 34, 37} : std::vector<int32_t>{26, 30, 32, 33, 34, 37};
        EXPECT_EQ(Tail(master->PathOf(client), 26), expected);
        master->WithLock(client, [](C* c) { EXPECT_EQ(c->m_socketConnected, 0); });
    }
}

TEST_F(ZnBaseMasterModuleThreadTest, BytesPastTheReceiveLimitCloseTheConnection) {
    master->holdData = true;
    auto [client, server] = Connect(C::TRANSPORT_TCP);
    ASSERT_NE(server, nullptr);
    // The first five bytes fit into the limit of 8, but five more would make 10. Because holdData
    // leaves the bytes in the buffer, the second part goes over the limit.
    master->WithLock(server, [](C* c) { c->SetReceiveBufferLimit(8); });
    for (const char* part : {"12345", "67890"}) {
        ZnByteBuffer bytes = BufferOf(part);
        master->WithLock(client, [&](C* c) { EXPECT_TRUE(master->SendBuffer(c, bytes, false, false)); });
    }
    EXPECT_TRUE(master->WaitForState(server, C::STATE_STOPPED));
    EXPECT_TRUE(master->WaitForState(client, C::STATE_STOPPED));
    // The server closes by itself here and so takes the path through the disconnect request, not
    // the one through 30 that a lost peer causes.
    EXPECT_EQ(Tail(master->PathOf(server), 26), (std::vector<int32_t>{26, 27, 28, 29, 32, 33, 34, 37}));
    // The part that went over the limit is not stored, not even the three bytes that would still
    // have fitted.
    master->WithLock(server, [](C* c) { EXPECT_EQ(c->m_receiveBuffer.GetUnreadCount(), 5); });
}

TEST_F(ZnBaseMasterModuleThreadTest, SendBufferSendsOnlyUnreadBytesOfAConnectedConnection) {
    struct Case {
        int32_t state;
        int32_t transport;
        const char* bytes;
        bool sent;
        uint32_t message;
    };
    // A send needs three things: the connected state, a transport that carries a stream, and
    // unread bytes. Each refused row breaks one of them, and its message is 0 because nothing is
    // posted.
    const Case cases[] = {
        {C::STATE_CONNECTED, C::TRANSPORT_TCP, "abc", true, MSG_SEND_TCP_BUFFER_REQUEST},
        {C::STATE_CONNECTED, C::TRANSPORT_UDP_STREAM, "abc", true, MSG_SEND_UDP_STREAM_BUFFER_REQUEST},
        {C::STATE_CONNECTED, C::TRANSPORT_TCP, "", false, 0},
        {C::STATE_CONNECTED, C::TRANSPORT_NONE, "abc", false, 0},
        {C::STATE_CONNECT_WAIT, C::TRANSPORT_TCP, "abc", false, 0},
        {C::STATE_DISCONNECT_REQUEST, C::TRANSPORT_UDP_STREAM, "abc", false, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.state * 10 + test.transport);
        C connection;
        connection.m_transport = test.transport;
        connection.m_workerConnectionId = 0x4242;
        connection.SetConnectionState(test.state);
        ZnByteBuffer buffer = BufferOf(test.bytes);
        const size_t before = pool->GetReceived().size();
        EXPECT_EQ(master->SendBuffer(&connection, buffer, false, false), test.sent);
        // A refused send leaves the bytes with the caller; an accepted one takes them all out of
        // the buffer.
        EXPECT_EQ(buffer.GetUnreadCount(), test.sent ? 0 : static_cast<int32_t>(std::string(test.bytes).size()));
        Barrier(pool);
        const auto received = pool->GetReceived();
        // The whole record is compared, so a refused send that posted some other message would be
        // noticed too.
        ASSERT_EQ(received.size(), before + (test.sent ? 1 : 0));
        if (test.sent) {
            EXPECT_EQ(received.back().message, test.message);
            EXPECT_EQ(received.back().body.GetParamUInt(PARAM_WORKER_CONNECTION_ID), 0x4242u);
            EXPECT_EQ(received.back().payloadSize, 3);
        }
    }
}

TEST_F(ZnBaseMasterModuleThreadTest, HttpSendersWriteWholeMessagesAndKeepTheRequestLineOneLine) {
    OffsetClock clock;
    platform::ScopedClock scoped(clock);
    // Fixes the calendar at 1,700,000,000 seconds after 1970, which the Date header below shows as
    // 22:13:20 on 14 November 2023.
    clock.FixCalendar(1'700'000'000'000);
    auto [client, server] = Connect(C::TRANSPORT_TCP);
    ASSERT_NE(server, nullptr);

    CZnHttpRequest request;
    // The space, the line break and the control character must arrive as %20, %0D%0A and %01. The
    // text after the break then stays inside the request line, and parsing finds only the Host
    // header.
    request.SetGetDefaults(u"/a b\r\nX-Evil: 1\x01");
    request.headers.AddHeader(u"Host", u"x");
    master->WithLock(client, [&](C* c) { EXPECT_TRUE(master->SendHttpRequest(c, request)); });
    EXPECT_TRUE(master->WaitUntil([&] { return !master->ReceivedOn(server).empty(); }));
    const std::string wire = master->ReceivedOn(server);
    EXPECT_EQ(wire, "GET /a%20b%0D%0AX-Evil:%201%01 HTTP/1.1\r\nHost: x\r\n\r\n");
    CZnHttpRequest parsed;
    // The parser returns the number of bytes it used, so this shows that the request is complete
    // and nothing follows it.
    EXPECT_EQ(parsed.Parse(BufferOf(wire)), static_cast<int32_t>(wire.size()));
    EXPECT_EQ(parsed.headers.GetCount(), 1);

    master->WithLock(server, [&](C* c) {
        // The body has 15 characters, 6 for the opening tag, 2 for the text and 7 for the closing
        // tag, which is the length the header must give.
        EXPECT_TRUE(master->SendHttpHtmlResponse(c, u"HTTP", u"1.0", 404, u"Not Found", u"<html>no</html>"));
    });
    EXPECT_TRUE(master->WaitUntil([&] { return !master->ReceivedOn(client).empty(); }));
    EXPECT_EQ(master->ReceivedOn(client),
              "HTTP/1.0 404 Not Found\r\nDate: Tue, 14 Nov 2023 22:13:20 GMT\r\nPragma: no-cache\r\n"
              "Content-Type: text/html\r\nContent-Length: 15\r\nConnection: close\r\n\r\n<html>no</html>");
}

TEST(ZnHttpDate, EnglishUtcDates) {
    // Expected texts from python3 email.utils.formatdate(t, usegmt=True).
    const std::pair<int64_t, const char16_t*> cases[] = {
        {1700000000, u"Tue, 14 Nov 2023 22:13:20 GMT"},
        {0, u"Thu, 01 Jan 1970 00:00:00 GMT"},
        {951782400, u"Tue, 29 Feb 2000 00:00:00 GMT"},
        {4102444799, u"Thu, 31 Dec 2099 23:59:59 GMT"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(FormatHttpDate(seconds), text);
    // A time too large for a calendar date gives an empty text.
    EXPECT_EQ(FormatHttpDate(INT64_MAX), u"");
}

// One step from every state, with the global module running and a comm pool that
// hears the requests (answers go nowhere: this master has no thread).
TEST_F(ZnBaseMasterModuleThreadTest, EachStateTakesItsOwnStep) {
    struct Case {
        int32_t state;
        int32_t type;
        int setup; // 0 nothing, 1 host name, 2 address
        int32_t result;
        int32_t after;
        uint32_t posted;
    };
    // In state 5 a host name leads to 7, an address to 9, and neither leaves the state alone. The
    // result and the new state are checked separately because they can disagree: 26 returns 1
    // without moving, and 34 moves to 37 but returns 0.
    const Case cases[] = {
        {0, C::TYPE_ACTIVE, 0, 1, 3, 0},   {0, C::TYPE_NONE, 0, 0, 0, 0},     {0, C::TYPE_PLAIN, 0, 0, 0, 0},
        {0, C::TYPE_PASSIVE, 0, 0, 0, 0},  {0, 9, 0, 0, 0, 0},                {1, 0, 0, 0, 1, 0},
        {2, 0, 0, 0, 2, 0},                {3, 0, 0, 0, 3, 0},                {4, 0, 0, 0, 4, 0},
        {5, 0, 1, 1, 7, 0},                {5, 0, 2, 1, 9, 0},                {5, 0, 0, 0, 5, 0},
        {6, 0, 0, 0, 6, 0},                {7, 0, 1, 1, 8, MSG_RESOLVE_HOST_REQUEST},
        {7, 0, 2, 0, 7, 0},                {8, 0, 0, 0, 8, 0},                {9, 0, 0, 1, 15, 0},
        {10, 0, 0, 0, 10, 0},              {11, 0, 0, 0, 11, 0},              {12, 0, 0, 0, 12, 0},
        {13, 0, 0, 0, 13, 0},              {14, 0, 0, 0, 14, 0},
        {15, 0, 0, 1, 16, MSG_CREATE_CONNECTION_REQUEST},                    {16, 0, 0, 0, 16, 0},
        {17, 0, 0, 1, 19, 0},              {18, 0, 0, 0, 18, 0},
        {19, 0, 2, 1, 20, MSG_CONNECT_REQUEST},                              {20, 0, 0, 0, 20, 0},
        {21, 0, 0, 1, 26, 0},              {22, 0, 0, 0, 22, 0},              {23, 0, 0, 0, 23, 0},
        {24, 0, 0, 1, 26, 0},              {25, 0, 0, 0, 25, 0},              {26, 0, 0, 1, 26, 0},
        {27, 0, 0, 1, 28, MSG_DISCONNECT_REQUEST},                           {28, 0, 0, 0, 28, 0},
        {29, 0, 0, 1, 32, 0},              {30, 0, 0, 1, 32, 0},              {31, 0, 0, 0, 31, 0},
        {32, 0, 0, 1, 33, MSG_STOP_CONNECTION_REQUEST},                      {33, 0, 0, 0, 33, 0},
        {34, 0, 0, 0, 37, 0},              {35, 0, 0, 0, 35, 0},              {36, 0, 0, 0, 36, 0},
        {37, 0, 0, 0, 37, 0},              {38, 0, 0, 0, 38, 0},              {-1, 0, 0, 0, -1, 0},
    };
    // Keeps indexes and not pointers, because the collector may already have deleted a connection
    // by the time of the clean-up. Deleting a null lookup result does nothing.
    std::vector<uint32_t> indexes;
    {
        CZnBaseMasterModuleThread bare;
        for (const Case& test : cases) {
            // The trace number packs the row: 512 would be state 5, type 1 and setup 2.
            SCOPED_TRACE(test.state * 100 + test.type * 10 + test.setup);
            auto* connection = new C;
            connection->AddRef();
            indexes.push_back(connection->GetObjectIndex());
            connection->m_connectionType = test.type;
            connection->m_transport = C::TRANSPORT_TCP;
            connection->m_workerConnectionId = 0x5151;
            connection->m_remotePort = 8080;
            connection->m_addressFamilyWanted = 2;
            connection->m_scramble = 1;
            if (test.setup == 1)
                connection->m_remoteHost = CZnVariant(std::u16string(u"example.test"));
            if (test.setup == 2)
                connection->m_remoteAddress = MakeIpv4SockAddr(0x7F000001, 8080);
            connection->SetConnectionState(test.state);
            const size_t before = pool->GetReceived().size();
            EXPECT_EQ(bare.RunConnectionStateIter(connection), test.result);
            EXPECT_EQ(connection->GetConnectionState(), test.after);
            // The post is handled on the pool's thread, so the record is complete only after this.
            // It also shows that a row without a message posted nothing.
            Barrier(pool);
            const auto received = pool->GetReceived();
            ASSERT_EQ(received.size(), before + (test.posted ? 1 : 0));
            if (!test.posted)
                continue;
            const CZnParamMessage& body = received.back().body;
            EXPECT_EQ(received.back().message, test.posted);
            switch (test.posted) {
            case MSG_RESOLVE_HOST_REQUEST:
                EXPECT_EQ(body.GetParamUInt(PARAM_MASTER_CONNECTION_ID), connection->GetObjectIndex());
                EXPECT_EQ(body.GetParamString(PARAM_HOST_NAME), u"example.test");
                EXPECT_EQ(body.GetParamUInt(PARAM_HOST_PORT), 8080u);
                EXPECT_EQ(body.GetParamUInt(PARAM_ADDRESS_FAMILY_HINT), 2u);
                EXPECT_TRUE(body.HasParam(PARAM_REPLY_THREAD_MASTER));
                break;
            case MSG_CREATE_CONNECTION_REQUEST:
                EXPECT_EQ(body.GetParamUInt(PARAM_CONNECTION_KIND), 1u);
                EXPECT_EQ(body.GetParamUInt(PARAM_MASTER_CONNECTION_ID), connection->GetObjectIndex());
                EXPECT_TRUE(body.HasParam(PARAM_MASTER_THREAD));
                break;
            case MSG_CONNECT_REQUEST:
                EXPECT_EQ(body.GetParamUInt(PARAM_WORKER_CONNECTION_ID), 0x5151u);
                EXPECT_EQ(BytesOf(body.GetParamBinary(PARAM_SOCKET_ADDRESS)), MakeIpv4SockAddr(0x7F000001, 8080));
                EXPECT_EQ(body.GetParamUInt(PARAM_FLAGS), 1u);
                EXPECT_FALSE(body.HasParam(PARAM_POLICY_SERVICE));
                break;
            // The disconnect and stop requests end up here; both must name the worker they are
            // meant for.
            default: EXPECT_EQ(body.GetParamUInt(PARAM_WORKER_CONNECTION_ID), 0x5151u); break;
            }
        }
        // Request steps wait while the global module does not run.
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        C waiting;
        // This state would normally post a create request. With the global module stopped the step
        // returns 0 and keeps the state, so the request is not lost and a later step can make it.
        waiting.m_transport = C::TRANSPORT_TCP;
        waiting.SetConnectionState(C::STATE_START_REQUEST);
        EXPECT_EQ(bare.RunConnectionStateIter(&waiting), 0);
        EXPECT_EQ(waiting.GetConnectionState(), C::STATE_START_REQUEST);
    }
    // The stopped one went to the collector with the master; the others are ours.
    for (uint32_t index : indexes)
        delete CZnObjectIndexTable::Global().Lookup(nullptr, index, C::GetThisClass());
}

} // namespace
} // namespace master_test
