/*
 * Maps connection indexes to shared stream engines under one mutex. Find hands out a shared_ptr
 * copy, so an engine dropped by Remove or Prune lives until its last holder releases it.
 */
#include "net/ZnUdpStreamRegistry.h"

#include <vector>

std::shared_ptr<ZnUdpStream> ZnUdpStreamRegistry::Find(uint32_t connectionIndex) const
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto found = m_streams.find(connectionIndex);
    return found == m_streams.end() ? nullptr : found->second;
}

void ZnUdpStreamRegistry::Add(uint32_t connectionIndex, std::shared_ptr<ZnUdpStream> stream)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_streams[connectionIndex] = std::move(stream);
}

void ZnUdpStreamRegistry::Remove(uint32_t connectionIndex)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_streams.erase(connectionIndex);
}

void ZnUdpStreamRegistry::Prune(const std::function<bool(uint32_t)>& alive)
{
    // The ids are copied so that `alive` runs without m_lock held; it may then take other locks or
    // call this registry without deadlock.
    std::vector<uint32_t> ids;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (const auto& [id, stream] : m_streams)
            ids.push_back(id);
    }
    for (uint32_t id : ids)
        if (!alive(id))
            Remove(id);
}

size_t ZnUdpStreamRegistry::GetCount() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_streams.size();
}
