#pragma once
// This machine's unicast addresses as the address watcher reports them: socket
// addresses in the Windows layout (port 0), IPv4 and IPv6 apart. An interface
// counts only while it is up and running, is not a loopback, and the routing table
// has a default route through it with a gateway of that family; so a machine
// that cannot reach beyond its links reports nothing.
#include "core/ZnArray.h"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

struct ZnLocalAddressLists {
    ZnByteArrayArray ipv4;
    ZnByteArrayArray ipv6;

    bool operator==(const ZnLocalAddressLists& other) const;
};

// One address of one interface, as the system lists them.
struct ZnInterfaceAddress {
    uint32_t interfaceIndex = 0;
    bool up = false;        // administratively up and running
    bool loopback = false;
    std::vector<uint8_t> address;  // Windows layout, port 0
};

// Interfaces that have a default gateway, by family (2 or 23) and interface index.
using ZnGatewayInterfaces = std::set<std::pair<uint16_t, uint32_t>>;

// The gateway rule over what the system listed, in the system's order.
ZnLocalAddressLists SelectLocalAddresses(const std::vector<ZnInterfaceAddress>& addresses,
                                         const ZnGatewayInterfaces& gateways);

// The system's lists (getifaddrs) in the calling thread's network namespace.
std::vector<ZnInterfaceAddress> ListInterfaceAddresses();
// Interfaces with a default route over a non-zero gateway (the routing table, read
// over a netlink route socket). A family whose table cannot be read adds nothing.
ZnGatewayInterfaces ListGatewayInterfaces();

// Both together: what the watcher reports now.
ZnLocalAddressLists ReadLocalAddresses();
