/*
 * Pairs fixed resource ids with built-in file names and registers the bytes of each file that is
 * found; a name that is not found is skipped silently.
 */
#include "core/ZnBuiltInDataResources.h"

#include "core/ZnDataResource.h"
#include "resources/ZnResources.h"

#include <cstdint>

namespace {

struct DataResource {
    int32_t id;
    const char* fileName;
};

constexpr DataResource kDataResources[] = {
    {40002, "settings.ini"},
    {40003, "kn.dat"},
};

} // namespace

void RegisterBuiltInDataResources() {
    for (const DataResource& resource : kDataResources)
        if (const auto bytes = FindBuiltInResource(resource.fileName))
            RegisterDataResource(resource.id, *bytes);
}
