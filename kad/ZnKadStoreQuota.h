#pragma once
// What other nodes may leave in this node's index: each sender (by the address
// its connection came from, not by the id it claims) stores at most a number of
// records per window, and the index as a whole holds at most so many files and
// keywords. A flood from one address or from many ids fills neither.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CZnKadStoreQuota {
public:
    static constexpr int32_t kDefaultRecordsPerSender = 500;
    static constexpr int64_t kWindowSeconds = 3600;
    static constexpr int32_t kDefaultMaxFiles = 20000;
    static constexpr int32_t kDefaultMaxKeywords = 20000;
    // Senders remembered at once; beyond, a new sender is refused until a window ends.
    static constexpr size_t kMaxSenders = 10000;

    // Counts one record of the sender (a socket address; its port is ignored) and
    // answers whether it may be stored.
    bool TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t now);
    int32_t GetRecordsPerSender() const { return m_recordsPerSender; }
    void SetRecordsPerSender(int32_t records) { m_recordsPerSender = records; }
    int32_t GetMaxFiles() const { return m_maxFiles; }
    void SetMaxFiles(int32_t files) { m_maxFiles = files; }
    int32_t GetMaxKeywords() const { return m_maxKeywords; }
    void SetMaxKeywords(int32_t keywords) { m_maxKeywords = keywords; }
    size_t GetSenderCount() const { return m_senders.size(); }

    // The host part of a socket address (family and address bytes, no port).
    static std::string SenderKey(const std::vector<uint8_t>& sockAddress);

private:
    struct Entry {
        int64_t windowStart = 0;
        int32_t records = 0;
    };
    void DropEndedWindows(int64_t now);

    std::unordered_map<std::string, Entry> m_senders;
    int32_t m_recordsPerSender = kDefaultRecordsPerSender;
    int32_t m_maxFiles = kDefaultMaxFiles;
    int32_t m_maxKeywords = kDefaultMaxKeywords;
};
