/*
 * Builds the address lists by joining two kernel views: the interface addresses from getifaddrs
 * and the default routes dumped over a netlink socket. The route side is reduced to a set of
 * family and interface index pairs, and SelectLocalAddresses keeps an address when its own pair is
 * in that set. Both sides must therefore use the same family numbers and the same index for an
 * interface. A failure on either side leaves a shorter or empty result, with no error passed to
 * the caller.
 */
#include "net/ZnLocalAddresses.h"

#include "core/ZnSockAddrUtils.h"
#include "net/ZnHostLookup.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

ZnByteArray ToByteArray(const std::vector<uint8_t>& bytes) {
    ZnByteArray out;
    out.SetCount(static_cast<int32_t>(bytes.size()));
    if (!bytes.empty())
        std::memcpy(out.GetData(), bytes.data(), bytes.size());
    return out;
}

// IPv4 labels ("eth0:1") name their interface before the colon.
uint32_t InterfaceIndexOf(const char* name) {
    std::string base(name);
    const size_t colon = base.find(':');
    if (colon != std::string::npos)
        base.resize(colon);
    // Gives 0 for a name the system no longer knows; the gateway set holds no index 0, so such an
    // address is dropped later.
    return if_nametoindex(base.c_str());
}

bool IsZero(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    return std::all_of(bytes, bytes + length, [](uint8_t b) { return b == 0; });
}

class NetlinkSocket {
public:
    NetlinkSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (m_fd >= 0)
            close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket&) = delete;
    NetlinkSocket& operator=(const NetlinkSocket&) = delete;
    int Fd() const { return m_fd; }

private:
    int m_fd;
};

// Whether a whole netlink message starts at `h` within `remaining` bytes.
bool FitsIn(const nlmsghdr* h, size_t remaining) {
    // The order matters: nlmsg_len may be read only once a full header is known to be there. A
    // length below the header size is refused too, as a step of 0 would loop forever.
    return remaining >= sizeof(nlmsghdr) && h->nlmsg_len >= sizeof(nlmsghdr) && h->nlmsg_len <= remaining;
}

const nlmsghdr* Next(const nlmsghdr* h, size_t& remaining) {
    // Messages are padded to 4 bytes, but the last may end without its padding: with length 30 and
    // 30 bytes left, the aligned step of 32 is cut to 30, so `remaining` reaches 0 instead of
    // wrapping.
    const size_t step = std::min<size_t>(NLMSG_ALIGN(h->nlmsg_len), remaining);
    remaining -= step;
    return reinterpret_cast<const nlmsghdr*>(reinterpret_cast<const char*>(h) + step);
}

// Adds the gateway interfaces of one route message.
void AddRouteGateways(const nlmsghdr* header, ZnGatewayInterfaces& out) {
    const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(header));
    if (header->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
        return;
    // A destination prefix of length 0 is a default route; types such as blackhole or unreachable
    // lead to no gateway.
    if (route->rtm_dst_len != 0 || route->rtm_type != RTN_UNICAST)
        return;
    // Keys carry the Windows family numbers, as AF_INET6 is 10 on Linux but 23 in the addresses
    // they are matched with.
    uint16_t family = 0;
    size_t addressLength = 0;
    if (route->rtm_family == AF_INET) {
        family = kSockAddrFamilyIpv4;
        addressLength = 4;
    } else if (route->rtm_family == AF_INET6) {
        family = kSockAddrFamilyIpv6;
        addressLength = 16;
    } else {
        return;
    }
    // Signed, because RTA_NEXT subtracts the padded length and can take it below zero, which
    // RTA_OK then rejects.
    int attributesLength = static_cast<int>(RTM_PAYLOAD(header));
    const rtattr* gateway = nullptr;
    uint32_t outInterface = 0;
    const rtattr* multipath = nullptr;
    // Attributes are collected first and judged after the loop, so their order in the message does
    // not matter.
    for (const rtattr* a = RTM_RTA(route); RTA_OK(a, attributesLength); a = RTA_NEXT(a, attributesLength)) {
        if (a->rta_type == RTA_GATEWAY)
            gateway = a;
        else if (a->rta_type == RTA_OIF && RTA_PAYLOAD(a) >= sizeof(uint32_t))
            std::memcpy(&outInterface, RTA_DATA(a), sizeof(outInterface));
        else if (a->rta_type == RTA_MULTIPATH)
            multipath = a;
    }
    // The payload length is checked before the bytes are read; a missing or all-zero gateway does
    // not count.
    auto usable = [&](const rtattr* g) {
        return g && RTA_PAYLOAD(g) >= addressLength && !IsZero(RTA_DATA(g), addressLength);
    };
    if (usable(gateway) && outInterface != 0)
        out.insert({family, outInterface});
    if (!multipath)
        return;
    // Each next hop of a multipath route: its interface and its own attributes.
    int hopsLength = static_cast<int>(RTA_PAYLOAD(multipath));
    const auto* hop = static_cast<const rtnexthop*>(RTA_DATA(multipath));
    while (hopsLength >= static_cast<int>(sizeof(rtnexthop)) && hop->rtnh_len >= sizeof(rtnexthop) &&
           hop->rtnh_len <= hopsLength) {
        // With rtnh_len 16, the 8-byte hop header leaves 8 bytes: an attribute header of 4 and an
        // IPv4 gateway of 4.
        int hopAttributesLength = hop->rtnh_len - static_cast<int>(RTNH_LENGTH(0));
        for (const rtattr* a = RTNH_DATA(hop); RTA_OK(a, hopAttributesLength); a = RTA_NEXT(a, hopAttributesLength))
            if (a->rta_type == RTA_GATEWAY && usable(a) && hop->rtnh_ifindex > 0)
                out.insert({family, static_cast<uint32_t>(hop->rtnh_ifindex)});
        // Must come before the step, as it reads the length of the current hop.
        hopsLength -= RTNH_ALIGN(hop->rtnh_len);
        hop = RTNH_NEXT(hop);
    }
}

// Dumps the routes of one family; false when the dump could not be read whole
// (what was read stays in `out`).
bool DumpRoutes(int fd, uint8_t family, uint32_t sequence, ZnGatewayInterfaces& out) {
    struct {
        nlmsghdr header;
        rtmsg route;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = sequence;
    request.route.rtm_family = family;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(fd, &request, request.header.nlmsg_len, 0, reinterpret_cast<const sockaddr*>(&kernel),
               sizeof(kernel)) < 0)
        return false;

    // Aligned because the bytes are read in place as nlmsghdr.
    alignas(nlmsghdr) char buffer[32768];
    for (;;) {
        // A dump can span several datagrams, so reading goes on until NLMSG_DONE; a receive
        // timeout ends it as a failure.
        const ssize_t received = recv(fd, buffer, sizeof(buffer), 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        size_t remaining = static_cast<size_t>(received);
        for (const auto* h = reinterpret_cast<const nlmsghdr*>(buffer); FitsIn(h, remaining); h = Next(h, remaining)) {
            // Late replies to an earlier dump on the same socket carry its number and are passed
            // over.
            if (h->nlmsg_seq != sequence)
                continue;
            if (h->nlmsg_type == NLMSG_DONE)
                return true;
            if (h->nlmsg_type == NLMSG_ERROR)
                return false;
            if (h->nlmsg_type == RTM_NEWROUTE)
                AddRouteGateways(h, out);
        }
    }
}

} // namespace

bool ZnLocalAddressLists::operator==(const ZnLocalAddressLists& other) const {
    return ipv4 == other.ipv4 && ipv6 == other.ipv6;
}

ZnLocalAddressLists SelectLocalAddresses(const std::vector<ZnInterfaceAddress>& addresses,
                                         const ZnGatewayInterfaces& gateways) {
    ZnLocalAddressLists lists;
    for (const ZnInterfaceAddress& entry : addresses) {
        if (!entry.up || entry.loopback)
            continue;
        const uint16_t family = GetSockAddrFamily(entry.address);
        if (family != kSockAddrFamilyIpv4 && family != kSockAddrFamilyIpv6)
            continue;
        // Matched per family: an IPv6 address on eth0 is left out when eth0 has only an IPv4
        // default gateway.
        if (gateways.count({family, entry.interfaceIndex}) == 0)
            continue;
        (family == kSockAddrFamilyIpv4 ? lists.ipv4 : lists.ipv6).Add(ToByteArray(entry.address));
    }
    return lists;
}

std::vector<ZnInterfaceAddress> ListInterfaceAddresses() {
    std::vector<ZnInterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return out;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr)
            continue;
        const sa_family_t family = entry->ifa_addr->sa_family;
        const size_t length = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
        if (length == 0)
            continue;
        ZnInterfaceAddress address;
        address.interfaceIndex = InterfaceIndexOf(entry->ifa_name);
        address.up = (entry->ifa_flags & IFF_UP) && (entry->ifa_flags & IFF_RUNNING);
        address.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        address.address = ZnSockAddrFromNative(entry->ifa_addr, length);
        if (!address.address.empty())
            out.push_back(std::move(address));
    }
    freeifaddrs(list);
    return out;
}

ZnGatewayInterfaces ListGatewayInterfaces() {
    ZnGatewayInterfaces out;
    NetlinkSocket socket;
    if (socket.Fd() < 0)
        return out;
    // Replies that never come must not hold the watcher for good.
    timeval timeout{2, 0};
    // The two seconds hold for each recv, not for the whole dump.
    setsockopt(socket.Fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    // A family whose table cannot be read (IPv6 switched off) just adds nothing.
    DumpRoutes(socket.Fd(), AF_INET, 1, out);
    DumpRoutes(socket.Fd(), AF_INET6, 2, out);
    return out;
}

ZnLocalAddressLists ReadLocalAddresses() {
    return SelectLocalAddresses(ListInterfaceAddresses(), ListGatewayInterfaces());
}
