#include "kad/ZnKadStoreQuota.h"

#include <algorithm>

#include "core/ZnSockAddrUtils.h"
#include "net/ZnMappedIpv4.h"

std::string CZnKadStoreQuota::SenderKey(const std::vector<uint8_t>& sockAddress) {
    // ::ffff:a.b.c.d is the IPv4 host a.b.c.d.
    std::string key = UnmapHostKey(SockAddrHostKey(sockAddress));
    // An address of no known family still counts, under its own bytes.
    if (key.empty())
        return std::string(sockAddress.begin(), sockAddress.end());
    // Any other IPv6 address counts by its /64, the least a site is given.
    if (key[0] == '\6')
        return key.substr(0, 1 + 8);
    return key;
}

int32_t CZnKadStoreQuota::GetRecordsPerSender() const {
    if (m_recordsPerSender > 0)
        return m_recordsPerSender;
    return int32_t((int64_t(m_maxFiles) + m_maxKeywords) * kSharePercent / 100);
}

int64_t CZnKadStoreQuota::GetBytesPerSender() const {
    return m_bytesPerSender > 0 ? m_bytesPerSender : m_maxStoredBytes * kSharePercent / 100;
}

bool CZnKadStoreQuota::HasRoom(int64_t count, int64_t adding, int64_t most, bool newcomer) {
    const int64_t limit = newcomer ? most : most - most * kReservePercent / 100;
    return count + adding <= limit;
}

void CZnKadStoreQuota::SetMeasuredBytes(int64_t bytes) {
    m_measuredBytes = bytes < 0 ? 0 : bytes;
    m_takenBytes = 0;
}

int64_t CZnKadStoreQuota::Advance(uint32_t tick) {
    if (m_started)
        m_nowMs += int64_t(tick - m_lastTick);
    m_started = true;
    m_lastTick = tick;
    return m_nowMs;
}

CZnKadStoreQuota::Entry* CZnKadStoreQuota::Find(const std::string& key) {
    auto it = m_senders.find(key);
    return it == m_senders.end() ? nullptr : &it->second;
}

const CZnKadStoreQuota::Entry* CZnKadStoreQuota::Find(const std::string& key) const {
    auto it = m_senders.find(key);
    return it == m_senders.end() ? nullptr : &it->second;
}

CZnKadStoreQuota::Entry& CZnKadStoreQuota::FindOrAdd(const std::string& key) {
    if (Entry* entry = Find(key)) {
        m_recent.splice(m_recent.begin(), m_recent, entry->recent);
        return *entry;
    }
    // A full table forgets the sender heard from longest ago: newcomers always find
    // room, and an attacker must rotate through more addresses than the table holds
    // before one of its own comes back with nothing held.
    if (m_senders.size() >= kMaxSenders && !m_recent.empty()) {
        m_senders.erase(m_recent.back());
        m_recent.pop_back();
    }
    m_recent.push_front(key);
    Entry& entry = m_senders[key];
    entry.lastMs = m_nowMs;
    entry.recent = m_recent.begin();
    return entry;
}

void CZnKadStoreQuota::Refill(Entry& entry) const {
    const double ms = double(std::max<int64_t>(0, m_nowMs - entry.lastMs));
    entry.lastMs = m_nowMs;
    entry.recordTokens = std::min(double(kBurstRecords), entry.recordTokens + ms * kBurstRecords / kRefillMs);
    entry.byteTokens = std::min(double(kBurstBytes), entry.byteTokens + ms * double(kBurstBytes) / kRefillMs);
    entry.heldRecords = std::max(0.0, entry.heldRecords - ms * GetRecordsPerSender() / kHoldingDrainMs);
    entry.heldBytes = std::max(0.0, entry.heldBytes - ms * double(GetBytesPerSender()) / kHoldingDrainMs);
}

CZnKadStoreQuota::Admission CZnKadStoreQuota::TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t bytes,
                                                         uint32_t tick) {
    Advance(tick);
    Admission admission;
    admission.sender = SenderKey(senderAddress);
    Entry& entry = FindOrAdd(admission.sender);
    Refill(entry);
    admission.newcomer = entry.heldRecords < kNewcomerRecords && entry.heldBytes + double(bytes) <= kNewcomerBytes;
    // The record counts with its bytes whether it fits or not: a sender of records
    // over the bound uses up its rate as fast as their size.
    const bool inRate = entry.recordTokens >= 1 && entry.byteTokens >= double(bytes);
    entry.recordTokens = std::max(0.0, entry.recordTokens - 1);
    entry.byteTokens = std::max(0.0, entry.byteTokens - double(bytes));
    if (!inRate || bytes > kMaxRecordBytes)
        return admission;
    // A record adds at most one record to what the sender holds; what it adds in
    // bytes is known only once stored, so one record may take it past its bytes.
    if (entry.heldRecords + 1 > GetRecordsPerSender() || entry.heldBytes >= double(GetBytesPerSender()))
        return admission;
    if (!HasRoom(GetStoredBytes(), bytes, m_maxStoredBytes, admission.newcomer))
        return admission;
    admission.admitted = true;
    return admission;
}

void CZnKadStoreQuota::Hold(const Admission& admission, int32_t records, int64_t bytes) {
    bytes = std::max<int64_t>(0, bytes);
    m_takenBytes += bytes;
    if (Entry* entry = Find(admission.sender)) {
        entry->heldRecords += records;
        entry->heldBytes += double(bytes);
    }
}

double CZnKadStoreQuota::GetHeldRecords(const std::vector<uint8_t>& senderAddress) const {
    const Entry* entry = Find(SenderKey(senderAddress));
    return entry ? entry->heldRecords : 0;
}

double CZnKadStoreQuota::GetHeldBytes(const std::vector<uint8_t>& senderAddress) const {
    const Entry* entry = Find(SenderKey(senderAddress));
    return entry ? entry->heldBytes : 0;
}
