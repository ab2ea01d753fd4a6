#pragma once
// What the console says about the listeners once they are open: one line per kind
// of listener that listens, and why no peer can reach this node when none can.
#include "net/ZnParamMessageWithListenerList.h"

#include <string>
#include <vector>

class ZnAppProfile;

// "peers TCP: 0.0.0.0:31234, [::]:31234", "peers UDP: ...", "local player server:
// http://127.0.0.1:15900" (the base URL a local player uses), "Flash player server:
// localhost:15700", "web server: ..." for the kinds that have at least one
// listening listener, in that order.
std::vector<std::string> FormatListenerLines(const std::vector<ZnListenerState>& listeners);

// Empty when a peer-sharing listener listens; otherwise why none does.
std::string ExplainMissingPeerListener(const std::vector<ZnListenerState>& listeners, const ZnAppProfile& profile);

// Asks the running comm pool for its listeners and waits on the calling thread's
// queue for the answer.
enum class ZnListenerListResult {
    kReceived,
    kNoCommPool,  // the network module does not run
    kQuit,        // WM_QUIT came first
};
ZnListenerListResult RequestListenerList(std::vector<ZnListenerState>& listeners);
