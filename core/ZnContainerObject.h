#pragma once
// A data object that holds and owns child objects. Deleting a container deletes
// its subtree; a child that another thread still pins is handed to the removable
// list instead of being freed under that thread (see ZnRemovableObjectList.h).
#include <cstdint>
#include <vector>

#include "core/ZnObject.h"

using ZnObjectPtrArray = std::vector<CZnObject*>;

class CZnContainerObject : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnContainerObject)

public:
    // Structural operations; the abstract container holds nothing.
    virtual bool RemoveChild(CZnObject* child);
    virtual void AddChild(CZnObject* child);
    virtual int32_t GetCount() const { return 0; }
    virtual CZnObject* GetFirstChild() const { return nullptr; }
    virtual CZnObject* GetNextChild(const CZnObject* child) const;
    virtual CZnObject* GetLastChild() const { return nullptr; }
    virtual CZnObject* GetPrevChild(const CZnObject* child) const;
    // Removes every child, in order, into `out`.
    virtual void DetachAllChildren(ZnObjectPtrArray& out);
    virtual void DeleteAllChildren();
    virtual bool ReplaceChild(CZnObject* oldChild, CZnObject* newChild);

    // Hooks around joining and leaving.
    virtual void OnRemoveChild(CZnObject* /*child*/) {}
    virtual void OnAddChild(CZnObject* /*child*/) {}

    int32_t GetDescendantCount() const;
    int32_t GetCountAtDepth(int32_t depth) const;
    // kindOf: match subclasses too; otherwise the exact class only.
    int32_t CountMatching(const ZnRuntimeClass* cls, bool includeSelf, bool unique, bool kindOf, int32_t depth);
    int32_t CountChildren(const ZnRuntimeClass* cls, bool kindOf) const;
    CZnObject* FindFirstChild(const ZnRuntimeClass* cls, bool kindOf) const;
    CZnObject* FindFirstChildNot(const ZnRuntimeClass* cls, bool kindOf) const;
    void MoveChildrenFrom(CZnContainerObject* source);
    void CopyChildrenFrom(const CZnContainerObject* source);
    void ReleaseChildren();
    void ReleaseDescendants();
    void DeleteChild(CZnObject* child);
    bool IsEmpty() const { return GetCount() == 0; }
    bool IsChild(const CZnObject* object) const { return object && object->GetParent() == this; }
    // depth -1: the whole subtree; 1: the direct children.
    void CollectMatching(ZnObjectPtrArray& out, const ZnRuntimeClass* cls, bool includeSelf, bool unique,
                         bool kindOf, int32_t depth);
    static void AddIfMatching(ZnObjectPtrArray& out, CZnObject* object, const ZnRuntimeClass* cls, bool include,
                              bool unique, bool kindOf);

    void Dump(ZnStringList& lines, uint32_t flags) const override;
    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;
    void DumpChildren(ZnStringList& lines, uint32_t flags) const;

    // A new object of `cls` added to `container`; null (nothing added) when the class cannot be created.
    static CZnObject* CreateChild(const ZnRuntimeClass* cls, bool addReference, CZnContainerObject* container);
    static CZnObject* FindOrCreateChild(CZnContainerObject* container, const ZnRuntimeClass* cls);
    static CZnObject* FindChildByObjectIndex(const CZnContainerObject* container, uint32_t index);

protected:
    static bool Matches(const CZnObject* object, const ZnRuntimeClass* cls, bool kindOf);
    // Frees a child that has left its container: at once, or through the
    // removable list while another thread still pins it.
    static void DisposeChild(CZnObject* child);
    static void SetParent(CZnObject* child, CZnContainerObject* parent) { child->m_parent = parent; }
    static ZnChildNode*& PositionNode(CZnObject* child) { return child->m_positionNode; }
    static int32_t& PositionIndex(CZnObject* child) { return child->m_positionIndex; }
};

struct ZnChildNode {
    ZnChildNode* prev;
    ZnChildNode* next;
    CZnObject* child;
};

// The first child of `parent` of class T (with kindOf, or of a subclass); null when
// there is no parent or no such child.
template <class T>
T* FirstChildOf(const CZnContainerObject* parent, bool kindOf = true) {
    return parent ? static_cast<T*>(parent->FindFirstChild(T::GetThisClass(), kindOf)) : nullptr;
}
template <class T>
T* FirstChildOf(const CZnContainerObject& parent, bool kindOf = true) {
    return FirstChildOf<T>(&parent, kindOf);
}
// As above for a parent that may not be a container at all.
template <class T>
T* FirstChildOf(const CZnObject* parent, bool kindOf = true) {
    return FirstChildOf<T>(DynamicDownCast<CZnContainerObject>(const_cast<CZnObject*>(parent)), kindOf);
}
// The first child of class T, created and added when there is none.
template <class T>
T* FindOrCreateChildOf(CZnContainerObject* parent) {
    return parent ? DynamicDownCast<T>(CZnContainerObject::FindOrCreateChild(parent, T::GetThisClass())) : nullptr;
}
