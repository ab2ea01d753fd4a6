#pragma once
// One peer that reported an outer address: its socket address (Windows layout, with the
// port of its latest report) and when it last reported.
#include <cstdint>
#include <vector>

class CZnSourceHost {
public:
    std::vector<uint8_t> address;
    int64_t lastModified = 0; // seconds since 1970
};
