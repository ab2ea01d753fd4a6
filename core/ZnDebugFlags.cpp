#include "core/ZnDebugFlags.h"

#include <mutex>

namespace {

// Both live until the process ends: objects that static clean-up destroys at exit
// may still raise a flag after this file's statics would have been destroyed.
std::mutex& RegistryLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

std::vector<ZnDebugFlagSite*>& Registry() {
    static std::vector<ZnDebugFlagSite*>* const sites = new std::vector<ZnDebugFlagSite*>;
    return *sites;
}

std::atomic<ZnDebugFlagHook> g_hook{nullptr};

} // namespace

void RaiseDebugFlag(ZnDebugFlagSite& site) {
    site.count.fetch_add(1, std::memory_order_relaxed);
    if (site.raised.exchange(true, std::memory_order_acq_rel))
        return;
    {
        std::lock_guard lock(RegistryLock());
        Registry().push_back(&site);
    }
    if (const ZnDebugFlagHook hook = g_hook.load(std::memory_order_acquire))
        hook(site.file, site.line, site.text);
}

std::vector<ZnDebugFlagRecord> GetRaisedDebugFlags() {
    std::lock_guard lock(RegistryLock());
    std::vector<ZnDebugFlagRecord> out;
    out.reserve(Registry().size());
    for (const ZnDebugFlagSite* site : Registry())
        out.push_back({site->file, site->line, site->text, site->count.load(std::memory_order_relaxed)});
    return out;
}

size_t GetRaisedDebugFlagCount() {
    std::lock_guard lock(RegistryLock());
    return Registry().size();
}

void SetDebugFlagHook(ZnDebugFlagHook hook) { g_hook.store(hook, std::memory_order_release); }
