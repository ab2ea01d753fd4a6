/*
 * Keeps child objects in one array, where each child carries its parent link and its slot number,
 * so it can be removed or stepped from without a search. Adding and replacing first take the
 * newcomer out of its old parent, then set slot and link and report the change. OnRemoveChild runs
 * while the child still has its parent, and OnAddChild runs last, when the links are complete.
 * Whatever moves children in the array must renumber them.
 */
#include "core/ZnArrayedContainerObject.h"

#include <algorithm>

#include "core/ZnObjectAssert.h"

ZN_IMPLEMENT_DYNCREATE(CZnArrayedContainerObject, CZnContainerObject)

namespace {
// The growth rule of the program's arrays: exact when empty, then powers of two from 4.
size_t GrownCapacity(size_t capacity, size_t needed) {
    if (capacity == 0)
        return needed;
    // With storage present the result is the smallest power of two from 4 that fits: capacity 4
    // and needed 5 give 8, while an empty array asked for 5 gets 5.
    size_t grown = 4;
    while (grown < needed)
        grown *= 2;
    return grown;
}
} // namespace

// Derived parts are already destroyed here, so a virtual hook reached from this call resolves to
// this class or a base, not to a derived override.
CZnArrayedContainerObject::~CZnArrayedContainerObject() { DeleteAllChildren(); }

void CZnArrayedContainerObject::ReserveChildren(int32_t n) {
    if (n <= 0 || static_cast<size_t>(n) <= m_children.capacity())
        return;
    m_children.reserve(GrownCapacity(m_children.capacity(), static_cast<size_t>(n)));
}

void CZnArrayedContainerObject::ShrinkStorage() {
    // An oversized array gives back storage: keep room for twice the count (at least 8).
    const size_t count = m_children.size();
    // A count of 3 is treated as 4 and ends at 8; a count of 5 asks for 10 and ends at 16.
    size_t wanted = 4;
    while (wanted < 2 * std::max<size_t>(count, 4))
        wanted *= 2;
    if (count == 0 && m_children.capacity() >= 5) {
        // Clearing a vector keeps its capacity; swapping with an empty temporary releases it.
        ZnObjectPtrArray().swap(m_children);
    } else if (wanted < m_children.capacity()) {
        ZnObjectPtrArray smaller;
        smaller.reserve(wanted);
        smaller.assign(m_children.begin(), m_children.end());
        m_children.swap(smaller);
    }
}

void CZnArrayedContainerObject::AddChild(CZnObject* child) {
    if (!child)
        return;
    // Done before the count is read below, since the old parent may be this same container.
    if (child->GetParent())
        child->DetachFromParent();
    ReserveChildren(GetCount() + 1);
    m_children.push_back(child);
    PositionIndex(child) = GetCount() - 1;
    SetParent(child, this);
    child->OnChanged();
    OnChanged();
    OnAddChild(child);
}

bool CZnArrayedContainerObject::RemoveChild(CZnObject* child) {
    if (!IsChild(child))
        return false;
    const int32_t at = PositionIndex(child);
    if (!ZN_OBJECT_ASSERT(at >= 0 && at < GetCount() && m_children[at] == child))
        return false;
    OnRemoveChild(child);
    m_children.erase(m_children.begin() + at);
    ShrinkStorage();
    SetParent(child, nullptr);
    child->OnChanged();
    // Erasing slot 1 of 4 moves the children of slots 2 and 3 down by one, so numbering is redone
    // from the gap onward.
    for (int32_t i = at; i < GetCount(); ++i) {
        PositionIndex(m_children[i]) = i;
        m_children[i]->OnChanged();
    }
    OnChanged();
    return true;
}

CZnObject* CZnArrayedContainerObject::GetChildAt(int32_t index) const {
    if (!ZN_OBJECT_ASSERT(index >= 0 && index < GetCount()))
        return nullptr;
    return m_children[index];
}

CZnObject* CZnArrayedContainerObject::GetNextChild(const CZnObject* child) const {
    if (!ZN_OBJECT_ASSERT(IsChild(child)))
        return nullptr;
    const int32_t next = const_cast<CZnObject*>(child)->m_positionIndex + 1;
    return next < GetCount() ? m_children[next] : nullptr;
}

CZnObject* CZnArrayedContainerObject::GetPrevChild(const CZnObject* child) const {
    if (!ZN_OBJECT_ASSERT(IsChild(child)))
        return nullptr;
    const int32_t prev = const_cast<CZnObject*>(child)->m_positionIndex - 1;
    return prev >= 0 ? m_children[prev] : nullptr;
}

// Appends to out in slot order without clearing it first. The children are not disposed of; they
// are left to whoever holds out.
void CZnArrayedContainerObject::DetachAllChildren(ZnObjectPtrArray& out) {
    for (CZnObject*& child : m_children) {
        CZnObject* leaving = child;
        OnRemoveChild(leaving);
        child = nullptr;
        SetParent(leaving, nullptr);
        out.push_back(leaving);
    }
    m_children.clear();
    ShrinkStorage();
    OnChanged();
}

void CZnArrayedContainerObject::DeleteAllChildren() {
    // Children are taken out slot by slot, so a child's destructor finds no parent.
    for (size_t i = 0; i < m_children.size(); ++i) {
        CZnObject* leaving = m_children[i];
        OnRemoveChild(leaving);
        m_children[i] = nullptr;
        SetParent(leaving, nullptr);
        DisposeChild(leaving);
    }
    m_children.clear();
    ShrinkStorage();
    OnChanged();
}

bool CZnArrayedContainerObject::ReplaceChild(CZnObject* oldChild, CZnObject* newChild) {
    if (!ZN_OBJECT_ASSERT(oldChild && newChild && IsChild(oldChild) && !IsChild(newChild) && oldChild != newChild))
        return false;
    newChild->DetachFromParent();
    const int32_t at = PositionIndex(oldChild);
    SetParent(newChild, this);
    PositionIndex(newChild) = at;
    OnRemoveChild(oldChild);
    SetParent(oldChild, nullptr);
    oldChild->OnChanged();
    // The newcomer takes over the slot, so no other child moves and no renumbering is needed. The
    // old child is unlinked but not disposed of.
    m_children[at] = newChild;
    newChild->OnChanged();
    OnChanged();
    OnAddChild(newChild);
    return true;
}
