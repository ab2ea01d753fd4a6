// The peer-to-peer protocol's adapter alone, built with a test host: the bind and
// speed test both ways, the start of streaming, the reading of messages from the
// receive buffer (several in one read, one cut short, bytes that are no message)
// and the dispatch of each to its handler. No transceiver thread is involved.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "PeerTestHost.h"
#include "ScriptedPeer.h"
#include "core/ZnByteBuffer.h"
#include "core/ZnKadContactInfo.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "kad/ZnKadFileSource.h"
#include "platform/Clock.h"
#include "transceiver/ZnFtBaseConnectionGroup.h"
#include "transceiver/ZnFtBaseServentGroup.h"
#include "transceiver/ZnFtBaseServentGroupGroup.h"
#include "transceiver/ZnFtBaseStreamCacheGroup.h"
#include "transceiver/ZnFtConnection_ShareStream.h"
#include "transceiver/ZnFtFile_LiveStream.h"
#include "transceiver/ZnFtP2pMessage.h"
#include "transceiver/ZnFtServent_Peer.h"
#include "transceiver/protocols/ZnPeerProtocol.h"

namespace trx_test {
namespace {

using C = CZnMasterConnection;

ZnByteBuffer Encoded(const CZnParamMessage& message)
{
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(message, bytes);
    return bytes;
}

ZnByteBuffer Records(std::initializer_list<UINT128> ids)
{
    ZnByteBuffer all;
    // The records are laid end to end with no count between them. In the bind messages below the
    // first record is the sender's own and the ones after it are further peers.
    for (const UINT128& id : ids) {
        const ZnByteBuffer record = ContactRecord(id);
        all.WriteBytes(record.GetReadPointer(), record.GetUnreadCount());
    }
    return all;
}

ZnByteBuffer SpeedTestBytes()
{
    // Zeros will do in place of random bytes, as the tests check only how many bytes come back,
    // not which.
    const std::vector<uint8_t> zeros(kSpeedTestBytes);
    ZnByteBuffer bytes;
    bytes.WriteBytes(zeros.data(), int32_t(zeros.size()));
    return bytes;
}

// The messages in what the host was given to send, in order; each send holds one.
std::vector<CZnParamMessage> Decode(const std::vector<std::string>& sent)
{
    std::vector<CZnParamMessage> messages;
    for (const std::string& bytes : sent) {
        ZnByteBuffer buffer;
        buffer.WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), int32_t(bytes.size()));
        CZnParamMessage message;
        // Reading must use up the whole send, so a send holding a second message or a cut one is
        // reported here. The check does not stop the test, and the message is added either way.
        EXPECT_EQ(ReadP2pMessage(buffer, message), int32_t(bytes.size()));
        messages.push_back(message);
    }
    return messages;
}

std::vector<int32_t> Types(const std::vector<CZnParamMessage>& messages)
{
    // Comparing the whole list of types checks number, order and kind together, so one unexpected
    // extra message fails a test.
    std::vector<int32_t> types;
    for (const CZnParamMessage& message : messages)
        types.push_back(GetP2pMessageType(message));
    return types;
}

// Gives each test a running channel known to the host and builders for connections in either
// direction. The tests drive the adapter directly: they put bytes in the receive buffer, step it,
// and decode what the host was asked to send.
class PeerProtocol : public ::testing::Test {
protected:
    PeerProtocol() : clock(1000, 1'800'000'000'000), scoped(clock) {}

    void SetUp() override
    {
        file = std::make_unique<CZnFtFile_WmsLiveStream>();
        // A passive bind finds the channel by this hash and goes on only while the file is
        // running, so both are set for each test.
        file->fileHash = kHash;
        file->SetState(FILE_STATE_RUNNING);
        host.AddFile(*file);
    }

    // A connected outgoing connection of a new active peer servent of the file.
    CZnFtConnection_ShareStream* ActiveConnection()
    {
        // Builds the chain from the file through its servent groups and the servent to the
        // connection. The groups are reused on a second call, but the servent is new each time, so
        // a test looping over cases gets a fresh one under the same file.
        auto* groups = FindOrCreateChildOf<CZnFtBaseServentGroupGroup>(file.get());
        auto* peers = FindOrCreateChildOf<CZnFtServentGroup_Peer>(groups);
        servent = new CZnFtServent_ActivePeer;
        peers->AddChild(servent);
        servent->SetState(SERVENT_STATE_TRANSMIT_PROCESSING);
        auto* connection = new CZnFtConnection_ShareStream;
        FindOrCreateChildOf<CZnFtBaseConnectionGroup>(servent)->AddChild(connection);
        connection->m_connectionType = C::TYPE_ACTIVE;
        connection->SetProtocol(STREAM_PROTOCOL_SHARE);
        connection->SetConnectionState(C::STATE_CONNECTED);
        return connection;
    }

    // A connection accepted from a peer, not yet in any file.
    CZnFtConnection_PassiveShareStream* AcceptedConnection()
    {
        // This group belongs to the fixture and not to a file, so the protocol can learn the
        // channel only from the hash in the peer's bind.
        auto* connection = new CZnFtConnection_PassiveShareStream;
        accepted.AddChild(connection);
        connection->m_connectionType = C::TYPE_PASSIVE;
        connection->SetProtocol(STREAM_PROTOCOL_SHARE);
        connection->SetConnectionState(C::STATE_CONNECTED);
        return connection;
    }

    // The connection streaming, as after its bind.
    CZnFtConnection_ShareStream* StreamingConnection()
    {
        // Sets the phase and step by hand without calling StartStreaming, so none of the messages
        // of a start are sent and a test sees only the answers to what it feeds.
        CZnFtConnection_ShareStream* connection = ActiveConnection();
        connection->SetTransferPhase(TRANSFER_PHASE_STREAMING);
        connection->SetStreamingStep(STREAMING_STEP_STREAMING);
        return connection;
    }

    static void Feed(CZnFtConnection_Stream* connection, const ZnByteBuffer& bytes)
    {
        // A fatal assertion in a helper returns from the helper only; the test that called it goes
        // on.
        ASSERT_TRUE(connection->AppendReceivedData(bytes.GetReadPointer(), bytes.GetUnreadCount()));
    }
    static void Feed(CZnFtConnection_Stream* connection, const CZnParamMessage& message)
    {
        Feed(connection, Encoded(message));
    }

    // Steps the negotiation while a step asks for another pass, as the engine does.
    void Negotiate(CZnPeerProtocol& protocol, CZnFtConnection_Stream* connection)
    {
        // A zero return means the protocol waits for more bytes. The bound of 16 stops a step that
        // would ask for another pass without end, and the two final states are not stepped again.
        for (int pass = 0; pass < 16; ++pass) {
            const int32_t step = connection->GetStreamState().negotiateStep;
            if (step == NEGOTIATE_STEP_FAILED || step == NEGOTIATE_STEP_SUCCEEDED)
                return;
            if (protocol.Negotiate(connection) == 0)
                return;
        }
    }

    // Takes what was sent as well as decoding it, so a second call sees only what was sent since
    // the first.
    std::vector<CZnParamMessage> Sent() { return Decode(host.TakeSent()); }

    static inline const UINT128 kHash{0x1F1E1D1C1B1A1918ull, 0x1716151413121110ull};
    static inline const UINT128 kPeerId{0, 0x5151};
    // Declared before the scoped clock, which is built on it, so that it is constructed first and
    // destroyed last. Time stands still in these tests, as none of them advances it.
    platform::ManualClock clock;
    platform::ScopedClock scoped;
    PeerTestHost host;
    std::unique_ptr<CZnFtFile_WmsLiveStream> file;
    // Null until ActiveConnection is called, and then the servent of the latest call.
    CZnFtServent_Peer* servent = nullptr;
    CZnFtBaseConnectionGroup accepted;
};

TEST_F(PeerProtocol, TheFactoryMakesItForBothDirectionsOnlyForAHostWithASwarm)
{
    for (int32_t type : {C::TYPE_ACTIVE, C::TYPE_PASSIVE}) {
        std::unique_ptr<CZnFtProtocolAdapter> made = MakeProtocolAdapter(host, STREAM_PROTOCOL_SHARE, type);
        ASSERT_NE(made, nullptr) << type;
        EXPECT_STREQ(made->GetName(), "CZnPeerProtocol");
    }
    // A host that offers no swarm gets a null adapter for this protocol, so whoever calls the
    // factory has to check the result.
    ProtocolTestHost withoutSwarm;
    EXPECT_EQ(MakeProtocolAdapter(withoutSwarm, STREAM_PROTOCOL_SHARE, C::TYPE_ACTIVE), nullptr);
}

// Each case opens the bind, feeds one answer and looks at where the negotiation stands. Only the
// accepted bind goes on to the speed test and to success.
TEST_F(PeerProtocol, TheActiveBindEndsByTheAnswerItGets)
{
    struct Case {
        const char* what;
        std::function<ZnByteBuffer()> answer;
        int32_t step;     // the negotiate step after the answer
        int32_t subPhase; // and the sub-phase
    };
    // This local hides the fixture's group of the same name within the test. It answers with two
    // records, the peer's own and that of 0x6262, and with a build number that must reach the
    // servent.
    const auto accepted = [] {
        CZnParamMessage message;
        BuildBindResponse(message, Records({kPeerId, UINT128(0, 0x6262)}));
        message.SetParamUInt(PARAM_BUILD_NUMBER, 77);
        return Encoded(message);
    };
    // The sub-phase tells where the exchange stopped. The first one plus 1 is the wait for the
    // bind's answer, and plus 3 the wait for the speed test's. A refused or wrong answer fails the
    // step but leaves the sub-phase at plus 1; half an answer leaves both as they were, since the
    // rest may still come.
    const Case cases[] = {
        {"accepted", accepted, NEGOTIATE_STEP_NEGOTIATING, NEGOTIATE_SUB_PHASE_SHARE_FIRST + 3},
        {"refused for want of room",
         [] {
             CZnParamMessage message;
             BuildP2pResult(message, P2P_BIND_RESPONSE, P2P_RESULT_NO_ROOM);
             return Encoded(message);
         },
         NEGOTIATE_STEP_FAILED, NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1},
        {"another message",
         [] {
             CZnParamMessage message;
             BuildP2pResult(message, P2P_SPEED_TEST_RESPONSE, P2P_RESULT_OK);
             return Encoded(message);
         },
         NEGOTIATE_STEP_FAILED, NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1},
        {"bytes that are no message",
         [] {
             // Only nine bytes arrive, but the length they announce is refused at once. Unlike the
             // half answer below, this must not be taken for a message that is still on its way.
             ZnByteBuffer bytes;
             const uint8_t huge[] = {0x13, 0x00, 0xE1, 0xF5, 0x05, 0x01, 0x23, 0x00, 0x02};
             bytes.WriteBytes(huge, sizeof huge);
             return bytes;
         },
         NEGOTIATE_STEP_FAILED, NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1},
        {"half an answer",
         [&] {
             const ZnByteBuffer whole = accepted();
             ZnByteBuffer half;
             half.WriteBytes(whole.GetReadPointer(), whole.GetUnreadCount() / 2);
             return half;
         },
         NEGOTIATE_STEP_NEGOTIATING, NEGOTIATE_SUB_PHASE_SHARE_FIRST + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZnFtConnection_ShareStream* connection = ActiveConnection();
        // The last argument picks the side: false for the connection that opens the bind, true for
        // one that was accepted.
        CZnPeerProtocol protocol(host, host, false);
        connection->SetNegotiateStep(NEGOTIATE_STEP_NEGOTIATING);
        // With nothing received yet, the protocol sends its bind request and then waits.
        Negotiate(protocol, connection);
        std::vector<CZnParamMessage> sent = Sent();
        // A fatal check, because the next line indexes the first message.
        ASSERT_EQ(Types(sent), std::vector<int32_t>{P2P_BIND_REQUEST});
        EXPECT_EQ(sent[0].GetParamUInt128(PARAM_FILE_HASH), kHash);
        EXPECT_EQ(connection->GetStreamState().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);

        Feed(connection, c.answer());
        Negotiate(protocol, connection);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, c.step);
        EXPECT_EQ(connection->GetStreamState().negotiateSubPhase, c.subPhase);
        sent = Sent();
        // Every other outcome must leave no trace outside the connection: nothing more sent and no
        // peer offered to the node.
        if (c.subPhase != NEGOTIATE_SUB_PHASE_SHARE_FIRST + 3) {
            EXPECT_TRUE(sent.empty());
            EXPECT_TRUE(host.candidates.empty());
            continue;
        }
        // The speed test follows with its random bytes; the bind's parameters are
        // the peer servent's, its own record too, and the further record a candidate.
        ASSERT_EQ(Types(sent), std::vector<int32_t>{P2P_SPEED_TEST_REQUEST});
        EXPECT_EQ(sent[0].GetParam(PARAM_PAYLOAD).GetBinary().GetUnreadCount(), kSpeedTestBytes);
        EXPECT_EQ(servent->handshakeFlagA, 1);
        EXPECT_EQ(servent->handshakeFlagB, 1);
        EXPECT_EQ(servent->buildNumber, 77);
        const auto* own =
            DynamicDownCast<CZnKadFileSource>(servent->FindFirstChild(CZnKadFileSource::GetThisClass(), true));
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->GetContactInfo().contactId, kPeerId);
        // One candidate from two records: the peer's own record went to the servent and is not
        // offered again as a further peer.
        ASSERT_EQ(host.candidates.size(), 1u);
        EXPECT_EQ(host.candidates[0], UINT128(0, 0x6262));
        // Cleared because the cases after this one expect no candidates at all.
        host.candidates.clear();

        // Its answer gives the connection its first receive rate.
        CZnParamMessage test;
        BuildSpeedTest(test, P2P_SPEED_TEST_RESPONSE, SpeedTestBytes());
        Feed(connection, test);
        Negotiate(protocol, connection);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_SUCCEEDED);
        // The manual clock has not moved between the request and its answer, so the rate must come
        // out above zero even when no time has passed on it.
        EXPECT_GT(connection->share.receive.rate, 0u);
    }
}

TEST_F(PeerProtocol, ThePassiveBindAnswersByTheChannelAndTheNodesAdmission)
{
    // Its state is not set, and the case using it relies on a new file not counting as running.
    // The different hash keeps it apart from the fixture's running file.
    CZnFtFile_WmsLiveStream stopped;
    stopped.fileHash = UINT128(3, 3);
    host.AddFile(stopped);
    struct Case {
        const char* what;
        UINT128 hash;
        int32_t admission; // what the host answers the admission with
        int32_t code;      // what the peer is answered
    };
    // In the first two rows the host would admit the peer, so the refusal can only come from the
    // channel lookup. In the third the channel is fine and the host's own code must reach the peer
    // unchanged.
    const Case cases[] = {
        {"unknown channel", UINT128(9, 9), P2P_RESULT_OK, P2P_RESULT_NO_CHANNEL},
        {"channel not running", UINT128(3, 3), P2P_RESULT_OK, P2P_RESULT_NOT_RUNNING},
        {"no room", kHash, P2P_RESULT_NO_ROOM, P2P_RESULT_NO_ROOM},
        {"admitted", kHash, P2P_RESULT_OK, P2P_RESULT_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.admission = c.admission;
        // The check below compares the complete list of ids the host was asked about, so ids from
        // an earlier case have to go.
        host.newcomers.clear();
        CZnFtConnection_PassiveShareStream* connection = AcceptedConnection();
        CZnPeerProtocol protocol(host, host, true);
        connection->SetNegotiateStep(NEGOTIATE_STEP_NEGOTIATING);
        // The accepting side speaks second: with an empty buffer it sends nothing and waits for
        // the peer's bind.
        Negotiate(protocol, connection);
        EXPECT_TRUE(host.TakeSent().empty());
        EXPECT_EQ(connection->GetStreamState().exchangeState, EXCHANGE_STATE_AWAITING_REPLY);

        CZnParamMessage bind;
        BuildBindRequest(bind, c.hash, Records({kPeerId}));
        Feed(connection, bind);
        Negotiate(protocol, connection);
        std::vector<CZnParamMessage> sent = Sent();
        // A response goes out in all four cases. A refused peer is told the reason before its
        // negotiation is failed.
        ASSERT_EQ(Types(sent), std::vector<int32_t>{P2P_BIND_RESPONSE});
        EXPECT_EQ(sent[0].GetParamUInt(PARAM_RESULT_CODE), uint32_t(c.code));
        // Only a running channel asks the node, with the id the bind names.
        EXPECT_EQ(host.newcomers, c.code == P2P_RESULT_NO_CHANNEL || c.code == P2P_RESULT_NOT_RUNNING
                                      ? std::vector<UINT128>{}
                                      : std::vector<UINT128>{kPeerId});
        if (c.code != P2P_RESULT_OK) {
            EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_FAILED);
            continue;
        }
        EXPECT_EQ(sent[0].GetParam(PARAM_CONTACT).GetType(), ZN_VARIANT_BINARY);
        // An admitted peer is not finished yet, as its speed test request is still to come.
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_NEGOTIATING);

        // The peer's speed test is answered with as many random bytes.
        CZnParamMessage test;
        BuildSpeedTest(test, P2P_SPEED_TEST_REQUEST, SpeedTestBytes());
        Feed(connection, test);
        Negotiate(protocol, connection);
        sent = Sent();
        ASSERT_EQ(Types(sent), std::vector<int32_t>{P2P_SPEED_TEST_RESPONSE});
        EXPECT_EQ(sent[0].GetParamUInt(PARAM_RESULT_CODE), 0u);
        EXPECT_EQ(sent[0].GetParam(PARAM_PAYLOAD).GetBinary().GetUnreadCount(), kSpeedTestBytes);
        EXPECT_EQ(connection->GetStreamState().negotiateStep, NEGOTIATE_STEP_SUCCEEDED);
    }
}

// Runs the start twice, without and then with an entry in the channel's cache list, since that
// list is sent only when it holds something.
TEST_F(PeerProtocol, StreamingStartsWithASourceListRequestTheCacheListAndTheRelay)
{
    for (const bool withCacheList : {false, true}) {
        SCOPED_TRACE(withCacheList);
        // The file is shared by both runs, so the list is emptied first to make each run depend on
        // its own flag.
        file->cacheList.Clear();
        if (withCacheList)
            AppendStreamCacheListEntry(file->cacheList, {kHash, 5, 2});
        host.relayed.clear();
        CZnFtConnection_ShareStream* connection = ActiveConnection();
        // Lowered on purpose: starting must put the default limit back, which could not be seen if
        // the limit already had that value.
        connection->SetReceiveBufferLimit(1000);
        // The count belongs to the file and grows with each run, so the check is for one more than
        // before and not for a fixed number.
        const int32_t starts = file->shareStartCount;
        CZnPeerProtocol protocol(host, host, false);
        EXPECT_EQ(protocol.StartStreaming(connection), 1);
        const std::vector<CZnParamMessage> sent = Sent();
        // The source list request comes first in both runs; the cache list, when there is one,
        // follows it.
        std::vector<int32_t> want = {P2P_LIST_SOURCE_REQUEST};
        if (withCacheList)
            want.push_back(P2P_STREAM_CACHE_LIST_DATA);
        ASSERT_EQ(Types(sent), want);
        EXPECT_EQ(sent[0].GetParamUInt(PARAM_MAX_CONTACTS), 60u);
        EXPECT_EQ(connection->GetStreamState().streamingStep, STREAMING_STEP_STREAMING);
        EXPECT_EQ(connection->GetReceiveBufferLimit(), C::GetDefaultReceiveBufferLimit());
        EXPECT_EQ(file->shareStartCount, starts + 1);
        // The servent is new in each run, so this time cannot be left over from the run before.
        EXPECT_GT(servent->streamingStartTime, 0);
        // Exactly this servent, once: a second relay of the same one would also fail the
        // comparison.
        EXPECT_EQ(host.relayed, std::vector<CZnFtBaseServent*>{servent});
    }
}

// Follows one connection through three reads, with the state left by each used by the next: a read
// ending in a cut message, the rest of that message, and then bytes that cannot be a message.
TEST_F(PeerProtocol, MessagesAreReadAsTheyComeWholeOrCutAndBadBytesEndStreaming)
{
    CZnFtConnection_ShareStream* connection = StreamingConnection();
    CZnPeerProtocol protocol(host, host, false);
    CZnParamMessage keepAlive;
    keepAlive.SetParamUInt(PARAM_MESSAGE_KIND, P2P_KEEP_ALIVE_REQUEST);
    const ZnByteBuffer one = Encoded(keepAlive);

    // Two whole messages and half of a third in one read.
    ZnByteBuffer read;
    read.WriteBytes(one.GetReadPointer(), one.GetUnreadCount());
    read.WriteBytes(one.GetReadPointer(), one.GetUnreadCount());
    read.WriteBytes(one.GetReadPointer(), 2);
    Feed(connection, read);
    // Zero although two messages were handled, because the read ends in a cut one. When the buffer
    // ends on a whole message, as after the next feed, the result is 1.
    EXPECT_EQ(protocol.Stream(connection), 0);
    EXPECT_EQ(Types(Sent()), (std::vector<int32_t>{P2P_KEEP_ALIVE_RESPONSE, P2P_KEEP_ALIVE_RESPONSE}));
    EXPECT_EQ(connection->m_receivedNewData, 0);
    // The needed count is the full size of the cut message, not the part still missing: the two
    // bytes already here stay in the buffer and count towards it.
    EXPECT_EQ(connection->share.neededBytes, one.GetUnreadCount());
    EXPECT_EQ(connection->m_receiveBuffer.GetUnreadCount(), 2);
    EXPECT_EQ(protocol.Stream(connection), 0); // nothing new: nothing read

    // The rest of the third.
    ZnByteBuffer rest;
    rest.WriteBytes(one.GetReadPointer() + 2, one.GetUnreadCount() - 2);
    // The two kept bytes and these make one message, so exactly one more answer is expected. Had
    // the kept bytes been dropped or read twice, the rest would not decode.
    Feed(connection, rest);
    EXPECT_EQ(protocol.Stream(connection), 1);
    EXPECT_EQ(Types(Sent()), std::vector<int32_t>{P2P_KEEP_ALIVE_RESPONSE});
    EXPECT_EQ(connection->share.neededBytes, 0);

    // A length no message may have.
    const uint8_t huge[] = {0x13, 0x00, 0xE1, 0xF5, 0x05, 0x01, 0x23, 0x00, 0x02};
    ZnByteBuffer bad;
    bad.WriteBytes(huge, sizeof huge);
    Feed(connection, bad);
    EXPECT_EQ(protocol.Stream(connection), 0);
    // Bytes that cannot be a message end the streaming without an answer to the peer, whereas a
    // cut message only waits.
    EXPECT_EQ(connection->GetStreamState().streamingStep, STREAMING_STEP_FAILED);
    EXPECT_TRUE(host.TakeSent().empty());
}

// Calls Dispatch with a message already built, so the receive buffer and its cutting play no part.
// Each row gives the result, the answers, the peers handed on and the step afterwards.
TEST_F(PeerProtocol, EachMessageGoesToTheHandlerOfItsType)
{
    struct Case {
        const char* what;
        std::function<void(CZnParamMessage&)> message;
        bool running;              // the file's state when it comes
        int32_t handled;           // what the dispatch gives
        std::vector<int32_t> sent; // the answers
        size_t candidates;         // the peers handed to the node
        int32_t streamingStep;     // the connection's after it
        // Defaults to one list asked for, so only the row about an unasked list has to give it.
        int32_t asked = 1;         // source lists the node asked for on the connection
    };
    // A result of 0 does not by itself mean failure: the unknown type gives 0 and streaming goes
    // on, while the undecodable cache list gives 0 and ends it. Sources that are ignored, because
    // the channel is stopped or nobody asked, still count as handled with 1. A request for an
    // unknown cache is answered too, not dropped.
    const Case cases[] = {
        {"a type no handler takes", [](CZnParamMessage& m) { m.SetParamUInt(PARAM_MESSAGE_KIND, 600); }, true, 0, {}, 0,
         STREAMING_STEP_STREAMING},
        {"an acknowledgement", [](CZnParamMessage& m) { BuildP2pResult(m, P2P_STREAM_CACHE_LIST_ACK, 0); }, true, 1, {},
         0, STREAMING_STEP_STREAMING},
        {"keep-alive", [](CZnParamMessage& m) { m.SetParamUInt(PARAM_MESSAGE_KIND, P2P_KEEP_ALIVE_REQUEST); }, true, 1,
         {P2P_KEEP_ALIVE_RESPONSE}, 0, STREAMING_STEP_STREAMING},
        {"header of an unknown cache", [](CZnParamMessage& m) { BuildStreamHeaderRequest(m, 99); }, true, 1,
         {P2P_STREAM_HEADER_RESPONSE}, 0, STREAMING_STEP_STREAMING},
        {"sources of a running channel",
         [](CZnParamMessage& m) { BuildListSourceResponse(m, Records({UINT128(0, 7), UINT128(0, 8)})); }, true, 1, {},
         2, STREAMING_STEP_STREAMING},
        {"sources of a stopped channel",
         [](CZnParamMessage& m) { BuildListSourceResponse(m, Records({UINT128(0, 7)})); }, false, 1, {}, 0,
         STREAMING_STEP_STREAMING},
        {"sources nobody asked for",
         [](CZnParamMessage& m) { BuildListSourceResponse(m, Records({UINT128(0, 7), UINT128(0, 8)})); }, true, 1, {},
         0, STREAMING_STEP_STREAMING, 0},
        {"a cache list that does not decode",
         [](CZnParamMessage& m) {
             // The three bytes are put in a well-formed message, so it reaches its handler and the
             // failure comes from decoding the list inside it.
             ZnByteBuffer junk;
             const uint8_t bytes[] = {0x01, 0x02, 0x03};
             junk.WriteBytes(bytes, sizeof bytes);
             BuildStreamCacheListData(m, junk);
         },
         true, 0, {}, 0, STREAMING_STEP_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set for every case because the file is shared and one row stops it.
        file->SetState(c.running ? FILE_STATE_RUNNING : FILE_STATE_STOPPED);
        host.candidates.clear();
        CZnFtConnection_ShareStream* connection = StreamingConnection();
        // Set by hand, since this connection did not go through StartStreaming, which sends the
        // request for sources.
        connection->share.sourceListsAsked = c.asked;
        CZnPeerProtocol protocol(host, host, false);
        CZnParamMessage message;
        c.message(message);
        EXPECT_EQ(protocol.Dispatch(connection, message), c.handled);
        EXPECT_EQ(Types(Sent()), c.sent);
        EXPECT_EQ(host.candidates.size(), c.candidates);
        EXPECT_EQ(connection->GetStreamState().streamingStep, c.streamingStep);
    }
}

// A peer asked for a stream header answers with the header or with a refusal;
// either way the request is no longer pending, so the node asks another peer at
// once instead of waiting out the request's time.
TEST_F(PeerProtocol, AnAnswerToTheHeaderRequestEndsItsWaitRefusalOrNot)
{
    struct Case {
        const char* what;
        int32_t code;
        int32_t handled;
    };
    // Both refusals give 0 from the dispatch, so a caller cannot tell from the result that the
    // wait has ended; the cleared fields show it.
    const Case cases[] = {
        {"no such cache", P2P_RESULT_NO_CACHE, 0},
        {"no header yet", P2P_RESULT_NO_HEADER, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CZnFtConnection_ShareStream* connection = StreamingConnection();
        // The pending request is kept on the file's cache group and not on the connection. Both
        // cases use the same group, so the two fields are set again each time.
        auto* caches = FindOrCreateChildOf<CZnFtStreamCacheGroup_LiveStream_In>(file.get());
        caches->headerRequestCacheIndex = 7;
        // Ties the pending request to this connection, so that the answer comes from the peer that
        // was asked.
        caches->headerRequestConnectionIndex = int32_t(connection->AllocateObjectIndex());
        CZnPeerProtocol protocol(host, host, false);
        CZnParamMessage answer;
        // The answer is built with 5 while the pending cache index is 7, so the end of the wait
        // does not depend on those two being equal.
        BuildStreamHeaderError(answer, 5, c.code);
        EXPECT_EQ(protocol.Dispatch(connection, answer), c.handled);
        // Zero in both fields means no request is pending; clearing just one would leave a request
        // half recorded.
        EXPECT_EQ(caches->headerRequestConnectionIndex, 0);
        EXPECT_EQ(caches->headerRequestCacheIndex, 0);
    }
}

} // namespace
} // namespace trx_test
