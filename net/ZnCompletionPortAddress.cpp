/*
 * Lays addresses out byte by byte with shifts, so the result does not depend on the machine's byte
 * order. Each family builder sizes the caller's vector, has a shared helper write the first four
 * bytes and then adds the address; the wildcard builder picks one of the two by family.
 */
#include "net/ZnCompletionPortAddress.h"

#include "core/ZnSockAddrUtils.h"

namespace {

void PutFamilyAndPort(std::vector<uint8_t>& out, size_t size, uint16_t family, uint16_t port) {
    if (out.size() < size)
        out.resize(size, 0);
    out[0] = static_cast<uint8_t>(family);
    out[1] = static_cast<uint8_t>(family >> 8);
    // The port goes high byte first, unlike the family: 8080 (0x1F90) is stored as 0x1F, 0x90.
    out[2] = static_cast<uint8_t>(port >> 8);
    out[3] = static_cast<uint8_t>(port);
}

} // namespace

int32_t MakeSockAddrIpv4(std::vector<uint8_t>& out, uint32_t hostOrderAddress, uint16_t port) {
    out.resize(kSockAddrIpv4Size, 0);
    PutFamilyAndPort(out, kSockAddrIpv4Size, kSockAddrFamilyIpv4, port);
    // The shifts run 24, 16, 8, 0, so 0xC0A80001 fills bytes 4 to 7 with 192, 168, 0, 1.
    for (int i = 0; i < 4; ++i)
        out[size_t(4 + i)] = static_cast<uint8_t>(hostOrderAddress >> (24 - 8 * i));
    return 1;
}

int32_t MakeSockAddrIpv6(std::vector<uint8_t>& out, const UINT128& address, uint16_t port) {
    out.resize(kSockAddrIpv6Size, 0);
    PutFamilyAndPort(out, kSockAddrIpv6Size, kSockAddrFamilyIpv6, port);
    const uint64_t high = address.GetHigh64();
    const uint64_t low = address.GetLow64();
    for (int i = 0; i < 8; ++i) {
        out[size_t(8 + i)] = static_cast<uint8_t>(high >> (56 - 8 * i));
        out[size_t(16 + i)] = static_cast<uint8_t>(low >> (56 - 8 * i));
    }
    return 1;
}

int32_t MakeAnySockAddr(int32_t family, std::vector<uint8_t>& out) {
    if (family == kSockAddrFamilyIpv4)
        return MakeSockAddrIpv4(out, 0, 0);
    if (family == kSockAddrFamilyIpv6)
        return MakeSockAddrIpv6(out, UINT128(), 0);
    return 0;
}
