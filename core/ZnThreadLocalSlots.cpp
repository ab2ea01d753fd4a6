/*
 * Hands out slot numbers from a shared descriptor table and keeps an array of values, indexed by
 * those numbers, for each thread that creates one. A thread finds its own array through one
 * platform thread-local index, while m_arrays lists them all so that FreeSlot and ReleaseAll can
 * reach the values of other threads. m_lock guards the table and the list, and the create and
 * destroy callbacks run while it is held.
 */
#include "core/ZnThreadLocalSlots.h"

#include "platform/ThreadLocal.h"

#include <mutex>

ZnThreadLocalSlots& ZnThreadLocalSlots::Get() {
    // Kept to process exit on purpose: threads still running then may use it.
    static ZnThreadLocalSlots* manager = new ZnThreadLocalSlots;
    return *manager;
}

ZnThreadLocalSlots::ZnThreadLocalSlots() : m_tlsIndex(platform::TlsAlloc()) {}

ZnThreadLocalSlots::~ZnThreadLocalSlots() {
    ReleaseAll();
    // Arrays of threads that ended without ReleaseThread go with the manager.
    for (ValueArray* values : m_arrays)
        delete values;
    platform::TlsFree(m_tlsIndex);
}

size_t ZnThreadLocalSlots::DescriptorCapacity() const {
    std::lock_guard lock(m_lock);
    return m_descriptors.size();
}

void ZnThreadLocalSlots::GrowDescriptorsLocked() {
    // Exactly one entry when empty, then powers of two from 4.
    size_t capacity = m_descriptors.empty() ? 1 : 4;
    // The test is <=, so the new size is always strictly larger: 1 entry grows to 4, 4 grow to 8.
    while (capacity <= m_descriptors.size())
        capacity *= 2;
    m_descriptors.resize(capacity);
}

int32_t ZnThreadLocalSlots::AllocSlot(CreateFn create, void* context, DestroyFn destroy) {
    std::lock_guard lock(m_lock);
    size_t slot = 0;
    while (slot < m_descriptorCount && m_descriptors[slot].inUse)
        ++slot;
    if (slot == m_descriptorCount) {
        if (m_descriptorCount == m_descriptors.size())
            GrowDescriptorsLocked();
        ++m_descriptorCount;
    }
    m_descriptors[slot] = Descriptor{true, create, context, destroy};
    return int32_t(slot);
}

void* ZnThreadLocalSlots::GetValue(int32_t slot, bool create) {
    if (slot < 0)
        return nullptr;
    auto* values = static_cast<ValueArray*>(platform::TlsGetValue(m_tlsIndex));
    if (!values) {
        if (!create)
            return nullptr;
        values = new ValueArray;
        {
            // Listing the array lets FreeSlot, called on another thread, find and destroy this
            // thread's values.
            std::lock_guard lock(m_lock);
            m_arrays.push_back(values);
        }
        platform::TlsSetValue(m_tlsIndex, values);
    }
    if (size_t(slot) >= values->size()) {
        if (!create)
            return nullptr;
        std::lock_guard lock(m_lock); // FreeSlot may be walking this array
        values->resize(size_t(slot) + 1, nullptr);
    }
    void* value = (*values)[size_t(slot)];
    if (!value && create) {
        std::lock_guard lock(m_lock);
        // A slot never allocated, or freed since, yields null and runs no callback. A null from
        // the create callback is not remembered either, so the next call tries again.
        if (size_t(slot) < m_descriptorCount && m_descriptors[size_t(slot)].inUse) {
            const Descriptor& d = m_descriptors[size_t(slot)];
            value = d.create ? d.create(d.context) : nullptr;
            (*values)[size_t(slot)] = value;
        }
    }
    return value;
}

// The caller holds m_lock. Nulling the entry means a later pass skips it, so ReleaseAll followed
// by ReleaseThread destroys a value once.
void ZnThreadLocalSlots::DestroyValueLocked(int32_t slot, void*& value) {
    if (!value)
        return;
    const Descriptor& d = m_descriptors[size_t(slot)];
    if (d.inUse && d.destroy)
        d.destroy(d.context, value);
    value = nullptr;
}

void ZnThreadLocalSlots::FreeSlot(int32_t slot) {
    std::lock_guard lock(m_lock);
    if (slot < 0 || size_t(slot) >= m_descriptorCount)
        return;
    for (ValueArray* values : m_arrays)
        if (size_t(slot) < values->size())
            DestroyValueLocked(slot, (*values)[size_t(slot)]);
    // Cleared after the loop, because DestroyValueLocked still needs the destroy callback. The
    // count is not lowered; AllocSlot finds the gap and reuses it.
    m_descriptors[size_t(slot)] = Descriptor{};
}

void ZnThreadLocalSlots::ReleaseThread() {
    auto* values = static_cast<ValueArray*>(platform::TlsGetValue(m_tlsIndex));
    if (!values)
        return;
    {
        std::lock_guard lock(m_lock);
        for (size_t slot = 0; slot < values->size() && slot < m_descriptorCount; ++slot)
            DestroyValueLocked(int32_t(slot), (*values)[slot]);
        // Unlisted under the lock before the delete below, so that another thread's FreeSlot or
        // ReleaseAll cannot walk a dead array.
        std::erase(m_arrays, values);
    }
    platform::TlsSetValue(m_tlsIndex, nullptr);
    delete values;
}

void ZnThreadLocalSlots::ReleaseAll() {
    std::lock_guard lock(m_lock);
    for (ValueArray* values : m_arrays)
        for (size_t slot = 0; slot < values->size() && slot < m_descriptorCount; ++slot)
            DestroyValueLocked(int32_t(slot), (*values)[slot]);
}

namespace {

ZnThreadLocal g_currentThread; // the current thread object, null at first
std::once_flag g_currentThreadSlotOnce;

// The value is a heap cell rather than the pointer itself, so a caller can change the current
// thread object through the returned void**.
void* CreateCell(void* context) {
    return new void*(static_cast<ZnThreadLocal*>(context)->initialValue);
}

void DestroyCell(void*, void* value) { delete static_cast<void**>(value); }

} // namespace

void** GetCurrentThreadCell(bool create) {
    // Threads racing here share one slot, and its index is set before GetValue reads it. The slot
    // is allocated even when `create` is false; only the cell is then withheld.
    std::call_once(g_currentThreadSlotOnce, [] {
        g_currentThread.slot = ZnThreadLocalSlots::Get().AllocSlot(CreateCell, &g_currentThread, DestroyCell);
    });
    return static_cast<void**>(ZnThreadLocalSlots::Get().GetValue(g_currentThread.slot, create));
}
