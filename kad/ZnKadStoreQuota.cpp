#include "kad/ZnKadStoreQuota.h"

#include "core/ZnSockAddrUtils.h"

std::string CZnKadStoreQuota::SenderKey(const std::vector<uint8_t>& sockAddress) {
    std::string key = SockAddrHostKey(sockAddress);
    // An address of no known family still counts, under its own bytes.
    return key.empty() ? std::string(sockAddress.begin(), sockAddress.end()) : key;
}

void CZnKadStoreQuota::DropEndedWindows(int64_t now) {
    for (auto it = m_senders.begin(); it != m_senders.end();) {
        if (now - it->second.windowStart >= kWindowSeconds || now < it->second.windowStart)
            it = m_senders.erase(it);
        else
            ++it;
    }
}

bool CZnKadStoreQuota::IsNewcomer(const Entry& entry, int64_t bytes) {
    return entry.records < kNewcomerRecords && entry.bytes + bytes <= kNewcomerBytes;
}

bool CZnKadStoreQuota::HasRoom(int64_t count, int64_t adding, int64_t most, bool newcomer) {
    const int64_t limit = newcomer ? most : most - most * kReservePercent / 100;
    return count + adding <= limit;
}

void CZnKadStoreQuota::SetMeasuredBytes(int64_t bytes) {
    m_measuredBytes = bytes < 0 ? 0 : bytes;
    m_takenBytes = 0;
}

CZnKadStoreQuota::Admission CZnKadStoreQuota::TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t bytes,
                                                         int64_t now) {
    const std::string key = SenderKey(senderAddress);
    auto it = m_senders.find(key);
    if (it == m_senders.end()) {
        if (m_senders.size() >= kMaxSenders)
            DropEndedWindows(now);
        if (m_senders.size() >= kMaxSenders)
            return {};
        it = m_senders.emplace(key, Entry{now, 0, 0}).first;
    }
    Entry& entry = it->second;
    if (now - entry.windowStart >= kWindowSeconds || now < entry.windowStart)
        entry = Entry{now, 0, 0};
    Admission admission;
    admission.newcomer = IsNewcomer(entry, bytes);
    if (entry.records >= m_recordsPerSender)
        return admission;
    // The record counts with its bytes whether it fits or not: a sender of records
    // over the bound uses up its share as fast as their size.
    ++entry.records;
    entry.bytes += bytes;
    if (bytes > kMaxRecordBytes || entry.bytes > m_bytesPerSender)
        return admission;
    if (!HasRoom(GetStoredBytes(), bytes, m_maxStoredBytes, admission.newcomer))
        return admission;
    m_takenBytes += bytes;
    admission.admitted = true;
    return admission;
}
