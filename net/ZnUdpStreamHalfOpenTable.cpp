/*
 * Indexes passive streams by peer address with remote id and by local id, and counts them per
 * source host to enforce both a per-host and a total limit. The three maps must agree: Add fills
 * them together, and Remove and Prune both go through EraseLocked, which undoes all three. Public
 * methods take m_lock themselves.
 */
#include "net/ZnUdpStreamHalfOpenTable.h"

#include "core/ZnSockAddrUtils.h"

ZnUdpStreamHalfOpenTable::Key ZnUdpStreamHalfOpenTable::MakeKey(std::span<const uint8_t> peer, uint32_t remoteId)
{
    return Key(std::string(reinterpret_cast<const char*>(peer.data()), peer.size()), remoteId);
}

uint32_t ZnUdpStreamHalfOpenTable::Find(std::span<const uint8_t> peer, uint32_t remoteId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_byPeer.find(MakeKey(peer, remoteId));
    // 0 means not found, so it cannot serve as a local id; OldestHalfOpen relies on the same.
    return found == m_byPeer.end() ? 0 : found->second;
}

ZnUdpStreamHalfOpenTable::AddResult ZnUdpStreamHalfOpenTable::Add(std::span<const uint8_t> peer, uint32_t remoteId,
                                                                  uint32_t localId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    Key key = MakeKey(peer, remoteId);
    // Checked before the limits, so a repeated request is reported as kDuplicate even when the
    // table is full.
    if (m_byPeer.count(key) != 0 || m_byLocal.count(localId) != 0)
        return kDuplicate;
    std::string host = SockAddrHostKey(peer);
    auto source = m_bySource.find(host);
    if (source != m_bySource.end() && source->second >= m_sourceLimit)
        return kSourceFull;
    if (m_byLocal.size() >= m_limit)
        return kFull;
    m_byPeer.emplace(key, localId);
    ++m_bySource[host];
    // Comes last because it moves key and host, which the two maps above still needed.
    m_byLocal.emplace(localId, Entry{std::move(key), std::move(host), m_nextOrder++, false});
    return kAdded;
}

void ZnUdpStreamHalfOpenTable::MarkCompleted(uint32_t localId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_byLocal.find(localId);
    if (found != m_byLocal.end())
        found->second.completed = true;
}

uint32_t ZnUdpStreamHalfOpenTable::OldestHalfOpen() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    uint32_t oldest = 0;
    uint64_t order = UINT64_MAX;
    // The map is sorted by id, not by age, so every entry is compared. Completed entries are
    // skipped here but still count towards the limits until removed.
    for (const auto& [id, entry] : m_byLocal)
        if (!entry.completed && entry.order < order) {
            order = entry.order;
            oldest = id;
        }
    return oldest;
}

void ZnUdpStreamHalfOpenTable::EraseLocked(std::map<uint32_t, Entry>::iterator it)
{
    m_byPeer.erase(it->second.key);
    auto source = m_bySource.find(it->second.host);
    // Dropping the count at zero keeps m_bySource from growing with every host ever seen.
    if (source != m_bySource.end() && --source->second == 0)
        m_bySource.erase(source);
    // Last, since the key and host used above live in this entry.
    m_byLocal.erase(it);
}

void ZnUdpStreamHalfOpenTable::Remove(uint32_t localId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_byLocal.find(localId);
    if (found != m_byLocal.end())
        EraseLocked(found);
}

size_t ZnUdpStreamHalfOpenTable::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_byLocal.size();
}

size_t ZnUdpStreamHalfOpenTable::GetSourceCount(std::span<const uint8_t> peer) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_bySource.find(SockAddrHostKey(peer));
    return found == m_bySource.end() ? 0 : found->second;
}

void ZnUdpStreamHalfOpenTable::Prune(const std::function<bool(uint32_t)>& waiting)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_byLocal.begin(); it != m_byLocal.end();) {
        auto next = std::next(it);
        // Runs under m_lock, which is not recursive, so the callback must not call back into this
        // table. The next iterator was taken first because erasing invalidates the current one.
        if (!waiting(it->first))
            EraseLocked(it);
        it = next;
    }
}
