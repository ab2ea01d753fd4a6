#include "net/ZnUdpStreamTimerList.h"

void ZnUdpStreamTimerList::Join(uint32_t index)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_indices.insert(index);
    }
    // After the insert: a timer that holds itself meanwhile sees the stream.
    if (m_joined)
        m_joined();
}

void ZnUdpStreamTimerList::Leave(uint32_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_indices.erase(index);
}

std::vector<uint32_t> ZnUdpStreamTimerList::Snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<uint32_t>(m_indices.begin(), m_indices.end());
}

bool ZnUdpStreamTimerList::IsEmpty() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_indices.empty();
}
