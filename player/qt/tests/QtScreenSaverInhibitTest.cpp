// The hold on the screen saver against a private session bus (dbus-daemon) that
// carries a small stand-in of the desktop's org.freedesktop.ScreenSaver service:
// it counts the holds the program takes and gives back. Without the service, or
// without a bus, nothing is held and nothing fails.
#include "player/qt/ZnQtScreenSaverInhibit.h"
#include "player/qt/tests/QtPlayerDisplay.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>

#include <set>
#include <unistd.h>

namespace {

// The desktop's side: Inhibit hands out a cookie, UnInhibit takes one back.
class FakeScreenSaver : public QDBusVirtualObject {
public:
    QString introspect(const QString&) const override { return QString(); }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1String("Inhibit") && message.arguments().size() == 2) {
            held.insert(++last);
            connection.send(message.createReply(QVariant::fromValue(last)));
            return true;
        }
        if (message.member() == QLatin1String("UnInhibit") && message.arguments().size() == 1) {
            held.erase(message.arguments()[0].toUInt());
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
    std::set<uint32_t> held;
    uint32_t last = 0;
};

class QtScreenSaverInhibitTest : public QtPlayerDisplay {
protected:
    void SetUp() override {
        QtPlayerDisplay::SetUp();
        if (IsSkipped())
            return;
        if (access("/usr/bin/dbus-daemon", X_OK) != 0)
            GTEST_SKIP() << "needs dbus-daemon";
        ASSERT_TRUE(m_bus.Start("/usr/bin/dbus-daemon", {}, false, {"--session", "--nofork", "--print-address=1"}));
        ASSERT_TRUE(m_bus.WaitForText("\n", std::chrono::milliseconds(kLongMs))) << m_bus.Output();
        m_address = QString::fromStdString(m_bus.Output().substr(0, m_bus.Output().find('\n')));
    }
    // The stand-in service on the bus, on a connection of its own.
    void ServeScreenSaver() {
        QDBusConnection service = QDBusConnection::connectToBus(m_address, QStringLiteral("fake-screensaver"));
        ASSERT_TRUE(service.isConnected());
        ASSERT_TRUE(service.registerVirtualObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &m_service));
        ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")));
    }
    void TearDown() override { QDBusConnection::disconnectFromBus(QStringLiteral("fake-screensaver")); }

    test_support::ChildProgram m_bus;
    QString m_address;
    FakeScreenSaver m_service;
};

TEST_F(QtScreenSaverInhibitTest, TheHoldIsTakenWhileWantedAndGivenBackWhenNotOrAtTheEnd) {
    ASSERT_NO_FATAL_FAILURE(ServeScreenSaver());
    {
        CZnQtScreenSaverInhibit hold(m_address);
        hold.SetInhibited(true);
        hold.SetInhibited(true);  // once only
        ASSERT_TRUE(PumpUntil([&] { return m_service.held.size() == 1; }));
        hold.SetInhibited(false);
        EXPECT_TRUE(PumpUntil([&] { return m_service.held.empty(); }));
        // Let go before the cookie came: it is given back when it comes.
        hold.SetInhibited(true);
        hold.SetInhibited(false);
        EXPECT_TRUE(PumpUntil([&] { return m_service.last == 2 && m_service.held.empty(); }));
        hold.SetInhibited(true);
        ASSERT_TRUE(PumpUntil([&] { return m_service.held.size() == 1; }));
    }
    EXPECT_TRUE(PumpUntil([&] { return m_service.held.empty(); })) << "the hold outlived its holder";
}

TEST_F(QtScreenSaverInhibitTest, WithoutTheServiceOrABusNothingIsHeldAndNothingFails) {
    CZnQtScreenSaverInhibit noService(m_address);
    noService.SetInhibited(true);
    CZnQtScreenSaverInhibit noBus(QStringLiteral("unix:path=/nonexistent/bus"));
    noBus.SetInhibited(true);
    noBus.SetInhibited(false);
    QApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_TRUE(noService.IsInhibited());
    EXPECT_TRUE(m_service.held.empty());
}

} // namespace
