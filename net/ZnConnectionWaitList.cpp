#include "net/ZnConnectionWaitList.h"

#include "core/ZnObject.h"

ZnConnectionWaitList::~ZnConnectionWaitList() { Clear(); }

void ZnConnectionWaitList::Watch(CZnObject* object) {
    if (!object)
        return;
    object->AddRef();
    Keep(object);
}

void ZnConnectionWaitList::Keep(CZnObject* object) {
    if (!object)
        return;
    bool inserted = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        inserted = m_objects.insert(object).second;
    }
    if (!inserted)
        object->Release();
}

std::vector<CZnObject*> ZnConnectionWaitList::TakeAll() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<CZnObject*> taken(m_objects.begin(), m_objects.end());
    m_objects.clear();
    return taken;
}

void ZnConnectionWaitList::Clear() {
    for (CZnObject* object : TakeAll())
        object->Release();
}

int32_t ZnConnectionWaitList::GetCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_objects.size());
}
