/*
 * Keeps a balance per source host that received bytes raise and answers lower, so that what is
 * sent to an address stays tied to what came from it. OnReceived credits and TryAnswer debits;
 * both turn the address into a key, pick the key's shard and work on the account under that
 * shard's lock, so hosts in different shards do not wait for each other. An address that gives no
 * key earns no credit and gets no answer.
 */
#include "net/ZnUdpAnswerLedger.h"

#include <algorithm>
#include <cstring>

#include "core/ZnSockAddrUtils.h"
#include "platform/Clock.h"

// The division rounds down, but each shard may hold at least one account.
ZnUdpAnswerLedger::ZnUdpAnswerLedger(size_t sourceLimit)
    : m_shardLimit(std::max<size_t>(1, sourceLimit / kShards))
{
}

size_t ZnUdpAnswerLedger::HostKeyHash::operator()(const HostKey& key) const
{
    // FNV-1a over the key's bytes, then mixed so that the last bytes (where hosts
    // of one network differ) reach the top bits as well.
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t byte : key.bytes)
        hash = (hash ^ byte) * 1099511628211ull;
    hash ^= hash >> 33;
    hash *= 0xFF51AFD7ED558CCDull;
    hash ^= hash >> 33;
    return size_t(hash);
}

bool ZnUdpAnswerLedger::MakeKey(std::span<const uint8_t> source, HostKey& key)
{
    const uint16_t family = GetSockAddrFamily(source);
    if (family == kSockAddrFamilyIpv4 && source.size() >= kSockAddrIpv4Size) {
        // The leading byte tells the families apart. The port is left out, so all ports of a host
        // share one account.
        key.bytes[0] = 4;
        std::memcpy(key.bytes.data() + 1, source.data() + 4, 4);
        return true;
    }
    if (family == kSockAddrFamilyIpv6 && source.size() >= kSockAddrIpv6Size) {
        key.bytes[0] = 6;
        std::memcpy(key.bytes.data() + 1, source.data() + 8, 16);
        return true;
    }
    return false;
}

ZnUdpAnswerLedger::Shard& ZnUdpAnswerLedger::ShardOf(const HostKey& key)
{
    // The top bits: the map inside the shard uses the low ones.
    return m_shards[(HostKeyHash{}(key) >> 56) % kShards];
}

// The caller must hold the shard's lock and use the reference only under it, since another call
// may clear the map.
ZnUdpAnswerLedger::Account& ZnUdpAnswerLedger::Find(Shard& shard, const HostKey& key, uint32_t now)
{
    auto found = shard.accounts.find(key);
    if (found != shard.accounts.end())
        return found->second;
    if (shard.accounts.size() >= m_shardLimit) {
        std::erase_if(shard.accounts, [now](const auto& entry) {
            return platform::TickElapsed(now, entry.second.lastHeard) >= kForgetAfterMs;
        });
        // Still full under a flood of many sources: start over. A forgotten source can
        // overdraw once more, which costs the flood far more datagrams than it gains.
        if (shard.accounts.size() >= m_shardLimit)
            shard.accounts.clear();
    }
    Account& account = shard.accounts[key];
    // Apart from this, only OnReceived moves lastHeard, so answering a silent source does not keep
    // its account from ageing.
    account.lastHeard = now;
    return account;
}

void ZnUdpAnswerLedger::OnReceived(std::span<const uint8_t> source, size_t bytes, uint32_t now)
{
    HostKey key;
    if (!MakeKey(source, key))
        return;
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> guard(shard.lock);
    Account& account = Find(shard, key, now);
    // Both the datagram and the sum are capped: a balance 10 bytes short of kMaxCredit gains only
    // 10 from a larger datagram.
    account.balance = std::min<int64_t>(account.balance + static_cast<int64_t>(std::min<size_t>(bytes, kMaxCredit)),
                                        kMaxCredit);
    account.lastHeard = now;
}

bool ZnUdpAnswerLedger::TryAnswer(std::span<const uint8_t> source, size_t bytes, bool refusal, uint32_t now)
{
    HostKey key;
    if (!MakeKey(source, key)) {
        m_withheld.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    Shard& shard = ShardOf(key);
    std::lock_guard<std::mutex> guard(shard.lock);
    Account& account = Find(shard, key, now);
    // An answer that brings the balance to exactly -kOverdraft still goes; one byte more is
    // withheld.
    bool allowed = account.balance - static_cast<int64_t>(bytes) >= -kOverdraft;
    if (allowed && refusal) {
        // Refusals are counted per whole second of the clock: ticks 1999 and 2000 fall into
        // different ones, so the count starts again at 0.
        const uint32_t second = now / 1000;
        if (account.refusalSecond != second) {
            account.refusalSecond = second;
            account.refusals = 0;
        }
        allowed = account.refusals < kRefusalsPerSecond;
        if (allowed)
            ++account.refusals;
    }
    if (!allowed) {
        m_withheld.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    // Charged only once every check has passed, so a withheld answer costs the source nothing.
    account.balance -= static_cast<int64_t>(bytes);
    return true;
}

size_t ZnUdpAnswerLedger::GetSourceCount() const
{
    size_t count = 0;
    for (const Shard& shard : m_shards) {
        // Shards are locked one at a time, so the sum may mix different moments.
        std::lock_guard<std::mutex> guard(shard.lock);
        count += shard.accounts.size();
    }
    return count;
}
