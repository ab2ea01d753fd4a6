/*
 * Keeps a process-wide map from id to bytes behind one mutex. The map holds views only, so a
 * lookup hands back the registrant's own memory, not a copy.
 */
#include "core/ZnDataResource.h"

#include <map>
#include <mutex>

namespace {

struct Registry {
    std::mutex lock;
    std::map<int32_t, std::string_view> resources;
};

Registry& GetRegistry()
{
    // Built on the first call, so registrations made during static initialisation find it ready.
    static Registry registry;
    return registry;
}

} // namespace

void RegisterDataResource(int32_t id, std::string_view bytes)
{
    if (id < 1 || id > 65535)
        return;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.resources[id] = bytes;
}

bool FindDataResource(int32_t id, std::string_view& bytes)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    const auto found = registry.resources.find(id);
    if (found == registry.resources.end())
        return false;
    bytes = found->second;
    return true;
}
