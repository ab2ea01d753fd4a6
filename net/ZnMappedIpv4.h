#pragma once
// IPv4-mapped IPv6 addresses (::ffff:a.b.c.d). A dual-stack socket reaches the
// IPv4 host a.b.c.d through them and an IPv4 peer reaches a dual-stack listener
// from them, so wherever a host is judged, counted or compared, the mapped form
// is its IPv4 address.
#include <cstdint>
#include <string>

#include "core/Uint128.h"

// Whether `address` (most significant byte first) is ::ffff:V; V, in host
// order, goes to `ipv4` when given.
bool IsMappedIpv4(const UINT128& address, uint32_t* ipv4 = nullptr);

// A host key (family byte 4 or 6 and the address bytes, as SockAddrHostKey makes
// them) with a mapped IPv6 address turned into the key of its IPv4 address; any
// other key comes back as it was.
std::string UnmapHostKey(std::string key);

// The key of the party a host key (as for UnmapHostKey) belongs to wherever one
// party gets a share: an IPv4 address as it is, a mapped IPv6 address as its
// IPv4 address, any other IPv6 address as its /64 (family byte and the first
// eight address bytes), as one party easily holds all of one.
std::string HostShareKey(std::string key);
