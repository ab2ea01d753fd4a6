// Every dialog answers the keyboard as dialogs do: Esc is its Cancel, Enter presses
// its default button; an Esc while a drop-down list is open closes only the list.
// Each case opens one dialog from the program's menus, types into one field when
// it says so, turns to it through the window manager and presses one key on the
// keyboard. What OK finds wrong is said beside its field,
// the dialog staying open with what was typed.
#include "app/tests/VelmoraWindowsUser.h"
#include "ui/ZnAboutDialog.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogStatistics.h"
#include "ui/qt/ZnQtFieldNote.h"

#include <QLabel>
#include <QToolTip>
#include <QTest>

#include <cstdlib>

#include <gtest/gtest.h>


namespace {

using namespace velmora_windows;

constexpr int32_t kSheetApply = 12321;  // the properties sheet's Apply button

enum class Dialog { kAbout, kAdd, kPublish, kProperties, kStatistics, kSearch, kDiagnosis };
enum class Then {
    kCloses,            // the dialog is gone
    kAddsTheChannel,    // gone, and the channel typed into it is a row of the list
    kSaysBesideTheField, // still open, the field as typed, and beside it a note says what is wrong
    kClosesTheListOnly,  // the list of `field`, opened with the mouse, is closed; the dialog stays and
                         // its OK, pressed next, says beside the source URL what is wrong
};

struct DialogKeyCase {
    int subnet;  // the case's own addresses: the cases may run at once, each a process
    const char* name;
    Dialog dialog;
    const char* key;
    Then then;
    int32_t field = 0;               // the field typed into before the key, and the one the note is about
    const char16_t* typed = u"";
    const char16_t* says = nullptr;  // kSaysBesideTheField: the note's words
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
        case Dialog::kDiagnosis: command = CZnMainFrame::kCmdDiagnosis, control = CZnDialogDiagnosis::kTaskList; break;
        }
        // The developer's Diagnosis opens only with Shift held while it is chosen.
        const bool shift = dialog == Dialog::kDiagnosis;
        // Chosen once: the command may be greyed for a moment after the window shows.
        bool chosen = false;
        PumpUntil([&] {
            if (shift)
                QTest::keyPress(Widget(m_frame), Qt::Key_Shift, Qt::ShiftModifier);
            chosen = chosen || m_display->TriggerCommand(m_frame, command);
            if (shift)
                QTest::keyRelease(Widget(m_frame), Qt::Key_Shift);
            return chosen;
        });
        if (!chosen)
            return {0, control};
        return {WaitForWindow(control), control};
    }
};

// The note a dialog shows beside a field, while it shows one (the first, when
// several fields have theirs).
const QLabel* FieldNote(const QWidget* dialog) {
    if (dialog)
        for (const QLabel* note : dialog->findChildren<const QLabel*>(kQtFieldNoteName))
            if (note->isVisible())
                return note;
    return nullptr;
}

// The note touches the field, above or below it, and overlaps it sideways.
void ExpectBeside(const QLabel& note, const QWidget& field) {
    const QRect at(field.mapTo(note.parentWidget(), QPoint(0, 0)), field.size());
    const QRect said = note.geometry();
    EXPECT_TRUE(std::abs(said.top() - at.bottom()) <= 4 || std::abs(at.top() - said.bottom()) <= 4)
        << "note at y " << said.top() << ".." << said.bottom() << ", field at " << at.top() << ".." << at.bottom();
    EXPECT_TRUE(said.left() < at.right() && at.left() < said.right());
    EXPECT_TRUE(note.parentWidget()->rect().contains(said)) << "the note leaves the dialog";
}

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
    } else if (*test.typed) {
        ASSERT_TRUE(m_display->TypeText(dialog, test.field, test.typed));
    }
    ASSERT_TRUE(TurnTo(dialog));
    if (test.then == Then::kClosesTheListOnly) {
        // The user clicks the box's arrow: its list drops down.
        const QWidget* box = m_display->ControlWidget(dialog, test.field);
        ASSERT_NE(box, nullptr);
        const QPoint at = box->mapTo(Widget(dialog), QPoint(box->width() - 8, box->height() / 2));
        ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                         QString::number(Widget(dialog)->winId()), QString::number(at.x()), QString::number(at.y()),
                         QStringLiteral("click"), QStringLiteral("1")}));
        ASSERT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() != nullptr; })) << "no list dropped down";
    }
    ASSERT_TRUE(Press(test.key));

    switch (test.then) {
    case Then::kCloses: EXPECT_TRUE(PumpUntil([&] { return Gone(dialog); })) << test.key << " left it open"; break;
    case Then::kAddsTheChannel:
        EXPECT_TRUE(PumpUntil([&] { return Gone(dialog); })) << test.key << " left it open";
        EXPECT_TRUE(PumpUntil([&] { return Rows(m_view, CZnVelmoraView::kList) == rowsBefore + 1; }));
        EXPECT_GE(RowShowing(m_view, CZnVelmoraView::kList, u"Entered Channel"), 0);
        break;
    case Then::kSaysBesideTheField: {
        const QLabel* note = nullptr;
        EXPECT_TRUE(PumpUntil([&] { return (note = FieldNote(Widget(dialog))) != nullptr; }))
            << test.key << " said nothing";
        if (note) {
            EXPECT_EQ(note->text().toStdU16String(), test.says);
            ExpectBeside(*note, *m_display->ControlWidget(dialog, test.field));
        }
        EXPECT_FALSE(Gone(dialog));
        EXPECT_EQ(Text(dialog, test.field), test.typed) << "what was typed changed";
        EXPECT_TRUE(m_boxTexts.empty()) << "a box, not the field, said it";
        KeepScreenshot(dialog, test.name);
        break;
    }
    case Then::kClosesTheListOnly: {
        EXPECT_TRUE(PumpUntil([] { return QApplication::activePopupWidget() == nullptr; })) << "the list stayed open";
        // OK reaches the dialog after whatever Esc sent it: a dialog that Esc
        // cancelled is gone before OK could say anything.
        ASSERT_TRUE(m_display->Activate(dialog, CZnModalDialog::kIdOk));
        EXPECT_TRUE(PumpUntil([&] { return FieldNote(Widget(dialog)) != nullptr || Gone(dialog); }));
        EXPECT_FALSE(Gone(dialog)) << "Esc closed the dialog, not only its list";
        break;
    }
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
                      DialogKeyCase{6, "PublishEnter", Dialog::kPublish, "Return", Then::kSaysBesideTheField,
                                    CZnDialogPublishLiveStream::kLocationEdit, u"", u"Invalid Location."},
                      DialogKeyCase{21, "PublishNotAUrl", Dialog::kPublish, "Return", Then::kSaysBesideTheField,
                                    CZnDialogPublishLiveStream::kLocationEdit, u"not a url",
                                    u"Source URL is not a media server's address. Please specify one such as "
                                    u"mms://host:port/path."},
                      DialogKeyCase{22, "PublishPortOutOfRange", Dialog::kPublish, "Return",
                                    Then::kSaysBesideTheField, CZnDialogPublishLiveStream::kLocationEdit,
                                    u"mms://127.0.0.1:99999/live",
                                    u"Source URL's port must be a number from 1 to 65535."},
                      DialogKeyCase{23, "AddMalformedLink", Dialog::kAdd, "Return", Then::kSaysBesideTheField,
                                    CZnDialogOpenLiveStream::kLinksEdit, u"vm://no-channel-here",
                                    u"Line 1 is not a channel link. Links begin with vm:// and are pasted whole, "
                                    u"one a line."},
                      DialogKeyCase{24, "PublishEscOnTheTypeList", Dialog::kPublish, "Escape",
                                    Then::kClosesTheListOnly, CZnDialogPublishLiveStream::kTypeList},
                      DialogKeyCase{25, "PublishEscOnTheDomainList", Dialog::kPublish, "Escape",
                                    Then::kClosesTheListOnly, CZnDialogPublishLiveStream::kDomainBox},
                      DialogKeyCase{26, "PublishEscOnTheGenreList", Dialog::kPublish, "Escape",
                                    Then::kClosesTheListOnly, CZnDialogPublishLiveStream::kGenreBox},
                      DialogKeyCase{7, "PropertiesEsc", Dialog::kProperties, "Escape", Then::kCloses},
                      DialogKeyCase{8, "PropertiesEnter", Dialog::kProperties, "Return", Then::kCloses},
                      DialogKeyCase{11, "StatisticsEsc", Dialog::kStatistics, "Escape", Then::kCloses},
                      DialogKeyCase{13, "SearchEsc", Dialog::kSearch, "Escape", Then::kCloses},
                      DialogKeyCase{14, "DiagnosisEsc", Dialog::kDiagnosis, "Escape", Then::kCloses}),
    [](const ::testing::TestParamInfo<DialogKeyCase>& info) { return std::string(info.param.name); });

// A control's tooltip is the string of its id only where its own dialog says so:
// the same id is another dialog's control elsewhere (1091 is the player's mute
// button and the Search dialog's status; 1048 a field of Publish and of Diagnosis).
// Where it has one, it shows when the user rests the mouse on the control.
class VelmoraDialogTips : public VelmoraDialogKeys {};

TEST_P(VelmoraDialogTips, ControlShowsItsOwnDialogsTip) {
    const DialogKeyCase& test = GetParam();
    const auto [dialog, control] = Open(test.dialog);
    ASSERT_NE(dialog, 0u) << "the dialog did not open";
    QWidget* field = m_display->ControlWidget(dialog, test.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->toolTip().toStdU16String(), test.says);
    if (*test.says) {
        ASSERT_TRUE(TurnTo(dialog));
        const QPoint at = field->mapTo(Widget(dialog), field->rect().center());
        ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                         QString::number(Widget(dialog)->winId()), QString::number(at.x()), QString::number(at.y())}));
        EXPECT_TRUE(PumpUntil([&] { return QToolTip::isVisible() && QToolTip::text() == field->toolTip(); }))
            << "no tip showed on hover";
    }
    m_display->Activate(dialog, CZnModalDialog::kIdCancel);
    EXPECT_TRUE(PumpUntil([&] { return Gone(dialog); }));
}

INSTANTIATE_TEST_SUITE_P(
    OwnIds, VelmoraDialogTips,
    ::testing::Values(DialogKeyCase{31, "SearchStatusHasNone", Dialog::kSearch, "", Then::kCloses,
                                    CZnDialogSearch::kStatusText, u"", u""},
                      DialogKeyCase{31, "DiagnosisParameterHasNone", Dialog::kDiagnosis, "", Then::kCloses, 1048, u"",
                                    u""},
                      DialogKeyCase{31, "PublishSourceUrl", Dialog::kPublish, "", Then::kCloses,
                                    CZnDialogPublishLiveStream::kLocationEdit, u"",
                                    u"Please specify the URL of the media source of the stream. \r\nFor example: "
                                    u"mms://media.example.org:1755/live \r\netc. \r\nThis field is required."},
                      DialogKeyCase{31, "StatisticsCopy", Dialog::kStatistics, "", Then::kCloses,
                                    CZnDialogStatistics::kCopyButton, u"",
                                    u"Copy the selected rows to the clipboard"}),
    [](const ::testing::TestParamInfo<DialogKeyCase>& info) { return std::string(info.param.name); });

} // namespace
