#pragma once
// The contact record of one Kad node. Default construction gives an empty record.
#include "core/Uint128.h"
#include "core/ZnKadContactAddresses.h"

#include <cstdint>

struct ZnKadContactInfo {
    UINT128 contactId;
    UINT128 distance;      // set only when the record is read against a reference id
    uint32_t age = 0;      // seconds; of two records of one node the smaller is fresher
    uint32_t timeToLive = 0;
    ZnKadContactAddresses addresses;

    bool operator==(const ZnKadContactInfo&) const = default;
};
