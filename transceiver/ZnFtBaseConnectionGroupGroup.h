#pragma once
// The transceiver thread's group of connection groups: accepted connections wait
// here until a servent takes them.
#include "net/ZnBaseConnectionGroupGroup.h"

class CZnFtBaseConnectionGroupGroup : public CZnMasterConnectionGroupGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnFtBaseConnectionGroupGroup)
};
