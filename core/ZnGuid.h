#pragma once
// A GUID as its four fields; on the wire and in files it is 32-, 16- and 16-bit
// little-endian, then the last 8 bytes as they stand.
#include <cstdint>
#include <cstring>

struct ZnGuid {
    uint32_t data1 = 0;
    uint16_t data2 = 0;
    uint16_t data3 = 0;
    uint8_t data4[8] = {};

    bool operator==(const ZnGuid& other) const
    {
        return data1 == other.data1 && data2 == other.data2 && data3 == other.data3
            && std::memcmp(data4, other.data4, sizeof data4) == 0;
    }
};
