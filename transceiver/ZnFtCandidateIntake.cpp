/*
 * Charges each record to two credit buckets found under one key, the channel's bytes followed by
 * the sender's share key, and refuses it unless both can pay.
 */
#include "transceiver/ZnFtCandidateIntake.h"

#include <algorithm>

#include "net/ZnMappedIpv4.h"

bool CZnFtCandidateIntake::TryTake(const UINT128& channel, const std::string& sender, size_t hosts, int64_t nowMs)
{
    if (sender.empty())
        return false;
    std::string key(reinterpret_cast<const char*>(&channel), sizeof channel);
    key += HostShareKey(sender);
    auto it = m_budgets.find(key);
    if (it == m_budgets.end()) {
        if (m_budgets.size() >= kMaxSenders) {
            const auto quietest = std::min_element(m_budgets.begin(), m_budgets.end(), [](const auto& a, const auto& b) {
                return a.second.records.stampMs < b.second.records.stampMs;
            });
            m_budgets.erase(quietest);
        }
        it = m_budgets.emplace(std::move(key), Budgets{}).first;
    }
    Budgets& budgets = it->second;
    // A record that names no usable host still takes one.
    const size_t cost = std::clamp<size_t>(hosts, 1, kHostBurst);
    // Both budgets are tested before either is charged, so a refused record costs nothing. Credit
    // is in milliseconds: three hosts need 3 * 1250 = 3750.
    if (!budgets.records.Has(nowMs, kBurst, kRefillMs) ||
        budgets.hosts.CreditAt(nowMs, kHostBurst, kHostRefillMs) < int64_t(cost) * kHostRefillMs)
        return false;
    budgets.records.Take(nowMs, kBurst, kRefillMs);
    for (size_t i = 0; i < cost; ++i)
        budgets.hosts.Take(nowMs, kHostBurst, kHostRefillMs);
    return true;
}
