#pragma once
// The runtime class registry: one record per class with its wide name, its bases,
// an optional factory and an is-a map, so objects can be created and tested by
// class in constant time. Records are built lazily on first use; a function-local
// static makes concurrent first callers wait until the record (and so its index)
// is finished, and a base is always registered before any of its subclasses.
#include <cstdint>
#include <string>
#include <vector>

class ZnRuntimeClass;

struct ZnBaseClassEntry {
    const ZnRuntimeClass* baseClass;
    int32_t offset; // where that base lies inside the derived object
};

// Allocates and constructs one object; returns its address as the class itself
// (the registry adjusts it to any wanted base). Null for abstract classes.
using ZnObjectFactory = void* (*)();

class ZnRuntimeClass {
public:
    // bases ends with {nullptr, 0}; entryCount includes that terminator.
    ZnRuntimeClass(const char* name, std::vector<ZnBaseClassEntry> bases, ZnObjectFactory factory);
    ZnRuntimeClass(const ZnRuntimeClass&) = delete;
    ZnRuntimeClass& operator=(const ZnRuntimeClass&) = delete;

    const std::u16string& GetClassName() const { return m_wideName; }
    const std::string& GetClassNameA() const { return m_name; }
    int32_t GetClassIndex() const { return m_index; }
    int32_t GetMapLength() const { return static_cast<int32_t>(m_kindMap.size()); }
    int32_t GetEntryCount() const { return static_cast<int32_t>(m_bases.size()); }
    const ZnBaseClassEntry* GetBaseEntries() const { return m_bases.data(); }
    bool HasFactory() const { return m_factory != nullptr; }

    // True when `other` is this class or one of its bases (one compare, one byte read).
    bool IsDerivedFrom(const ZnRuntimeClass* other) const {
        return other && other->m_index >= 0 && other->m_index < GetMapLength() && m_kindMap[other->m_index] != 0;
    }
    // Offset of `wanted` inside an object of this class, along the first path found.
    bool FindBaseOffset(const ZnRuntimeClass* wanted, int32_t& offset) const;
    // A new object of this class seen as `wanted`; null when the class does not
    // derive from it, has no factory, or the factory fails.
    void* CreateObjectAs(const ZnRuntimeClass* wanted) const;

    // Number of classes registered so far in the process.
    static int32_t RegisteredCount();

private:
    void BuildKindMap();

    std::string m_name;
    std::u16string m_wideName;
    std::vector<ZnBaseClassEntry> m_bases;
    ZnObjectFactory m_factory;
    std::vector<uint8_t> m_kindMap;
    int32_t m_index = -1;
};

// Typed creation: a new object of `cls` as a T, or null.
template <class T>
T* CreateObjectAs(const ZnRuntimeClass* cls) {
    return cls ? static_cast<T*>(cls->CreateObjectAs(T::GetThisClass())) : nullptr;
}

namespace zn_detail {
template <class Derived, class Base>
int32_t BaseOffset() {
    // Any suitably aligned non-null address works; nothing is dereferenced.
    alignas(Derived) static char probe[sizeof(Derived)];
    Derived* derived = reinterpret_cast<Derived*>(probe);
    return static_cast<int32_t>(reinterpret_cast<char*>(static_cast<Base*>(derived)) - probe);
}
template <class T>
void* Create() { return new T; }
} // namespace zn_detail

// In the class body of a root class (no registered base).
#define ZN_DECLARE_ROOT_RUNTIME_CLASS(Class)                                        \
public:                                                                             \
    static const ZnRuntimeClass* GetThisClass();                                    \
    virtual const ZnRuntimeClass* GetRuntimeClass() const { return GetThisClass(); }

// In the class body of every registered class below a root.
#define ZN_DECLARE_RUNTIME_CLASS(Class)                                             \
public:                                                                             \
    static const ZnRuntimeClass* GetThisClass();                                    \
    const ZnRuntimeClass* GetRuntimeClass() const override { return GetThisClass(); }

#define ZN_IMPLEMENT_RUNTIME_ROOT_RECORD(Class, factory)                            \
    const ZnRuntimeClass* Class::GetThisClass() {                                   \
        static const ZnRuntimeClass s_class(#Class, {{nullptr, 0}}, factory);        \
        return &s_class;                                                            \
    }
#define ZN_IMPLEMENT_RUNTIME_RECORD(Class, Base, factory)                           \
    const ZnRuntimeClass* Class::GetThisClass() {                                   \
        static const ZnRuntimeClass s_class(                                        \
            #Class, {{Base::GetThisClass(), zn_detail::BaseOffset<Class, Base>()}, {nullptr, 0}}, factory); \
        return &s_class;                                                            \
    }

// Root classes, abstract or creatable.
#define ZN_IMPLEMENT_ROOT_RUNTIME_CLASS(Class) ZN_IMPLEMENT_RUNTIME_ROOT_RECORD(Class, nullptr)
#define ZN_IMPLEMENT_ROOT_DYNCREATE(Class) ZN_IMPLEMENT_RUNTIME_ROOT_RECORD(Class, &zn_detail::Create<Class>)
// Classes below a root: without a factory (abstract) or with one.
#define ZN_IMPLEMENT_RUNTIME_CLASS(Class, Base) ZN_IMPLEMENT_RUNTIME_RECORD(Class, Base, nullptr)
#define ZN_IMPLEMENT_DYNCREATE(Class, Base) ZN_IMPLEMENT_RUNTIME_RECORD(Class, Base, &zn_detail::Create<Class>)
