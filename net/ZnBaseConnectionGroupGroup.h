#pragma once
// A group of connection groups: chooses the group a new connection joins and
// counts the connections ever added through it.
#include <cstdint>

#include "core/ZnListedContainerObjectWithLock.h"

class CZnBaseConnection;

class CZnBaseConnectionGroupGroup : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseConnectionGroupGroup)

public:
    // Adds the connection, pinned once for the group, to the first group unless a
    // later one holds fewer connections than both the current choice and the number
    // of groups. With no group yet, a group of `groupClass` (a connection group
    // class) is created first. Returns the connection; null when no group could be
    // made (nothing added).
    CZnBaseConnection* AddConnection(CZnBaseConnection* connection, const ZnRuntimeClass* groupClass);

    uint64_t GetAddedConnectionCount() const { return m_addedConnectionCount; }

private:
    uint64_t m_addedConnectionCount = 0;
};

// The masters' group of master connection groups.
class CZnMasterConnectionGroupGroup : public CZnBaseConnectionGroupGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnMasterConnectionGroupGroup)
};
