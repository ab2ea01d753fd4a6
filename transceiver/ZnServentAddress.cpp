/*
 * Fills and compares the description of one connection attempt, whose address is a variant holding
 * an IPv4 number, an IPv6 number or a host name. The two Init methods set each of the four fields,
 * so an object can be filled again.
 */
#include "transceiver/ZnServentAddress.h"

namespace {
constexpr uint16_t kNumericFamily = 2;
} // namespace

ZnServentAddress::ZnServentAddress(uint32_t ipv4, int32_t port_, int32_t method_)
    : familyHint(kNumericFamily), port(port_), method(method_)
{
    address.SetUInt(ipv4);
}

void ZnServentAddress::InitFromHostText(const std::u16string& host, int32_t port_, int32_t method_)
{
    familyHint = 0;
    address.SetStringObject(host);
    port = port_;
    method = method_;
}

void ZnServentAddress::InitFromUInt128(const UINT128& ipv6, int32_t port_, int32_t method_)
{
    familyHint = kNumericFamily;
    address.SetUInt128(ipv6);
    port = port_;
    method = method_;
}

bool ZnServentAddress::IsEqual(const ZnServentAddress& a, const ZnServentAddress& b)
{
    // Both numeric families carry the same hint, so the address type has to be compared as well. A
    // host name never equals a number, even if it would resolve to it.
    if (a.familyHint != b.familyHint || a.port != b.port || a.method != b.method ||
        a.address.GetType() != b.address.GetType())
        return false;
    switch (a.address.GetType()) {
    case ZN_VARIANT_UINT32: return a.address.GetUInt() == b.address.GetUInt();
    case ZN_VARIANT_WIDE_STRING: return a.address.GetString() == b.address.GetString();
    case ZN_VARIANT_UINT128: return UINT128::IsEqual(*a.address.GetUInt128(), *b.address.GetUInt128());
    // Two attempts without an address are therefore not equal, not even to each other.
    default: return false;
    }
}
