/*
 * Limits how often peer addresses are tried, with a wait per address and budgets per host.
 * MakeTarget turns an address into a host key; TryBegin asks for permission, and NoteEnd reports
 * the outcome that sets the next wait. Both tables are bounded and make room by dropping entries
 * that were not used lately.
 */
#include "transceiver/ZnFtPeerAttemptLedger.h"

#include <algorithm>

#include "core/ZnVariant.h"

namespace {

// The port fills the low 16 bits and bit 16 marks UDP, so port 80 is 0x50 over TCP and 0x10050
// over UDP.
uint32_t AddressKey(const ZnFtPeerAttemptTarget& target)
{
    return uint32_t{target.port} | (target.udp ? 0x10000u : 0u);
}

// One failure waits kFirstWaitMs, two wait twice that, three four times, up to kLongestWaitMs. The
// clamp keeps the shift bounded however many failures are counted.
int64_t WaitAfter(int32_t unanswered)
{
    const int32_t doublings = std::clamp(unanswered - 1, 0, 16);
    return std::min(CZnFtPeerAttemptLedger::kFirstWaitMs << doublings, CZnFtPeerAttemptLedger::kLongestWaitMs);
}

} // namespace

// Writes `target` only on success. The key is a family byte, 4 or 6, followed by the address
// bytes, most significant first.
bool CZnFtPeerAttemptLedger::MakeTarget(const CZnVariant& address, int32_t port, bool udp,
                                        ZnFtPeerAttemptTarget& target)
{
    if (port <= 0 || port > 0xFFFF)
        return false;
    std::string host;
    if (address.GetType() == ZN_VARIANT_UINT32) {
        const uint32_t v4 = address.GetUInt();
        host = {'\4', char(v4 >> 24), char(v4 >> 16), char(v4 >> 8), char(v4)};
    } else if (address.GetType() == ZN_VARIANT_UINT128 && address.GetUInt128()) {
        const UINT128& v6 = *address.GetUInt128();
        host.push_back('\6');
        for (const uint64_t half : {v6.GetHigh64(), v6.GetLow64()})
            for (int shift = 56; shift >= 0; shift -= 8)
                host.push_back(char(half >> shift));
    } else {
        return false;
    }
    target.host = std::move(host);
    target.port = static_cast<uint16_t>(port);
    target.udp = udp;
    return true;
}

// Never returns null: a full table drops the host unused for longest, along with its addresses and
// budgets.
CZnFtPeerAttemptLedger::Host* CZnFtPeerAttemptLedger::FindHost(const std::string& key, int64_t nowMs)
{
    auto it = m_hosts.find(key);
    if (it == m_hosts.end()) {
        if (m_hosts.size() >= kMaxHosts) {
            const auto quietest = std::min_element(m_hosts.begin(), m_hosts.end(), [](const auto& a, const auto& b) {
                return a.second.lastUseMs < b.second.lastUseMs;
            });
            m_hosts.erase(quietest);
        }
        it = m_hosts.emplace(key, Host{}).first;
    }
    // The maximum keeps an earlier time from making the entry look older than it is.
    it->second.lastUseMs = std::max(it->second.lastUseMs, nowMs);
    return &it->second;
}

// Returns null when the host is full and all its addresses still wait; callers must check for it.
CZnFtPeerAttemptLedger::Address* CZnFtPeerAttemptLedger::FindAddress(Host& host, uint32_t key, int64_t nowMs)
{
    auto it = host.addresses.find(key);
    if (it == host.addresses.end()) {
        if (host.addresses.size() >= kMaxAddressesPerHost) {
            // Only an address that no longer waits may go: forgetting one that
            // waits would let it be tried again at once.
            auto quietest = host.addresses.end();
            for (auto a = host.addresses.begin(); a != host.addresses.end(); ++a)
                if (a->second.retryAtMs <= nowMs &&
                    (quietest == host.addresses.end() || a->second.lastUseMs < quietest->second.lastUseMs))
                    quietest = a;
            if (quietest == host.addresses.end())
                return nullptr;
            host.addresses.erase(quietest);
        }
        it = host.addresses.emplace(key, Address{}).first;
    }
    it->second.lastUseMs = std::max(it->second.lastUseMs, nowMs);
    return &it->second;
}

// An address that answered last time skips both wait and budget. The wait is checked first, so an
// address refused for waiting does not reach the budget.
bool CZnFtPeerAttemptLedger::TryBegin(const ZnFtPeerAttemptTarget& target, int64_t nowMs)
{
    Host* host = FindHost(target.host, nowMs);
    Address* address = FindAddress(*host, AddressKey(target), nowMs);
    if (!address)
        return false;
    if (address->answered)
        return true;
    if (nowMs < address->retryAtMs)
        return false;
    // Vouched addresses draw on a budget of their own, so the host's other addresses cannot use it
    // up.
    return (address->vouched ? host->vouchedBudget : host->budget).Take(nowMs, kHostBurst, kHostRefillMs);
}

void CZnFtPeerAttemptLedger::Vouch(const ZnFtPeerAttemptTarget& target, int64_t nowMs)
{
    Host* host = FindHost(target.host, nowMs);
    if (Address* address = FindAddress(*host, AddressKey(target), nowMs))
        address->vouched = true;
}

// An answer clears the failure count and the wait. A failure also withdraws the answered mark, so
// the address has to wait and use the budget again.
void CZnFtPeerAttemptLedger::NoteEnd(const ZnFtPeerAttemptTarget& target, bool answered, int64_t nowMs)
{
    Host* host = FindHost(target.host, nowMs);
    Address* address = FindAddress(*host, AddressKey(target), nowMs);
    if (!address)
        return;
    address->answered = answered;
    if (answered) {
        address->unanswered = 0;
        address->retryAtMs = 0;
        return;
    }
    // The cap only stops the counter from growing without end; the wait stops doubling well before
    // 64.
    address->unanswered = std::min(address->unanswered + 1, 64);
    address->retryAtMs = nowMs + WaitAfter(address->unanswered);
}
