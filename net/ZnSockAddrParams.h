#pragma once
// A socket address (Windows layout, see core/ZnSockAddrUtils.h) carried in a parameter
// message under three keys: how each side of a handshake tells the other the address
// it sees it under.
#include <cstdint>
#include <span>
#include <vector>

class CZnParamMessage;

#include "core/ZnParamKeys.h"

// PARAM_ADDRESS_FAMILY: 2 IPv4, 23 IPv6. PARAM_ADDRESS: IPv4 a 32-bit value in host order,
// IPv6 a UINT128 whose most significant byte is the first address byte. PARAM_PORT: the
// port in host order.

// Sets the three keys from an IPv4 address of at least 16 bytes or an IPv6 address of at
// least 28; anything else writes nothing, raises a debug flag and gives false.
bool WriteSockAddrParams(CZnParamMessage& message, std::span<const uint8_t> address);

// A 16-byte IPv4 or 28-byte IPv6 address (port in network order) from the three keys.
// False, with `address` untouched, when the family (absent counts as 0) is neither 2 nor
// 23, or when the address or port is missing, of the wrong type or out of range: the keys
// come from peers, so nothing here throws.
bool ReadSockAddrParams(const CZnParamMessage& message, std::vector<uint8_t>& address);
