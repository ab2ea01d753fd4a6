#pragma once
// A group of transceiver connections: one under each servent, and those inside
// the thread's group of groups.
#include "net/ZnBaseConnectionGroup.h"

class CZnFtBaseConnectionGroup : public CZnBaseConnectionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseConnectionGroup)
};
