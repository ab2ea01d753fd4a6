/*
 * Gives each class record an index and a byte map with a 1 at its own index and at those of its
 * bases, direct or indirect. Because bases are registered first, a new map can be filled by
 * copying the finished maps of the direct bases. Offsets are found separately, by walking the base
 * entries.
 */
#include "core/ZnRuntimeClass.h"

#include <mutex>

#include "platform/Utf.h"

namespace {
// Guards the class counter while a record's map is built.
std::mutex& RegistryLock() {
    // Being local, the mutex exists on first use, even when a record is built during static
    // initialisation.
    static std::mutex lock;
    return lock;
}
int32_t g_classCounter = 0;
} // namespace

ZnRuntimeClass::ZnRuntimeClass(const char* name, std::vector<ZnBaseClassEntry> bases, ZnObjectFactory factory)
    : m_name(name), m_wideName(platform::Utf8ToUtf16(name)), m_bases(std::move(bases)), m_factory(factory) {
    if (m_bases.empty() || m_bases.back().baseClass != nullptr)
        m_bases.push_back({nullptr, 0});
    BuildKindMap();
}

void ZnRuntimeClass::BuildKindMap() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    if (!m_kindMap.empty())
        return;
    // Indexes start at 1. A root with index 1 has the map {0,1}; a class derived from it with
    // index 3 gets {0,1,0,1}.
    const int32_t index = ++g_classCounter;
    std::vector<uint8_t> map(static_cast<size_t>(index) + 1, 0);
    map[index] = 1;
    for (const ZnBaseClassEntry& entry : m_bases) {
        if (!entry.baseClass)
            continue;
        const std::vector<uint8_t>& baseMap = entry.baseClass->m_kindMap;
        for (size_t j = 0; j < baseMap.size() && j < map.size(); ++j)
            if (baseMap[j])
                map[j] = 1;
    }
    m_kindMap = std::move(map);
    m_index = index;
}

bool ZnRuntimeClass::FindBaseOffset(const ZnRuntimeClass* wanted, int32_t& offset) const {
    if (!wanted)
        return false;
    if (wanted == this) {
        offset = 0;
        return true;
    }
    for (const ZnBaseClassEntry& entry : m_bases) {
        int32_t below = 0;
        if (entry.baseClass && entry.baseClass->FindBaseOffset(wanted, below)) {
            // Offsets add up along the path: a base at 16 that holds the wanted class at 8 gives
            // 24.
            offset = entry.offset + below;
            return true;
        }
    }
    return false;
}

void* ZnRuntimeClass::CreateObjectAs(const ZnRuntimeClass* wanted) const {
    int32_t offset = 0;
    // The offset is looked up before the factory runs, so a wrong class leaves no object behind.
    if (!m_factory || !FindBaseOffset(wanted, offset))
        return nullptr;
    void* object = m_factory();
    return object ? static_cast<char*>(object) + offset : nullptr;
}

int32_t ZnRuntimeClass::RegisteredCount() {
    std::lock_guard<std::mutex> guard(RegistryLock());
    return g_classCounter;
}
