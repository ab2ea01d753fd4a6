#pragma once
// Stands in for the system's name service while it lives: every lookup that reaches
// the name service is counted and either answered with a loopback address, failed,
// or held until the stand-in is released (a resolver that never answers). Names the
// program must resolve without a name service never get here.
#include "core/ZnSockAddrUtils.h"
#include "net/ZnHostLookup.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace addr_test {

class NameServiceStandIn {
public:
    enum Mode { kAnswerLoopback, kFail, kHold };

    explicit NameServiceStandIn(Mode mode) {
        State& state = Shared();
        std::lock_guard<std::mutex> guard(state.lock);
        state.mode = mode;
        state.names.clear();
        state.released = false;
        m_previous = SetNameServiceLookup(&Lookup);
    }
    ~NameServiceStandIn() {
        Release();
        SetNameServiceLookup(m_previous);
    }
    NameServiceStandIn(const NameServiceStandIn&) = delete;
    NameServiceStandIn& operator=(const NameServiceStandIn&) = delete;

    // Held lookups end (with a failure); later ones fail at once.
    static void Release() {
        State& state = Shared();
        std::lock_guard<std::mutex> guard(state.lock);
        state.released = true;
        state.changed.notify_all();
    }
    // The names that reached the name service, in order.
    static std::vector<std::string> Names() {
        State& state = Shared();
        std::lock_guard<std::mutex> guard(state.lock);
        return state.names;
    }
    // Waits (bounded) until `count` lookups reached the name service.
    static bool WaitForLookups(size_t count, std::chrono::milliseconds wait = std::chrono::seconds(10)) {
        State& state = Shared();
        std::unique_lock<std::mutex> guard(state.lock);
        return state.changed.wait_for(guard, wait, [&] { return state.names.size() >= count; });
    }

private:
    struct State {
        std::mutex lock;
        std::condition_variable changed;
        Mode mode = kFail;
        bool released = false;
        std::vector<std::string> names;
    };
    // Never destroyed: a held lookup's thread may still run at the end of the process.
    static State& Shared() {
        static State* state = new State;
        return *state;
    }

    static ZnHostLookupResult Lookup(const std::string& name, int32_t port, int32_t family) {
        State& state = Shared();
        std::unique_lock<std::mutex> guard(state.lock);
        state.names.push_back(name);
        state.changed.notify_all();
        ZnHostLookupResult result;
        if (state.mode == kHold)
            state.changed.wait(guard, [&] { return state.released; });
        if (state.mode == kAnswerLoopback && !state.released) {
            result.resolved = true;
            static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
            result.address = family == kSockAddrFamilyIpv6 ? MakeIpv6SockAddr(kLoopback6, uint16_t(port))
                                                           : MakeIpv4SockAddr(0x7F000001u, uint16_t(port));
            return result;
        }
        result.errorCode = kZnWsaHostNotFound;
        return result;
    }

    ZnNameServiceLookup m_previous = nullptr;
};

} // namespace addr_test
