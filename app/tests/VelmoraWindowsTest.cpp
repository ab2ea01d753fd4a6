// The program's windows as a user meets them: the modules run in this process as
// the program starts them (settings of a test node: every listener on a loopback
// address of its own, Kad booting from nowhere), the windows on the real display
// (Qt on a private Xvfb), and the test chooses menu commands, types into dialogs,
// presses their buttons and double clicks rows through the display, as the user
// would. Set VELMORA_KEEP_SCREENSHOTS to a folder to keep the windows' pictures.
#include "app/ZnVmApp.h"
#include "app/tests/TestNode.h"
#include "app/tests/node/TestNodeSettings.h"
#include "core/ZnAppProfile.h"
#include "core/ZnCustomThread.h"
#include "core/ZnDumpWriter.h"
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamMessage.h"
#include "core/tests/TempFolder.h"
#include "platform/MessageQueue.h"
#include "platform/Window.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogStatistics.h"
#include "ui/ZnAboutDialog.h"
#include "ui/ZnMainFrame.h"
#include "ui/ZnModuleRequests.h"
#include "ui/ZnVelmoraView.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int32_t kCmdPublishLiveStream = CZnVelmoraView::kCmdPublish;
constexpr int32_t kFilterCombo = CZnVelmoraView::kFilterCombo;

constexpr const char* kSubnet = "127.0.41.";
constexpr int32_t kPlayerMedia = 40001;  // a player window's media surface

// The modules start once for the suite (the program starts them once per run),
// booting Kad from a node of the suite's own (a process, as another user's copy).
class VelmoraWindows : public QtPlayerDisplay {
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
            ASSERT_TRUE(s_boot->node.Start(s_boot->folder.Path(), node_test::NodeOptions{std::string(kSubnet) + "1"}))
                << s_boot->node.Output();
            s_data = std::make_unique<TempFolder>();
            ZnTestNodeOptions options;
            options.dataFolder = s_data->Path().string();
            options.address = std::string(kSubnet) + "4";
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

    static std::string BootHost() {
        return "udp://" + std::string(kSubnet) + "1:" + std::to_string(s_boot->node.UdpPort());
    }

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

std::u16string U16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST_F(VelmoraWindows, PublishingALiveStreamFromTheFileMenuListsItAndADoubleClickPlaysIt) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "windows.asf", "-t 30");
    KeepScreenshot(m_frame, "main-frame");

    // The channels an earlier test of the suite opened stay in the list.
    const int rowsBefore = Rows(m_view, CZnVelmoraView::kList);
    // File > Publish > Live Stream, with nothing selected: the row commands are off.
    EXPECT_TRUE(PumpUntil([&] { return !m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdOpenPlayer); }));
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, kCmdPublishLiveStream));
    const platform::HWND publish = WaitForWindow(CZnDialogPublishLiveStream::kLocationEdit);
    ASSERT_NE(publish, 0u);
    ExpectPlacedOnScreen(publish, "publish dialog");
    const std::u16string source = U16("mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live");
    ASSERT_TRUE(m_display->TypeText(publish, CZnDialogPublishLiveStream::kLocationEdit, source));
    ASSERT_TRUE(m_display->TypeText(publish, CZnDialogPublishLiveStream::kNameEdit, u"Windows Journey"));
    ASSERT_TRUE(m_display->TypeText(publish, CZnDialogPublishLiveStream::kGenreBox, u"News"));
    ASSERT_TRUE(m_display->TypeText(publish, CZnDialogPublishLiveStream::kDomainBox, u"journey.example"));
    ASSERT_TRUE(m_display->TypeText(publish, CZnDialogPublishLiveStream::kKeywordsEdit, u"journey"));
    KeepScreenshot(publish, "publish-dialog");
    ASSERT_TRUE(m_display->Activate(publish, 1));  // OK

    // The dialog closes and the channel is a row of the channel list.
    ASSERT_TRUE(PumpUntil([&] { return FindWindow(CZnDialogPublishLiveStream::kLocationEdit) == 0; }))
        << (m_boxTexts.empty() ? std::string() : std::string(m_boxTexts.back().begin(), m_boxTexts.back().end()));
    ASSERT_TRUE(PumpUntil([&] { return Rows(m_view, CZnVelmoraView::kList) == rowsBefore + 1; }));
    const int row = RowShowing(m_view, CZnVelmoraView::kList, u"Windows Journey");
    ASSERT_GE(row, 0);
    KeepScreenshot(m_frame, "main-frame-published");

    // A double click on it opens a player window, in front.
    ASSERT_NO_FATAL_FAILURE(ClosePlayers());
    ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, CZnVelmoraView::kList, {row}));
    ASSERT_TRUE(PumpUntil([&] { return m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdCopyLink); }));
    ASSERT_TRUE(m_display->DoubleClickRow(m_view, CZnVelmoraView::kList, row));
    const platform::HWND player = WaitForWindow(kPlayerMedia);
    ASSERT_NE(player, 0u);
    ExpectPlacedOnScreen(player, "player");
    EXPECT_TRUE(PumpUntil([&] { return Widget(player)->isActiveWindow(); }));
    for (const std::u16string& text : m_boxTexts)
        ADD_FAILURE() << "message box: " << std::string(text.begin(), text.end());
    KeepScreenshot(player, "player");

    // View > Icon shows the channel as an icon; View > Report brings the rows back.
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdViewIcon));
    ASSERT_TRUE(PumpUntil([&] { return !m_display->ControlWidget(m_view, CZnVelmoraView::kList)->isVisible(); }));
    KeepScreenshot(m_frame, "main-frame-icons");
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdViewReport));
    ASSERT_TRUE(PumpUntil([&] { return m_display->ControlWidget(m_view, CZnVelmoraView::kList)->isVisible(); }));

    // File > Properties: a sheet whose tabs switch its pages.
    constexpr int32_t kSheetApply = 12321;
    constexpr int32_t kGeneralTab = 106;
    constexpr int32_t kDetailTab = 243;
    constexpr int32_t kViewConnections = 1106;
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdProperties));
    const platform::HWND sheet = WaitForWindow(kSheetApply);
    ASSERT_NE(sheet, 0u);
    ExpectPlacedOnScreen(sheet, "properties");
    EXPECT_EQ(Text(sheet, kGeneralTab), u"General");
    KeepScreenshot(sheet, "properties-general");
    const platform::HWND detail = FindWindow(kViewConnections);
    ASSERT_NE(detail, 0u);
    EXPECT_FALSE(Widget(detail)->isVisible());
    ASSERT_TRUE(m_display->Activate(sheet, kDetailTab));
    ASSERT_TRUE(PumpUntil([&] { return Widget(detail)->isVisible(); }));
    EXPECT_NE(Text(sheet, kDetailTab), u"General");
    KeepScreenshot(sheet, "properties-details");
}

TEST_F(VelmoraWindows, StatisticsAndAboutOpenFromTheirMenus) {
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdStatistics));
    const platform::HWND statistics = WaitForWindow(CZnDialogStatistics::kCopyButton);
    ASSERT_NE(statistics, 0u);
    ExpectPlacedOnScreen(statistics, "statistics");
    // It fills with the modules' summary lines.
    EXPECT_TRUE(PumpUntil([&] { return Rows(statistics, CZnDialogStatistics::kList) > 0; }));
    KeepScreenshot(statistics, "statistics");
    // Chosen again, it is the same one window.
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdStatistics));
    PumpUntil([] { return false; }, 300);
    std::vector<platform::HWND> known = m_before;
    known.push_back(statistics);
    EXPECT_EQ(FindWindow(CZnDialogStatistics::kCopyButton, known), 0u);

    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdAbout));
    const platform::HWND about = WaitForWindow(CZnAboutDialog::kVersionText);
    ASSERT_NE(about, 0u);
    ExpectPlacedOnScreen(about, "about box");
    EXPECT_NE(Text(about, CZnAboutDialog::kVersionText), u"");
    KeepScreenshot(about, "about");
}

TEST_F(VelmoraWindows, ASearchThatFindsNothingSaysSo) {
    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
    const platform::HWND search = WaitForWindow(CZnDialogSearch::kKeywordBox);
    ASSERT_NE(search, 0u);
    ExpectPlacedOnScreen(search, "search dialog");
    ASSERT_TRUE(m_display->TypeText(search, CZnDialogSearch::kKeywordBox, u"nosuchchannelanywhere"));
    ASSERT_TRUE(m_display->Activate(search, CZnDialogSearch::kSearchButton));
    // The search runs with its progress shown, then ends with the word that nothing
    // was found, and the Search button back.
    EXPECT_TRUE(PumpUntil([&] { return m_display->ControlWidget(search, CZnDialogSearch::kProgressBar)->isVisible(); }));
    EXPECT_TRUE(PumpUntil([&] { return Text(search, CZnDialogSearch::kStatusText) == u"Searching..."; }));
    std::u16string status;
    EXPECT_TRUE(PumpUntil([&] {
        status = Text(search, CZnDialogSearch::kStatusText);
        return status.find(u"No channel found") != std::u16string::npos;
    })) << std::string(status.begin(), status.end());
    EXPECT_TRUE(m_display->ControlWidget(search, CZnDialogSearch::kSearchButton)->isVisible());
    EXPECT_EQ(Rows(search, CZnDialogSearch::kResultList), 0);
    KeepScreenshot(search, "search-nothing-found");
}

// The diagnosis dialog's "Dump Kad Buckets": the developer opens the dialog from
// the Tools menu with Shift held, chooses the task and presses "Test"; the Kad
// thread answers with its routing table as a tree, which the dialog writes into the
// dump file, the suite's boot node among the contacts.
TEST_F(VelmoraWindows, DumpKadBucketsOfTheDiagnosisDialogWritesTheRoutingTableIntoTheDumpFile) {
    ASSERT_TRUE(PumpUntil([] {
        ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForReading();
        return profile.GetNetworkState() >= 2;
    }));
    QWidget* frame = Widget(m_frame);
    QTest::keyPress(frame, Qt::Key_Shift, Qt::ShiftModifier);
    const bool chosen = m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdDiagnosis);
    QTest::keyRelease(frame, Qt::Key_Shift);
    ASSERT_TRUE(chosen);
    const platform::HWND diagnosis = WaitForWindow(CZnDialogDiagnosis::kTaskList);
    ASSERT_NE(diagnosis, 0u);
    int task = -1;
    for (size_t i = 0; i < CZnDialogDiagnosis::Tasks().size(); ++i)
        if (CZnDialogDiagnosis::Tasks()[i].name == std::u16string(u"Dump Kad Buckets"))
            task = int(i);
    ASSERT_GE(task, 0);
    ASSERT_TRUE(m_display->SelectRowsAsUser(diagnosis, CZnDialogDiagnosis::kTaskList, {task}));
    ASSERT_TRUE(PumpUntil(
        [&] { return Text(diagnosis, CZnDialogDiagnosis::kDescription) == u"Dump Kad Buckets as Tree Structure"; }));
    ASSERT_TRUE(m_display->Activate(diagnosis, 1)); // Test
    std::u16string console;
    ASSERT_TRUE(PumpUntil([&] {
        console = Text(diagnosis, CZnDialogDiagnosis::kConsole);
        return console.find(u"Written ") != std::u16string::npos;
    })) << std::string(console.begin(), console.end());
    EXPECT_NE(console.find(u"lines of thread CZnKadNetThread"), std::u16string::npos);
    KeepScreenshot(diagnosis, "diagnosis-kad-buckets");

    std::ifstream file(CurrentDumpFilePath());
    const std::string dump((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t tree = dump.rfind("Kad Buckets: ");
    ASSERT_NE(tree, std::string::npos) << CurrentDumpFilePath();
    EXPECT_NE(dump.find("[0:0] ", tree), std::string::npos);
    EXPECT_NE(dump.find(s_boot->node.ContactId() + " ttl ", tree), std::string::npos) << dump.substr(tree, 2000);
    Widget(diagnosis)->close();
}

// The user's journey between two copies: another user's copy publishes a channel
// of a VLC server and has it registered; this copy finds it by a word of its name
// in the search dialog, opens it, and its player window fills with the stream.
TEST_F(VelmoraWindows, AChannelPublishedElsewhereIsFoundBySearchAndPlaysInThePlayerWindow) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "journey.asf", "-t 90");
    TempFolder publisherFolder;
    node_test::TestNode publisher;
    ASSERT_TRUE(publisher.Start(publisherFolder.Path(),
                                node_test::NodeOptions{std::string(kSubnet) + "2", "both", {"--kad-boot", BootHost()}}))
        << publisher.Output();
    ASSERT_TRUE(PumpUntil([] {
        ZnAppProfile& profile = GetAppProfile();
        const auto lock = profile.LockForReading();
        return profile.GetNetworkState() >= 2;
    }));
    // Registered and settled, as a registrar would have it, so that its keywords,
    // details and source are stored in Kad at once.
    const auto published =
        publisher.AddFile("publish mms://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live Harbour_Journey journey.example");
    ASSERT_TRUE(published) << publisher.Output();
    const std::string number = std::to_string(published->number);
    ASSERT_TRUE(publisher.Command("start " + number)) << publisher.Output();
    ASSERT_TRUE(publisher.WaitForLine("file " + number + " state STATE_RUNNING")) << publisher.Output();
    ASSERT_TRUE(publisher.Command("register " + number + " 4")) << publisher.Output();
    ASSERT_TRUE(publisher.Command("running-for " + number + " 300")) << publisher.Output();

    constexpr int32_t kPlayerStatus = 1094;
    ASSERT_NO_FATAL_FAILURE(ClosePlayers());

    ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
    const platform::HWND search = WaitForWindow(CZnDialogSearch::kKeywordBox);
    ASSERT_NE(search, 0u);
    // The keyword store may reach the network a moment after the channel starts:
    // the user searches again until it is found.
    int rows = 0;
    std::u16string status;
    for (int attempt = 0; attempt < 8 && rows == 0; ++attempt) {
        ASSERT_TRUE(m_display->TypeText(search, CZnDialogSearch::kKeywordBox, u"harbour"));
        ASSERT_TRUE(PumpUntil([&] { return m_display->ControlWidget(search, CZnDialogSearch::kSearchButton)->isVisible(); }));
        ASSERT_TRUE(m_display->Activate(search, CZnDialogSearch::kSearchButton));
        ASSERT_TRUE(PumpUntil([&] { return Text(search, CZnDialogSearch::kStatusText) == u"Searching..."; }));
        ASSERT_TRUE(PumpUntil([&] {
            status = Text(search, CZnDialogSearch::kStatusText);
            return status != u"Searching...";
        }, 60000)) << "the search never ended";
        rows = Rows(search, CZnDialogSearch::kResultList);
    }
    ASSERT_EQ(rows, 1) << std::string(status.begin(), status.end()) << "\n" << publisher.Output();
    EXPECT_EQ(status, u"1 channel(s) found.");
    KeepScreenshot(search, "journey-search-found");

    // Open: the channel joins this copy's list and a player window plays it.
    ASSERT_TRUE(m_display->SelectRowsAsUser(search, CZnDialogSearch::kResultList, {0}));
    ASSERT_TRUE(PumpUntil([&] { return m_display->Activate(search, CZnDialogSearch::kOpenButton); }));
    const platform::HWND player = WaitForWindow(kPlayerMedia);
    ASSERT_NE(player, 0u);
    EXPECT_TRUE(PumpUntil([&] { return Widget(player)->isActiveWindow(); })) << "the player opened behind";
    // The stream arrives from the publisher: the player buffers it.
    std::u16string playerStatus;
    EXPECT_TRUE(PumpUntil([&] {
        playerStatus = Text(player, kPlayerStatus);
        return playerStatus.find(u"Buffering") != std::u16string::npos;
    }, 60000)) << std::string(playerStatus.begin(), playerStatus.end()) << "\n" << publisher.Output();
    KeepScreenshot(player, "journey-player");
    for (const std::u16string& text : m_boxTexts)
        ADD_FAILURE() << "message box: " << std::string(text.begin(), text.end());
}

} // namespace
