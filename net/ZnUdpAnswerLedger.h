#pragma once
// What a UDP listener may still send in answer to each source address. A datagram's
// source address is only claimed, so answers to it (accepts, refusals, handshake
// repeats) could be aimed at a third party: each source host banks the bytes it sent us
// and pays for every answer, so that what we send to it never exceeds what it sent us by
// more than a small overdraft. The overdraft lets a peer open a few streams at once,
// since an accept is larger than the request it answers. Refusals are further limited to
// a few per second per source host. Thread-safe; the table of sources is bounded.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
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

    explicit ZnUdpAnswerLedger(size_t sourceLimit = kDefaultSourceLimit) : m_sourceLimit(sourceLimit) {}

    // A datagram of `bytes` came from `source`.
    void OnReceived(std::span<const uint8_t> source, size_t bytes, uint32_t now);
    // Whether an answer of `bytes` to `source` may leave; when it may, it is paid for.
    // A refusal also needs one of the source's refusals of the current second.
    bool TryAnswer(std::span<const uint8_t> source, size_t bytes, bool refusal, uint32_t now);

    // Answers held back so far.
    uint64_t GetWithheldCount() const { return m_withheld.load(std::memory_order_relaxed); }
    size_t GetSourceCount() const;

private:
    struct Account {
        int64_t balance = 0; // bytes received less bytes answered
        uint32_t lastHeard = 0;
        uint32_t refusalSecond = 0;
        uint32_t refusals = 0;
    };
    Account& Find(const std::string& key, uint32_t now);

    const size_t m_sourceLimit;
    mutable std::mutex m_lock;
    std::unordered_map<std::string, Account> m_accounts;
    std::atomic<uint64_t> m_withheld{0};
};
