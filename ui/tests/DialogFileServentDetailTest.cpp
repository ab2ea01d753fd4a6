// The connection list of a channel between a stand-in transceiver and the fake
// display: asked every second, brought up to date in place.
#include "core/ZnGlobalModuleThread.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnReplyRouting.h"
#include "platform/Window.h"
#include "transceiver/ZnFtFileDetailObject.h"
#include "transceiver/ZnFtServentDetailGroupObject.h"
#include "transceiver/ZnParamMessageWithDetailObject.h"
#include "ui/ZnCellPainter.h"
#include "ui/ZnDialogFileServentDetail.h"
#include "ui/ZnFakeDisplayBackend.h"
#include "ui/ZnTemplateDialog.h"
#include "ui/tests/UiTestThreads.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace ui_test;
using Dialog = CZnDialogFileServentDetail;
using Rows = std::vector<std::vector<std::u16string>>;

// One connection in a made-up answer. Answer gives a key missing from texts a filler of "k" and
// the key's last digit, so key 182 becomes "k2"; a test names just the texts it checks.
struct Row {
    uint32_t id = 0;
    std::map<int32_t, std::u16string> texts;  // keys not given get "<key>"
    // Leaves PARAM_SERVENT_COLUMN_3 out of the record altogether, which is not the same as sending
    // an empty text.
    bool withoutStatus = false;
};

// Runs two threads beside the test: the global module thread, where a StandInModule sits in the
// file transceiver's place, and the window thread that owns the dialog. The dialog is created,
// read and destroyed inside thread.Run, never directly from the test body.
class DialogFileServentDetailTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadBuiltInStringTable(GetAppProfile());
        SetDisplayBackend(&display);
        StandInModules::Watch({platform::UINT(MSG_QUERY_FILE_SERVENT_DETAIL_REQUEST)});
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        global.ClearModuleClasses();
        global.SetModuleClass(CZnGlobalModuleThread::kFileTransceiver, StandInModule::GetThisClass());
        ASSERT_TRUE(Bounded([&] { return global.Start(); }));
        ASSERT_TRUE(Bounded([&] { return thread.Start(); }));
    }
    // Takes things down in the reverse of their use. The dialog goes first, on its own thread
    // while that thread still runs; then the window thread and the modules stop; the display is
    // detached last, when neither thread can send to it.
    void TearDown() override {
        thread.Run([&] { dialog.reset(); });
        EXPECT_TRUE(Bounded([&] { return thread.PrepareQuit() && thread.Quit(); }));
        CZnGlobalModuleThread& global = GetGlobalModuleThread();
        EXPECT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
        global.ClearModuleClasses();
        SetDisplayBackend(nullptr);
        StandInModules::Clear();
    }

    // Creates the dialog on the window thread, which also sends the first request, so the first
    // Answer needs no Refresh before it. An ASSERT inside the lambda leaves just the lambda: after
    // a failed Create the test goes on with window still 0.
    void Open(uint32_t fileNumber, std::u16string name) {
        thread.Run([&] {
            dialog = std::make_unique<Dialog>(fileNumber, std::move(name));
            ASSERT_TRUE(dialog->Create());
            window = dialog->GetWindow();
        });
    }
    // Takes the next request and answers it; then waits until the dialog has
    // handled the answer.
    void Answer(std::u16string name, const std::vector<Row>& rows, uint32_t result = 0) {
        // Waits for the total number of requests since SetUp, while Take counts from zero: the
        // first Answer waits for 1 and takes 0, the second waits for 2 and takes 1. There must be
        // one new request per Answer, from Open or Refresh, or the wait fails.
        ASSERT_TRUE(StandInModules::WaitFor(++m_requests));
        ReceivedRequest request = StandInModules::Take(m_requests - 1);
        auto* body = dynamic_cast<CZnParamMessageWithDetailObject*>(request.body.get());
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(request.cell, CZnGlobalModuleThread::kFileTransceiver);
        EXPECT_EQ(body->GetParamUInt64(PARAM_REPLY_WINDOW), uint64_t(window));
        body->SetParamUInt(PARAM_RESULT_CODE, result);
        // The answer is built into the request's own body: a file object carrying the channel's
        // name, then a group with one record per row. The test deletes none of these objects after
        // AddChild.
        auto& container = body->GetDetailObject();
        auto* file = new CZnFtFileDetailObject;
        container.AddChild(file);
        file->GetParamMessage().SetParamString(PARAM_DISPLAY_NAME, name);
        auto* group = new CZnFtServentDetailGroupObject;
        container.AddChild(group);
        for (const Row& row : rows) {
            auto* record = new CZnListedContainerObjectWithParamMessage;
            group->AddChild(record);
            CZnParamMessage& message = record->GetParamMessage();
            message.SetParamUInt(PARAM_FILE_NUMBER, row.id);
            for (int32_t key : Dialog::RowKeys()) {
                if (row.withoutStatus && key == PARAM_SERVENT_COLUMN_3)
                    continue;
                const auto given = row.texts.find(key);
                // Filler for a key without a given text: 135 % 10 is 5, so key 135 gets "k5".
                message.SetParamString(key, given != row.texts.end() ? given->second
                                                                     : std::u16string(u"k") + char16_t(u'0' + key % 10));
            }
        }
        // Gives up ownership before posting. Otherwise request would delete the body at the end of
        // Answer, although it has been handed on to the dialog. The pointer in body stays valid.
        request.body.release();
        PostResponse(body, MSG_QUERY_FILE_SERVENT_DETAIL_RESPONSE);
        thread.Run([] {});  // the answer is handled before this
    }
    // Posts the timer's message itself, so a test need not wait for the second to pass. A failed
    // ASSERT here ends Refresh, not the test that called it.
    void Refresh() {
        ASSERT_TRUE(platform::PostMessageW(window, platform::WM_TIMER, Dialog::kRefreshTimer, 0));
    }
    // Reads the rows the mirror holds, on the dialog's thread, and so after any message posted
    // earlier has been handled.
    Rows Shown() {
        Rows rows;
        thread.Run([&] { rows = dialog->GetMirror()->GetRows(Dialog::kList); });
        return rows;
    }
    // The connection numbers in the order of the rows, which shows whether a row was kept, removed
    // or appended.
    std::vector<uint64_t> Ids() {
        std::vector<uint64_t> ids;
        thread.Run([&] { ids = dialog->GetRowIds(); });
        return ids;
    }
    // Counts over everything sent since the display was made, so a test compares the count before
    // a step with the count after it.
    size_t CountOf(ZnDisplayCommand::Kind kind) const {
        size_t count = 0;
        for (const ZnDisplayCommand& command : display.Commands())
            count += command.kind == kind ? 1 : 0;
        return count;
    }

    // Declared before thread and dialog and therefore destroyed after them, since both may use it
    // to the end.
    CZnFakeDisplayBackend display;
    WindowThread thread;
    std::unique_ptr<Dialog> dialog;
    platform::HWND window = 0;
    // Requests taken so far. Answer alone advances it; a test that calls Take itself must not mix
    // the two.
    size_t m_requests = 0;
};

// The second answer lists 3, 1, 4 after 1, 2, 3 were shown. Row 2 is gone, 1 and 3 keep their old
// order whatever the answer's order, and 4 goes to the end, giving 1, 3, 4.
TEST_F(DialogFileServentDetailTest, RowsKeepTheirPlaceEndedOnesGoAndNewOnesAreAppended) {
    Open(7, u"Jazz");
    Answer(u"Jazz", {{1, {{PARAM_SOCKET_ADDRESS, u"10.0.0.1:80"}}}, {2, {}}, {3, {{PARAM_SERVENT_COLUMN_3, u"Idle"}}}});
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{1, 2, 3}));
    Rows rows = Shown();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], u"10.0.0.1:80");
    EXPECT_EQ(rows[2][4], u"Idle");
    ASSERT_EQ(rows[0].size(), 14u);

    Refresh();
    Answer(u"Jazz", {{3, {{PARAM_SERVENT_COLUMN_3, u"Transmitting"}}},
                     {1, {{PARAM_SOCKET_ADDRESS, u"10.0.0.1:80"}}},
                     {4, {}}});
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{1, 3, 4}));
    rows = Shown();
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], u"10.0.0.1:80");
    EXPECT_EQ(rows[1][4], u"Transmitting");

    // The same answer again changes nothing on the display.
    const size_t setRows = CountOf(ZnDisplayCommand::Kind::kSetRows);
    Refresh();
    Answer(u"Jazz", {{3, {{PARAM_SERVENT_COLUMN_3, u"Transmitting"}}},
                     {1, {{PARAM_SOCKET_ADDRESS, u"10.0.0.1:80"}}},
                     {4, {}}});
    // The answer's order 3, 1, 4 still differs from the shown 1, 3, 4. An equal count therefore
    // also proves that a different order alone does not cause rows to be sent.
    EXPECT_EQ(CountOf(ZnDisplayCommand::Kind::kSetRows), setRows);
}

TEST_F(DialogFileServentDetailTest, ColumnsShowTheirKeysAndTheBufferColumnIsPainted) {
    Open(7, u"Jazz");
    std::map<int32_t, std::u16string> texts;
    // Builds a text from the key, so a value in the wrong column can be noticed: 182 % 26 is 0 and
    // gives "vA", 201 % 26 is 19 and gives "vT".
    for (int32_t key : Dialog::RowKeys())
        texts[key] = u"v" + std::u16string(1, char16_t(u'A' + key % 26));
    Answer(u"Jazz", {{9, texts}});
    const Rows rows = Shown();
    ASSERT_EQ(rows.size(), 1u);
    // The position is the column and the number is the key shown there. Changing the dialog's
    // column order or a key's number means changing this list too.
    const std::vector<int32_t> columnKeys = {135, 182, 201, 202, 184, 186, 185, 200, 187, 188, 191, 192, 261, 262};
    for (size_t column = 0; column < columnKeys.size(); ++column)
        EXPECT_EQ(rows[0][column], texts[columnKeys[column]]) << column;
    // -1 is the answer for a key that has no column.
    EXPECT_EQ(Dialog::ColumnOfKey(PARAM_SERVENT_COLUMN_2), -1);
    // One matching command among those sent is enough. Column 5 is the one that shows key 186 in
    // the list above.
    bool painted = false;
    for (const ZnDisplayCommand& command : display.Commands())
        painted |= command.kind == ZnDisplayCommand::Kind::kSetColumnPainter && command.control == Dialog::kList &&
                   command.column == 5 && command.value == int32_t(ZnCellPainter::kBufferBar);
    EXPECT_TRUE(painted);
}

// Control 0 in the mirror stands for the window itself, so its text is the title. Both answers
// have no rows, which is still a valid answer: the name in it is used.
TEST_F(DialogFileServentDetailTest, TheTitleFollowsTheChannelsName) {
    Open(7, u"Jazz");
    Answer(u"Jazz", {});
    std::u16string title;
    thread.Run([&] { title = dialog->GetMirror()->GetText(0); });
    EXPECT_EQ(title, u"Jazz Connections");
    Refresh();
    Answer(u"Jazz Club", {});
    thread.Run([&] { title = dialog->GetMirror()->GetText(0); });
    EXPECT_EQ(title, u"Jazz Club Connections");
}

// Tries two bad answers after a good one: one with result code 5, one with code 0 but a record
// without its status. Rows and title must stay those of the first answer. The later requests also
// show that a failed answer does not stop the dialog from asking again.
TEST_F(DialogFileServentDetailTest, AFailedOrIncompleteAnswerChangesNothing) {
    Open(7, u"Jazz");
    Answer(u"Jazz", {{1, {}}});
    Refresh();
    Answer(u"Other", {{2, {}}}, 5);
    Refresh();
    // Row 4 is complete and comes first, yet it must not appear either: an answer is applied whole
    // or not at all.
    Answer(u"Jazz", {{4, {}}, {3, {}, true}});  // the second row lacks its status text
    EXPECT_EQ(Ids(), (std::vector<uint64_t>{1}));
    std::u16string title;
    thread.Run([&] { title = dialog->GetMirror()->GetText(0); });
    EXPECT_EQ(title, u"Jazz Connections");
}

// Closes the dialog between the request and its answer. The reply window no longer exists then, so
// PostResponse must report false and leave no body behind in the message object table.
TEST_F(DialogFileServentDetailTest, AnAnswerAfterTheDialogClosedIsDropped) {
    Open(7, u"Jazz");
    ASSERT_TRUE(StandInModules::WaitFor(1));
    thread.Run([&] { dialog.reset(); });
    // Read after the dialog is gone, so that closing it cannot change the number being compared.
    const size_t parked = GetMessageObjectTable().ParkedCount();
    ReceivedRequest request = StandInModules::Take(0);
    request.body->SetParamUInt(PARAM_RESULT_CODE, 0);
    EXPECT_FALSE(PostResponse(request.body.release(), MSG_QUERY_FILE_SERVENT_DETAIL_RESPONSE));
    EXPECT_EQ(GetMessageObjectTable().ParkedCount(), parked);
}

// The list takes up the whole growth of the window while its corner stays put. The expected gains
// of 1000 and 300 mean that the window was 1000 by 320 before it became 2000 by 620.
TEST_F(DialogFileServentDetailTest, ResizingStretchesTheListAndKeepsTheColumnsProportions) {
    Open(7, u"Jazz");
    ZnRect before;
    std::vector<int32_t> widthsBefore;
    thread.Run([&] {
        before = dialog->GetMirror()->GetPlace(Dialog::kList);
        widthsBefore = dialog->GetMirror()->GetColumnWidths(Dialog::kList);
    });
    ASSERT_TRUE(display.Input(window, {ZnDisplayInput::Kind::kResize, 0, {}, 0, {}, {0, 0, 2000, 620}}));
    ZnRect after;
    std::vector<int32_t> widthsAfter;
    thread.Run([&] {
        after = dialog->GetMirror()->GetPlace(Dialog::kList);
        widthsAfter = dialog->GetMirror()->GetColumnWidths(Dialog::kList);
    });
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.width, before.width + 1000);
    EXPECT_EQ(after.height, before.height + 300);
    // Both sizes are asserted before columns 0 and 5 are indexed below.
    ASSERT_EQ(widthsAfter.size(), 14u);
    ASSERT_EQ(widthsBefore.size(), 14u);
    EXPECT_GT(widthsAfter[5], widthsBefore[5]);
    // Columns 5 and 0 are laid out as 200 to 150, a ratio of about 1.333. The tolerance leaves
    // room for widths rounded to whole pixels.
    EXPECT_NEAR(double(widthsAfter[5]) / widthsAfter[0], 200.0 / 150.0, 0.02);
}

// Restarts the modules with no classes registered, so there is no transceiver to ask. Opening and
// one timer tick would otherwise bring two requests. TearDown then stops this second run.
TEST_F(DialogFileServentDetailTest, NoRequestWhileTheTransceiverIsMissing) {
    CZnGlobalModuleThread& global = GetGlobalModuleThread();
    ASSERT_TRUE(Bounded([&] { return global.PrepareQuit() && global.Quit(); }));
    global.ClearModuleClasses();
    ASSERT_TRUE(Bounded([&] { return global.Start(); }));
    Open(7, u"Jazz");
    Refresh();
    // Lets the posted timer message be handled first; without this the count could be read too
    // early and prove nothing.
    thread.Run([] {});
    EXPECT_EQ(StandInModules::Count(), 0u);
}

} // namespace
