/*
 * Drives connections for a module thread and deletes objects on its behalf once they may go. The
 * driving loops over groups and connections meet in ProcessConnectionCommandNoLock, which repeats
 * a subclass's step under the lock its caller took. Deletion is deferred: RemoveObject queues an
 * object, and a periodic timer pass deletes whatever the queue gives up. The timer is held while
 * the queue is empty and released by the next object queued.
 */
#include "net/ZnBaseCommModuleThread.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnListedContainerObjectWithLock.h"
#include "net/ZnBaseConnection.h"
#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"
#include "platform/Timer.h"

ZN_IMPLEMENT_RUNTIME_CLASS(CZnBaseCommModuleThread, CZnPartialModuleThread)
ZN_IMPLEMENT_RUNTIME_CLASS(CZnBaseWorkerModuleThread, CZnBaseCommModuleThread)

CZnBaseCommModuleThread::~CZnBaseCommModuleThread() {
    // Whatever still waits is deleted now that the module and its threads are gone.
    DoGarbageCollect();
}

int32_t CZnBaseCommModuleThread::ProcessConnectionCommand() { return 0; }

int32_t CZnBaseCommModuleThread::ProcessConnectionCommandForGroupGroup(CZnBaseConnectionGroupGroup* groups) {
    int32_t result = 0;
    if (!groups)
        return result;
    // Group locks are taken inside the call, one group at a time, so the walk over the groups
    // itself holds none.
    for (CZnBaseConnectionGroup* group : groups->GetGroups())
        result = ProcessConnectionCommandForGroup(group);
    return result;
}

int32_t CZnBaseCommModuleThread::ProcessConnectionCommandForGroup(CZnBaseConnectionGroup* group) {
    int32_t result = 0;
    if (!group)
        return result;
    std::lock_guard<std::recursive_mutex> guard(group->GetLock());
    CZnObject* next = nullptr;
    for (CZnObject* child = group->GetFirstChild(); child; child = next) {
        // Fetched before the step, because the step may take the current child out of the group,
        // after which its successor could no longer be asked for.
        next = group->GetNextChild(child);
        if (auto* connection = DynamicDownCast<CZnBaseConnection>(child))
            result = ProcessConnectionCommandNoLock(connection);
    }
    return result;
}

int32_t CZnBaseCommModuleThread::ProcessConnectionCommandForConnection(CZnBaseConnection* connection) {
    if (!connection)
        return 0;
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(connection));
    return ProcessConnectionCommandNoLock(connection);
}

int32_t CZnBaseCommModuleThread::ProcessConnectionCommandNoLock(CZnBaseConnection* connection) {
    do {
        // Cleared before the step so that a change made during it survives to the loop test;
        // clearing afterwards would lose it. A step that returns 0 ends the loop with 0 even if
        // earlier ones did work: results 1 with a change, then 0, give 0, while a single 1 without
        // a change gives 1.
        connection->ClearChanged();
        if (ProcessConnectionCommandIter(connection) == 0)
            return 0;
    } while (connection->IsChanged());
    return 1;
}

int32_t CZnBaseCommModuleThread::ProcessConnectionCommandIter(CZnBaseConnection*) { return 0; }

int32_t CZnBaseCommModuleThread::RunConnectionState(CZnBaseConnection* connection) {
    if (!connection)
        return 0;
    if (!UsesTimerThread())
        return RunConnectionStateNoLock(connection);
    std::lock_guard<std::recursive_mutex> guard(GetConnectionLock(connection));
    return RunConnectionStateNoLock(connection);
}

int32_t CZnBaseCommModuleThread::RunConnectionStateNoLock(CZnBaseConnection*) {
    ZN_DEBUG_FLAG("connection state machine of a module without one");
    return 0;
}

void CZnBaseCommModuleThread::ClearConnectionGroups(CZnBaseConnectionGroupGroup* groups, bool release,
                                                    bool destroy) {
    if (!groups)
        return;
    for (CZnBaseConnectionGroup* group : groups->GetGroups())
        ClearConnectionGroup(group, release, destroy);
}

void CZnBaseCommModuleThread::ClearConnectionGroup(CZnBaseConnectionGroup* group, bool release, bool destroy) {
    if (!group)
        return;
    std::lock_guard<std::recursive_mutex> guard(group->GetLock());
    // Release comes first, while the children still exist; with both flags set they are released
    // and then deleted under one hold of the lock.
    if (release)
        group->ReleaseChildren();
    if (destroy)
        group->DeleteAllChildren();
}

void CZnBaseCommModuleThread::RemoveConnection(CZnBaseConnection* connection) { RemoveObject(connection); }

void CZnBaseCommModuleThread::RemoveObject(CZnObject* object) {
    if (!object)
        return;
    if (m_removable.Add(object)) {
        // Released after the add, not before: a timer pass between the two could find the queue
        // empty and hold the timer again, leaving the object to wait.
        m_collectTimer.Release();
        return;
    }
    ZN_DEBUG_FLAG("object without index removed at once");
    SafeDeleteObjectPtr_Wrapper(object);
}

std::recursive_mutex& CZnBaseCommModuleThread::GetConnectionLock(const CZnBaseConnection* connection) const {
    // A null connection, or one whose parent is not a container with a lock, falls back to the
    // module's single default lock, so all such connections exclude one another.
    if (connection)
        if (auto* group = DynamicDownCast<CZnListedContainerObjectWithLock>(connection->GetParent()))
            return group->GetLock();
    return m_defaultConnectionLock;
}

int32_t CZnBaseCommModuleThread::DoGarbageCollect() {
    // The list decides which objects are ready; the callback only deletes, with the exception
    // guard around each object separately.
    return m_removable.Collect([this](CZnObject* object) { SafeDeleteObjectPtr_Wrapper(object); });
}

void CZnBaseCommModuleThread::OnTimer_GarbageCollect() { DoGarbageCollect(); }

void CZnBaseCommModuleThread::HoldCollectorWhileEmpty() {
    // The timer keeps its period whenever something waits; with nothing queued a
    // pass would find nothing, so the timer's thread is not woken for it.
    m_collectTimer.HoldWhileIdle([this] { return m_removable.IsEmpty(); });
}

void CZnBaseCommModuleThread::SafeDeleteObjectPtr_Wrapper(CZnObject* object) {
    CZnBaseThread::SafeCall([&] { SafeDeleteObjectPtr_SafeCall(object); });
}

void CZnBaseCommModuleThread::SafeDeleteObjectPtr_SafeCall(CZnObject* object) { SafeDeleteObjectPtr(object); }

void CZnBaseCommModuleThread::SafeDeleteObjectPtr(CZnObject* object) {
    if (!object)
        return;
    // Detached first, so the parent does not keep a pointer to freed memory.
    object->DetachFromParent();
    delete object;
}

bool CZnBaseCommModuleThread::InternalStart() {
    if (!CZnPartialModuleThread::InternalStart())
        return false;
    // Set only after the base has started; a failed start leaves no timer behind.
    SetTimer(TIMER_GARBAGE_COLLECT, kGarbageCollectPeriodMs);
    return true;
}

bool CZnBaseCommModuleThread::InternalStop() {
    // Timer threads end before the child modules quit, so no timer handler runs on them during the
    // shutdown. Objects still queued are left to the destructor's last pass.
    DestroyTimerThreads();
    return QuitChildModules();
}

platform::LRESULT CZnBaseCommModuleThread::OnTimer(platform::UINT message, platform::UINT_PTR timerId,
                                                   platform::LPARAM lParam, bool& handled) {
    if (timerId == static_cast<platform::UINT_PTR>(TIMER_GARBAGE_COLLECT)) {
        handled = true;
        // The pass runs before the hold, so the timer is held only if this pass left nothing
        // waiting.
        OnTimer_GarbageCollect();
        HoldCollectorWhileEmpty();
        return 0;
    }
    return CZnPartialModuleThread::OnTimer(message, timerId, lParam, handled);
}

void CZnBaseCommModuleThread::InternalDumpInfo(ZnStringList& lines, uint32_t flags) {
    CZnPartialModuleThread::InternalDumpInfo(lines, flags);
    m_removable.Dump(lines);
}
