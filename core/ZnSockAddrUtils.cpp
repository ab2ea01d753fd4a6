/*
 * Turns socket addresses held as raw bytes into texts, keys and comparisons, and builds such byte
 * arrays from parts. Fields are read and written byte by byte at fixed offsets, so neither
 * alignment nor the processor's byte order matters. IsIpv4 and IsIpv6 are the gate: one of them
 * must have passed before a port, scope id or address bytes are read. The one piece of shared
 * state is the blocked IPv4 destination, kept behind its own mutex.
 */
#include "core/ZnSockAddrUtils.h"

#include "platform/Format.h"
#include "platform/Utf.h"

#include <arpa/inet.h>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// The family is stored low byte first and the port high byte first: 02 00 is family 2, while 1F 90
// is port 8080. Neither helper checks the length.
uint16_t Family(const uint8_t* a) { return uint16_t(a[0] | a[1] << 8); }
uint16_t Port(const uint8_t* a) { return uint16_t(a[2] << 8 | a[3]); }
// The top byte is widened before the shift, since a byte of 128 or more shifted by 24 would not
// fit a signed int.
uint32_t ScopeId(const uint8_t* a) { return uint32_t(a[24] | a[25] << 8 | a[26] << 16 | uint32_t(a[27]) << 24); }

// Null and length are tested before Family reads the bytes. Longer arrays pass too; their extra
// bytes are ignored.
bool IsIpv4(const uint8_t* a, size_t length) { return a && length >= kSockAddrIpv4Size && Family(a) == kSockAddrFamilyIpv4; }
bool IsIpv6(const uint8_t* a, size_t length) { return a && length >= kSockAddrIpv6Size && Family(a) == kSockAddrFamilyIpv6; }

std::u16string AddressText(const uint8_t* a, size_t length) {
    if (IsIpv4(a, length))
        return Ipv4AddressToString(a + 4);
    if (IsIpv6(a, length)) {
        std::u16string text = Ipv6AddressToString(a + 8);
        if (const uint32_t scope = ScopeId(a))
            text += platform::Format(u"%%%u", scope);
        return text;
    }
    return {};
}

} // namespace

std::u16string Ipv4AddressToString(const uint8_t address[4]) {
    return platform::Format(u"%u.%u.%u.%u", address[0], address[1], address[2], address[3]);
}

// For example 0x7F000001 becomes the bytes 127, 0, 0, 1 and so the text 127.0.0.1.
std::u16string Ipv4AddressToText(uint32_t hostOrderAddress) {
    const uint8_t bytes[4] = {uint8_t(hostOrderAddress >> 24), uint8_t(hostOrderAddress >> 16),
                              uint8_t(hostOrderAddress >> 8), uint8_t(hostOrderAddress)};
    return Ipv4AddressToString(bytes);
}

std::u16string Ipv6AddressToString(const uint8_t address[16]) {
    in6_addr a{};
    std::memcpy(&a, address, 16);
    char text[INET6_ADDRSTRLEN];
    if (!inet_ntop(AF_INET6, &a, text, sizeof text))
        return {};
    return platform::Utf8ToUtf16(text);
}

std::u16string Ipv6AddressToText(const UINT128& address) {
    uint8_t bytes[16];
    address.ToBigEndianBytes(bytes);
    return Ipv6AddressToString(bytes);
}

std::u16string SockAddrToString(const uint8_t* address, size_t length) {
    const std::u16string host = AddressText(address, length);
    if (host.empty())
        return {};
    const uint16_t port = Port(address);
    if (port == 0)
        return host;
    // The brackets keep the port's colon apart from those inside an IPv6 address.
    return IsIpv6(address, length) ? platform::Format(u"[%s]:%u", host, port) : platform::Format(u"%s:%u", host, port);
}

std::u16string SockAddrBufferToString(std::span<const uint8_t> address) {
    return address.empty() ? std::u16string() : SockAddrToString(address.data(), address.size());
}

std::u16string SockAddrPartToString(bool withPort, const uint8_t* address, size_t length, bool withAddress) {
    // Checked up front because the port-only branch below reads the port bytes directly.
    if (!IsIpv4(address, length) && !IsIpv6(address, length))
        return {};
    if (withPort && withAddress)
        return SockAddrToString(address, length);
    if (withAddress)
        return AddressText(address, length);
    if (withPort)
        return platform::Format(u"%d", Port(address));
    return {};
}

uint16_t GetSockAddrFamily(std::span<const uint8_t> address) {
    return address.size() >= 2 ? Family(address.data()) : 0;
}

bool IsUsableSockAddr(const uint8_t* address, size_t length) {
    if (IsIpv4(address, length)) {
        const uint32_t a = uint32_t(address[4]) << 24 | address[5] << 16 | address[6] << 8 | address[7];
        return a != 0 && a != 0xFFFFFFFFu && Port(address) != 0;
    }
    return IsIpv6(address, length) && Port(address) != 0;
}

// Flow info and scope id take no part, so IPv6 addresses that differ only in scope count as the
// same address.
int CompareSockAddrBuffers(std::span<const uint8_t> a, std::span<const uint8_t> b) {
    bool sameAddress = false;
    if (IsIpv4(a.data(), a.size()) && IsIpv4(b.data(), b.size()))
        sameAddress = std::memcmp(a.data() + 4, b.data() + 4, 4) == 0;
    else if (IsIpv6(a.data(), a.size()) && IsIpv6(b.data(), b.size()))
        sameAddress = std::memcmp(a.data() + 8, b.data() + 8, 16) == 0;
    if (!sameAddress)
        return 0;
    return Port(a.data()) == Port(b.data()) ? 2 : 1;
}

std::string SockAddrHostKey(std::span<const uint8_t> address) {
    const auto* bytes = reinterpret_cast<const char*>(address.data());
    if (IsIpv4(address.data(), address.size()))
        return std::string(1, '\4') + std::string(bytes + 4, 4);
    if (IsIpv6(address.data(), address.size()))
        return std::string(1, '\6') + std::string(bytes + 8, 16);
    return {};
}

uint16_t GetSockAddrBufferPort(std::span<const uint8_t> address) {
    if (!IsIpv4(address.data(), address.size()) && !IsIpv6(address.data(), address.size()))
        return 0;
    return Port(address.data());
}

bool SetSockAddrBufferPort(std::span<uint8_t> address, uint16_t port) {
    if (!IsIpv4(address.data(), address.size()) && !IsIpv6(address.data(), address.size()))
        return false;
    address[2] = uint8_t(port >> 8);
    address[3] = uint8_t(port);
    return true;
}

std::vector<uint8_t> MakeIpv4SockAddr(uint32_t hostOrderAddress, uint16_t port) {
    std::vector<uint8_t> a(kSockAddrIpv4Size, 0);
    // The family number fits in one byte; the high byte at offset 1 stays zero from the fill.
    a[0] = uint8_t(kSockAddrFamilyIpv4);
    a[2] = uint8_t(port >> 8);
    a[3] = uint8_t(port);
    for (int i = 0; i < 4; ++i)
        a[4 + i] = uint8_t(hostOrderAddress >> (24 - 8 * i));
    return a;
}

std::vector<uint8_t> MakeIpv6SockAddr(const uint8_t address[16], uint16_t port, uint32_t scopeId) {
    std::vector<uint8_t> a(kSockAddrIpv6Size, 0);
    a[0] = uint8_t(kSockAddrFamilyIpv6);
    a[2] = uint8_t(port >> 8);
    a[3] = uint8_t(port);
    std::memcpy(a.data() + 8, address, 16);
    // Low byte first, the order ScopeId reads back. The flow info stays zero.
    for (int i = 0; i < 4; ++i)
        a[24 + i] = uint8_t(scopeId >> (8 * i));
    return a;
}

namespace {

struct BlockedAddress {
    std::mutex lock;
    bool set = false;
    uint8_t address[4] = {};
    uint16_t port = 0;
};

BlockedAddress& Blocked() {
    static BlockedAddress blocked;
    return blocked;
}

} // namespace

void SetBlockedIpv4SockAddr(std::span<const uint8_t> address) {
    BlockedAddress& b = Blocked();
    std::lock_guard guard(b.lock);
    // An array that is not IPv4 only drops the flag; the old bytes stay but no longer matter, as
    // the check tests the flag first. Flag, address and port change under one lock, so a check
    // never sees a mix of two settings.
    b.set = IsIpv4(address.data(), address.size());
    if (b.set) {
        std::memcpy(b.address, address.data() + 4, 4);
        b.port = Port(address.data());
    }
}

bool IsBlockedIpv4SockAddr(std::span<const uint8_t> address) {
    if (!IsIpv4(address.data(), address.size()))
        return false;
    BlockedAddress& b = Blocked();
    std::lock_guard guard(b.lock);
    return b.set && std::memcmp(b.address, address.data() + 4, 4) == 0 && (b.port == 0 || b.port == Port(address.data()));
}
