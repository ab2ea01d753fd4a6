#include "net/ZnPeerAttemptLedger.h"

#include <algorithm>

#include "core/ZnVariant.h"
#include "net/ZnMappedIpv4.h"

namespace {

using Ledger = CZnPeerAttemptLedger;

uint32_t AddressKey(const ZnPeerAttemptTarget& target)
{
    return uint32_t{target.port} | (target.udp ? 0x10000u : 0u);
}

// The wait after `inRow` ends of one kind in a row: `first`, doubled each time, at most `longest`.
int64_t WaitAfter(int32_t inRow, int64_t first, int64_t longest)
{
    const int32_t doublings = std::clamp(inRow - 1, 0, 16);
    return std::min(first << doublings, longest);
}

std::string Ipv4Key(uint32_t v4)
{
    return {'\4', char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
}

} // namespace

bool CZnPeerAttemptLedger::MakeTarget(const CZnVariant& address, int32_t port, bool udp,
                                        ZnPeerAttemptTarget& target)
{
    if (port <= 0 || port > 0xFFFF)
        return false;
    std::string host;
    uint32_t mapped = 0;
    if (address.GetType() == ZN_VARIANT_UINT32) {
        host = Ipv4Key(address.GetUInt());
    } else if (address.GetType() == ZN_VARIANT_UINT128 && address.GetUInt128()) {
        const UINT128& v6 = *address.GetUInt128();
        if (IsMappedIpv4(v6, &mapped)) {
            host = Ipv4Key(mapped);
        } else {
            host.push_back('\6');
            for (const uint64_t half : {v6.GetHigh64(), v6.GetLow64()})
                for (int shift = 56; shift >= 0; shift -= 8)
                    host.push_back(char(half >> shift));
        }
    } else {
        return false;
    }
    target.host = std::move(host);
    target.port = static_cast<uint16_t>(port);
    target.udp = udp;
    return true;
}

size_t CZnPeerAttemptLedger::CountHosts(const std::vector<ZnPeerAttemptTarget>& targets)
{
    std::vector<const std::string*> hosts;
    for (const ZnPeerAttemptTarget& target : targets)
        if (std::none_of(hosts.begin(), hosts.end(), [&](const std::string* host) { return *host == target.host; }))
            hosts.push_back(&target.host);
    return hosts.size();
}

std::string CZnPeerAttemptLedger::VouchKey(const ZnPeerAttemptTarget& target)
{
    const uint32_t key = AddressKey(target);
    return target.host + std::string{char(key >> 16), char(key >> 8), char(key)};
}

bool CZnPeerAttemptLedger::IsVouched(const ZnPeerAttemptTarget& target) const
{
    return m_vouched.count(VouchKey(target)) != 0;
}

bool CZnPeerAttemptLedger::IsHolding(const Host& host, int64_t nowMs)
{
    if (!host.budget.IsFull(nowMs, kHostBurst, kHostRefillMs) ||
        !host.vouchedBudget.IsFull(nowMs, kHostBurst, kHostRefillMs))
        return true;
    for (const auto& [namer, share] : host.namerBudgets)
        if (!share.IsFull(nowMs, kHostBurst, kNamerRefillMs))
            return true;
    return std::any_of(host.addresses.begin(), host.addresses.end(),
                       [&](const auto& a) { return a.second.retryAtMs > nowMs; });
}

bool CZnPeerAttemptLedger::MakeRoomForHosts(int64_t nowMs)
{
    // One walk over the table frees room for many new hosts, not one: with a
    // walk per new host, records naming host after host would cost the table's
    // size each.
    std::vector<std::unordered_map<std::string, Host>::iterator> idle;
    for (auto h = m_hosts.begin(); h != m_hosts.end(); ++h)
        if (!IsHolding(h->second, nowMs))
            idle.push_back(h);
    if (idle.empty())
        return false;
    const size_t freed = std::min(idle.size(), kHostsFreedAtOnce);
    std::nth_element(idle.begin(), idle.begin() + ptrdiff_t(freed - 1), idle.end(),
                     [](const auto& a, const auto& b) { return a->second.lastUseMs < b->second.lastUseMs; });
    for (size_t i = 0; i < freed; ++i) {
        m_addressCount -= idle[i]->second.addresses.size();
        m_hosts.erase(idle[i]);
    }
    return true;
}

CZnPeerAttemptLedger::Host* CZnPeerAttemptLedger::FindHost(const std::string& key, int64_t nowMs)
{
    auto it = m_hosts.find(key);
    if (it == m_hosts.end()) {
        if (m_hosts.size() >= kMaxHosts && !MakeRoomForHosts(nowMs))
            return nullptr;
        it = m_hosts.emplace(key, Host{}).first;
    }
    it->second.lastUseMs = std::max(it->second.lastUseMs, nowMs);
    return &it->second;
}

bool CZnPeerAttemptLedger::MakeRoom(Host& host, bool vouched, const std::string& namer, int64_t nowMs)
{
    // Ports only others named fill a table of their own, so that they never
    // crowd out an address the host or Kad named, or one that answered. The
    // other table grows past its size only as strangers' ports answer; it then
    // gives way itself. Within the strangers' table each namer has a share.
    size_t strangers = 0;
    size_t named = 0;
    for (const auto& [port, a] : host.addresses) {
        strangers += a.IsStrangers() ? 1 : 0;
        named += a.IsStrangers() && !namer.empty() && a.namer == namer ? 1 : 0;
    }
    const size_t known = host.addresses.size() - strangers;
    // A new port of a namer at its share makes room among that namer's ports;
    // any other new port only others named among those; any other new entry,
    // or one made while the other table has outgrown its size, among those.
    const bool atShare = !vouched && named >= kMaxAddressesPerNamer;
    const bool fromStrangers = !vouched && strangers >= kMaxAddressesPerHost;
    if (!atShare && !fromStrangers && known < kMaxKnownAddressesPerHost + (vouched ? 0 : 1))
        return true;
    const auto mayGo = [&](const Address& a) {
        return atShare ? a.IsStrangers() && a.namer == namer : a.IsStrangers() == fromStrangers;
    };
    // Only an address that no longer waits may go: forgetting one that waits
    // would let it be tried again at once.
    auto quietest = host.addresses.end();
    for (auto a = host.addresses.begin(); a != host.addresses.end(); ++a)
        if (mayGo(a->second) && a->second.retryAtMs <= nowMs &&
            (quietest == host.addresses.end() || a->second.lastUseMs < quietest->second.lastUseMs))
            quietest = a;
    if (quietest == host.addresses.end())
        return false;
    host.addresses.erase(quietest);
    return true;
}

CZnPeerAttemptLedger::Address* CZnPeerAttemptLedger::FindAddress(Host& host, uint32_t key, bool vouched,
                                                                     const std::string& namer, int64_t nowMs)
{
    auto it = host.addresses.find(key);
    if (it == host.addresses.end()) {
        const size_t before = host.addresses.size();
        const bool room = MakeRoom(host, vouched, namer, nowMs);
        m_addressCount -= before - host.addresses.size();
        if (!room)
            return nullptr;
        it = host.addresses.emplace(key, Address{}).first;
        it->second.namer = namer;
        ++m_addressCount;
    }
    Address& address = it->second;
    address.vouched = address.vouched || vouched;
    address.lastUseMs = std::max(address.lastUseMs, nowMs);
    return &address;
}

ZnCreditBucket* CZnPeerAttemptLedger::FindNamerBudget(Host& host, const std::string& namer, int64_t nowMs)
{
    if (namer.empty())
        return nullptr;
    auto it = host.namerBudgets.find(namer);
    if (it == host.namerBudgets.end()) {
        std::erase_if(host.namerBudgets,
                      [&](const auto& n) { return n.second.IsFull(nowMs, kHostBurst, kNamerRefillMs); });
        it = host.namerBudgets.emplace(namer, ZnCreditBucket{}).first;
    }
    return &it->second;
}

bool CZnPeerAttemptLedger::MakeRoomForAddresses(int64_t nowMs)
{
    if (MakeRoomForHosts(nowMs) && m_addressCount < kMaxAddresses)
        return true;
    // Hosts that hold keep the addresses that wait and the peers that took a
    // bind; their other addresses only remember how often they went unanswered,
    // and the hosts' budgets still bound what trying them again costs.
    for (auto& [key, host] : m_hosts)
        m_addressCount -= std::erase_if(host.addresses, [&](const auto& a) {
            return !a.second.admitted && a.second.retryAtMs <= nowMs;
        });
    return m_addressCount < kMaxAddresses;
}

CZnPeerAttemptLedger::Address* CZnPeerAttemptLedger::FindEntry(const ZnPeerAttemptTarget& target,
                                                                   const std::string& namerKey, int64_t nowMs,
                                                                   Host*& host)
{
    host = nullptr;
    if (m_addressCount >= kMaxAddresses) {
        const auto known = m_hosts.find(target.host);
        const bool listed = known != m_hosts.end() && known->second.addresses.count(AddressKey(target)) != 0;
        if (!listed && !MakeRoomForAddresses(nowMs))
            return nullptr;
    }
    host = FindHost(target.host, nowMs);
    return host ? FindAddress(*host, AddressKey(target), IsVouched(target), namerKey, nowMs) : nullptr;
}

bool CZnPeerAttemptLedger::TryBegin(const ZnPeerAttemptTarget& target, int64_t nowMs, const std::string& namer)
{
    const std::string namerKey = HostShareKey(namer);
    Host* host = nullptr;
    Address* address = FindEntry(target, namerKey, nowMs, host);
    if (!address)
        return false;
    if (address->admitted)
        return true;
    if (nowMs < address->retryAtMs)
        return false;
    // A node that answered once is up: its waits after refusals are its bound.
    if (address->everAnswered)
        return true;
    ZnCreditBucket& budget = address->vouched ? host->vouchedBudget : host->budget;
    if (!budget.Has(nowMs, kHostBurst, kHostRefillMs) || !m_nodeBudget.Has(nowMs, kNodeBurst, kNodeRefillMs))
        return false;
    // The namer that asks draws on its share, whoever named the port first.
    ZnCreditBucket* share = address->vouched ? nullptr : FindNamerBudget(*host, namerKey, nowMs);
    if (share && !share->Take(nowMs, kHostBurst, kNamerRefillMs))
        return false;
    budget.Take(nowMs, kHostBurst, kHostRefillMs);
    m_nodeBudget.Take(nowMs, kNodeBurst, kNodeRefillMs);
    return true;
}

void CZnPeerAttemptLedger::Vouch(const ZnPeerAttemptTarget& target, int64_t nowMs)
{
    std::string key = VouchKey(target);
    auto it = m_vouched.find(key);
    if (it == m_vouched.end() && m_vouched.size() >= kMaxVouched)
        m_vouched.erase(std::min_element(m_vouched.begin(), m_vouched.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; }));
    m_vouched[std::move(key)] = nowMs;
    if (auto host = m_hosts.find(target.host); host != m_hosts.end())
        if (auto address = host->second.addresses.find(AddressKey(target)); address != host->second.addresses.end())
            address->second.vouched = true;
}

void CZnPeerAttemptLedger::NoteEnd(const ZnPeerAttemptTarget& target, ZnPeerAttemptEnd end, int64_t nowMs,
                                     const std::string& namer)
{
    Host* host = nullptr;
    Address* address = FindEntry(target, HostShareKey(namer), nowMs, host);
    if (!address)
        return;
    address->admitted = end == ZnPeerAttemptEnd::Admitted;
    switch (end) {
    case ZnPeerAttemptEnd::Admitted:
        address->everAnswered = true;
        address->silent = 0;
        address->refused = 0;
        address->retryAtMs = 0;
        break;
    case ZnPeerAttemptEnd::Refused:
        address->everAnswered = true;
        address->silent = 0;
        address->refused = std::min(address->refused + 1, 64);
        address->retryAtMs = nowMs + WaitAfter(address->refused, kFirstRefusedWaitMs, kLongestRefusedWaitMs);
        break;
    case ZnPeerAttemptEnd::Silent:
        address->refused = 0;
        address->silent = std::min(address->silent + 1, 64);
        address->retryAtMs = nowMs + WaitAfter(address->silent, kFirstWaitMs, kLongestWaitMs);
        break;
    }
}
