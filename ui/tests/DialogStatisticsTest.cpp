// The statistics dialog between a stand-in summary thread and the fake display.
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithStringList.h"
#include "core/ZnReplyRouting.h"
#include "platform/Window.h"
#include "ui/ZnDialogStatistics.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/tests/UiTestThreads.h"

#include <gtest/gtest.h>

namespace {

using namespace ui_test;
using Rows = std::vector<std::vector<std::u16string>>;

// Both cells are trimmed and later colons stay in the value, so a time such as 09:00:00 survives.
// A line without a colon gives two empty cells: its text is not shown as a name.
TEST(SummaryLineTest, SplitsAtTheFirstColon) {
    const struct {
        const char16_t* line;
        std::vector<std::u16string> cells;
    } cases[] = {
        {u"Process Id: 4711", {u"Process Id", u"4711"}},
        {u"Start: 2026-12-15 09:00:00", {u"Start", u"2026-12-15 09:00:00"}},
        {u"  Kad  :  ", {u"Kad", u""}},
        {u"no colon here", {u"", u""}},
        {u"", {u"", u""}},
    };
    for (const auto& item : cases)
        EXPECT_EQ(SplitSummaryLine(item.line), item.cells) << std::string(item.line, item.line + 3);
}

class DialogStatisticsTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        StandInModules::Watch({platform::UINT(MSG_FORMAT_SUMMARY_REQUEST)});
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        // Any module stands in for the helper thread: the dialog asks it by thread id.
        global.SetModuleClass(CZnGlobalModuleThread::kDatabase, StandInModule::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        // The thread id exists only once the modules have started, and it must be known before the
        // dialog opens, because opening sends the first request at once.
        CZnDialogStatistics::SetSummaryThread(global.GetModule(CZnGlobalModuleThread::kDatabase)->GetThreadId());
        ASSERT_TRUE(Bounded([&] { return thread.Start(); }));
        thread.Run([&] {
            dialog = std::make_unique<CZnDialogStatistics>();
            ASSERT_TRUE(dialog->Open());
            window = dialog->GetWindow();
        });
    }
    // The dialog goes while its thread still runs. The summary thread id is static and would
    // outlive this test, so it is set back to 0 before the thread it names is stopped.
    void TearDown() override {
        thread.Run([&] { dialog.reset(); });
        CZnDialogStatistics::SetSummaryThread(0);
        EXPECT_TRUE(Bounded([&] { return thread.PrepareQuit() && thread.Quit(); }));
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
        StandInModules::Clear();
    }

    // Answers the next request with `count` lines "Name i: i" (result code given).
    void Answer(int count, uint32_t result = 0) {
        // Waits for the running total of requests and takes the newest by its index from zero. A
        // test's own WaitFor(1) takes nothing, so the first Answer still finds request 0.
        ASSERT_TRUE(StandInModules::WaitFor(++m_requests));
        ReceivedRequest request = StandInModules::Take(m_requests - 1);
        auto* body = dynamic_cast<CZnParamMessageWithStringList*>(request.body.get());
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));
        for (int i = 0; i < count; ++i) {
            // Letters stand for the numbers: i = 2 adds "Name C: C", which the dialog splits into
            // "Name C" and "C".
            const std::u16string n(1, char16_t(u'A' + i));
            body->GetLines().AddTail(u"Name " + n + u": " + n);
        }
        // The lines are in the body even with a failing code, so a dialog that ignored the code
        // would show them.
        body->SetParamUInt(PARAM_RESULT_CODE, result);
        // Released before posting, or request would delete the body when this method returns.
        request.body.release();
        PostResponse(body, MSG_FORMAT_SUMMARY_RESPONSE);
        thread.Run([] {});  // the answer is handled before this
    }
    // Posts the refresh timer's message, so a test decides when the dialog asks again.
    void Tick() {
        ASSERT_TRUE(platform::PostMessageW(window, platform::WM_TIMER, CZnDialogStatistics::kRefreshTimer, 0));
    }
    Rows Shown() {
        Rows rows;
        thread.Run([&] { rows = dialog->GetMirror()->GetRows(CZnDialogStatistics::kList); });
        return rows;
    }

    // Stands before thread and dialog so that it is destroyed after them.
    CZnFakeDisplayBackend display;
    WindowThread thread;
    std::unique_ptr<CZnDialogStatistics> dialog;
    platform::HWND window = 0;
    size_t m_requests = 0;
};

// Goes from 15 rows to 12 and back to 15, so the list must both drop surplus rows and add missing
// ones. The failed answer carries three lines, but 15 rows remain.
TEST_F(DialogStatisticsTest, RowsFollowTheNumberOfLines) {
    Answer(15);
    ASSERT_EQ(Shown().size(), 15u);
    EXPECT_EQ(Shown()[2], (std::vector<std::u16string>{u"Name C", u"C"}));
    Tick();
    Answer(12);
    EXPECT_EQ(Shown().size(), 12u);
    Tick();
    Answer(15);
    EXPECT_EQ(Shown().size(), 15u);
    Tick();
    Answer(3, 1);  // a failed answer leaves the list as it is
    EXPECT_EQ(Shown().size(), 15u);
}

// Two ticks during an open request send nothing. Once the answer has been handled, the next tick
// brings the total to 2.
TEST_F(DialogStatisticsTest, OneRequestAtATime) {
    ASSERT_TRUE(StandInModules::WaitFor(1));
    Tick();
    Tick();
    // Both ticks have been handled by the time this returns, so the count below is not taken too
    // early.
    thread.Run([] {});
    EXPECT_EQ(StandInModules::Count(), 1u);
    Answer(2);
    Tick();
    EXPECT_TRUE(StandInModules::WaitFor(2));
}

// The titles lead the copied text in both cases; cells are parted by a tab and each line ends with
// a line break. Selecting rows 0 and 2 leaves out B.
TEST_F(DialogStatisticsTest, CopiesTheTitlesAndTheSelectedRowsOrAllWhenNoneIsSelected) {
    Answer(3);
    ASSERT_TRUE(display.Click(window, CZnDialogStatistics::kCopyButton));
    // The clipboard text arrives as a modal request from the window's thread. Waiting for the
    // total of one, then two, makes copies[0] and copies[1] below exist and keeps them in click
    // order.
    ASSERT_TRUE(display.WaitForModalRequests(1, 30000));
    ASSERT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kSelection, CZnDialogStatistics::kList, {}, 0, {0, 2}}));
    ASSERT_TRUE(display.Click(window, CZnDialogStatistics::kCopyButton));
    ASSERT_TRUE(display.WaitForModalRequests(2, 30000));
    const std::vector<ZnModalRequest> copies = display.ModalRequests();
    for (const ZnModalRequest& copy : copies)
        EXPECT_EQ(copy.kind, ZnModalRequest::Kind::kSetClipboard);
    EXPECT_EQ(copies[0].text, u"Name\tValue\nName A\tA\nName B\tB\nName C\tC\n");
    EXPECT_EQ(copies[1].text, u"Name\tValue\nName A\tA\nName C\tC\n");
}

// The first request stays open when its window closes. It must not block the next window: Open on
// the same object has to send a request of its own.
TEST_F(DialogStatisticsTest, ClosingKeepsTheObjectAndANewWindowStartsAfresh) {
    ASSERT_TRUE(StandInModules::WaitFor(1));  // left unanswered
    // Clicking control 2 closes the window; the dialog object stays and is opened again below.
    ASSERT_TRUE(display.Click(window, 2));
    thread.Run([&] {
        EXPECT_FALSE(dialog->IsOpen());
        ASSERT_TRUE(dialog->Open());
        EXPECT_TRUE(dialog->IsRequestPending());
        // The reopened dialog has a new window, and the old handle must not be used after this.
        window = dialog->GetWindow();
    });
    EXPECT_TRUE(StandInModules::WaitFor(2));  // the new window asked at once
}

} // namespace
