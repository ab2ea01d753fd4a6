#pragma once
// The test node's Kad thread: the program's own, started as if the node had been
// up for an hour, so that the other nodes of a test take it into their routing
// tables at once instead of after the uptime a new node must show first. Calls
// from the driver run on it (RunAndWait), for commands that read its state.
//
// With VELMORA_TEST_KAD_NAT="<IPv4 address> <port>..." in its environment, the
// node's own record is that of a node behind NAT: its local address is the one
// given (a private address nobody reaches), and its outer address, where it
// listens, comes with its own UDP port and the ports given, as others would have
// seen it through a router that maps it anew now and then.
#include <functional>
#include <string>
#include <vector>

#include "kad/ZnKadNetThread.h"

class CZnTestNodeKad : public CZnKadNetThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnTestNodeKad)

public:
    static constexpr int64_t kAnnouncedUptime = 3600;
    // A thread message outside the program's ids.
    static constexpr platform::UINT kCallMessage = 0xB7B0;

    using Call = std::function<void(CZnTestNodeKad&)>;
    // Runs `call` on the running node's Kad thread and waits for it at most
    // `waitMs`; false when there is none or it did not run in time.
    static bool RunAndWait(Call call, int32_t waitMs);
    // The database thread's dump lines, asked for from this thread, which takes the
    // answer; false when there is no answer within `waitMs`.
    static bool DumpDatabase(std::vector<std::u16string>& lines, int32_t waitMs);

    bool InternalStart() override;
    // The own record as behind NAT, when the environment asks for it.
    void ApplyNatRecord();
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
};
