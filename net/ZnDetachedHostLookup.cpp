#include "net/ZnDetachedHostLookup.h"

#include "core/ZnBaseThread.h"

#include <system_error>
#include <thread>

std::shared_ptr<ZnDetachedHostLookup> ZnDetachedHostLookup::Start(std::u16string name, int32_t port, int32_t family,
                                                                  uint32_t notifyThreadId, uint32_t doneMessage,
                                                                  platform::WPARAM cookie) {
    auto lookup = std::make_shared<ZnDetachedHostLookup>(notifyThreadId, doneMessage, cookie);
    try {
        // The thread shares the state, so an abandoned lookup still has it to write to.
        std::thread([lookup, name = std::move(name), port, family] {
            lookup->Finish(LookupHost(name, port, family));
        }).detach();
    } catch (const std::system_error&) {
        return nullptr;
    }
    return lookup;
}

void ZnDetachedHostLookup::Finish(ZnHostLookupResult result) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_abandoned)
        return;
    m_result = std::move(result);
    // Under the lock, so that an Abandon that returned has seen the last post.
    CZnBaseThread::PostToThreadId(m_notifyThreadId, m_doneMessage, m_cookie, 0);
}

std::optional<ZnHostLookupResult> ZnDetachedHostLookup::TakeResult() {
    std::lock_guard<std::mutex> guard(m_lock);
    return std::exchange(m_result, std::nullopt);
}

void ZnDetachedHostLookup::Abandon() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_abandoned = true;
}
