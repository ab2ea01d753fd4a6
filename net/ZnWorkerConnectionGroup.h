#pragma once
// The comm pool's connection groups and groups of groups. A group of groups of
// outgoing connections also limits how many connects may wait and begin per pass.
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "net/ZnBaseConnectionGroup.h"
#include "net/ZnBaseConnectionGroupGroup.h"

class CZnWorkerConnectionGroup : public CZnBaseConnectionGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnectionGroup)
};

class CZnWorkerConnectionGroupGroup : public CZnBaseConnectionGroupGroup {
    ZN_DECLARE_RUNTIME_CLASS(CZnWorkerConnectionGroupGroup)

public:
    // Connects in STATE_CONNECT_WAIT at the last count, and connects that may still
    // begin before the next pass. Steps of connections under different locks share
    // them, so a lock of their own guards them.
    int32_t GetWaitingCount() const;
    void SetWaitingCount(int32_t count);
    int32_t GetRemainingIntervalCount() const;
    void SetRemainingIntervalCount(int32_t count);
    // Takes one allowance and counts one more waiting connect, when at most
    // `maxWaiting` wait and an allowance is left; false changes nothing.
    bool TryBeginConnect(int32_t maxWaiting);

    // Calls `visit(T*)` for every connection of class T, group by group under each
    // group's lock (the lock of its connections). A visit that returns false ends
    // the walk; the result is false then.
    template <class T, class Visit>
    bool ForEachConnection(Visit&& visit);

    void DumpDetails(ZnStringList& lines, uint32_t flags) const override;

private:
    mutable std::mutex m_countLock;
    int32_t m_waitingCount = 0;
    int32_t m_remainingIntervalCount = 0;
};

template <class T, class Visit>
bool CZnWorkerConnectionGroupGroup::ForEachConnection(Visit&& visit) {
    for (CZnBaseConnectionGroup* group : GetGroups()) {
        std::lock_guard<std::recursive_mutex> guard(group->GetLock());
        for (CZnObject* item = group->GetFirstChild(); item; item = group->GetNextChild(item)) {
            T* connection = DynamicDownCast<T>(item);
            if (!connection)
                continue;
            if constexpr (std::is_same_v<decltype(visit(connection)), bool>) {
                if (!visit(connection))
                    return false;
            } else {
                visit(connection);
            }
        }
    }
    return true;
}
