#pragma once
// Container whose children sit in an array; each child's position is its slot.
#include "core/ZnContainerObject.h"

class CZnArrayedContainerObject : public CZnContainerObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnArrayedContainerObject)

public:
    CZnArrayedContainerObject() = default;
    ~CZnArrayedContainerObject() override;

    bool IsArrayed() const override { return true; }
    bool RemoveChild(CZnObject* child) override;
    void AddChild(CZnObject* child) override;
    int32_t GetCount() const override { return static_cast<int32_t>(m_children.size()); }
    CZnObject* GetChildAt(int32_t index) const;
    CZnObject* GetFirstChild() const override { return m_children.empty() ? nullptr : m_children.front(); }
    CZnObject* GetNextChild(const CZnObject* child) const override;
    CZnObject* GetLastChild() const override { return m_children.empty() ? nullptr : m_children.back(); }
    CZnObject* GetPrevChild(const CZnObject* child) const override;
    void DetachAllChildren(ZnObjectPtrArray& out) override;
    void DeleteAllChildren() override;
    bool ReplaceChild(CZnObject* oldChild, CZnObject* newChild) override;
    // Grows the capacity to at least n: exactly n when there is no storage yet, else
    // the next power of two from 4. Never shrinks.
    void ReserveChildren(int32_t n);
    int32_t GetCapacity() const { return static_cast<int32_t>(m_children.capacity()); }

private:
    void ShrinkStorage();

    ZnObjectPtrArray m_children;
};
