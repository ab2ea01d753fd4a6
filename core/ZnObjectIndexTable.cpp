/*
 * Hands out slot numbers for objects and turns them back into pointers. Allocate takes a rested
 * number from the ring of released ones or else appends a slot; Release empties the slot and
 * queues its number with the time. The other public entry points lock the shared mutex,
 * exclusively for changes and shared for reads, while LookupNoLock and PushReleased rely on a lock
 * already held.
 */
#include "core/ZnObjectIndexTable.h"

#include <mutex>

#include "core/ZnContainerObject.h"
#include "core/ZnObject.h"
#include "core/ZnObjectAssert.h"
#include "platform/Clock.h"

// Slot 0 holds null from the start, so real indexes begin at 1 and a lookup of 0 finds nothing.
CZnObjectIndexTable::CZnObjectIndexTable() : m_slots(1, nullptr) {}

CZnObjectIndexTable& CZnObjectIndexTable::Global() {
    // Never destroyed: objects released by other static destructors still reach it.
    static CZnObjectIndexTable* table = new CZnObjectIndexTable;
    return *table;
}

uint32_t CZnObjectIndexTable::Allocate(CZnObject* object) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    // The head is the oldest release; if it has not rested long enough, no later one is tried and
    // the table grows instead.
    if (m_count > 0 && platform::Time64() - m_ring[m_head].time >= kReuseDelaySeconds) {
        const uint32_t index = m_ring[m_head].index;
        m_head = (m_head + 1) % m_ring.size();
        --m_count;
        // The number has already left the ring, so after a failed check it is not offered again.
        if (!ZN_OBJECT_ASSERT(index < m_slots.size() && m_slots[index] == nullptr))
            return 0;
        m_slots[index] = object;
        return index;
    }
    m_slots.push_back(object);
    return static_cast<uint32_t>(m_slots.size() - 1);
}

void CZnObjectIndexTable::Release(uint32_t index) {
    std::unique_lock<std::shared_mutex> guard(m_lock);
    if (!ZN_OBJECT_ASSERT(index != 0 && index < m_slots.size() && m_slots[index] != nullptr))
        return;
    m_slots[index] = nullptr;
    PushReleased({index, platform::Time64()});
}

void CZnObjectIndexTable::PushReleased(Released record) {
    if (m_count == m_ring.size()) {
        // Grow by doubling, unwrapping the ring so the oldest stays first.
        std::vector<Released> grown;
        // With 1024 records and the head at 10, old slot 10 moves to 0 and old slot 9 to 1023; the
        // new record then lands at 1024.
        grown.reserve(m_ring.empty() ? 1024 : m_ring.size() * 2);
        for (size_t i = 0; i < m_count; ++i)
            grown.push_back(m_ring[(m_head + i) % m_ring.size()]);
        // Turns the reserved space into real elements, because the vector's size is the ring's
        // modulus.
        grown.resize(grown.capacity());
        m_ring = std::move(grown);
        m_head = 0;
    }
    m_ring[(m_head + m_count) % m_ring.size()] = record;
    ++m_count;
}

CZnObject* CZnObjectIndexTable::Lookup(const CZnObject* parent, uint32_t index, const ZnRuntimeClass* cls,
                                       bool mustBeReferenced, bool addReference, int32_t* referenceCount) const {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return LookupNoLock(parent, index, cls, mustBeReferenced, addReference, referenceCount);
}

CZnObject* CZnObjectIndexTable::LookupNoLock(const CZnObject* parent, uint32_t index, const ZnRuntimeClass* cls,
                                             bool mustBeReferenced, bool addReference,
                                             int32_t* referenceCount) const {
    if (index >= m_slots.size())
        return nullptr;
    CZnObject* object = m_slots[index];
    if (!object || (cls && !object->IsKindOf(cls)))
        return nullptr;
    if (parent && object->GetParent() != parent)
        return nullptr;
    if (mustBeReferenced && object->GetReferenceCount() <= 0)
        return nullptr;
    // The pin is counted while the table's lock is held, so the index cannot be released between
    // finding the object and pinning it.
    const int32_t count = addReference ? object->AddRef() : object->GetReferenceCount();
    if (referenceCount)
        *referenceCount = count;
    return object;
}

uint32_t CZnObjectIndexTable::GetSlotCount() const {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return static_cast<uint32_t>(m_slots.size());
}

uint32_t CZnObjectIndexTable::GetReleasedCount() const {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return static_cast<uint32_t>(m_count);
}

uint32_t CZnObjectIndexTable::GetReleasedCapacity() const {
    std::shared_lock<std::shared_mutex> guard(m_lock);
    return static_cast<uint32_t>(m_ring.size());
}
