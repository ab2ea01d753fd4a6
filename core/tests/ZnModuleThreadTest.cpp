/*
 * Runs real module threads and checks their start, stop, timers, message filtering, reply routing
 * and hooks. Test modules write what happens on their threads into one shared journal, and the
 * tests compare its lines with the expected order. The global module is one object for the whole
 * process, so the fixture sets its classes before each test and stops it afterwards. Calls that
 * could hang run through a bounded helper. Since a module handles its messages in order, a
 * synchronous summary request also serves as proof that an earlier post has been dealt with.
 */
#include "core/ZnAtlModule.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnHookedThread.h"
#include "core/ZnUserInterfaceModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnPartialModuleThread.h"
#include "core/ZnReplyRouting.h"
#include "core/ZnTimerThread.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "platform/Wait.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// Upper bound for waits that normally end at once; it is reached only when something hangs.
constexpr auto kLongWait = std::chrono::seconds(30);

// What the test modules did, in order, across threads.
class Journal {
public:
    void Add(std::string line) {
        {
            // The inner scope releases the lock before the notify, so a woken waiter does not run
            // straight into a held mutex.
            std::lock_guard lock(m_lock);
            m_lines.push_back(std::move(line));
        }
        m_changed.notify_all();
    }
    // Waits (bounded) until `line` was written.
    bool WaitFor(const std::string& line) {
        // A line written before the call counts too, because the predicate is tested before the
        // first sleep. False means the time ran out.
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, kLongWait, [&] { return Count(line) > 0; });
    }
    // Returns copies in the order of writing. Callers pass the prefix with its trailing space, as
    // in "exit ", to select one kind of event.
    std::vector<std::string> With(const std::string& prefix) {
        std::lock_guard lock(m_lock);
        std::vector<std::string> out;
        for (const std::string& line : m_lines)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }
    void Clear() {
        std::lock_guard lock(m_lock);
        m_lines.clear();
    }

private:
    // Counts exact matches and takes no lock: the caller must hold m_lock, as the predicate in
    // WaitFor does. Locking here would lock the same mutex twice.
    size_t Count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : m_lines)
            n += l == line;
        return n;
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_lines;
};

Journal g_journal;
// Both hold a cell number from 0 to 6, and -1 selects none of them. Module threads read them
// without a lock, so a test sets them before it starts a module.
int g_failingCell = -1;
int g_timerCell = -1;

// A module of the harness: it writes its lifecycle into the journal, fails its
// start when it is the failing cell, answers the summary with one line and arms
// a timer when it is the timer cell.
class TestModule : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(TestModule)
public:
    explicit TestModule(int cell = -1) : m_cell(cell) {}
    ~TestModule() override { g_journal.Add("deleted " + std::to_string(m_cell)); }

    // The line is written before the failure check, so a module that refuses to start still shows
    // up as "init 4". The timer is armed only after the base class has initialised.
    bool InitInstance() override {
        g_journal.Add("init " + std::to_string(m_cell));
        if (m_cell == g_failingCell || !CZnPartialModuleThread::InitInstance())
            return false;
        if (m_cell == g_timerCell)
            SetTimer(7, 5);
        return true;
    }
    // This also runs after a failed InitInstance, which is why the journal of a failed start holds
    // an "exit" line.
    uint32_t ExitInstance() override {
        g_journal.Add("exit " + std::to_string(m_cell));
        return CZnPartialModuleThread::ExitInstance();
    }
    // Only records the request; the base handler does the work, and the order of these lines
    // across modules shows the stopping order.
    LRESULT OnPrepareQuitRequest(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
        g_journal.Add("prepare " + std::to_string(m_cell));
        return CZnPartialModuleThread::OnPrepareQuitRequest(message, wParam, lParam, handled);
    }
    LRESULT OnFirstRunNotify(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override {
        // wParam carries the id of the thread that sent the notice, which lets a test tell the
        // module's own start from that of the global module.
        g_journal.Add("first-run " + std::to_string(m_cell) + " from " + std::to_string(wParam));
        return CZnPartialModuleThread::OnFirstRunNotify(message, wParam, lParam, handled);
    }
    // Only the "Cell" line reaches the list: the empty text and the zero value are there to show
    // that such entries are left out. The digit is built by adding to u'0', so it holds for cells
    // 0 to 9 only.
    void InternalGetSummary(ZnStringList& lines) override {
        AppendSummaryText(lines, u"Cell", std::u16string(1, char16_t(u'0' + m_cell)));
        AppendSummaryText(lines, u"Empty", u"");
        AppendSummaryValue(lines, u"Zero", 0, 0);
    }
    LRESULT OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) override {
        // Timer 7 is the one armed in InitInstance. Its answer of 1 is what the timer test gets
        // back through TimerFunc; other ids go to the base class.
        if (timerId == 7) {
            g_journal.Add("timer " + std::to_string(m_cell));
            return 1;
        }
        return CZnPartialModuleThread::OnTimer(message, timerId, lParam, handled);
    }
    using CZnPartialModuleThread::SetState;

private:
    int m_cell;
};
ZN_IMPLEMENT_RUNTIME_CLASS(TestModule, CZnPartialModuleThread)

#define ZN_TEST_MODULE(Name, cell)                   \
    class Name : public TestModule {                 \
        ZN_DECLARE_RUNTIME_CLASS(Name)               \
    public:                                          \
        Name() : TestModule(cell) {}                 \
    };                                               \
    ZN_IMPLEMENT_DYNCREATE(Name, TestModule)

ZN_TEST_MODULE(TestModule0, 0)
ZN_TEST_MODULE(TestModule1, 1)
ZN_TEST_MODULE(TestModule2, 2)
ZN_TEST_MODULE(TestModule3, 3)
ZN_TEST_MODULE(TestModule4, 4)
ZN_TEST_MODULE(TestModule5, 5)
ZN_TEST_MODULE(TestModule6, 6)

const ZnRuntimeClass* const kCellClasses[7] = {
    TestModule0::GetThisClass(), TestModule1::GetThisClass(), TestModule2::GetThisClass(),
    TestModule3::GetThisClass(), TestModule4::GetThisClass(), TestModule5::GetThisClass(),
    TestModule6::GetThisClass(),
};

// Runs `step` on a thread of its own and waits for it, bounded; a hang fails the
// test instead of blocking the run.
bool Bounded(std::function<bool()> step) {
    // The promise is shared because the detached thread may still be running after a timeout and
    // needs somewhere to put its result.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    // A timeout returns false just as a failed step does. A step that expects a failure therefore
    // has to negate its result inside the lambda.
    if (result.wait_for(kLongWait) != std::future_status::ready)
        return false;
    return result.get();
}

// Copies the list front to back as UTF-8, so that results can be compared with plain literals.
std::vector<std::string> Lines(const ZnStringList& list) {
    std::vector<std::string> out;
    for (auto* node = list.GetHead(); node; node = node->next)
        out.push_back(Utf16ToUtf8(node->value));
    return out;
}

// Tests that need the global module running use this fixture; the other tests in the file rely on
// it being stopped again when they run.
class GlobalModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_journal.Clear();
        LoadBuiltInStringTable(GetAppProfile());
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // Set anew for each test, since TearDown clears the classes.
        for (int cell = 0; cell < 7; ++cell)
            global.SetModuleClass(cell, kCellClasses[cell]);
    }
    void TearDown() override {
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        // A test that has already quit the module skips this. It matters when a failed ASSERT
        // leaves a test early: the module would otherwise keep running into the next one.
        if (global.GetState() == CZnBaseModuleThread::kRunning) {
            EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        }
        global.ClearModuleClasses();
        // Reset after the modules have stopped, so the next test starts without a failing or timer
        // cell.
        g_failingCell = g_timerCell = -1;
    }
};

TEST_F(GlobalModuleTest, StartsInOrderDropsTheFailedModuleAndStopsInReverse) {
    g_failingCell = 4;
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    // One failing child does not fail the whole start: the global module still returns true and
    // reaches the running state.
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    EXPECT_EQ(global.GetState(), CZnBaseModuleThread::kRunning);

    EXPECT_EQ(g_journal.With("init "),
              (std::vector<std::string>{"init 0", "init 1", "init 2", "init 3", "init 4", "init 5", "init 6"}));
    // The failed module is deleted during the start, not at the end, and its cell reads null from
    // then on.
    EXPECT_EQ(g_journal.With("deleted "), std::vector<std::string>{"deleted 4"});
    for (int cell = 0; cell < 7; ++cell)
        EXPECT_EQ(global.GetModule(cell) == nullptr, cell == 4) << cell;
    EXPECT_EQ(global.GetChildCells().size(), 6u);

    // Every child hears the first run twice: from its own start and from the
    // global module's.
    const std::string globalId = std::to_string(global.GetThreadId());
    for (int cell = 0; cell < 7; ++cell) {
        if (cell == 4)
            continue;
        // Awaited rather than read at once, because the notices are journalled on the children's
        // threads and may come later than the return of Start.
        EXPECT_TRUE(g_journal.WaitFor("first-run " + std::to_string(cell) + " from " + globalId)) << cell;
        const std::string own = std::to_string(global.GetModule(cell)->GetThreadId());
        EXPECT_TRUE(g_journal.WaitFor("first-run " + std::to_string(cell) + " from " + own)) << cell;
    }

    // The order is required: Quit is refused without a preceding PrepareQuit, and && keeps it from
    // being called when preparing fails.
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    EXPECT_EQ(global.GetState(), CZnBaseModuleThread::kEnded);
    // Cell 4 is missing because its module was gone before anybody was asked to quit.
    EXPECT_EQ(g_journal.With("prepare "),
              (std::vector<std::string>{"prepare 6", "prepare 5", "prepare 3", "prepare 2", "prepare 1", "prepare 0"}));
    // "exit 4" comes first since it was written during the failed start; the others follow in
    // reverse order of starting.
    EXPECT_EQ(g_journal.With("exit "),
              (std::vector<std::string>{"exit 4", "exit 6", "exit 5", "exit 3", "exit 2", "exit 1", "exit 0"}));
    for (int cell = 0; cell < 7; ++cell)
        EXPECT_EQ(global.GetModule(cell), nullptr) << cell;
}

TEST_F(GlobalModuleTest, SummaryHasTheProcessLinesThenAsksCommPoolKadDatabaseAndWebServer) {
    g_failingCell = 4; // the database cell stays empty and is skipped
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    ZnStringList list;
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(&global, list); }));
    const std::vector<std::string> lines = Lines(list);
    // Six lines about the process plus one from each of the cells 0, 2 and 1.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0].rfind("Application: Velmora ", 0), 0u) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(" Build 0075")) << lines[0];
    // Longer than its label, so the image path is not empty.
    EXPECT_GT(lines[1].size(), std::string("Process Image: ").size()) << lines[1];
    EXPECT_EQ(lines[1].rfind("Process Image: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "Process Id: " + std::to_string(GetCurrentProcessId()));
    EXPECT_EQ(lines[3].rfind("Startup Time: ", 0), 0u) << lines[3];
    // The time differs on each run, so only its length is compared; the date in the sample text
    // has no meaning.
    EXPECT_EQ(lines[3].size(), std::string("Startup Time: 2026-01-01 00:00:00").size()) << lines[3];
    EXPECT_EQ(lines[4].rfind("Elapsed Time: ", 0), 0u) << lines[4];
    EXPECT_EQ(lines[5].rfind("Net State: ", 0), 0u) << lines[5];
    // The order is that of asking, not of cell numbers. Cells 3, 5 and 6 are running but add
    // nothing to the global summary.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 6, lines.end()),
              (std::vector<std::string>{"Cell: 0", "Cell: 2", "Cell: 1"}));
}

TEST_F(GlobalModuleTest, TimerThreadTimersRunOnlyWhileTheModuleAndTheGlobalModuleRun) {
    g_timerCell = 2; // armed during its own start, while it is still starting
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    // The cast holds because SetUp registered TestModule2, derived from TestModule, for cell 2.
    auto* module = static_cast<TestModule*>(global.GetModule(2));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetTimerThreadCount(), 1u);
    // The timer was armed before the module reached its running state, so this shows that it fires
    // once the start is over.
    EXPECT_TRUE(g_journal.WaitFor("timer 2"));

    // Driven by hand: the callback runs the module's timer only in state 2 of the
    // module and of the global module.
    const LRESULT ran = CZnBaseModuleThread::TimerFunc(module, nullptr, 7);
    // The 1 comes from TestModule::OnTimer, which proves that the call got through to the module.
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(CZnBaseModuleThread::TimerFunc(nullptr, nullptr, 7), 0);
    // Puts the module back to starting while the global module keeps running, so the 0 below is
    // due to the module's state alone.
    module->SetState(CZnBaseModuleThread::kStarting);
    EXPECT_EQ(CZnBaseModuleThread::TimerFunc(module, nullptr, 7), 0);
    module->SetState(CZnBaseModuleThread::kRunning);

    // PrepareQuit and Quit are split here because the child must still exist for the two calls
    // below; Quit empties the cells. DoTimer itself reports the refusal as -1, while TimerFunc
    // turns it into 0.
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit(); }));
    // The global module prepares to quit: the child's timers do nothing.
    EXPECT_EQ(module->DoTimer(nullptr, 7), LRESULT(-1));
    EXPECT_EQ(CZnBaseModuleThread::TimerFunc(module, nullptr, 7), 0); // the child is prepared too
    ASSERT_TRUE(Bounded([&] { return global.Quit(); }));
}

// A lone partial module while the global module is not running: it takes only
// prepare-quit and quit, yet frees dropped bodies and answers dropped
// synchronous requests so that nobody hangs.
TEST(PartialModuleTest, DropsMessagesWhileTheGlobalModuleIsStoppedWithoutLeaksOrHangs) {
    // The test depends on this: with the global module running, the requests below would be
    // answered instead of dropped.
    ASSERT_FALSE(GetGlobalModuleThread().IsStartingOrRunning());
    g_journal.Clear();
    auto module = std::make_unique<TestModule3>();
    ASSERT_TRUE(Bounded([&] { return module->Start(); }));

    CZnMessageObjectTable& table = GetMessageObjectTable();
    // The table is shared by the whole process, so the check compares against this count and not
    // against zero.
    const size_t parked = table.ParkedCount();
    auto* body = new CZnParamMessageWithStringList;
    body->SetParamUInt(PARAM_FLAGS, 0);
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(module.get(), MSG_DUMP_DEBUG_INFO_REQUEST, body));

    // The queue keeps order: once the summary request came back, the dump
    // request before it has been dropped.
    ZnStringList list;
    // The request still succeeds although it is dropped. The empty list shows that the module did
    // not handle it, as its "Cell: 3" line is missing.
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(module.get(), list); }));
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(table.ParkedCount(), parked);

    // The quit messages pass the filter, and the journal lines below show that the module's own
    // handlers saw them.
    ASSERT_TRUE(Bounded([&] { return module->PrepareQuit() && module->Quit(); }));
    EXPECT_EQ(g_journal.With("prepare "), std::vector<std::string>{"prepare 3"});
    EXPECT_EQ(g_journal.With("exit "), std::vector<std::string>{"exit 3"});
}

TEST(BaseModuleTest, LifecycleRefusesCallsOutOfOrder) {
    g_journal.Clear();
    auto module = std::make_unique<TestModule5>();
    // A module that was never started has nothing to prepare or quit, and both calls say so
    // without waiting.
    EXPECT_FALSE(module->PrepareQuit());
    EXPECT_FALSE(module->Quit());
    ASSERT_TRUE(Bounded([&] { return module->Start(); }));
    // Refused without running InitInstance again: the journal holds two "init 5" lines at the end,
    // one for each successful start.
    EXPECT_FALSE(module->Start());
    EXPECT_FALSE(module->Quit()); // not prepared
    ASSERT_TRUE(Bounded([&] { return module->PrepareQuit() && module->Quit(); }));
    // An ended module can start again.
    ASSERT_TRUE(Bounded([&] { return module->Start(); }));
    ASSERT_TRUE(Bounded([&] { return module->PrepareQuit() && module->Quit(); }));
    EXPECT_EQ(g_journal.With("init "), (std::vector<std::string>{"init 5", "init 5"}));
}

TEST(BaseModuleTest, AFailedStartReturnsFalseInsteadOfWaitingForAnAnswer) {
    g_failingCell = 1;
    auto module = std::make_unique<TestModule1>();
    // Negated inside the step: Bounded gives false on a timeout, so a Start that hangs cannot pass
    // for one that failed.
    EXPECT_TRUE(Bounded([&] { return !module->Start(); }));
    EXPECT_FALSE(module->IsRunning());
    EXPECT_FALSE(module->Start()); // stays in state 1: not started again
    // Reset by hand, as this test has no fixture. It also makes sure that the refusal at the end
    // comes from the occupied cell and not from a module told to fail.
    g_failingCell = -1;

    ZnModuleCell cell = nullptr;
    CZnBaseModuleThread parent;
    // A null class counts as success and leaves the cell null, so a caller may pass cells that
    // have no class.
    EXPECT_TRUE(parent.CreateAndStartChildModule(nullptr, &cell)); // no class: nothing to start
    EXPECT_EQ(cell, nullptr);
    // The cell already holds a module, so the call must fail rather than overwrite the pointer.
    ZnModuleCell taken = module.get();
    EXPECT_FALSE(parent.CreateAndStartChildModule(TestModule1::GetThisClass(), &taken));
}

// --- reply routing ---

constexpr UINT MSG_REPLY = WM_USER + 300;

// A thread that takes what arrives as MSG_REPLY, as a thread message or on its
// hidden window, and keeps which way it came.
class ReplyReceiver : public CZnCustomThread {
public:
    ReplyReceiver() : m_ready(CreateEventW(true, false)) {}
    ~ReplyReceiver() override {
        // The thread must end before this part of the object is destroyed, because it calls the
        // overrides below and uses the event, the mutex and the promise.
        StopThread();
        CloseHandle(m_ready);
    }
    bool InitInstance() override {
        // The window is created here so that it belongs to the receiver's own thread. The event is
        // set only afterwards, so whoever has waited for it can read the window handle.
        if (!CZnCustomThread::InitInstance() || !CreateHiddenWindow())
            return false;
        SetEvent(m_ready);
        return true;
    }
    // Starts the thread and waits (bounded) until its window is there.
    bool StartAndWait() {
        // If InitInstance fails, the event is never set and the wait ends with false after 30
        // seconds.
        return StartThread() && WaitForSingleObject(m_ready, 30000) == WAIT_OBJECT_0;
    }
    bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              uint32_t mapId) override {
        // The dump response is accepted as well, so the same receiver serves the routing tests and
        // the dump test.
        if (message == MSG_REPLY || message == UINT(MSG_DUMP_DEBUG_INFO_RESPONSE)) {
            Take("thread", wParam);
            return true;
        }
        return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    bool ProcessHiddenWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                                    uint32_t mapId) override {
        if (message == MSG_REPLY) {
            Take("window", wParam);
            return true;
        }
        return CZnCustomThread::ProcessHiddenWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    // Call this before posting. Each promise can be fulfilled once, so each expected message needs
    // a fresh one; a reply that came earlier would go into the old promise and the new future
    // would never become ready.
    std::future<std::string> Next() {
        std::lock_guard lock(m_lock);
        m_promise = std::promise<std::string>();
        return m_promise.get_future();
    }

private:
    void Take(const char* way, WPARAM handle) {
        // Taking the body out of the table makes this method its owner, and it is deleted on
        // return.
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(handle)));
        // The flags value serves as a tag that shows which body arrived: tag 2 through the thread
        // route reads "thread 2".
        std::string text = std::string(way) + " " + std::to_string(body ? body->GetParamUInt(PARAM_FLAGS) : 0);
        // A body with lines also adds its result code and then each line after a bar, as in
        // "thread 9 result 0 | requester line".
        if (auto* withLines = dynamic_cast<CZnParamMessageWithStringList*>(body.get())) {
            text += " result " + std::to_string(withLines->GetParamUInt(PARAM_RESULT_CODE));
            for (const std::string& line : Lines(withLines->GetLines()))
                text += " | " + line;
        }
        // Next replaces the promise on the test's thread while this runs on the receiver's, so
        // both hold the lock.
        std::lock_guard lock(m_lock);
        m_promise.set_value(text);
    }
    HANDLE m_ready;
    std::mutex m_lock;
    std::promise<std::string> m_promise;
};

int g_deletedBodies = 0;
// Counts deletions, so a test can tell that a body it handed over was really destroyed.
class CountedBody : public CZnParamMessage {
public:
    ~CountedBody() override { ++g_deletedBodies; }
};

TEST(ReplyRoutingTest, ChoosesMasterThreadThenThreadThenWindow) {
    ReplyReceiver master, thread, window;
    ASSERT_TRUE(master.StartAndWait());
    ASSERT_TRUE(thread.StartAndWait());
    ASSERT_TRUE(window.StartAndWait());

    struct Case {
        const char* name;
        bool withMaster, withThread, withWindow;
        ReplyReceiver* expectedAt;
        const char* expected;
    };
    // Each row drops the address that won the row before, which shows the order of preference:
    // master thread, thread, window.
    const Case cases[] = {
        {"all three keys", true, true, true, &master, "thread 1"},
        {"thread and window", false, true, true, &thread, "thread 2"},
        {"window only", false, false, true, &window, "window 3"},
    };
    uint32_t tag = 0;
    for (const Case& c : cases) {
        auto* body = new CZnParamMessage;
        // A new tag for each case keeps a reply to one case from passing for a reply to another.
        body->SetParamUInt(PARAM_FLAGS, ++tag);
        if (c.withMaster)
            body->SetParamUInt(PARAM_REPLY_THREAD_MASTER, master.GetThreadId());
        if (c.withThread)
            body->SetParamUInt(PARAM_REPLY_THREAD, thread.GetThreadId());
        if (c.withWindow)
            body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(window.GetHiddenWindow()));
        // Only the expected receiver is watched, so a reply sent elsewhere shows up as a timeout.
        std::future<std::string> arrived = c.expectedAt->Next();
        EXPECT_TRUE(PostResponse(body, MSG_REPLY)) << c.name;
        ASSERT_EQ(arrived.wait_for(kLongWait), std::future_status::ready) << c.name;
        EXPECT_EQ(arrived.get(), c.expected) << c.name;
    }
}

TEST(ReplyRoutingTest, WithoutAUsableAddressTheBodyIsDeleted) {
    HWND closed = 0;
    {
        // Leaving this scope stops the thread and takes its window away, which leaves a handle
        // that was valid once and no longer is.
        ReplyReceiver gone;
        ASSERT_TRUE(gone.StartAndWait());
        closed = gone.GetHiddenWindow();
        ASSERT_TRUE(IsWindow(closed));
    }
    ASSERT_FALSE(IsWindow(closed));
    const size_t parked = GetMessageObjectTable().ParkedCount();
    g_deletedBodies = 0;

    // Two ways to have no address: a window that is gone, and no reply key at all. In both cases
    // PostResponse returns false and deletes the body itself, so the test must not touch it again.
    auto* toClosed = new CountedBody;
    toClosed->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(closed));
    EXPECT_FALSE(PostResponse(toClosed, MSG_REPLY));
    EXPECT_FALSE(PostResponse(new CountedBody, MSG_REPLY));
    EXPECT_EQ(g_deletedBodies, 2);
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);
}

TEST(ModuleDumpTest, DumpRequestIsAnsweredWithTheThreadLinesToTheReplyThread) {
    ReplyReceiver receiver;
    ASSERT_TRUE(receiver.StartAndWait());
    CZnBaseModuleThread module; // a base module: no filter
    ASSERT_TRUE(Bounded([&] { return module.Start(); }));

    auto* body = new CZnParamMessageWithStringList;
    // The tag must come back in the response, where the receiver prints it as "thread 9".
    body->SetParamUInt(PARAM_FLAGS, 9);
    body->SetParamUInt(PARAM_REPLY_THREAD, receiver.GetThreadId());
    // Lines the requester put in stay in front, and the module adds its own after them.
    body->GetLines().AddTail(u"requester line");
    std::future<std::string> arrived = receiver.Next();
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(&module, MSG_DUMP_DEBUG_INFO_REQUEST, body));
    ASSERT_EQ(arrived.wait_for(kLongWait), std::future_status::ready);
    EXPECT_EQ(arrived.get(),
              "thread 9 result 0 | requester line | Thread:\tCZnBaseModuleThread | end of thread");

    ASSERT_TRUE(Bounded([&] { return module.PrepareQuit() && module.Quit(); }));
}

TEST_F(GlobalModuleTest, AMessageThatNoHandlerTakesStillHasItsBodyFreed) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    CZnBaseModuleThread* module = global.GetModule(3);
    ASSERT_NE(module, nullptr);
    CZnMessageObjectTable& table = GetMessageObjectTable();
    const size_t parked = table.ParkedCount();
    // No shown handler takes this number, so the body stays unclaimed and the thread has to free
    // it after handling the message.
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(module, WM_USER + 400, new CZnParamMessage));
    ZnStringList list; // answered after the message before it was handled
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(module, list); }));
    // With the global module running the filter lets the request through, so the module answers
    // with its line.
    EXPECT_EQ(Lines(list), std::vector<std::string>{"Cell: 3"});
    EXPECT_EQ(table.ParkedCount(), parked);
}

// A user-interface module: its loop is known to the application module while
// it runs, and it destroys a window of its thread on request.
class TestUiModule : public CZnUserInterfaceModuleThread {
public:
    // The hidden window gives the thread a window that the test can ask it to destroy.
    bool InitInstance() override { return CZnUserInterfaceModuleThread::InitInstance() && CreateHiddenWindow(); }
};

TEST_F(GlobalModuleTest, UserInterfaceModuleRegistersItsLoopAndDestroysWindowsOnRequest) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.Start(); })); // the filter lets requests through
    TestUiModule module;
    ASSERT_TRUE(Bounded([&] { return module.Start(); }));
    // The loop is looked up by thread id and must be the module's own object, not a copy.
    EXPECT_EQ(GetAtlModule().GetMessageLoop(module.GetThreadId()), &module.GetMessageLoop());

    HWND window = module.GetHiddenWindow();
    ASSERT_TRUE(IsWindow(window));
    auto* body = new CZnParamMessage;
    body->AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(window));
    // Passes the address of the local variable, which the handler sets to zero once the window is
    // destroyed. The variable must therefore stay alive until the request has been handled, which
    // the summary call below waits for.
    body->AddParam(PARAM_WINDOW_OBJECT).SetUInt64(uint64_t(reinterpret_cast<uintptr_t>(&window)));
    const size_t parked = GetMessageObjectTable().ParkedCount();
    ASSERT_TRUE(CZnCustomThread::PostParamMessage(&module, MSG_DESTROY_WINDOW_REQUEST, body));
    ZnStringList list; // a sync point behind the request
    ASSERT_TRUE(Bounded([&] { return CZnBaseModuleThread::SendFormatSummaryRequest(&module, list); }));
    EXPECT_EQ(window, HWND(0));
    EXPECT_FALSE(IsWindow(module.GetHiddenWindow()));
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);

    // Saved before quitting, so that the lookup afterwards asks for the id under which the loop
    // was registered.
    const uint32_t threadId = module.GetThreadId();
    ASSERT_TRUE(Bounded([&] { return module.PrepareQuit() && module.Quit(); }));
    EXPECT_EQ(GetAtlModule().GetMessageLoop(threadId), nullptr);
}

// Handed to both hooks as their context. The hooks count their calls here, and the start hook
// returns `answer`: 1 lets the thread run, 0 refuses.
struct HookLog {
    int started = 0;
    int exited = 0;
    int answer = 1;
};

TEST(HookedThreadTest, StartHookMayRefuseAndExitHookRunsEitherWay) {
    for (const int answer : {1, 0}) {
        // Declared before the thread, so it is destroyed after it and the hooks do not write into
        // a dead object.
        HookLog log;
        log.answer = answer;
        CZnHookedThread thread;
        thread.SetHooks(
            &log, [](void* context, CZnHookedThread*) { auto* l = static_cast<HookLog*>(context); ++l->started; return l->answer; },
            [](void* context, CZnHookedThread*) { ++static_cast<HookLog*>(context)->exited; });
        // StartThread succeeds even when the hook is going to refuse; the refusal does not show in
        // its result.
        ASSERT_TRUE(thread.StartThread());
        // The counters are plain integers written through the hooks, so they are read only after
        // the thread has been stopped.
        thread.StopThread();
        EXPECT_EQ(log.started, 1) << answer;
        EXPECT_EQ(log.exited, 1) << answer;
    }
}

} // namespace
