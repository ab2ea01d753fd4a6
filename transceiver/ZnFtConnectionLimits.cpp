#include "transceiver/ZnFtConnectionLimits.h"

#include <algorithm>

#include "core/ZnSockAddrUtils.h"

bool SameSockAddrHost(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    const uint16_t family = GetSockAddrFamily(a);
    if (family != GetSockAddrFamily(b))
        return false;
    // The address follows the family and port: at 4 for IPv4, after the flow
    // information at 8 for IPv6.
    size_t offset = 0;
    size_t length = 0;
    if (family == kSockAddrFamilyIpv4) {
        offset = 4;
        length = 4;
    } else if (family == kSockAddrFamilyIpv6) {
        offset = 8;
        length = 16;
    } else {
        return false;
    }
    if (a.size() < offset + length || b.size() < offset + length)
        return false;
    return std::equal(a.begin() + long(offset), a.begin() + long(offset + length), b.begin() + long(offset));
}
