// What the windows tell the user, through the program's real widgets under a
// window manager: prompts in the status bar, a hint over a list the filter
// empties, a question before deleting, windows that open beside each other, a
// properties sheet that offers only what works, and texts and columns wide
// enough for their words at the default sizes. Each case is a process of its own
// with its own addresses.
#include "app/ZnVmMainWindow.h"
#include "app/tests/VelmoraWindowsUser.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogStatistics.h"

#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {

using namespace velmora_windows;
using View = CZnVelmoraView;

constexpr int32_t kSheetApply = 12321;        // the properties sheet's Apply
constexpr int32_t kHideSourceBox = 1053;      // its General page's "NOT allow" box
constexpr int32_t kNameEdit = 1058;           // its General page's Name
constexpr int32_t kPublishUrlLabel = 1067;    // its General page's Publish URL
constexpr int32_t kConnectionsButton = 1106;  // its Detail page's View Connections
constexpr int32_t kConnectionList = 1070;     // the connection list's list
constexpr int32_t kAddInstruction = 1119;     // the Add dialog's instruction
constexpr int32_t kDiagnosisFirstLabel = 1101;

class VelmoraFeedback;
struct FeedbackCase {
    int subnet;
    const char* name;
    void (VelmoraFeedback::*run)();
};
void PrintTo(const FeedbackCase& test, std::ostream* out) { *out << test.name; }

// A column shows its title and its widest cell whole.
std::string ColumnsFault(const QTreeWidget& list) {
    int used = 0;
    for (int column = 0; column < list.columnCount(); ++column) {
        const bool last = column + 1 == list.columnCount();
        const int width = last ? std::max(list.columnWidth(column), list.viewport()->width() - used)
                               : list.columnWidth(column);
        const int needed = std::max(list.header()->sectionSizeHint(column),
                                    static_cast<const QAbstractItemView&>(list).sizeHintForColumn(column));
        used += list.columnWidth(column);
        if (width < needed)
            return "column " + list.headerItem()->text(column).toStdString() + " is " + std::to_string(width) +
                   " wide for " + std::to_string(needed);
    }
    return {};
}

// A label shows its whole text: on one line, or wrapped in the lines it has.
bool LabelFits(const QLabel& label) {
    if (label.wordWrap())
        return label.heightForWidth(label.contentsRect().width()) <= label.contentsRect().height();
    return label.fontMetrics().horizontalAdvance(label.text()) <= label.contentsRect().width();
}

class VelmoraFeedback : public VelmoraWindowsUser, public ::testing::WithParamInterface<FeedbackCase> {
public:
    std::string Subnet() const override { return "127.49." + std::to_string(GetParam().subnet) + "."; }

    // A menu command chosen as soon as it is offered (a command on the selected
    // rows is greyed until the selection has reached the frame).
    bool Choose(int32_t command) {
        bool chosen = false;
        PumpUntil([&] { return chosen || (chosen = m_display->TriggerCommand(m_frame, command)); });
        return chosen;
    }

    // The menu bar's File menu opened from the keyboard: the highlighted item's
    // prompt is in the status bar while the menu is open, "Ready" again after.
    void MenuPrompts() {
        ASSERT_TRUE(TurnTo(m_frame));
        const auto* status = dynamic_cast<QLabel*>(m_display->ControlWidget(m_frame, CZnMainFrame::kStatusBarControl));
        ASSERT_NE(status, nullptr);
        ASSERT_EQ(status->text(), u"Ready");
        ASSERT_TRUE(Press("alt+f"));
        QMenu* menu = nullptr;
        ASSERT_TRUE(PumpUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
        // Down to the first command (past a submenu such as Publish).
        QAction* highlighted = nullptr;
        for (int presses = 0; presses < 8; ++presses) {
            PumpUntil([&] { return (highlighted = menu->activeAction()) != nullptr; }, 2000);
            if (highlighted && !highlighted->menu())
                break;
            ASSERT_TRUE(Press("Down"));
        }
        ASSERT_TRUE(highlighted && !highlighted->menu());
        EXPECT_FALSE(highlighted->statusTip().isEmpty()) << highlighted->text().toStdString();
        EXPECT_TRUE(PumpUntil([&] { return status->text() == menu->activeAction()->statusTip(); }))
            << status->text().toStdString();
        KeepScreenshot(m_frame, "status-prompt");
        ASSERT_TRUE(Press("Escape"));
        ASSERT_TRUE(Press("Escape"));
        EXPECT_TRUE(PumpUntil([&] { return !QApplication::activePopupWidget() && status->text() == u"Ready"; }))
            << status->text().toStdString();
    }

    // Words no channel has: the empty list says why; cleared, the hint goes.
    void NothingMatches() {
        ASSERT_GE(AddChannel(u"Hint Channel"), 0);
        QWidget* hint = m_display->ControlWidget(m_view, View::kNothingMatchesLabel);
        ASSERT_NE(hint, nullptr);
        EXPECT_FALSE(hint->isVisible());
        ASSERT_TRUE(m_display->TypeText(m_view, View::kFilterCombo, u"no such words anywhere"));
        EXPECT_TRUE(PumpUntil([&] { return hint->isVisible() && Rows(m_view, View::kList) == 0; }));
        EXPECT_EQ(Text(m_view, View::kNothingMatchesLabel).substr(0, 30), u"No channel matches the chosen ");
        EXPECT_TRUE(LabelFits(*dynamic_cast<QLabel*>(hint)));
        KeepScreenshot(m_frame, "nothing-matches");
        ASSERT_TRUE(m_display->TypeText(m_view, View::kFilterCombo, u""));
        EXPECT_TRUE(PumpUntil([&] { return !hint->isVisible() && Rows(m_view, View::kList) == 1; }));
    }

    // Delete asks first (the box is answered OK) and the genre chosen stays chosen.
    void DeleteAsksAndKeepsTheGenre() {
        ASSERT_GE(AddChannel(u"Jazz One", u"Jazz"), 0);
        ASSERT_GE(AddChannel(u"News One", u"News"), 0);
        ASSERT_GE(AddChannel(u"News Two", u"News"), 0);
        auto* genre = dynamic_cast<QComboBox*>(m_display->ControlWidget(m_view, View::kGenreCombo));
        ASSERT_NE(genre, nullptr);
        int news = -1;
        ASSERT_TRUE(PumpUntil([&] { return (news = genre->findText(QStringLiteral("News (2)"))) > 0; }));
        genre->setCurrentIndex(news);
        emit genre->activated(news);  // as the user's choice reports it
        ASSERT_TRUE(PumpUntil([&] { return Rows(m_view, View::kList) == 2; }));
        const int row = RowShowing(m_view, View::kList, u"News One");
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {row}));
        ASSERT_TRUE(Choose(View::kCmdDelete));
        EXPECT_TRUE(PumpUntil([&] { return Rows(m_view, View::kList) == 1; }));
        EXPECT_NE(std::find(m_boxTexts.begin(), m_boxTexts.end(), u"Delete the 1 selected channel(s) from the list?"),
                  m_boxTexts.end());
        EXPECT_TRUE(PumpUntil([&] { return genre->currentText() == u"News (1)"; }))
            << genre->currentText().toStdString();
        EXPECT_EQ(RowShowing(m_view, View::kList, u"News Two"), 0);
    }

    // Two Search windows and the empty search: apart, and titled by the list's name.
    void SearchWindows() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
        const platform::HWND first = WaitForWindow(CZnDialogSearch::kKeywordBox);
        ASSERT_NE(first, 0u);
        m_before.push_back(first);
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
        const platform::HWND second = WaitForWindow(CZnDialogSearch::kKeywordBox);
        ASSERT_NE(second, 0u);
        EXPECT_GE((Widget(first)->pos() - Widget(second)->pos()).manhattanLength(), 32)
            << "the second search window covers the first";
        ExpectPlacedOnScreen(second, "the second search window");
        ASSERT_TRUE(m_display->Activate(second, CZnDialogSearch::kSearchButton));
        EXPECT_TRUE(PumpUntil([&] { return Widget(second)->windowTitle() == u"Hot Channels (Top 100) - Search"; }))
            << Widget(second)->windowTitle().toStdString();
        const auto* results =
            dynamic_cast<QTreeWidget*>(m_display->ControlWidget(second, CZnDialogSearch::kResultList));
        ASSERT_NE(results, nullptr);
        EXPECT_EQ(ColumnsFault(*results), "");
        KeepScreenshot(second, "search-second");
    }

    // Several channels: no View Connections, no "NOT allow" for channels this node
    // did not publish, and Apply only after a change, until applied.
    void PropertiesOfSeveral() {
        ASSERT_GE(AddChannel(u"Props One"), 0);
        ASSERT_GE(AddChannel(u"Props Two"), 0);
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {0, 1}));
        ASSERT_TRUE(Choose(View::kCmdProperties));
        const platform::HWND sheet = WaitForWindow(kSheetApply);
        ASSERT_NE(sheet, 0u);
        QWidget* apply = m_display->ControlWidget(sheet, kSheetApply);
        platform::HWND general = 0;
        platform::HWND detail = 0;
        ASSERT_TRUE(PumpUntil([&] {
            return (general = FindWindow(kHideSourceBox, m_before)) &&
                   (detail = FindWindow(kConnectionsButton, m_before));
        }));
        QWidget* hideSource = m_display->ControlWidget(general, kHideSourceBox);
        QWidget* connections = m_display->ControlWidget(detail, kConnectionsButton);
        EXPECT_TRUE(PumpUntil(
            [&] { return !apply->isEnabled() && !hideSource->isEnabled() && !connections->isEnabled(); }))
            << apply->isEnabled() << hideSource->isEnabled() << connections->isEnabled();
        ASSERT_TRUE(m_display->TypeText(general, kNameEdit, u"Renamed"));
        EXPECT_TRUE(PumpUntil([&] { return apply->isEnabled(); })) << "a change does not enable Apply";
        ASSERT_TRUE(m_display->Activate(sheet, kSheetApply));
        EXPECT_TRUE(PumpUntil([&] { return !apply->isEnabled(); })) << "Apply stays enabled once applied";
        KeepScreenshot(sheet, "properties-several");
        m_display->Activate(sheet, CZnModalDialog::kIdCancel);
    }

    // One channel's link is longer than the sheet's Publish URL at the default
    // size: it shows its beginning and end, not a text cut at the edge, and the
    // whole link is the tip over it.
    void PublishUrlElided() {
        const int row = AddChannel(u"A Channel Whose Name Makes Its Link Longer Than The Sheet Is Wide");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {row}));
        ASSERT_TRUE(Choose(View::kCmdProperties));
        const platform::HWND sheet = WaitForWindow(kSheetApply);
        ASSERT_NE(sheet, 0u);
        platform::HWND general = 0;
        ASSERT_TRUE(PumpUntil([&] { return (general = FindWindow(kPublishUrlLabel, m_before)) != 0; }));
        auto* label = dynamic_cast<QLabel*>(m_display->ControlWidget(general, kPublishUrlLabel));
        ASSERT_NE(label, nullptr);
        ASSERT_TRUE(PumpUntil([&] { return label->isVisible() && IsChannelLink(label->text().toStdU16String()); }))
            << label->text().toStdString();
        const QString link = label->text();
        ASSERT_GT(label->fontMetrics().horizontalAdvance(link), label->contentsRect().width())
            << "the link fits: nothing to elide";
        ASSERT_TRUE(TurnTo(sheet));
        const QImage shown = label->grab().toImage();
        // The same label wide enough for the whole link: a cut text would be its
        // left part.
        const QSize size = label->size();
        label->resize(label->fontMetrics().horizontalAdvance(link) + size.width(), size.height());
        const QImage whole = label->grab().toImage();
        label->resize(size);
        EXPECT_NE(shown, whole.copy(0, 0, shown.width(), shown.height())) << "the link is cut at the edge";
        int tail = 0;  // the link's end is painted at the right
        for (int x = shown.width() * 3 / 4; x < shown.width(); ++x)
            for (int y = 0; y < shown.height(); ++y)
                tail += qGray(shown.pixel(x, y)) < 128 ? 1 : 0;
        EXPECT_GT(tail, 0) << "nothing painted at the right end";
        // The user rests the mouse on it: the tip holds the whole link.
        const QPoint at = label->mapTo(label->window(), label->rect().center());
        ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                         QString::number(label->window()->winId()), QString::number(at.x()),
                         QString::number(at.y())}));
        EXPECT_TRUE(PumpUntil([&] { return QToolTip::isVisible() && QToolTip::text() == link; }))
            << "tip \"" << QToolTip::text().toStdString() << "\"";
        EXPECT_EQ(label->text(), link) << "the text itself was changed";
        KeepScreenshot(sheet, "properties-publish-url");
        m_display->Activate(sheet, CZnModalDialog::kIdCancel);
    }

    // The texts the defaults cut: the Add dialog's instruction, Statistics' names
    // and values, the Diagnosis parameter's label, the Connections list's columns.
    void AddInstructionFits() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, View::kCmdAdd));
        const platform::HWND add = WaitForWindow(kAddInstruction);
        ASSERT_NE(add, 0u);
        EXPECT_TRUE(LabelFits(*dynamic_cast<QLabel*>(m_display->ControlWidget(add, kAddInstruction))));
        KeepScreenshot(add, "add-instruction");
        m_display->Activate(add, CZnModalDialog::kIdCancel);
    }
    void StatisticsFits() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdStatistics));
        const platform::HWND statistics = WaitForWindow(CZnDialogStatistics::kCopyButton);
        ASSERT_NE(statistics, 0u);
        const auto* list = dynamic_cast<QTreeWidget*>(m_display->ControlWidget(statistics, CZnDialogStatistics::kList));
        ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() > 5; }));
        std::string fault;
        EXPECT_TRUE(PumpUntil([&] { return (fault = ColumnsFault(*list)).empty(); })) << fault;
        KeepScreenshot(statistics, "statistics");
        Widget(statistics)->close();
    }
    void DiagnosisLabelFits() {
        QTest::keyPress(Widget(m_frame), Qt::Key_Shift, Qt::ShiftModifier);
        const bool chosen = m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdDiagnosis);
        QTest::keyRelease(Widget(m_frame), Qt::Key_Shift);
        ASSERT_TRUE(chosen);
        const platform::HWND diagnosis = WaitForWindow(CZnDialogDiagnosis::kTaskList);
        ASSERT_NE(diagnosis, 0u);
        int task = -1;
        for (size_t i = 0; i < CZnDialogDiagnosis::Tasks().size(); ++i)
            if (CZnDialogDiagnosis::Tasks()[i].name == std::u16string(u"Dump Objects"))
                task = int(i);
        ASSERT_TRUE(m_display->SelectRowsAsUser(diagnosis, CZnDialogDiagnosis::kTaskList, {task}));
        const auto* label = dynamic_cast<QLabel*>(m_display->ControlWidget(diagnosis, kDiagnosisFirstLabel));
        ASSERT_TRUE(PumpUntil([&] { return label->text() == u"File/Kad/Comm(or Empty for All)"; }));
        EXPECT_TRUE(LabelFits(*label));
        KeepScreenshot(diagnosis, "diagnosis-label");
        Widget(diagnosis)->close();
    }
    void ConnectionsColumnsFit() {
        const int row = AddChannel(u"Connections Channel");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {row}));
        ASSERT_TRUE(Choose(View::kCmdProperties));
        platform::HWND detail = 0;
        ASSERT_TRUE(PumpUntil([&] { return (detail = FindWindow(kConnectionsButton, m_before)) != 0; }));
        QWidget* button = m_display->ControlWidget(detail, kConnectionsButton);
        ASSERT_TRUE(PumpUntil([&] { return button->isEnabled(); })) << "one channel's connections are offered";
        m_before = m_display->WindowHandles();
        ASSERT_TRUE(m_display->Activate(detail, kConnectionsButton));
        const platform::HWND connections = WaitForWindow(kConnectionList);
        ASSERT_NE(connections, 0u);
        const auto* list = dynamic_cast<QTreeWidget*>(m_display->ControlWidget(connections, kConnectionList));
        std::string fault;
        EXPECT_TRUE(PumpUntil([&] { return (fault = ColumnsFault(*list)).empty(); })) << fault;
        KeepScreenshot(connections, "connections");
    }
};

TEST_P(VelmoraFeedback, TheWindowsTellTheUser) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(
    EachCase, VelmoraFeedback,
    ::testing::Values(FeedbackCase{1, "MenuPrompts", &VelmoraFeedback::MenuPrompts},
                      FeedbackCase{2, "NothingMatches", &VelmoraFeedback::NothingMatches},
                      FeedbackCase{3, "DeleteAsksAndKeepsTheGenre", &VelmoraFeedback::DeleteAsksAndKeepsTheGenre},
                      FeedbackCase{4, "SearchWindows", &VelmoraFeedback::SearchWindows},
                      FeedbackCase{5, "PropertiesOfSeveral", &VelmoraFeedback::PropertiesOfSeveral},
                      FeedbackCase{7, "AddInstructionFits", &VelmoraFeedback::AddInstructionFits},
                      FeedbackCase{8, "StatisticsFits", &VelmoraFeedback::StatisticsFits},
                      FeedbackCase{9, "DiagnosisLabelFits", &VelmoraFeedback::DiagnosisLabelFits},
                      FeedbackCase{10, "ConnectionsColumnsFit", &VelmoraFeedback::ConnectionsColumnsFit},
                      FeedbackCase{11, "PublishUrlElided", &VelmoraFeedback::PublishUrlElided}),
    [](const ::testing::TestParamInfo<FeedbackCase>& info) { return std::string(info.param.name); });

} // namespace
