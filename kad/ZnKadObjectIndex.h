#pragma once
// The non-owning look-up a Kad group keeps beside its child list. Groups fill it when
// a child is added and empty it when one leaves, so it never outlives its children.
#include <map>

class CZnObject;

template <class Key, class T>
class ZnKadObjectIndex {
public:
    T* Find(const Key& key) const {
        const auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : it->second;
    }
    // The first object under a key stays indexed.
    void Insert(const Key& key, T* object) { m_map.emplace(key, object); }
    void EraseObject(const CZnObject* object) {
        for (auto it = m_map.begin(); it != m_map.end(); ++it)
            if (static_cast<const CZnObject*>(it->second) == object) {
                m_map.erase(it);
                return;
            }
    }
    bool EraseKey(const Key& key) { return m_map.erase(key) != 0; }
    void Clear() { m_map.clear(); }
    const std::map<Key, T*>& Entries() const { return m_map; }

private:
    std::map<Key, T*> m_map;
};

// The object as a T when its class is T or derived from it, else null.
template <class T>
T* ZnKadObjectAs(CZnObject* object) {
    return object && object->GetRuntimeClass()->IsDerivedFrom(T::GetThisClass()) ? static_cast<T*>(object) : nullptr;
}
