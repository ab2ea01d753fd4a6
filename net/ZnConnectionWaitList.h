#pragma once
// The connections of a master that wait for an answer of the comm pool. A
// periodic pass runs their machines, so a wait that outlives its limit ends even
// when no answer and no pass of the owner ever comes. Entries hold no pin: the
// pass finds each connection again by its object index and takes it only when
// the index still names the same object, so an owner may delete its
// connections at any time.
#include <cstdint>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class CZnObject;

class ZnConnectionWaitList {
public:
    struct Entry {
        uint32_t index = 0;
        const CZnObject* object = nullptr;
        auto operator<=>(const Entry&) const = default;
    };

    void Watch(const CZnObject* object);
    // Takes every entry out, oldest index first.
    std::vector<Entry> TakeAll();
    // Puts a taken entry back.
    void Keep(const Entry& entry);
    int32_t GetCount() const;

private:
    mutable std::mutex m_lock;
    std::set<Entry> m_entries;
};
