#pragma once
// A group of connection groups: chooses the group a new connection joins and
// counts the connections ever added through it.
#include <atomic>
#include <cstdint>
#include <vector>

#include "core/ZnListedContainerObjectWithLock.h"

class CZnBaseConnection;
class CZnBaseConnectionGroup;

class CZnBaseConnectionGroupGroup : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseConnectionGroupGroup)

public:
    // Adds the connection, pinned once for the group, to the first group unless a
    // later one holds fewer connections than both the current choice and the number
    // of groups. With no group yet, a group of `groupClass` (a connection group
    // class) is created first. Returns the connection; null when no group could be
    // made (nothing added). A connection that holds nothing yet (one waiting for a
    // posted accept) is added uncounted and counted once it holds a connection.
    CZnBaseConnection* AddConnection(CZnBaseConnection* connection, const ZnRuntimeClass* groupClass,
                                     bool counted = true);
    // Counts one more connection added, for one that was added uncounted.
    void CountAddedConnection() { ++m_addedConnectionCount; }

    // The groups as they are now, read under the lock: connections are added from the
    // module thread while the timer threads walk the groups. Groups are never removed
    // before the group of groups itself goes, so the pointers stay valid.
    std::vector<CZnBaseConnectionGroup*> GetGroups() const;

    uint64_t GetAddedConnectionCount() const { return m_addedConnectionCount.load(std::memory_order_relaxed); }

private:
    std::atomic<uint64_t> m_addedConnectionCount{0};
};

// The masters' group of master connection groups.
class CZnMasterConnectionGroupGroup : public CZnBaseConnectionGroupGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnMasterConnectionGroupGroup)
};
