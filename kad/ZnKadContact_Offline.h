#pragma once
// A contact found unreachable, with the time since when.
#include "kad/ZnKadContact.h"

#include <cstdint>

class CZnKadContact_Offline : public CZnKadContact {
    ZN_DECLARE_RUNTIME_CLASS(CZnKadContact_Offline)

public:
    int64_t GetOfflineTime() const { return m_offlineTime; }
    void SetOfflineTime(int64_t seconds) { m_offlineTime = seconds; }

private:
    int64_t m_offlineTime = 0; // seconds since 1970-01-01 UTC
};
