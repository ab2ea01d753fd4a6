// The windows' journey within one copy: publishing, the list, a player, the
// properties sheet, statistics and about, a search that finds nothing, and the
// diagnosis dialog's dump of the Kad buckets.
#include "app/tests/VelmoraWindows.h"
#include "core/ZnDumpWriter.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnAboutDialog.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogStatistics.h"

#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace velmora_windows;
constexpr int32_t kCmdPublishLiveStream = CZnVelmoraView::kCmdPublish;
constexpr const char* kSubnet = "127.0.41.";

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
    // The box fills its texts on a message it posts itself as it opens.
    EXPECT_TRUE(PumpUntil([&] { return Text(about, CZnAboutDialog::kVersionText) != u""; }));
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
