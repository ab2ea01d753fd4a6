/*
 * Tests how the comm module base removes objects, picks and takes connection locks, and repeats
 * command steps. The first group calls a module directly, without starting it, so the test decides
 * when a step or a garbage collection happens. The live test instead starts the global module and
 * lets the collector's own timer do the deleting. Waits on other threads are limited by kWait, so
 * a hang is reported as a failure.
 */
#include "net/ZnBaseCommModuleThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "core/ZnGlobalModuleThread.h"
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"
#include "net/ZnMasterConnection.h"
#include "net/ZnObjectPin.h"
#include "platform/Utf.h"

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// Counts how many objects of this kind are alive.
class TrackedObject : public CZnCustomObject {
public:
    TrackedObject() { ++alive; }
    ~TrackedObject() override { --alive; }
    static inline int alive = 0;
};

// A module whose step moves a master connection through `steps` states, and
// which can report whether the connection's lock was held during the state pass.
class TestCommModule : public CZnBaseCommModuleThread {
public:
    // Returns what onStep returns, or 0 without one, and counts the calls so that a test can tell
    // how often the loop came round.
    int32_t ProcessConnectionCommandIter(CZnBaseConnection* connection) override {
        ++iterations;
        if (onStep)
            return onStep(connection);
        return 0;
    }
    int32_t RunConnectionStateNoLock(CZnBaseConnection* connection) override {
        // Another thread can take the lock only when this pass runs without it.
        auto probe = std::async(std::launch::async, [&] {
            // The lock is recursive, so a try_lock on the thread running the pass would succeed
            // even while that thread holds it. Only a probe from a different thread can tell the
            // two cases apart.
            std::recursive_mutex& lock = GetConnectionLock(connection);
            if (!lock.try_lock())
                return false;
            lock.unlock();
            return true;
        });
        EXPECT_EQ(probe.wait_for(kWait), std::future_status::ready);
        lockFreeDuringPass = probe.get();
        return 1;
    }
    bool UsesTimerThread() override { return timerThread; }

    std::function<int32_t(CZnBaseConnection*)> onStep;
    int32_t iterations = 0;
    bool timerThread = true;
    bool lockFreeDuringPass = false;
};

TEST(ZnBaseCommModuleThread, RemovedObjectLivesUntilEveryPinFromAnotherThreadIsGone) {
    TestCommModule module;
    auto* connection = new CZnMasterConnection;
    const uint32_t index = connection->GetObjectIndex();
    // This pin is the one RemoveConnection gives up. With the holder thread's pin the count is 2
    // before the removal and 1 after it.
    connection->AddRef(); // the owner's pin

    std::promise<void> pinned, release;
    std::future<void> releaseSignal = release.get_future();
    std::thread holder([&] {
        ZnObjectPin<CZnMasterConnection> pin(index);
        ASSERT_TRUE(pin);
        pinned.set_value();
        ASSERT_EQ(releaseSignal.wait_for(kWait), std::future_status::ready);
        pin->AddReceived(1); // still whole
    });
    // The removal must not start before the other thread has its pin, or the collector could find
    // the object unpinned.
    ASSERT_EQ(pinned.get_future().wait_for(kWait), std::future_status::ready);

    module.RemoveConnection(connection);
    module.RemoveConnection(connection); // queued once, released once
    EXPECT_EQ(module.GetRemovableObjects().GetCount(), 1);
    EXPECT_EQ(connection->GetReferenceCount(), 1);
    // The object stays queued while its count is above zero, so this pass deletes nothing.
    EXPECT_EQ(module.DoGarbageCollect(), 0);

    ZnStringList lines;
    // The removable list is the last line of the dump. It holds the index once, although the
    // connection was removed twice.
    module.InternalDumpInfo(lines, 0);
    const std::u16string expected = u"Removable Object List:\t" + platform::Utf8ToUtf16(std::to_string(index));
    std::u16string last;
    for (const std::u16string& line : lines)
        last = line;
    EXPECT_EQ(last, expected);

    release.set_value();
    // After the join the holder's pin is surely gone, so the next collection must delete exactly
    // this object.
    holder.join();
    EXPECT_EQ(module.DoGarbageCollect(), 1);
    EXPECT_EQ(module.GetRemovableObjects().GetCount(), 0);
    // Once the object is deleted its index leads nowhere, and a pin made from it is empty.
    EXPECT_FALSE(ZnObjectPin<CZnMasterConnection>(index));
}

TEST(ZnBaseCommModuleThread, ObjectWithoutIndexIsDeletedAtOnce) {
    TestCommModule module;
    CZnMasterConnectionGroup group;
    auto* object = new TrackedObject;
    group.AddChild(object);
    ASSERT_EQ(TrackedObject::alive, 1);
    // There is no index through which another thread could pin this object, so it need not wait
    // for the collector. Its deletion also takes it out of the parent group.
    module.RemoveObject(object);
    EXPECT_EQ(TrackedObject::alive, 0);
    EXPECT_EQ(group.GetCount(), 0);
    EXPECT_EQ(module.GetRemovableObjects().GetCount(), 0);
}

TEST(ZnBaseCommModuleThread, ConnectionLockIsTheGroupsOrTheDefault) {
    TestCommModule module;
    CZnMasterConnectionGroupGroup groups;
    auto* grouped = new CZnMasterConnection;
    groups.AddConnection(grouped, CZnMasterConnectionGroup::GetThisClass());
    CZnMasterConnection loose;
    CZnMasterConnection otherLoose;
    // The outer group starts empty, so its first child is the group that AddConnection put the
    // connection into.
    auto* group = static_cast<CZnBaseConnectionGroup*>(groups.GetFirstChild());
    EXPECT_EQ(&module.GetConnectionLock(grouped), &group->GetLock());
    // Locks are compared by address: two connections without a group share one default lock, which
    // is not the lock of any group here.
    EXPECT_EQ(&module.GetConnectionLock(&loose), &module.GetConnectionLock(&otherLoose));
    EXPECT_NE(&module.GetConnectionLock(&loose), &group->GetLock());
    grouped->Release();
}

TEST(ZnBaseCommModuleThread, StateRunnerTakesTheLockOnlyForTimerThreadModules) {
    for (bool timerThread : {true, false}) {
        SCOPED_TRACE(timerThread);
        TestCommModule module;
        module.timerThread = timerThread;
        CZnMasterConnection connection;
        EXPECT_EQ(module.RunConnectionState(&connection), 1);
        // With a timer thread the runner holds the connection's lock during the pass, so the probe
        // fails and the flag is false. Without one the probe gets the lock.
        EXPECT_EQ(module.lockFreeDuringPass, !timerThread);
    }
}

TEST(ZnBaseCommModuleThread, CommandLoopRepeatsWhileAStepChangesTheConnection) {
    TestCommModule module;
    CZnMasterConnection connection;
    // Each call raises the state by one until the target is reached, but the function returns 1
    // even when it changes nothing. The loop therefore has to stop on the unchanged state and not
    // on the result.
    module.onStep = [](CZnBaseConnection* base) {
        auto* master = static_cast<CZnMasterConnection*>(base);
        if (master->GetConnectionState() < CZnMasterConnection::STATE_RESOLVE_REQUEST)
            master->SetConnectionState(master->GetConnectionState() + 1);
        return 1;
    };
    EXPECT_EQ(module.ProcessConnectionCommandForConnection(&connection), 1);
    EXPECT_EQ(connection.GetConnectionState(), CZnMasterConnection::STATE_RESOLVE_REQUEST);
    // Seven steps change the state, and the eighth leaves it as it is, which ends the loop.
    EXPECT_EQ(module.iterations, 8);

    module.onStep = [](CZnBaseConnection*) { return 0; };
    EXPECT_EQ(module.ProcessConnectionCommandForConnection(&connection), 0);
}

TEST(ZnBaseCommModuleThread, GroupPassSurvivesAConnectionLeavingDuringItsStep) {
    TestCommModule module;
    CZnMasterConnectionGroupGroup groups;
    CZnMasterConnection* connections[3];
    for (auto*& connection : connections) {
        connection = new CZnMasterConnection;
        groups.AddConnection(connection, CZnMasterConnectionGroup::GetThisClass());
    }
    std::vector<CZnBaseConnection*> seen;
    module.onStep = [&](CZnBaseConnection* connection) {
        seen.push_back(connection);
        if (connection == connections[1]) {
            // The middle connection leaves the group while the pass is still walking it. The pass
            // must still reach the third one, and the removed object must stay valid until its
            // step has returned.
            connection->DetachFromParent();
            module.RemoveConnection(connection);
        }
        return 0;
    };
    module.ProcessConnectionCommandForGroupGroup(&groups);
    EXPECT_EQ(seen, (std::vector<CZnBaseConnection*>{connections[0], connections[1], connections[2]}));
    EXPECT_EQ(module.DoGarbageCollect(), 1);
    EXPECT_EQ(static_cast<CZnBaseConnectionGroup*>(groups.GetFirstChild())->GetCount(), 2);

    // Clearing releases the group's pins and deletes the rest.
    module.ClearConnectionGroups(&groups, true, true);
    EXPECT_EQ(static_cast<CZnBaseConnectionGroup*>(groups.GetFirstChild())->GetCount(), 0);
}

} // namespace

namespace {

// The destructor runs on the collector's thread and has no other way to reach the test. The
// pointer is set before the connection is queued and reset once the wait is over.
std::promise<void>* g_connectionGone = nullptr;

// Tells the test when the collector deleted it.
class WatchedConnection : public CZnMasterConnection {
public:
    ~WatchedConnection() override {
        if (g_connectionGone)
            g_connectionGone->set_value();
    }
};

// The global module creates the module itself from its runtime class, so the class has to support
// dynamic creation.
class LiveCommModule : public CZnBaseCommModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(LiveCommModule)
};
ZN_IMPLEMENT_DYNCREATE(LiveCommModule, CZnBaseCommModuleThread)

// Runs a lifecycle step on another thread and waits for it at most ten seconds.
bool Bounded(std::function<bool()> step) {
    // After a time-out the detached thread may still finish its step, so it shares ownership of
    // the promise. Objects the step captures by reference must live that long too.
    auto done = std::make_shared<std::promise<bool>>();
    std::future<bool> result = done->get_future();
    std::thread([step = std::move(step), done] { done->set_value(step()); }).detach();
    return result.wait_for(kWait) == std::future_status::ready && result.get();
}

TEST(ZnBaseCommModuleThreadLive, GarbageCollectTimerDeletesWhatNothingPinsAnyMore) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_FALSE(global.IsStartingOrRunning());
    global.SetModuleClass(0, LiveCommModule::GetThisClass());
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    auto* module = static_cast<LiveCommModule*>(global.GetModule(0));
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetTimerThreadCount(), 1u);

    // The second connection comes after the collector found nothing left and held
    // its timer: queuing it releases the timer again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // Queuing before the timer is held would only repeat round 0 and would not show that a
        // held timer is released again.
        if (round == 1) {
            const auto deadline = std::chrono::steady_clock::now() + kWait;
            while (!module->IsCollectorHeld() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            ASSERT_TRUE(module->IsCollectorHeld());
        }
        std::promise<void> gone;
        g_connectionGone = &gone;
        auto* connection = new WatchedConnection;
        connection->AddRef();
        module->RemoveConnection(connection);
        EXPECT_EQ(gone.get_future().wait_for(kWait), std::future_status::ready);
        g_connectionGone = nullptr;
    }

    // Quit runs only if PrepareQuit succeeded. The module class is cleared afterwards so that a
    // later start of the global module does not create it again.
    EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    global.ClearModuleClasses();
}

} // namespace
