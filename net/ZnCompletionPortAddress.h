#pragma once
// Builders of the socket addresses that the comm pool, the transceiver and the Kad
// thread carry in byte arrays (the Windows layout: family 2 or 23 in host order,
// the port in network order, then the address in network order).
#include <cstdint>
#include <vector>

#include "core/Uint128.h"

// 16 bytes: family 2, the port and the IPv4 address (host order in). Returns 1.
int32_t MakeSockAddrIpv4(std::vector<uint8_t>& out, uint32_t hostOrderAddress, uint16_t port);
// 28 bytes: family 23, the port and the 16 address bytes, most significant first. Returns 1.
int32_t MakeSockAddrIpv6(std::vector<uint8_t>& out, const UINT128& address, uint16_t port);
// The wildcard address with port 0 of family 2 or 23; 0 (nothing written) for another family.
int32_t MakeAnySockAddr(int32_t family, std::vector<uint8_t>& out);
