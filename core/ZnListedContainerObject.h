/*
 * Declares the linked-list container: each child gets one node, owned by the list, and the first
 * and last child are reached directly through the two ends.
 */
#pragma once
// Container whose children sit in a doubly linked list; each child's position is its node.
#include "core/ZnContainerObject.h"

class CZnListedContainerObject : public CZnContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnListedContainerObject)

public:
    CZnListedContainerObject() = default;
    // Deletes the children still linked. Derived parts are gone by then, so hooks overridden in a
    // derived class do not run for them.
    ~CZnListedContainerObject() override;

    bool IsListed() const override { return true; }
    bool RemoveChild(CZnObject* child) override;
    void AddChild(CZnObject* child) override;
    void InsertBefore(CZnObject* reference, CZnObject* child);
    void InsertAfter(CZnObject* reference, CZnObject* child);
    int32_t GetCount() const override { return m_count; }
    CZnObject* GetFirstChild() const override { return m_head ? m_head->child : nullptr; }
    CZnObject* GetNextChild(const CZnObject* child) const override;
    CZnObject* GetLastChild() const override { return m_tail ? m_tail->child : nullptr; }
    CZnObject* GetPrevChild(const CZnObject* child) const override;
    void DetachAllChildren(ZnObjectPtrArray& out) override;
    void DeleteAllChildren() override;
    bool ReplaceChild(CZnObject* oldChild, CZnObject* newChild) override;

private:
    void LinkIn(ZnChildNode* node, CZnObject* child);

    // Both ends are null when the list is empty; otherwise the head has no prev and the tail no
    // next.
    ZnChildNode* m_head = nullptr;
    ZnChildNode* m_tail = nullptr;
    int32_t m_count = 0;
};
