/*
 * Runs real threads and checks how they start, stop, queue messages, report failures and go idle.
 * RecordingThread notes on its own thread what it handles; the test holds it inside a handler,
 * queues messages meanwhile, releases it, and compares the recorded order. Two queues are in play,
 * the thread's internal one and the system queue, and much of what is tested is the order between
 * them. Tests call Sync before StopThread when queued work must be handled, because the quit
 * message overtakes queued records.
 */
#include "core/ZnCustomThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnDebugFlags.h"
#include "core/ZnThreadRegistry.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Timer.h"
#include "platform/Wait.h"
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

using namespace platform;

namespace {

// Limits each wait, in milliseconds, so that a thread that hangs makes the test fail and not stand
// still.
constexpr DWORD kLong = 10000;
constexpr UINT MSG_TEST = WM_USER + 100;     // recorded with its WPARAM
constexpr UINT MSG_SYSTEM = WM_USER + 101;   // recorded, arrives through the system queue
constexpr UINT MSG_HOLD = WM_USER + 102;     // sets `entered`, waits for `release`
constexpr UINT MSG_ANSWER = WM_USER + 103;   // sets the event in WPARAM
constexpr UINT MSG_THROW = WM_USER + 104;    // throws what LPARAM says
constexpr UINT MSG_UNHANDLED = WM_USER + 105;

// A thread that records what it handles, in order, for the test to read after
// it stopped (or under the mutex).
class RecordingThread : public CZnCustomThread {
public:
    RecordingThread() {
        // Both events reset themselves and start unset: one SetEvent lets one wait through, so
        // Hold can be used again on the same thread.
        entered = CreateEventW(false, false);
        release = CreateEventW(false, false);
    }
    ~RecordingThread() override {
        // The body may still use the events and the mutex, so it has to end before they are closed
        // and destroyed.
        StopThread();
        CloseHandle(entered);
        CloseHandle(release);
    }

    bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              uint32_t mapId) override {
        // Returning true marks the message as handled. The fixed test messages are matched first,
        // so Hold and Sync work even while a test has its own onMessage installed.
        switch (message) {
        case MSG_TEST:
        case MSG_SYSTEM:
            Record(message, wParam);
            return true;
        case MSG_HOLD:
            Record(message, wParam);
            SetEvent(entered);
            // Blocks the whole thread, not just this message. What is posted meanwhile piles up in
            // the queues, which gives a test a fixed starting position.
            EXPECT_EQ(WaitForSingleObject(release, kLong), WAIT_OBJECT_0);
            return true;
        case MSG_ANSWER:
            // The event handle travels in the WPARAM, the same way SendAndWait passes the event it
            // waits for.
            SetEvent(HANDLE(wParam));
            return true;
        case MSG_THROW:
            // 1 throws the program's own exception, 2 a standard one, and any other value a plain
            // int, which carries no text.
            if (lParam == 1)
                CZnSimpleException::ThrowFormat("handler failed %d", 1);
            if (lParam == 2)
                throw std::runtime_error("standard");
            throw 42;
        default:
            // A test's handler replaces the base class for all other messages: its answer is
            // final, and false does not lead on to the base handler.
            if (onMessage)
                return onMessage(message, wParam, lParam);
            return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
        }
    }
    void OnException(uint32_t code, const std::u16string& text) override {
        // Called on the running thread, while the test may be reading from its own.
        std::lock_guard lock(mutex);
        exceptions.push_back({code, text});
    }

    void Record(UINT message, WPARAM wParam) {
        std::lock_guard lock(mutex);
        seen.push_back({message, wParam});
    }
    std::vector<std::pair<UINT, WPARAM>> Seen() {
        // Hands out a copy made under the lock, so the test can compare it while the thread goes
        // on recording.
        std::lock_guard lock(mutex);
        return seen;
    }
    // Posts MSG_HOLD and returns once the handler is inside it.
    void Hold(bool throughSystemQueue) {
        // The queue decides what the hold counts as: an internal record uses up one place of the
        // current pass, a system message does not. A failed ASSERT here leaves only this function,
        // not the calling test.
        if (throughSystemQueue)
            ASSERT_TRUE(PostThreadMessageW(GetThreadId(), MSG_HOLD, 0, 0));
        else
            ASSERT_TRUE(PostToThread(this, MSG_HOLD, 0, 0));
        ASSERT_EQ(WaitForSingleObject(entered, kLong), WAIT_OBJECT_0);
    }
    // Waits (bounded) until every message posted so far was handled.
    void Sync() {
        // The request goes to the end of the internal queue, so its answer means that the records
        // ahead of it are done. It isn't recorded and doesn't show up in Seen().
        const HANDLE done = CreateEventW(false, false);
        ASSERT_TRUE(PostToThread(this, MSG_ANSWER, WPARAM(done), 0));
        EXPECT_EQ(WaitForSingleObject(done, kLong), WAIT_OBJECT_0);
        CloseHandle(done);
    }

    HANDLE entered;
    HANDLE release;
    std::function<bool(UINT, WPARAM, LPARAM)> onMessage;
    std::mutex mutex;
    std::vector<std::pair<UINT, WPARAM>> seen;
    std::vector<std::pair<uint32_t, std::u16string>> exceptions;
};

// Gives a braced list a type, which the comparison macros can't work out by themselves.
std::vector<std::pair<UINT, WPARAM>> Expected(std::initializer_list<std::pair<UINT, WPARAM>> list) { return list; }

} // namespace

TEST(ZnBaseThread, PostRightAfterStartArrivesAndStopEndsTheBody) {
    // Many starts in a row: a post made right after start always finds the thread.
    for (int round = 0; round < 50; ++round) {
        RecordingThread thread;
        ASSERT_TRUE(thread.StartThread());
        EXPECT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, WPARAM(round), 0));
        EXPECT_TRUE(ZnThreadRegistry::Get().Contains(&thread));
        // Behind the post in the same queue; WM_QUIT of StopThread would overtake it.
        thread.Sync();
        // Read before the stop, because the getter returns 0 once the body has ended.
        const HANDLE handle = thread.GetThreadHandle();
        EXPECT_NE(handle, 0u);
        thread.StopThread();
        EXPECT_FALSE(thread.IsRunning());
        EXPECT_EQ(thread.GetThreadHandle(), 0u);
        EXPECT_FALSE(ZnThreadRegistry::Get().Contains(&thread));
        // The body closed its handle; a stale value is refused.
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(thread.Seen(), Expected({{MSG_TEST, WPARAM(round)}}));
    }
}

TEST(ZnBaseThread, PostsToAThreadThatDoesNotRunFail) {
    RecordingThread thread;
    EXPECT_FALSE(CZnBaseThread::PostToThread(&thread, MSG_TEST, 1, 0));
    bool flagged = false;
    // Other flags may have been raised as well, so the whole list is searched for this text.
    for (const ZnDebugFlagRecord& flag : GetRaisedDebugFlags())
        flagged = flagged || flag.text == "post to a thread object that is not registered";
    EXPECT_TRUE(flagged);
    EXPECT_FALSE(CZnBaseThread::PostToThread(nullptr, MSG_TEST, 1, 0));
    // Without a running target nobody would ever set the event, so the call has to fail at once
    // and not wait.
    EXPECT_FALSE(CZnCustomThread::SendAndWait(&thread, MSG_ANSWER, 0));
    EXPECT_FALSE(CZnBaseThread::PostToThreadId(0x7FFFFFF0, MSG_TEST, 1, 0));
    ASSERT_TRUE(thread.StartThread());
    EXPECT_FALSE(thread.StartThread()); // already running
    thread.StopThread();
    EXPECT_FALSE(CZnBaseThread::PostToThread(&thread, MSG_TEST, 1, 0));
    EXPECT_FALSE(CZnBaseThread::PostToThreadId(0, MSG_TEST, 1, 0));
}

TEST(ZnBaseThread, OnePassTakes1024InternalRecordsThenSystemMessagesInOrder) {
    RecordingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // With the thread held, all posts below are in place before the pass continues, and the result
    // doesn't depend on timing.
    thread.Hold(false); // the first record of a pass
    for (WPARAM i = 0; i < 3000; ++i)
        ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, i, 0));
    for (WPARAM i = 0; i < 3; ++i)
        ASSERT_TRUE(PostThreadMessageW(thread.GetThreadId(), MSG_SYSTEM, i, 0));
    SetEvent(thread.release);
    thread.Sync();

    // The first pass handles the hold and records 0 to 1022, which makes 1024. Then the three
    // system messages get their turn, and the other 1977 records follow in later passes. No record
    // is lost or moved.
    std::vector<std::pair<UINT, WPARAM>> expected{{MSG_HOLD, 0}};
    for (WPARAM i = 0; i < 1023; ++i) // the hold record counted as the first of 1024
        expected.push_back({MSG_TEST, i});
    for (WPARAM i = 0; i < 3; ++i)
        expected.push_back({MSG_SYSTEM, i});
    for (WPARAM i = 1023; i < 3000; ++i)
        expected.push_back({MSG_TEST, i});
    EXPECT_EQ(thread.Seen(), expected);
}

TEST(ZnBaseThread, QuitOvertakesQueuedRecordsAndTheirBodiesAreNotLost) {
    RecordingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // The hold sits in the system queue, so the ten records and the quit that follow are all
    // waiting when the handler returns.
    thread.Hold(true); // handled from the system queue
    for (WPARAM i = 0; i < 10; ++i)
        ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, i, 0));
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, WM_QUIT, 5, 0));
    // The body closes its own handle when it ends, so the wait and the exit code need a copy that
    // stays valid.
    const HANDLE copy = DuplicateHandle(thread.GetThreadHandle());
    SetEvent(thread.release);
    ASSERT_EQ(WaitForSingleObject(copy, kLong), WAIT_OBJECT_0);
    DWORD exitCode = 0;
    EXPECT_TRUE(GetExitCodeThread(copy, &exitCode));
    EXPECT_EQ(exitCode, 5u); // the WPARAM of WM_QUIT
    CloseHandle(copy);
    // None of the ten records posted before the quit was handled; only the hold was.
    EXPECT_EQ(thread.Seen(), Expected({{MSG_HOLD, 0}}));
}

TEST(ZnBaseThread, FailuresInHandlersAreReportedAndTheThreadGoesOn) {
    RecordingThread thread;
    ASSERT_TRUE(thread.StartThread());
    for (LPARAM kind : {1, 2, 3})
        ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_THROW, 0, kind));
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, 9, 0));
    // The message posted after the three throwing ones must still be handled, and stopping right
    // away could overtake it.
    thread.Sync();
    thread.StopThread();
    // Every kind is reported: the program's exception (deleted by the guard)
    // and the standard one with their texts, an unknown one as such.
    const std::vector<std::pair<uint32_t, std::u16string>> expected{
        {0, u"handler failed 1"}, {0, u"standard"}, {0, u"Unknown Exception"}};
    // The list is read without the lock, which is fine only because the thread has stopped.
    EXPECT_EQ(thread.exceptions, expected);
    EXPECT_EQ(thread.Seen(), Expected({{MSG_TEST, 9}}));
}

TEST(ZnBaseThread, SendAndWaitAnswersAndEndsWhenTheTargetEnds) {
    RecordingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // The handler sets the event that SendAndWait put into the WPARAM, and each round must return
    // true.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(CZnCustomThread::SendAndWait(&thread, MSG_ANSWER, 0));

    // A target that drops the request and then ends: the caller returns false.
    thread.onMessage = [&](UINT message, WPARAM, LPARAM) {
        if (message != MSG_UNHANDLED)
            return false;
        PostQuitMessage(0);
        return true;
    };
    EXPECT_FALSE(CZnCustomThread::SendAndWait(&thread, MSG_UNHANDLED, 0));
    thread.StopThread();
    EXPECT_FALSE(thread.IsRunning());
}

TEST(ZnBaseThread, StopThreadWaitsOnItsOwnHandle) {
    // Stoppers on several threads at once, while the body closes its handle.
    for (int round = 0; round < 20; ++round) {
        RecordingThread thread;
        ASSERT_TRUE(thread.StartThread());
        std::vector<HANDLE> stoppers;
        // Each stopper refers to the local thread object, so all of them are waited for below
        // before the round ends and destroys it. Together with the call on the test's own thread,
        // four stops compete for one body.
        for (int i = 0; i < 3; ++i)
            stoppers.push_back(CreateThread([&] { thread.StopThread(); return 0u; }, 0, nullptr));
        thread.StopThread();
        for (HANDLE stopper : stoppers) {
            EXPECT_EQ(WaitForSingleObject(stopper, kLong), WAIT_OBJECT_0);
            CloseHandle(stopper);
        }
        EXPECT_FALSE(thread.IsRunning());
    }
}

TEST(ZnBaseThread, SuspendedStartRunsInitialisationOnlyAfterResume) {
    class InitThread : public RecordingThread {
    public:
        // The override and the flag belong to this class and are gone once its destructor is done,
        // so the body has to end here and not only in the base destructor.
        ~InitThread() override { StopThread(); }
        bool InitInstance() override {
            initialised = true;
            return RecordingThread::InitInstance();
        }
        // Atomic because the body writes it while the test reads it.
        std::atomic<bool> initialised{false};
    } thread;
    ASSERT_TRUE(thread.StartThread(0, CZnBaseThread::START_SUSPENDED));
    // Registered already: posts are queued before the body goes on.
    EXPECT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, 1, 0));
    // Checked before Resume; afterwards the body could set the flag at any moment.
    EXPECT_FALSE(thread.initialised);
    EXPECT_TRUE(thread.Resume());
    thread.Sync();
    EXPECT_TRUE(thread.initialised);
    EXPECT_EQ(thread.Seen(), Expected({{MSG_TEST, 1}}));
}

TEST(ZnBaseThread, InitialisationFailureRunsExitInstanceAndEnds) {
    class FailingThread : public RecordingThread {
    public:
        ~FailingThread() override { StopThread(); }
        // A false result skips the message handling, yet ExitInstance still runs and supplies the
        // exit code.
        bool InitInstance() override { return false; }
        uint32_t ExitInstance() override {
            exited = true;
            return 77;
        }
        std::atomic<bool> exited{false};
    } thread;
    ASSERT_TRUE(thread.StartThread());
    const HANDLE copy = DuplicateHandle(thread.GetThreadHandle());
    // The body may have ended and closed its handle before it could be copied. The exit code is
    // then left unchecked, but the flag below is checked in either case.
    if (copy) {
        EXPECT_EQ(WaitForSingleObject(copy, kLong), WAIT_OBJECT_0);
        DWORD code = 0;
        GetExitCodeThread(copy, &code);
        EXPECT_EQ(code, 77u);
        CloseHandle(copy);
    }
    thread.StopThread();
    EXPECT_TRUE(thread.exited);
}

TEST(ZnBaseThread, PostToWindowOfARegisteredThreadGoesThroughTheInternalQueue) {
    RecordingThread thread;
    ASSERT_TRUE(thread.StartThread());
    // Make the hidden window on the thread, then address a message to it.
    HWND hidden = 0;
    // The window has to be created by the thread that will own it, so the creation is wrapped in a
    // handler.
    thread.onMessage = [&](UINT message, WPARAM, LPARAM) {
        if (message != MSG_UNHANDLED)
            return false;
        thread.CreateHiddenWindow();
        hidden = thread.GetHiddenWindow();
        return true;
    };
    thread.Sync();
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_UNHANDLED, 0, 0));
    // The wait makes sure that the thread has written `hidden` before the test reads it.
    thread.Sync();
    ASSERT_TRUE(IsWindow(hidden));
    EXPECT_FALSE(thread.CreateHiddenWindow()); // not from another thread

    thread.Hold(false);
    ASSERT_TRUE(CZnBaseThread::PostToWindow(hidden, WM_TIMER, 99));
    // The hold record has already been taken out, so the single entry left is the message
    // addressed to the window: it went through the thread's own queue.
    EXPECT_EQ(thread.GetQueue().Count(), 1u);
    SetEvent(thread.release);
    thread.Sync();
    thread.StopThread();
    EXPECT_FALSE(IsWindow(hidden)); // ExitInstance destroyed it
}

// A thread with the queue pump: records keep flowing through timer 1 while a
// nested loop runs in a handler.
class PumpThread : public RecordingThread {
public:
    // Set before the thread is started.
    PumpThread() { SetQueuePump(true); }
    // Derived parts go first: stop the body before they do.
    ~PumpThread() override { StopThread(); }
    bool ProcessWindowMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result,
                              uint32_t mapId) override {
        if (message == MSG_UNHANDLED) {
            // A modal loop: only the system queue is read here.
            MSG msg;
            // Dispatching timer 1 reaches OnTimer, which hands out queued records from inside this
            // loop. One of them sets nestedDone on this same thread, and the condition sees it
            // after the dispatch returns. A result of 0 (quit) or below (error) ends the loop too.
            while (!nestedDone && GetMessageW(&msg, 0, 0, 0) > 0)
                DispatchMessageW(&msg);
            return true;
        }
        // The last record ends the nested loop, and is then passed on so that it gets recorded
        // like the others.
        if (message == MSG_TEST && wParam == 1000)
            nestedDone = true;
        return RecordingThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
    }
    LRESULT OnTimer(UINT message, UINT_PTR timerId, LPARAM lParam, bool& handled) override {
        if (timerId == 5) {
            ++timer5;
            // A timer message reaching the window inside this one is dropped.
            nestedResult = SendMessageW(GetHiddenWindow(), WM_TIMER, 5, 0);
            return 0;
        }
        // Timer 1, which drives the pump, has to reach the base class, or records would stop
        // flowing during the nested loop.
        return RecordingThread::OnTimer(message, timerId, lParam, handled);
    }
    // Plain fields are enough: the handlers use them on one thread, and the test reads them after
    // the stop.
    bool nestedDone = false;
    int timer5 = 0;
    LRESULT nestedResult = 0;
};

TEST(ZnBaseThread, QueuePumpDeliversRecordsDuringANestedLoop) {
    PumpThread thread;
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_UNHANDLED, 0, 0));
    // Record 1000 is what ends the nested loop. It lies in the internal queue, which that loop
    // doesn't read, so without the pump the loop would go on.
    for (WPARAM i = 1; i <= 1000; ++i)
        ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, i, 0));
    thread.Sync(); // answered once the nested loop ended and the queue drained
    const auto seen = thread.Seen();
    ASSERT_EQ(seen.size(), 1000u);
    // Records handed out by the pump must keep the order in which they were posted.
    for (WPARAM i = 0; i < 1000; ++i)
        ASSERT_EQ(seen[i].second, i + 1);
}

TEST(ZnBaseThread, TimerMessageInsideAnotherIsDropped) {
    PumpThread thread;
    ASSERT_TRUE(thread.StartThread());
    thread.onMessage = [&](UINT message, WPARAM, LPARAM) {
        if (message != MSG_SYSTEM + 50)
            return false;
        // Deliver timer 5 once, as the window would on its tick.
        SendMessageW(thread.GetHiddenWindow(), WM_TIMER, 5, 0);
        return true;
    };
    thread.Sync();
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_SYSTEM + 50, 0, 0));
    thread.Sync();
    thread.StopThread();
    EXPECT_EQ(thread.timer5, 1);
    // The outer timer message counted once; the inner one was refused with -1 and never reached
    // OnTimer.
    EXPECT_EQ(thread.nestedResult, -1);
}

TEST(ZnBaseThread, IdleHandlersRunOncePerIdlePeriod) {
    // The handler notes the count it is given and signals the test. Returning true must not lead
    // to further calls within the same idle period.
    struct Idle : IZnIdleHandler {
        bool OnIdle(int idleCount) override {
            counts.push_back(idleCount);
            SetEvent(event);
            return true;
        }
        HANDLE event = CreateEventW(false, false);
        std::vector<int> counts;
    } idle;
    // Declared after `idle`, so it is destroyed first and the loop never outlives the handler it
    // points to.
    RecordingThread thread;
    thread.onMessage = [&](UINT message, WPARAM, LPARAM) {
        if (message != MSG_UNHANDLED)
            return false;
        // Added from a handler, so the thread's message loop is changed only on its own thread.
        thread.GetMessageLoop().AddIdleHandler(&idle);
        return true;
    };
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_UNHANDLED, 0, 0));
    ASSERT_EQ(WaitForSingleObject(idle.event, kLong), WAIT_OBJECT_0);
    // A burst of messages ends in one more idle call, the count starting over.
    thread.Hold(false);
    for (WPARAM i = 0; i < 5; ++i)
        ASSERT_TRUE(CZnBaseThread::PostToThread(&thread, MSG_TEST, i, 0));
    SetEvent(thread.release);
    ASSERT_EQ(WaitForSingleObject(idle.event, kLong), WAIT_OBJECT_0);
    thread.StopThread();
    // Two periods give two calls, each starting at 0. {0, 1} would mean the count went on, and
    // more entries that idle ran between the messages of the burst.
    EXPECT_EQ(idle.counts, (std::vector<int>{0, 0}));
    CloseHandle(idle.event);
}

TEST(ZnBaseThread, PostToThreadIdOfAThreadWithoutObjectUsesItsSystemQueue) {
    const HANDLE ready = CreateEventW(true, false);
    std::atomic<WPARAM> got{0};
    DWORD id = 0;
    const HANDLE thread = CreateThread(
        [&] {
            MSG msg;
            // On Windows a thread gets its message queue with a call like this one. It has to come
            // before `ready` is set, or the post could arrive too early; PM_NOREMOVE leaves any
            // message in place.
            PeekMessageW(&msg, 0, WM_USER, WM_USER, PM_NOREMOVE);
            SetEvent(ready);
            if (GetMessageW(&msg, 0, 0, 0) > 0 && msg.message == MSG_TEST)
                got = msg.wParam;
            return 0u;
        },
        0, &id);
    ASSERT_EQ(WaitForSingleObject(ready, kLong), WAIT_OBJECT_0);
    const bool posted = CZnBaseThread::PostToThreadId(id, MSG_TEST, 42, 0);
    // WM_QUIT makes GetMessageW return 0, so the thread ends without storing a value and the wait
    // below doesn't run into its limit.
    if (!posted)
        PostThreadMessageW(id, WM_QUIT, 0, 0); // let the thread end either way
    EXPECT_TRUE(posted);
    EXPECT_EQ(WaitForSingleObject(thread, kLong), WAIT_OBJECT_0);
    EXPECT_EQ(got.load(), 42u);
    CloseHandle(thread);
    CloseHandle(ready);
}

TEST(ZnBaseThread, TheCallStackNamesTheThreadMessageBeingHandled) {
    RecordingThread thread;
    std::string during; // written on the thread before it answers
    thread.onMessage = [&](UINT message, WPARAM wParam, LPARAM) {
        if (message != UINT(MSG_START_FILE_REQUEST))
            return false;
        // The text must be complete before the event is set, since the test reads it as soon as
        // SendAndWait returns.
        during = FormatCurrentCallStack();
        SetEvent(HANDLE(wParam));
        return true;
    };
    ASSERT_TRUE(thread.StartThread());
    ASSERT_TRUE(CZnCustomThread::SendAndWait(&thread, MSG_START_FILE_REQUEST, 0));
    // The stack holds just the message being handled, by its name and not its number.
    EXPECT_EQ(during, "MSG_START_FILE_REQUEST");
    thread.StopThread();
}
