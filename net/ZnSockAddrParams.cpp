/*
 * The two functions mirror each other between a raw socket address and three message parameters.
 * Only family, address and port travel; the flow information and scope of an IPv6 address are not
 * carried. Both finish their checks before they write, so a failed call leaves its output as it
 * was.
 */
#include "net/ZnSockAddrParams.h"

#include "core/ZnDebugFlags.h"
#include "core/ZnParamMessage.h"
#include "core/ZnSockAddrUtils.h"
#include "core/Uint128.h"

bool WriteSockAddrParams(CZnParamMessage& message, std::span<const uint8_t> address)
{
    const uint16_t family = GetSockAddrFamily(address);
    const uint16_t port = GetSockAddrBufferPort(address);
    if (family == kSockAddrFamilyIpv4 && address.size() >= kSockAddrIpv4Size) {
        // The address starts at byte 4, behind family and port, and its first byte becomes the
        // highest: 10, 0, 0, 1 give 0x0A000001. The casts keep the shift by 24 out of signed int.
        const uint32_t ip = uint32_t(address[4]) << 24 | uint32_t(address[5]) << 16 | uint32_t(address[6]) << 8 |
                            uint32_t(address[7]);
        message.SetParamUInt(PARAM_ADDRESS_FAMILY, kSockAddrFamilyIpv4);
        message.SetParamUInt(PARAM_ADDRESS, ip);
        message.SetParamUInt(PARAM_PORT, port);
        return true;
    }
    if (family == kSockAddrFamilyIpv6 && address.size() >= kSockAddrIpv6Size) {
        message.SetParamUInt(PARAM_ADDRESS_FAMILY, kSockAddrFamilyIpv6);
        // IPv6 address bytes start at 8, behind four bytes of flow information.
        message.SetParamUInt128(PARAM_ADDRESS, UINT128::FromBigEndianBytes(address.data() + 8));
        message.SetParamUInt(PARAM_PORT, port);
        return true;
    }
    ZN_DEBUG_FLAG("socket address of unknown family or length for a message");
    return false;
}

bool ReadSockAddrParams(const CZnParamMessage& message, std::vector<uint8_t>& address)
{
    // Compared in 64 bits before narrowing, as 65616 would otherwise pass as port 80.
    if (!message.HasNumericParam(PARAM_PORT) || message.GetParamUInt64(PARAM_PORT) > 0xFFFF)
        return false;
    const uint16_t port = static_cast<uint16_t>(message.GetParamUInt64(PARAM_PORT));
    const uint64_t family =
        message.HasNumericParam(PARAM_ADDRESS_FAMILY) ? message.GetParamUInt64(PARAM_ADDRESS_FAMILY) : 0;
    if (family == kSockAddrFamilyIpv4) {
        if (!message.HasNumericParam(PARAM_ADDRESS) || message.GetParamUInt64(PARAM_ADDRESS) > 0xFFFFFFFFu)
            return false;
        address = MakeIpv4SockAddr(static_cast<uint32_t>(message.GetParamUInt64(PARAM_ADDRESS)), port);
        return true;
    }
    if (family == kSockAddrFamilyIpv6) {
        // Only a UINT128 will do here; a plain number is refused, not widened.
        if (!message.HasParam(PARAM_ADDRESS) || message.GetParam(PARAM_ADDRESS).GetType() != ZN_VARIANT_UINT128)
            return false;
        uint8_t bytes[16];
        message.GetParamUInt128(PARAM_ADDRESS).ToBigEndianBytes(bytes);
        address = MakeIpv6SockAddr(bytes, port);
        return true;
    }
    return false;
}
