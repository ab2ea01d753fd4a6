/*
 * Keeps the two counters that limit outgoing connects of a group of groups. A caller sets them
 * through the setters, and each connect that wants to begin then goes through TryBeginConnect,
 * which tests and updates both under one lock.
 */
#include "net/ZnWorkerConnectionGroup.h"

#include "core/ZnFormatUtils.h"

ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnectionGroup, CZnBaseConnectionGroup)
ZN_IMPLEMENT_DYNCREATE(CZnWorkerConnectionGroupGroup, CZnBaseConnectionGroupGroup)

int32_t CZnWorkerConnectionGroupGroup::GetWaitingCount() const {
    std::lock_guard<std::mutex> guard(m_countLock);
    return m_waitingCount;
}

void CZnWorkerConnectionGroupGroup::SetWaitingCount(int32_t count) {
    std::lock_guard<std::mutex> guard(m_countLock);
    m_waitingCount = count;
}

int32_t CZnWorkerConnectionGroupGroup::GetRemainingIntervalCount() const {
    std::lock_guard<std::mutex> guard(m_countLock);
    return m_remainingIntervalCount;
}

void CZnWorkerConnectionGroupGroup::SetRemainingIntervalCount(int32_t count) {
    std::lock_guard<std::mutex> guard(m_countLock);
    m_remainingIntervalCount = count;
}

bool CZnWorkerConnectionGroupGroup::TryBeginConnect(int32_t maxWaiting) {
    std::lock_guard<std::mutex> guard(m_countLock);
    // The limit itself still passes: with maxWaiting 2, none waiting and 3 allowances, three
    // connects begin and leave 3 waiting and 0 allowances.
    if (m_waitingCount > maxWaiting || m_remainingIntervalCount < 1)
        return false;
    ++m_waitingCount;
    --m_remainingIntervalCount;
    return true;
}

void CZnWorkerConnectionGroupGroup::DumpDetails(ZnStringList& lines, uint32_t flags) const {
    CZnBaseConnectionGroupGroup::DumpDetails(lines, flags);
    // The getters lock m_countLock themselves, and it is not recursive, so it must not be held
    // here.
    DumpNameValue(lines, u"Waiting Connection Count", FormatDecimal(GetWaitingCount()));
    DumpNameValue(lines, u"Remaining Interval Connection Count", FormatDecimal(GetRemainingIntervalCount()));
}
