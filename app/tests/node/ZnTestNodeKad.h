#pragma once
// The test node's Kad thread: the program's own, started as if the node had been
// up for an hour, so that the other nodes of a test take it into their routing
// tables at once instead of after the uptime a new node must show first.
#include "kad/ZnKadNetThread.h"

class CZnTestNodeKad : public CZnKadNetThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestNodeKad)

public:
    static constexpr int64_t kAnnouncedUptime = 3600;

    bool InternalStart() override;
};
