#pragma once
// One connection attempt of an outgoing servent: where to connect and how.
#include <cstdint>
#include <string>

#include "core/Uint128.h"
#include "core/ZnVariant.h"

struct ZnServentAddress {
    ZnServentAddress() = default;
    // A numeric IPv4 address (host order).
    ZnServentAddress(uint32_t ipv4, int32_t port, int32_t method);

    // A host name, resolved later with any family.
    void InitFromHostText(const std::u16string& host, int32_t port, int32_t method);
    // A numeric IPv6 address.
    void InitFromUInt128(const UINT128& ipv6, int32_t port, int32_t method);

    // Family, port, method and address agree; only IPv4, text and IPv6 addresses compare.
    static bool IsEqual(const ZnServentAddress& a, const ZnServentAddress& b);

    uint16_t familyHint = 0; // 0 host name, 2 numeric address
    CZnVariant address;
    int32_t port = 0;
    int32_t method = 0;
};
