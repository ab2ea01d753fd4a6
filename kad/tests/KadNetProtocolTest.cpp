// The Kad messages as this node writes them, and what it answers to each request.
#include "KadNetTestUtil.h"

#include "core/ZnParamMessageList.h"
#include "core/ZnTextId.h"
#include "kad/ZnKadBaseSession.h"

using namespace kadnet_test;
using K = CZnKadNetThread;

namespace {

class KadNetProtocol : public KadNetFixture {};

TEST_F(KadNetProtocol, ARefusedStoreAnswerHasItsExactBytes) {
    // A store from build 21: kind 289 (16-bit, little-endian) and result 37, no key 61.
    CZnParamMessage request = FromPeer(K::KAD_STORE_KEYWORD_REQUEST, Contact(Id(7, 7), 0x0A000001, 7000));
    // Build 21 is refused, while the "store keyword" case below is accepted with build 22, so the
    // limit lies between these two.
    request.SetParamUInt(PARAM_BUILD_NUMBER, 21);
    // The payload key is present but holds no bytes, so the request carries nothing to store.
    request.SetParamBinary(PARAM_PAYLOAD, "", 0);
    Deliver(request);
    ASSERT_EQ(net.sent.size(), 1u);
    ZnByteBuffer bytes;
    // The expected length byte 8 counts the whole message, header included. In each item's first
    // byte the high half is the type and the low half the key: 0x23 is type 2 (U16) with key 3,
    // 0x14 is type 1 (U8) with key 4. The values are 0x0121 = 289 and 0x25 = 37.
    CZnParamMessage::Encode(*LastSent(), bytes);
    // flags (set, little-endian), length 8, 2 items; U16 key 3 = 0x0121; U8 key 4 = 0x25.
    EXPECT_EQ(Hex(bytes), "03 08 02 23 21 01 14 25");
}

// One request and the answer it must bring. `numbers` holds just the numeric keys that differ
// between cases; text, id and binary keys are added in the test body by kind.
struct AnswerCase {
    const char* name;
    uint32_t kind;
    std::vector<std::pair<int32_t, uint32_t>> numbers; // further numeric keys of the request
    bool withTarget;
    uint32_t answerKind;
    std::vector<int32_t> answerKeys;
    // Compared only if the answer carries a result (key 4), so the ping and boot cases can leave
    // it at 0.
    uint32_t result = 0;
};

// Every case gets a new fixture, so the routing table, the sent list and the message counters
// start afresh. The expected counts of exactly one depend on that.
class KadNetAnswers : public KadNetFixture, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(KadNetAnswers, EachRequestIsAnsweredInItsLayout) {
    const AnswerCase& c = GetParam();
    CZnParamMessage request = FromPeer(c.kind, Contact(Id(7, 7), 0x0A000001, 7000));
    if (c.withTarget)
        request.SetParamUInt128(PARAM_TARGET_NODE_ID, Id(5, 5));
    for (const auto& [key, value] : c.numbers)
        request.SetParamUInt(key, value);
    // Adds the keys that do not fit into `numbers`. Ping, boot and node search fall to the
    // default, since sender, target and numbers are all they carry here.
    switch (c.kind) {
    case K::KAD_SEARCH_FILE_REQUEST:
        request.SetParamUInt128(PARAM_KEYWORD_ID, Id(3, 3));
        request.SetParamString(PARAM_SEARCH_TEXT, u"news");
        request.SetParamString(PARAM_OWNER_NAME, u"");
        break;
    case K::KAD_SEARCH_FILE_DETAIL_REQUEST:
        request.SetParamUInt128(PARAM_FILE_HASH, Id(4, 4));
        request.SetParamString(PARAM_NAME, u"n");
        request.SetParamString(PARAM_OWNER_NAME, u"o");
        break;
    case K::KAD_SEARCH_FILE_SOURCE_REQUEST: request.SetParamUInt128(PARAM_FILE_HASH, Id(4, 4)); break;
    case K::KAD_STORE_KEYWORD_REQUEST:
    case K::KAD_STORE_FILE_DETAIL_REQUEST:
    case K::KAD_STORE_FILE_SOURCE_REQUEST: request.SetParamBinary(PARAM_PAYLOAD, "", 0); break;
    default: break;
    }
    Deliver(request);
    // Has to stop the case on failure, because LastSent() is dereferenced right after it.
    ASSERT_EQ(net.sent.size(), 1u) << c.name;
    const CZnParamMessage& answer = *LastSent();
    EXPECT_EQ(answer.GetParamUInt(PARAM_MESSAGE_KIND), c.answerKind) << c.name;
    // Equality of the lists fixes both which keys are present and their order. The guarded checks
    // below therefore cannot hide a missing key: an expected key 4 that is absent already fails
    // here.
    EXPECT_EQ(KeysOf(answer), c.answerKeys) << c.name;
    // Guarded because some layouts leave the build out; a ping answer, for example, is only {3,
    // 61}.
    if (answer.HasParam(PARAM_BUILD_NUMBER)) {
        EXPECT_EQ(answer.GetParamUInt(PARAM_BUILD_NUMBER), 75u);
    }
    if (answer.HasParam(PARAM_RESULT)) {
        EXPECT_EQ(answer.GetParamUInt(PARAM_RESULT), c.result);
    }
    // Messages are counted per kind, with MessageCounterIndex() giving the slot. A refused store
    // is counted as well, as the last case shows.
    EXPECT_EQ(net.GetMessageCount(K::MessageCounterIndex(c.kind)), 1u);
}

// With an empty index; the table holds only the sender, which its own message put
// there, so key 13 names it where the request asks for close contacts.
INSTANTIATE_TEST_SUITE_P(
    Kinds, KadNetAnswers,
    ::testing::Values(
        AnswerCase{"ping", K::KAD_PING_REQUEST, {}, false, K::KAD_PING_RESPONSE, {3, 61}},
        AnswerCase{"boot", K::KAD_BOOT_REQUEST, {{PARAM_MAX_CONTACTS, 100}}, true, K::KAD_BOOT_RESPONSE, {3, 61, 5}},
        AnswerCase{"node", K::KAD_SEARCH_NODE_REQUEST, {{PARAM_MAX_CONTACTS, 20}}, true, K::KAD_SEARCH_NODE_RESPONSE,
                   {3, 61, 4, 5}},
        AnswerCase{"file", K::KAD_SEARCH_FILE_REQUEST, {{PARAM_MAX_FILE_RESULTS, 500}}, false,
                   K::KAD_SEARCH_FILE_RESPONSE, {3, 61, 105, 4, 5}},
        AnswerCase{"detail", K::KAD_SEARCH_FILE_DETAIL_REQUEST,
                   {{PARAM_MAX_CONTACTS, 20}, {PARAM_MAX_DETAIL_RESULTS, 300}}, false,
                   K::KAD_SEARCH_FILE_DETAIL_RESPONSE, {3, 61, 105, 4, 13}},
        AnswerCase{"source", K::KAD_SEARCH_FILE_SOURCE_REQUEST,
                   {{PARAM_MAX_CONTACTS, 20}, {PARAM_MAX_SOURCE_RESULTS, 500}}, false,
                   K::KAD_SEARCH_FILE_SOURCE_RESPONSE, {3, 61, 105, 4, 13}},
        AnswerCase{"store keyword", K::KAD_STORE_KEYWORD_REQUEST, {{PARAM_BUILD_NUMBER, 22}}, false,
                   K::KAD_STORE_KEYWORD_RESPONSE, {3, 61, 4}},
        AnswerCase{"store detail", K::KAD_STORE_FILE_DETAIL_REQUEST, {{PARAM_BUILD_NUMBER, 75}}, false,
                   K::KAD_STORE_FILE_DETAIL_RESPONSE, {3, 61, 4}},
        AnswerCase{"store source", K::KAD_STORE_FILE_SOURCE_REQUEST, {{PARAM_BUILD_NUMBER, 75}}, false,
                   K::KAD_STORE_FILE_SOURCE_RESPONSE, {3, 61, 4}},
        AnswerCase{"store refused", K::KAD_STORE_FILE_SOURCE_REQUEST, {{PARAM_BUILD_NUMBER, 21}}, false,
                   K::KAD_STORE_FILE_SOURCE_RESPONSE, {3, 4}, 37}),
    [](const ::testing::TestParamInfo<AnswerCase>& info) {
        // GoogleTest does not accept spaces in the name of a parameterized case, so "store
        // keyword" becomes "store_keyword". The names must also stay distinct after this change.
        std::string name = info.param.name;
        for (char& ch : name)
            if (ch == ' ')
                ch = '_';
        return name;
    });

// The asked count is raised to the minimum of its kind and limited by what the table holds: a boot
// request for 5 gets 10, one for 5000 gets all 61, a node search for 0 gets 1, and 7 stays 7.
TEST_F(KadNetProtocol, CloseContactsFollowTheAskedCountWithinItsBounds) {
    FillTable(60);
    struct Case {
        uint32_t kind;
        uint32_t asked;
        size_t expected;
    };
    // The boot answer gives at least 10, a node search at least 1; 61 contacts are known
    // (the sender joins the table with its first message).
    for (const Case& c : {Case{K::KAD_BOOT_REQUEST, 5, 10}, Case{K::KAD_BOOT_REQUEST, 5000, 61},
                          Case{K::KAD_SEARCH_NODE_REQUEST, 0, 1}, Case{K::KAD_SEARCH_NODE_REQUEST, 7, 7}}) {
        // The table is kept between the cases and only the sent list is emptied. The sender has
        // the same id each time, so it is added once and the total stays at 61.
        net.sent.clear();
        CZnParamMessage request = FromPeer(c.kind, Contact(Id(7, 7), 0x0A000001, 7000));
        request.SetParamUInt128(PARAM_TARGET_NODE_ID, Id(0x1000, 2));
        request.SetParamUInt(PARAM_MAX_CONTACTS, c.asked);
        Deliver(request);
        ASSERT_EQ(net.sent.size(), 1u);
        ZnParamMessageList records;
        const ZnByteBuffer& payload = LastSent()->GetParamBinary(PARAM_PAYLOAD);
        // The list reader returns the bytes it used. Equality with the unread count shows that the
        // payload is contact records to its end, with nothing after them.
        ASSERT_EQ(ReadParamMessageList(records, payload), payload.GetUnreadCount());
        EXPECT_EQ(size_t(records.GetCount()), c.expected) << c.kind << " asked " << c.asked;
    }
}

// Three deliveries: a boot request without its target, a message of kind 300, and a boot request
// that has its target but not its contact count.
TEST_F(KadNetProtocol, RequestsWithoutTargetOrWithUnknownKindGetNoAnswer) {
    CZnParamMessage boot = FromPeer(K::KAD_BOOT_REQUEST, Contact(Id(7, 7), 0x0A000001, 7000));
    boot.SetParamUInt(PARAM_MAX_CONTACTS, 100);
    Deliver(boot);
    CZnParamMessage other = FromPeer(300, Contact(Id(7, 7), 0x0A000001, 7000));
    Deliver(other);
    EXPECT_TRUE(net.sent.empty());
    // A required key missing (18 of a boot request): no answer, the exchange ends.
    CZnParamMessage missing = FromPeer(K::KAD_BOOT_REQUEST, Contact(Id(7, 7), 0x0A000001, 7000));
    missing.SetParamUInt128(PARAM_TARGET_NODE_ID, Id(5, 5));
    // Runs on a connection of its own, apart from the one that carried the first two messages.
    Deliver(missing, NewConnection(0x7F000006, 4000));
    EXPECT_TRUE(net.sent.empty());
    // net.closed is not cleared in between, so this count covers all three deliveries: just one of
    // them ends its connection.
    EXPECT_EQ(net.closed.size(), 1u);
}

// Appends the bytes by hand instead of using Deliver(), so that the cut can fall inside a message.
TEST_F(KadNetProtocol, MessagesSplitAcrossArrivalsAreHandledOnceComplete) {
    CZnParamMessage ping = FromPeer(K::KAD_PING_REQUEST, Contact(Id(7, 7), 0x0A000001, 7000));
    ZnByteBuffer bytes;
    CZnParamMessage::Encode(ping, bytes);
    CZnParamMessage::Encode(ping, bytes);
    // Encode() appends, so the buffer holds two equal pings and half of it is one whole ping. If a
    // ping took 20 bytes, the total would be 40 and the cut would fall at 23: the first ping
    // complete, plus 3 bytes of the second. Those 3 bytes must wait in the receive buffer for the
    // rest.
    const int32_t half = bytes.GetUnreadCount() / 2 + 3;
    connection->AppendReceivedData(bytes.GetReadPointer(), half);
    net.RunConnection_StateConnected(connection);
    EXPECT_EQ(net.sent.size(), 1u);
    connection->AppendReceivedData(bytes.GetReadPointer() + half, bytes.GetUnreadCount() - half);
    net.RunConnection_StateConnected(connection);
    EXPECT_EQ(net.sent.size(), 2u);
    EXPECT_EQ(connection->m_receiveBuffer.GetUnreadCount(), 0);
}

// Unlike an incomplete message, which waits for more bytes, input that cannot be decoded closes
// the connection at once and gets no answer.
TEST_F(KadNetProtocol, BytesThatDoNotDecodeEndTheExchange) {
    const uint8_t junk[] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0x01};
    connection->AppendReceivedData(junk, sizeof junk);
    net.RunConnection_StateConnected(connection);
    EXPECT_TRUE(net.sent.empty());
    ASSERT_EQ(net.closed.size(), 1u);
    EXPECT_EQ(net.closed[0], connection);
}

// --- the requests this node sends ---

TEST_F(KadNetProtocol, TheBootRequestNamesThisNodeAndAsksForAHundred) {
    // The target is this node's own id, so the node asked looks for contacts close to the one that
    // is joining. The kind is compared with the plain number 256, which ties the test to the value
    // on the wire and not to the constant.
    CZnParamMessage request;
    net.BuildBootRequest(request);
    EXPECT_EQ(KeysOf(request), (std::vector<int32_t>{3, 106, 61, 18}));
    EXPECT_EQ(request.GetParamUInt(PARAM_MESSAGE_KIND), 256u);
    EXPECT_EQ(request.GetParamUInt128(PARAM_TARGET_NODE_ID), Id(0x1000, 1));
    EXPECT_EQ(request.GetParamUInt(PARAM_MAX_CONTACTS), 100u);
    // Key 61 holds exactly this node's record.
    ZnParamMessageList records;
    ASSERT_GT(ReadParamMessageList(records, request.GetParamBinary(PARAM_CONTACT)), 0);
    ASSERT_EQ(records.GetCount(), 1);
}

// `command` picks the step of the session: 1 builds a lookup request, 2 the store itself.
// `otherLookup` gives the session a lookup target that differs from the object searched for.
struct SearchCase {
    int32_t type;
    int32_t command;
    bool otherLookup;
    uint32_t kind;
    std::vector<int32_t> keys;
};

TEST_F(KadNetProtocol, SearchAndStoreRequestsFollowTheirLayouts) {
    // A keyword store appears twice: command 1 gives the node search 272 that finds where to
    // store, command 2 the store 288. Node searches carry target key 106 in every case here, file
    // searches only when the lookup target is another id; compare the two SEARCHTYPE_FIND_FILE
    // rows.
    const SearchCase cases[] = {
        {SEARCHTYPE_FIND_NODE, 1, false, 272, {61, 3, 106, 18}},
        {SEARCHTYPE_FIND_EXACT_NODE, 1, false, 272, {61, 3, 106, 18}},
        {SEARCHTYPE_STORE_KEYWORD, 1, false, 272, {61, 3, 106, 18}},
        {SEARCHTYPE_FIND_FILE, 1, false, 274, {61, 3, 21, 31, 83, 65, 32, 18}},
        {SEARCHTYPE_FIND_FILE, 1, true, 274, {61, 3, 21, 106, 31, 83, 65, 32, 18}},
        {SEARCHTYPE_FIND_FILE_SOURCE, 1, true, 278, {61, 3, 22, 106, 33, 18}},
        {SEARCHTYPE_FIND_FILE_DETAIL, 1, false, 276, {61, 3, 22, 65, 23, 63, 18}},
        {SEARCHTYPE_STORE_FILE_SOURCE, 2, false, 292, {61, 3, 105, 5}},
        {SEARCHTYPE_STORE_FILE_DETAIL, 2, false, 290, {61, 3, 105, 5}},
        {SEARCHTYPE_STORE_KEYWORD, 2, false, 288, {61, 3, 105, 5}},
    };
    for (const SearchCase& c : cases) {
        // A new session per case, so a targetNodeId set for one case does not reach the next.
        CZnKadSession_Search session;
        session.searchType = c.type;
        session.targetObjectId = Id(3, 3);
        if (c.otherLookup)
            session.targetNodeId = Id(9, 9);
        session.targetKeyword = u"news";
        // Set for every type, yet only the layouts of command 2 carry it, as key 5.
        session.storePayload.WriteUInt8(1);
        CZnParamMessage request;
        ASSERT_TRUE(net.BuildSearchRequest(request, session, c.command)) << c.type;
        EXPECT_EQ(request.GetParamUInt(PARAM_MESSAGE_KIND), c.kind) << c.type;
        EXPECT_EQ(KeysOf(request), c.keys) << c.type;
        if (request.HasParam(PARAM_MAX_CONTACTS)) {
            EXPECT_EQ(request.GetParamUInt(PARAM_MAX_CONTACTS), 20u);
        }
        if (request.HasParam(PARAM_TARGET_NODE_ID)) {
            // Without a lookup target of its own, a node search falls back to the object's id,
            // here Id(3, 3).
            EXPECT_EQ(request.GetParamUInt128(PARAM_TARGET_NODE_ID), c.otherLookup ? Id(9, 9) : Id(3, 3));
        }
    }
    // A session left at its defaults has no search type with a layout, so building reports false.
    CZnKadSession_Search none;
    CZnParamMessage request;
    EXPECT_FALSE(net.BuildSearchRequest(request, none, 1));
}

// --- answers to this node's requests ---

TEST_F(KadNetProtocol, ABootAnswerFillsTheTableWithContactsAgedByOneHop) {
    // One hop takes 15 from the time to live and adds 15 to the age: 1000 and 5 become 985 and 20.
    // The contact that starts with 15 reaches 0 and is dropped. Of seven named contacts five
    // remain, and the sender makes six.
    std::vector<ZnKadContactInfo> named;
    for (uint32_t i = 0; i < 5; ++i)
        named.push_back(Contact(Id(0x2000 + i, i), 0x0A000100 + i, 7000, 1000, 5));
    named.push_back(Contact(Id(0x3000, 0), 0x0A000200, 7000, 15)); // runs out on the way
    named.push_back(net.GetLocalContact().GetContactInfo());          // this node itself
    CZnParamMessage answer = FromPeer(K::KAD_BOOT_RESPONSE, Contact(Id(7, 7), kPeerIp, kPeerPort));
    answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, Records(named));
    Deliver(answer);
    EXPECT_EQ(net.GetRoutingTable().CountContacts(), 6); // the sender and five named
    const CZnKadContact* first = net.GetRoutingTable().FindContact(Id(0x2000, 0));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetContactInfo().timeToLive, 985u);
    EXPECT_EQ(first->GetContactInfo().age, 20u);
    EXPECT_EQ(net.GetRoutingTable().FindContact(Id(0x3000, 0)), nullptr);
    // A boot exchange is over with its answer: the connection closes and nothing more is sent.
    ASSERT_EQ(net.closed.size(), 1u);
    EXPECT_TRUE(net.sent.empty());
}

TEST_F(KadNetProtocol, StoreAnswersCloseAndReportOnlySuccess) {
    // Result 0 and result 37 both end the exchange. Each gets a new connection and a cleared list,
    // so the count of 1 holds for each result on its own.
    for (uint32_t result : {0u, 37u}) {
        net.closed.clear();
        CZnParamMessage answer = FromPeer(K::KAD_STORE_FILE_DETAIL_RESPONSE, Contact(Id(7, 7), kPeerIp, kPeerPort));
        answer.SetParamUInt(PARAM_RESULT, result);
        Deliver(answer, NewConnection(kPeerIp, kPeerPort));
        EXPECT_EQ(net.closed.size(), 1u) << result;
    }
}

} // namespace
