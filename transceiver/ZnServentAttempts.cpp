/*
 * Builds the ordered list of connection attempts for an outgoing connection, either to a media
 * server named by a URL or to a peer described by a contact record. Both builders empty the list
 * first and add through AddServentAttempt, which drops duplicates and holds the limit. For a URL,
 * the scheme, port and file extension decide which protocols are tried and in what order. For a
 * peer, the network relation decides between local and outer addresses; the result is then
 * filtered and cut to a number of hosts.
 */
#include "transceiver/ZnServentAttempts.h"

#include <algorithm>
#include <span>

#include "core/ZnNumberUtils.h"
#include "core/ZnStringUtils.h"
#include "core/ZnUrlUtils.h"
#include "net/ZnMappedIpv4.h"
#include "transceiver/ZnFtPeerAddressRules.h"

namespace {

// Empties the list; a large one gives its storage back.
void ClearAttempts(ZnServentAttemptList& attempts)
{
    attempts.clear();
    // A vector keeps its capacity when cleared. Up to four entries, the longest list a media URL
    // produces, the storage is left for reuse.
    if (attempts.capacity() > 4)
        attempts.shrink_to_fit();
}

struct PortMethod {
    int32_t port;
    int32_t method;
};

void AddHostAttempts(ZnServentAttemptList& attempts, const std::u16string& host,
                     std::initializer_list<PortMethod> list)
{
    // The order of `list` becomes the order of the attempts.
    for (const PortMethod& entry : list) {
        ZnServentAddress attempt;
        attempt.InitFromHostText(host, entry.port, entry.method);
        AddServentAttempt(attempts, attempt);
    }
}

bool IsOneOf(const std::u16string& text, std::initializer_list<std::u16string_view> names)
{
    // The comparison is exact, so callers pass text already in lower case.
    for (std::u16string_view name : names)
        if (text == name)
            return true;
    return false;
}

// The extension of the path's last segment, lower-cased; empty when it has none.
std::u16string PathExtension(const std::u16string& path)
{
    std::u16string slashed = path;
    for (char16_t& c : slashed)
        if (c == u'\\')
            c = u'/';
    // Only the last segment counts: "/live/Clip.WMV" gives "wmv", while "/v1.2/stream" gives
    // nothing because its dot lies in an earlier segment.
    const size_t segment = slashed.rfind(u'/');
    const std::u16string name = segment == std::u16string::npos ? slashed : slashed.substr(segment + 1);
    const size_t dot = name.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : ToLowerCaseString(name.substr(dot + 1));
}

// A numeric IPv6 attempt; an IPv4-mapped address is its IPv4 address, so that
// the attempt is judged, counted and told apart from others as that host.
ZnServentAddress Ipv6Attempt(const UINT128& address, int32_t port, int32_t method)
{
    uint32_t ipv4 = 0;
    // The attempt then holds a plain IPv4 number, so the later checks use the IPv4 rules and lists
    // for it.
    if (IsMappedIpv4(address, &ipv4))
        return ZnServentAddress(ipv4, port, method);
    ZnServentAddress attempt;
    attempt.InitFromUInt128(address, port, method);
    return attempt;
}

// Tries each port on each address, address by address: A and B with ports 1 and 2 give A1, A2, B1,
// B2. Port 0 is skipped. A duplicate returns its index and the loop goes on; only a full list,
// reported as a negative value, ends it.
template <class Address>
void AddCrossAttempts(const ZnArray<uint16_t>& ports, ZnServentAttemptList& attempts,
                      const ZnArray<Address>& addresses, int32_t method)
{
    for (const Address& address : addresses)
        for (const uint16_t port : ports)
            if (port != 0 && AddServentAttempt(attempts, [&] {
                    // The choice is made at compile time, since each branch compiles only for its
                    // own address type.
                    if constexpr (std::is_same_v<Address, uint32_t>)
                        return ZnServentAddress(address, port, method);
                    else
                        return Ipv6Attempt(address, port, method);
                }()) < 0)
                return;
}

// Address and port may stand at different positions; the two arrays are not read as pairs.
template <class Address>
bool ListsBoth(const ZnArray<Address>& addresses, const Address& address, const ZnArray<uint16_t>& ports,
               uint16_t port)
{
    return addresses.Find(address) >= 0 && ports.Find(port) >= 0;
}

// Whether the attempt reaches one of this node's own peer listeners.
bool IsOwnListener(const ZnServentAddress& attempt, const ZnKadContactAddresses& own)
{
    const bool udp = attempt.method == ATTEMPT_METHOD_SHARE_UDP;
    // Loses nothing for peer attempts, whose ports come from 16-bit arrays.
    const auto port = static_cast<uint16_t>(attempt.port);
    if (attempt.address.GetType() == ZN_VARIANT_UINT32) {
        const uint32_t a = attempt.address.GetUInt();
        // Each address group is checked with its own ports only, so a local address with a port
        // listed just for the outer one is no match.
        return ListsBoth(own.localIpv4, a, udp ? own.localIpv4UdpPorts : own.localIpv4TcpPorts, port) ||
               ListsBoth(own.mappedIpv4, a, udp ? own.mappedIpv4UdpPorts : own.mappedIpv4TcpPorts, port) ||
               ListsBoth(own.outerIpv4, a, udp ? own.outerIpv4UdpPorts : own.outerIpv4TcpPorts, port);
    }
    if (attempt.address.GetType() == ZN_VARIANT_UINT128 && attempt.address.GetUInt128()) {
        const UINT128& a = *attempt.address.GetUInt128();
        return ListsBoth(own.localIpv6, a, udp ? own.localIpv6UdpPorts : own.localIpv6TcpPorts, port) ||
               ListsBoth(own.mappedIpv6, a, udp ? own.mappedIpv6UdpPorts : own.mappedIpv6TcpPorts, port) ||
               ListsBoth(own.outerIpv6, a, udp ? own.outerIpv6UdpPorts : own.outerIpv6TcpPorts, port);
    }
    return false;
}

// Leaves port and method aside: several attempts on one address count as one host.
bool SameHost(const ZnServentAddress& a, const ZnServentAddress& b)
{
    if (a.address.GetType() != b.address.GetType())
        return false;
    if (a.address.GetType() == ZN_VARIANT_UINT32)
        return a.address.GetUInt() == b.address.GetUInt();
    return a.address.GetUInt128() && b.address.GetUInt128() && *a.address.GetUInt128() == *b.address.GetUInt128();
}

// Keeps the attempts of the first kMaxPeerRecordHosts hosts the list names.
void KeepFirstHosts(ZnServentAttemptList& attempts)
{
    // The pointers refer to entries of `attempts`, so that list must not change before the loop is
    // over. This is why the result is gathered in `kept` and moved in at the end.
    std::vector<const ZnServentAddress*> hosts;
    ZnServentAttemptList kept;
    for (const ZnServentAddress& attempt : attempts) {
        const bool known = std::any_of(hosts.begin(), hosts.end(),
                                       [&](const ZnServentAddress* host) { return SameHost(*host, attempt); });
        // Beyond the limit only new hosts are left out. If the limit were 2, the hosts A, B, C, A
        // would become A, B, A.
        if (!known && hosts.size() >= kMaxPeerRecordHosts)
            continue;
        if (!known)
            hosts.push_back(&attempt);
        kept.push_back(attempt);
    }
    attempts = std::move(kept);
}

bool IsUsablePeerAttempt(const ZnServentAddress& attempt, const ZnOwnNetworkView& node)
{
    const CZnVariant& address = attempt.address;
    const bool peerAddress = address.GetType() == ZN_VARIANT_UINT32
                                 ? IsPeerIpv4Address(address.GetUInt())
                                 : address.GetType() == ZN_VARIANT_UINT128 && address.GetUInt128() &&
                                       IsPeerIpv6Address(*address.GetUInt128());
    // Refuses a connection to this node itself, but only while it listens and its own addresses
    // are known. A host name is not usable here, as peerAddress is false for it.
    return peerAddress && !(node.listensForPeers && node.own && IsOwnListener(attempt, *node.own));
}

} // namespace

// Returns the position of the attempt, or -1 when the list is full. The search comes first, so an
// attempt already listed is found even in a full list.
int32_t AddServentAttempt(ZnServentAttemptList& attempts, const ZnServentAddress& attempt)
{
    for (size_t i = 0; i < attempts.size(); ++i)
        if (ZnServentAddress::IsEqual(attempts[i], attempt))
            return int32_t(i);
    if (attempts.size() >= kMaxServentAttempts)
        return -1;
    attempts.push_back(attempt);
    return int32_t(attempts.size() - 1);
}

void AddIpv4Attempts(const ZnArray<uint16_t>& ports, ZnServentAttemptList& attempts,
                     const ZnArray<uint32_t>& addresses, int32_t method)
{
    AddCrossAttempts(ports, attempts, addresses, method);
}

void AddIpv6Attempts(const ZnArray<uint16_t>& ports, ZnServentAttemptList& attempts,
                     const ZnArray<UINT128>& addresses, int32_t method)
{
    AddCrossAttempts(ports, attempts, addresses, method);
}

// An outer port belongs to the outer address at the same position, so the two are not crossed.
// Three addresses and two ports give at most two attempts. A port of 0 yields no attempt but keeps
// its place, so the later pairs still line up.
void AddPairedIpv4UdpAttempts(ZnServentAttemptList& attempts, const ZnArray<uint32_t>& addresses,
                              const ZnArray<uint16_t>& ports)
{
    for (int32_t i = 0; i < addresses.GetCount() && i < ports.GetCount(); ++i)
        if (ports[i] != 0 && AddServentAttempt(attempts, ZnServentAddress(addresses[i], ports[i], ATTEMPT_METHOD_SHARE_UDP)) < 0)
            return;
}

void AddPairedIpv6UdpAttempts(ZnServentAttemptList& attempts, const ZnArray<UINT128>& addresses,
                              const ZnArray<uint16_t>& ports)
{
    for (int32_t i = 0; i < addresses.GetCount() && i < ports.GetCount(); ++i) {
        if (ports[i] != 0 &&
            AddServentAttempt(attempts, Ipv6Attempt(addresses[i], ports[i], ATTEMPT_METHOD_SHARE_UDP)) < 0)
            return;
    }
}

// Cuts the URL at "://", then at the end of the authority, then inside it. An authority and path
// of "user@media:8080/a.wmv?x=1" give the host "media", the port 8080 and the path "/a.wmv". On
// false, `parts` may be partly filled.
bool SplitMediaUrl(std::u16string_view url, ZnMediaUrlParts& parts)
{
    parts = {};
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos || schemeEnd == 0)
        return false;
    parts.scheme = ToLowerCaseString(url.substr(0, schemeEnd));
    std::u16string_view rest = url.substr(schemeEnd + 3);
    const size_t authorityEnd = rest.find_first_of(u"/\\?#");
    std::u16string_view authority = rest.substr(0, authorityEnd);
    if (authorityEnd != std::u16string_view::npos) {
        std::u16string_view path = rest.substr(authorityEnd);
        // Query and fragment go, so that a dot in them is not taken for a file extension.
        path = path.substr(0, path.find_first_of(u"?#"));
        parts.path = std::u16string(path);
    }
    // User information is not part of the host.
    const size_t at = authority.rfind(u'@');
    if (at != std::u16string_view::npos)
        authority = authority.substr(at + 1);
    std::u16string_view portText;
    // A bracketed IPv6 address contains colons itself, so the port is looked for only after the
    // closing bracket. The host is stored without brackets.
    if (!authority.empty() && authority.front() == u'[') {
        const size_t close = authority.find(u']');
        if (close == std::u16string_view::npos)
            return false;
        parts.host = std::u16string(authority.substr(1, close - 1));
        const std::u16string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != u':')
                return false;
            portText = after.substr(1);
        }
    } else {
        const size_t colon = authority.find(u':');
        parts.host = std::u16string(authority.substr(0, colon));
        if (colon != std::u16string_view::npos)
            portText = authority.substr(colon + 1);
    }
    if (parts.host.empty())
        return false;
    // A colon with nothing after it is accepted and leaves the port as if none had been named.
    if (!portText.empty() && !ParseUrlPort(portText, parts.port))
        return false;
    return true;
}

bool BuildMediaServerAttempts(std::u16string_view url, ZnServentAttemptList& attempts)
{
    // Done before the URL is looked at, so a refused URL leaves an empty list and no attempts of
    // an earlier one.
    ClearAttempts(attempts);
    ZnMediaUrlParts parts;
    if (url.empty() || !SplitMediaUrl(url, parts))
        return false;
    const int32_t port = parts.port;
    const std::u16string& host = parts.host;
    constexpr int32_t MMS = ATTEMPT_METHOD_MMS, RTSP = ATTEMPT_METHOD_RTSP, MMSH = ATTEMPT_METHOD_MMSH,
                      GET = ATTEMPT_METHOD_HTTP_GET;
    if (IsOneOf(parts.scheme, {u"mms", u"mmst", u"rtsp", u"rtspt"})) {
        // Port 0 means the URL named none, and each protocol is tried on its usual port. On 554
        // and 1755 only the protocol belonging to that port is tried. For a port such as 9000 the
        // scheme decides: mms starts with MMSH, rtsp with RTSP, and the other three follow.
        if (port == 0)
            AddHostAttempts(attempts, host, {{554, RTSP}, {1755, MMS}, {80, MMSH}, {80, GET}});
        else if (port == 80 || port == 8080)
            AddHostAttempts(attempts, host, {{port, MMSH}, {port, GET}, {port, RTSP}, {port, MMS}});
        else if (port == 554)
            AddHostAttempts(attempts, host, {{554, RTSP}});
        else if (port == 1755)
            AddHostAttempts(attempts, host, {{1755, MMS}});
        // On a port of its own an mms URL is nearly always served over HTTP today
        // (Windows Media Services' MMS over TCP is gone); an rtsp URL by RTSP.
        else if (parts.scheme[0] == u'm')
            AddHostAttempts(attempts, host, {{port, MMSH}, {port, MMS}, {port, GET}, {port, RTSP}});
        else
            AddHostAttempts(attempts, host, {{port, RTSP}, {port, MMS}, {port, MMSH}, {port, GET}});
        return true;
    }
    if (parts.scheme == u"http") {
        const int32_t httpPort = port == 0 ? 80 : port;
        const std::u16string extension = PathExtension(parts.path);
        // Both methods are tried in either case; the extension only sets which is first. "/live"
        // and "/a.wmv" start with MMSH, "/a.mp3" with a plain GET.
        if (!extension.empty() && !IsOneOf(extension, {u"asf", u"wmv", u"wma"}))
            AddHostAttempts(attempts, host, {{httpPort, GET}, {httpPort, MMSH}});
        else
            AddHostAttempts(attempts, host, {{httpPort, MMSH}, {httpPort, GET}});
        return true;
    }
    // Any other scheme, https included, gets no attempts.
    return false;
}

void BuildActivePeerAttempts(const ZnKadContactAddresses& peer, const ZnOwnNetworkView& node, bool preferUdp,
                             ZnServentAttemptList& attempts)
{
    ClearAttempts(attempts);
    const bool v4 = node.ipv4Available;
    const bool v6 = node.ipv6Available;
    const auto span4 = [](const ZnArray<uint32_t>& a) { return std::span<const uint32_t>(a.begin(), a.end()); };
    const auto span6 = [](const ZnArray<UINT128>& a) { return std::span<const UINT128>(a.begin(), a.end()); };
    // One shared outer address of either family is enough: both nodes then appear to the outside
    // as the same address, and the peer is tried on its local ones.
    const bool sameNetwork =
        node.own && (!AreArraysDisjoint_Uint32(span4(peer.outerIpv4), span4(node.own->outerIpv4)) ||
                     !AreArraysDisjoint_Uint128(span6(peer.outerIpv6), span6(node.own->outerIpv6)));
    const auto localUdp = [&] {
        if (v4)
            AddIpv4Attempts(peer.localIpv4UdpPorts, attempts, peer.localIpv4, ATTEMPT_METHOD_SHARE_UDP);
        if (v6)
            AddIpv6Attempts(peer.localIpv6UdpPorts, attempts, peer.localIpv6, ATTEMPT_METHOD_SHARE_UDP);
    };
    const auto localTcp = [&] {
        if (v4)
            AddIpv4Attempts(peer.localIpv4TcpPorts, attempts, peer.localIpv4, ATTEMPT_METHOD_SHARE_TCP);
        if (v6)
            AddIpv6Attempts(peer.localIpv6TcpPorts, attempts, peer.localIpv6, ATTEMPT_METHOD_SHARE_TCP);
    };
    // A node that has not learned how others see it (no outer address in its
    // record) can only be tried where it says it is: on its local addresses, as
    // one reachable directly. Otherwise it would get no attempt at all.
    const bool outerUnknown = peer.outerIpv4.GetCount() == 0 && peer.outerIpv6.GetCount() == 0;
    const bool direct = peer.HasLocalOuterAddress() || outerUnknown;
    // Within the same network UDP comes first whatever `preferUdp` says. For a peer reachable
    // directly the flag only swaps the order; both kinds are tried.
    if (sameNetwork || (direct && preferUdp)) {
        localUdp();
        localTcp();
    } else if (direct) {
        localTcp();
        localUdp();
    } else {
        // A peer that is not reachable directly is tried over UDP only, at its outer addresses.
        if (v4)
            AddPairedIpv4UdpAttempts(attempts, peer.outerIpv4, peer.outerIpv4UdpPorts);
        if (v6)
            AddPairedIpv6UdpAttempts(attempts, peer.outerIpv6, peer.outerIpv6UdpPorts);
    }
    // Has to run before KeepFirstHosts, or unusable addresses would take up places among the hosts
    // kept.
    std::erase_if(attempts, [&](const ZnServentAddress& attempt) { return !IsUsablePeerAttempt(attempt, node); });
    KeepFirstHosts(attempts);
}
