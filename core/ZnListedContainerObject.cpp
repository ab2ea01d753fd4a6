/*
 * Maintains the child list and tells both sides about each change. Adding and inserting first take
 * the child from its old parent, then link a new node and finish in LinkIn; removing reverses this
 * and leaves the child object alive. Each child stores a pointer to its node, so finding
 * neighbours or unlinking takes no search.
 */
#include "core/ZnListedContainerObject.h"

#include "core/ZnObjectAssert.h"

ZN_IMPLEMENT_DYNCREATE(CZnListedContainerObject, CZnContainerObject)

CZnListedContainerObject::~CZnListedContainerObject() { DeleteAllChildren(); }

// Expects the node to be linked already. Count, position and parent are set before the callbacks,
// so these see a finished child.
void CZnListedContainerObject::LinkIn(ZnChildNode* node, CZnObject* child) {
    ++m_count;
    PositionNode(child) = node;
    SetParent(child, this);
    child->OnChanged();
    OnChanged();
    OnAddChild(child);
}

void CZnListedContainerObject::AddChild(CZnObject* child) {
    if (!child)
        return;
    // Must come before m_tail is read: the child may be this list's own tail. Adding a child that
    // is already here moves it to the end.
    if (child->GetParent())
        child->DetachFromParent();
    ZnChildNode* node = new ZnChildNode{m_tail, nullptr, child};
    (m_tail ? m_tail->next : m_head) = node;
    m_tail = node;
    LinkIn(node, child);
}

void CZnListedContainerObject::InsertBefore(CZnObject* reference, CZnObject* child) {
    if (!child)
        return;
    if (!ZN_OBJECT_ASSERT(IsChild(reference)) || reference == child) {
        AddChild(child);
        return;
    }
    // Detaching can change the neighbours of reference, so its node is read afterwards. In A, B,
    // C, moving A before B first makes B the head; the new node then gets a null prev and becomes
    // the head.
    if (child->GetParent())
        child->DetachFromParent();
    ZnChildNode* at = PositionNode(reference);
    ZnChildNode* node = new ZnChildNode{at->prev, at, child};
    (at->prev ? at->prev->next : m_head) = node;
    at->prev = node;
    LinkIn(node, child);
}

void CZnListedContainerObject::InsertAfter(CZnObject* reference, CZnObject* child) {
    if (!child)
        return;
    // A reference that is not a child here, or is the child itself, turns the insertion into an
    // append.
    if (!ZN_OBJECT_ASSERT(IsChild(reference)) || reference == child) {
        AddChild(child);
        return;
    }
    if (child->GetParent())
        child->DetachFromParent();
    ZnChildNode* at = PositionNode(reference);
    ZnChildNode* node = new ZnChildNode{at, at->next, child};
    (at->next ? at->next->prev : m_tail) = node;
    at->next = node;
    LinkIn(node, child);
}

bool CZnListedContainerObject::RemoveChild(CZnObject* child) {
    if (!IsChild(child))
        return false;
    // Runs while the child is still linked and has its parent, so the hook can look at its place
    // in the list.
    OnRemoveChild(child);
    ZnChildNode* node = PositionNode(child);
    (node->prev ? node->prev->next : m_head) = node->next;
    (node->next ? node->next->prev : m_tail) = node->prev;
    delete node;
    --m_count;
    SetParent(child, nullptr);
    child->OnChanged();
    OnChanged();
    return true;
}

CZnObject* CZnListedContainerObject::GetNextChild(const CZnObject* child) const {
    if (!ZN_OBJECT_ASSERT(IsChild(child)))
        return nullptr;
    ZnChildNode* next = const_cast<CZnObject*>(child)->m_positionNode->next;
    return next ? next->child : nullptr;
}

CZnObject* CZnListedContainerObject::GetPrevChild(const CZnObject* child) const {
    if (!ZN_OBJECT_ASSERT(IsChild(child)))
        return nullptr;
    ZnChildNode* prev = const_cast<CZnObject*>(child)->m_positionNode->prev;
    return prev ? prev->child : nullptr;
}

void CZnListedContainerObject::DetachAllChildren(ZnObjectPtrArray& out) {
    // Taking the head anew each round holds no node across the callbacks. Children are appended to
    // out in list order.
    while (CZnObject* child = GetFirstChild()) {
        RemoveChild(child);
        out.push_back(child);
    }
}

void CZnListedContainerObject::DeleteAllChildren() {
    while (CZnObject* child = GetFirstChild()) {
        // Unlinks before disposing, so the list no longer refers to the child when it goes.
        RemoveChild(child);
        DisposeChild(child);
    }
}

// Hands the old node to newChild, so order and count stay the same. oldChild is left without a
// parent but is not disposed of; on false nothing has changed.
bool CZnListedContainerObject::ReplaceChild(CZnObject* oldChild, CZnObject* newChild) {
    if (!ZN_OBJECT_ASSERT(oldChild && newChild && IsChild(oldChild) && !IsChild(newChild) && oldChild != newChild))
        return false;
    newChild->DetachFromParent();
    ZnChildNode* node = PositionNode(oldChild);
    SetParent(newChild, this);
    PositionNode(newChild) = node;
    OnRemoveChild(oldChild);
    SetParent(oldChild, nullptr);
    oldChild->OnChanged();
    node->child = newChild;
    newChild->OnChanged();
    OnChanged();
    OnAddChild(newChild);
    return true;
}
