#pragma once
// The process-wide manager of thread-local values. Each slot has a create and a
// destroy callback; each thread gets its own value array, held in one
// operating-system thread-local index, made on first use. A thread's values go to
// their destroy callbacks when the thread body ends (ReleaseThread).
#include "platform/CriticalSection.h"

#include <cstdint>
#include <vector>

class ZnThreadLocalSlots {
public:
    using CreateFn = void* (*)(void* context);
    using DestroyFn = void (*)(void* context, void* value);

    // The one manager, built on first use and kept to process exit.
    static ZnThreadLocalSlots& Get();

    ZnThreadLocalSlots();
    ~ZnThreadLocalSlots();   // ReleaseAll and frees the thread-local index
    ZnThreadLocalSlots(const ZnThreadLocalSlots&) = delete;
    ZnThreadLocalSlots& operator=(const ZnThreadLocalSlots&) = delete;

    // Reuses the first free descriptor, else appends one; returns the slot index.
    int32_t AllocSlot(CreateFn create, void* context, DestroyFn destroy);
    // The calling thread's value in `slot`; with `create` false nothing is ever
    // allocated and a missing value is null.
    void* GetValue(int32_t slot, bool create);
    // Destroys that slot's value of every thread and frees the descriptor.
    void FreeSlot(int32_t slot);
    // The calling thread's values go to their destroy callbacks; its array goes.
    void ReleaseThread();
    // Destroys every value of every thread.
    void ReleaseAll();

    size_t DescriptorCapacity() const;

private:
    struct Descriptor {
        bool inUse = false;
        CreateFn create = nullptr;
        void* context = nullptr;
        DestroyFn destroy = nullptr;
    };
    using ValueArray = std::vector<void*>;

    void GrowDescriptorsLocked();
    void DestroyValueLocked(int32_t slot, void*& value);

    mutable platform::CriticalSection m_lock;
    std::vector<Descriptor> m_descriptors;   // size() is the table's capacity
    size_t m_descriptorCount = 0;            // descriptors ever used
    std::vector<ValueArray*> m_arrays;       // every thread's value array
    uint32_t m_tlsIndex;
};

// A thread-local variable: its slot index (-1 until first use) and the value a
// thread sees first.
struct ZnThreadLocal {
    int32_t slot = -1;
    void* initialValue = nullptr;
};

// The calling thread's cell of the current-thread variable (a heap cell of one
// pointer); with `create` false, null when the thread has none yet.
void** GetCurrentThreadCell(bool create = true);
