#include "net/ZnNotifyAddrChangeThread.h"

#include "core/ZnMessageIds.h"
#include "core/ZnSockAddrUtils.h"
#include "net/ZnParamMessageWithAddressLists.h"
#include "net/tests/AddrTestUtil.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using addr_test::Bounded;
using addr_test::RecordingThread;
using addr_test::RunningGlobalModule;

// A network namespace of the test's own, deleted with the object.
class TestNetNamespace {
public:
    TestNetNamespace() : m_name("velmora-addr-" + std::to_string(getpid())) {
        Quiet("ip netns del " + m_name);
        m_created = Quiet("ip netns add " + m_name);
    }
    ~TestNetNamespace() {
        if (m_fd >= 0)
            close(m_fd);
        if (m_created)
            Quiet("ip netns del " + m_name);
    }
    TestNetNamespace(const TestNetNamespace&) = delete;
    TestNetNamespace& operator=(const TestNetNamespace&) = delete;

    bool Created() const { return m_created; }
    // Runs "ip -n <namespace> <arguments>".
    bool Ip(const std::string& arguments) { return Quiet("ip -n " + m_name + " " + arguments); }
    int Fd() {
        if (m_fd < 0)
            m_fd = open(("/var/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
        return m_fd;
    }

private:
    static bool Quiet(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

    std::string m_name;
    bool m_created = false;
    int m_fd = -1;
};

// The watcher with its thread moved into the namespace before it starts watching.
class WatcherInNamespace : public CZnNotifyAddrChangeThread {
public:
    explicit WatcherInNamespace(int namespaceFd) : m_namespaceFd(namespaceFd) {}
    ~WatcherInNamespace() override { StopThread(); }
    bool InitInstance() override {
        if (setns(m_namespaceFd, CLONE_NEWNET) != 0)
            return false;
        return CZnNotifyAddrChangeThread::InitInstance();
    }

private:
    int m_namespaceFd;
};

using addr_test::Texts;

struct Report {
    bool arrived = false;
    std::vector<std::string> ipv4;
    std::vector<std::string> ipv6;
};

Report NextReport(RecordingThread& pool) {
    RecordingThread::Received next = pool.Next();
    Report report;
    if (next.message != MSG_NOTIFY_ADDR_CHANGED_REQUEST || !next.body)
        return report;
    const auto* lists = dynamic_cast<const CZnParamMessageWithAddressLists*>(next.body.get());
    if (!lists)
        return report;
    report.arrived = true;
    report.ipv4 = Texts(lists->GetIpv4List());
    report.ipv6 = Texts(lists->GetIpv6List());
    EXPECT_EQ(lists->GetCount(), 0);  // the report carries no keys
    return report;
}

using Texts_ = std::vector<std::string>;

TEST(NotifyAddrChangeThread, ReportsAddressesOfGatewayInterfacesWhenTheyChangeInANamespace) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a network namespace";
    TestNetNamespace ns;
    if (!ns.Created())
        GTEST_SKIP() << "cannot make a network namespace here (ip netns add failed)";
    // A veth pair without IPv6 link-local addresses, so the lists hold only what
    // the test adds.
    ASSERT_TRUE(ns.Ip("link add x0 type veth peer name x1"));
    ASSERT_TRUE(ns.Ip("link set x0 addrgenmode none"));
    ASSERT_TRUE(ns.Ip("link set x1 addrgenmode none"));
    ASSERT_TRUE(ns.Ip("link set x0 up"));
    ASSERT_TRUE(ns.Ip("link set x1 up"));
    ASSERT_TRUE(ns.Ip("addr add 10.77.0.2/24 dev x0"));
    ASSERT_GE(ns.Fd(), 0);

    RunningGlobalModule global;
    ASSERT_TRUE(global.Started());
    RecordingThread pool(MSG_NOTIFY_ADDR_CHANGED_REQUEST, MSG_NOTIFY_ADDR_CHANGED_REQUEST);
    ASSERT_TRUE(pool.StartThread());
    WatcherInNamespace watcher(ns.Fd());
    watcher.SetReportThreadId(pool.GetThreadId());
    ASSERT_TRUE(watcher.StartThread());

    // An address without a default gateway is not reported; the gateway makes it count.
    ASSERT_TRUE(ns.Ip("route add default via 10.77.0.1"));
    Report report = NextReport(pool);
    ASSERT_TRUE(report.arrived);
    EXPECT_EQ(report.ipv4, Texts_{"10.77.0.2"});
    EXPECT_EQ(report.ipv6, Texts_{});

    ASSERT_TRUE(ns.Ip("-6 addr add fd00:77::2/64 dev x0 nodad"));
    ASSERT_TRUE(ns.Ip("-6 route add default via fd00:77::1 dev x0"));
    report = NextReport(pool);
    ASSERT_TRUE(report.arrived);
    EXPECT_EQ(report.ipv4, Texts_{"10.77.0.2"});
    ASSERT_EQ(report.ipv6.size(), 1u);
    EXPECT_NE(report.ipv6[0].find("fd00:77::2"), std::string::npos) << report.ipv6[0];

    // A change that leaves the lists as they were (x1 has no gateway) sends nothing:
    // the next report is the one for the change after it.
    ASSERT_TRUE(ns.Ip("addr add 10.78.0.2/24 dev x1"));
    ASSERT_TRUE(ns.Ip("addr add 10.77.0.3/24 dev x0"));
    report = NextReport(pool);
    ASSERT_TRUE(report.arrived);
    EXPECT_EQ(report.ipv4, (Texts_{"10.77.0.2", "10.77.0.3"}));
    EXPECT_EQ(report.ipv6.size(), 1u);

    // An interface that goes down takes its addresses with it.
    ASSERT_TRUE(ns.Ip("link set x0 down"));
    report = NextReport(pool);
    ASSERT_TRUE(report.arrived);
    EXPECT_EQ(report.ipv4, Texts_{});
    EXPECT_EQ(report.ipv6, Texts_{});

    EXPECT_TRUE(Bounded([&] {
        watcher.StopThread();
        return true;
    }));
}

TEST(NotifyAddrChangeThread, StopsPromptlyWithoutEverReporting) {
    RecordingThread pool(MSG_NOTIFY_ADDR_CHANGED_REQUEST, MSG_NOTIFY_ADDR_CHANGED_REQUEST);
    ASSERT_TRUE(pool.StartThread());
    CZnNotifyAddrChangeThread watcher;
    watcher.SetReportThreadId(pool.GetThreadId());
    ASSERT_TRUE(watcher.StartThread());
    // The global module is not running: whatever this machine has stays untold.
    EXPECT_TRUE(Bounded([&] {
        watcher.StopThread();
        return true;
    }));
    // Whatever the watcher posted came before it ended, so before this marker: the
    // marker must be the first message the pool sees.
    auto marker = std::make_unique<CZnParamMessage>();
    marker->SetParamUInt(1, 0x5EA1u);
    ASSERT_TRUE(PostProtocolMessage(pool.GetThreadId(), MSG_NOTIFY_ADDR_CHANGED_REQUEST, std::move(marker)));
    RecordingThread::Received first = pool.Next();
    ASSERT_EQ(first.message, uint32_t(MSG_NOTIFY_ADDR_CHANGED_REQUEST));
    ASSERT_NE(first.body, nullptr);
    EXPECT_EQ(dynamic_cast<const CZnParamMessageWithAddressLists*>(first.body.get()), nullptr);
    EXPECT_EQ(first.body->GetParamUInt(1), 0x5EA1u);
}

} // namespace
