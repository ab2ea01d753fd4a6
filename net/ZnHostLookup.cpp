#include "net/ZnHostLookup.h"

#include "core/ZnSockAddrUtils.h"
#include "platform/Utf.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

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
    case EAI_SYSTEM: return systemError == ENOMEM ? kZnWsaNotEnoughMemory : kZnWsaNoRecovery;
    default: return kZnWsaNoRecovery;
    }
}

std::vector<uint8_t> ZnSockAddrFromNative(const void* address, size_t length) {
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
        std::memcpy(out.data() + 4, &flow, sizeof(flow));
        return out;
    }
    return {};
}

ZnHostLookupResult LookupHost(std::u16string_view hostName, int32_t port, int32_t family) {
    if (port < 0 || port > 0xFFFF)
        return Failure(kZnWsaInvalidArgument);
    if (hostName.empty())
        return Failure(kZnWsaHostNotFound);
    int systemFamily = AF_UNSPEC;
    if (family == kSockAddrFamilyIpv4)
        systemFamily = AF_INET;
    else if (family == kSockAddrFamilyIpv6)
        systemFamily = AF_INET6;
    else if (family != 0)
        return Failure(kZnWsaFamilyNotSupported);

    const std::string name = platform::Utf16ToUtf8(hostName);
    // A name with an embedded NUL would be looked up cut short.
    if (name.find('\0') != std::string::npos)
        return Failure(kZnWsaHostNotFound);

    if (systemFamily == AF_INET) {
        in_addr literal{};
        if (inet_aton(name.c_str(), &literal) != 0)
            return Success(MakeIpv4SockAddr(ntohl(literal.s_addr), static_cast<uint16_t>(port)));
    }

    addrinfo hints{};
    hints.ai_family = systemFamily;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int error = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
    if (error != 0)
        return Failure(WsaErrorFromAddrInfoError(error, errno));
    std::unique_ptr<addrinfo, AddrInfoDeleter> owned(found);
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        std::vector<uint8_t> address = ZnSockAddrFromNative(entry->ai_addr, entry->ai_addrlen);
        if (!address.empty())
            return Success(std::move(address));
    }
    return Failure(kZnWsaNoData);
}
