#pragma once
// The address watcher's report (MSG_NOTIFY_ADDR_CHANGED_REQUEST): no keys, then this
// machine's IPv4 and IPv6 unicast addresses, each a socket address in the Windows
// layout.
#include "core/ZnArray.h"
#include "core/ZnParamMessage.h"

class CZnParamMessageWithAddressLists : public CZnParamMessage {
public:
    CZnParamMessageWithAddressLists() = default;
    ~CZnParamMessageWithAddressLists() override;

    ZnByteArrayArray& GetIpv4List() { return m_ipv4; }
    const ZnByteArrayArray& GetIpv4List() const { return m_ipv4; }
    ZnByteArrayArray& GetIpv6List() { return m_ipv6; }
    const ZnByteArrayArray& GetIpv6List() const { return m_ipv6; }

private:
    ZnByteArrayArray m_ipv4;
    ZnByteArrayArray m_ipv6;
};
