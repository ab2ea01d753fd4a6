/*
 * Implements searching, counting, copying, dumping and disposal for object trees on top of a few
 * virtual operations that concrete containers override. Walks go through GetFirstChild and
 * GetNextChild, and the recursive ones descend only into children whose runtime class derives from
 * the container class. Removal and destruction are separate steps: RemoveChild unlinks a child,
 * then DisposeChild frees it or hands it to the removable list. The walks take no lock here and
 * read the next sibling from the current child, so the child list must not change during one.
 */
#include "core/ZnContainerObject.h"

#include <algorithm>
#include <cstdio>

#include "core/ZnObjectAssert.h"
#include "core/ZnObjectIndexTable.h"
#include "core/ZnRemovableObjectList.h"
#include "platform/Utf.h"

ZN_IMPLEMENT_RUNTIME_CLASS(CZnContainerObject, CZnObject)

bool CZnContainerObject::RemoveChild(CZnObject* /*child*/) {
    ZN_OBJECT_ASSERT(!"RemoveChild on an abstract container");
    return false;
}

void CZnContainerObject::AddChild(CZnObject* /*child*/) { ZN_OBJECT_ASSERT(!"AddChild on an abstract container"); }

// The remaining defaults act like an empty container instead of asserting, so generic walks simply
// end.
CZnObject* CZnContainerObject::GetNextChild(const CZnObject* /*child*/) const { return nullptr; }
CZnObject* CZnContainerObject::GetPrevChild(const CZnObject* /*child*/) const { return nullptr; }
void CZnContainerObject::DetachAllChildren(ZnObjectPtrArray& /*out*/) {}
void CZnContainerObject::DeleteAllChildren() {}
bool CZnContainerObject::ReplaceChild(CZnObject* /*oldChild*/, CZnObject* /*newChild*/) { return false; }

// Comparing class pointers is enough for an exact match; IsKindOf also accepts derived classes.
bool CZnContainerObject::Matches(const CZnObject* object, const ZnRuntimeClass* cls, bool kindOf) {
    return kindOf ? object->IsKindOf(cls) : object->GetRuntimeClass() == cls;
}

// The object index is given up first in both cases, so a pinned child waiting in the removable
// list no longer holds it.
void CZnContainerObject::DisposeChild(CZnObject* child) {
    if (!child)
        return;
    child->ReleaseObjectIndex();
    if (child->GetReferenceCount() > 0)
        ZnRemovableObjectList::Current().Add(child);
    else
        delete child;
}

// Unlinking comes first because DisposeChild may free the child and does not touch the container's
// links.
void CZnContainerObject::DeleteChild(CZnObject* child) {
    if (!child)
        return;
    RemoveChild(child);
    DisposeChild(child);
}

int32_t CZnContainerObject::GetDescendantCount() const {
    int32_t count = 0;
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        ++count;
        if (child->IsKindOf(CZnContainerObject::GetThisClass()))
            count += static_cast<CZnContainerObject*>(child)->GetDescendantCount();
    }
    return count;
}

// Depth 0 or less counts this object itself, and depth 1 its direct children. For a container
// holding two containers of three leaves each, depth 2 gives 3 + 3 = 6; children that are not
// containers add nothing below depth 1.
int32_t CZnContainerObject::GetCountAtDepth(int32_t depth) const {
    if (depth < 1)
        return 1;
    if (depth == 1)
        return GetCount();
    int32_t count = 0;
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (child->IsKindOf(CZnContainerObject::GetThisClass()))
            count += static_cast<CZnContainerObject*>(child)->GetCountAtDepth(depth - 1);
    return count;
}

void CZnContainerObject::AddIfMatching(ZnObjectPtrArray& out, CZnObject* object, const ZnRuntimeClass* cls,
                                       bool include, bool unique, bool kindOf) {
    if (!include || !object)
        return;
    // This is a linear search of everything collected so far, including what the caller had
    // already put in out, so large results cost quadratic time.
    if (unique && std::find(out.begin(), out.end(), object) != out.end())
        return;
    if (Matches(object, cls, kindOf))
        out.push_back(object);
}

// Collects in pre-order, a container before its children. Depth falls by one per level and stops
// at 0, while -1 is passed down unchanged and so never runs out.
void CZnContainerObject::CollectMatching(ZnObjectPtrArray& out, const ZnRuntimeClass* cls, bool includeSelf,
                                         bool unique, bool kindOf, int32_t depth) {
    AddIfMatching(out, this, cls, includeSelf, unique, kindOf);
    if (depth == 0)
        return;
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        // A child container adds itself through includeSelf in its own call, so it must not be
        // added here as well. With depth 1 that call receives 0 and stops after adding itself.
        if (child->IsKindOf(CZnContainerObject::GetThisClass()))
            static_cast<CZnContainerObject*>(child)->CollectMatching(out, cls, true, unique, kindOf,
                                                                     depth == -1 ? -1 : depth - 1);
        else
            AddIfMatching(out, child, cls, true, unique, kindOf);
    }
}

int32_t CZnContainerObject::CountMatching(const ZnRuntimeClass* cls, bool includeSelf, bool unique, bool kindOf,
                                          int32_t depth) {
    ZnObjectPtrArray found;
    CollectMatching(found, cls, includeSelf, unique, kindOf, depth);
    return static_cast<int32_t>(found.size());
}

int32_t CZnContainerObject::CountChildren(const ZnRuntimeClass* cls, bool kindOf) const {
    int32_t count = 0;
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (Matches(child, cls, kindOf))
            ++count;
    return count;
}

CZnObject* CZnContainerObject::FindFirstChild(const ZnRuntimeClass* cls, bool kindOf) const {
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (Matches(child, cls, kindOf))
            return child;
    return nullptr;
}

CZnObject* CZnContainerObject::FindFirstChildNot(const ZnRuntimeClass* cls, bool kindOf) const {
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        if (!Matches(child, cls, kindOf))
            return child;
    return nullptr;
}

// The guard against source == this avoids detaching and re-adding the container's own children.
void CZnContainerObject::MoveChildrenFrom(CZnContainerObject* source) {
    if (!source || source == this || source->IsEmpty())
        return;
    // Children are detached into a separate array first, so AddChild can relink each one without
    // disturbing a walk over the source.
    ZnObjectPtrArray moved;
    source->DetachAllChildren(moved);
    for (CZnObject* child : moved)
        AddChild(child);
}

void CZnContainerObject::CopyChildrenFrom(const CZnContainerObject* source) {
    if (!source || source->IsEmpty())
        return;
    for (CZnObject* child = source->GetFirstChild(); child; child = source->GetNextChild(child)) {
        // Creates the copy from the child's runtime class, so a derived child keeps its type. A
        // class that cannot be created is skipped, which can leave fewer copies than children.
        CZnObject* copy = ::CreateObjectAs<CZnObject>(child->GetRuntimeClass());
        if (!copy)
            continue;
        child->CopyTo(copy);
        AddChild(copy);
    }
}

void CZnContainerObject::ReleaseChildren() {
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child))
        child->Release();
}

// Works bottom-up, releasing a container's descendants before the container itself. Unlike
// ReleaseChildren, it skips objects whose count is already zero.
void CZnContainerObject::ReleaseDescendants() {
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        if (child->IsKindOf(CZnContainerObject::GetThisClass()))
            static_cast<CZnContainerObject*>(child)->ReleaseDescendants();
        if (child->GetReferenceCount() > 0)
            child->Release();
    }
}

void CZnContainerObject::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnObject::DumpDetails(lines, flags);
    if (!IsEmpty())
        DumpNameValue(lines, "Children Count", std::to_string(GetCount()));
}

void CZnContainerObject::Dump(ZnStringList& lines, uint32_t flags) const {
    DumpDetails(lines, flags);
    lines.AddTail();
    if (!IsEmpty())
        DumpChildren(lines, flags);
}

// Numbering starts at 1 for each container. The virtual Dump call lets a nested container print
// its own children before the next sibling.
void CZnContainerObject::DumpChildren(ZnStringList& lines, uint32_t flags) const {
    int32_t number = 0;
    for (CZnObject* child = GetFirstChild(); child; child = GetNextChild(child)) {
        char line[32];
        std::snprintf(line, sizeof line, "Child No. %d", ++number);
        lines.AddTail(platform::Utf8ToUtf16(line));
        child->Dump(lines, flags);
    }
}

// When AddChild throws, the caller never receives the pointer, so the object is deleted here and
// the exception passed on. The optional reference is taken before the object joins the container
// and dropped again on that path.
CZnObject* CZnContainerObject::CreateChild(const ZnRuntimeClass* cls, bool addReference,
                                           CZnContainerObject* container) {
    CZnObject* object = ::CreateObjectAs<CZnObject>(cls);
    if (!object)
        return nullptr;
    if (addReference)
        object->AddRef();
    if (container) {
        try {
            container->AddChild(object);
        } catch (...) {
            if (addReference)
                object->Release();
            delete object;
            throw;
        }
    }
    return object;
}

CZnObject* CZnContainerObject::FindOrCreateChild(CZnContainerObject* container, const ZnRuntimeClass* cls) {
    if (!container)
        return nullptr;
    // Only the exact class counts as found, so an existing child of a derived class does not
    // prevent a new one from being created.
    if (CZnObject* found = container->FindFirstChild(cls, false))
        return found;
    return CreateChild(cls, false, container);
}

// Index 0 never matches, so it cannot pick out a child whose own index is 0. Groups of up to 16
// children are walked; from 17 on the table answers.
CZnObject* CZnContainerObject::FindChildByObjectIndex(const CZnContainerObject* container, uint32_t index) {
    if (!container || index == 0)
        return nullptr;
    // Large groups go through the table; small ones are quicker to walk.
    if (container->GetCount() > 16)
        return CZnObjectIndexTable::Global().Lookup(container, index);
    for (CZnObject* child = container->GetFirstChild(); child; child = container->GetNextChild(child))
        if (child->GetObjectIndex() == index)
            return child;
    return nullptr;
}
