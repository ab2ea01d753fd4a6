/*
 * Keeps a mutex-guarded set of index and pointer pairs. Watch turns away null objects and index 0
 * before it calls Keep, TakeAll copies and clears under one lock, and an entry kept twice is
 * stored once.
 */
#include "net/ZnConnectionWaitList.h"

#include "core/ZnObject.h"

void ZnConnectionWaitList::Watch(const CZnObject* object) {
    if (object && object->GetObjectIndex() != 0)
        Keep({object->GetObjectIndex(), object});
}

void ZnConnectionWaitList::Keep(const Entry& entry) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_entries.insert(entry);
}

std::vector<ZnConnectionWaitList::Entry> ZnConnectionWaitList::TakeAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<Entry> taken(m_entries.begin(), m_entries.end());
    m_entries.clear();
    return taken;
}

int32_t ZnConnectionWaitList::GetCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_entries.size());
}
