/*
 * Keeps a mutex-guarded set of stream indices and the tick at which it last became empty.
 */
#include "net/ZnUdpStreamTimerList.h"

#include "platform/Clock.h"

void ZnUdpStreamTimerList::Join(uint32_t index)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_indices.insert(index);
        m_everJoined = true;
    }
    // After the insert: a timer that holds itself meanwhile sees the stream.
    if (m_joined)
        m_joined();
}

void ZnUdpStreamTimerList::Leave(uint32_t index)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Leaving with an index that is not in the set must not restart the quiet period.
    if (m_indices.erase(index) != 0 && m_indices.empty())
        m_emptySince = platform::GetTickCount();
}

std::vector<uint32_t> ZnUdpStreamTimerList::Snapshot() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return std::vector<uint32_t>(m_indices.begin(), m_indices.end());
}

bool ZnUdpStreamTimerList::IsQuietFor(uint32_t ms, uint32_t now) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Unsigned subtraction survives a tick wrap: now 5 and m_emptySince 0xFFFFFFFB give 10.
    return m_indices.empty() && (!m_everJoined || now - m_emptySince >= ms);
}
