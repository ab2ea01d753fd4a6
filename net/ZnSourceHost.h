#pragma once
// One peer that reported an outer address: its socket address (Windows layout, with the
// port it first reported from) and when it last reported.
#include <cstdint>
#include <vector>

#include "core/ZnStringList.h"

class CZnSourceHost {
public:
    // "Address" and "LastModified" lines.
    void DumpDetails(ZnStringList& lines) const;

    std::vector<uint8_t> address;
    int64_t lastModified = 0; // seconds since 1970
};
