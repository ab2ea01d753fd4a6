// The connection engine driven on a transceiver object from the test thread, under
// the replaceable clock: the factory of accepted connections, the phases, the
// dispatch by direction and protocol, the time-outs and the bounds.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "TransceiverTestGlobal.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnCompletionPortAddress.h"
#include "platform/Clock.h"
#include "transceiver/ZnFileTransceiverThread.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServent.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCache.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnectionSources.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtStreamHeader_Asf.h"
#include "transceiver/ZnFtConnectionLimits.h"
#include "transceiver/ZnFtConnection_BroadcastStream.h"
#include "transceiver/ZnFtConnection_FlashStream.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/protocols/ZnFtProtocolAdapter.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

// Stands in for the adapter the engine has made, and records its calls.
class RecordingAdapter : public CZnFtProtocolAdapter {
public:
    // The name is kept as a string of its own because the adapter it was read from is destroyed
    // once this one has replaced it. The list of calls belongs to the DispatchRecorder and is held
    // by reference, so one list shows the calls in order across the adapters of several
    // connections.
    RecordingAdapter(CZnFtProtocolHost& host, std::string name, std::vector<std::string>& calls)
        : CZnFtProtocolAdapter(host), m_name(std::move(name)), m_calls(calls) {}
    const char* GetName() const override { return m_name.c_str(); }
    // Answers 0 and leaves the connection untouched, so the phase, step and waits a test reads
    // after a pass are those the engine itself has set. The two calls below do the same.
    int32_t Negotiate(CZnFtConnection_Stream*) override {
        m_calls.push_back(m_name + "::Negotiate");
        return 0;
    }
    int32_t Stream(CZnFtConnection_Stream*) override {
        m_calls.push_back(m_name + "::Stream");
        return 0;
    }
    int32_t StartStreaming(CZnFtConnection_Stream*) override {
        m_calls.push_back(m_name + "::StartStreaming");
        return 0;
    }

private:
    std::string m_name;
    std::vector<std::string>& m_calls;
};

// Records which adapter the engine called.
class DispatchRecorder : public CZnFileTransceiverThread {
public:
    std::vector<std::string> calls;
    // The adapters made run for real instead of being recorded.
    bool runAdapters = false;

    // Lets the engine choose first and swaps the result afterwards. A null from the real factory
    // is passed on as it is, so a direction and protocol without an adapter shows up as an empty
    // list of calls. Otherwise the recorder bears the name of the adapter it replaces, which tells
    // the test what was chosen, for example "CZnMmsClient" for an outgoing MMS connection.
    std::unique_ptr<CZnFtProtocolAdapter> MakeConnectionAdapter(int32_t protocol, int32_t type) override {
        std::unique_ptr<CZnFtProtocolAdapter> made = CZnFileTransceiverThread::MakeConnectionAdapter(protocol, type);
        if (!made || runAdapters)
            return made;
        return std::make_unique<RecordingAdapter>(*this, made->GetName(), calls);
    }
};

// Passes are run by hand on the test thread and the clock stands still unless a test advances it,
// so a time-out comes in a pass the test can name. A test makes a connection with Connected, adds
// bytes with Feed or time with clock.Advance, and reads the state after the next pass.
class ConnectionEngine : public GlobalRunning {
protected:
    // A connection of `cls` in STATE_CONNECTED, in a group of its own.
    template <class Connection>
    Connection* Connected(int32_t type, int32_t protocol = 0) {
        // The group stays in `groups` until the fixture ends, so the returned pointer is good for
        // several passes. It is not added to the engine's own connection groups: the tests hand
        // the connection to the engine directly. With the default protocol 0 the engine still has
        // to find the protocol out.
        auto* group = new CZnFtBaseConnectionGroup;
        groups.push_back(std::unique_ptr<CZnFtBaseConnectionGroup>(group));
        auto* connection = new Connection;
        connection->m_connectionType = type;
        connection->m_transport = C::TRANSPORT_TCP;
        connection->SetProtocol(protocol);
        connection->SetConnectionState(C::STATE_CONNECTED);
        group->AddChild(connection);
        return connection;
    }
    // One call stands for one arrival: the bytes are appended and a single pass looks at them.
    // Where the engine needs a second pass to finish, the test adds a Run.
    void Feed(CZnFtConnection_Stream* connection, const std::string& bytes) {
        connection->AppendReceivedData(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        engine.RunConnectionStateNoLock(connection);
    }
    void Run(CZnFtConnection_Stream* connection) { engine.RunConnectionStateNoLock(connection); }

    // The second value is wall time in milliseconds, and Advance counts in milliseconds too. The
    // order of these members matters, as they are destroyed from the last to the first: the
    // connections go before the engine that ran them, and the engine goes while the replaced clock
    // is still in place.
    platform::ManualClock clock{1000, 1'800'000'000'000};
    platform::ScopedClock scopedClock{clock};
    DispatchRecorder engine;
    std::vector<std::unique_ptr<CZnFtBaseConnectionGroup>> groups;
};

TEST_F(ConnectionEngine, AcceptedConnectionsAreMadePerServiceAndTransport) {
    struct Case {
        int32_t service;
        int32_t transport;
        const ZnRuntimeClass* made; // null: refused
        int32_t scramble;
    };
    // The service picks the class and the transport can still rule it out: 2 takes TCP and the UDP
    // stream, 4 and 5 take TCP alone, 3 gets nothing. TRANSPORT_NONE is refused even for service
    // 2, which takes both of the others.
    const Case cases[] = {
        {2, C::TRANSPORT_TCP, CZnFtConnection_PassiveShareStream::GetThisClass(), 1},
        {2, C::TRANSPORT_UDP_STREAM, CZnFtConnection_PassiveShareStream::GetThisClass(), 1},
        {4, C::TRANSPORT_TCP, CZnFtConnection_BroadcastStream::GetThisClass(), 0},
        {5, C::TRANSPORT_TCP, CZnFtConnection_FlashServerStream::GetThisClass(), 0},
        {4, C::TRANSPORT_UDP_STREAM, nullptr, 0},
        {5, C::TRANSPORT_UDP_STREAM, nullptr, 0},
        {2, C::TRANSPORT_NONE, nullptr, 0},
        {3, C::TRANSPORT_TCP, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.service) + "/" + std::to_string(c.transport));
        CZnMasterConnection* made = engine.CreateAcceptedConnection(c.service, c.transport);
        if (!c.made) {
            EXPECT_EQ(made, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->GetRuntimeClass(), c.made);
        EXPECT_EQ(made->m_connectionType, C::TYPE_PASSIVE);
        EXPECT_EQ(made->m_transport, c.transport);
        EXPECT_EQ(made->m_scramble, c.scramble);
        EXPECT_EQ(made->GetConnectionState(), C::STATE_STANDBY);
        // Two levels up: the parent is a group and its parent the engine's collection of groups.
        // The factory has thus already placed the connection in the engine's tree, and the test
        // does not delete it.
        EXPECT_EQ(CZnObject::GetAncestor(made, 2), &engine.GetConnectionGroups());
    }
}

// The two bounds show at different moments. Above the total, CreateAcceptedConnection returns
// null. The bound per host cannot be judged there, since the remote address is set afterwards; it
// shows in the first pass, as an error on a connection that was made.
TEST_F(ConnectionEngine, NegotiatingPeersAndFlashPlayersAreBoundedInTotalPerHostAndInBytes) {
    struct Case {
        const char* what;
        int32_t service;
        int32_t inAll;
        int32_t perHost;
        int32_t protocol;     // taken by the connections within the host bound
        int32_t receiveLimit; // what each may hold before it negotiated
    };
    const Case cases[] = {
        {"peers", 2, ZnFtConnectionLimits::kMaxPendingPeers, ZnFtConnectionLimits::kMaxPendingPeersPerHost,
         STREAM_PROTOCOL_SHARE, ZnFtConnectionLimits::kMaxPeerBytesBeforeBind},
        {"flash players", 5, ZnFtConnectionLimits::kMaxFlashConnections,
         ZnFtConnectionLimits::kMaxFlashConnectionsPerHost, STREAM_PROTOCOL_RTMP,
         ZnFtConnectionLimits::kMaxFlashReceiveBytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // A fresh engine for each row, gone at the end of the block, so the connections that
            // fill the total do not count in the per-host half below or in the next row.
            DispatchRecorder crowded;
            for (int32_t i = 0; i < c.inAll; ++i) {
                CZnMasterConnection* made = crowded.CreateAcceptedConnection(c.service, C::TRANSPORT_TCP);
                ASSERT_NE(made, nullptr) << i;
                EXPECT_EQ(made->GetReceiveBufferLimit(), c.receiveLimit);
            }
            EXPECT_EQ(crowded.CreateAcceptedConnection(c.service, C::TRANSPORT_TCP), nullptr);
            // Local players are counted apart.
            EXPECT_NE(crowded.CreateAcceptedConnection(4, C::TRANSPORT_TCP), nullptr);
        }

        DispatchRecorder other;
        // Follows the order the bound per host needs: the remote address, then STATE_CONNECTED,
        // then one pass. No bytes are fed, so the protocol a connection gets here comes from the
        // service it was accepted for. Null if the factory refused it.
        auto accept = [&](uint32_t host, uint16_t port) {
            auto* connection =
                static_cast<CZnFtConnection_Stream*>(other.CreateAcceptedConnection(c.service, C::TRANSPORT_TCP));
            if (connection) {
                MakeSockAddrIpv4(connection->m_remoteAddress, host, port);
                connection->SetConnectionState(C::STATE_CONNECTED);
                other.RunConnectionStateNoLock(connection);
            }
            return connection;
        };
        std::vector<CZnFtConnection_Stream*> fromOneHost;
        // The `<=` makes one connection more than the bound. The ports differ (40000, 40001 and so
        // on), so the count has to go by the host and not by host and port.
        for (int32_t i = 0; i <= c.perHost; ++i) {
            fromOneHost.push_back(accept(0x0A000001, uint16_t(40000 + i)));
            ASSERT_NE(fromOneHost.back(), nullptr);
        }
        for (size_t i = 0; i + 1 < fromOneHost.size(); ++i)
            EXPECT_EQ(fromOneHost[i]->GetStreamState().protocol, c.protocol) << i;
        // The surplus connection is ended by its very first pass, without the clock having moved:
        // the refusal does not wait for a time-out, and the earlier ones keep their places.
        EXPECT_EQ(fromOneHost.back()->GetStreamState().errorCode, 20004);
        EXPECT_EQ(fromOneHost.back()->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
        // Another host is not affected.
        CZnFtConnection_Stream* elsewhere = accept(0x0A000002, 40000);
        ASSERT_NE(elsewhere, nullptr);
        EXPECT_EQ(elsewhere->GetStreamState().protocol, c.protocol);
    }
}

// Reliable-UDP peer streams are held to the same bound per host as TCP ones, at
// their accept: the comm pool refuses the one over the bound at once. Those taken
// that then stay idle end when the negotiating time limit is up.
TEST_F(ConnectionEngine, IdleReliableUdpPeersAreBoundedPerHostAtAcceptAndEndAtTheNegotiatingLimit) {
    // Both kinds of refusal look the same to the test: `admitted` is false and `connection` is
    // null, whether the factory made nothing or the admission turned the connection down.
    struct Accepted {
        CZnFtConnection_Stream* connection = nullptr;
        bool admitted = false;
    };
    auto accept = [&](int32_t transport, uint32_t host, uint16_t port) {
        Accepted made;
        made.connection =
            static_cast<CZnFtConnection_Stream*>(engine.CreateAcceptedConnection(2, transport));
        if (!made.connection)
            return made;
        // The address has to be in place before AdmitAcceptedConnection, which counts by host. A
        // refused connection is closed at once and its pointer cleared, so that nothing below uses
        // it after CloseConnection.
        MakeSockAddrIpv4(made.connection->m_remoteAddress, host, port);
        made.admitted = engine.AdmitAcceptedConnection(made.connection);
        if (!made.admitted) {
            engine.CloseConnection(made.connection); // as the accept does: gone at once
            made.connection = nullptr;
            return made;
        }
        made.connection->SetConnectionState(C::STATE_CONNECTED);
        Run(made.connection);
        return made;
    };
    struct Case {
        const char* what;
        int32_t fourth; // transport of the fourth stream from the crowded host
    };
    // Both rows fill the same bound. In the second the last place goes to a TCP stream, which
    // shows that the two transports are counted together and not each against a bound of its own.
    const Case cases[] = {{"all reliable UDP", C::TRANSPORT_UDP_STREAM}, {"TCP and reliable UDP", C::TRANSPORT_TCP}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CZnFtConnection_Stream*> taken;
        for (int32_t i = 0; i < ZnFtConnectionLimits::kMaxPendingPeersPerHost; ++i) {
            const int32_t transport = i + 1 == ZnFtConnectionLimits::kMaxPendingPeersPerHost ? c.fourth
                                                                                               : C::TRANSPORT_UDP_STREAM;
            Accepted made = accept(transport, 0x7F000002, uint16_t(40000 + i));
            ASSERT_TRUE(made.admitted) << i;
            EXPECT_EQ(made.connection->GetStreamState().protocol, STREAM_PROTOCOL_SHARE) << i;
            EXPECT_EQ(made.connection->GetConnectionState(), C::STATE_CONNECTED) << i;
            taken.push_back(made.connection);
        }
        // The next stream from that host is refused; one from another host is taken.
        EXPECT_FALSE(accept(C::TRANSPORT_UDP_STREAM, 0x7F000002, 41000).admitted);
        Accepted elsewhere = accept(C::TRANSPORT_UDP_STREAM, 0x7F000003, 40000);
        ASSERT_TRUE(elsewhere.admitted);
        EXPECT_EQ(elsewhere.connection->GetStreamState().protocol, STREAM_PROTOCOL_SHARE);
        taken.push_back(elsewhere.connection);

        // Idle, they stay within the limit and end when it is up.
        clock.Advance(uint32_t(ZnFtConnectionLimits::kReplyTimeoutSeconds - 1) * 1000);
        // One second short of the limit a pass changes nothing. It does not restart the wait
        // either, since a single further second is enough below.
        for (CZnFtConnection_Stream* connection : taken) {
            Run(connection);
            EXPECT_EQ(connection->GetConnectionState(), C::STATE_CONNECTED);
        }
        // Now exactly kReplyTimeoutSeconds have gone by since the accept: the limit counts as
        // reached at that second, not just beyond it.
        clock.Advance(1'000);
        for (CZnFtConnection_Stream* connection : taken) {
            Run(connection);
            Run(connection); // the pass after the time-out finalizes
            EXPECT_EQ(connection->GetStreamState().errorCode, 20014);
            EXPECT_GE(connection->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
        }
        // Ended, they no longer count: the crowded host may come again.
        Accepted again = accept(C::TRANSPORT_UDP_STREAM, 0x7F000002, 42000);
        EXPECT_TRUE(again.admitted);
        if (again.connection)
            engine.CloseConnection(again.connection);
    }
}

TEST_F(ConnectionEngine, NegotiationIsDispatchedByDirectionAndProtocol) {
    struct Case {
        int32_t type;
        int32_t protocol;
        const char* adapter; // null: nothing is called
    };
    // The direction is part of the choice: RTSP goes to the client when outgoing and to the
    // refusal when accepted, MMSH to the client or to the local player server, while peers use one
    // adapter both ways. The null rows still reach the negotiating step, but no adapter is called.
    const Case cases[] = {
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_RTSP, "CZnRtspClient::Negotiate"},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_MMS, "CZnMmsClient::Negotiate"},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_MMSH, "CZnMmshClient::Negotiate"},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_HTTP_GET, "CZnHttpGetClient::Negotiate"},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_SHARE, "CZnPeerProtocol::Negotiate"},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_RTSPH, nullptr},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_HTTP_POST, nullptr},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_RTSP, "CZnRtspRefusal::Negotiate"},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_SHARE, "CZnPeerProtocol::Negotiate"},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_RTMP, "CZnRtmpEndpoint::Negotiate"},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_MMSH, "CZnLocalPlayerServer::Negotiate"},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_MMS, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.protocol));
        engine.calls.clear();
        auto* connection = Connected<CZnFtConnection_Stream>(c.type, c.protocol);
        connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATING);
        Run(connection);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_NEGOTIATING);
        EXPECT_EQ(engine.calls, c.adapter ? std::vector<std::string>{c.adapter} : std::vector<std::string>{});
    }
}

TEST_F(ConnectionEngine, StreamingIsDispatchedByProtocolAfterItsStart) {
    struct Case {
        int32_t type;
        int32_t protocol;
        std::vector<std::string> adapters;
    };
    // One pass leads from the negotiated phase into streaming. The client and server protocols get
    // their Stream call in that same pass. The peer protocol gets StartStreaming and no Stream
    // call yet, and HTTP GET gets neither, although it has an adapter for its negotiation.
    const Case cases[] = {
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_RTSP, {"CZnRtspClient::Stream"}},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_MMS, {"CZnMmsClient::Stream"}},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_MMSH, {"CZnMmshClient::Stream"}},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_RTMP, {"CZnRtmpEndpoint::Stream"}},
        {C::TYPE_PASSIVE, STREAM_PROTOCOL_MMSH, {"CZnLocalPlayerServer::Stream"}},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_SHARE, {"CZnPeerProtocol::StartStreaming"}},
        {C::TYPE_ACTIVE, STREAM_PROTOCOL_HTTP_GET, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.protocol));
        engine.calls.clear();
        auto* connection = Connected<CZnFtConnection_Stream>(c.type, c.protocol);
        connection->SetTransferPhase(TRANSFER_PHASE_NEGOTIATED);
        Run(connection);
        EXPECT_EQ(connection->GetStreamState().transferPhase, TRANSFER_PHASE_STREAMING);
        EXPECT_EQ(engine.calls, c.adapters);
    }
}

TEST_F(ConnectionEngine, AnOutgoingConnectionWithoutProtocolStaysInEstimate) {
    // The protocol is 0 here and the pass ends in the phase that waits for one. Once it is set, a
    // single pass both leaves that phase and makes the first Negotiate call.
    auto* connection = Connected<CZnFtConnection_Stream>(C::TYPE_ACTIVE);
    Run(connection);
    EXPECT_EQ(connection->GetStreamState().transferPhase, TRANSFER_PHASE_ESTIMATE_PROTOCOL);
    connection->SetProtocol(STREAM_PROTOCOL_MMS);
    Run(connection);
    EXPECT_EQ(engine.calls, std::vector<std::string>{"CZnMmsClient::Negotiate"});
}

TEST_F(ConnectionEngine, APlayersProtocolIsKnownFromItsRequestLineAndBinaryIsBounded) {
    struct Case {
        const char* name;
        std::string bytes;
        int32_t protocol;
        int32_t phase;
        int32_t errorCode;
    };
    // Recognition hangs on the version token and not on the end of the line: "HTTP/" is enough
    // without a line break, "HTTP" is not. A complete line with a foreign token goes on waiting
    // instead of ending the connection. Of binary data 4096 bytes still wait, and one byte more
    // ends it with 20004.
    const Case cases[] = {
        {"cut after HTTP/", "GET /1.asf HTTP/", STREAM_PROTOCOL_MMSH, TRANSFER_PHASE_NEGOTIATING, 0},
        {"cut before the slash", "GET /1.asf HTTP", 0, TRANSFER_PHASE_ESTIMATE_PROTOCOL, 0},
        {"RTSP", "DESCRIBE rtsp://127.0.0.1/1 RTSP/1.0\r\n", STREAM_PROTOCOL_RTSP, TRANSFER_PHASE_NEGOTIATING, 0},
        {"another protocol", "GET / SIP/2.0\r\n", 0, TRANSFER_PHASE_ESTIMATE_PROTOCOL, 0},
        {"4096 binary bytes wait", std::string(4096, '\x01'), 0, TRANSFER_PHASE_ESTIMATE_PROTOCOL, 0},
        {"4097 binary bytes end it", std::string(4097, '\x01'), 0, TRANSFER_PHASE_FINALIZE_SUCCEEDED, 20004},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* connection = Connected<CZnFtConnection_BroadcastStream>(C::TYPE_PASSIVE);
        Feed(connection, c.bytes);
        EXPECT_EQ(connection->GetStreamState().protocol, c.protocol);
        EXPECT_EQ(connection->GetStreamState().errorCode, c.errorCode);
        if (c.phase == TRANSFER_PHASE_FINALIZE_SUCCEEDED)
            EXPECT_EQ(connection->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
        else
            EXPECT_EQ(connection->GetStreamState().transferPhase, c.phase);
    }
}

TEST_F(ConnectionEngine, ASlowSenderIsClosedFifteenSecondsAfterItsWaitBegan) {
    // A byte every 14 seconds never reaches a request: before the request line,
    auto* silent = Connected<CZnFtConnection_BroadcastStream>(C::TYPE_PASSIVE);
    // The wait begins with this pass. Bytes come at 0, 14 and 15 seconds: the one at 14 does not
    // restart the count, so the one at 15 ends the connection although it followed just a second
    // after the last.
    Feed(silent, "G");
    clock.Advance(14'000);
    Feed(silent, "E");
    EXPECT_EQ(silent->GetStreamState().transferPhase, TRANSFER_PHASE_ESTIMATE_PROTOCOL);
    clock.Advance(1'000);
    Feed(silent, "T");
    EXPECT_EQ(silent->GetStreamState().errorCode, 20014);
    EXPECT_EQ(silent->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);

    // and inside the request's headers, which the local player server reads.
    engine.runAdapters = true;
    auto* trickle = Connected<CZnFtConnection_BroadcastStream>(C::TYPE_PASSIVE);
    // This connection's wait starts here, at 15 seconds on the test's clock, so its own limit
    // falls at 30. The recorder would not do, because it leaves the sub-phase checked next unset.
    Feed(trickle, "GET /1.asf HTTP/1.0\r\n");
    ASSERT_EQ(trickle->GetStreamState().negotiateSubPhase, NEGOTIATE_SUB_PHASE_MMSH_WAITING_COMMAND);
    // Fourteen bytes, one a second: if a byte renewed the wait, the connection would outlive the
    // fifteenth second below.
    for (int i = 0; i < 14; ++i) {
        clock.Advance(1'000);
        Feed(trickle, "X");
    }
    EXPECT_EQ(trickle->GetStreamState().transferPhase, TRANSFER_PHASE_NEGOTIATING);
    clock.Advance(1'000);
    Feed(trickle, "X");
    Run(trickle); // the pass after the time-out finalizes
    EXPECT_EQ(trickle->GetStreamState().errorCode, 20014);
    EXPECT_EQ(trickle->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
}

TEST_F(ConnectionEngine, AnAcceptedConnectionThatNoAdapterTakesUpEndsAfterTheReplyTimeOut) {
    // The refusal of RTSP from players is not taken up here (it records and waits).
    auto* connection = Connected<CZnFtConnection_BroadcastStream>(C::TYPE_PASSIVE);
    // The request line is complete, so the protocol is known and the refusal's Negotiate is
    // called, but the recorder does nothing with it. The connection must still end after fifteen
    // seconds, though no adapter ever asked for a reply.
    Feed(connection, "DESCRIBE rtsp://127.0.0.1/1 RTSP/1.0\r\n");
    ASSERT_EQ(connection->GetStreamState().protocol, STREAM_PROTOCOL_RTSP);
    clock.Advance(14'000);
    Run(connection);
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_CONNECTED);
    clock.Advance(1'000);
    Run(connection);
    Run(connection); // the pass after the time-out finalizes
    EXPECT_EQ(connection->GetStreamState().errorCode, 20014);
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
}

TEST_F(ConnectionEngine, AMediaServerThatNeverRepliesFailsItsServent) {
    auto* servent = new CZnFtServent_MediaServer;
    // The servent is the root of a small tree of servent, connection group and connection, through
    // which the engine gets from the connection to the servent it has to fail. The unique_ptr
    // releases it at the end of the test.
    std::unique_ptr<CZnFtBaseServent> owner(servent);
    servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
    auto* connections = new CZnFtBaseConnectionGroup;
    servent->AddChild(connections);
    auto* connection = new CZnFtConnection_Stream;
    connection->m_connectionType = C::TYPE_ACTIVE;
    connection->SetProtocol(STREAM_PROTOCOL_MMS);
    connection->SetConnectionState(C::STATE_CONNECTED);
    connections->AddChild(connection);
    Run(connection);
    // The recorder sends no request, so the test itself marks the connection as waiting for a
    // reply. At 14 seconds the servent has no error yet, at 15 it has 20014.
    connection->SetExchangeState(EXCHANGE_STATE_AWAITING_REPLY);
    clock.Advance(14'000);
    Run(connection);
    EXPECT_EQ(servent->transmitErrorCode, 0);
    clock.Advance(1'000);
    Run(connection);
    Run(connection); // the pass after the time-out finalizes
    EXPECT_EQ(servent->transmitErrorType, TRANSMIT_ERROR_TYPE_UNRECOVERABLE);
    EXPECT_EQ(servent->transmitErrorCode, 20014);
    EXPECT_EQ(connection->GetConnectionState(), C::STATE_DISCONNECT_REQUEST);
}

TEST_F(ConnectionEngine, ConnectAndResolveFailuresReachOnlyATransmittingServent) {
    struct Case {
        int32_t failState;
        int32_t servent;
        int32_t code;
        int32_t next;
    };
    // The next state depends on the failure alone: a failed connect goes on to the stop request, a
    // failed resolve straight to the stop success. The servent's state decides just whether the
    // code is recorded; otherwise its code stays 0 and its type TRANSMIT_ERROR_TYPE_INIT.
    const Case cases[] = {
        {C::STATE_CONNECT_FAIL, SERVENT_STATE_TRANSMIT_PROCESSING, 20021, C::STATE_STOP_REQUEST},
        {C::STATE_CONNECT_FAIL, SERVENT_STATE_STOP_REQUEST, 0, C::STATE_STOP_REQUEST},
        {C::STATE_RESOLVE_FAIL, SERVENT_STATE_TRANSMIT_PROCESSING, 20027, C::STATE_STOP_SUCCESS},
        {C::STATE_RESOLVE_FAIL, SERVENT_STATE_STANDBY, 0, C::STATE_STOP_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failState) + "/" + std::to_string(c.servent));
        CZnFtBaseServent servent;
        servent.SetState(c.servent);
        auto* connections = new CZnFtBaseConnectionGroup;
        servent.AddChild(connections);
        auto* connection = new CZnFtConnection_Stream;
        connection->SetConnectionState(c.failState);
        connections->AddChild(connection);
        // The result is 0 although the state has changed, so it is no sign of whether the state
        // moved. The unanswered disconnect and stop in the next test give 1.
        EXPECT_EQ(engine.RunConnectionStateIter(connection), 0);
        EXPECT_EQ(servent.transmitErrorCode, c.code);
        EXPECT_EQ(servent.transmitErrorType, c.code ? TRANSMIT_ERROR_TYPE_UNRECOVERABLE : TRANSMIT_ERROR_TYPE_INIT);
        EXPECT_EQ(connection->GetConnectionState(), c.next);
    }
}

// A disconnect or stop the comm pool never answered (its wait ran out) is no place
// to stay: the disconnect goes on to the stop, the stop to the end that tells the servent.
TEST_F(ConnectionEngine, UnansweredDisconnectAndStopGoOnTowardsTheEnd) {
    // The rows lead on to each other's end: a disconnect without an answer becomes a stop request,
    // and a stop without an answer counts as done, so neither failure can hold a connection for
    // good.
    const std::pair<int32_t, int32_t> cases[] = {
        {C::STATE_DISCONNECT_FAIL, C::STATE_STOP_REQUEST},
        {C::STATE_STOP_FAIL, C::STATE_STOP_SUCCESS},
    };
    for (const auto& [failState, next] : cases) {
        SCOPED_TRACE(failState);
        CZnFtBaseServent servent;
        servent.SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
        auto* connections = new CZnFtBaseConnectionGroup;
        servent.AddChild(connections);
        auto* connection = new CZnFtConnection_Stream;
        connection->SetConnectionState(failState);
        connections->AddChild(connection);
        EXPECT_EQ(engine.RunConnectionStateIter(connection), 1);
        EXPECT_EQ(connection->GetConnectionState(), next);
    }
}

TEST_F(ConnectionEngine, TheDestinationIsBuiltFromTheRemoteHostsKind) {
    struct Case {
        const char* name;
        CZnVariant host;
        int32_t result;
        int32_t state;
        size_t addressSize;
    };
    CZnVariant v4, v6, name, empty, other;
    // The kind of the variant selects the branch: SetUInt gives an IPv4 address, SetUInt128 an
    // IPv6 address and a string object a host name. SetInt also holds a number, yet it is refused.
    v4.SetUInt(0x7F000001);
    v6.SetUInt128(UINT128(0, 1));
    name.SetStringObject(std::u16string_view(u"media.example"));
    other.SetInt(5);
    CZnVariant emptyName;
    emptyName.SetStringObject(std::u16string_view());
    // The result is 1 for the three usable hosts. A 0 covers two cases that the state tells apart:
    // an unusable host has failed, while an unset one leaves the request standing. A name succeeds
    // with an empty address because it still has to be resolved; 16 and 28 are the sizes of the
    // IPv4 and IPv6 socket addresses.
    const Case cases[] = {
        {"IPv4", v4, 1, C::STATE_DETERMINE_REMOTE_HOST_SUCCESS, 16},
        {"IPv6", v6, 1, C::STATE_DETERMINE_REMOTE_HOST_SUCCESS, 28},
        {"name", name, 1, C::STATE_DETERMINE_REMOTE_HOST_SUCCESS, 0},
        {"empty name", emptyName, 0, C::STATE_DETERMINE_REMOTE_HOST_FAIL, 0},
        {"other kind", other, 0, C::STATE_DETERMINE_REMOTE_HOST_FAIL, 0},
        {"nothing", empty, 0, C::STATE_DETERMINE_REMOTE_HOST_REQUEST, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZnFtConnection_Stream connection;
        connection.m_remoteHost = c.host;
        connection.m_remotePort = 1755;
        connection.SetConnectionState(C::STATE_DETERMINE_REMOTE_HOST_REQUEST);
        EXPECT_EQ(engine.RunConnection_StateDetermineRemoteHostRequest(&connection), c.result);
        EXPECT_EQ(connection.GetConnectionState(), c.state);
        EXPECT_EQ(connection.m_remoteAddress.size(), c.addressSize);
    }
}

TEST_F(ConnectionEngine, TheClientGuidIsMadeOnceInRegistryForm) {
    const std::u16string first = engine.GetClientGuidText();
    const std::string text(first.begin(), first.end());
    // "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
    ASSERT_EQ(text.size(), 38u) << text;
    // Groups of 8, 4, 4, 4 and 12 digits after the opening brace put the hyphens at 9, 14, 19 and
    // 24 and the closing brace at 37: 32 digits, four hyphens and two braces make 38.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 0)
            EXPECT_EQ(c, '{');
        else if (i == 37)
            EXPECT_EQ(c, '}');
        else if (i == 9 || i == 14 || i == 19 || i == 24)
            EXPECT_EQ(c, '-') << i;
        else
            EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << text;
    }
    // Asking again gives the same text, so it is kept after the first call. Another engine gives a
    // different one, so it is not shared between engines.
    EXPECT_EQ(engine.GetClientGuidText(), first);
    DispatchRecorder other;
    EXPECT_NE(other.GetClientGuidText(), first);
}

} // namespace
} // namespace trx_test

namespace trx_test {
namespace {

TEST(ConnectionSources, TheSourceUrlFollowsTheCursorAndFallsBackToTheFilesUrl) {
    CZnFtFile_WmsLiveStream file;
    file.sourceUrl = u"mms://main/live";
    file.sourceGroups = {{u"mms://a/1", u"mms://a/2"}, {u"rtsp://b/1"}};
    struct Case {
        int32_t group;
        int32_t entry;
        std::u16string url;
    };
    // The first list has two entries, the second has one. So 1/1 runs past the end of a list, 2/0
    // past the last list and -1/0 lies before the first; in these three the file's own sourceUrl
    // comes back instead of an access out of range.
    const Case cases[] = {
        {0, 0, u"mms://a/1"}, {0, 1, u"mms://a/2"}, {1, 0, u"rtsp://b/1"},
        {1, 1, u"mms://main/live"}, {2, 0, u"mms://main/live"}, {-1, 0, u"mms://main/live"},
    };
    for (const Case& c : cases) {
        file.sourceGroupIndex = c.group;
        file.sourceUrlIndex = c.entry;
        EXPECT_EQ(GetCurrentSourceUrl(file), c.url) << c.group << "/" << c.entry;
    }
}

TEST(ConnectionSources, TheActiveHeaderIsTheFilesCacheOfTheServentsStream) {
    CZnFtFile_WmsLiveStream file;
    auto* fileCaches = new CZnFtStreamCacheGroup_LiveStream_In;
    file.AddChild(fileCaches);
    // Two caches with different ids, both with an ASF header. The one wanted later is the second,
    // so a lookup that simply took the first header would fail.
    for (uint64_t id : {1u, 2u}) {
        auto* cache = new CZnFtStreamCache_In;
        cache->hashId = UINT128(id, id);
        fileCaches->AddChild(cache);
        cache->GetOrCreateStreamHeader(CZnFtStreamHeader_Asf::GetThisClass());
    }
    // The connection hangs under the file through group of groups, server group, servent and
    // connection group, because GetActiveAsfStreamHeader is given nothing but the connection and
    // has to find both the servent and the file from there.
    auto* groups = new CZnFtBaseServentGroupGroup;
    file.AddChild(groups);
    auto* servers = new CZnFtServentGroup_MediaServer;
    groups->AddChild(servers);
    auto* servent = new CZnFtServent_WindowsMediaServer;
    servers->AddChild(servent);
    auto* connections = new CZnFtBaseConnectionGroup;
    servent->AddChild(connections);
    auto* connection = new CZnFtConnection_Stream;
    connections->AddChild(connection);
    EXPECT_EQ(GetActiveAsfStreamHeader(connection), nullptr); // the servent has no cache yet

    auto* serventCaches = new CZnFtStreamCacheGroup_In;
    servent->AddChild(serventCaches);
    auto* serventCache = new CZnFtStreamCache_In;
    // The id is the link: the servent's cache names the stream, and the header comes from the
    // file's cache with the same id. The test makes no header on the servent's cache, so the one
    // found is the file's.
    serventCache->hashId = UINT128(2, 2);
    serventCaches->AddChild(serventCache);
    CZnFtStreamHeader_Asf* header = GetActiveAsfStreamHeader(connection);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(static_cast<CZnFtBaseStreamCache*>(header->GetParent())->hashId, UINT128(2, 2));
}

} // namespace
} // namespace trx_test
