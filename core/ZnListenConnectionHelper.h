#pragma once
// The description of one listener, attached as a child to a listening worker
// connection: IP version, transport, address, services and port range, read from
// one listener section of the settings.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/ZnObject.h"

class ZnSettingsStore;

// Address family numbers as peers and stored files see them (Windows numbering).
inline constexpr int32_t kZnAddressFamilyInet = 2;
inline constexpr int32_t kZnAddressFamilyInet6 = 23;

// Transport of a listener.
inline constexpr int32_t kZnListenTransportTcp = 1;
inline constexpr int32_t kZnListenTransportUdp = 2;

// The longest start delay a listener keeps, in seconds.
inline constexpr int32_t kZnListenMaxDelaySeconds = 600;

inline constexpr int32_t kZnListenerSectionCount = 20;

class CZnListenConnectionHelper : public CZnObject {
    ZN_DECLARE_RUNTIME_CLASS(CZnListenConnectionHelper)

public:
    // 4 gives the IPv4 family, 6 the IPv6 family, anything else 0.
    int32_t GetAddressFamily() const;

    // The listener sections in the order the comm pool loads them.
    static const std::array<std::u16string_view, kZnListenerSectionCount>& GetSectionNames();

    // The "ListenAddress" rule: empty or "default" is the any-address for a mask
    // with service 1 or 2 and "localhost" otherwise; "local" is "localhost"; "any",
    // "all" and "global" are the any-address; anything else stays as it is (a host
    // name or a literal). Case-sensitive. The any-address is the empty text.
    static std::u16string ResolveListenAddress(std::u16string_view text, uint32_t servicesMask);

    // Reads one listener section and checks every key. True (fields filled) only
    // for an enabled section whose every rule holds; false leaves the fields as
    // they were. The caller holds the profile lock around it.
    bool LoadFromSettings(const ZnSettingsStore& store, std::u16string_view section, bool ipv4Available,
                          bool ipv6Available);

    bool IsTcp() const { return m_transport == kZnListenTransportTcp; }
    bool IsUdp() const { return m_transport == kZnListenTransportUdp; }
    // Service n is bit n - 1 of the mask.
    bool HasService(int32_t service) const {
        return service >= 1 && service <= 32 && (m_servicesMask >> (service - 1)) & 1u;
    }

    int32_t m_ipVersion = 0;      // 4 or 6
    int32_t m_transport = 0;      // 1 TCP, 2 UDP
    std::u16string m_listenAddress;
    uint32_t m_servicesMask = 0;
    int32_t m_lowestPort = 0;
    int32_t m_highestPort = 0;
    int32_t m_delaySeconds = 0;

    // Filled by the comm pool as the listener opens: the listen address resolved once
    // for the whole port range (socket address, Windows layout, port 0), or the error
    // of resolving it (0 while none).
    std::vector<uint8_t> m_boundAddress;
    int32_t m_resolveError = 0;
};
