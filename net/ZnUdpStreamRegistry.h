#pragma once
// The stream engines of the comm pool's reliable UDP streams, by the object index of
// their worker connection. An engine is used only under its connection's lock; the
// registry itself has a lock of its own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "net/ZnUdpStream.h"

class ZnUdpStreamRegistry {
public:
    std::shared_ptr<ZnUdpStream> Find(uint32_t connectionIndex) const;
    void Add(uint32_t connectionIndex, std::shared_ptr<ZnUdpStream> stream);
    void Remove(uint32_t connectionIndex);
    // Forgets engines whose connection `alive` no longer finds.
    void Prune(const std::function<bool(uint32_t)>& alive);
    size_t GetCount() const;

private:
    mutable std::mutex m_lock;
    std::map<uint32_t, std::shared_ptr<ZnUdpStream>> m_streams;
};
