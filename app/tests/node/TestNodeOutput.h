#pragma once
// The test node's standard output: one line per event or answer, written whole
// and flushed at once, from whichever thread has something to say.
#include <cstdio>
#include <mutex>
#include <string>

inline void TestNodeSay(const std::string& line) {
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard(lock);
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}
