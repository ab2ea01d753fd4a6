// The program on a private X server: the display's loop runs the hidden main
// window, with and without a system tray on the display (an X tray host, or a
// D-Bus one: a StatusNotifierItem watcher on a private session bus).
#include "app/tests/ProgramChild.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "core/tests/TempFolder.h"
#include "platform/tests/ChildProgram.h"
#include "platform/tests/ScopedEnvironment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDBusVirtualObject>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

namespace {

using program_test::ProgramChild;

class VelmoraDisplay : public ::testing::Test {
protected:
    void SetUp() override {
        if (!program_test::PrivateNetwork::Get().Available())
            GTEST_SKIP() << "needs a network namespace of its own (root)";
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "needs Xvfb";
        ASSERT_TRUE(m_server.Start("/usr/bin/Xvfb", {}, false,
                                   {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}));
        ASSERT_TRUE(m_server.WaitForText("\n", std::chrono::milliseconds(program_test::kWaitMs)));
        m_display = ":" + m_server.Output().substr(0, m_server.Output().find('\n'));
        m_displaySet.emplace("DISPLAY", m_display.c_str());
    }
    // The private server ends with the test: later tests of this process must not
    // start their programs on a display that is gone.
    void TearDown() override { m_displaySet.reset(); }
    test_support::ChildProgram m_server;
    std::string m_display;
    std::optional<test_support::ScopedEnvironment> m_displaySet;
};

TEST_F(VelmoraDisplay, RunsOnTheDisplayAndSaysWhenThereIsNoTray) {
    TempFolder data;
    ProgramChild copy(data.Path());
    ASSERT_TRUE(copy.WaitForLine("display opened")) << copy.Output();
    copy.Signal(SIGTERM);
    EXPECT_EQ(copy.WaitForExit(), 0) << copy.Output();
    EXPECT_NE(copy.Stderr().find("the display has no system tray: running without a tray icon"), std::string::npos)
        << copy.Output();
    EXPECT_EQ(copy.Stderr().find("no display"), std::string::npos) << copy.Output();
    EXPECT_EQ(copy.Stderr().find("cannot be reached"), std::string::npos) << copy.Output();
}

std::string Xdo(const std::string& arguments) { return asftest::Capture("xdotool " + arguments + " 2>/dev/null"); }

// Asks until the answer holds, bounded.
template <class Pred>
bool Until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(program_test::kWaitMs);
    while (!done())
        if (std::chrono::steady_clock::now() > deadline)
            return false;
    return true;
}

struct Place {
    int left = 0, top = 0, width = 0, height = 0;
};
Place PlaceOf(const std::string& window) {
    Place place;
    std::istringstream shell(Xdo("getwindowgeometry --shell " + window));
    for (std::string line; std::getline(shell, line);) {
        std::sscanf(line.c_str(), "X=%d", &place.left);
        std::sscanf(line.c_str(), "Y=%d", &place.top);
        std::sscanf(line.c_str(), "WIDTH=%d", &place.width);
        std::sscanf(line.c_str(), "HEIGHT=%d", &place.height);
    }
    return place;
}

// The channel manager shows: a visible window of the process titled "Velmora"
// larger than an icon (the tray icon's window bears the same title).
bool ManagerShown(pid_t pid) {
    std::istringstream windows(Xdo("search --onlyvisible --pid " + std::to_string(pid) + " --name '^Velmora$'"));
    for (std::string window; windows >> window;)
        if (PlaceOf(window).width >= 200)
            return true;
    return false;
}

// The program's icon in the tray host (a window of the process titled as the
// program, between 8 and 64 pixels each way): the middle of it on the screen.
bool TrayIconCentre(pid_t pid, int& x, int& y) {
    std::istringstream windows(Xdo("search --onlyvisible --pid " + std::to_string(pid) + " --name '^Velmora$'"));
    for (std::string window; windows >> window;) {
        const auto [left, top, width, height] = PlaceOf(window);
        if (width >= 8 && width <= 64 && height >= 8 && height <= 64) {
            x = left + width / 2;
            y = top + height / 2;
            return true;
        }
    }
    return false;
}

class VelmoraTray : public VelmoraDisplay {
protected:
    void SetUp() override {
        VelmoraDisplay::SetUp();
        if (IsSkipped())
            return;
        if (access("/usr/bin/trayer", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0)
            GTEST_SKIP() << "needs a tray host (trayer) and xdotool";
    }

    // Starts the tray host and waits for its window; a host that shows none in
    // time (it once did not, on a loaded machine) is ended and started again.
    bool StartTrayHost() {
        for (int start = 0; start < 3; ++start) {
            m_tray = std::make_unique<test_support::ChildProgram>();
            if (!m_tray->Start("/usr/bin/trayer", {"DISPLAY=" + m_display}, true, {"--expand", "false"}))
                return false;
            if (Until([] { return !Xdo("search --classname trayer").empty(); }))
                return true;
            m_trayOutputs += m_tray->Output();
            m_tray->Signal(SIGKILL);
            m_tray->WaitForExit(std::chrono::seconds(10));
        }
        return false;
    }
    std::unique_ptr<test_support::ChildProgram> m_tray;
    std::string m_trayOutputs;
};

// The channel manager of a copy started in the background comes up on a left
// double click on the program's icon in the tray host, made with the mouse.
TEST_F(VelmoraTray, ADoubleClickOnTheIconShowsTheChannelManager) {
    ASSERT_TRUE(StartTrayHost()) << "no tray host: " << m_trayOutputs;
    // The host takes the tray a moment after its window shows: a copy that came
    // too early runs without an icon, and the next one is tried.
    std::unique_ptr<TempFolder> data;
    std::unique_ptr<ProgramChild> copy;
    std::string outputs;
    for (int attempt = 0; attempt < 10; ++attempt) {
        data = std::make_unique<TempFolder>();
        // Started in the background, as at log-in: only the icon shows.
        program_test::ChildOptions options;
        options.arguments = {"-Background"};
        copy = std::make_unique<ProgramChild>(data->Path(), options);
        ASSERT_TRUE(copy->WaitForLine("display opened")) << copy->Output();
        bool shown = false;
        ASSERT_TRUE(Until([&] {
            shown = copy->HasLineNow("tray icon shown", 100);
            return shown || copy->Stderr().find("running without a tray icon") != std::string::npos;
        })) << copy->Output();
        if (shown)
            break;
        outputs += copy->Output();
        copy.reset();
    }
    ASSERT_TRUE(copy) << outputs;
    int x = 0, y = 0;
    ASSERT_TRUE(Until([&] { return TrayIconCentre(copy->Pid(), x, y); })) << "no icon in the tray host";
    EXPECT_FALSE(ManagerShown(copy->Pid())) << "the channel manager showed before the double click";
    Xdo("mousemove --sync " + std::to_string(x) + " " + std::to_string(y));
    Xdo("click --repeat 2 --delay 80 1");
    EXPECT_TRUE(Until([&] { return ManagerShown(copy->Pid()); })) << copy->Output();
    copy->Signal(SIGTERM);
    EXPECT_EQ(copy->WaitForExit(), 0) << copy->Output();
}

// The desktop's D-Bus tray host as far as a program meets it: the
// StatusNotifierItem watcher, which says a host is there and takes the items that
// register. Its calls are served while this process's Qt loop runs.
class TrayWatcher : public QDBusVirtualObject {
public:
    static constexpr const char* kService = "org.kde.StatusNotifierWatcher";

    QString introspect(const QString&) const override {
        return QStringLiteral(
            "<interface name=\"org.kde.StatusNotifierWatcher\">"
            "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
            "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
            "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
            "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
            "</interface>");
    }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        QVariantList answer;
        if (member == QStringLiteral("RegisterStatusNotifierItem") && !message.arguments().isEmpty()) {
            items.push_back(message.arguments().at(0).toString().toStdString());
        } else if (member == QStringLiteral("Get") && message.arguments().size() == 2) {
            answer.push_back(QVariant::fromValue(QDBusVariant(Property(message.arguments().at(1).toString()))));
        } else if (member == QStringLiteral("GetAll")) {
            QVariantMap all;
            for (const char* name : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered", "ProtocolVersion"})
                all.insert(QString::fromLatin1(name), Property(QString::fromLatin1(name)));
            answer.push_back(all);
        } else if (member != QStringLiteral("RegisterStatusNotifierHost")) {
            return false;
        }
        connection.send(message.createReply(answer));
        return true;
    }

    std::vector<std::string> items;  // the services of the items registered, in order

private:
    QVariant Property(const QString& name) const {
        if (name == QStringLiteral("IsStatusNotifierHostRegistered"))
            return true;
        if (name == QStringLiteral("ProtocolVersion"))
            return 0;
        QStringList names;
        for (const std::string& item : items)
            names.push_back(QString::fromStdString(item));
        return names;
    }
};

class VelmoraDBusTray : public VelmoraDisplay {
protected:
    void SetUp() override {
        VelmoraDisplay::SetUp();
        if (IsSkipped())
            return;
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "needs a D-Bus daemon";
        ASSERT_TRUE(m_bus.Start("/usr/bin/dbus-daemon", {}, false, {"--session", "--nofork", "--print-address=1"}));
        ASSERT_TRUE(m_bus.WaitForText("\n", std::chrono::milliseconds(program_test::kWaitMs)));
        m_address = m_bus.Output().substr(0, m_bus.Output().find('\n'));
        m_busSet.emplace("DBUS_SESSION_BUS_ADDRESS", m_address.c_str());
        if (!QCoreApplication::instance())
            m_app = std::make_unique<QCoreApplication>(m_argc, m_argv);
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(m_address), kConnection);
        ASSERT_TRUE(bus.isConnected()) << m_address;
        ASSERT_TRUE(bus.registerVirtualObject(QStringLiteral("/StatusNotifierWatcher"), &m_watcher));
        ASSERT_TRUE(bus.registerService(QString::fromLatin1(TrayWatcher::kService)));
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(kConnection);
        m_busSet.reset();
        VelmoraDisplay::TearDown();
    }

    // Asks until the answer holds, bounded, with the watcher's calls served meanwhile.
    template <class Pred>
    static bool Serving(Pred done) {
        return Until([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            return done();
        });
    }

    static inline const QString kConnection = QStringLiteral("velmora-tray-host");
    test_support::ChildProgram m_bus;
    std::string m_address;
    std::optional<test_support::ScopedEnvironment> m_busSet;
    int m_argc = 1;
    char m_name[16] = "app_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<QCoreApplication> m_app;
    TrayWatcher m_watcher;
};

// Under a D-Bus tray host a click on the icon is its activation (Qt's Trigger;
// such hosts never send a double click): it shows the channel manager of a copy
// started in the background.
TEST_F(VelmoraDBusTray, AClickOnTheIconShowsTheChannelManager) {
    TempFolder data;
    program_test::ChildOptions options;
    options.arguments = {"-Background"};
    ProgramChild copy(data.Path(), options);
    // The copy asks the watcher whether a host is there as its display opens.
    bool shown = false;
    ASSERT_TRUE(Serving([&] {
        shown = copy.HasLineNow("tray icon shown", 0);
        return shown || copy.Stderr().find("running without a tray icon") != std::string::npos;
    })) << copy.Output();
    ASSERT_TRUE(shown) << copy.Output();
    ASSERT_TRUE(Serving([&] { return !m_watcher.items.empty(); })) << "no item registered with the watcher";
    EXPECT_FALSE(ManagerShown(copy.Pid())) << "the channel manager showed before the click";
    // The host's left click: Activate at the click's place on the screen.
    QDBusMessage activate = QDBusMessage::createMethodCall(
        QString::fromStdString(m_watcher.items.front()), QStringLiteral("/StatusNotifierItem"),
        QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"));
    activate.setArguments({10, 10});
    QDBusConnection(kConnection).asyncCall(activate);
    EXPECT_TRUE(Serving([&] { return ManagerShown(copy.Pid()); })) << copy.Output();
    copy.Signal(SIGTERM);
    EXPECT_EQ(copy.WaitForExit(), 0) << copy.Output();
}

TEST_F(VelmoraDisplay, ShowsItsIconInTheDisplaysTray) {
    if (access("/usr/bin/trayer", X_OK) != 0)
        GTEST_SKIP() << "needs a tray host (trayer)";
    test_support::ChildProgram tray;
    ASSERT_TRUE(tray.Start("/usr/bin/trayer", {"DISPLAY=" + m_display}, true, {"--expand", "false"}));
    // The host takes the tray a moment after it starts; a copy that came too early
    // says it found none, and the next one is tried.
    bool shown = false;
    std::string outputs;
    for (int attempt = 0; attempt < 10 && !shown; ++attempt) {
        TempFolder data;
        ProgramChild copy(data.Path());
        ASSERT_TRUE(copy.WaitForLine("display opened")) << copy.Output();
        copy.Signal(SIGTERM);
        EXPECT_EQ(copy.WaitForExit(), 0) << copy.Output();
        shown = copy.Stdout().find("tray icon shown\n") != std::string::npos;
        outputs += copy.Output();
    }
    EXPECT_TRUE(shown) << outputs;
}

} // namespace
