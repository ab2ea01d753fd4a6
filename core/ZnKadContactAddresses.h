#pragma once
// The addresses and ports of one Kad node in three scopes (local, mapped through a
// router, outer as others see it) for IPv4 and IPv6. IPv4 addresses are 32-bit values
// in host byte order, IPv6 addresses 128-bit values whose bytes are the address bytes
// reversed, ports 16-bit values in host byte order.
#include "core/Uint128.h"
#include "core/ZnArray.h"

#include <cstdint>

struct ZnKadContactAddresses {
    ZnArray<uint32_t> localIpv4;
    ZnArray<uint16_t> localIpv4TcpPorts;
    ZnArray<uint16_t> localIpv4UdpPorts;
    ZnArray<uint32_t> mappedIpv4;
    ZnArray<uint16_t> mappedIpv4TcpPorts;
    ZnArray<uint16_t> mappedIpv4UdpPorts;
    ZnArray<uint32_t> outerIpv4;
    ZnArray<uint16_t> outerIpv4TcpPorts;
    ZnArray<uint16_t> outerIpv4UdpPorts;
    ZnArray<UINT128> localIpv6;
    ZnArray<uint16_t> localIpv6TcpPorts;
    ZnArray<uint16_t> localIpv6UdpPorts;
    ZnArray<UINT128> mappedIpv6;
    ZnArray<uint16_t> mappedIpv6TcpPorts;
    ZnArray<uint16_t> mappedIpv6UdpPorts;
    ZnArray<UINT128> outerIpv6;
    ZnArray<uint16_t> outerIpv6TcpPorts;
    ZnArray<uint16_t> outerIpv6UdpPorts;

    // True when some outer address is also a local one: the node is reachable directly.
    bool HasLocalOuterAddress() const {
        for (const uint32_t outer : outerIpv4)
            if (localIpv4.Find(outer) >= 0)
                return true;
        for (const UINT128& outer : outerIpv6)
            if (localIpv6.Find(outer) >= 0)
                return true;
        return false;
    }

    bool operator==(const ZnKadContactAddresses&) const = default;
};
