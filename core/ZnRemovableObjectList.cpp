/*
 * Keeps objects that are still pinned and deletes them in batches once they are free. The vector
 * is touched only under m_lock, but the deleting happens after the lock is released, because a
 * destructor may call Add on the same list and the mutex is not recursive. A thread-local pointer
 * selects the list a thread works with.
 */
#include "core/ZnRemovableObjectList.h"

#include <algorithm>

#include "core/ZnObject.h"

namespace {
// Does not own the list, which must stay alive while it is installed.
thread_local ZnRemovableObjectList* t_current = nullptr;
}

ZnRemovableObjectList::~ZnRemovableObjectList() {
    std::vector<CZnObject*> objects;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        objects.swap(m_objects);
    }
    for (CZnObject* object : objects)
        delete object;
}

void ZnRemovableObjectList::Add(CZnObject* object) {
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    // A pointer listed twice would be deleted twice.
    if (std::find(m_objects.begin(), m_objects.end(), object) == m_objects.end())
        m_objects.push_back(object);
}

int32_t ZnRemovableObjectList::Collect() {
    std::vector<CZnObject*> ready;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // Pinned objects move to the front in their old order. Counts of 2, 0, 1 and -1 keep the
        // first and third object and delete the other two.
        auto keep = std::stable_partition(m_objects.begin(), m_objects.end(),
                                          [](CZnObject* object) { return object->GetReferenceCount() > 0; });
        ready.assign(keep, m_objects.end());
        m_objects.erase(keep, m_objects.end());
    }
    // Deleting may run destructors that hand more objects to this list.
    for (CZnObject* object : ready)
        delete object;
    return static_cast<int32_t>(ready.size());
}

int32_t ZnRemovableObjectList::GetCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_objects.size());
}

ZnRemovableObjectList& ZnRemovableObjectList::Global() {
    static ZnRemovableObjectList list;
    return list;
}

ZnRemovableObjectList& ZnRemovableObjectList::Current() { return t_current ? *t_current : Global(); }

void ZnRemovableObjectList::SetCurrent(ZnRemovableObjectList* list) { t_current = list; }

// The previous list is saved before the switch, so scopes can nest; they must end in reverse order
// on the same thread.
ScopedRemovableObjectList::ScopedRemovableObjectList(ZnRemovableObjectList& list) : m_previous(t_current) {
    t_current = &list;
}

ScopedRemovableObjectList::~ScopedRemovableObjectList() { t_current = m_previous; }
