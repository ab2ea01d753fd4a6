#pragma once
// Objects that other threads may still hold, queued by process-wide object index
// until nothing pins them, then deleted by their module's collector. Only the
// collector deletes, and only at a pin count of 0: a thread that looked an object
// up by index and pinned it never sees it freed under its hands.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/ZnRemovableObjectList.h"
#include "core/ZnStringList.h"

class CZnObject;

class ZnRemovableIndexList {
public:
    // Runs the deletion of one object; the module passes its guarded deleter.
    using Deleter = std::function<void(CZnObject*)>;

    ZnRemovableIndexList() = default;
    ZnRemovableIndexList(const ZnRemovableIndexList&) = delete;
    ZnRemovableIndexList& operator=(const ZnRemovableIndexList&) = delete;

    // Queues an object that has an index: once per index, and then its holder's
    // pin is released. Returns false (nothing queued) for an object without index.
    bool Add(CZnObject* object);
    // Deletes, in queue order and outside the list's lock, every queued object that
    // nothing pins any more (under its listed parent's lock, if any); drops indexes
    // that no longer find an object. Returns how many were deleted.
    int32_t Collect(const Deleter& deleter);

    int32_t GetCount() const;
    // Nothing queued, not even an object that waits by pointer.
    bool IsEmpty() const;
    std::vector<uint32_t> GetIndexes() const;
    // "Removable Object Count" and "Removable Object List" lines when not empty.
    void Dump(ZnStringList& lines) const;

private:
    mutable std::mutex m_lock;
    std::vector<uint32_t> m_indexes;
    // Objects pinned in the instant between the count check and the index release.
    ZnRemovableObjectList m_late;
};
