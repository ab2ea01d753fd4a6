#pragma once
// Texts and comparisons of socket addresses held in the Windows layout that peers and
// stored files see: family (16-bit, host order; IPv4 = 2, IPv6 = 23), port (16-bit, network
// order), then for IPv4 the 4 address bytes (16 bytes in all) and for IPv6 the flow info
// (32-bit), 16 address bytes and the scope id (32-bit) (28 bytes in all).
#include "core/Uint128.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

constexpr uint16_t kSockAddrFamilyIpv4 = 2;
constexpr uint16_t kSockAddrFamilyIpv6 = 23;
constexpr size_t kSockAddrIpv4Size = 16;
constexpr size_t kSockAddrIpv6Size = 28;

// Dotted text of 4 address bytes in network order / of a host-order 32-bit value.
std::u16string Ipv4AddressToString(const uint8_t address[4]);
std::u16string Ipv4AddressToText(uint32_t hostOrderAddress);
// IPv6 text of 16 address bytes / of a UINT128 written out most significant byte first.
std::u16string Ipv6AddressToString(const uint8_t address[16]);
std::u16string Ipv6AddressToText(const UINT128& address);

// "a.b.c.d:port" or "[v6]:port" ("%scope" after a non-zero scope id); the port is left out
// when it is 0, as Windows does. Empty for other families and too short lengths.
std::u16string SockAddrToString(const uint8_t* address, size_t length);
std::u16string SockAddrBufferToString(std::span<const uint8_t> address);
// Address and port, address only, port only, or nothing.
std::u16string SockAddrPartToString(bool withPort, const uint8_t* address, size_t length, bool withAddress);

uint16_t GetSockAddrFamily(std::span<const uint8_t> address);
// IPv4 other than 0.0.0.0 and 255.255.255.255, or IPv6, with a port other than 0.
bool IsUsableSockAddr(const uint8_t* address, size_t length);
// 0 when families differ, a length is short or the addresses differ; 1 when only the ports
// differ; 2 when both are equal.
int CompareSockAddrBuffers(std::span<const uint8_t> a, std::span<const uint8_t> b);
// The host part of an IPv4 or IPv6 socket address (family and address bytes, no port) as
// a map key; empty for short arrays and other families.
std::string SockAddrHostKey(std::span<const uint8_t> address);
// The port in host order; 0 for short arrays and other families.
uint16_t GetSockAddrBufferPort(std::span<const uint8_t> address);
bool SetSockAddrBufferPort(std::span<uint8_t> address, uint16_t port);

// Builds the Windows layout from parts (tests, listeners).
std::vector<uint8_t> MakeIpv4SockAddr(uint32_t hostOrderAddress, uint16_t port);
std::vector<uint8_t> MakeIpv6SockAddr(const uint8_t address[16], uint16_t port, uint32_t scopeId = 0);

// The one IPv4 destination that stream connects are refused for (a setting of the comm
// pool). A configured port of 0 matches every port. An empty or non-IPv4 array clears it.
void SetBlockedIpv4SockAddr(std::span<const uint8_t> address);
// True when the array is an IPv4 socket address equal to the blocked one.
bool IsBlockedIpv4SockAddr(std::span<const uint8_t> address);
