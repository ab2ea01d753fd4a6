// Every dialog answers the keyboard as dialogs do: Esc is its Cancel, Enter presses
// its default button. Each case opens one dialog from the program's menus, turns
// to it through the window manager and presses one key on the keyboard.
#include "app/tests/VelmoraWindowsUser.h"
#include "ui/ZnAboutDialog.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogStatistics.h"

#include <gtest/gtest.h>


namespace {

using namespace velmora_windows;

constexpr int32_t kSheetApply = 12321;  // the properties sheet's Apply button

enum class Dialog { kAbout, kAdd, kPublish, kProperties, kStatistics, kSearch };
enum class Then {
    kCloses,            // the dialog is gone
    kAddsTheChannel,    // gone, and the channel typed into it is a row of the list
    kSaysWhatIsMissing, // still open, a box says what OK found missing
};

struct DialogKeyCase {
    int subnet;  // the case's own addresses: the cases may run at once, each a process
    const char* name;
    Dialog dialog;
    const char* key;
    Then then;
};

void PrintTo(const DialogKeyCase& test, std::ostream* out) { *out << test.name; }

class VelmoraDialogKeys : public VelmoraWindowsUser, public ::testing::WithParamInterface<DialogKeyCase> {
public:
    std::string Subnet() const override { return "127.42." + std::to_string(GetParam().subnet) + "."; }

protected:
    // Opens the dialog from its menu command; the window and the control that
    // names it.
    std::pair<platform::HWND, int32_t> Open(Dialog dialog) {
        int32_t command = 0;
        int32_t control = 0;
        switch (dialog) {
        case Dialog::kAbout: command = CZnMainFrame::kCmdAbout, control = CZnAboutDialog::kOpenPage; break;
        case Dialog::kAdd: command = CZnVelmoraView::kCmdAdd, control = CZnDialogOpenLiveStream::kLinksEdit; break;
        case Dialog::kPublish:
            command = CZnVelmoraView::kCmdPublish, control = CZnDialogPublishLiveStream::kLocationEdit;
            break;
        case Dialog::kProperties: {
            command = CZnVelmoraView::kCmdProperties, control = kSheetApply;
            const int row = AddChannel(u"Keys Channel");
            if (row < 0 || !m_display->SelectRowsAsUser(m_view, CZnVelmoraView::kList, {row}))
                return {0, control};
            break;
        }
        case Dialog::kStatistics: command = CZnMainFrame::kCmdStatistics, control = CZnDialogStatistics::kCopyButton; break;
        case Dialog::kSearch: command = CZnMainFrame::kCmdSearch, control = CZnDialogSearch::kKeywordBox; break;
        }
        // Chosen once: the command may be greyed for a moment after the window shows.
        bool chosen = false;
        PumpUntil([&] { return chosen || (chosen = m_display->TriggerCommand(m_frame, command)); });
        if (!chosen)
            return {0, control};
        return {WaitForWindow(control), control};
    }
};

TEST_P(VelmoraDialogKeys, KeyPressedInTheDialog) {
    const DialogKeyCase& test = GetParam();
    const int rowsBefore = test.dialog == Dialog::kAdd ? Rows(m_view, CZnVelmoraView::kList) : 0;
    const auto [dialog, control] = Open(test.dialog);
    ASSERT_NE(dialog, 0u) << "the dialog did not open";
    std::u16string link;
    if (test.then == Then::kAddsTheChannel) {
        const UINT128 id(0x6b657973, 0x456e746572);
        link = BuildChannelLink(id, 1, u"Entered Channel", u"keys.example", u"News", u"");
        ASSERT_TRUE(m_display->TypeText(dialog, CZnDialogOpenLiveStream::kLinksEdit, link));
    }
    ASSERT_TRUE(TurnTo(dialog));
    ASSERT_TRUE(Press(test.key));

    switch (test.then) {
    case Then::kCloses: EXPECT_TRUE(PumpUntil([&] { return Gone(dialog); })) << test.key << " left it open"; break;
    case Then::kAddsTheChannel:
        EXPECT_TRUE(PumpUntil([&] { return Gone(dialog); })) << test.key << " left it open";
        EXPECT_TRUE(PumpUntil([&] { return Rows(m_view, CZnVelmoraView::kList) == rowsBefore + 1; }));
        EXPECT_GE(RowShowing(m_view, CZnVelmoraView::kList, u"Entered Channel"), 0);
        break;
    case Then::kSaysWhatIsMissing:
        EXPECT_TRUE(PumpUntil([&] { return !m_boxTexts.empty(); })) << test.key << " did not press OK";
        if (!m_boxTexts.empty()) {
            EXPECT_EQ(m_boxTexts.front(), u"Invalid Location.");
        }
        EXPECT_FALSE(Gone(dialog));
        break;
    }
    // What the key left open is closed with its Cancel button, as a user would.
    if (!Gone(dialog))
        m_display->Activate(dialog, CZnModalDialog::kIdCancel);
}

INSTANTIATE_TEST_SUITE_P(
    EveryDialog, VelmoraDialogKeys,
    ::testing::Values(DialogKeyCase{1, "AboutEsc", Dialog::kAbout, "Escape", Then::kCloses},
                      DialogKeyCase{2, "AboutEnter", Dialog::kAbout, "Return", Then::kCloses},
                      DialogKeyCase{3, "AddEsc", Dialog::kAdd, "Escape", Then::kCloses},
                      DialogKeyCase{4, "AddEnter", Dialog::kAdd, "Return", Then::kAddsTheChannel},
                      DialogKeyCase{5, "PublishEsc", Dialog::kPublish, "Escape", Then::kCloses},
                      DialogKeyCase{6, "PublishEnter", Dialog::kPublish, "Return", Then::kSaysWhatIsMissing},
                      DialogKeyCase{7, "PropertiesEsc", Dialog::kProperties, "Escape", Then::kCloses},
                      DialogKeyCase{8, "PropertiesEnter", Dialog::kProperties, "Return", Then::kCloses},
                      DialogKeyCase{11, "StatisticsEsc", Dialog::kStatistics, "Escape", Then::kCloses},
                      DialogKeyCase{13, "SearchEsc", Dialog::kSearch, "Escape", Then::kCloses}),
    [](const ::testing::TestParamInfo<DialogKeyCase>& info) { return std::string(info.param.name); });

} // namespace
