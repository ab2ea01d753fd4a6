#pragma once
// What a UDP listener may still send in answer to each source address. A datagram's
// source address is only claimed, so answers to it (accepts, refusals, handshake
// repeats) could be aimed at a third party: each source host banks the bytes it sent us
// and pays for every answer, so that what we send to it never exceeds what it sent us by
// more than a small overdraft. The overdraft lets a peer open a few streams at once,
// since an accept is larger than the request it answers. Refusals are further limited to
// a few per second per source host. Thread-safe; the table of sources is bounded.
//
// Every received datagram is booked here, so the table is split into shards by host,
// each under its own lock, and a host's key is a fixed array: the I/O workers booking
// datagrams of different hosts do not wait for each other, and booking allocates nothing.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <unordered_map>

class ZnUdpAnswerLedger {
public:
    static constexpr size_t kDefaultSourceLimit = 4096;
    // Bytes that a busy source may bank ahead.
    static constexpr int64_t kMaxCredit = 16384;
    // Bytes that answers may run ahead of what the source sent.
    static constexpr int64_t kOverdraft = 1024;
    static constexpr uint32_t kRefusalsPerSecond = 4;
    // A source not heard from for this long may be forgotten to make room.
    static constexpr uint32_t kForgetAfterMs = 60000;
    static constexpr size_t kShards = 16;

    // At most `sourceLimit` sources are kept in all (each shard keeps its share).
    explicit ZnUdpAnswerLedger(size_t sourceLimit = kDefaultSourceLimit);

    // A datagram of `bytes` came from `source`.
    void OnReceived(std::span<const uint8_t> source, size_t bytes, uint32_t now);
    // Whether an answer of `bytes` to `source` may leave; when it may, it is paid for.
    // A refusal also needs one of the source's refusals of the current second.
    bool TryAnswer(std::span<const uint8_t> source, size_t bytes, bool refusal, uint32_t now);

    // Answers held back so far.
    uint64_t GetWithheldCount() const { return m_withheld.load(std::memory_order_relaxed); }
    size_t GetSourceCount() const;

private:
    // A source host: its family byte (4 or 6) and address bytes, zero-padded.
    struct HostKey {
        std::array<uint8_t, 17> bytes{};
        bool operator==(const HostKey&) const = default;
    };
    struct HostKeyHash {
        size_t operator()(const HostKey& key) const;
    };
    struct Account {
        int64_t balance = 0; // bytes received less bytes answered
        uint32_t lastHeard = 0;
        uint32_t refusalSecond = 0;
        uint32_t refusals = 0;
    };
    struct alignas(64) Shard {
        mutable std::mutex lock;
        std::unordered_map<HostKey, Account, HostKeyHash> accounts;
    };

    // False for an address of no known family.
    static bool MakeKey(std::span<const uint8_t> source, HostKey& key);
    Shard& ShardOf(const HostKey& key);
    // Under the shard's lock.
    Account& Find(Shard& shard, const HostKey& key, uint32_t now);

    const size_t m_shardLimit;
    std::array<Shard, kShards> m_shards;
    std::atomic<uint64_t> m_withheld{0};
};
