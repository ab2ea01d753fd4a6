#pragma once
// The contact record of one Kad node. Default construction gives an empty record.
#include "core/Uint128.h"
#include "core/ZnKadContactAddresses.h"

#include <cstdint>

class CZnParamMessage;

struct ZnKadContactInfo {
    UINT128 contactId;
    UINT128 distance;      // set only when the record is read against a reference id
    uint32_t age = 0;      // seconds; of two records of one node the smaller is fresher
    uint32_t timeToLive = 0;
    ZnKadContactAddresses addresses;

    bool operator==(const ZnKadContactInfo&) const = default;

    // Writes PARAM_CONTACT_ID, then PARAM_CONTACT_AGE and PARAM_CONTACT_TTL, then each
    // non-empty list under PARAM_LOCAL_IPV4_ADDRESSES..PARAM_OUTER_IPV6_UDP_PORTS as one byte array, elements in the writer's (host) order.
    static int32_t AddParameters(const ZnKadContactInfo& record, CZnParamMessage& message,
                                 bool withTtl, bool withAge);
    // Reads a record; 19, 59 and 60 are required (a missing one throws "Invalid
    // parameter '%d'"); a list's trailing piece shorter than one element is ignored.
    // With a reference the distance becomes reference id XOR id.
    static int32_t ExtractParameters(const ZnKadContactInfo* reference, ZnKadContactInfo& out,
                                     const CZnParamMessage& message, int32_t order);
};
