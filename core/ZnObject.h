#pragma once
// Root of every data object: its place in a container tree, a pin count that other
// threads raise while they work on it, and an optional process-wide object index.
#include <cstdint>
#include <string>
#include <vector>

#include "core/ZnRuntimeClass.h"
#include "core/ZnStringList.h"

class CZnContainerObject;
struct ZnChildNode;

class CZnObject {
    ZN_DECLARE_ROOT_RUNTIME_CLASS(CZnObject)

public:
    CZnObject() = default;
    CZnObject(const CZnObject&) = delete;
    CZnObject& operator=(const CZnObject&) = delete;
    virtual ~CZnObject();

    virtual void OnChanged() {}
    virtual void DetachFromParent();
    // Gives the target a copy of this object's content; nothing is copied here.
    virtual void CopyTo(CZnObject* target) const;
    virtual bool IsArrayed() const { return false; }
    virtual bool IsListed() const { return false; }
    bool IsKindOf(const ZnRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }
    virtual void Dump(ZnStringList& lines, uint32_t flags) const;
    virtual void DumpDetails(ZnStringList& lines, uint32_t flags) const;

    // Pin count, changed under one process-wide lock. Releasing never deletes.
    int32_t AddRef();
    int32_t Release();
    int32_t GetReferenceCount() const;

    CZnContainerObject* GetParent() const { return m_parent; }
    uint32_t GetObjectIndex() const { return m_objectIndex; }
    // Frees the object's index in the process-wide table, when it has one.
    void ReleaseObjectIndex();
    // Takes an index from the process-wide table when the object has none yet.
    uint32_t AllocateObjectIndex();

    static CZnObject* GetAncestor(CZnObject* object, int n);
    static CZnObject* FindAncestor(CZnObject* object, int n, const ZnRuntimeClass* cls);

protected:
    // Position in a listed parent (its node) or an arrayed parent (its slot).
    ZnChildNode* m_positionNode = nullptr;
    int32_t m_positionIndex = -1;

private:
    friend class CZnContainerObject;
    friend class CZnListedContainerObject;
    friend class CZnArrayedContainerObject;

    CZnContainerObject* m_parent = nullptr;
    int32_t m_referenceCount = 0;
    uint32_t m_objectIndex = 0;
};

// Drops one pin and clears the caller's pointer.
template <class T>
void ReleaseObjectReference(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// The object when it is of the class (or a subclass), else null.
inline CZnObject* DynamicDownCast(CZnObject* object, const ZnRuntimeClass* cls) {
    return object && object->IsKindOf(cls) ? object : nullptr;
}
template <class T>
T* DynamicDownCast(CZnObject* object) {
    return static_cast<T*>(DynamicDownCast(object, T::GetThisClass()));
}

// A plain data object.
class CZnCustomObject : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnCustomObject)
};

// Dump helpers: each appends one line.
void DumpNameValue(ZnStringList& lines, const std::u16string& name, const std::u16string& value);
void DumpNameValue(ZnStringList& lines, const std::string& name, const std::string& value);
// Nothing when the value is 0; else the value in decimal.
void DumpNameValueIfSet(ZnStringList& lines, const std::string& name, int32_t value);
// Nothing for a time of 0; else "<local time> [<span> (=<n> seconds) ago]".
void DumpTimeValue(int64_t time, ZnStringList& lines, const std::string& name);
inline bool Int64IsGreater(int64_t a, int64_t b) { return a > b; }
