#pragma once
// How many channels each owner has registered in tb_file (configuration records not
// counted), owners told apart ignoring case as their configuration ids are. Read
// from the table at most once a minute, and counted up by the registrations in
// between, so that a registration needs no scan of the table.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

class ZnDbConnection;

class ZnDbOwnerCounts {
public:
    static constexpr int64_t kReloadSeconds = 60;

    // The owner's count into `count`; false when the table cannot be read.
    bool Count(ZnDbConnection& db, std::u16string_view owner, int64_t now, int32_t& count);
    // One more channel of the owner was registered.
    void Add(std::u16string_view owner);
    // One channel of the owner was deleted.
    void Remove(std::u16string_view owner);
    void Invalidate() { m_loaded = false; }

private:
    bool Reload(ZnDbConnection& db, int64_t now);

    std::unordered_map<std::u16string, int32_t> m_counts;
    int64_t m_lastReload = 0;
    bool m_loaded = false;
};
