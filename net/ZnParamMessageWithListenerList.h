#pragma once
// The comm pool's answer to MSG_LIST_LISTENERS_REQUEST (sent once no listener is
// still in its first listen steps): PARAM_RESULT = 0, then one record per listener
// that its settings section made.
#include "core/ZnParamMessage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct ZnListenerState {
    enum State : int32_t {
        kListening = 1,
        kClosed = 2,    // could bind no port of its range
        kDelayed = 3,   // waits for its start delay
        kResolving = 4, // waits for the look-up of its address
        kUnresolved = 5,  // its address could not be looked up
    };
    int32_t ipVersion = 0;    // 4 or 6
    bool tcp = true;          // else UDP
    uint32_t servicesMask = 0;
    std::u16string listenAddress;  // empty: every address
    int32_t lowestPort = 0;
    int32_t highestPort = 0;
    uint16_t boundPort = 0;   // while listening
    State state = kClosed;

    bool HasService(int32_t service) const { return ((servicesMask >> (service - 1)) & 1u) != 0; }
};
// The host a client on this machine uses for a listener (IPv6 in brackets): a
// loopback address for a listener on every address or on "localhost", else the
// address it listens on.
std::u16string LocalClientHost(int32_t ipVersion, std::u16string_view listenAddress);

class CZnParamMessageWithListenerList : public CZnParamMessage {
public:
    CZnParamMessageWithListenerList() = default;
    ~CZnParamMessageWithListenerList() override;

    std::vector<ZnListenerState>& GetListeners() { return m_listeners; }
    const std::vector<ZnListenerState>& GetListeners() const { return m_listeners; }

private:
    std::vector<ZnListenerState> m_listeners;
};
