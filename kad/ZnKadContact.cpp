/*
 * Writes a contact's id, age, time to live and address lists as labelled dump lines, after those
 * of the base class. Zero values and empty lists are left out, which keeps the dump of a sparsely
 * filled contact short.
 */
#include "kad/ZnKadContact.h"

#include "core/ZnFormatUtils.h"
#include "kad/ZnKadAddressListText.h"

#include <string>

ZN_IMPLEMENT_DYNCREATE(CZnKadContact, CZnCustomContainerObject)

namespace {

// A template, so that one function serves lists of different element types; FormatAddressList has
// to accept each of them.
template <class T>
void DumpList(ZnStringList& lines, const char16_t* label, const ZnArray<T>& list)
{
    if (list.GetCount() != 0)
        DumpNameValue(lines, label, FormatAddressList(list));
}

} // namespace

void CZnKadContact::DumpDetails(ZnStringList& lines, uint32_t flags) const
{
    CZnCustomContainerObject::DumpDetails(lines, flags);
    if (!UINT128::IsZero(m_info.contactId))
        DumpNameValue(lines, u"Hash ID", m_info.contactId.Format());
    // An age of zero gives no line, so a contact with age 0 looks the same as one whose age was
    // not set.
    if (m_info.age != 0)
        DumpNameValue(lines, u"Age", FormatInt64(m_info.age));
    if (m_info.timeToLive != 0)
        DumpNameValue(lines, u"TTL", FormatInt64(m_info.timeToLive));
    // IPv4 comes before IPv6, and within each the order is local, mapped, outer, with addresses,
    // TCP ports and UDP ports for each. The lists are named one by one, so a list added to the
    // addresses shows up only once it has its own line here.
    const ZnKadContactAddresses& a = m_info.addresses;
    DumpList(lines, u"Local IPv4 Addresses", a.localIpv4);
    DumpList(lines, u"Local IPv4 TCP Ports", a.localIpv4TcpPorts);
    DumpList(lines, u"Local IPv4 UDP Ports", a.localIpv4UdpPorts);
    DumpList(lines, u"Mapped IPv4 Addresses", a.mappedIpv4);
    DumpList(lines, u"Mapped IPv4 TCP Ports", a.mappedIpv4TcpPorts);
    DumpList(lines, u"Mapped IPv4 UDP Ports", a.mappedIpv4UdpPorts);
    DumpList(lines, u"Outer IPv4 Addresses", a.outerIpv4);
    DumpList(lines, u"Outer IPv4 TCP Ports", a.outerIpv4TcpPorts);
    DumpList(lines, u"Outer IPv4 UDP Ports", a.outerIpv4UdpPorts);
    DumpList(lines, u"Local IPv6 Addresses", a.localIpv6);
    DumpList(lines, u"Local IPv6 TCP Ports", a.localIpv6TcpPorts);
    DumpList(lines, u"Local IPv6 UDP Ports", a.localIpv6UdpPorts);
    DumpList(lines, u"Mapped IPv6 Addresses", a.mappedIpv6);
    DumpList(lines, u"Mapped IPv6 TCP Ports", a.mappedIpv6TcpPorts);
    DumpList(lines, u"Mapped IPv6 UDP Ports", a.mappedIpv6UdpPorts);
    DumpList(lines, u"Outer IPv6 Addresses", a.outerIpv6);
    DumpList(lines, u"Outer IPv6 TCP Ports", a.outerIpv6TcpPorts);
    DumpList(lines, u"Outer IPv6 UDP Ports", a.outerIpv6UdpPorts);
}
