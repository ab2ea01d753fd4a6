#include "net/ZnUdpAnswerLedger.h"

#include <algorithm>

#include "core/ZnSockAddrUtils.h"
#include "platform/Clock.h"

ZnUdpAnswerLedger::Account& ZnUdpAnswerLedger::Find(const std::string& key, uint32_t now)
{
    auto found = m_accounts.find(key);
    if (found != m_accounts.end())
        return found->second;
    if (m_accounts.size() >= m_sourceLimit) {
        std::erase_if(m_accounts, [now](const auto& entry) {
            return platform::TickElapsed(now, entry.second.lastHeard) >= kForgetAfterMs;
        });
        // Still full under a flood of many sources: start over. A forgotten source can
        // overdraw once more, which costs the flood far more datagrams than it gains.
        if (m_accounts.size() >= m_sourceLimit)
            m_accounts.clear();
    }
    Account& account = m_accounts[key];
    account.lastHeard = now;
    return account;
}

void ZnUdpAnswerLedger::OnReceived(std::span<const uint8_t> source, size_t bytes, uint32_t now)
{
    const std::string key = SockAddrHostKey(source);
    if (key.empty())
        return;
    std::lock_guard<std::mutex> guard(m_lock);
    Account& account = Find(key, now);
    account.balance = std::min<int64_t>(account.balance + static_cast<int64_t>(bytes), kMaxCredit);
    account.lastHeard = now;
}

bool ZnUdpAnswerLedger::TryAnswer(std::span<const uint8_t> source, size_t bytes, bool refusal, uint32_t now)
{
    const std::string key = SockAddrHostKey(source);
    std::lock_guard<std::mutex> guard(m_lock);
    bool allowed = !key.empty();
    Account* account = allowed ? &Find(key, now) : nullptr;
    if (allowed && account->balance - static_cast<int64_t>(bytes) < -kOverdraft)
        allowed = false;
    if (allowed && refusal) {
        const uint32_t second = now / 1000;
        if (account->refusalSecond != second) {
            account->refusalSecond = second;
            account->refusals = 0;
        }
        allowed = account->refusals < kRefusalsPerSecond;
        if (allowed)
            ++account->refusals;
    }
    if (!allowed) {
        m_withheld.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    account->balance -= static_cast<int64_t>(bytes);
    return true;
}

size_t ZnUdpAnswerLedger::GetSourceCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accounts.size();
}
