#include "transceiver/ZnFtCandidateIntake.h"

#include <algorithm>

bool CZnFtCandidateIntake::TryTake(const UINT128& channel, const std::string& sender, int64_t nowMs)
{
    if (sender.empty())
        return false;
    std::string key(reinterpret_cast<const char*>(&channel), sizeof channel);
    key += sender;
    auto it = m_budgets.find(key);
    if (it == m_budgets.end()) {
        if (m_budgets.size() >= kMaxSenders) {
            const auto quietest = std::min_element(m_budgets.begin(), m_budgets.end(), [](const auto& a, const auto& b) {
                return a.second.stampMs < b.second.stampMs;
            });
            m_budgets.erase(quietest);
        }
        it = m_budgets.emplace(std::move(key), ZnFtCreditBucket{}).first;
    }
    return it->second.Take(nowMs, kBurst, kRefillMs);
}
