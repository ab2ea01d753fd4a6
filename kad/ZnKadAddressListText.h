#pragma once
// An address or port list of a contact as one text: values joined by ",", IPv4
// addresses dotted, IPv6 addresses in the system's text form, ports in decimal.
#include "core/Uint128.h"
#include "core/ZnArray.h"
#include "core/ZnFormatUtils.h"
#include "core/ZnSockAddrUtils.h"

#include <cstdint>
#include <string>

namespace kad_text {

inline std::u16string ValueText(uint16_t port) { return FormatInt64(port); }
inline std::u16string ValueText(uint32_t address) { return Ipv4AddressToText(address); }
inline std::u16string ValueText(const UINT128& address) { return Ipv6AddressToText(address); }

} // namespace kad_text

// Empty for an empty list.
template <class T>
std::u16string FormatAddressList(const ZnArray<T>& list)
{
    std::u16string joined;
    for (const T& value : list) {
        if (!joined.empty())
            joined += u',';
        joined += kad_text::ValueText(value);
    }
    return joined;
}
