#pragma once
// Watches this machine's unicast addresses and tells the comm pool
// (MSG_NOTIFY_ADDR_CHANGED_REQUEST with a CZnParamMessageWithAddressLists) whenever
// they differ from what it told last. Changes are noticed on a netlink route
// socket that the thread reads, without blocking, once a second (TIMER_REPORT_ADDRESSES); the
// lists follow the gateway rule of ReadLocalAddresses. Reports go out only while
// the global module runs; until the first one has gone, each tick tries again.
#include "core/ZnCustomThread.h"
#include "net/ZnLocalAddresses.h"

#include <cstdint>

class CZnNotifyAddrChangeThread : public CZnCustomThread {
    ZN_DECLARE_RUNTIME_CLASS(CZnNotifyAddrChangeThread)
public:
    static constexpr platform::UINT_PTR TIMER_REPORT_ADDRESSES = 105;
    static constexpr platform::UINT kReportPeriodMs = 1000;

    CZnNotifyAddrChangeThread() = default;
    ~CZnNotifyAddrChangeThread() override;

    // The thread that gets the reports (the comm pool); set before the start.
    void SetReportThreadId(uint32_t threadId) { m_reportThreadId = threadId; }

    // Reads the addresses, tries a first report and opens the change socket; fails
    // when the socket cannot be opened.
    bool InitInstance() override;
    uint32_t ExitInstance() override;
    bool ProcessWindowMessage(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                              platform::LPARAM lParam, platform::LRESULT& result, uint32_t mapId) override;
    platform::LRESULT OnTimer(platform::UINT message, platform::UINT_PTR timerId, platform::LPARAM lParam,
                              bool& handled) override;

private:
    bool ArmNotification();
    void DisarmNotification();
    // True when the change socket had news (or lost some, which counts as news).
    bool DrainNotification();
    void ReadAddresses();
    void TryReport();
    static bool IsProgramRunning();

    uint32_t m_reportThreadId = 0;
    ZnLocalAddressLists m_current;
    ZnLocalAddressLists m_reported;
    int m_notificationFd = -1;
    bool m_changeSeen = false;
    bool m_reportedOnce = false;
};
