#include "platform/Handle.h"

#include "platform/ThreadContext.h"

#include <algorithm>
#include <unordered_map>

namespace platform {
namespace {

// Handle values run up to this bound and then start again from 1, skipping values
// still in use; at thousands of handles a second a value comes back after days.
constexpr HANDLE kLastHandle = 0x3FFFFFFF;

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<HANDLE, std::shared_ptr<KernelObject>> objects;
    HANDLE next = 1;
};

// Never destroyed: threads still running at process exit may use it.
HandleTable& Table() {
    static HandleTable* table = new HandleTable;
    return *table;
}

} // namespace

std::mutex& SyncMutex() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

void WaitableObject::WakeWaitersLocked() {
    for (ThreadContext* waiter : m_waiters)
        waiter->Poke();
}

void WaitableObject::RemoveWaiterLocked(ThreadContext* waiter) {
    auto it = std::find(m_waiters.begin(), m_waiters.end(), waiter);
    if (it != m_waiters.end())
        m_waiters.erase(it);
}

HANDLE AddHandle(std::shared_ptr<KernelObject> object) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    for (HANDLE tries = 0; tries < kLastHandle; ++tries) {
        const HANDLE handle = table.next;
        table.next = handle >= kLastHandle ? 1 : handle + 1;
        if (table.objects.emplace(handle, object).second)
            return handle;
    }
    return 0;
}

bool RemoveHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::shared_ptr<KernelObject> object; // released outside the lock
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it == table.objects.end())
        return false;
    object = std::move(it->second);
    table.objects.erase(it);
    return true;
}

std::shared_ptr<KernelObject> LookupHandle(HANDLE handle) {
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(handle);
    return it == table.objects.end() ? nullptr : it->second;
}

BOOL CloseHandle(HANDLE handle) {
    if (!LookupHandleAs<WaitableObject>(handle))
        return 0;
    return RemoveHandle(handle) ? 1 : 0;
}

HANDLE DuplicateHandle(HANDLE source) {
    std::shared_ptr<WaitableObject> object = LookupHandleAs<WaitableObject>(source);
    return object ? AddHandle(std::move(object)) : 0;
}

} // namespace platform
