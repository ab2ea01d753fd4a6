// The database update queues and their sessions stepped on their own, with a
// recording environment in place of the Kad thread and a hand-moved clock: the
// queue's pass (fetch, start rate, concurrency, interval), its time-outs and
// recovery, and each session's path through the database and Kad.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include <algorithm>

#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnSettingsStore.h"
#include "core/tests/TempFolder.h"
#include "kad/ZnKadNetThread.h"
#include "kad/ZnDbFileUpdateQueue.h"
#include "kad/ZnDbFileUpdateSession.h"
#include "kad/ZnKadFileAlias.h"
#include "kad/ZnKadFileAliasGroup.h"
#include "kad/ZnKadFileAlias_DB.h"
#include "kad/ZnKadFileAlias_Kad.h"
#include "kad/ZnKadFileAttributeIds.h"
#include "kad/ZnKadFileGroup.h"
#include "kad/ZnParamMessageWithFileAlias.h"
#include "platform/Clock.h"
#include "platform/Utf.h"

using Queue = CZnDbFileUpdateQueue;
using Session = CZnDbFileUpdateSession;

namespace {

// One recorded Kad request: the session's file number and the node it was aimed at. A zero node
// means the search was not aimed at any particular registrar.
struct Call {
    int32_t fileNumber;
    UINT128 node;
};

// Stands in for everything a queue or session asks of its surroundings. The fields down to
// registerListCount are answers a test sets in advance; the ones after it count or list what was
// asked. No request is answered from here: the test plays the database or Kad itself by calling
// the On... methods of the queue or session.
class RecordingHost : public IZnDbFileUpdateHost {
public:
    bool running = true;
    bool connected = true;
    bool healthy = true;
    bool slotFree = true;
    bool searchSlotFree = true;
    // Result shared by the four Post methods. False means the message could not be handed over, so
    // no answer will follow.
    bool postsSucceed = true;
    // This node's own id. A test puts it among the registrars to make the node a registrar itself.
    UINT128 localId{0x55, 0x55};
    std::set<UINT128> registrars;
    // False makes CollectDbRegistrars fail, which ends a register session at its first Kad step.
    bool hasConfig = true;
    CZnKadFileAlias* localAlias = nullptr;
    int32_t registerListCount = 0;

    int32_t listPosts = 0;
    std::vector<int32_t> attrPosts;
    std::vector<int32_t> updatePosts;
    int32_t registerPosts = 0;
    std::vector<Call> kadFetches;
    std::vector<Call> detailStores;
    int32_t keywordStores = 0;
    int32_t configMerges = 0;

    bool IsDbUpdateRunning() override { return running; }
    bool IsDbUpdateConnected() override { return connected; }
    bool IsDbUpdateKadHealthy() override { return healthy; }
    const UINT128& GetDbUpdateLocalNodeId() override { return localId; }
    bool PostDbFetchFileList(Queue&) override { ++listPosts; return postsSucceed; }
    // Fills the list on the spot with 1 to registerListCount, with no message and no answer to
    // wait for. That is why one Run takes the register queue from its request straight to
    // processing.
    void CollectDbRegisterList(Queue& queue) override {
        queue.fileList.RemoveAll();
        for (int32_t i = 0; i < registerListCount; ++i)
            queue.fileList.Add(i + 1);
    }
    bool IsDbUpdateSlotFree(const Queue&) override { return slotFree; }
    bool IsDbUpdateSearchSlotFree() override { return searchSlotFree; }
    bool PostDbFetchFileAttr(Session& s) override { attrPosts.push_back(s.fileNumber); return postsSucceed; }
    bool PostDbUpdateFileAttr(Session& s, const CZnKadFileAlias&) override {
        updatePosts.push_back(s.fileNumber);
        return postsSucceed;
    }
    bool PostDbRegisterFile(Session&, const CZnKadFileAlias&) override { ++registerPosts; return postsSucceed; }
    // Leaves pendingCount alone, unlike the two stores below. A session that asks several
    // registrars still waits for all of its searches, so that count does not depend on this host.
    bool StartDbFetchKadFile(Session& s, const CZnKadFileAlias&, const UINT128& node) override {
        kadFetches.push_back({s.fileNumber, node});
        return true;
    }
    bool StartDbStoreFileDetail(Session& s, const CZnKadFileAlias&, const UINT128& node) override {
        detailStores.push_back({s.fileNumber, node});
        // A started store owes one OnKadStoreEnded, and the session stays in its wait state until
        // the count is used up. Without this increment the session would have nothing to wait for.
        ++s.pendingCount;
        return true;
    }
    bool StartDbStoreFileKeywords(Session& s, const CZnKadFileAlias&) override {
        ++keywordStores;
        ++s.pendingCount;
        return true;
    }
    void MergeDbConfigAlias(const CZnKadFileAlias&) override { ++configMerges; }
    CZnKadFileAlias* FindDbLocalAlias(const CZnKadFileAlias&) override { return localAlias; }
    // The set hands the registrars over in ascending id order whatever order a test listed them
    // in, and the register tests rely on that order.
    bool CollectDbRegistrars(const std::u16string&, std::set<UINT128>& out) override {
        out = registrars;
        return hasConfig;
    }
};

// A channel record with a registration status of `status`, `age` seconds old.
void FillChannel(CZnKadFileAlias& alias, int64_t status, uint32_t age = 0, uint32_t ttl = 3600) {
    // The register answer test looks for this same hash among the stores, so the two must stay
    // equal.
    alias.fileHash = UINT128(0x77, 0x1234);
    alias.fileType = 4; // registrable by its status alone
    alias.fileName = u"Channel";
    alias.ownerName = u"owner";
    CZnVariant value;
    value.SetInt(int32_t(status));
    // Status sits at level 0, with the age and time to live the caller chose. The two matter
    // separately: the usability rules look at the age for some statuses and at the time to live as
    // well.
    alias.AddSubAttribute(FILE_ATTR_STATUS, 0, 0, age, ttl, value);
}

// Gives each test a clock that moves by hand and a fresh host. Nothing runs in the background: a
// queue or session moves only when a test calls Run or delivers an answer.
class DbUpdateTest : public ::testing::Test {
protected:
    // Copies the built-in limits by hand, as these tests have no settings to load. A queue without
    // them would keep whatever its constructor gave it.
    void SetQueue(Queue& queue, int32_t index) {
        const Queue::Config& config = Queue::GetConfig(index);
        queue.fileSetType = config.fileSetType;
        queue.minimumUpdateIntervalSeconds = config.minimumUpdateIntervalSeconds;
        queue.maxConcurrentSessions = config.maxConcurrentSessions;
        queue.maxNewSessionsPerSecond = config.maxNewSessionsPerSecond;
    }
    // Takes a snapshot of the pointers, so a caller can step the sessions without walking the live
    // child list. The pointers are good only until a later pass removes ended sessions, so take a
    // new snapshot after each Run.
    static std::vector<Session*> Sessions(Queue& queue) {
        std::vector<Session*> out;
        if (auto* group = queue.GetSessionGroup(false))
            for (CZnObject* child = group->GetFirstChild(); child; child = group->GetNextChild(child))
                out.push_back(static_cast<Session*>(child));
        return out;
    }
    // A pass of the queue's list is running with `list` as its channels.
    void Fetched(Queue& queue, std::vector<int32_t> list) {
        // The first Run asks for the list, and leaves a queue that is already waiting as it is.
        // The second Run acts on the answer and starts the first sessions at the same clock time.
        // A failed ASSERT here returns from this helper only; the calling test goes on.
        queue.Run(host);
        ASSERT_EQ(queue.state, Queue::STATE_FETCH_LIST_WAIT);
        ZnIntArray array;
        for (int32_t uid : list)
            array.Add(uid);
        ASSERT_TRUE(queue.OnFetchFileList(0, array));
        queue.Run(host);
    }
    void Tick(Queue& queue) {
        // The clock moves before the Run, so the queue sees a full period gone by. The start rate
        // is per second and a period is 2 s, so a rate of 1 allows two starts per tick.
        clock.Advance(Queue::kRunPeriodMs);
        queue.Run(host);
    }

    platform::ManualClock clock;
    platform::ScopedClock scoped{clock};
    RecordingHost host;
};

// ------------------------------------------------------------------ queues

TEST_F(DbUpdateTest, QueueLimitsFromSettingsAndBuiltInTable) {
    // The queue's index and its file set type are different numbers: index 0 is type 1 and index 4
    // is type 5. The last row allows 100 starts a second but one session at a time, so concurrency
    // is what holds it back.
    const struct {
        int32_t index;
        const char16_t* label;
        int32_t type;
        int32_t interval;
        int32_t concurrent;
        int32_t rate;
    } kRows[] = {
        {0, u"Hot", 1, 120, 2, 1},      {1, u"Normal", 3, 300, 2, 1},    {2, u"All", 7, 600, 2, 1},
        {3, u"Config", 2, 300, 1, 1},   {4, u"Managed", 5, 120, 2, 1},   {5, u"Keywords", 6, 600, 2, 1},
        {6, u"New", 8, 600, 1, 100},
    };
    for (const auto& row : kRows) {
        const Queue::Config& config = Queue::GetConfig(row.index);
        EXPECT_EQ(std::u16string(config.label), row.label);
        EXPECT_EQ(config.fileSetType, row.type);
        EXPECT_EQ(config.minimumUpdateIntervalSeconds, row.interval);
        EXPECT_EQ(config.maxConcurrentSessions, row.concurrent);
        EXPECT_EQ(config.maxNewSessionsPerSecond, row.rate);
    }
}

TEST_F(DbUpdateTest, QueueWithAZeroLimitNeverLeavesInit) {
    Queue queue;
    SetQueue(queue, 0);
    queue.maxConcurrentSessions = 0;
    // Several ticks, so that a queue which merely starts late would be caught too.
    for (int i = 0; i < 3; ++i)
        Tick(queue);
    EXPECT_EQ(queue.state, Queue::STATE_INIT);
    EXPECT_EQ(host.listPosts, 0);
}

TEST_F(DbUpdateTest, QueueAsksForItsListOnlyWhileTheDatabaseIsThere) {
    // The first two rows hold the request back without posting. In the third the post is made and
    // fails, so the queue stays in the request state and can post again on a later Run instead of
    // waiting for an answer that cannot come.
    const struct {
        bool running, connected, postsSucceed;
        int32_t state;
        int32_t posts;
    } kCases[] = {
        {false, true, true, Queue::STATE_FETCH_LIST_REQUEST, 0},
        {true, false, true, Queue::STATE_FETCH_LIST_REQUEST, 0},
        {true, true, false, Queue::STATE_FETCH_LIST_REQUEST, 1}, // database module gone: tried again
        {true, true, true, Queue::STATE_FETCH_LIST_WAIT, 1},
    };
    for (const auto& c : kCases) {
        // The counters must start from zero for every row, so the whole host is replaced.
        RecordingHost fresh;
        host = fresh;
        host.running = c.running;
        host.connected = c.connected;
        host.postsSucceed = c.postsSucceed;
        Queue queue;
        SetQueue(queue, 1);
        queue.Run(host);
        EXPECT_EQ(queue.state, c.state);
        EXPECT_EQ(host.listPosts, c.posts);
    }
}

// Two sessions start inside Fetched, for 11 and 12; 13, 14 and 15 follow as places come free. Each
// ends on "no record", which counts as processed and does not fail the pass.
TEST_F(DbUpdateTest, HotListOfFiveRunsTwoAtATimeAndFetchesAgainAfterItsInterval) {
    Queue queue;
    SetQueue(queue, 0);
    Fetched(queue, {11, 12, 13, 14, 15});
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_PROCESSING);
    // The next fetch is due a full interval after the start of this pass, not after its end. With
    // 120 s the queue is still idle at passStart + 119 and asks again at passStart + 120.
    const int64_t passStart = queue.startUpdateTime;
    std::vector<size_t> inWork;
    // The cap of ten ticks keeps a queue that makes no progress from looping forever; the state
    // check after the loop then fails the test.
    for (int tick = 0; tick < 10 && queue.state == Queue::STATE_UPDATE_LIST_PROCESSING; ++tick) {
        inWork.push_back(Sessions(queue).size());
        EXPECT_LE(Sessions(queue).size(), 2u);
        // The database answers every record request with "no record": each session ends.
        for (Session* session : Sessions(queue))
            if (session->state == Session::STATE_FETCH_DB_FILE_WAIT)
                session->OnFetchFileAttr(host, 15, CZnKadFileAlias());
        Tick(queue);
    }
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_SUCCESS);
    EXPECT_EQ(host.attrPosts, (std::vector<int32_t>{11, 12, 13, 14, 15}));
    EXPECT_EQ(queue.sessionsStarted, 5);
    EXPECT_EQ(queue.processedCount, 5);
    EXPECT_EQ(inWork.front(), 2u);
    EXPECT_TRUE(Sessions(queue).empty());
    clock.SetUnixTimeMs((passStart + 119) * 1000);
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_SUCCESS);
    clock.SetUnixTimeMs((passStart + 120) * 1000);
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_WAIT);
    EXPECT_EQ(host.listPosts, 2);
}

TEST_F(DbUpdateTest, LostOrFailedListFailsThePassAndTheNextStartsOnSchedule) {
    // Result 1 from the database, or no answer at all (database stopped, module gone).
    for (const bool answered : {true, false}) {
        RecordingHost fresh;
        host = fresh;
        Queue queue;
        SetQueue(queue, 1); // 300 s
        queue.Run(host);
        ASSERT_EQ(queue.state, Queue::STATE_FETCH_LIST_WAIT);
        // No pass has started yet, so the interval counts from the request. Waiting out the
        // time-out therefore does not push the next attempt back: it still comes at asked + 300.
        const int64_t asked = queue.fetchRequestTime;
        if (answered) {
            // True means the answer was expected and taken, not that it was good. The failure code
            // shows in the state after the next Run.
            EXPECT_TRUE(queue.OnFetchFileList(1, ZnIntArray()));
        } else {
            // Stops one second short of the time-out to show the queue still waiting; the extra
            // second after it reaches the limit exactly.
            clock.Advance(uint32_t(Queue::kFetchListTimeoutSeconds - 1) * 1000);
            queue.Run(host);
            EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_WAIT);
            clock.Advance(1000);
        }
        queue.Run(host);
        EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_FAILED);
        // The failure does not cause a new request at once; the second post comes only when the
        // interval is over.
        EXPECT_EQ(host.listPosts, 1);
        // A late answer finds the queue no longer waiting and is dropped.
        EXPECT_FALSE(queue.OnFetchFileList(0, ZnIntArray()));
        clock.SetUnixTimeMs((asked + 299) * 1000);
        queue.Run(host);
        EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_FAILED);
        clock.SetUnixTimeMs((asked + 300) * 1000);
        queue.Run(host);
        EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_WAIT);
        EXPECT_EQ(host.listPosts, 2);
        // The queue is already waiting here, so this only delivers the answer. An empty list is a
        // valid one: the pass has nothing to start and ends in success, not failure.
        Fetched(queue, {});
        queue.Run(host);
        EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_SUCCESS);
        clock.Advance(1000);
    }
}

TEST_F(DbUpdateTest, DatabaseGoneMidPassFailsThePassAndTheNextStartsOnSchedule) {
    Queue queue;
    SetQueue(queue, 1); // 300 s
    Fetched(queue, {1, 2, 3, 4});
    const int64_t passStart = queue.startUpdateTime;
    ASSERT_EQ(Sessions(queue).size(), 2u);
    host.connected = false; // the database stopped; no answer will come
    // Brings the clock to one period short of the time-out, where the pass must still be in
    // progress. Of the two ticks after the loop, the first reaches the limit and the second gives
    // the queue another step to close the pass.
    for (int tick = 0; tick < int(Queue::kFetchListTimeoutSeconds * 1000 / Queue::kRunPeriodMs) - 1; ++tick)
        Tick(queue);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_PROCESSING);
    Tick(queue);
    Tick(queue);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_FAILED);
    EXPECT_TRUE(Sessions(queue).empty());
    host.connected = true;
    // A failed pass keeps the same schedule as a good one, counted from its start: nothing at 299
    // s, a new request at 300 s.
    clock.SetUnixTimeMs((passStart + 299) * 1000);
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_FAILED);
    clock.SetUnixTimeMs((passStart + 300) * 1000);
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_WAIT);
    EXPECT_EQ(host.listPosts, 2);
}

// A database that goes away and comes back within a pass fails the sessions it
// answered meanwhile: the pass ends failed, and the next one, on schedule, succeeds.
TEST_F(DbUpdateTest, DatabaseLostForAMomentFailsThePassAndTheNextSucceeds) {
    Queue queue;
    SetQueue(queue, 0); // 120 s
    Fetched(queue, {1});
    const int64_t passStart = queue.startUpdateTime;
    ASSERT_EQ(Sessions(queue).size(), 1u);
    Session* session = Sessions(queue)[0];
    ASSERT_EQ(session->state, Session::STATE_FETCH_DB_FILE_WAIT);
    // One Run with the connection down is enough to mark the pass. The answer that follows is the
    // same "no record" which ends a pass well in the five-channel test, yet here the pass ends
    // failed although the connection is back.
    host.connected = false;
    Tick(queue);
    host.connected = true;
    CZnKadFileAlias nothing;
    EXPECT_TRUE(session->OnFetchFileAttr(host, 15, nothing));
    Tick(queue);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_FAILED);
    EXPECT_TRUE(Sessions(queue).empty());
    clock.SetUnixTimeMs((passStart + 120) * 1000);
    queue.Run(host);
    ZnIntArray none;
    // The new pass starts clean: an empty list now ends in success, so the earlier loss does not
    // carry over.
    ASSERT_TRUE(queue.OnFetchFileList(0, none));
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_SUCCESS);
}

TEST_F(DbUpdateTest, StartsPerTickAreBoundedByRateAndConcurrencyNotByTheListLength) {
    // The first tick starts the smallest of the concurrency limit, twice the rate and the list
    // length. For 500 and 100 that is min(500, 200, 5000) = 200; for 500 and 1 it is 2; for 1 and
    // 100 it is 1.
    const struct {
        int32_t concurrent;
        int32_t rate;
        size_t firstTick;
    } kCases[] = {
        {1, 100, 1},   // the register queue's own limits: one at a time
        {500, 100, 200}, // 100 per second, stepped every 2 s
        {500, 1, 2},
    };
    for (const auto& c : kCases) {
        Queue queue;
        SetQueue(queue, 6);
        queue.maxConcurrentSessions = c.concurrent;
        queue.maxNewSessionsPerSecond = c.rate;
        host.registerListCount = 5000; // a flood of channels to register
        host.hasConfig = false;        // each session ends at its first Kad step
        queue.Run(host);
        EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_PROCESSING);
        EXPECT_EQ(Sessions(queue).size(), c.firstTick);
        EXPECT_EQ(queue.processedCount, int32_t(c.firstTick));
        Tick(queue);
        // After a second period at most the same number again may have been processed, for example
        // 400 of the 5000 in the second row. An upper bound is enough, since the point is that the
        // list length does not drive the work.
        EXPECT_LE(size_t(queue.processedCount), 2 * c.firstTick);
    }
}

TEST_F(DbUpdateTest, RegisterQueueDoesNotNeedTheDatabaseButNeedsAHealthyKad) {
    Queue queue;
    SetQueue(queue, 6);
    // The database is down for the whole test, and only the health of Kad decides. The list comes
    // from the node itself through CollectDbRegisterList, so no list request is ever posted.
    host.connected = false;
    host.healthy = false;
    host.registerListCount = 3;
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_FETCH_LIST_REQUEST);
    host.healthy = true;
    queue.Run(host);
    EXPECT_EQ(queue.state, Queue::STATE_UPDATE_LIST_PROCESSING);
    EXPECT_EQ(queue.fileList.GetCount(), 3);
    EXPECT_EQ(host.listPosts, 0);
}

TEST_F(DbUpdateTest, DumpNamesTypesAndStates) {
    Queue queue;
    SetQueue(queue, 4);
    // One Run takes the queue to its wait for the list, which is the state name looked for in the
    // dump.
    queue.Run(host);
    ZnStringList lines;
    queue.DumpDetails(lines, 0);
    std::u16string all;
    for (const std::u16string& line : lines)
        all += line + u"\n";
    EXPECT_NE(all.find(u"FILE_SET_TYPE_MANAGED"), std::u16string::npos);
    EXPECT_NE(all.find(u"STATE_FETCH_LIST_WAIT"), std::u16string::npos);
    EXPECT_NE(all.find(u"Maximum Concurrent Session Count"), std::u16string::npos);
    // A value outside the known ones is shown with its number, so a dump stays readable for a
    // damaged or newer state.
    EXPECT_EQ(Queue::GetStateName(42), u"Unknown 42");
    EXPECT_EQ(Queue::GetFileSetTypeName(9), u"Unknown 9");
}

// ------------------------------------------------------------------ sessions

class DbSessionTest : public DbUpdateTest {
protected:
    // A session of queue `index` created by its pass, stepped once.
    Session* NewSession(int32_t index, int32_t fileNumber = 7) {
        // The session is told nothing about its queue except by being added to that queue's group,
        // so the limits and type are set and the session is added before its first Run. The group
        // owns it from then on: tests free it with DeleteAllChildren, not with delete.
        SetQueue(queue, index);
        auto* session = new Session;
        session->fileNumber = fileNumber;
        queue.GetSessionGroup(true)->AddChild(session);
        session->Run(host);
        return session;
    }
    // Through the database's record (status `status`) to the Kad detail search.
    void ToKadSearch(Session* session, int64_t status = 2) {
        // OnFetchFileAttr moves the session on within the call, with no Run needed. It ends up
        // waiting for Kad, or still in the request state if the Kad slot is full, so the caller
        // checks the state.
        ASSERT_EQ(session->state, Session::STATE_FETCH_DB_FILE_WAIT);
        CZnKadFileAlias record;
        FillChannel(record, status);
        ASSERT_TRUE(session->OnFetchFileAttr(host, 0, record));
    }
    // Walks all three answers in the order the session demands: database record, Kad search,
    // database update. Any other order would be refused by the state check inside the On...
    // methods. The merged record has status 4 where the earlier ones had 2, so the two can be told
    // apart.
    void ToKadStore(Session* session) {
        ToKadSearch(session);
        ASSERT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_WAIT);
        CZnKadFileAlias found;
        FillChannel(found, 2);
        ASSERT_TRUE(session->OnKadSearchEnded(host, &found));
        ASSERT_EQ(session->state, Session::STATE_UPDATE_DB_FILE_WAIT);
        CZnKadFileAlias merged;
        FillChannel(merged, 4);
        ASSERT_TRUE(session->OnUpdateFileAttr(host, 0, merged));
    }

    // Shared by all sessions of a test, so a test that loops over cases must clear the group
    // between them.
    Queue queue;
};

TEST_F(DbSessionTest, DatabaseRecordThenKadThenDatabaseThenKad) {
    Session* session = NewSession(1);
    EXPECT_EQ(host.attrPosts, (std::vector<int32_t>{7}));
    ToKadSearch(session);
    EXPECT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_WAIT);
    ASSERT_EQ(host.kadFetches.size(), 1u);
    // Outside the register queue the search is not aimed at a registrar, so a single search with a
    // zero node is made.
    EXPECT_TRUE(UINT128::IsZero(host.kadFetches[0].node));
    CZnKadFileAlias found;
    FillChannel(found, 2);
    CZnVariant audience;
    audience.SetInt(40);
    // The database's record had no audience figure, so finding 40 in the session's Kad record
    // shows that it was taken from the search result.
    found.AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 0, 0, 0, 3600, audience);
    ASSERT_TRUE(session->OnKadSearchEnded(host, &found));
    EXPECT_EQ(session->state, Session::STATE_UPDATE_DB_FILE_WAIT);
    EXPECT_EQ(host.updatePosts, (std::vector<int32_t>{7}));
    EXPECT_EQ(session->GetKadAlias(false)->GetAttributeInt(FILE_ATTR_AUDIENCE_NUM, true), 40);
    CZnKadFileAlias merged;
    FillChannel(merged, 4);
    merged.AddSubAttribute(FILE_ATTR_AUDIENCE_NUM, 0, 0, 0, 3600, audience);
    ASSERT_TRUE(session->OnUpdateFileAttr(host, 0, merged));
    // The database's merged record is what goes to Kad.
    EXPECT_EQ(session->state, Session::STATE_UPDATE_KAD_FILE_WAIT);
    // The database copy is gone once its merged record has become the one for Kad. Status 4 comes
    // from that merge; the search had returned 2.
    EXPECT_EQ(session->GetDbAlias(false), nullptr);
    EXPECT_EQ(session->GetKadAlias(false)->GetAttributeInt(FILE_ATTR_STATUS, true), 4);
    EXPECT_EQ(host.detailStores.size(), 1u);
    EXPECT_EQ(host.keywordStores, 0); // the normal queue stores no keywords
    EXPECT_EQ(host.configMerges, 0);
    // The single detail store was the only thing pending, so this answer completes the work. The
    // Run after it lets the session come to its end.
    EXPECT_TRUE(session->OnKadStoreEnded());
    session->Run(host);
    EXPECT_TRUE(session->IsStopped());
}

TEST_F(DbSessionTest, WhatEachQueueStores) {
    // The details go to Kad from each of these queues; keywords only from 0, 4 and 5, and the
    // local configuration is merged only from 3. Queue 6 is left out because its sessions take the
    // registrar path instead.
    const struct {
        int32_t queue;
        int32_t keywordStores;
        int32_t configMerges;
    } kCases[] = {{0, 1, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 1}, {4, 1, 0}, {5, 1, 0}};
    for (const auto& c : kCases) {
        RecordingHost fresh;
        host = fresh;
        Session* session = NewSession(c.queue);
        ToKadStore(session);
        EXPECT_EQ(session->state, Session::STATE_UPDATE_KAD_FILE_WAIT) << c.queue;
        EXPECT_EQ(host.detailStores.size(), 1u) << c.queue;
        EXPECT_EQ(host.keywordStores, c.keywordStores) << c.queue;
        EXPECT_EQ(host.configMerges, c.configMerges) << c.queue;
        // One pending store for the details and one more where keywords go out too: 2 for queue 0,
        // 1 for queue 1. Merging the configuration waits for nothing and does not count.
        EXPECT_EQ(session->pendingCount, 1 + c.keywordStores);
        queue.GetSessionGroup(false)->DeleteAllChildren();
    }
}

TEST_F(DbSessionTest, StatusDecidesWhetherTheChannelTakesPart) {
    constexpr uint32_t kDay = 86400;
    // Status 2 is usable even ten days old with a time to live of one hour, so age is not held
    // against the time to live there; status 1 at the same age is not. The last two rows mark the
    // shortest time to live accepted: 599 s is refused, 600 s passes.
    const struct {
        int64_t status;
        uint32_t age;
        uint32_t ttl;
        bool usable;
    } kCases[] = {
        {2, 10 * kDay, 3600, true},  {1, 10 * kDay, 3600, false}, {3, 8 * kDay, 3600, false},
        {0, 6 * kDay, 3600, true},   {4, 0, 599, false},          {4, 0, 600, true},
    };
    for (const auto& c : kCases) {
        CZnKadFileAlias alias;
        FillChannel(alias, c.status, c.age, c.ttl);
        EXPECT_EQ(Session::IsStatusUsable(alias), c.usable) << c.status << " " << c.age << " " << c.ttl;
    }
    CZnKadFileAlias none;
    EXPECT_FALSE(Session::IsStatusUsable(none));
    CZnKadFileAlias text;
    FillChannel(text, 2);
    CZnVariant word;
    word.SetString(u"two");
    // FillChannel has already put a number at this level, so it is removed first and the text is
    // then the only status present. A status that is not a number makes the channel unusable.
    text.RemoveSubAttribute(FILE_ATTR_STATUS, 0, 0);
    text.AddSubAttribute(FILE_ATTR_STATUS, 0, 0, 0, 3600, word);
    EXPECT_FALSE(Session::IsStatusUsable(text));

    // A record without a usable status ends the session before Kad is asked.
    Session* session = NewSession(0);
    CZnKadFileAlias stale;
    FillChannel(stale, 1, 10 * kDay);
    ASSERT_TRUE(session->OnFetchFileAttr(host, 0, stale));
    EXPECT_TRUE(session->IsStopped());
    EXPECT_TRUE(host.kadFetches.empty());
}

TEST_F(DbSessionTest, LostOrFailedDatabaseAnswersEndTheSession) {
    // Failure and silence are each tried at both database waits. The expected outcome is the same
    // in all four: the session stops and nothing is stored in Kad.
    const struct {
        bool atUpdate;
        bool answered; // with a failure; else never
    } kCases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const auto& c : kCases) {
        RecordingHost fresh;
        host = fresh;
        Session* session = NewSession(0);
        // Goes by hand as far as the wait for the database update, since ToKadStore would answer
        // that update as well.
        if (c.atUpdate) {
            ToKadSearch(session);
            CZnKadFileAlias found;
            FillChannel(found, 2);
            session->OnKadSearchEnded(host, &found);
            ASSERT_EQ(session->state, Session::STATE_UPDATE_DB_FILE_WAIT);
        }
        if (c.answered) {
            if (c.atUpdate)
                session->OnUpdateFileAttr(host, 1, CZnKadFileAlias());
            else
                session->OnFetchFileAttr(host, 15, CZnKadFileAlias());
        } else {
            clock.Advance(uint32_t(Session::kDbAnswerTimeoutSeconds - 1) * 1000);
            session->Run(host);
            EXPECT_FALSE(session->IsStopped());
            clock.Advance(1000);
            session->Run(host);
        }
        EXPECT_TRUE(session->IsStopped());
        EXPECT_TRUE(host.detailStores.empty()); // Kad is not touched
        queue.GetSessionGroup(false)->DeleteAllChildren();
    }
}

TEST_F(DbSessionTest, AFullSlotHoldsTheSessionUntilAPlaceIsFree) {
    // A full slot is no failure. The session stays in its request state over any number of Runs
    // and goes on at the first Run that finds a place.
    host.slotFree = false;
    Session* session = NewSession(0);
    ToKadSearch(session);
    EXPECT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_REQUEST);
    session->Run(host);
    EXPECT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_REQUEST);
    host.slotFree = true;
    session->Run(host);
    EXPECT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_WAIT);
    CZnKadFileAlias found;
    FillChannel(found, 2);
    // The slot fills up again between the search and the store. The database update in between
    // needs no slot and goes through, and the session is then held a second time, before its
    // store.
    host.slotFree = false;
    session->OnKadSearchEnded(host, &found);
    CZnKadFileAlias merged;
    FillChannel(merged, 4);
    session->OnUpdateFileAttr(host, 0, merged);
    EXPECT_EQ(session->state, Session::STATE_UPDATE_KAD_FILE_REQUEST);
    host.slotFree = true;
    session->Run(host);
    EXPECT_EQ(session->state, Session::STATE_UPDATE_KAD_FILE_WAIT);
}

TEST_F(DbSessionTest, AnswersForAnotherStateAreDropped) {
    // This session is waiting for the database's record, so the other three answers, which belong
    // to later states, must be refused without changing the state or touching the host.
    Session* session = NewSession(0);
    EXPECT_FALSE(session->OnUpdateFileAttr(host, 0, CZnKadFileAlias()));
    EXPECT_FALSE(session->OnKadSearchEnded(host, nullptr));
    EXPECT_FALSE(session->OnKadStoreEnded());
    EXPECT_EQ(session->state, Session::STATE_FETCH_DB_FILE_WAIT);
}

class DbRegisterTest : public DbSessionTest {
protected:
    // The register queue's copy of a channel to register.
    int32_t AddCopy() {
        CZnKadFileAlias channel;
        FillChannel(channel, 0);
        CZnKadFileAlias* copy = queue.GetRegisterFiles(true)->FindOrCreateFileAliasOf(channel, true);
        // Sessions of the register queue find their channel by this object index, which takes the
        // place of the database's file number. It must be allocated before the session is created
        // with it.
        copy->AllocateObjectIndex();
        return int32_t(copy->GetObjectIndex());
    }
};

TEST_F(DbRegisterTest, ThreeRegistrarsElsewhereAreAskedAndEachGetsTheChannel) {
    SetQueue(queue, 6);
    host.registrars = {UINT128(3, 0), UINT128(1, 0), UINT128(2, 0)};
    Session* session = NewSession(6, AddCopy());
    // There is no database record to fetch first: the session begins with the Kad searches, one
    // for each registrar.
    EXPECT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_WAIT);
    ASSERT_EQ(host.kadFetches.size(), 3u);
    EXPECT_EQ(host.kadFetches[0].node, UINT128(1, 0)); // ascending ids
    EXPECT_EQ(host.kadFetches[2].node, UINT128(3, 0));
    // A search that found nothing still counts as an answer. The session moves on only after the
    // third, whatever the first two brought.
    EXPECT_TRUE(session->OnKadSearchEnded(host, nullptr));
    EXPECT_TRUE(session->OnKadSearchEnded(host, nullptr));
    EXPECT_EQ(session->state, Session::STATE_FETCH_KAD_FILE_WAIT);
    CZnKadFileAlias found;
    FillChannel(found, 0);
    EXPECT_TRUE(session->OnKadSearchEnded(host, &found));
    EXPECT_EQ(session->state, Session::STATE_UPDATE_KAD_FILE_WAIT);
    EXPECT_EQ(host.detailStores.size(), 3u);
    EXPECT_EQ(session->pendingCount, 3);
    EXPECT_EQ(host.registerPosts, 0);
    // Each store reports its own end. The last of the three moves the session to success within
    // the call.
    for (int i = 0; i < 3; ++i)
        session->OnKadStoreEnded();
    EXPECT_EQ(session->state, Session::STATE_UPDATE_KAD_FILE_SUCCESS);
}

TEST_F(DbRegisterTest, ARegistrarNodeSendsTheChannelToItsOwnDatabase) {
    SetQueue(queue, 6);
    host.registrars = {UINT128(1, 0), host.localId};
    Session* session = NewSession(6, AddCopy());
    // Being a registrar itself outweighs the other registrar in the set: neither a search nor a
    // store goes to it. The session ends as soon as the post is made and does not wait for the
    // reply, which reaches the Kad thread as MSG_REGISTER_FILE_RESPONSE.
    EXPECT_TRUE(host.kadFetches.empty());
    EXPECT_EQ(host.registerPosts, 1);
    EXPECT_TRUE(session->IsStopped());
}

// A registrar whose database is not connected yet (it connects once the program
// runs, or again after a loss) holds the channel until it is, within the time a
// database answer may take; after that the session ends and the next pass tries again.
TEST_F(DbRegisterTest, ARegistrarWaitsForItsDatabaseWithinTheAnswerTimeOut) {
    SetQueue(queue, 6);
    host.registrars = {host.localId};
    host.connected = false;
    Session* waiting = NewSession(6, AddCopy());
    // The session holds in the request state before its store, the same state a full slot would
    // keep it in, until the database is connected.
    EXPECT_EQ(waiting->state, Session::STATE_UPDATE_KAD_FILE_REQUEST);
    clock.Advance(uint32_t(Session::kDbAnswerTimeoutSeconds - 1) * 1000);
    waiting->Run(host);
    EXPECT_EQ(host.registerPosts, 0);
    host.connected = true;
    waiting->Run(host);
    EXPECT_EQ(host.registerPosts, 1);
    EXPECT_TRUE(waiting->IsStopped());

    host.connected = false;
    // The clock is already well past the first session's start, so this one staying alive for the
    // same time shows that the limit counts per session. The post count stays at 1: the channel
    // was given up, not sent.
    Session* abandoned = NewSession(6, AddCopy());
    clock.Advance(uint32_t(Session::kDbAnswerTimeoutSeconds - 1) * 1000);
    abandoned->Run(host);
    EXPECT_FALSE(abandoned->IsStopped());
    clock.Advance(1000);
    abandoned->Run(host);
    EXPECT_EQ(host.registerPosts, 1);
    EXPECT_TRUE(abandoned->IsStopped());
}

TEST_F(DbRegisterTest, NoOwnerConfigurationOrNoCopyEndsTheSession) {
    SetQueue(queue, 6);
    host.hasConfig = false;
    EXPECT_TRUE(NewSession(6, AddCopy())->IsStopped());
    host.hasConfig = true;
    host.registrars = {UINT128(1, 0)};
    // An index with no copy behind it, as when the copy has gone since the list was made, ends the
    // session before any search.
    EXPECT_TRUE(NewSession(6, 0x7FFFFFF)->IsStopped()); // an index naming no copy
    EXPECT_TRUE(host.kadFetches.empty());
}

} // namespace

// ------------------------------------------------------------------ the Kad thread's view

namespace {

std::vector<std::u16string> SummaryOf(CZnKadNetThread& net) {
    ZnStringList lines;
    net.InternalGetSummary(lines);
    std::vector<std::u16string> out;
    for (const std::u16string& line : lines)
        out.push_back(line);
    return out;
}

// Compares whole lines, so labels, counts and the grouping of digits must match exactly.
bool HasLine(const std::vector<std::u16string>& lines, const std::u16string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

} // namespace

TEST(KadDbUpdateSummary, AQueueShowsItsRowsOnceItStartedASession) {
    // The expected lines are the built-in English labels, so the table is loaded first.
    LoadBuiltInStringTable(GetAppProfile());
    CZnKadNetThread net;
    Queue& hot = net.GetDbUpdateQueues().GetQueue(0);
    EXPECT_FALSE(HasLine(SummaryOf(net), u"Processed Files(Hot): 0(add up: 0)"));
    hot.fileList.Add(5);
    hot.fileList.Add(6);
    // The figures are set by hand and no queue runs. In the processed row the first number is
    // processedCount and the second sessionsStarted, shown with digit grouping as 1,234. The
    // session row counts the children of the group, here the one added below.
    hot.processedCount = 1;
    hot.sessionsStarted = 1234;
    auto* session = new Session;
    hot.GetSessionGroup(true)->AddChild(session);
    const std::vector<std::u16string> lines = SummaryOf(net);
    EXPECT_TRUE(HasLine(lines, u"Total Files(Hot): 2"));
    EXPECT_TRUE(HasLine(lines, u"Processed Files(Hot): 1(add up: 1,234)"));
    EXPECT_TRUE(HasLine(lines, u"Update Session Count (Hot): 1(add up: 1)"));
    // The normal queue has started no session, so its rows are left out even though the hot
    // queue's are shown.
    EXPECT_FALSE(HasLine(lines, u"Total Files(Normal): 0"));
    // The dump names every queue.
    ZnStringList dump;
    net.InternalDumpInfo(dump, 0);
    int32_t queues = 0;
    // Adds 1 for each line that names a file set type; one such line per queue gives 7.
    for (const std::u16string& line : dump)
        queues += line.find(u"FILE_SET_TYPE_") != std::u16string::npos;
    EXPECT_EQ(queues, 7);
}

// A language file replaces the queue rows' labels like every other summary label:
// the queue's name, "Update %1" of its session manager and the queue's own rows.
TEST(KadDbUpdateSummary, TheQueueRowsAreTranslatedByTheStringTable) {
    ZnAppProfile& profile = GetAppProfile();
    LoadBuiltInStringTable(profile);
    CZnKadNetThread net;
    Queue& hot = net.GetDbUpdateQueues().GetQueue(0);
    hot.fileList.Add(5);
    // The queue's rows appear only once it has started a session, so without this the total row
    // would be missing.
    hot.sessionsStarted = 1;
    net.GetSessionManager(CZnKadDbUpdateQueues::GetSessionManagerIndex(0)).totalSessions = 3;
    EXPECT_TRUE(HasLine(SummaryOf(net), u"Update Hot Sessions: 0(add up: 3)"));
    EXPECT_TRUE(HasLine(SummaryOf(net), u"Total Files(Hot): 1"));
    {
        // Strings are replaced under the write lock, and the block ends it before the summary is
        // built.
        const auto lock = profile.LockForWriting();
        // The queue's own name is a string of its own and is filled in for %1 in the other three.
        // "Aktualisierung %1" thus becomes "Aktualisierung Heiß", while the word "Sessions" after
        // it stays, as it comes from a string not replaced here.
        profile.SetLocalizedString(Queue::GetConfig(0).labelId, u"Hei\u00df");
        for (const auto& [id, text] : {std::pair<int32_t, const char16_t*>{10677, u"Aktualisierung %1"},
                                       {10681, u"Dateien gesamt (%1)"},
                                       {10682, u"Bearbeitet (%1)"}})
            profile.SetLocalizedString(id, text);
    }
    // The lines are taken before the strings are cleared. The profile is shared by the whole
    // program, so leaving the German strings in place would change what later tests see.
    const std::vector<std::u16string> lines = SummaryOf(net);
    {
        const auto lock = profile.LockForWriting();
        profile.ClearLocalizedStrings();
    }
    EXPECT_TRUE(HasLine(lines, u"Aktualisierung Hei\u00df Sessions: 0(add up: 3)"));
    EXPECT_TRUE(HasLine(lines, u"Dateien gesamt (Hei\u00df): 1"));
    EXPECT_TRUE(HasLine(lines, u"Bearbeitet (Hei\u00df): 0(add up: 1)"));
    EXPECT_FALSE(HasLine(lines, u"Total Files(Hot): 1"));
}

// The database's answer to a registration this node sent: a channel it registered
// (a live status other than 0 or 1) is stored in Kad with that status, also while
// the Search slot is full, where the store waits in the slot's queue.
TEST(KadDbRegisterAnswer, ARegisteredStatusIsStoredEvenWithTheSearchSlotFull) {
    const UINT128 hash(0x77, 0x1234);
    // The channel is stored only if it is both registered and held locally. Status 2 without a
    // local entry stores nothing, and neither does status 1 with one.
    const struct Case {
        const char* name;
        int32_t status;
        bool held;    // the local index holds the channel
        bool stored;
    } cases[] = {
        {"registered", 2, true, true},
        {"still unregistered", 1, true, false},
        {"not held here", 2, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CZnKadNetThread net;
        if (c.held) // as its publisher stored it a while ago, not registered yet
            FillChannel(*net.GetLocalIndex().GetFileIndex().FindOrCreateFileAlias(hash, 4, u"Channel", u"owner", true),
                        0, 30);
        // The Search slot holds as many sessions as it takes.
        CZnKadSessionManager& search = net.GetSessionManager(CZnKadNetThread::kManagerSearch);
        // With a limit of one, a single node search fills the slot, so a store that needed a free
        // place to be accepted would be lost here.
        search.maxSessions = 1;
        ASSERT_NE(net.AddAndStartSearchSession(CZnKadNetThread::kManagerSearch,
                                               CZnKadNetThread::CreateSearchSession(SEARCHTYPE_FIND_NODE,
                                                                                    UINT128(1, 1))),
                  nullptr);
        ASSERT_TRUE(net.IsSessionManagerReachedLimit(search));

        auto answer = std::make_unique<CZnParamMessageWithFileAlias>();
        FillChannel(answer->GetFileAlias(), c.status);
        answer->SetParamUInt(PARAM_RESULT_CODE, 0);
        // The window message can carry only numbers, so the answer is parked in the object table
        // and its handle travels as WPARAM. After release the test no longer owns the object.
        const int32_t handle = GetMessageObjectTable().Store(answer.release());
        ASSERT_GT(handle, 0);
        platform::LRESULT result = 0;
        ASSERT_TRUE(net.ProcessWindowMessage(0, MSG_REGISTER_FILE_RESPONSE, platform::WPARAM(handle), 0, result, 0));

        // Counts sessions in the group whether they run or wait for a place. Type and target are
        // both checked, so the node search that fills the slot is not taken for a store.
        int32_t stores = 0;
        for (CZnObject* child = search.GetSessionGroup()->GetFirstChild(); child;
             child = search.GetSessionGroup()->GetNextChild(child)) {
            const auto* session = DynamicDownCast<CZnKadSession_Search>(child);
            stores += session && session->searchType == SEARCHTYPE_STORE_FILE_DETAIL && session->targetObjectId == hash;
        }
        EXPECT_EQ(stores, c.stored ? 1 : 0);
    }
}

TEST(KadDbUpdateSummary, LimitsComeFromTheSettings) {
    CZnKadNetThread net;
    // Every limit must equal the built-in row of the same index, which also catches a setting read
    // into the wrong queue.
    ZnSettingsStore settings; // no settings file: the built-in limits
    net.GetDbUpdateQueues().LoadConfig(settings);
    for (int32_t i = 0; i < Queue::kQueueCount; ++i) {
        const Queue& queue = net.GetDbUpdateQueues().GetQueue(i);
        EXPECT_EQ(queue.maxConcurrentSessions, Queue::GetConfig(i).maxConcurrentSessions);
        EXPECT_EQ(queue.minimumUpdateIntervalSeconds, Queue::GetConfig(i).minimumUpdateIntervalSeconds);
        EXPECT_EQ(queue.fileSetType, Queue::GetConfig(i).fileSetType);
    }
}

// A user who wants quicker (or slower) passes sets them in "Settings\\DBUpdate";
// a key left out keeps its queue's built-in interval.
TEST(KadDbUpdateSummary, IntervalsAndLimitsOfTheSettingsFile) {
    TempFolder folder;
    // Sets the intervals of queues 0, 6 and 2 and the session limit of queue 6. All other values
    // have no key and must keep their built-in figures, such as 300 s for queue 1.
    WriteBytes(folder.File("settings.ini"), "[Settings\\DBUpdate]\r\nHotUpdateInterval=5\r\nRegisterUpdateInterval=7\r\n"
                                            "MaxRegisterSession=3\r\nAllUpdateInterval=0\r\n");
    ZnSettingsStore settings;
    settings.SetStorageMode(ZnSettingsStore::kStorageIniFile);
    settings.SetIniFolder(platform::Utf8ToUtf16(folder.Path().string()));
    settings.SetIniFileName(u"settings.ini");
    CZnKadNetThread net;
    CZnKadDbUpdateQueues& queues = net.GetDbUpdateQueues();
    queues.LoadConfig(settings);
    const struct {
        int32_t index;
        int32_t interval;
        int32_t concurrent;
    } rows[] = {{0, 5, 2}, {1, 300, 2}, {2, 0, 2}, {3, 300, 1}, {4, 120, 2}, {5, 600, 2}, {6, 7, 3}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        EXPECT_EQ(queues.GetQueue(row.index).minimumUpdateIntervalSeconds, row.interval);
        EXPECT_EQ(queues.GetQueue(row.index).maxConcurrentSessions, row.concurrent);
    }
    // An interval of 0 leaves its queue idle, like a zero limit.
    Queue& all = queues.GetQueue(2);
    // The set of queues is itself the host its queues run against, so no recording host is needed.
    // The 0 read from the file is kept as it is, not replaced by the built-in 600, and keeps the
    // queue from starting.
    all.Run(queues);
    EXPECT_EQ(all.state, Queue::STATE_INIT);
}
