#pragma once
// The program's windows as a user meets them: the modules run in this process as
// the program starts them (settings of a test node: every listener on a loopback
// address of its own, Kad booting from a node of the suite's own), the windows on
// the real display (Qt on a private Xvfb), and the test chooses menu commands,
// types into dialogs, presses their buttons and double clicks rows through the
// display, as the user would. Set VELMORA_KEEP_SCREENSHOTS to a folder to keep the
// windows' pictures.
#include "app/ZnVmApp.h"
#include "app/tests/TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/ZnAppProfile.h"
#include "core/ZnCustomThread.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "ui/ZnMainFrame.h"
#include "ui/ZnModuleRequests.h"
#include "ui/ZnVelmoraView.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>


namespace velmora_windows {

constexpr int32_t kFilterCombo = CZnVelmoraView::kFilterCombo;
constexpr int32_t kPlayerMedia = 40001;  // a player window's media surface

// The modules start once for the suite (the program starts them once per run),
// booting Kad from a node of the suite's own (a process, as another user's copy).
// The program's listeners are on Subnet() + "4", the boot node's on Subnet() + "1".
class VelmoraWindows : public QtPlayerDisplay {
public:
    virtual std::string Subnet() const { return "127.0.41."; }

protected:
    static void TearDownTestSuite() {
        TearDownModules();
        QtPlayerDisplay::TearDownTestSuite();
    }

    static void TearDownModules() {
        if (s_program) {
            EXPECT_TRUE(s_program->ExitInstance());
            PumpUntil([] { return false; }, 200);
        }
        SetDisplayBackend(nullptr);
        delete s_program;
        s_program = nullptr;
        // The program's end closed the table of message bodies for the rest of the
        // process; the tests after this suite post bodies in this process too.
        GetMessageObjectTable().SetActive(true);
        s_display.reset();
        s_data.reset();
        s_boot.reset();
        CZnVmApp::SetMediaPlayerAvailable(false);
    }

    void SetUp() override {
        QtPlayerDisplay::SetUp();
        if (IsSkipped())
            return;
        if (!s_display) {
            s_boot = std::make_unique<BootNode>();
            ASSERT_TRUE(s_boot->node.Start(s_boot->folder.Path(), node_test::NodeOptions{Subnet() + "1"}))
                << s_boot->node.Output();
            s_data = std::make_unique<TempFolder>();
            ZnTestNodeOptions options;
            options.dataFolder = s_data->Path().string();
            options.address = Subnet() + "4";
            options.kadBootHosts = BootHost();
            options.peerPort = 16800;
            options.playerPort = 16900;
            // The developer's diagnosis dialog is on (Tools > Diagnosis with Shift held).
            options.settings.push_back({"Settings\\MainWindow", "EnableDiagnosis", "1"});
            ASSERT_EQ(WriteTestNodeSettings(options.dataFolder, options), "");
            s_display = std::make_unique<CZnQtDisplayBackend>();
            SetDisplayBackend(s_display.get());
            CZnVmApp::SetMediaPlayerAvailable(true);
            s_program = new CZnVmApp;
            ASSERT_TRUE(s_program->InitInstance(options.dataFolder)) << s_program->GetFailure();
        }
        m_display = s_display.get();
        // Message boxes are answered and remembered (they wait in a loop of their own).
        m_boxes.setInterval(100);
        QObject::connect(&m_boxes, &QTimer::timeout, [this] {
            std::u16string text;
            if (CZnQtDisplayBackend::AnswerOpenMessageBox(text))
                m_boxTexts.push_back(text);
        });
        m_boxes.start();
        // What the notification icon's "Channels" does, once the app module takes requests.
        ASSERT_TRUE(PumpUntil([] {
            CZnBaseModuleThread* app = GetRunningModule(CZnGlobalModuleThread::kAppModule);
            return app && CZnCustomThread::PostParamMessage(app, platform::UINT(MSG_SHOW_MAIN_FRAME_REQUEST),
                                                            new CZnParamMessage);
        }));
        ASSERT_TRUE(PumpUntil([this] { return (m_frame = FindWindow(CZnMainFrame::kMenuBarControl)) != 0; }));
        ASSERT_TRUE(PumpUntil([this] { return (m_view = FindWindow(kFilterCombo)) != 0; }));
        // The windows an earlier test left open.
        m_before = m_display->WindowHandles();
    }

    void TearDown() override { m_boxes.stop(); }

    // Runs the display until `done` holds, bounded.
    template <class Pred>
    static bool PumpUntil(Pred done, int limitMs = kLongMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        return done();
    }

    // The first window that has a control of that id (0: none yet), among those
    // not in `besides`.
    platform::HWND FindWindow(int32_t control, const std::vector<platform::HWND>& besides = {}) const {
        for (platform::HWND hwnd : m_display->WindowHandles())
            if (m_display->ControlWidget(hwnd, control) &&
                std::find(besides.begin(), besides.end(), hwnd) == besides.end())
                return hwnd;
        return 0;
    }
    // A window that has a control of that id, shown after the test began.
    platform::HWND WaitForWindow(int32_t control) {
        platform::HWND found = 0;
        PumpUntil([&] {
            return (found = FindWindow(control, m_before)) != 0 && m_display->ControlWidget(found, 0)->isVisible();
        });
        return found;
    }
    QWidget* Widget(platform::HWND hwnd) const { return m_display->ControlWidget(hwnd, 0); }
    // The players an earlier test opened are closed with their close boxes: the
    // channel opened next plays in a new one, not in one of theirs.
    void ClosePlayers() {
        for (platform::HWND hwnd : m_display->WindowHandles())
            if (m_display->ControlWidget(hwnd, kPlayerMedia))
                Widget(hwnd)->close();
        ASSERT_TRUE(PumpUntil([&] { return FindWindow(kPlayerMedia) == 0; }));
    }

    // The window's place on the screen: all of it on the screen, not at its corner.
    void ExpectPlacedOnScreen(platform::HWND hwnd, const char* what) const {
        const QWidget* widget = Widget(hwnd);
        ASSERT_NE(widget, nullptr) << what;
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        const QRect frame = widget->frameGeometry();
        EXPECT_TRUE(screen.contains(frame)) << what << ": " << frame.x() << "," << frame.y() << " "
                                            << frame.width() << "x" << frame.height();
        if (frame.width() < screen.width() && frame.height() < screen.height()) {
            EXPECT_NE(frame.topLeft(), screen.topLeft()) << what << " sits in the screen's corner";
        }
    }

    void KeepScreenshot(platform::HWND hwnd, const std::string& name) const {
        const char* folder = std::getenv("VELMORA_KEEP_SCREENSHOTS");
        if (!folder)
            return;
        Widget(hwnd)->grab().toImage().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"));
    }

    std::u16string Text(platform::HWND hwnd, int32_t control) const { return m_display->ControlText(hwnd, control); }
    // A list's rows (-1: no such list).
    int Rows(platform::HWND hwnd, int32_t control) const {
        const std::u16string count = Text(hwnd, control);
        return count.empty() ? -1 : std::stoi(std::string(count.begin(), count.end()));
    }
    // The first row of a list with a cell that shows `text` (-1: none).
    int RowShowing(platform::HWND hwnd, int32_t control, const std::u16string& text) const {
        const auto* list = dynamic_cast<const QTreeWidget*>(m_display->ControlWidget(hwnd, control));
        const QString wanted = QString::fromStdU16String(text);
        for (int row = 0; list && row < list->topLevelItemCount(); ++row)
            for (int column = 0; column < list->columnCount(); ++column)
                if (list->topLevelItem(row)->text(column) == wanted)
                    return row;
        return -1;
    }

    std::string BootHost() const { return "udp://" + Subnet() + "1:" + std::to_string(s_boot->node.UdpPort()); }

    struct BootNode {
        TempFolder folder;
        node_test::TestNode node;
    };
    static inline std::unique_ptr<BootNode> s_boot;
    static inline std::unique_ptr<TempFolder> s_data;
    static inline std::unique_ptr<CZnQtDisplayBackend> s_display;
    static inline CZnVmApp* s_program = nullptr;
    CZnQtDisplayBackend* m_display = nullptr;
    QTimer m_boxes;
    std::vector<std::u16string> m_boxTexts;
    platform::HWND m_frame = 0;
    platform::HWND m_view = 0;
    std::vector<platform::HWND> m_before;
};

inline std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

} // namespace velmora_windows
