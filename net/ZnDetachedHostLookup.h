#pragma once
// One host lookup that runs on a thread of its own, so that the thread that wants
// it never blocks on the name service and can end while a lookup still runs (the
// name service may take many seconds, or never answer). When the lookup ends it
// posts `doneMessage` (WPARAM: the cookie) to the thread that started it, unless
// that thread abandoned it first; an abandoned lookup's thread ends by itself once
// the name service answers, touching nothing but its own state.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "net/ZnHostLookup.h"
#include "platform/Message.h"

class ZnDetachedHostLookup {
public:
    // Starts LookupHost(name, port, family) on a new detached thread. Null when no
    // thread could be started.
    static std::shared_ptr<ZnDetachedHostLookup> Start(std::u16string name, int32_t port, int32_t family,
                                                       uint32_t notifyThreadId, uint32_t doneMessage,
                                                       platform::WPARAM cookie);

    // The outcome, once the lookup ended (the done message says so); nothing before.
    std::optional<ZnHostLookupResult> TakeResult();
    // No message is posted after this returns; nothing is waited for.
    void Abandon();

    ZnDetachedHostLookup(uint32_t notifyThreadId, uint32_t doneMessage, platform::WPARAM cookie)
        : m_notifyThreadId(notifyThreadId), m_doneMessage(doneMessage), m_cookie(cookie) {}

private:
    void Finish(ZnHostLookupResult result);

    const uint32_t m_notifyThreadId;
    const uint32_t m_doneMessage;
    const platform::WPARAM m_cookie;
    std::mutex m_lock;
    bool m_abandoned = false;
    std::optional<ZnHostLookupResult> m_result;
};
