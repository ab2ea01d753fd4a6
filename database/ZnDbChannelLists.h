#pragma once
// The channel number lists that the database thread hands out: hot, normal,
// managed, all and owner configurations, reloaded from tb_file at most once a
// minute when a list is asked for.
#include "core/ZnArray.h"

#include <cstdint>

class ZnDbConnection;

class ZnDbChannelLists {
public:
    static constexpr int32_t kHotBudget = 100;
    static constexpr int32_t kManagedMax = 20;
    static constexpr int64_t kReloadSeconds = 60;
    // Managed: created or managed within 7 days; inactive: not active within 1 day.
    static constexpr int64_t kManagedSpan = 604800;
    static constexpr int64_t kInactiveSpan = 86400;

    // File set types of list requests.
    enum SetType : int32_t {
        kHot = 1,
        kConfiguration = 2,
        kNormal = 3,
        kInactive = 4,
        kManaged = 5,
        kStoreKeyword = 6,
        kAll = 7,
        kRegister = 8,
    };

    // Reloads when not loaded or older than a minute; true when the lists are usable.
    bool CheckReload(ZnDbConnection& db, int64_t now);
    // Copies the list of a set type; false (nothing copied) for a type without a list.
    bool Copy(int32_t setType, ZnIntArray& out) const;
    void Invalidate() { m_loaded = false; }

    bool IsLoaded() const { return m_loaded; }
    int64_t GetLastReloadTime() const { return m_lastReload; }
    int32_t GetReloadCount() const { return m_reloads; }
    const ZnIntArray& Hot() const { return m_hot; }
    const ZnIntArray& Normal() const { return m_normal; }
    const ZnIntArray& Managed() const { return m_managed; }
    const ZnIntArray& All() const { return m_all; }
    const ZnIntArray& Configuration() const { return m_configuration; }

private:
    bool Reload(ZnDbConnection& db, int64_t now);

    int64_t m_lastReload = 0;
    bool m_loaded = false;
    int32_t m_reloads = 0;
    ZnIntArray m_hot;
    ZnIntArray m_normal;
    ZnIntArray m_managed;
    ZnIntArray m_all;
    ZnIntArray m_configuration;
};
