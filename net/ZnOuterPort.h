#pragma once
// One port under which peers saw an outer host, with the peers that saw it.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/ZnStringList.h"
#include "net/ZnSourceHost.h"

class CZnOuterPort {
public:
    // "Port" and "LastModified" lines.
    void DumpDetails(ZnStringList& lines) const;

    int32_t port = 0;
    int64_t lastModified = 0; // seconds since 1970
    std::vector<std::unique_ptr<CZnSourceHost>> sources;
};
