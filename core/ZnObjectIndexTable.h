#pragma once
// Small process-wide integers that name objects across threads and in messages.
// A released index is handed out again only after 300 seconds, oldest first, so a
// late message about a gone object cannot reach the next object given its number.
#include <cstdint>
#include <shared_mutex>
#include <vector>

#include "core/ZnRuntimeClass.h"

class CZnObject;

class CZnObjectIndexTable {
public:
    static constexpr int64_t kReuseDelaySeconds = 300;

    CZnObjectIndexTable();
    CZnObjectIndexTable(const CZnObjectIndexTable&) = delete;
    CZnObjectIndexTable& operator=(const CZnObjectIndexTable&) = delete;

    // The process's table.
    static CZnObjectIndexTable& Global();

    // A new index (never 0); 0 when the table is inconsistent.
    uint32_t Allocate(CZnObject* object);
    void Release(uint32_t index);

    // The object under the index, or null when the slot is empty, the object is not
    // of `cls`, `parent` is given and is not its parent, or `mustBeReferenced` and
    // nothing pins it. With `addReference` the pin is taken inside the lock.
    CZnObject* Lookup(const CZnObject* parent, uint32_t index, const ZnRuntimeClass* cls = nullptr,
                      bool mustBeReferenced = false, bool addReference = false,
                      int32_t* referenceCount = nullptr) const;
    // The same for callers that hold the lock.
    CZnObject* LookupNoLock(const CZnObject* parent, uint32_t index, const ZnRuntimeClass* cls = nullptr,
                            bool mustBeReferenced = false, bool addReference = false,
                            int32_t* referenceCount = nullptr) const;

    std::shared_mutex& GetLock() const { return m_lock; }
    uint32_t GetSlotCount() const;
    uint32_t GetReleasedCount() const;
    uint32_t GetReleasedCapacity() const;

private:
    struct Released {
        uint32_t index;
        int64_t time; // seconds since 1970
    };
    void PushReleased(Released record);

    mutable std::shared_mutex m_lock;
    std::vector<CZnObject*> m_slots;
    // Ring of released indexes, oldest at m_head.
    std::vector<Released> m_ring;
    size_t m_head = 0;
    size_t m_count = 0;
};
