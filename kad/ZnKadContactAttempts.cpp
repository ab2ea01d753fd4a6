/*
 * Decides whether a Kad connection may try an address and records how the attempt ended. A socket
 * address becomes a ledger target, the record's first usable outer address becomes the host that
 * named it, and the ledger does the accounting. TryBegin and NoteEnd both build this pair through
 * Prepare, so an attempt is closed under the key it was booked under only if both calls get the
 * same address and record.
 */
#include "kad/ZnKadContactAttempts.h"

#include "core/ZnKadContactInfo.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnMappedIpv4.h"

namespace {

// Family byte 4, then the address from its highest byte down: 0x01020304 gives the bytes 4, 1, 2,
// 3, 4. Prepare compares this key with the one MakeTarget builds, so the two layouts must agree.
std::string Ipv4HostKey(uint32_t v4) {
    return {'\4', char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
}

std::string Ipv6HostKey(const UINT128& v6) {
    std::string key(1, '\6');
    for (const uint64_t half : {v6.GetHigh64(), v6.GetLow64()})
        for (int shift = 56; shift >= 0; shift -= 8)
            key.push_back(char(half >> shift));
    // MakeTarget sends its key through the same call, so both sides of Prepare's comparison have
    // one form.
    return UnmapHostKey(std::move(key));
}

// Whether the record names an address at all: a connection to a contact without
// one goes where this node itself was told to (a boot address it was given).
bool NamesAddresses(const ZnKadContactAddresses& a) {
    return a.localIpv4.GetCount() > 0 || a.outerIpv4.GetCount() > 0 || a.localIpv6.GetCount() > 0 ||
           a.outerIpv6.GetCount() > 0;
}

} // namespace

bool CZnKadContactAttempts::MakeTarget(const std::vector<uint8_t>& sockAddress, ZnPeerAttemptTarget& target) {
    const uint16_t port = GetSockAddrBufferPort(sockAddress);
    std::string host = UnmapHostKey(SockAddrHostKey(sockAddress));
    // Checked before the target is written, so a refused address leaves it untouched.
    if (port == 0 || host.empty())
        return false;
    target.host = std::move(host);
    target.port = port;
    target.udp = true;
    return true;
}

std::string CZnKadContactAttempts::SeenHost(const ZnKadContactInfo& contact) {
    const ZnKadContactAddresses& a = contact.addresses;
    // An outer address without a UDP port in its list does not count, and the IPv6 list is then
    // looked at.
    if (a.outerIpv4.GetCount() > 0 && a.outerIpv4UdpPorts.GetCount() > 0)
        return Ipv4HostKey(a.outerIpv4[0]);
    if (a.outerIpv6.GetCount() > 0 && a.outerIpv6UdpPorts.GetCount() > 0)
        return Ipv6HostKey(a.outerIpv6[0]);
    return {};
}

bool CZnKadContactAttempts::Prepare(const std::vector<uint8_t>& sockAddress, const ZnKadContactInfo& contact,
                                    ZnPeerAttemptTarget& target, std::string& namer, int64_t nowMs) {
    if (!MakeTarget(sockAddress, target))
        return false;
    namer = SeenHost(contact);
    // The host Kad saw speaks for its own ports; other hosts' ports are its claims.
    if (!namer.empty() && namer == target.host)
        m_ledger.Vouch(target, nowMs);
    return true;
}

bool CZnKadContactAttempts::TryBegin(const std::vector<uint8_t>& sockAddress, const ZnKadContactInfo& contact) {
    const int64_t now = m_clock.Now();
    ZnPeerAttemptTarget target;
    std::string namer;
    // NoteEnd makes the same test, so an attempt let through here without booking is not reported
    // to the ledger either.
    if (!NamesAddresses(contact.addresses))
        return true;
    return Prepare(sockAddress, contact, target, namer, now) && m_ledger.TryBegin(target, now, namer);
}

void CZnKadContactAttempts::NoteEnd(const std::vector<uint8_t>& sockAddress, const ZnKadContactInfo& contact,
                                    bool answered) {
    const int64_t now = m_clock.Now();
    ZnPeerAttemptTarget target;
    std::string namer;
    if (NamesAddresses(contact.addresses) && Prepare(sockAddress, contact, target, namer, now))
        m_ledger.NoteEnd(target, answered ? ZnPeerAttemptEnd::Admitted : ZnPeerAttemptEnd::Silent, now, namer);
}
