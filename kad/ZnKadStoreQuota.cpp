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

bool CZnKadStoreQuota::TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t now) {
    const std::string key = SenderKey(senderAddress);
    auto it = m_senders.find(key);
    if (it == m_senders.end()) {
        if (m_senders.size() >= kMaxSenders)
            DropEndedWindows(now);
        if (m_senders.size() >= kMaxSenders)
            return false;
        it = m_senders.emplace(key, Entry{now, 0}).first;
    }
    Entry& entry = it->second;
    if (now - entry.windowStart >= kWindowSeconds || now < entry.windowStart) {
        entry.windowStart = now;
        entry.records = 0;
    }
    if (entry.records >= m_recordsPerSender)
        return false;
    ++entry.records;
    return true;
}
