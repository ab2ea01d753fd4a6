// What the windows tell the user, through the program's real widgets under a
// window manager: prompts in the status bar, a hint over a list the filter
// empties, a question before deleting, windows that open beside each other, a
// properties sheet that offers only what works, and texts and columns wide
// enough for their words at the default sizes. Each case is a process of its own
// with its own addresses.
#include "app/ZnVmMainWindow.h"
#include "app/tests/VelmoraWindowsUser.h"
#include "platform/Utf.h"
#include "ui/ZnDialogDiagnosis.h"
#include "ui/ZnDialogSearch.h"
#include "ui/ZnDialogStatistics.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QTreeWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

using namespace velmora_windows;
using View = CZnVelmoraView;

constexpr int32_t kSheetApply = 12321;        // the properties sheet's Apply
constexpr int32_t kHideSourceBox = 1053;      // its General page's "NOT allow" box
constexpr int32_t kNameEdit = 1058;           // its General page's Name
constexpr int32_t kPublishUrlLabel = 1067;    // its General page's Publish URL
constexpr int32_t kConnectionsButton = 1106;  // its Detail page's View Connections
constexpr int32_t kDetailTab = 243;           // the sheet's Details tab
constexpr int32_t kDetailList = 1068;         // its Detail page's list
constexpr int32_t kDetailCopyButton = 1072;   // its Detail page's Copy To Clipboard
constexpr int32_t kConnectionList = 1070;     // the connection list's list
constexpr int32_t kAddInstruction = 1119;     // the Add dialog's instruction
constexpr int32_t kDiagnosisFirstLabel = 1101;
constexpr int32_t kPlayStopButton = 1092;     // a player's Play/Stop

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

    // The sheet of one channel whose link is longer than the Publish URL's place.
    platform::HWND OpenLongLinkSheet() {
        const int row = AddChannel(u"A Channel Whose Name Makes Its Link Longer Than The Sheet Is Wide");
        if (row < 0 || !m_display->SelectRowsAsUser(m_view, View::kList, {row}) || !Choose(View::kCmdProperties))
            return 0;
        return WaitForWindow(kSheetApply);
    }
    // The user points at a control and rests the mouse there (or clicks it).
    bool PointAt(QWidget* control, bool click = false) {
        const QPoint at = control->mapTo(control->window(), control->rect().center());
        if (!Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                  QString::number(control->window()->winId()), QString::number(at.x()), QString::number(at.y())}))
            return false;
        return !click || Xdo({QStringLiteral("click"), QStringLiteral("1")});
    }

    // The General page's Publish URL is the whole link as text the user selects
    // and copies, its tip the whole link; the fields' help is the tip over each.
    void PublishUrlSelectable() {
        const platform::HWND sheet = OpenLongLinkSheet();
        ASSERT_NE(sheet, 0u);
        platform::HWND general = 0;
        ASSERT_TRUE(PumpUntil([&] { return (general = FindWindow(kPublishUrlLabel, m_before)) != 0; }));
        QWidget* url = m_display->ControlWidget(general, kPublishUrlLabel);
        ASSERT_TRUE(PumpUntil([&] { return url->isVisible() && IsChannelLink(Text(general, kPublishUrlLabel)); }));
        const QString link = QString::fromStdU16String(Text(general, kPublishUrlLabel));
        ASSERT_GT(url->fontMetrics().horizontalAdvance(link), url->contentsRect().width())
            << "the link fits: nothing to scroll";
        ASSERT_TRUE(TurnTo(sheet));
        // Rested on, the tip is the whole link.
        ASSERT_TRUE(PointAt(url));
        EXPECT_TRUE(PumpUntil([&] { return QToolTip::isVisible() && QToolTip::text() == link; }))
            << "tip \"" << QToolTip::text().toStdString() << "\"";
        // Clicked, all selected and copied from the keyboard: the whole link.
        QGuiApplication::clipboard()->setText(QString());
        ASSERT_TRUE(PointAt(url, true));
        ASSERT_TRUE(PumpUntil([&] { return url->hasFocus(); }));
        ASSERT_TRUE(Press("ctrl+a"));
        ASSERT_TRUE(Press("ctrl+c"));
        EXPECT_TRUE(PumpUntil([&] { return QGuiApplication::clipboard()->text() == link; }))
            << "copied \"" << QGuiApplication::clipboard()->text().toStdString() << "\"";
        // Typing changes nothing.
        ASSERT_TRUE(Press("x"));
        EXPECT_EQ(Text(general, kPublishUrlLabel), link.toStdU16String());
        // The help over the Name field.
        QToolTip::hideText();
        ASSERT_TRUE(PointAt(m_display->ControlWidget(general, kNameEdit)));
        EXPECT_TRUE(PumpUntil([&] {
            return QToolTip::isVisible() && QToolTip::text().startsWith(u"Please specify the official full name");
        })) << "tip \"" << QToolTip::text().toStdString() << "\"";
        KeepScreenshot(sheet, "properties-publish-url");
        m_display->Activate(sheet, CZnModalDialog::kIdCancel);
    }

    // The sheet belongs to the channel manager: opened while another window is
    // the active one, it is centred on the manager and kept in front of it. Its
    // Details page copies rows under the column titles the user reads.
    void SheetOfTheManager() {
        TempFolder language;
        WriteBytes(language.File("velmora_fr.ini"), "[Dialog.ChannelProperties.Detail]\r\n1068=Nom;Valeur\r\n");
        {
            const auto lock = GetAppProfile().LockForWriting();
            GetAppProfile().SetLanguageFilePath(platform::Utf8ToUtf16(language.File("velmora_fr.ini")));
            GetAppProfile().SetLanguageCodePage(1252);
        }
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdStatistics));
        const platform::HWND statistics = WaitForWindow(CZnDialogStatistics::kCopyButton);
        ASSERT_NE(statistics, 0u);
        m_before.push_back(statistics);
        Widget(statistics)->move(QGuiApplication::primaryScreen()->availableGeometry().topLeft());
        ASSERT_TRUE(TurnTo(statistics));
        const platform::HWND sheet = OpenLongLinkSheet();
        ASSERT_NE(sheet, 0u);
        const QRect manager = Widget(m_frame)->frameGeometry();
        EXPECT_LE((Widget(sheet)->frameGeometry().center() - manager.center()).manhattanLength(), 40)
            << "the sheet is not centred on the channel manager";
        ASSERT_NE(Widget(sheet)->windowHandle(), nullptr);
        EXPECT_EQ(Widget(sheet)->windowHandle()->transientParent(), Widget(m_frame)->windowHandle())
            << "the sheet does not belong to the channel manager";

        platform::HWND detail = 0;
        ASSERT_TRUE(PumpUntil([&] { return (detail = FindWindow(kConnectionsButton, m_before)) != 0; }));
        ASSERT_TRUE(m_display->Activate(sheet, kDetailTab));
        ASSERT_TRUE(PumpUntil([&] { return Widget(detail)->isVisible() && Rows(detail, kDetailList) > 0; }));
        QGuiApplication::clipboard()->setText(QString());
        ASSERT_TRUE(m_display->SelectRowsAsUser(detail, kDetailList, {0}));
        PumpUntil([] { return false; }, 200);  // the selection reaches the page
        ASSERT_TRUE(m_display->Activate(detail, kDetailCopyButton));
        EXPECT_TRUE(PumpUntil([&] { return QGuiApplication::clipboard()->text().startsWith(u"Nom\tValeur\r\n"); }))
            << "copied \"" << QGuiApplication::clipboard()->text().toStdString() << "\"";
        KeepScreenshot(sheet, "properties-details-copied");
        m_display->Activate(sheet, CZnModalDialog::kIdCancel);
        const auto lock = GetAppProfile().LockForWriting();
        GetAppProfile().SetLanguageFilePath(u"");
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
        // Narrower than its longest value (the program's path, however long): the
        // value column keeps what the value needs and the list scrolls sideways.
        const int widest = static_cast<const QAbstractItemView*>(list)->sizeHintForColumn(1);
        Widget(statistics)->resize(std::max(widest / 2, 160), Widget(statistics)->height());
        EXPECT_TRUE(PumpUntil([&] { return list->viewport()->width() < widest; }));
        EXPECT_TRUE(PumpUntil([&] { return list->columnWidth(1) >= widest; }))
            << "the values' column is " << list->columnWidth(1) << " wide for " << widest;
        EXPECT_TRUE(PumpUntil([&] { return list->horizontalScrollBar()->isVisible(); }))
            << "the cut-off part of the values cannot be scrolled to";
        KeepScreenshot(statistics, "statistics-narrow");
        Widget(statistics)->close();
    }
    // Statistics count the passive TCP connections the program holds: players that
    // came and went count in the total only, one still connected counts now; the
    // accepts each listener keeps waiting hold nothing and count nowhere.
    void StatisticsCountHeldConnections() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdStatistics));
        const platform::HWND statistics = WaitForWindow(CZnDialogStatistics::kCopyButton);
        ASSERT_NE(statistics, 0u);
        const auto* list = dynamic_cast<QTreeWidget*>(m_display->ControlWidget(statistics, CZnDialogStatistics::kList));
        ASSERT_NE(list, nullptr);
        // "now(add up: total)" of the row, as two numbers (-1: no such row).
        const auto passive = [&] {
            const int row = RowShowing(statistics, CZnDialogStatistics::kList, u"Passive TCP Connections");
            const QString value = row < 0 ? QString() : list->topLevelItem(row)->text(1);
            const qsizetype open = value.indexOf(QStringLiteral("(add up: "));
            if (open < 0)
                return std::pair{-1, -1};
            return std::pair{value.left(open).remove(u',').toInt(),
                             value.mid(open + 9).chopped(1).remove(u',').toInt()};
        };
        ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() > 5; }));
        std::pair before = passive();
        if (before.first < 0)
            before = {0, 0};  // no row while nothing was ever counted
        // A real client's request to the local player server, on a connection of its
        // own; until the server takes players it tries again.
        const std::string player = "http://" + Subnet() + "4:16900/";
        const auto request = [&] {
            QProcess curl;
            curl.start(QStringLiteral("/usr/bin/curl"),
                       {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"),
                        QStringLiteral("--max-time"), QStringLiteral("10"), QStringLiteral("--retry"),
                        QStringLiteral("20"), QStringLiteral("--retry-all-errors"), QStringLiteral("--retry-delay"),
                        QStringLiteral("1"), QString::fromStdString(player)});
            return curl.waitForStarted(kLongMs) && PumpUntil([&] { return curl.state() == QProcess::NotRunning; }) &&
                   curl.exitCode() == 0;
        };
        ASSERT_TRUE(request()) << "the local player server does not answer";
        ASSERT_TRUE(request());
        // One player that stays connected.
        const int held = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(held, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(16900);
        ASSERT_EQ(::inet_pton(AF_INET, (Subnet() + "4").c_str(), &address.sin_addr), 1);
        ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        std::pair shown = before;
        EXPECT_TRUE(PumpUntil([&] { return (shown = passive()).first == 1 && shown.second >= before.second + 3; }))
            << "shown " << shown.first << "(add up: " << shown.second << "), before " << before.first << "(add up: "
            << before.second << ")";
        KeepScreenshot(statistics, "statistics-passive-held");
        ::close(held);
        EXPECT_TRUE(PumpUntil([&] { return (shown = passive()).first == 0; }))
            << "shown " << shown.first << "(add up: " << shown.second << ")";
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
    // A channel published from a source that keeps its connection waiting: the
    // list has its row (address, type, state) to show whole.
    void ConnectionsColumnsFit() {
        START_PAGE_SERVER_OR_SKIP(server, origin);
        ASSERT_TRUE(PublishLocked(platform::Utf8ToUtf16(origin + "/silent"), u"Connections Channel"));
        int row = -1;
        ASSERT_TRUE(PumpUntil([&] { return (row = RowShowing(m_view, View::kList, u"Connections Channel")) >= 0; }));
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
        ASSERT_TRUE(PumpUntil([&] { return list->topLevelItemCount() > 0; })) << "no connection listed";
        std::string fault;
        EXPECT_TRUE(PumpUntil([&] { return (fault = ColumnsFault(*list)).empty(); })) << fault;
        KeepScreenshot(connections, "connections");
        Widget(connections)->close();
    }

    // The Search window at its default size has room for its longest status, the
    // one a node off the network shows, and sized narrower by the user it keeps
    // that room.
    void SearchStatusFits() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
        const platform::HWND search = WaitForWindow(CZnDialogSearch::kKeywordBox);
        ASSERT_NE(search, 0u);
        auto* status = dynamic_cast<QLabel*>(m_display->ControlWidget(search, CZnDialogSearch::kStatusText));
        ASSERT_NE(status, nullptr);
        ASSERT_TRUE(m_display->Activate(search, CZnDialogSearch::kSearchButton));
        ASSERT_TRUE(PumpUntil([&] { return Text(search, CZnDialogSearch::kStatusText).starts_with(u"No channel"); }));
        const QString shown = status->text();
        status->setText(QStringLiteral("No channel found: this node is not connected to the network."));
        EXPECT_TRUE(LabelFits(*status)) << status->width() << "x" << status->height();
        KeepScreenshot(search, "search-status");
        QWidget* dialog = Widget(search);
        const QString id = QString::number(dialog->winId());
        for (const int width : {520, 420}) {
            SCOPED_TRACE(width);
            const int dialogBefore = dialog->width();
            const int labelBefore = status->width();
            ASSERT_TRUE(Xdo({QStringLiteral("windowsize"), id, QString::number(width),
                             QString::number(dialog->height())}));
            ASSERT_TRUE(PumpUntil([&] { return dialog->width() == std::max(width, dialog->minimumWidth()); }))
                << dialog->width();
            // The owner lays the dialog out again for its new width.
            if (dialog->width() != dialogBefore) {
                ASSERT_TRUE(PumpUntil([&] { return status->width() != labelBefore; }));
            }
            EXPECT_TRUE(LabelFits(*status))
                << status->width() << "x" << status->height() << " in a dialog " << dialog->width() << " wide";
            KeepScreenshot(search, "search-status-" + std::to_string(width));
        }
        status->setText(shown);
        Widget(search)->close();
    }

    // A player whose channel has no stream address yet (no source answers for it)
    // offers no Play/Stop: the button is greyed.
    void PlayStopGreyedWithoutAddress() {
        ASSERT_NO_FATAL_FAILURE(ClosePlayers());
        const int row = AddChannel(u"Nowhere Channel");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {row}));
        ASSERT_TRUE(Choose(View::kCmdCopyLink));  // the selection has reached the frame
        ASSERT_TRUE(m_display->DoubleClickRow(m_view, View::kList, row));
        const platform::HWND player = WaitForWindow(kPlayerMedia);
        ASSERT_NE(player, 0u);
        QWidget* playStop = m_display->ControlWidget(player, kPlayStopButton);
        ASSERT_NE(playStop, nullptr);
        EXPECT_TRUE(PumpUntil([&] { return playStop->isVisible() && !playStop->isEnabled(); }))
            << "Play/Stop is offered without a stream";
        KeepScreenshot(player, "player-no-address");
        Widget(player)->close();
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
                      FeedbackCase{36, "StatisticsCountHeldConnections",
                                   &VelmoraFeedback::StatisticsCountHeldConnections},
                      FeedbackCase{9, "DiagnosisLabelFits", &VelmoraFeedback::DiagnosisLabelFits},
                      FeedbackCase{10, "ConnectionsColumnsFit", &VelmoraFeedback::ConnectionsColumnsFit},
                      FeedbackCase{11, "PublishUrlSelectable", &VelmoraFeedback::PublishUrlSelectable},
                      FeedbackCase{33, "SheetOfTheManager", &VelmoraFeedback::SheetOfTheManager},
                      FeedbackCase{31, "SearchStatusFits", &VelmoraFeedback::SearchStatusFits},
                      FeedbackCase{34, "PlayStopGreyedWithoutAddress", &VelmoraFeedback::PlayStopGreyedWithoutAddress}),
    [](const ::testing::TestParamInfo<FeedbackCase>& info) { return std::string(info.param.name); });

} // namespace
