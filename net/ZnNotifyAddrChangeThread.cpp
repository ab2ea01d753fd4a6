/*
 * Reports address changes by comparing full readings rather than by interpreting kernel events. A
 * netlink event or a request message only raises a flag; a timer tick clears it, reads the lists
 * again and posts them if they differ from the last report. The socket is opened in InitInstance
 * and polled in OnTimer. The report thread id has to be set before the start, as nothing is sent
 * while it is 0.
 */
#include "net/ZnNotifyAddrChangeThread.h"

#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "net/ZnConnectionProtocol.h"
#include "net/ZnParamMessageWithAddressLists.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

ZN_IMPLEMENT_DYNCREATE(CZnNotifyAddrChangeThread, CZnCustomThread)

CZnNotifyAddrChangeThread::~CZnNotifyAddrChangeThread() {
    // The thread must have ended before the descriptor it reads is closed.
    StopThread();
    DisarmNotification();
}

bool CZnNotifyAddrChangeThread::IsProgramRunning() {
    return GetGlobalModuleThread().GetState() == CZnBaseModuleThread::kRunning;
}

bool CZnNotifyAddrChangeThread::InitInstance() {
    if (!CZnCustomThread::InitInstance())
        return false;
    // Armed before the first reading, so that no change falls between the two.
    if (!ArmNotification())
        return false;
    ReadAddresses();
    TryReport();
    return SetTimer(TIMER_REPORT_ADDRESSES, kReportPeriodMs) != 0;
}

uint32_t CZnNotifyAddrChangeThread::ExitInstance() {
    DisarmNotification();
    return CZnCustomThread::ExitInstance();
}

bool CZnNotifyAddrChangeThread::ProcessWindowMessage(platform::HWND hwnd, platform::UINT message,
                                                     platform::WPARAM wParam, platform::LPARAM lParam,
                                                     platform::LRESULT& result, uint32_t mapId) {
    if (message == MSG_NOTIFY_ADDR_CHANGED_REQUEST) {
        // Several requests between two ticks lead to a single reading at the next one.
        m_changeSeen = true;
        return true;
    }
    return CZnCustomThread::ProcessWindowMessage(hwnd, message, wParam, lParam, result, mapId);
}

platform::LRESULT CZnNotifyAddrChangeThread::OnTimer(platform::UINT message, platform::UINT_PTR timerId,
                                                     platform::LPARAM lParam, bool& handled) {
    if (timerId != TIMER_REPORT_ADDRESSES)
        return CZnCustomThread::OnTimer(message, timerId, lParam, handled);
    // The global module may not have been running at the first attempt; this tries again with the
    // lists already held.
    if (!m_reportedOnce)
        TryReport();
    // Drained even when a request has already set the flag, so old events do not cause another
    // reading a tick later.
    if (DrainNotification())
        m_changeSeen = true;
    if (m_changeSeen) {
        m_changeSeen = false;
        ReadAddresses();
        TryReport();
    }
    return 0;
}

bool CZnNotifyAddrChangeThread::ArmNotification() {
    if (m_notificationFd >= 0)
        return true;
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (fd < 0)
        return false;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    // Links going up or down and routes coming or going change the lists as much
    // as addresses do.
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0) {
        close(fd);
        return false;
    }
    m_notificationFd = fd;
    return true;
}

void CZnNotifyAddrChangeThread::DisarmNotification() {
    if (m_notificationFd < 0)
        return;
    close(m_notificationFd);
    // ExitInstance and the destructor both come here; -1 keeps the second call from closing a
    // descriptor number that was since reused.
    m_notificationFd = -1;
}

bool CZnNotifyAddrChangeThread::DrainNotification() {
    if (m_notificationFd < 0)
        return false;
    bool news = false;
    alignas(nlmsghdr) char buffer[8192];
    for (;;) {
        // The bytes are not parsed, so a message cut to the buffer size still counts as news. The
        // loop empties the queue and ends when recv would block.
        const ssize_t received = recv(m_notificationFd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (received > 0) {
            news = true;
            continue;
        }
        if (received < 0 && errno == EINTR)
            continue;
        // ENOBUFS: the kernel dropped notifications; something changed.
        if (received < 0 && errno == ENOBUFS) {
            news = true;
            continue;
        }
        return news;
    }
}

void CZnNotifyAddrChangeThread::ReadAddresses() { m_current = ReadLocalAddresses(); }

void CZnNotifyAddrChangeThread::TryReport() {
    if (m_reportThreadId == 0 || !IsProgramRunning())
        return;
    // Both start empty, so a machine with no qualifying address sends nothing at first; an address
    // that goes and returns between two readings sends nothing either.
    if (m_current == m_reported)
        return;
    m_reported = m_current;
    auto report = std::make_unique<CZnParamMessageWithAddressLists>();
    report->GetIpv4List() = m_current.ipv4;
    report->GetIpv6List() = m_current.ipv6;
    PostProtocolMessage(m_reportThreadId, MSG_NOTIFY_ADDR_CHANGED_REQUEST, std::move(report));
    m_reportedOnce = true;
}
