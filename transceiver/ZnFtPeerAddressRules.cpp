#include "transceiver/ZnFtPeerAddressRules.h"

bool IsPeerIpv4Address(uint32_t address)
{
    const uint32_t first = address >> 24;
    return first != 0 && first < 224;
}

bool IsPeerIpv6Address(const UINT128& address)
{
    return !UINT128::IsZero(address) && (address.GetHigh64() >> 56) != 0xFF;
}
