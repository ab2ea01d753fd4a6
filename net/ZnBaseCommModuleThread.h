#pragma once
// Base of every module thread that owns connections: the comm pool and the
// masters that drive logical connections through it. It holds the collector of
// objects that other threads may still pin, the lock of connections without a
// group, and the driving loops over groups and connections that subclasses fill.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "core/ZnHeldTimer.h"
#include "core/ZnPartialModuleThread.h"
#include "net/ZnRemovableIndexList.h"

class CZnBaseConnection;
class CZnBaseConnectionGroup;
class CZnBaseConnectionGroupGroup;
class CZnObject;

class CZnBaseCommModuleThread : public CZnPartialModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseCommModuleThread)

public:
    static constexpr int32_t TIMER_GARBAGE_COLLECT = 100;
    static constexpr int32_t kGarbageCollectPeriodMs = 100;

    CZnBaseCommModuleThread() = default;
    ~CZnBaseCommModuleThread() override;

    // Periodic pass over everything the module drives; nothing here.
    virtual int32_t ProcessConnectionCommand();
    // Each group in order; the last group's result.
    virtual int32_t ProcessConnectionCommandForGroupGroup(CZnBaseConnectionGroupGroup* groups);
    // Under the group's lock, each connection (the current one may leave the group).
    virtual int32_t ProcessConnectionCommandForGroup(CZnBaseConnectionGroup* group);
    // Under the connection's lock.
    virtual int32_t ProcessConnectionCommandForConnection(CZnBaseConnection* connection);
    // Steps the connection while a step leaves it changed; 0 when a step did nothing.
    virtual int32_t ProcessConnectionCommandNoLock(CZnBaseConnection* connection);
    // One step; nothing here.
    virtual int32_t ProcessConnectionCommandIter(CZnBaseConnection* connection);
    // Under the connection's lock when timers run on timer threads, else without.
    virtual int32_t RunConnectionState(CZnBaseConnection* connection);
    // The state machine of one connection; the master base fills it in.
    virtual int32_t RunConnectionStateNoLock(CZnBaseConnection* connection);
    virtual void ClearConnectionGroups(CZnBaseConnectionGroupGroup* groups, bool release, bool destroy);
    virtual void ClearConnectionGroup(CZnBaseConnectionGroup* group, bool release, bool destroy);
    virtual void RemoveConnection(CZnBaseConnection* connection);
    // Hands an object that other threads may still pin to the collector; the
    // caller's pin goes with it. An object without an index is deleted at once.
    virtual void RemoveObject(CZnObject* object);

    // The lock of the connection's group, or the module's default connection lock.
    std::recursive_mutex& GetConnectionLock(const CZnBaseConnection* connection) const;

    // Deletes what nothing pins any more; runs on the garbage-collect timer.
    int32_t DoGarbageCollect();
    void OnTimer_GarbageCollect();
    // Detaches and deletes one object under the thread's exception guard: what a
    // destructor throws is reported and does not end the thread.
    void SafeDeleteObjectPtr_Wrapper(CZnObject* object);

    const ZnRemovableIndexList& GetRemovableObjects() const { return m_removable; }
    // The garbage-collect timer is held: nothing waited at its last pass.
    bool IsCollectorHeld() const { return m_collectTimer.IsHeld(); }

    bool InternalStart() override;
    bool InternalStop() override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;
    void InternalDumpInfo(ZnStringList& lines, uint32_t flags) override;

protected:
    virtual void SafeDeleteObjectPtr(CZnObject* object);

private:
    void SafeDeleteObjectPtr_SafeCall(CZnObject* object);
    // On the garbage-collect timer's thread: holds the timer while nothing waits.
    void HoldCollectorWhileEmpty();

    ZnRemovableIndexList m_removable;
    // The collector holds its timer when it leaves nothing queued, and whoever
    // queues an object next releases it.
    CZnHeldTimer m_collectTimer{platform::UINT_PTR(TIMER_GARBAGE_COLLECT)};
    mutable std::recursive_mutex m_defaultConnectionLock;
};

// Base of the socket-owning comm pool; adds nothing.
class CZnBaseWorkerModuleThread : public CZnBaseCommModuleThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseWorkerModuleThread)
};
