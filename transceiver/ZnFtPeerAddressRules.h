#pragma once
// Which addresses a peer's contact record may send this node's connections to.
// Records come from other nodes, so an address is taken only when a peer could
// listen there: never the unspecified address, a multicast or broadcast one, or
// another address no host can hold. Loopback and private addresses stay: nodes
// on one machine or one network reach each other there.
#include <cstdint>

#include "core/Uint128.h"

// IPv4 in host order: not 0.0.0.0/8 and not 224.0.0.0 and above (multicast,
// reserved, broadcast).
bool IsPeerIpv4Address(uint32_t address);
// IPv6 as a UINT128 whose most significant byte is the address's first: not the
// unspecified address ::, and not multicast (ff00::/8). An IPv4-mapped address
// (::ffff:V) is judged as V: a dual-stack socket connects to V through it.
bool IsPeerIpv6Address(const UINT128& address);
