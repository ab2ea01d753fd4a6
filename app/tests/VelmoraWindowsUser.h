#pragma once
// The program's windows driven as a user drives them on a desktop: a window
// manager runs on the display, windows are turned to through it, and keys are
// pressed on the keyboard (xdotool), so they take the path the display's real
// input takes (shortcuts, focus, key propagation).
#include "app/tests/VelmoraWindows.h"
#include "core/Uint128.h"
#include "platform/tests/ChildProgram.h"
#include "transceiver/ZnChannelLink.h"
#include "ui/ZnDialogOpenLiveStream.h"
#include "ui/ZnDialogPublishLiveStream.h"

#include <QAbstractButton>
#include <QProcess>
#include <QStringList>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <unistd.h>

namespace velmora_windows {

class VelmoraWindowsUser : public VelmoraWindows {
protected:
    static void SetUpTestSuite() { SetUpDisplay(true); }

    void SetUp() override {
        if (access("/usr/bin/xdotool", X_OK) != 0 || access("/usr/bin/openbox", X_OK) != 0)
            GTEST_SKIP() << "needs xdotool and a window manager (openbox)";
        VelmoraWindows::SetUp();
    }

    // Runs xdotool with the display's loop running meanwhile (the window manager
    // may wait for this process's answer), bounded.
    static bool Xdo(const QStringList& arguments) {
        QProcess xdo;
        xdo.start(QStringLiteral("/usr/bin/xdotool"), arguments);
        if (!xdo.waitForStarted(kLongMs))
            return false;
        return PumpUntil([&] { return xdo.state() == QProcess::NotRunning; }) && xdo.exitCode() == 0;
    }

    // xdotool's output, read with the display's loop running meanwhile, bounded;
    // empty when it did not end well.
    static std::string XdoRead(const QStringList& arguments) {
        QProcess xdo;
        xdo.start(QStringLiteral("/usr/bin/xdotool"), arguments);
        if (!xdo.waitForStarted(kLongMs) || !PumpUntil([&] { return xdo.state() == QProcess::NotRunning; }) ||
            xdo.exitCode() != 0)
            return {};
        return xdo.readAllStandardOutput().toStdString();
    }

    // The window's size on the X server is the size the program gave it. A window
    // that grew (a note opened a gap under a field) is given its new size by the
    // window manager a moment later; until then a click at a control that moved
    // into the new part falls outside the window.
    static bool SizeSettled(QWidget* window) {
        std::istringstream shell(
            XdoRead({QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), QString::number(window->winId())}));
        int width = -1, height = -1;
        for (std::string line; std::getline(shell, line);) {
            if (line.rfind("WIDTH=", 0) == 0)
                width = std::atoi(line.c_str() + 6);
            else if (line.rfind("HEIGHT=", 0) == 0)
                height = std::atoi(line.c_str() + 7);
        }
        return width == window->width() && height == window->height();
    }

    // The user turns to the window through the window manager: it becomes the
    // active window, with the keyboard.
    bool TurnTo(platform::HWND hwnd) {
        QWidget* widget = Widget(hwnd);
        if (!widget)
            return false;
        const QString id = QString::number(widget->winId());
        return PumpUntil([&] {
            if (!widget->isActiveWindow())
                Xdo({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id});
            return widget->isActiveWindow();
        });
    }

    // A key pressed and let go on the keyboard ("Escape", "Return", "ctrl+Return").
    static bool Press(const char* key) { return Xdo({QStringLiteral("key"), QString::fromLatin1(key)}); }

    // The window is gone or hidden.
    bool Gone(platform::HWND hwnd) const { return !Widget(hwnd) || !Widget(hwnd)->isVisible(); }

    // A channel added through File > Add with its link, as the user pastes one;
    // the row that shows its name.
    int AddChannel(const std::u16string& name, const std::u16string& genre = u"News") {
        const int rows = Rows(m_view, CZnVelmoraView::kList);
        if (!m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdAdd))
            return -1;
        const platform::HWND add = WaitForWindow(CZnDialogOpenLiveStream::kLinksEdit);
        const UINT128 id(0x5a17c0de, std::hash<std::u16string>{}(name) | 1);
        const std::u16string link = BuildChannelLink(id, 1, name, u"keys.example", genre, u"");
        if (!add || !m_display->TypeText(add, CZnDialogOpenLiveStream::kLinksEdit, link) ||
            !m_display->Activate(add, CZnModalDialog::kIdOk) ||
            !PumpUntil([&] { return Rows(m_view, CZnVelmoraView::kList) == rows + 1; }))
            return -1;
        return RowShowing(m_view, CZnVelmoraView::kList, name);
    }

    // The web server of the source pages (transceiver/tests/data/source_pages_server.py)
    // as a child: its origin "http://127.0.0.1:N", empty when it did not start.
    static std::string StartPageServer(test_support::ChildProgram& server) {
        if (!server.Start("/usr/bin/python3", {}, true,
                          {std::string(VELMORA_SOURCE_DIR) + "/transceiver/tests/data/source_pages_server.py"}) ||
            !server.WaitForText("\n", std::chrono::seconds(10)))
            return {};
        const size_t at = server.Output().find("port ");
        return at == std::string::npos ? std::string()
                                       : "http://127.0.0.1:" + std::to_string(std::stoi(server.Output().substr(at + 5)));
    }

    // File > Publish, with the keyboard in its source URL.
    platform::HWND OpenPublish() {
        if (!m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdPublish))
            return 0;
        const platform::HWND dialog = WaitForWindow(CZnDialogPublishLiveStream::kLocationEdit);
        return dialog && TurnTo(dialog) ? dialog : 0;
    }

    // A locked channel published from `source` through File > Publish, as the user
    // fills it in.
    bool PublishLocked(const std::u16string& source, const std::u16string& name) {
        using Publish = CZnDialogPublishLiveStream;
        const platform::HWND dialog = OpenPublish();
        if (!dialog || !m_display->TypeText(dialog, Publish::kLocationEdit, source) ||
            !m_display->TypeText(dialog, Publish::kNameEdit, name) ||
            !m_display->TypeText(dialog, Publish::kGenreBox, u"News"))
            return false;
        auto* lock = qobject_cast<QAbstractButton*>(m_display->ControlWidget(dialog, Publish::kLockCheck));
        if (!lock)
            return false;
        if (!lock->isChecked())
            lock->click();
        return lock->isChecked() && m_display->Activate(dialog, CZnModalDialog::kIdOk) &&
               PumpUntil([&] { return Gone(dialog); });
    }
};

} // namespace velmora_windows

// In a test body of a VelmoraWindowsUser: the web server of the source pages runs
// as `server` at `origin`; the test is skipped where python3 is missing.
#define START_PAGE_SERVER_OR_SKIP(server, origin)                              \
    if (access("/usr/bin/python3", X_OK) != 0)                                 \
        GTEST_SKIP() << "python3 is not installed: no web server";             \
    test_support::ChildProgram server;                                         \
    const std::string origin = StartPageServer(server);                        \
    ASSERT_NE(origin, "") << (server).Output()
