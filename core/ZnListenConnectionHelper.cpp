/*
 * Turns one settings section into the description of a listener: IP version, transport, address,
 * services, port range and delay. LoadFromSettings reads the keys through two helpers that turn a
 * failed read into 0 or empty text, and rejects the section at the first unusable value. The
 * members are assigned after the last check, so a rejected section leaves the object as it was.
 * GetAddressFamily then derives its answer from the stored version.
 */
#include "core/ZnListenConnectionHelper.h"

#include "core/ZnCaseFolding.h"
#include "core/ZnSettingsStore.h"
#include "core/ZnStringUtils.h"

ZN_IMPLEMENT_DYNCREATE(CZnListenConnectionHelper, CZnObject)

namespace {

constexpr int32_t kMaxPort = 65535;

bool IsPort(int32_t port) { return port >= 1 && port <= kMaxPort; }

// A key read as an integer; absent or unreadable keys read as 0, which every
// rule that uses this rejects.
int32_t ReadIntKey(const ZnSettingsStore& store, std::u16string_view section, std::u16string_view key) {
    int32_t value = 0;
    // A nonzero result means the read failed, and whatever it left in value is discarded.
    if (store.ReadInt(value, section, key, 0) != 0)
        return 0;
    return value;
}

std::u16string ReadTextKey(const ZnSettingsStore& store, std::u16string_view section, std::u16string_view key) {
    std::u16string text;
    if (store.ReadString(text, ZnSettingsStore::kHiveCurrentUser, section, key, u"") != 0)
        return {};
    return text;
}

} // namespace

int32_t CZnListenConnectionHelper::GetAddressFamily() const {
    switch (m_ipVersion) {
    case 4: return kZnAddressFamilyInet;
    case 6: return kZnAddressFamilyInet6;
    // Any other version, including one not loaded yet, has no family.
    default: return 0;
    }
}

const std::array<std::u16string_view, kZnListenerSectionCount>& CZnListenConnectionHelper::GetSectionNames() {
    // Static storage keeps the returned reference valid for the whole run. More names than
    // kZnListenerSectionCount would not compile, while fewer would leave empty names at the end.
    static constexpr std::array<std::u16string_view, kZnListenerSectionCount> kSections = {
        u"Settings\\NetListeners\\TcpOverIpv4\\RadadAvored",
        u"Settings\\NetListeners\\UdpOverIpv4\\RadadAvored",
        u"Settings\\NetListeners\\HttpOverIpv4",
        u"Settings\\NetListeners\\HttpsOverIpv4",
        u"Settings\\NetListeners\\TcpOverIpv6\\RadadAvored",
        u"Settings\\NetListeners\\UdpOverIpv6\\RadadAvored",
        u"Settings\\NetListeners\\HttpOverIpv6",
        u"Settings\\NetListeners\\HttpsOverIpv6",
        u"Settings\\NetListeners\\TcpOverIpv4\\Unicast",
        u"Settings\\NetListeners\\TcpOverIpv6\\Unicast",
        u"Settings\\NetListeners\\TcpOverIpv4\\AdminServer",
        u"Settings\\NetListeners\\TcpOverIpv6\\AdminServer",
        u"Settings\\NetListeners\\TcpOverIpv4\\WebService",
        u"Settings\\NetListeners\\TcpOverIpv6\\WebService",
        u"Settings\\NetListeners\\TcpOverIpv4\\TrackServer",
        u"Settings\\NetListeners\\TcpOverIpv6\\TrackServer",
        u"Settings\\NetListeners\\TcpOverIpv4\\Track",
        u"Settings\\NetListeners\\TcpOverIpv6\\Track",
        u"Settings\\NetListeners\\TcpOverIpv4\\FlashServer",
        u"Settings\\NetListeners\\TcpOverIpv6\\FlashServer",
    };
    return kSections;
}

// An empty result stands for no particular address, the same answer as for "any". The keywords
// match in lower case only; other text, "Default" included, is passed on as it is.
std::u16string CZnListenConnectionHelper::ResolveListenAddress(std::u16string_view text, uint32_t servicesMask) {
    static constexpr char16_t kLocalHost[] = u"localhost";
    if (text.empty() || text == u"default") {
        // Kad and peer sharing must be reachable from outside; the rest stays local.
        const bool servesPeers = (servicesMask & 0x3u) != 0;
        return servesPeers ? std::u16string() : std::u16string(kLocalHost);
    }
    if (text == u"local")
        return kLocalHost;
    if (text == u"any" || text == u"all" || text == u"global")
        return {};
    return std::u16string(text);
}

bool CZnListenConnectionHelper::LoadFromSettings(const ZnSettingsStore& store, std::u16string_view section,
                                                 bool ipv4Available, bool ipv6Available) {
    if (ParseBoolText(ReadTextKey(store, section, u"Enabled"), 0) != 1)
        return false;

    const int32_t ipVersion = ReadIntKey(store, section, u"IpVersion");
    // The version must be 4 or 6 and its own protocol available; the 0 of a missing key fails both
    // halves.
    if (!(ipVersion == 4 && ipv4Available) && !(ipVersion == 6 && ipv6Available))
        return false;

    // Upper-casing makes "tcp" and "Tcp" work as well.
    const std::u16string protocol = ZnToUpper(ReadTextKey(store, section, u"Protocol"));
    int32_t transport = 0;
    if (protocol == u"TCP")
        transport = kZnListenTransportTcp;
    else if (protocol == u"UDP")
        transport = kZnListenTransportUdp;
    else
        return false;

    const uint32_t services = static_cast<uint32_t>(ReadIntKey(store, section, u"Services"));
    if (services == 0)
        return false;

    const int32_t lowestPort = ReadIntKey(store, section, u"MinPort");
    const int32_t highestPort = ReadIntKey(store, section, u"MaxPort");
    // Equal ports are a valid range of one. A missing port reads as 0 and is rejected.
    if (!IsPort(lowestPort) || !IsPort(highestPort) || highestPort < lowestPort)
        return false;

    // Negative values count as huge, so they are cut as well.
    uint32_t delay = static_cast<uint32_t>(ReadIntKey(store, section, u"DelaySeconds"));
    // For example, -1 has become 4294967295 here and ends up as the maximum. The cut also makes
    // the later cast back to int32_t lossless.
    if (delay > static_cast<uint32_t>(kZnListenMaxDelaySeconds))
        delay = kZnListenMaxDelaySeconds;

    m_ipVersion = ipVersion;
    m_transport = transport;
    // Depends on the services as well as the text, because an empty or "default" address is
    // resolved by what the listener serves.
    m_listenAddress = ResolveListenAddress(ReadTextKey(store, section, u"ListenAddress"), services);
    m_servicesMask = services;
    m_lowestPort = lowestPort;
    m_highestPort = highestPort;
    m_delaySeconds = static_cast<int32_t>(delay);
    return true;
}
