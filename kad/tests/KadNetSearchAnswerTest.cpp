// What the answers to this node's searches bring into the running search session.
#include "KadNetTestUtil.h"

#include "core/ZnMessageIds.h"
#include "kad/ZnKadBaseSession.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeyword.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"

using namespace kadnet_test;
using namespace platform;
using K = CZnKadNetThread;

namespace {

// Feeds a peer's answers into a running search session and checks what reaches the session's
// result, its lookup lists, the routing table and the requester's message queue. Search() has to
// come first, since it sets `session` and returns the connection on which the answer is delivered.
// A test then gives the session the object to fill as reportResult, builds the message with
// Answer() and calls Deliver(). The session owns that object, so tests keep a raw pointer to read
// it afterwards.
class KadNetSearchAnswers : public KadNetFixture {
protected:
    // A search session of `type` with one connection to the peer, in state connected.
    CZnKadConnection_Search* Search(int32_t type) {
        session = DynamicDownCast<CZnKadSession_Search>(
            net.GetSessionManager(3).FindOrCreateSession(CZnKadSession_Search::GetThisClass()));
        session->searchType = type;
        // Puts the session in the middle of its lookup by hand, so an answer can arrive without a
        // request having been built or sent.
        session->searchState = SEARCHSTATE_FIND_NODE_PROCESSING;
        session->targetObjectId = Id(3, 3);
        auto* c = new CZnKadConnection_Search;
        c->m_connectionType = CZnMasterConnection::TYPE_ACTIVE;
        // The same address and port as in the contact that Answer() names, so the connection and
        // the message agree on the peer.
        c->m_remoteAddress = MakeIpv4SockAddr(kPeerIp, kPeerPort);
        EXPECT_NE(net.AddSessionConnection(*session, c), nullptr);
        // Set by hand once the session has the connection, as no real stream is opened that would
        // bring it to this state.
        c->SetConnectionState(CZnMasterConnection::STATE_CONNECTED);
        return c;
    }

    // The final `true` makes the alias's attributes travel inside the record. The keyword test
    // needs this, because the registration state it varies is one of them.
    static CZnParamMessage AliasRecord(const CZnKadFileAlias& alias) {
        CZnParamMessage record;
        AddParameters_FileInfo(record, alias, 0, true);
        return record;
    }

    // An accepted answer by default: build 75 and result 0. Tests set a key again to replace its
    // value, as the one for old builds does.
    CZnParamMessage Answer(uint32_t kind) {
        CZnParamMessage answer = FromPeer(kind, Contact(Id(7, 7), kPeerIp, kPeerPort));
        answer.SetParamUInt(PARAM_BUILD_NUMBER, 75);
        answer.SetParamUInt(PARAM_RESULT, 0);
        return answer;
    }

    // A detail answer's payload: one attribute of a day's lifetime.
    static void SetOneAttributePayload(CZnParamMessage& answer) {
        // An attribute is a message of its own, encoded into a buffer that becomes the payload.
        // Key 28 is the lifetime in seconds: 24 * 3600 = 86400.
        CZnParamMessage attribute;
        attribute.SetParamUInt(25, 1);
        attribute.SetParamUInt(26, 0);
        attribute.SetParamUInt(27, 0);
        attribute.SetParamUInt(28, 86400);
        attribute.SetParamString(29, u"x");
        ZnByteBuffer attributes;
        CZnParamMessage::Encode(attribute, attributes);
        answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, attributes);
    }

    // Null until Search() is called and replaced by each further call. It is borrowed from the
    // session manager and not deleted here.
    CZnKadSession_Search* session = nullptr;
};

TEST_F(KadNetSearchAnswers, KeywordResultsAreKeptOnlyForAliasesOpenToKeywordSearch) {
    struct Case {
        const char* name;
        bool withState;
        int64_t state;
        bool kept;
    };
    // The allowed states are single values, neither a range nor a bit test: 7 lies between 4 and
    // 16 and contains the bit of 4 (4 + 2 + 1), yet it is turned down. `withState` keeps a missing
    // attribute apart from a present one with a bad value.
    const Case cases[] = {{"no registration state", false, 0, false},
                          {"registered", true, 4, true},
                          {"registered, other allowed value", true, 16, true},
                          {"state not allowed", true, 7, false}};
    for (const Case& c : cases) {
        CZnKadConnection_Search* connection = Search(SEARCHTYPE_FIND_FILE);
        auto keyword = std::make_unique<CZnKadKeyword>();
        keyword->keywordId = Id(3, 3);
        // Taken before the move, since `keyword` is empty afterwards.
        CZnKadKeyword* result = keyword.get();
        session->reportResult = std::move(keyword);
        session->newResults = 0;
        CZnKadFileAlias alias;
        alias.fileHash = Id(0xA, 1);
        alias.fileType = 1;
        alias.fileName = u"channel";
        alias.ownerName = u"owner";
        // Present in every case, so an alias without a registration state is not dropped merely
        // for having no attributes.
        alias.AddSubAttribute(1, 0, 0, 0, 86400, CZnVariant(std::u16string(u"a channel")));
        if (c.withState) {
            CZnVariant state;
            state.SetInt(int32_t(c.state));
            alias.AddSubAttribute(K::kRegistrationAttribute, 0, 0, 0, 86400, state);
        }
        ZnByteBuffer records;
        CZnParamMessage::Encode(AliasRecord(alias), records);
        CZnParamMessage answer = Answer(K::KAD_SEARCH_FILE_RESPONSE);
        answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, records);
        Deliver(answer, connection);
        CZnKadFileGroup* files = result->GetFileGroup(false);
        // `false` means find only; with creation allowed the alias would exist after the call and
        // every case would look kept. The group itself may be null when nothing was added.
        const bool kept = files && files->FindOrCreateFileAliasOf(alias, false) != nullptr;
        EXPECT_EQ(kept, c.kept) << c.name;
        EXPECT_EQ(session->newResults, c.kept ? 1 : 0) << c.name;
        // The peer counts as an effective answerer even if its only alias was dropped; newResults
        // counts just what was kept.
        EXPECT_EQ(session->findEffective.size(), 1u) << c.name;
        EXPECT_EQ(net.closed.back(), connection) << c.name;
    }
}

TEST_F(KadNetSearchAnswers, AReportedSourceCountIsBelievedOnlyUpToItsBound) {
    struct Case {
        uint32_t reported;
        uint32_t expected;
    };
    // 12 passes unchanged. 4000000000 fits a uint32_t but is above the largest int32_t,
    // 2147483647, and is cut to the bound.
    for (const Case& c : {Case{12, 12}, Case{4000000000u, K::kMaxReportedSourceCount}}) {
        CZnKadConnection_Search* connection = Search(SEARCHTYPE_FIND_FILE_SOURCE);
        auto file = std::make_unique<CZnKadFile>();
        file->fileHash = Id(3, 3);
        CZnKadFile* result = file.get();
        session->reportResult = std::move(file);
        CZnParamMessage answer = Answer(K::KAD_SEARCH_FILE_SOURCE_RESPONSE);
        answer.SetParamUInt(PARAM_SOURCE_COUNT, c.reported);
        Deliver(answer, connection);
        EXPECT_EQ(result->sourceCount, c.expected);
    }
}

// The other alias has the same hash and type and differs only in its name, which is enough to make
// it a different one.
TEST_F(KadNetSearchAnswers, ADetailAnswerForAnotherAliasStillGivesItsContacts) {
    CZnKadConnection_Search* connection = Search(SEARCHTYPE_FIND_FILE_DETAIL);
    auto wanted = std::make_unique<CZnKadFileAlias>();
    wanted->fileHash = Id(3, 3);
    wanted->fileType = 1;
    wanted->fileName = u"wanted";
    CZnKadFileAlias* result = wanted.get();
    session->reportResult = std::move(wanted);
    CZnKadFileAlias other;
    other.fileHash = Id(3, 3);
    other.fileType = 1;
    other.fileName = u"other";
    CZnParamMessage answer = Answer(K::KAD_SEARCH_FILE_DETAIL_RESPONSE);
    AddParameters_FileInfo(answer, other, 0, false);
    // Gives the answer an attribute that could be taken over, so an empty result shows that it was
    // passed by.
    SetOneAttributePayload(answer);
    answer.SetParamBinaryFromBuffer(PARAM_RESULT_LIST, Records({Contact(Id(0x4000, 4), 0x0A000004, 7000)}));
    Deliver(answer, connection);
    EXPECT_FALSE(result->HasAttributes());
    EXPECT_EQ(session->newResults, 0);
    // The one candidate is the contact from PARAM_RESULT_LIST. The answering peer goes to
    // findResponded instead.
    EXPECT_EQ(session->findCandidates.size(), 1u);
    EXPECT_EQ(session->findResponded.size(), 1u);
    EXPECT_NE(net.GetRoutingTable().FindContact(Id(0x4000, 4)), nullptr);
    EXPECT_EQ(net.closed.back(), connection);
}

TEST_F(KadNetSearchAnswers, AnswersOfOldBuildsAreNotUsed) {
    CZnKadConnection_Search* connection = Search(SEARCHTYPE_FIND_FILE_SOURCE);
    CZnParamMessage answer = Answer(K::KAD_SEARCH_FILE_SOURCE_RESPONSE);
    answer.SetParamUInt(PARAM_BUILD_NUMBER, 21);
    // The same contact list that yields a candidate in the test above. Here it must yield none,
    // which shows that the build is checked before the contacts are used.
    answer.SetParamBinaryFromBuffer(PARAM_RESULT_LIST, Records({Contact(Id(0x4000, 4), 0x0A000004, 7000)}));
    Deliver(answer, connection);
    EXPECT_TRUE(session->findCandidates.empty());
    EXPECT_EQ(net.closed.back(), connection);
}

// The requester hears of results as the answer that brings them arrives, not at the
// session's next step: a keyword, a detail and a source answer are each reported
// before the session is stepped again.
TEST_F(KadNetSearchAnswers, ResultsAreReportedToTheRequesterAsTheirAnswerArrives) {
    MSG msg{};
    // Has to come before the first delivery: in the Win32 model, posting to a thread that has no
    // queue yet fails and the report would be lost.
    PeekMessageW(&msg, 0, 0, 0, 0); // makes this thread's queue
    CZnKadFileAlias alias;
    alias.fileHash = Id(3, 3);
    alias.fileType = 1;
    alias.fileName = u"channel";
    alias.ownerName = u"owner";
    alias.AddSubAttribute(1, 0, 0, 0, 86400, CZnVariant(std::u16string(u"a channel")));
    CZnVariant registered;
    // State 4 is one of those open to keyword search, so the keyword case is not filtered out.
    registered.SetInt(4);
    alias.AddSubAttribute(K::kRegistrationAttribute, 0, 0, 0, 86400, registered);

    struct Case {
        const char* name;
        int32_t type;
        UINT report;
    };
    const Case cases[] = {
        {"keyword", SEARCHTYPE_FIND_FILE, MSG_REPORT_SEARCH_FILE_RESULT_REQUEST},
        {"detail", SEARCHTYPE_FIND_FILE_DETAIL, MSG_REPORT_SEARCH_FILE_DETAIL_RESULT_REQUEST},
        {"source", SEARCHTYPE_FIND_FILE_SOURCE, MSG_REPORT_SEARCH_FILE_SOURCE_RESULT_REQUEST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZnKadConnection_Search* connection = Search(c.type);
        // Makes the session report by posting to this very thread, where the loop below can read
        // it. The cookie 9 must come back in each report.
        session->searchOptions = CZnKadSession_Search::OPTION_THREAD;
        session->replyThread = GetCurrentThreadId();
        session->cookie = 9;
        session->newResults = 0;
        CZnParamMessage answer;
        if (c.type == SEARCHTYPE_FIND_FILE) {
            auto keyword = std::make_unique<CZnKadKeyword>();
            keyword->keywordId = Id(3, 3);
            session->reportResult = std::move(keyword);
            answer = Answer(K::KAD_SEARCH_FILE_RESPONSE);
            ZnByteBuffer records;
            CZnParamMessage::Encode(AliasRecord(alias), records);
            answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, records);
        } else if (c.type == SEARCHTYPE_FIND_FILE_DETAIL) {
            // All four naming fields are copied, so the answer matches the wanted alias and its
            // attribute is taken over.
            auto wanted = std::make_unique<CZnKadFileAlias>();
            wanted->fileHash = alias.fileHash;
            wanted->fileType = alias.fileType;
            wanted->fileName = alias.fileName;
            wanted->ownerName = alias.ownerName;
            session->reportResult = std::move(wanted);
            answer = Answer(K::KAD_SEARCH_FILE_DETAIL_RESPONSE);
            AddParameters_FileInfo(answer, alias, 0, false);
            SetOneAttributePayload(answer);
        } else {
            auto file = std::make_unique<CZnKadFile>();
            file->fileHash = Id(3, 3);
            session->reportResult = std::move(file);
            answer = Answer(K::KAD_SEARCH_FILE_SOURCE_RESPONSE);
            answer.SetParamUInt128(PARAM_FILE_HASH, Id(3, 3));
            answer.SetParamUInt(PARAM_SOURCE_COUNT, 1);
            // In the payload of a source answer contacts are the results themselves; in
            // PARAM_RESULT_LIST they would be nodes for the lookup.
            answer.SetParamBinaryFromBuffer(PARAM_PAYLOAD, Records({Contact(Id(0x5000, 5), 0x0A000005, 7000)}));
        }
        Deliver(answer, connection);
        // Reporting sets the count back to 0. In the keyword test above, where no requester is
        // set, it stays at 1.
        EXPECT_EQ(session->newResults, 0);
        std::vector<UINT> posted;
        // Empties the queue, so the next case sees only its own reports. Each message carries its
        // body in wParam, and TakeProtocolMessage() hands over ownership, which frees it at the
        // end of the pass.
        while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
            std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(msg.wParam);
            posted.push_back(msg.message);
            // A missing body counts as cookie 0 and fails the comparison without being
            // dereferenced.
            EXPECT_EQ(body ? body->GetParamUInt(PARAM_COOKIE) : 0u, 9u);
        }
        // Exactly one report of the matching kind: a second one would fail as much as none.
        EXPECT_EQ(posted, std::vector<UINT>{c.report});
    }
}

} // namespace
