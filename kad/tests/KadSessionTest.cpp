// Search and store sessions under a hand-moved clock: the managers' queue and
// limiter, the find and store phases' connection limits and ends, the finalize
// phase, the routing of what sessions send, and module search requests.
#include "KadNetTestUtil.h"

#include <algorithm>

#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "kad/ZnKadFile.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnKadKeyword.h"
#include "kad/ZnParamMessageWithFileGroup.h"
#include "kad/ZnParamMessageWithKeyword.h"
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/Clock.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Window.h"

using namespace kadnet_test;
using namespace platform;
using S = CZnKadSession_Search;

namespace {

// Steps run as if the program's modules ran; connections are created but not
// driven (no comm pool), so the test decides when they end.
class SessionNet : public CapturingKadNet {
public:
    bool CanRunSearchSteps() override { return true; }
    int32_t RunConnectionState(CZnBaseConnection*) override { return 0; }
    void SetSearchState(S& session, int32_t state) override {
        if (session.searchState != state)
            transitions.push_back(state);
        // The comparison has to come before this call: once the base class has stored the new
        // state, a change could no longer be told from a repeat.
        CZnKadNetThread::SetSearchState(session, state);
    }
    // Collects the changes of all sessions of this net, so a test clears it before the run it
    // wants to look at.
    std::vector<int32_t> transitions;
};

class KadSessions : public ::testing::Test {
protected:
    void SetUp() override {
        // The profile is shared by the whole process, which is why TearDown sets the flag back.
        GetAppProfile().SetIpv4Available(true);
        net.GetLocalContact().GetContactInfo() = Contact(Id(0x1000, 1), 0x7F000001, 5000);
        PeekMessageW(&drain, 0, 0, 0, 0); // makes this thread's queue
        DrainReplies();
    }
    void TearDown() override {
        DrainReplies();
        GetAppProfile().SetIpv4Available(false);
    }

    // Offers n contacts to the routing table, with ids that depend only on the index. The
    // multiplication wraps around in 64 bits and spreads the upper halves, so the contacts do not
    // all sit side by side. A second call offers the same contacts again.
    void FillTable(int n) {
        for (int i = 0; i < n; ++i) {
            auto* contact = new CZnKadContact;
            ZnKadContactInfo info = Contact(Id(0x9E3779B97F4A7C15ull * uint64_t(i + 1), uint64_t(i)),
                                            0x0A000000u + uint32_t(i), 6000);
            // The distance to the local node is worked out before attaching, so the record is
            // complete when the table receives it.
            UINT128::Xor(info.contactId, net.GetLocalContact().GetContactInfo().contactId, info.distance);
            contact->SetContactInfo(info);
            // The table takes ownership only when it accepts the contact. A refused one still
            // belongs to this function and has to be deleted here.
            if (!net.GetRoutingTable().AttachContact(contact, ZnKadRecordOrigin::Self))
                delete contact;
        }
    }

    // Every field is filled in before the session is handed over, because AddAndStartSearchSession
    // may run it at once: with an empty table it comes back with its find phase already finished.
    // From then on the net holds the session and the test only borrows the pointer.
    S* Start(int32_t slot, int32_t type, int32_t options = 0) {
        S* session = CZnKadNetThread::CreateSearchSession(type, Id(0x4242, 7));
        session->searchOptions = options;
        session->replyThread = GetCurrentThreadId();
        session->cookie = 9;
        session->finalNotifyId = 4175;
        // A keyword search needs two result objects: one for what the next report will carry, one
        // for everything found.
        if (type == SEARCHTYPE_FIND_FILE) {
            session->reportResult = std::make_unique<CZnKadKeyword>();
            session->finalResult = std::make_unique<CZnKadKeyword>();
        }
        return net.AddAndStartSearchSession(slot, session);
    }

    // Counts the connections of a session that are not stopped, over all its groups. The cast
    // relies on the groups holding master connections only.
    static size_t Live(S& session) {
        size_t n = 0;
        for (CZnBaseConnectionGroup* group : session.GetConnectionGroups()->GetGroups())
            for (CZnObject* c = group->GetFirstChild(); c; c = group->GetNextChild(c))
                if (static_cast<CZnMasterConnection*>(c)->GetConnectionState() != CZnMasterConnection::STATE_STOPPED)
                    ++n;
        return n;
    }
    // Plays the end of the connections, since RunConnectionState does nothing here. It changes
    // only their states; the session notices on its next run, so callers run it afterwards.
    static void StopAll(S& session) {
        for (CZnBaseConnectionGroup* group : session.GetConnectionGroups()->GetGroups())
            for (CZnObject* c = group->GetFirstChild(); c; c = group->GetNextChild(c))
                static_cast<CZnMasterConnection*>(c)->SetConnectionState(CZnMasterConnection::STATE_STOPPED);
    }

    // Messages posted to this thread: (message id, cookie).
    std::vector<std::pair<UINT, uint32_t>> DrainReplies() {
        // Empties the thread's queue. Each wParam names a body parked in the message table, which
        // is taken out and kept in `bodies`, so tests can look into it after the call. A message
        // without a body yields cookie 0 and a null entry.
        std::vector<std::pair<UINT, uint32_t>> out;
        MSG msg;
        while (PeekMessageW(&msg, 0, 0, 0, PM_REMOVE)) {
            std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(msg.wParam);
            out.emplace_back(msg.message, body ? body->GetParamUInt(PARAM_COOKIE) : 0u);
            bodies.push_back(std::move(body));
        }
        return out;
    }

    ManualClock clock;
    // Declared after the clock and before the net: the net is built with the manual clock in place
    // and destroyed while it is still there.
    ScopedClock scoped{clock};
    SessionNet net;
    MSG drain{};
    std::vector<std::unique_ptr<CZnParamMessage>> bodies;
};

// --------------------------------------------------------------- routing

LRESULT PlainProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool RegisterPlainWindowClass() {
    // The static initialiser registers the class once per process; later callers get the first
    // result instead of registering the same name again.
    static const bool registered = [] {
        WNDCLASSW wc;
        wc.lpfnWndProc = PlainProc;
        wc.lpszClassName = u"KadSessionTestWindow";
        return RegisterClassW(wc) != 0;
    }();
    return registered;
}

TEST_F(KadSessions, QueueLetsTwoSessionsPerWindowLeaveAndNeverUsesTheLimiterWhileFull) {
    // Empty table: a session that leaves the queue goes on to the find phase's end.
    S* a = Start(3, SEARCHTYPE_FIND_NODE);
    // Both passes of the first window go to the first two sessions, so the third stays queued
    // although the others are no longer searching.
    S* b = Start(3, SEARCHTYPE_FIND_NODE);
    S* c = Start(3, SEARCHTYPE_FIND_NODE);
    EXPECT_EQ(a->searchState, SEARCHSTATE_FIND_NODE_FINISHED);
    EXPECT_EQ(b->searchState, SEARCHSTATE_FIND_NODE_FINISHED);
    EXPECT_EQ(c->searchState, SEARCHSTATE_QUEUED);
    // The window is 2000 ms long: at 1999 the third session still waits, one millisecond later it
    // may leave.
    clock.Advance(1999);
    net.RunSessionManager(net.GetSessionManager(3));
    EXPECT_EQ(c->searchState, SEARCHSTATE_QUEUED);
    clock.Advance(1);
    net.RunSessionManager(net.GetSessionManager(3));
    EXPECT_NE(c->searchState, SEARCHSTATE_QUEUED);

    // One active place: queued sessions wait without spending the limiter.
    CZnKadSessionManager& manager = net.GetSessionManager(4);
    manager.maxActiveSessions = 1;
    manager.newSessionLimiter.Init(); // its window begins now
    // With contacts to ask and nobody answering, sessions stay in the find phase and keep their
    // active places. With an empty table they would pass through it at once.
    FillTable(5);
    S* active = Start(4, SEARCHTYPE_FIND_NODE);
    S* second = Start(4, SEARCHTYPE_FIND_NODE);
    S* third = Start(4, SEARCHTYPE_FIND_NODE);
    net.RunSessionManager(manager);
    EXPECT_EQ(active->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
    EXPECT_EQ(second->searchState, SEARCHSTATE_QUEUED);
    // Two places are now free, but the first session used one pass of this window and the second
    // takes the other. The third stays queued because of the limiter, not for want of a place. Had
    // the earlier refused attempt cost a pass, the second would be waiting too.
    manager.maxActiveSessions = 3;
    net.RunSessionManager(manager);
    EXPECT_EQ(second->searchState, SEARCHSTATE_FIND_NODE_PROCESSING); // limiter's second pass of the window
    EXPECT_EQ(third->searchState, SEARCHSTATE_QUEUED);
}

TEST_F(KadSessions, ManagersRefuseOnlyWhereRequestsAreChecked) {
    struct Case {
        int32_t slot;
        int32_t maxSessions;
    } cases[] = {{0, 100}, {2, 1000}, {3, 100}, {4, 1000}, {5, 1000}, {6, 2000}, {7, 500}, {13, 500}};
    for (const Case& c : cases)
        EXPECT_EQ(net.GetSessionManager(c.slot).maxSessions, c.maxSessions) << c.slot;
    // A manager that has not held a session has no group to count, and this must read as below the
    // limit.
    EXPECT_FALSE(net.IsSessionManagerReachedLimit(net.GetSessionManager(4))) << "no group yet";
}

TEST_F(KadSessions, FindPhaseOpensEightConnectionsPerWindowUpToTwentyAndEndsByTimeOut) {
    FillTable(50);
    S* s = Start(2, SEARCHTYPE_FIND_NODE);
    ASSERT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
    EXPECT_EQ(Live(*s), 8u);
    UINT128 own;
    // Candidates are keyed by their distance to the target, so the local node has to be looked up
    // by its XOR distance and not by its id.
    UINT128::Xor(s->GetLookupTarget(), net.GetLocalContact().GetContactInfo().contactId, own);
    EXPECT_FALSE(s->findCandidates.count(own) || s->findTried.count(own)) << "the local node is no candidate";
    // Eight connections were opened at the start. The next window adds eight more, the one after
    // only four because of the cap of twenty, and the last adds none although 30 of the 50
    // contacts are still untried.
    const size_t expected[] = {16, 20, 20};
    for (size_t want : expected) {
        clock.Advance(2000);
        net.RunSessionManager(net.GetSessionManager(2));
        EXPECT_EQ(Live(*s), want);
    }
    EXPECT_EQ(s->findTried.size(), 20u);
    // Nothing answers: the phase ends on the first pass 45 s or more after it began.
    clock.SetTick(s->stateChangeTick + 44999);
    net.RunSessionManager(net.GetSessionManager(2));
    EXPECT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
    clock.SetTick(s->stateChangeTick + 45000);
    net.RunSessionManager(net.GetSessionManager(2));
    EXPECT_EQ(s->searchState, SEARCHSTATE_FINALIZE_PROCESSING);

    // Finalize waits for the connections and closes them after 120 s.
    clock.SetTick(s->stateChangeTick + 119999);
    net.RunSessionManager(net.GetSessionManager(2));
    EXPECT_TRUE(net.closed.empty());
    // stateChangeTick moved when the finalize phase began, so the 120 s are counted from there and
    // not from the start of the search.
    clock.SetTick(s->stateChangeTick + 120000);
    net.RunSessionManager(net.GetSessionManager(2));
    EXPECT_EQ(net.closed.size(), 20u);
    // The net only recorded the close calls. The connections have to be marked stopped by hand
    // before the session can leave the finalize phase.
    StopAll(*s);
    net.RunSessionManager(net.GetSessionManager(2));
    EXPECT_EQ(s->searchState, SEARCHSTATE_STOPPED);
}

TEST_F(KadSessions, FindPhaseEndsAfterTheMinimumOnlyWithTenEffectiveAnswers) {
    struct Case {
        size_t effective;
        uint32_t endsAt;
    } cases[] = {{10, 10000}, {9, 45000}, {0, 45000}};
    for (const Case& c : cases) {
        clock.Advance(2000); // a new window of the manager's limiter
        FillTable(50);
        S* s = Start(2, SEARCHTYPE_FIND_NODE);
        ASSERT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
        // The answers are written straight into the set, since no connection is driven that could
        // bring one.
        for (size_t i = 0; i < c.effective; ++i)
            s->findEffective.insert(Id(1, i));
        for (uint32_t at : {c.endsAt - 1, c.endsAt}) {
            clock.SetTick(s->stateChangeTick + at);
            net.RunSession(s);
        }
        EXPECT_NE(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING) << c.effective;
        net.transitions.clear();
        // Brings the session to its end, so it takes up no active place when the next case starts.
        StopAll(*s);
        net.RunSession(s);
        EXPECT_EQ(s->searchState, SEARCHSTATE_STOPPED);
    }
}

// What the diagnosis dump shows of a lookup in its find phase: its type, state,
// candidates and tried contacts, timings, target and reply, and the result it has
// collected; a count of 0 shows no line, an unknown state its number.
TEST_F(KadSessions, TheDumpShowsALookupsTypeStateCandidatesAndProgress) {
    FillTable(50);
    S* s = Start(3, SEARCHTYPE_FIND_FILE, S::OPTION_THREAD | S::OPTION_SEARCH_LOCAL);
    ASSERT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
    s->targetKeyword = u"harbour";
    // Not a whole second on purpose: the state line shows 1500 ms, while the find phase line cuts
    // the same time down to 1 second.
    clock.Advance(1500);
    ZnStringList dump;
    net.InternalDumpInfo(dump, 0);
    std::vector<std::u16string> lines;
    for (const std::u16string& line : dump)
        lines.push_back(line);
    const auto has = [&](const std::u16string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    // Of the 50 contacts 8 have been tried, which leaves 42 candidates in the find phase; the
    // store phase still has all 50. The response id 0x9 is the cookie set by Start.
    const std::u16string expected[] = {
        u"Search Type:\tSEARCHTYPE_FIND_FILE",
        u"Search State:\tSEARCHSTATE_FIND_NODE_PROCESSING",
        u"Search State Changed:\t1500 ms ago",
        u"Candidate Contact in Find Phase:\t42",
        u"Tried Contact in Find Phase:\t8",
        u"Candidate Contact in Store Phase:\t50",
        u"Start Find Node:\t1 seconds ago",
        u"Timeout of Find Node:\t45 seconds",
        u"Minimum duration of Find Node:\t10 seconds",
        u"Timeout duration of Store Value:\t45 seconds",
        u"Minimum duration of Store Value:\t10 seconds",
        u"Target Object ID:\t" + Id(0x4242, 7).Format(),
        u"Search Options:\t34(0x22)",
        u"Response Object ID:\t0x9(9)",
        u"Target Keyword:\tharbour",
        u"Type:\tCZnKadKeyword", // the result collected so far
    };
    for (const std::u16string& line : expected)
        EXPECT_TRUE(has(line)) << std::string(line.begin(), line.end());
    // rfind with position 0 can match only at the start of a line, so this checks that no line
    // begins with the label, whatever value would follow it.
    for (const char16_t* absent : {u"Responsed Contact in Find Phase", u"Tried Contact in Store Phase", u"File Name"})
        for (const std::u16string& line : lines)
            EXPECT_NE(line.rfind(absent, 0), 0u) << std::string(line.begin(), line.end());

    // Written directly, past SetSearchState, and then dumped without running the session, which
    // would move it on from an unknown state.
    s->searchState = 77;
    ZnStringList unknown;
    s->DumpDetails(unknown, 0);
    bool named = false;
    for (const std::u16string& line : unknown)
        named = named || line == u"Search State:\tUnknown 77";
    EXPECT_TRUE(named);
}

TEST_F(KadSessions, EachTypeWalksItsStatesAndUnknownOnesEnd) {
    using V = std::vector<int32_t>;
    const V tail = {9, 10, 11, 12, 13};
    // The store types pass through every state from 5 on, the detail lookup enters at 8, and type
    // 0 or an unknown state goes straight to 11. All of them end at 13.
    struct Case {
        const char* name;
        int32_t type;
        int32_t forcedState; // -1: none
        V after;             // transitions after the find phase ended (state 4)
    } cases[] = {
        {"store detail", SEARCHTYPE_STORE_FILE_DETAIL, -1, {5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"store keyword", SEARCHTYPE_STORE_KEYWORD, -1, {5, 6, 7, 8, 9, 10, 11, 12, 13}},
        {"find detail", SEARCHTYPE_FIND_FILE_DETAIL, -1, {8, 9, 10, 11, 12, 13}},
        {"type 0", SEARCHTYPE_INIT, -1, {11, 12, 13}},
        {"unknown state", SEARCHTYPE_FIND_NODE, 77, {11, 12, 13}},
    };
    for (const Case& c : cases) {
        // Each case starts one session and two may leave the queue per window; without the move
        // the third case would stay queued.
        clock.Advance(2000); // a new window of the manager's limiter
        S* s = Start(2, c.type);
        ASSERT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_FINISHED) << c.name; // empty table
        EXPECT_TRUE(Live(*s) == 0);
        if (c.forcedState >= 0)
            s->searchState = c.forcedState;
        // Drops the states passed during the start, so the list holds only what follows.
        net.transitions.clear();
        // A single run is enough: with no connections to wait for, each state hands over to the
        // next within the same call.
        net.RunSession(s);
        EXPECT_EQ(net.transitions, c.after) << c.name;
    }
}

TEST_F(KadSessions, EmptyTableKeywordSearchSendsItsFinalNotifyToTheThread) {
    S* s = Start(3, SEARCHTYPE_FIND_FILE, S::OPTION_THREAD | S::OPTION_NOTIFY_THREAD | S::OPTION_SEARCH_LOCAL);
    // State 3 is missing because an empty table leaves nobody to ask: the find phase is finished
    // without having been entered.
    EXPECT_EQ(net.transitions, (std::vector<int32_t>{1, 2, 4}));
    net.RunSession(s);
    EXPECT_EQ(s->searchState, SEARCHSTATE_STOPPED);
    EXPECT_TRUE(net.sent.empty());
    const auto replies = DrainReplies();
    // One message only. The thread report option adds none, because no result arrived.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], std::make_pair(UINT(4175), 9u));
    // The notify is built before the session reaches its stopped state, so it carries the finalize
    // state. The body is there only because DrainReplies has just stored it.
    EXPECT_EQ(bodies.back()->GetParamUInt(PARAM_SEARCH_STATE), uint32_t(SEARCHSTATE_FINALIZE_FINISHED));
}

TEST_F(KadSessions, ReportsGoToTheWindowWhileItLivesElseTheThreadWithANonZeroCookie) {
    ASSERT_TRUE(RegisterPlainWindowClass());
    enum To { NOWHERE, WINDOW, THREAD };
    // Bits 0x10 and 0x100 select the window, 0x20 and 0x200 the thread. A window bit decides
    // first: 0x120 holds 0x100 and 0x20 and goes to the window, but once that is destroyed it goes
    // nowhere and does not fall back to the thread. A cookie of 0 stops either way, as does an
    // option value with none of these bits.
    struct Case {
        int32_t options;
        bool windowAlive;
        uint32_t cookie;
        To to;
    } cases[] = {
        {0x10, true, 5, WINDOW},   {0x100, true, 5, WINDOW},  {0x10, false, 5, NOWHERE}, {0x20, true, 5, THREAD},
        {0x200, false, 5, THREAD}, {0x120, false, 5, NOWHERE}, {0x120, true, 5, WINDOW}, {0x20, true, 0, NOWHERE},
        {0x10, true, 0, NOWHERE},  {0x4000, true, 5, NOWHERE}, {0, true, 5, NOWHERE},
    };
    for (const Case& c : cases) {
        HWND window = CreateWindowExW(0, u"KadSessionTestWindow", u"", 0, 0, nullptr);
        ASSERT_NE(window, 0u);
        // The session still gets the old handle, so the case is about a window that has gone, not
        // about a missing handle.
        if (!c.windowAlive)
            DestroyWindow(window);
        // A plain local object that no manager knows: sending needs only the options, the reply
        // targets and the cookie.
        S session;
        session.searchOptions = c.options;
        session.replyWindow = uint64_t(window);
        session.replyThread = GetCurrentThreadId();
        session.cookie = c.cookie;
        auto message = std::make_unique<CZnParamMessage>();
        message->SetParamUInt(PARAM_SEARCH_STATE, 3);
        const int32_t sent = net.SendSearchSessionResponseParamMessage(session, 4188, std::move(message));
        MSG msg{};
        std::vector<MSG> got;
        // A null window in the filter fetches both window and thread messages of this thread, and
        // the id range keeps out whatever creating the window may have queued.
        while (PeekMessageW(&msg, 0, 4188, 4188, PM_REMOVE))
            got.push_back(msg);
        EXPECT_EQ(sent != 0, c.to != NOWHERE) << c.options;
        ASSERT_EQ(got.size(), c.to == NOWHERE ? 0u : 1u) << c.options;
        if (!got.empty()) {
            // A message posted to a thread has no window, which is how the two routes are told
            // apart.
            EXPECT_EQ(got[0].hwnd, c.to == WINDOW ? window : HWND(0)) << c.options;
            std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(got[0].wParam);
            ASSERT_TRUE(body);
            // The test put only the search state into the message; the cookie was added on the way
            // out.
            EXPECT_EQ(body->GetParamUInt(PARAM_COOKIE), c.cookie);
        }
        if (c.windowAlive)
            DestroyWindow(window);
    }
}

TEST_F(KadSessions, KeywordSearchProgressRisesOverTheFindPhaseAndEndsAtHundred) {
    ASSERT_TRUE(RegisterPlainWindowClass());
    HWND window = CreateWindowExW(0, u"KadSessionTestWindow", u"", 0, 0, nullptr);
    ASSERT_NE(window, 0u);
    FillTable(30);
    // Built by hand instead of with Start, because the first progress value is sent while the
    // session is being started, and the window must be known by then.
    S* s = CZnKadNetThread::CreateSearchSession(SEARCHTYPE_FIND_FILE, Id(0x4242, 7));
    s->searchOptions = S::OPTION_WINDOW_PROGRESS;
    s->replyWindow = uint64_t(window);
    s->cookie = 2;
    s->reportResult = std::make_unique<CZnKadKeyword>();
    s->finalResult = std::make_unique<CZnKadKeyword>();
    s = net.AddAndStartSearchSession(3, s);
    ASSERT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
    // Both later times are measured from the beginning of the find phase, so its tick is kept.
    const uint32_t began = s->stateChangeTick;
    net.RunSession(s); // same value: not sent again
    clock.SetTick(began + 5000);
    net.RunSession(s);
    clock.SetTick(began + 45000); // the phase ends
    net.RunSession(s);
    StopAll(*s);
    net.RunSession(s);
    EXPECT_EQ(s->searchState, SEARCHSTATE_STOPPED);
    std::vector<std::pair<uint32_t, uint32_t>> progress;
    MSG msg{};
    while (PeekMessageW(&msg, window, MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST,
                        MSG_REPORT_SEARCH_FILE_PROGRESS_REQUEST, PM_REMOVE)) {
        std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(msg.wParam);
        ASSERT_TRUE(body);
        progress.emplace_back(body->GetParamUInt(PARAM_SEARCH_PROGRESS), body->GetParamUInt(PARAM_SEARCH_STATE));
    }
    // The find phase makes up the first half of the scale. The values fit 50 points spread over
    // its minimum of 10 s: 5000 ms give 25, and at 45000 ms the value is held at 50. That 50 still
    // goes out with state 3, before the session moves on; 100 follows in state 10.
    EXPECT_EQ(progress, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 3}, {25, 3}, {50, 3}, {100, 10}}));
    DestroyWindow(window);
}

// --------------------------------------------------------------- requests and reports

class KadSearchRequests : public KadSessions {
protected:
    // Puts a request where a handler expects it: the message table takes over the body and the
    // returned id travels as wParam, as with a posted message. The handler is called directly, so
    // nothing goes through the queue.
    WPARAM Park(std::unique_ptr<CZnParamMessage> request, UINT message) {
        return WPARAM(GetMessageObjectTable().StoreFor(request.release(), message, GetCurrentThreadId()));
    }
    // A complete detail request in which only the option bits vary. Cookie 31 and the final notify
    // id are what the answers are recognised by.
    std::unique_ptr<CZnParamMessage> DetailRequest(uint32_t options) {
        auto request = std::make_unique<CZnParamMessage>();
        request->SetParamUInt128(PARAM_FILE_HASH, Id(5, 5));
        request->SetParamString(PARAM_NAME, u"chan");
        request->SetParamString(PARAM_OWNER_NAME, u"owner");
        request->SetParamUInt(PARAM_FILE_KIND, 1);
        request->SetParamUInt(PARAM_SEARCH_FLAGS, options);
        request->SetParamUInt(PARAM_REPLY_THREAD, GetCurrentThreadId());
        request->SetParamUInt(PARAM_COOKIE, 31);
        request->SetParamUInt(PARAM_FINAL_NOTIFY_ID, MSG_SEARCH_FILE_DETAIL_RESPONSE);
        return request;
    }
    int32_t SessionsIn(int32_t slot) { return net.GetSessionManager(slot).CountSessions(); }
};

TEST_F(KadSearchRequests, DetailRequestsRunOrAreRefusedWithANotifyToTheThread) {
    // 0x4000 without a thread report bit: the session runs but its notify goes nowhere.
    net.OnSearchFileDetailRequest(Park(DetailRequest(0x4000), MSG_SEARCH_FILE_DETAIL_REQUEST));
    ASSERT_EQ(SessionsIn(4), 1);
    auto* s = DynamicDownCast<S>(net.GetSessionManager(4).GetSessionGroup()->GetFirstChild());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->searchType, SEARCHTYPE_FIND_FILE_DETAIL);
    EXPECT_EQ(s->fileName, u"chan");
    // The table is empty, so this one run takes the session to its end.
    net.RunSession(s);
    EXPECT_EQ(s->searchState, SEARCHSTATE_STOPPED);
    EXPECT_TRUE(DrainReplies().empty());

    // At the manager's limit the same request only gets its final notify {83}.
    net.GetSessionManager(4).maxSessions = 1;
    // The first session has stopped but still counts towards the limit of 1, so this request is
    // refused.
    net.OnSearchFileDetailRequest(Park(DetailRequest(0x4000), MSG_SEARCH_FILE_DETAIL_REQUEST));
    EXPECT_EQ(SessionsIn(4), 1);
    const auto replies = DrainReplies();
    // Unlike the finished session above, the refusal reaches the thread although the options hold
    // no thread bit.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], std::make_pair(UINT(4173), 31u));
    // The cookie alone: no session ran, so there is no search state to tell, unlike in the notify
    // of a session that did.
    EXPECT_EQ(KeysOf(*bodies.back()), std::vector<int32_t>{PARAM_COOKIE});
}

TEST_F(KadSearchRequests, ARequestMissingARequiredReplyKeyStartsNothing) {
    auto request = std::make_unique<CZnParamMessage>();
    request->SetParamString(PARAM_SEARCH_TEXT, u"news");
    request->SetParamString(PARAM_KEYWORD, u"news");
    request->SetParamUInt128(PARAM_KEYWORD_ID, Id(8, 8));
    // Bit 0x10 sends reports to a window, and this request names none. It must be turned down
    // before a session is created, as even a queued one would be counted below.
    request->SetParamUInt(PARAM_SEARCH_FLAGS, 0x10); // key 159 missing
    request->SetParamUInt(PARAM_COOKIE, 3);
    net.OnSearchFileRequest(Park(std::move(request), MSG_SEARCH_FILE_REQUEST));
    EXPECT_EQ(SessionsIn(3), 0);
}

TEST_F(KadSearchRequests, KeywordReportsCarryOnlyWhatArrivedSinceTheLastOne) {
    // Keeps the session in its find phase, so it can be run repeatedly without ending.
    FillTable(5);
    S* s = Start(3, SEARCHTYPE_FIND_FILE, S::OPTION_THREAD);
    ASSERT_EQ(s->searchState, SEARCHSTATE_FIND_NODE_PROCESSING);
    auto* report = DynamicDownCast<CZnKadKeyword>(s->reportResult.get());
    auto* final = DynamicDownCast<CZnKadKeyword>(s->finalResult.get());
    // Imitates an arriving result: the alias goes into both objects, and the flag tells the next
    // run that there is something to report.
    const auto arrive = [&](uint64_t hash) {
        for (CZnKadKeyword* k : {report, final})
            k->GetFileGroup(true)->FindOrCreateFileAlias(Id(hash, hash), 1, u"n", u"o", true);
        s->newResults = 1;
    };
    arrive(1);
    arrive(2);
    net.RunSession(s);
    // The first report emptied its object but left it in place, so `report` can be filled again
    // and the second message holds hash 3 alone.
    arrive(3);
    net.RunSession(s);
    net.RunSession(s); // nothing new: nothing sent
    DrainReplies();
    ASSERT_EQ(bodies.size(), 2u);
    std::vector<int32_t> counts;
    for (auto& body : bodies) {
        auto* withKeyword = dynamic_cast<CZnParamMessageWithKeyword*>(body.get());
        ASSERT_NE(withKeyword, nullptr);
        counts.push_back(withKeyword->GetKeyword().GetFileGroup(true)->GetCount());
    }
    EXPECT_EQ(counts, (std::vector<int32_t>{2, 1}));
    // The final result is not emptied by reports and keeps all three files.
    EXPECT_EQ(final->GetFileGroup(true)->GetCount(), 3);
}

TEST_F(KadSearchRequests, SourceResultsAreNotReportedWhileTheSourceCountIsZero) {
    FillTable(5);
    S* s = CZnKadNetThread::CreateSearchSession(SEARCHTYPE_FIND_FILE_SOURCE, Id(6, 6));
    s->searchOptions = S::OPTION_THREAD;
    s->replyThread = GetCurrentThreadId();
    s->cookie = 4;
    s->reportResult = std::make_unique<CZnKadFile>();
    s->finalResult = std::make_unique<CZnKadFile>();
    s = net.AddAndStartSearchSession(5, s);
    auto* report = DynamicDownCast<CZnKadFile>(s->reportResult.get());
    report->AddFileSource(Contact(Id(7, 7), 0x0A000001, 7000));
    // Set only once. The held-back report leaves the flag standing, so the later run sends it as
    // soon as the count is no longer zero.
    s->newResults = 1;
    net.RunSession(s);
    EXPECT_TRUE(DrainReplies().empty());
    // The count is a field of its own that adding a source does not raise, so it has to be set
    // here.
    report->sourceCount = 3;
    net.RunSession(s);
    const auto replies = DrainReplies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], std::make_pair(UINT(MSG_REPORT_SEARCH_FILE_SOURCE_RESULT_REQUEST), 4u));
}

TEST_F(KadSearchRequests, AFileDetailStoreStartsOneSessionPerFileWithAliasesAndNotifiesEach) {
    auto request = std::make_unique<CZnParamMessageWithFileGroup>();
    for (uint64_t h = 1; h <= 3; ++h)
        ASSERT_NE(request->GetFileGroup().FindOrCreateFileAlias(Id(h, h), 1, u"n", u"o", true), nullptr);
    request->GetFileGroup().FindOrCreateFile(Id(4, 4), true); // no alias: skipped
    request->SetParamUInt(PARAM_SEARCH_FLAGS, 0x4020);
    request->SetParamUInt(PARAM_REPLY_THREAD, GetCurrentThreadId());
    request->SetParamUInt(PARAM_COOKIE, 12);
    request->SetParamUInt(PARAM_FINAL_NOTIFY_ID, MSG_STORE_FILE_DETAIL_RESPONSE);
    CZnKadSessionManager& manager = net.GetSessionManager(2);
    // Sessions are counted as a difference, which stays right whatever the manager has already
    // seen.
    const uint64_t before = manager.totalSessions;
    net.OnStoreFileDetailRequest(Park(std::move(request), MSG_STORE_FILE_DETAIL_REQUEST));
    EXPECT_EQ(manager.totalSessions - before, 3u);
    std::vector<UINT128> stored;
    for (CZnObject* c = manager.GetSessionGroup()->GetFirstChild(); c; c = manager.GetSessionGroup()->GetNextChild(c)) {
        auto* session = DynamicDownCast<S>(c);
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->searchType, SEARCHTYPE_STORE_FILE_DETAIL);
        // Decoding works on a buffer of its own and not on the session's payload, which is still
        // to be stored.
        ZnByteBuffer payload = session->storePayload;
        CZnParamMessage record;
        ASSERT_GT(CZnParamMessage::Decode(record, payload, nullptr), 0);
        // The record must name the same file as the session looks up, otherwise it would be stored
        // under a foreign id.
        EXPECT_EQ(record.GetParamUInt128(PARAM_FILE_HASH), session->targetObjectId);
        stored.push_back(session->targetObjectId);
    }
    // Sessions are created in the order of the files in the group, and the file without an alias
    // leaves no trace.
    EXPECT_EQ(stored, (std::vector<UINT128>{Id(1, 1), Id(2, 2), Id(3, 3)}));
    for (int pass = 0; pass < 3; ++pass) { // the manager lets two leave the queue per window
        clock.Advance(2000);
        net.RunSessionManager(manager);
    }
    const auto replies = DrainReplies();
    // Every session sends its own notify with the cookie of the common request, so the same pair
    // comes three times. An empty table does not prevent it.
    EXPECT_EQ(replies, (std::vector<std::pair<UINT, uint32_t>>(3, {UINT(MSG_STORE_FILE_DETAIL_RESPONSE), 12u})));
}

// A stored source must be reachable where it said it is: its record is read back
// with the byte order it declares, and its addresses and ports come out unchanged.
TEST_F(KadSearchRequests, AStoredSourceRecordReadsBackWithItsOwnAddresses) {
    auto request = std::make_unique<CZnParamMessageWithFileGroup>();
    CZnKadFile* file = request->GetFileGroup().FindOrCreateFile(Id(6, 6), true);
    ASSERT_NE(file, nullptr);
    // Values whose bytes differ, so that a wrong order shows: port 15800 is 0x3DB8 and would come
    // back as 47165. The UDP port is one higher than the TCP port, so mixed-up lists show as well.
    ZnKadContactInfo self = Contact(Id(8, 8), 0x7F003D02, 15800);
    self.addresses.localIpv4.Add(0x7F003D02);
    self.addresses.localIpv4TcpPorts.Add(15800);
    self.addresses.localIpv4UdpPorts.Add(15801);
    file->AddFileSource(self);
    request->SetParamUInt(PARAM_SEARCH_FLAGS, 0x4200);
    request->SetParamUInt(PARAM_REPLY_THREAD, GetCurrentThreadId());
    request->SetParamUInt(PARAM_COOKIE, 13);
    request->SetParamUInt(PARAM_FINAL_NOTIFY_ID, MSG_STORE_FILE_SOURCE_RESPONSE);
    CZnKadSessionManager& manager = net.GetSessionManager(2);
    net.OnStoreFileSourceRequest(Park(std::move(request), MSG_STORE_FILE_SOURCE_REQUEST));
    // The file has a source but no alias, which is enough for a source store.
    auto* session = DynamicDownCast<S>(manager.GetSessionGroup()->GetFirstChild());
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->searchType, SEARCHTYPE_STORE_FILE_SOURCE);
    ZnByteBuffer payload = session->storePayload;
    CZnParamMessage record;
    // Starts at -1, so the 0 expected below can only come from the decoder.
    int32_t order = -1;
    ASSERT_GT(CZnParamMessage::Decode(record, payload, &order), 0);
    EXPECT_EQ(order, 0); // written in host order, as every message of this program
    // The source list is a binary value inside the record and holds encoded messages itself, so it
    // needs a second decoding with a byte order of its own.
    ZnByteBuffer sources = record.GetParamBinary(PARAM_FILE_SOURCE_LIST, true);
    CZnParamMessage source;
    int32_t sourceOrder = -1;
    ASSERT_GT(CZnParamMessage::Decode(source, sources, &sourceOrder), 0);
    ZnKadContactInfo read;
    // Takes the order found in the inner message, not that of the outer record, because the
    // addresses were written with the inner one.
    ZnKadContactInfo::ExtractParameters(nullptr, read, source, sourceOrder);
    EXPECT_EQ(read.contactId, self.contactId);
    EXPECT_EQ(read.addresses.localIpv4, self.addresses.localIpv4);
    EXPECT_EQ(read.addresses.localIpv4TcpPorts, self.addresses.localIpv4TcpPorts);
    EXPECT_EQ(read.addresses.localIpv4UdpPorts, self.addresses.localIpv4UdpPorts);
    EXPECT_EQ(read.addresses.outerIpv4, self.addresses.outerIpv4);
    EXPECT_EQ(read.addresses.outerIpv4UdpPorts, self.addresses.outerIpv4UdpPorts);
}

} // namespace
