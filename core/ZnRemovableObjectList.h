#pragma once
// Objects that left their tree while another thread still pins them. They wait here
// and are deleted by their module's collector once nothing pins them any more.
// A module thread installs its own list for its thread (ScopedRemovableObjectList)
// and calls Collect from its garbage-collect timer; threads without one use the
// process-wide list, which the program collects the same way.
#include <cstdint>
#include <mutex>
#include <vector>

class CZnObject;

class ZnRemovableObjectList {
public:
    ZnRemovableObjectList() = default;
    ZnRemovableObjectList(const ZnRemovableObjectList&) = delete;
    ZnRemovableObjectList& operator=(const ZnRemovableObjectList&) = delete;
    // Deletes what is still listed; the process is past the point of other pins.
    ~ZnRemovableObjectList();

    // Takes ownership of an object that has no parent any more; each object once.
    void Add(CZnObject* object);
    // Deletes every listed object whose pin count is 0 or less; returns how many.
    int32_t Collect();
    int32_t GetCount() const;

    // The calling thread's list, else the process-wide one.
    static ZnRemovableObjectList& Current();
    static ZnRemovableObjectList& Global();
    static void SetCurrent(ZnRemovableObjectList* list);

private:
    mutable std::mutex m_lock;
    std::vector<CZnObject*> m_objects;
};

// Installs a list as the calling thread's for the life of a scope.
class ScopedRemovableObjectList {
public:
    explicit ScopedRemovableObjectList(ZnRemovableObjectList& list);
    ~ScopedRemovableObjectList();
    ScopedRemovableObjectList(const ScopedRemovableObjectList&) = delete;
    ScopedRemovableObjectList& operator=(const ScopedRemovableObjectList&) = delete;

private:
    ZnRemovableObjectList* m_previous;
};
