/*
 * Add queues an object by its index, and Collect sorts the queue three ways: still pinned and
 * kept, pinned just as its index was withdrawn and handed to m_late by pointer, or unpinned and
 * deleted. The list's lock covers only this sorting. Detaching and deleting come after it is
 * released, so they take parents' locks without holding it.
 */
#include "net/ZnRemovableIndexList.h"

#include <algorithm>

#include "core/ZnListedContainerObjectWithLock.h"
#include "core/ZnObject.h"
#include "core/ZnObjectIndexTable.h"
#include "platform/Utf.h"

bool ZnRemovableIndexList::Add(CZnObject* object) {
    if (!object || object->GetObjectIndex() == 0)
        return false;
    const uint32_t index = object->GetObjectIndex();
    std::lock_guard<std::mutex> guard(m_lock);
    // A repeated Add leaves the reference count alone, as the first one already gave up the
    // holder's pin.
    if (std::find(m_indexes.begin(), m_indexes.end(), index) != m_indexes.end())
        return true;
    if (object->GetReferenceCount() > 0)
        object->Release();
    m_indexes.push_back(index);
    return true;
}

int32_t ZnRemovableIndexList::Collect(const Deleter& deleter) {
    std::vector<CZnObject*> ready;
    std::vector<CZnObject*> pinned;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_indexes.empty())
            return 0;
        CZnObjectIndexTable& table = CZnObjectIndexTable::Global();
        // Indexes still pinned are gathered in order and swapped in at the end, so the queue keeps
        // its order while deleted and vanished ones drop out.
        std::vector<uint32_t> keep;
        for (uint32_t index : m_indexes) {
            int32_t count = 0;
            CZnObject* object = table.Lookup(nullptr, index, nullptr, false, false, &count);
            if (!object)
                continue;
            if (count > 0) {
                keep.push_back(index);
                continue;
            }
            // From here no lookup finds it, so nobody can pin it again. A lookup
            // may have pinned it just before; such an object waits by pointer.
            object->ReleaseObjectIndex();
            // The count that Lookup gave may be out of date by now, so it is read again once the
            // index is gone.
            if (object->GetReferenceCount() > 0)
                pinned.push_back(object);
            else
                ready.push_back(object);
        }
        m_indexes.swap(keep);
    }
    for (CZnObject* object : pinned) {
        // A pinned object leaves its parent here although its deletion waits, and under the
        // parent's lock when the parent has one.
        if (auto* parent = DynamicDownCast<CZnListedContainerObjectWithLock>(object->GetParent())) {
            std::lock_guard<std::recursive_mutex> guard(parent->GetLock());
            object->DetachFromParent();
        } else {
            object->DetachFromParent();
        }
        m_late.Add(object);
    }
    const int32_t late = m_late.Collect();
    for (CZnObject* object : ready) {
        // The parent is fetched before the deletion: the object is gone afterwards, while the
        // guard still has to unlock the parent's mutex.
        auto* parent = DynamicDownCast<CZnListedContainerObjectWithLock>(object->GetParent());
        if (parent) {
            std::lock_guard<std::recursive_mutex> guard(parent->GetLock());
            deleter(object);
        } else {
            deleter(object);
        }
    }
    return static_cast<int32_t>(ready.size()) + late;
}

int32_t ZnRemovableIndexList::GetCount() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return static_cast<int32_t>(m_indexes.size());
}

bool ZnRemovableIndexList::IsEmpty() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_indexes.empty() && m_late.GetCount() == 0;
}

std::vector<uint32_t> ZnRemovableIndexList::GetIndexes() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_indexes;
}

void ZnRemovableIndexList::Dump(ZnStringList& lines) const {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_indexes.empty())
        return;
    std::string list;
    for (uint32_t index : m_indexes) {
        if (!list.empty())
            list += ',';
        // Printed as signed, so index 0xFFFFFFFF appears as -1.
        list += std::to_string(static_cast<int32_t>(index));
    }
    DumpNameValue(lines, "Removable Object Count", std::to_string(m_indexes.size()));
    DumpNameValue(lines, "Removable Object List", list);
}
