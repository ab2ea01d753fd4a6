/*
 * Turns a host name and port into a socket address or a Winsock error code. LookupHost first asks
 * LookupHostLocally, and any value from it, even a failure, ends the lookup. Otherwise it calls
 * the function in g_nameServiceLookup or, when that is null, SystemNameServiceLookup, which runs
 * getaddrinfo and converts its outcome with ZnSockAddrFromNative and WsaErrorFromAddrInfoError.
 * That atomic pointer is the only shared state.
 */
#include "net/ZnHostLookup.h"

#include "core/ZnSockAddrUtils.h"
#include "platform/Utf.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace {

ZnHostLookupResult Failure(int32_t errorCode) {
    ZnHostLookupResult result;
    result.errorCode = errorCode;
    return result;
}

ZnHostLookupResult Success(std::vector<uint8_t> address) {
    ZnHostLookupResult result;
    result.resolved = true;
    result.address = std::move(address);
    return result;
}

struct AddrInfoDeleter {
    void operator()(addrinfo* info) const { freeaddrinfo(info); }
};

} // namespace

int32_t WsaErrorFromAddrInfoError(int error, int systemError) {
    switch (error) {
    case EAI_NONAME: return kZnWsaHostNotFound;
    case EAI_AGAIN: return kZnWsaTryAgain;
    case EAI_FAIL: return kZnWsaNoRecovery;
#ifdef EAI_NODATA
    case EAI_NODATA: return kZnWsaNoData;
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY: return kZnWsaNoData;
#endif
    case EAI_FAMILY: return kZnWsaFamilyNotSupported;
    case EAI_MEMORY: return kZnWsaNotEnoughMemory;
    case EAI_SERVICE: return kZnWsaTypeNotFound;
    case EAI_SOCKTYPE: return kZnWsaSocketTypeNotSupported;
    case EAI_BADFLAGS: return kZnWsaInvalidArgument;
    // Of the system errors only lack of memory keeps a code of its own.
    case EAI_SYSTEM: return systemError == ENOMEM ? kZnWsaNotEnoughMemory : kZnWsaNoRecovery;
    default: return kZnWsaNoRecovery;
    }
}

std::vector<uint8_t> ZnSockAddrFromNative(const void* address, size_t length) {
    // The family field must lie within the given length before it is read; the full structure size
    // is checked per family below.
    if (!address || length < sizeof(sa_family_t))
        return {};
    const auto* generic = static_cast<const sockaddr*>(address);
    if (generic->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        const auto* v4 = static_cast<const sockaddr_in*>(address);
        return MakeIpv4SockAddr(ntohl(v4->sin_addr.s_addr), ntohs(v4->sin_port));
    }
    if (generic->sa_family == AF_INET6 && length >= sizeof(sockaddr_in6)) {
        const auto* v6 = static_cast<const sockaddr_in6*>(address);
        std::vector<uint8_t> out = MakeIpv6SockAddr(v6->sin6_addr.s6_addr, ntohs(v6->sin6_port), v6->sin6_scope_id);
        // Flow info stays as the system gave it (network order, as Windows keeps it).
        const uint32_t flow = v6->sin6_flowinfo;
        // Offset 4 comes after two bytes of family and two of port.
        std::memcpy(out.data() + 4, &flow, sizeof(flow));
        return out;
    }
    return {};
}

namespace {

bool IsLocalhostName(std::string_view name) {
    // Drops one final dot only, so "localhost.." does not match.
    if (!name.empty() && name.back() == '.')
        name.remove_suffix(1);
    constexpr std::string_view kName = "localhost";
    // Keeps the size subtraction below from wrapping.
    if (name.size() < kName.size())
        return false;
    const std::string_view tail = name.substr(name.size() - kName.size());
    for (size_t i = 0; i < kName.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(tail[i])) != kName[i])
            return false;
    // "localhost" itself or a name under it ("a.localhost"), not "notlocalhost".
    return name.size() == kName.size() || name[name.size() - kName.size() - 1] == '.';
}

// An IPv6 literal, with an optional "%scope" (a number or an interface name).
bool ParseIpv6Literal(const std::string& name, uint8_t bytes[16], uint32_t& scope) {
    const size_t percent = name.find('%');
    const std::string address = name.substr(0, percent);
    if (inet_pton(AF_INET6, address.c_str(), bytes) != 1)
        return false;
    scope = 0;
    if (percent == std::string::npos)
        return true;
    const std::string zone = name.substr(percent + 1);
    if (zone.empty())
        return false;
    if (zone.find_first_not_of("0123456789") == std::string::npos) {
        // The largest scope, 4294967295, has ten digits. Longer text is refused before std::stoul,
        // which throws on values it cannot hold; this also refuses a small number padded with
        // zeros past ten digits.
        if (zone.size() > 10)
            return false;
        const unsigned long value = std::stoul(zone);
        if (value > 0xFFFFFFFFul)
            return false;
        scope = static_cast<uint32_t>(value);
        return true;
    }
    // An unknown interface gives 0, so the text does not count as a literal and LookupHostLocally
    // goes on with it as a name.
    scope = if_nametoindex(zone.c_str());
    return scope != 0;
}

ZnHostLookupResult SystemNameServiceLookup(const std::string& name, int32_t port, int32_t family) {
    addrinfo hints{};
    hints.ai_family = family == kSockAddrFamilyIpv4 ? AF_INET : family == kSockAddrFamilyIpv6 ? AF_INET6 : AF_UNSPEC;
    addrinfo* found = nullptr;
    // Passed as the service, so that getaddrinfo writes the port into each address.
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (error != 0)
        return Failure(WsaErrorFromAddrInfoError(error, errno));
    std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        std::vector<uint8_t> address = ZnSockAddrFromNative(entry->ai_addr, entry->ai_addrlen);
        // Entries that could not be converted are skipped; if none is left, the answer is
        // kZnWsaNoData.
        if (!address.empty())
            return Success(std::move(address));
    }
    return Failure(kZnWsaNoData);
}

std::atomic<ZnNameServiceLookup> g_nameServiceLookup{nullptr};

} // namespace

ZnNameServiceLookup SetNameServiceLookup(ZnNameServiceLookup lookup) {
    // A lookup that has already loaded the old pointer still finishes with it.
    return g_nameServiceLookup.exchange(lookup, std::memory_order_acq_rel);
}

std::optional<ZnHostLookupResult> LookupHostLocally(std::u16string_view hostName, int32_t port, int32_t family) {
    // Checked before the cast to 16 bits, which would turn 65536 into port 0.
    if (port < 0 || port > 0xFFFF)
        return Failure(kZnWsaInvalidArgument);
    if (hostName.empty())
        return Failure(kZnWsaHostNotFound);
    if (family != 0 && family != kSockAddrFamilyIpv4 && family != kSockAddrFamilyIpv6)
        return Failure(kZnWsaFamilyNotSupported);
    const std::string name = platform::Utf16ToUtf8(hostName);
    // A name with an embedded NUL would be looked up cut short.
    if (name.find('\0') != std::string::npos)
        return Failure(kZnWsaHostNotFound);
    const auto hostPort = static_cast<uint16_t>(port);

    in_addr literal4{};
    if (inet_aton(name.c_str(), &literal4) != 0) {
        // A literal of the other family fails here instead of being looked up as a name.
        if (family == kSockAddrFamilyIpv6)
            return Failure(kZnWsaNoData);
        return Success(MakeIpv4SockAddr(ntohl(literal4.s_addr), hostPort));
    }
    uint8_t literal6[16];
    uint32_t scope = 0;
    if (ParseIpv6Literal(name, literal6, scope)) {
        if (family == kSockAddrFamilyIpv4)
            return Failure(kZnWsaNoData);
        return Success(MakeIpv6SockAddr(literal6, hostPort, scope));
    }
    if (IsLocalhostName(name)) {
        if (family == kSockAddrFamilyIpv6)
            return Success(MakeIpv6SockAddr(in6addr_loopback.s6_addr, hostPort));
        // INADDR_LOOPBACK is already in host order, unlike the parsed literal above, so it needs
        // no ntohl.
        return Success(MakeIpv4SockAddr(INADDR_LOOPBACK, hostPort));
    }
    return std::nullopt;
}

ZnHostLookupResult LookupHost(std::u16string_view hostName, int32_t port, int32_t family) {
    if (std::optional<ZnHostLookupResult> local = LookupHostLocally(hostName, port, family))
        return std::move(*local);
    const ZnNameServiceLookup lookup = g_nameServiceLookup.load(std::memory_order_acquire);
    return (lookup ? lookup : &SystemNameServiceLookup)(platform::Utf16ToUtf8(hostName), port, family);
}
