#pragma once
// Once-only debug flags: code that finds itself in a state that should be impossible
// raises a flag and goes on. Each flag site is recorded the first time it is raised (file,
// line, text) and counted every time; an optional hook (the dump writer) hears of the
// first raise of each site.
//
//   if (!thread) { ZN_DEBUG_FLAG("call stack of a thread without a thread object"); ... }
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

struct ZnDebugFlagSite {
    const char* file;
    int line;
    const char* text;
    std::atomic<bool> raised{false};
    std::atomic<uint32_t> count{0};
};

struct ZnDebugFlagRecord {
    std::string file;
    int line = 0;
    std::string text;
    uint32_t count = 0;
};

// Marks the site raised; records it and calls the hook the first time only.
void RaiseDebugFlag(ZnDebugFlagSite& site);

#define ZN_DEBUG_FLAG(text)                                              \
    do {                                                                 \
        static ZnDebugFlagSite zn_debug_flag_site{__FILE__, __LINE__, text}; \
        RaiseDebugFlag(zn_debug_flag_site);                              \
    } while (0)

// Every site raised so far, in the order of their first raise, with their counts.
std::vector<ZnDebugFlagRecord> GetRaisedDebugFlags();
size_t GetRaisedDebugFlagCount();

// Called once per site on its first raise, outside the registry's lock; nullptr for none.
using ZnDebugFlagHook = void (*)(const char* file, int line, const char* text);
void SetDebugFlagHook(ZnDebugFlagHook hook);
