/*
 * Recognises IPv4-mapped IPv6 addresses, as numbers or as host keys, so that an IPv4 host has the
 * same key in either form.
 */
#include "net/ZnMappedIpv4.h"

#include <utility>

namespace {

constexpr uint64_t kMappedPrefix = 0x0000FFFF00000000ull; // ::ffff:0:0/96, the low half's top

} // namespace

bool IsMappedIpv4(const UINT128& address, uint32_t* ipv4)
{
    if (address.GetHigh64() != 0 || (address.GetLow64() & 0xFFFFFFFF00000000ull) != kMappedPrefix)
        return false;
    if (ipv4)
        *ipv4 = static_cast<uint32_t>(address.GetLow64());
    return true;
}

std::string UnmapHostKey(std::string key)
{
    // '\6', ten zero bytes, two 0xFF bytes, the IPv4 address.
    static const std::string kPrefix = std::string(1, '\6') + std::string(10, '\0') + std::string(2, '\xFF');
    if (key.size() == 17 && key.compare(0, kPrefix.size(), kPrefix) == 0)
        return std::string(1, '\4') + key.substr(kPrefix.size());
    return key;
}

std::string HostShareKey(std::string key)
{
    // Unmapping comes first: mapped addresses share eight leading zero bytes, so cutting to the
    // /64 first would put all of them under one key.
    key = UnmapHostKey(std::move(key));
    if (key.size() == 17 && key[0] == '\6')
        key.resize(9);
    return key;
}
