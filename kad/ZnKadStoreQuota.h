#pragma once
// What other nodes may leave in this node's index. Each sender (by the host its
// connection came from, not by the id it claims: an IPv4 address, an IPv6 /64, an
// IPv4-mapped IPv6 address as its IPv4 address) has two bounds:
//  - a rate, records and bytes that refill within half a minute, so that a busy honest
//    sender (a registrar republishing its channels, a search storing again what it
//    found) is never held back for long;
//  - a holding, what its stores added to the index (new records, new files, new
//    keywords, and the bytes the index grew by), going down as stored values run out.
//    Per index kind it is at most a share of the index, and never more than the room
//    the index still leaves for everyone else: one host takes at most half of what is
//    free, the next half of the rest, so that a handful of hosts never lock the others
//    out however long they send.
// Only growth counts: a store that adds nothing new (a channel stored again with the
// same values) is taken whatever its sender holds and however full the index is.
// No record is larger than a channel's details can be, and the index as a whole holds
// at most so many files, keywords and bytes. The last tenth of each index bound is
// kept for senders that hold almost nothing, so that a flood from many addresses that
// filled the rest locks nobody else out.
#include <cstdint>
#include <list>
#include <string>
#include <unordered_map>
#include <vector>

class CZnKadStoreQuota {
public:
    // A sender's rate: a burst as large as a search stores again at once (every alias
    // it found under a keyword, a few hundred) twice over, refilled in half a minute:
    // 33 records and 70 KB a second, where a registrar's update queues at their
    // fastest send each node 20 records (five queues, a channel a second each, its
    // details and keywords) of well under a kilobyte each.
    static constexpr int32_t kBurstRecords = 1000;
    static constexpr int64_t kBurstBytes = 2ll << 20;
    static constexpr int64_t kRefillMs = 30000;
    // A sender's holding, where a registrar of 1,000 channels holds at every node of a
    // small network 9,000 records (1,000 files, 8,000 keyword records under about
    // 1,000 keywords) and 14 MiB: half the index's records (files and keywords), a
    // tenth of its files and a tenth of its keywords, two fifths of its bytes (beyond
    // that, what it leaves free for others bounds it first). It goes down by the whole
    // share in a day, the longest a stored value lives without being stored again.
    static constexpr int32_t kRecordSharePercent = 50;
    static constexpr int32_t kFileSharePercent = 10;
    static constexpr int32_t kKeywordSharePercent = 10;
    static constexpr int32_t kByteSharePercent = 40;
    static constexpr int64_t kHoldingDrainMs = 86400000;
    static constexpr int32_t kDefaultMaxFiles = 20000;
    static constexpr int32_t kDefaultMaxKeywords = 20000;
    // What the index may hold in all, as MeasureIndexFootprint counts it: a registrar's
    // 14 MiB and what a handful of hosts may take beside it.
    static constexpr int64_t kDefaultMaxStoredBytes = 48ll << 20;
    // The largest store record taken: a channel's identity and its values at their
    // longest (texts of a few kilobytes, a channel link of up to 16,384 characters)
    // fit with room to spare.
    static constexpr int64_t kMaxRecordBytes = 64 << 10;
    // The part of every index bound that only newcomers may fill: a sender is one while
    // it holds fewer than a few small records, so that it takes hundreds of addresses
    // to fill the reserve.
    static constexpr int32_t kReservePercent = 10;
    static constexpr int32_t kNewcomerRecords = 4;
    static constexpr int64_t kNewcomerBytes = 16 << 10;
    // Senders remembered at once; beyond, the one heard from longest ago is forgotten.
    static constexpr size_t kMaxSenders = 10000;

    // What one stored record adds to the index: new records (an alias, a source), of
    // them the new files of the file index and the new keywords of the keyword index,
    // and the bytes the index grows by.
    struct Growth {
        int32_t records = 0;
        int32_t files = 0;
        int32_t keywords = 0;
        int64_t bytes = 0;
    };
    // What a sender holds: Growth summed, going down with time.
    struct Holding {
        double records = 0;
        double files = 0;
        double keywords = 0;
        double bytes = 0;
    };

    struct Admission {
        bool admitted = false;
        // The sender holds almost nothing: it may fill the reserve.
        bool newcomer = false;
        std::string sender;
        // What the sender held when the record came.
        Holding held;
    };

    // Counts one record of `bytes` bytes of the sender (a socket address; its port is
    // ignored) against its rate, stored or not, and answers whether it is within the
    // rate and the record size. `tick` is the monotonic millisecond tick clock.
    Admission TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t bytes, uint32_t tick);
    // Whether an admitted record may add `adding` to an index that holds `files` files
    // and `keywords` keywords: within the sender's holding per kind and the room the
    // index leaves (its reserve only to a newcomer). Nothing added always may.
    bool MayAdd(const Admission& admission, const Growth& adding, int64_t files, int64_t keywords) const;
    // What a stored record added; counts towards the sender's holding and the index's bytes.
    void Hold(const Admission& admission, const Growth& added);

    // The holding bounds: a share of the index's bounds unless set.
    int32_t GetRecordsPerSender() const;
    void SetRecordsPerSender(int32_t records) { m_recordsPerSender = records; }
    int32_t GetFilesPerSender() const;
    void SetFilesPerSender(int32_t files) { m_filesPerSender = files; }
    int32_t GetKeywordsPerSender() const;
    void SetKeywordsPerSender(int32_t keywords) { m_keywordsPerSender = keywords; }
    int64_t GetBytesPerSender() const;
    void SetBytesPerSender(int64_t bytes) { m_bytesPerSender = bytes; }
    int32_t GetMaxFiles() const { return m_maxFiles; }
    void SetMaxFiles(int32_t files) { m_maxFiles = files; }
    int32_t GetMaxKeywords() const { return m_maxKeywords; }
    void SetMaxKeywords(int32_t keywords) { m_maxKeywords = keywords; }
    int64_t GetMaxStoredBytes() const { return m_maxStoredBytes; }
    void SetMaxStoredBytes(int64_t bytes) { m_maxStoredBytes = bytes; }
    size_t GetSenderCount() const { return m_senders.size(); }
    // What the sender of this address holds now; nothing when unknown.
    Holding GetHolding(const std::vector<uint8_t>& senderAddress) const;
    double GetHeldRecords(const std::vector<uint8_t>& senderAddress) const { return GetHolding(senderAddress).records; }
    double GetHeldBytes(const std::vector<uint8_t>& senderAddress) const { return GetHolding(senderAddress).bytes; }

    // The index's footprint as last measured; what was taken since counts on top
    // until the next measure.
    void SetMeasuredBytes(int64_t bytes);
    int64_t GetStoredBytes() const { return m_measuredBytes + m_takenBytes; }

    // The sender a socket address counts as: the IPv4 address, the /64 of an IPv6
    // address, the IPv4 address of an IPv4-mapped one.
    static std::string SenderKey(const std::vector<uint8_t>& sockAddress);

private:
    struct Entry {
        int64_t lastMs = 0;
        double recordTokens = kBurstRecords;
        double byteTokens = double(kBurstBytes);
        Holding held;
        std::list<std::string>::iterator recent;
    };
    // Whether `adding` more fits in an index kind of at most `most` that holds `count`,
    // for a sender holding `held` of its `share`.
    static bool Fits(int64_t count, int64_t adding, int64_t most, double held, int64_t share, bool newcomer);
    static int64_t ShareOf(int64_t most, int32_t percent);
    Entry* Find(const std::string& key);
    const Entry* Find(const std::string& key) const;
    Entry& FindOrAdd(const std::string& key);
    void Refill(Entry& entry) const;
    int64_t Advance(uint32_t tick);

    std::unordered_map<std::string, Entry> m_senders;
    // Sender keys, the one heard from last first.
    std::list<std::string> m_recent;
    int32_t m_recordsPerSender = 0;
    int32_t m_filesPerSender = 0;
    int32_t m_keywordsPerSender = 0;
    int64_t m_bytesPerSender = 0;
    int32_t m_maxFiles = kDefaultMaxFiles;
    int32_t m_maxKeywords = kDefaultMaxKeywords;
    int64_t m_maxStoredBytes = kDefaultMaxStoredBytes;
    int64_t m_measuredBytes = 0;
    int64_t m_takenBytes = 0;
    // Milliseconds on the tick clock since the first record, as a 64-bit count.
    int64_t m_nowMs = 0;
    uint32_t m_lastTick = 0;
    bool m_started = false;
};
