#pragma once
// One blocking host lookup as the resolve threads run it, with the outcome in the
// form a resolve answer carries: a socket address in the Windows layout (see
// core/ZnSockAddrUtils.h) or a Winsock error code.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Winsock error codes that resolve answers carry.
inline constexpr int32_t kZnWsaNotEnoughMemory = 8;
inline constexpr int32_t kZnWsaInvalidArgument = 10022;
inline constexpr int32_t kZnWsaSocketTypeNotSupported = 10044;
inline constexpr int32_t kZnWsaFamilyNotSupported = 10047;
inline constexpr int32_t kZnWsaSystemNotReady = 10091;
inline constexpr int32_t kZnWsaCancelled = 10103;
inline constexpr int32_t kZnWsaTypeNotFound = 10109;
inline constexpr int32_t kZnWsaHostNotFound = 11001;
inline constexpr int32_t kZnWsaTryAgain = 11002;
inline constexpr int32_t kZnWsaNoRecovery = 11003;
inline constexpr int32_t kZnWsaNoData = 11004;

struct ZnHostLookupResult {
    bool resolved = false;
    std::vector<uint8_t> address;  // when resolved
    int32_t errorCode = 0;         // when not
};

// Answers what needs no name service: bad requests (a port outside 0..65535, an
// empty name, a NUL inside the name, an unknown family) fail; address literals of
// the family asked for are taken as they stand; "localhost", its subdomains and
// their forms with a final dot are the loopback address (127.0.0.1 for families 2
// and 0, ::1 for 23) and never go to the name service. Nothing (no value) for every
// other name, which needs a lookup.
std::optional<ZnHostLookupResult> LookupHostLocally(std::u16string_view hostName, int32_t port, int32_t family);

// Looks `hostName` up for `family` (2 IPv4, 23 IPv6, 0 either) and puts `port`
// into the address: LookupHostLocally first, then the system's name service, whose
// first address wins. Blocks for as long as the name service takes.
ZnHostLookupResult LookupHost(std::u16string_view hostName, int32_t port, int32_t family);

// The name-service step of LookupHost: the UTF-8 name (no literal, not localhost),
// the port and family already checked. Replaceable so that tests can stand in for a
// name service that is slow or never answers; null restores the system's. Returns
// the one in use before.
using ZnNameServiceLookup = ZnHostLookupResult (*)(const std::string& name, int32_t port, int32_t family);
ZnNameServiceLookup SetNameServiceLookup(ZnNameServiceLookup lookup);

// The Winsock code of a getaddrinfo failure (EAI_*; `systemError` is errno for EAI_SYSTEM).
int32_t WsaErrorFromAddrInfoError(int error, int systemError);

// A system socket address (sockaddr_in or sockaddr_in6) in the Windows layout; empty
// for other families or too short lengths.
std::vector<uint8_t> ZnSockAddrFromNative(const void* address, size_t length);
