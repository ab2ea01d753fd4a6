/*
 * Defines the listener list message's destructor and the choice of host text for local clients.
 */
#include "net/ZnParamMessageWithListenerList.h"

CZnParamMessageWithListenerList::~CZnParamMessageWithListenerList() = default;

std::u16string LocalClientHost(int32_t ipVersion, std::u16string_view listenAddress) {
    if (listenAddress.empty() || listenAddress == u"localhost")
        return ipVersion == 6 ? u"[::1]" : u"127.0.0.1";
    // A colon marks an IPv6 literal: fe80::1 becomes [fe80::1].
    if (listenAddress.find(u':') != std::u16string_view::npos)
        return u"[" + std::u16string(listenAddress) + u"]";
    return std::u16string(listenAddress);
}
