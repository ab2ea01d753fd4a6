#pragma once
// What other nodes may leave in this node's index: each sender (by the address
// its connection came from, not by the id it claims) stores at most a number of
// records and of bytes per window, no record is larger than a channel's details
// can be, and the index as a whole holds at most so many files, keywords and
// bytes. The last tenth of each bound is kept for senders new in their window, so
// that a flood from many addresses that filled the rest locks nobody else out.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CZnKadStoreQuota {
public:
    static constexpr int32_t kDefaultRecordsPerSender = 500;
    // About 4 KiB for each record of a sender's share: far more than a channel's
    // details take, far less than a flood of records at the size bound.
    static constexpr int64_t kDefaultBytesPerSender = 2ll << 20;
    static constexpr int64_t kWindowSeconds = 3600;
    static constexpr int32_t kDefaultMaxFiles = 20000;
    static constexpr int32_t kDefaultMaxKeywords = 20000;
    // What the index may hold in all, as MeasureIndexFootprint counts it.
    static constexpr int64_t kDefaultMaxStoredBytes = 32ll << 20;
    // The largest store record taken: a channel's identity and its values at their
    // longest (texts of a few kilobytes, a channel link of up to 16,384 characters)
    // fit with room to spare.
    static constexpr int64_t kMaxRecordBytes = 64 << 10;
    // The part of every bound that only senders new in their window may fill: a
    // sender is new for its first few records while they stay small, so that it
    // takes hundreds of addresses to fill the reserve.
    static constexpr int32_t kReservePercent = 10;
    static constexpr int32_t kNewcomerRecords = 4;
    static constexpr int64_t kNewcomerBytes = 16 << 10;
    // Senders remembered at once; beyond, a new sender is refused until a window ends.
    static constexpr size_t kMaxSenders = 10000;

    struct Admission {
        bool admitted = false;
        // The sender was new in its window: it may fill the reserve.
        bool newcomer = false;
    };

    // Counts one record of `bytes` bytes of the sender (a socket address; its port
    // is ignored), stored or not, and answers whether it may be stored.
    Admission TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t bytes, int64_t now);
    // Whether a store may add `adding` (objects or bytes) to what holds `count` of
    // at most `most`: up to the reserve anyone may, into it only a newcomer.
    static bool HasRoom(int64_t count, int64_t adding, int64_t most, bool newcomer);

    int32_t GetRecordsPerSender() const { return m_recordsPerSender; }
    void SetRecordsPerSender(int32_t records) { m_recordsPerSender = records; }
    int64_t GetBytesPerSender() const { return m_bytesPerSender; }
    void SetBytesPerSender(int64_t bytes) { m_bytesPerSender = bytes; }
    int32_t GetMaxFiles() const { return m_maxFiles; }
    void SetMaxFiles(int32_t files) { m_maxFiles = files; }
    int32_t GetMaxKeywords() const { return m_maxKeywords; }
    void SetMaxKeywords(int32_t keywords) { m_maxKeywords = keywords; }
    int64_t GetMaxStoredBytes() const { return m_maxStoredBytes; }
    void SetMaxStoredBytes(int64_t bytes) { m_maxStoredBytes = bytes; }
    size_t GetSenderCount() const { return m_senders.size(); }

    // The index's footprint as last measured; what was taken since counts on top
    // until the next measure.
    void SetMeasuredBytes(int64_t bytes);
    int64_t GetStoredBytes() const { return m_measuredBytes + m_takenBytes; }

    // The host part of a socket address (family and address bytes, no port).
    static std::string SenderKey(const std::vector<uint8_t>& sockAddress);

private:
    struct Entry {
        int64_t windowStart = 0;
        int32_t records = 0;
        int64_t bytes = 0;
    };
    void DropEndedWindows(int64_t now);
    static bool IsNewcomer(const Entry& entry, int64_t bytes);

    std::unordered_map<std::string, Entry> m_senders;
    int32_t m_recordsPerSender = kDefaultRecordsPerSender;
    int64_t m_bytesPerSender = kDefaultBytesPerSender;
    int32_t m_maxFiles = kDefaultMaxFiles;
    int32_t m_maxKeywords = kDefaultMaxKeywords;
    int64_t m_maxStoredBytes = kDefaultMaxStoredBytes;
    int64_t m_measuredBytes = 0;
    int64_t m_takenBytes = 0;
};
