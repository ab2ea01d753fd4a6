#pragma once
// The description of one listener, attached as a child to a listening worker
// connection: IP version, transport, address, services and port range.
#include <cstdint>
#include <string>

#include "core/ZnObject.h"

// Address family numbers as peers and stored files see them (Windows numbering).
inline constexpr int32_t kZnAddressFamilyInet = 2;
inline constexpr int32_t kZnAddressFamilyInet6 = 23;

class CZnListenConnectionHelper : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnListenConnectionHelper)

public:
    // 4 gives the IPv4 family, 6 the IPv6 family, anything else 0.
    int32_t GetAddressFamily() const;

    int32_t m_ipVersion = 0;      // 4 or 6
    int32_t m_transport = 0;      // 1 TCP, 2 UDP
    std::u16string m_listenAddress;
    uint32_t m_servicesMask = 0;
    int32_t m_lowestPort = 0;
    int32_t m_highestPort = 0;
    int32_t m_delaySeconds = 0;
};
