/*
 * Judges an address mainly by its leading byte: IPv4 passes from 1 to 223, and a mapped address
 * follows the IPv4 rule.
 */
#include "transceiver/ZnFtPeerAddressRules.h"

#include "net/ZnMappedIpv4.h"

bool IsPeerIpv4Address(uint32_t address)
{
    const uint32_t first = address >> 24;
    return first != 0 && first < 224;
}

bool IsPeerIpv6Address(const UINT128& address)
{
    uint32_t ipv4 = 0;
    if (IsMappedIpv4(address, &ipv4))
        return IsPeerIpv4Address(ipv4);
    return !UINT128::IsZero(address) && (address.GetHigh64() >> 56) != 0xFF;
}
