#pragma once
// One blocking host lookup as the resolve threads run it, with the outcome in the
// form a resolve answer carries: a socket address in the Windows layout (see
// core/ZnSockAddrUtils.h) or a Winsock error code.
#include <cstdint>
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

// Looks `hostName` up for `family` (2 IPv4, 23 IPv6, 0 either) and puts `port`
// into the address. IPv4: a dotted literal is taken as it stands, without a lookup.
// The first address the system gives wins. A port outside 0..65535, an empty name
// or an unknown family fail without a lookup.
ZnHostLookupResult LookupHost(std::u16string_view hostName, int32_t port, int32_t family);

// The Winsock code of a getaddrinfo failure (EAI_*; `systemError` is errno for EAI_SYSTEM).
int32_t WsaErrorFromAddrInfoError(int error, int systemError);

// A system socket address (sockaddr_in or sockaddr_in6) in the Windows layout; empty
// for other families or too short lengths.
std::vector<uint8_t> ZnSockAddrFromNative(const void* address, size_t length);
