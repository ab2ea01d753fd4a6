/*
 * Fetches the state of the network listeners from the comm pool's thread and puts such a list into
 * words. RequestListenerList posts a request and waits on the caller's own message queue for the
 * answer. FormatListenerLines tells where the listeners can be reached, and
 * ExplainMissingPeerListener tells why none serves peers; both work on a list handed to them and
 * ask no other thread.
 */
#include "app/ZnListenerReport.h"

#include "app/ZnSettingsFiles.h"
#include "core/ZnAppProfile.h"
#include "core/ZnBaseModuleThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnListenConnectionHelper.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "net/ZnConnectionProtocol.h"
#include "platform/Message.h"
#include "platform/MessageQueue.h"
#include "platform/Path.h"
#include "platform/Thread.h"
#include "platform/Utf.h"

#include <algorithm>

namespace {

std::string HostText(const ZnListenerState& listener) {
    if (listener.listenAddress.empty())
        return listener.ipVersion == 6 ? "[::]" : "0.0.0.0";
    const std::string host = platform::Utf16ToUtf8(listener.listenAddress);
    // Only an IPv6 address holds a colon. The brackets keep it apart from the port that follows:
    // "::1" becomes "[::1]", then ":8080".
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// The address a local client uses: a loopback address for listeners on every
// address or on "localhost".
std::string LocalHostText(const ZnListenerState& listener) {
    return platform::Utf16ToUtf8(LocalClientHost(listener.ipVersion, listener.listenAddress));
}

struct Kind {
    const char* label;
    bool tcp;
    int32_t service;
    const char* scheme;  // a base URL for local clients, or null: the address as it listens
};
// The order here is the order of the lines. A listener with several services shows up under each
// matching kind, and service 2 is split by protocol.
constexpr Kind kKinds[] = {
    {"peers TCP", true, 2, nullptr},
    {"peers UDP", false, 2, nullptr},
    {"local player server", true, 4, "http://"},
    {"Flash player server", true, 5, nullptr},
    {"web server", true, 3, nullptr},
};

std::string PortRangeText(const ZnListenerState& listener) {
    return std::to_string(listener.lowestPort) + "-" + std::to_string(listener.highestPort);
}

std::string WhyNotListening(const ZnListenerState& listener) {
    switch (listener.state) {
    case ZnListenerState::kDelayed: return " waits for its start delay";
    case ZnListenerState::kResolving: return " waits for the look-up of its address";
    case ZnListenerState::kUnresolved: return " could not look up its address";
    // The caller has already dealt with kListening, so this covers the remaining states, where no
    // port of the range was bound.
    default: return " could bind no port of " + PortRangeText(listener);
    }
}

} // namespace

std::vector<std::string> FormatListenerLines(const std::vector<ZnListenerState>& listeners) {
    std::vector<std::string> lines;
    for (const Kind& kind : kKinds) {
        // Listeners of both IP versions on "localhost" read the same: each
        // address is named once.
        std::vector<std::string> named;
        for (const ZnListenerState& listener : listeners) {
            if (listener.tcp != kind.tcp || !listener.HasService(kind.service) ||
                listener.state != ZnListenerState::kListening)
                continue;
            const std::string address = (kind.scheme ? kind.scheme + LocalHostText(listener) : HostText(listener)) +
                                        ":" + std::to_string(listener.boundPort);
            if (std::find(named.begin(), named.end(), address) == named.end())
                named.push_back(address);
        }
        std::string where;
        for (const std::string& address : named)
            where += (where.empty() ? "" : ", ") + address;
        // A kind with no listening entry gives no line, so the result can be empty.
        if (!where.empty())
            lines.push_back(std::string(kind.label) + ": " + where);
    }
    return lines;
}

std::string ExplainMissingPeerListener(const std::vector<ZnListenerState>& listeners, const ZnAppProfile& profile) {
    std::string closed;
    for (const ZnListenerState& listener : listeners) {
        if (!listener.HasService(2))
            continue;
        // One listening peer listener, TCP or UDP, is enough: the empty text means there is
        // nothing to explain, even when others failed.
        if (listener.state == ZnListenerState::kListening)
            return {};
        closed += closed.empty() ? "" : ", ";
        // Gives for example "TCP over IPv4 could bind no port of 6881-6889, UDP over IPv4 waits
        // for its start delay".
        closed += std::string(listener.tcp ? "TCP" : "UDP") + " over IPv" + std::to_string(listener.ipVersion) +
                  WhyNotListening(listener);
    }
    // Held until the function returns, as the settings path and the IP availability are both read
    // from the profile.
    const auto guard = profile.LockForReading();
    const std::string settings = platform::ToOsPath(profile.GetIniPath());
    if (!closed.empty())
        return "no peer listener: " + closed;
    std::string why = "no peer listener: no peer-sharing section of " + settings + " (";
    bool first = true;
    for (std::string_view section : kPeerSharingSections) {
        why += first ? "" : ", ";
        // The marker is 13 characters long with its single backslash, so a section ending in
        // "NetListeners\Abc" is shown as "Abc". Each section in the list must contain the marker.
        why += section.substr(section.rfind("NetListeners\\") + 13);
        first = false;
    }
    why += ") is enabled with a valid protocol, services and port range";
    if (!profile.IsIpv4Available() && !profile.IsIpv6Available())
        why += ", and neither IPv4 nor IPv6 is available";
    return why;
}

// `listeners` is changed only when the result is kReceived.
ZnListenerListResult RequestListenerList(std::vector<ZnListenerState>& listeners) {
    platform::MSG msg{};
    // The answer is posted to this thread, so the queue has to exist before the request leaves.
    platform::PeekMessageW(&msg, 0, 0, 0, platform::PM_NOREMOVE);  // makes this thread's queue
    const CZnBaseModuleThread* commPool = GetGlobalModuleThread().GetModule(CZnGlobalModuleThread::kCommPool);
    const uint32_t commPoolThread = commPool ? commPool->GetThreadId() : 0;
    if (commPoolThread == 0)
        return ZnListenerListResult::kNoCommPool;
    auto request = std::make_unique<CZnParamMessage>();
    request->SetParamUInt(PARAM_REPLY_THREAD, platform::GetCurrentThreadId());
    if (!PostProtocolMessage(commPoolThread, MSG_LIST_LISTENERS_REQUEST, std::move(request)))
        return ZnListenerListResult::kNoCommPool;
    // Waits without a time limit. Both a quit message and an error of GetMessageW end the loop and
    // give kQuit.
    while (platform::GetMessageW(&msg, 0, 0, 0) > 0) {
        // Other messages are taken off the queue and dropped, so call this on a thread that has no
        // windows or other messages to serve.
        if (msg.message != static_cast<platform::UINT>(MSG_LIST_LISTENERS_RESPONSE))
            continue;
        // Takes over the message body, so one of another type is freed here and the wait goes on.
        std::unique_ptr<CZnParamMessage> body = TakeProtocolMessage(msg.wParam);
        if (const auto* list = dynamic_cast<const CZnParamMessageWithListenerList*>(body.get())) {
            listeners = list->GetListeners();
            return ZnListenerListResult::kReceived;
        }
    }
    return ZnListenerListResult::kQuit;
}
