#pragma once
// The application module object of the user-interface threads: the map from a
// thread's id to its message loop, so that a window made on such a thread finds
// the loop to add its message filters and idle handlers.
#include <cstdint>
#include <map>
#include <mutex>

class ZnMessageLoop;

class ZnAtlModule {
public:
    bool AddMessageLoop(ZnMessageLoop* loop); // for the calling thread
    bool RemoveMessageLoop();                 // of the calling thread
    ZnMessageLoop* GetMessageLoop(uint32_t threadId) const;
    size_t GetMessageLoopCount() const;

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, ZnMessageLoop*> m_loops;
};

// Built on first use.
ZnAtlModule& GetAtlModule();
