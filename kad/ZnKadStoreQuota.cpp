/*
 * Decides what each sending host may add to the index, by a rate and by a holding that drains with
 * time. For one record the calls run TakeRecord, then MayAdd with the admission it returned, then
 * Hold with what was really added. TakeRecord brings the sender's entry up to date and copies its
 * holding into the admission, and MayAdd judges by that copy. Hold raises the sender's holding and
 * the byte total that later MayAdd calls compare with the index bound.
 */
#include "kad/ZnKadStoreQuota.h"

#include <algorithm>

#include "core/ZnSockAddrUtils.h"
#include "net/ZnMappedIpv4.h"

// The first byte of a host key tells the family, so an IPv6 key is cut to nine bytes: that one and
// the first eight of the address. Unmapping has to come first, since all mapped IPv4 addresses
// begin with the same eight zero bytes and would otherwise count as one sender.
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

// At least 1, so that a small bound still lets a sender in: 10 percent of 5 files rounds down to 0
// and becomes 1, while 10 percent of 20,000 is 2,000.
int64_t CZnKadStoreQuota::ShareOf(int64_t most, int32_t percent) {
    return std::max<int64_t>(1, most * percent / 100);
}

int32_t CZnKadStoreQuota::GetRecordsPerSender() const {
    if (m_recordsPerSender > 0)
        return m_recordsPerSender;
    return int32_t(ShareOf(int64_t(m_maxFiles) + m_maxKeywords, kRecordSharePercent));
}

int32_t CZnKadStoreQuota::GetFilesPerSender() const {
    return m_filesPerSender > 0 ? m_filesPerSender : int32_t(ShareOf(m_maxFiles, kFileSharePercent));
}

int32_t CZnKadStoreQuota::GetKeywordsPerSender() const {
    return m_keywordsPerSender > 0 ? m_keywordsPerSender : int32_t(ShareOf(m_maxKeywords, kKeywordSharePercent));
}

int64_t CZnKadStoreQuota::GetBytesPerSender() const {
    return m_bytesPerSender > 0 ? m_bytesPerSender : ShareOf(m_maxStoredBytes, kByteSharePercent);
}

bool CZnKadStoreQuota::Fits(int64_t count, int64_t adding, int64_t most, double held, int64_t share, bool newcomer) {
    if (adding <= 0)
        return true;
    const int64_t after = count + adding;
    if (newcomer)
        return after <= most;
    // With 20,000 files at most, the limit for senders that are not newcomers is 18,000. At 16,500
    // files, a sender holding 1,500 may not add one more: it would hold 1,501 with only 1,499 left
    // free. A newcomer skips both the share and this comparison and may fill the index up to
    // 20,000.
    const int64_t limit = most - most * kReservePercent / 100;
    // What the sender holds afterwards stays within its share and leaves at least as
    // much for everyone else.
    const double holds = held + double(adding);
    return after <= limit && holds <= double(share) && holds <= double(limit - after);
}

bool CZnKadStoreQuota::MayAdd(const Admission& admission, const Growth& adding, int64_t files,
                              int64_t keywords) const {
    if (!admission.admitted)
        return false;
    const Holding& held = admission.held;
    const bool newcomer = admission.newcomer;
    // Records have only this bound per sender, with no total for the index, and it applies to
    // newcomers too.
    if (adding.records > 0 && held.records + adding.records > GetRecordsPerSender())
        return false;
    return Fits(files, adding.files, m_maxFiles, held.files, GetFilesPerSender(), newcomer) &&
           Fits(keywords, adding.keywords, m_maxKeywords, held.keywords, GetKeywordsPerSender(), newcomer) &&
           Fits(GetStoredBytes(), adding.bytes, m_maxStoredBytes, held.bytes, GetBytesPerSender(), newcomer);
}

void CZnKadStoreQuota::SetMeasuredBytes(int64_t bytes) {
    m_measuredBytes = bytes < 0 ? 0 : bytes;
    // The new measure already contains what was taken before it; keeping the old sum would count
    // those bytes twice.
    m_takenBytes = 0;
}

int64_t CZnKadStoreQuota::Advance(uint32_t tick) {
    // The unsigned difference stays right when the 32-bit tick wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms. Ticks must come in order, because a step back would count as a jump of almost 2^32
    // ms. The first call only sets the starting point.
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
        // Splicing moves the list node without invalidating iterators, so the one kept in the
        // entry stays good.
        m_recent.splice(m_recent.begin(), m_recent, entry->recent);
        return *entry;
    }
    // A full table forgets the sender heard from longest ago: newcomers always find
    // room, and an attacker must rotate through more addresses than the table holds
    // before one of its own comes back with nothing held.
    if (m_senders.size() >= kMaxSenders && !m_recent.empty()) {
        // The map entry goes first, because its key is read from the list node that is removed
        // next.
        m_senders.erase(m_recent.back());
        m_recent.pop_back();
    }
    m_recent.push_front(key);
    Entry& entry = m_senders[key];
    entry.lastMs = m_nowMs;
    entry.recent = m_recent.begin();
    return entry;
}

// Tokens grow and holdings shrink in a straight line with the time passed: 3,000 ms give back 100
// records of rate, and an hour takes 833 records off a holding whose share is 20,000. Moving
// lastMs forward keeps the same time from being counted twice.
void CZnKadStoreQuota::Refill(Entry& entry) const {
    const double ms = double(std::max<int64_t>(0, m_nowMs - entry.lastMs));
    entry.lastMs = m_nowMs;
    entry.recordTokens = std::min(double(kBurstRecords), entry.recordTokens + ms * kBurstRecords / kRefillMs);
    entry.byteTokens = std::min(double(kBurstBytes), entry.byteTokens + ms * double(kBurstBytes) / kRefillMs);
    const auto drain = [ms](double& held, int64_t share) {
        held = std::max(0.0, held - ms * double(share) / kHoldingDrainMs);
    };
    drain(entry.held.records, GetRecordsPerSender());
    drain(entry.held.files, GetFilesPerSender());
    drain(entry.held.keywords, GetKeywordsPerSender());
    drain(entry.held.bytes, GetBytesPerSender());
}

CZnKadStoreQuota::Admission CZnKadStoreQuota::TakeRecord(const std::vector<uint8_t>& senderAddress, int64_t bytes,
                                                         uint32_t tick) {
    // The clock moves first, since both a new entry and the refill read m_nowMs.
    Advance(tick);
    Admission admission;
    admission.sender = SenderKey(senderAddress);
    Entry& entry = FindOrAdd(admission.sender);
    Refill(entry);
    admission.held = entry.held;
    admission.newcomer =
        entry.held.records < kNewcomerRecords && entry.held.bytes + double(bytes) <= double(kNewcomerBytes);
    // The record counts with its bytes whether it fits or not: a sender of records
    // over the bound uses up its rate as fast as their size.
    const bool inRate = entry.recordTokens >= 1 && entry.byteTokens >= double(bytes);
    // The rate was judged on the tokens before this charge. They stop at 0, so a refused record
    // leaves no debt: a sender out of record tokens has a whole one again after 30 ms.
    entry.recordTokens = std::max(0.0, entry.recordTokens - 1);
    entry.byteTokens = std::max(0.0, entry.byteTokens - double(bytes));
    admission.admitted = inRate && bytes <= kMaxRecordBytes;
    return admission;
}

void CZnKadStoreQuota::Hold(const Admission& admission, const Growth& added) {
    // A store that made the index smaller earns the sender no credit.
    const int64_t bytes = std::max<int64_t>(0, added.bytes);
    m_takenBytes += bytes;
    // The sender may have been forgotten since its record was taken; its bytes still count for the
    // index.
    if (Entry* entry = Find(admission.sender)) {
        entry->held.records += added.records;
        entry->held.files += added.files;
        entry->held.keywords += added.keywords;
        entry->held.bytes += double(bytes);
    }
}

// Time passed since the sender's last record is not yet taken off here; the drain is applied by
// its next TakeRecord.
CZnKadStoreQuota::Holding CZnKadStoreQuota::GetHolding(const std::vector<uint8_t>& senderAddress) const {
    const Entry* entry = Find(SenderKey(senderAddress));
    return entry ? entry->held : Holding{};
}
