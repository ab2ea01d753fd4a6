#pragma once
// A group of connections. Its lock is the lock of every connection in it: whoever
// touches one of its connections holds it.
#include "core/ZnListedContainerObjectWithLock.h"

class CZnBaseConnectionGroup : public CZnListedContainerObjectWithLock {
    ZN_DECLARE_RUNTIME_CLASS(CZnBaseConnectionGroup)
};

// The masters' groups of master connections.
class CZnMasterConnectionGroup : public CZnBaseConnectionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnMasterConnectionGroup)
};
