#include "net/ZnUdpStreamHalfOpenTable.h"

ZnUdpStreamHalfOpenTable::Key ZnUdpStreamHalfOpenTable::MakeKey(std::span<const uint8_t> peer, uint32_t remoteId)
{
    return Key(std::string(reinterpret_cast<const char*>(peer.data()), peer.size()), remoteId);
}

uint32_t ZnUdpStreamHalfOpenTable::Find(std::span<const uint8_t> peer, uint32_t remoteId) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_byPeer.find(MakeKey(peer, remoteId));
    return found == m_byPeer.end() ? 0 : found->second;
}

bool ZnUdpStreamHalfOpenTable::Add(std::span<const uint8_t> peer, uint32_t remoteId, uint32_t localId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_byLocal.size() >= m_limit)
        return false;
    Key key = MakeKey(peer, remoteId);
    if (!m_byPeer.emplace(key, localId).second)
        return false;
    m_byLocal.emplace(localId, std::move(key));
    return true;
}

void ZnUdpStreamHalfOpenTable::Remove(uint32_t localId)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_byLocal.find(localId);
    if (found == m_byLocal.end())
        return;
    m_byPeer.erase(found->second);
    m_byLocal.erase(found);
}

size_t ZnUdpStreamHalfOpenTable::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_byLocal.size();
}

void ZnUdpStreamHalfOpenTable::Prune(const std::function<bool(uint32_t)>& waiting)
{
    std::lock_guard<std::mutex> lock(m_lock);
    for (auto it = m_byLocal.begin(); it != m_byLocal.end();) {
        if (waiting(it->first)) {
            ++it;
            continue;
        }
        m_byPeer.erase(it->second);
        it = m_byLocal.erase(it);
    }
}
