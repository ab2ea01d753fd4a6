#pragma once
// The connections of a master that wait for an answer of the comm pool. A
// periodic pass runs their machines, so a wait that outlives its limit ends even
// when no answer and no pass of the owner ever comes. The list pins what it
// holds (one reference each), so an entry can never name another object later;
// the pass lets go of connections that stopped waiting.
#include <cstdint>
#include <mutex>
#include <set>
#include <vector>

class CZnObject;

class ZnConnectionWaitList {
public:
    ZnConnectionWaitList() = default;
    ZnConnectionWaitList(const ZnConnectionWaitList&) = delete;
    ZnConnectionWaitList& operator=(const ZnConnectionWaitList&) = delete;
    ~ZnConnectionWaitList();

    // Pins and holds the object; an object already held is held once.
    void Watch(CZnObject* object);
    // Takes every held object out; the caller owns their pins.
    std::vector<CZnObject*> TakeAll();
    // Holds an object whose pin the caller owns (from TakeAll); when it is held
    // already, the caller's pin is released instead.
    void Keep(CZnObject* object);
    // Releases every pin.
    void Clear();
    int32_t GetCount() const;

private:
    mutable std::mutex m_lock;
    std::set<CZnObject*> m_objects;
};
