/*
 * Formats GUIDs as text and keeps the process-wide map from GUID to name. Registering and looking
 * up both go through AccessGuidName, which locks the table exclusively to store and shared to
 * read, so lookups can run side by side.
 */
#include "core/ZnGuidNames.h"

#include "platform/Format.h"

#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <tuple>

namespace {

// Orders by the three integer fields, then by the bytes of data4, so two GUIDs share a map entry
// exactly when operator== holds.
struct GuidLess {
    bool operator()(const ZnGuid& a, const ZnGuid& b) const {
        return std::tie(a.data1, a.data2, a.data3) < std::tie(b.data1, b.data2, b.data3) ||
               (std::tie(a.data1, a.data2, a.data3) == std::tie(b.data1, b.data2, b.data3) &&
                std::memcmp(a.data4, b.data4, sizeof a.data4) < 0);
    }
};

struct NameTable {
    std::shared_mutex lock;
    std::map<ZnGuid, std::u16string, GuidLess> names;
};

// Built on first call, so names can be registered even during static initialisation.
NameTable& Names() {
    static NameTable table;
    return table;
}

} // namespace

std::u16string GuidToString(const ZnGuid& g) {
    return platform::Format(u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                            g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                            g.data4[7]);
}

void RegisterGuidName(const ZnGuid& guid, std::u16string_view name) {
    std::u16string copy(name);
    AccessGuidName(copy, guid, true);
}

bool AccessGuidName(std::u16string& name, const ZnGuid& guid, bool set) {
    NameTable& table = Names();
    if (set) {
        std::unique_lock lock(table.lock);
        table.names[guid] = name;
        return true;
    }
    std::shared_lock lock(table.lock);
    const auto it = table.names.find(guid);
    if (it == table.names.end())
        return false;
    // Copied under the lock, as a later store may overwrite the entry.
    name = it->second;
    return true;
}

std::u16string GetGuidName(const ZnGuid& guid) {
    std::u16string name;
    return AccessGuidName(name, guid, false) ? name : std::u16string();
}
