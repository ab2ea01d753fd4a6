// Commands that follow the channel's state and say why not, and dialogs whose
// notes hide nothing, through the program's real widgets under a window manager:
// what a stopped or a locked channel offers, Delete of a locked channel, the
// Search dialog's buttons over an empty list, a paste without links, the Publish
// dialog's first field and its notes, the texts the language replaces, and what a
// locked channel whose source refuses it, or sends a stream in a framing it cannot
// read, says in the list and its player. Each case is a process of its own with
// its own addresses.
#include "app/tests/VelmoraWindowsUser.h"
#include "platform/Utf.h"
#include "platform/tests/ChildProgram.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"
#include "player/ZnDialogPlayerControl_LiveStream.h"
#include "ui/ZnDialogPublishLiveStream.h"
#include "ui/ZnDialogSearch.h"
#include "ui/qt/ZnQtFieldNote.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QToolTip>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <map>

namespace {

using namespace velmora_windows;
using View = CZnVelmoraView;
using Publish = CZnDialogPublishLiveStream;

class VelmoraCommandStates;
struct StateCase {
    int subnet;
    const char* name;
    void (VelmoraCommandStates::*run)();
};
void PrintTo(const StateCase& test, std::ostream* out) { *out << test.name; }

// The frame's menu and toolbar entries of a command, by the name they show.
std::vector<QAction*> Entries(QWidget* frame, const QString& name) {
    std::vector<QAction*> found;
    for (QAction* action : frame->findChildren<QAction*>()) {
        QString text = action->text();
        text = text.left(text.indexOf(u'\t')).remove(u'&');
        if (text == name)
            found.push_back(action);
    }
    return found;
}

// The notes a dialog shows beside its fields.
std::vector<const QLabel*> Notes(const QWidget* dialog) {
    std::vector<const QLabel*> shown;
    for (const QLabel* note : dialog->findChildren<const QLabel*>(kQtFieldNoteName))
        if (note->isVisible())
            shown.push_back(note);
    return shown;
}

// What a note covers of the dialog's other visible controls ("" when nothing).
std::string Covered(const QWidget* dialog, const QLabel& note) {
    std::string covered;
    for (const QWidget* control : dialog->findChildren<const QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        if (control != &note && control->isVisible() && control->objectName() != kQtFieldNoteName &&
            control->geometry().intersects(note.geometry()))
            covered += std::string(control->metaObject()->className()) + " at " + std::to_string(control->y()) + " ";
    return covered;
}

class VelmoraCommandStates : public VelmoraWindowsUser, public ::testing::WithParamInterface<StateCase> {
public:
    std::string Subnet() const override { return "127.59." + std::to_string(GetParam().subnet) + "."; }

    // A dialog a failed case left open is cancelled: the program's end waits for it.
    void TearDown() override {
        if (m_display) {
            const auto left = [&] {
                std::vector<platform::HWND> open;
                for (platform::HWND hwnd : m_display->WindowHandles())
                    if (std::find(m_before.begin(), m_before.end(), hwnd) == m_before.end() && !Gone(hwnd) &&
                        m_display->ControlWidget(hwnd, CZnModalDialog::kIdCancel))
                        open.push_back(hwnd);
                return open;
            };
            for (platform::HWND hwnd : left())
                m_display->Activate(hwnd, CZnModalDialog::kIdCancel);
            EXPECT_TRUE(PumpUntil([&] { return left().empty(); }));
        }
        VelmoraWindowsUser::TearDown();
    }

    // Whether every entry of the command is enabled (true) or greyed (false).
    bool Offered(const QString& name, bool offered) {
        const std::vector<QAction*> entries = Entries(Widget(m_frame), name);
        return !entries.empty() && std::all_of(entries.begin(), entries.end(),
                                               [&](QAction* action) { return action->isEnabled() == offered; });
    }
    std::string Offers() {
        std::string said;
        for (const char* name : {"Stop", "Unlock", "Lock", "Delete"})
            for (QAction* action : Entries(Widget(m_frame), QString::fromLatin1(name)))
                said += std::string(name) + (action->isEnabled() ? "+ " : "- ");
        return said;
    }
    bool Said(const std::u16string& text) const {
        return std::find(m_boxTexts.begin(), m_boxTexts.end(), text) != m_boxTexts.end();
    }

    // A stopped, unlocked channel offers no Stop or Unlock; locked, no Stop or
    // Delete, and the Delete key names the lock without asking first.
    void StoppedAndLockedChannels() {
        const int row = AddChannel(u"Idle Channel");
        ASSERT_GE(row, 0);
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {row}));
        EXPECT_TRUE(PumpUntil([&] {
            return Offered(QStringLiteral("Stop"), false) && Offered(QStringLiteral("Unlock"), false) && Offered(QStringLiteral("Lock"), true) &&
                   Offered(QStringLiteral("Delete"), true);
        })) << Offers();
        KeepScreenshot(m_frame, "stopped-channel-commands");
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, View::kCmdLock));
        EXPECT_TRUE(PumpUntil([&] {
            return Offered(QStringLiteral("Stop"), false) && Offered(QStringLiteral("Delete"), false) && Offered(QStringLiteral("Unlock"), true) &&
                   Offered(QStringLiteral("Lock"), false);
        })) << Offers();
        // The key pressed in the list, whose Delete entries are greyed.
        ASSERT_TRUE(TurnTo(m_frame));
        m_display->ControlWidget(m_view, View::kList)->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(Press("Delete"));
        EXPECT_TRUE(PumpUntil([&] {
            return Said(u"The following 1 file(s) couldn't be deleted.\r\n\r\nIdle Channel (locked: unlock it first)");
        }));
        EXPECT_FALSE(Said(u"Delete the 1 selected channel(s) from the list?")) << "asked before saying it is locked";
        EXPECT_EQ(Rows(m_view, View::kList), 1);
    }

    // Over an empty list the Search dialog offers neither Open, Add nor Add All.
    void SearchButtonsOverAnEmptyList() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
        const platform::HWND search = WaitForWindow(CZnDialogSearch::kKeywordBox);
        ASSERT_NE(search, 0u);
        const auto greyed = [&] {
            for (int32_t button :
                 {CZnDialogSearch::kOpenButton, CZnDialogSearch::kAddButton, CZnDialogSearch::kAddAllButton})
                if (m_display->ControlWidget(search, button)->isEnabled())
                    return false;
            return true;
        };
        EXPECT_TRUE(PumpUntil(greyed));
        ASSERT_TRUE(m_display->TypeText(search, CZnDialogSearch::kKeywordBox, u"nothing has these words"));
        ASSERT_TRUE(m_display->Activate(search, CZnDialogSearch::kSearchButton));
        EXPECT_TRUE(PumpUntil([&] {
            return Text(search, CZnDialogSearch::kStatusText).starts_with(u"No channel found");
        })) << platform::Utf16ToUtf8(Text(search, CZnDialogSearch::kStatusText));
        EXPECT_TRUE(greyed());
        KeepScreenshot(search, "search-empty-buttons");
        Widget(search)->close();
    }

    // Paste Link with words, or nothing, on the clipboard says there is no link.
    void PasteWithoutALink() {
        const std::u16string noLink =
            u"The clipboard holds no channel link. Links begin with vm:// and are copied whole, one a line.";
        for (const QString& held : {QStringLiteral("just some words"), QString()}) {
            m_boxTexts.clear();
            if (held.isEmpty())
                QGuiApplication::clipboard()->clear();
            else
                QGuiApplication::clipboard()->setText(held);
            ASSERT_TRUE(m_display->TriggerCommand(m_frame, View::kCmdPasteLink));
            EXPECT_TRUE(PumpUntil([&] { return Said(noLink); })) << held.toStdString() << ": said nothing";
        }
        EXPECT_EQ(Rows(m_view, View::kList), 0);
    }

    // Publish opens with the keyboard in the source URL, where typing goes.
    void PublishTypesIntoTheSource() {
        const platform::HWND dialog = OpenPublish();
        ASSERT_NE(dialog, 0u);
        QWidget* source = m_display->ControlWidget(dialog, Publish::kLocationEdit);
        EXPECT_TRUE(PumpUntil([&] { return QApplication::focusWidget() == source; }))
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing")
            << " has the keyboard";
        ASSERT_TRUE(Xdo({QStringLiteral("type"), QStringLiteral("mms://a")}));
        EXPECT_TRUE(PumpUntil([&] { return Text(dialog, Publish::kLocationEdit) == u"mms://a"; }))
            << platform::Utf16ToUtf8(Text(dialog, Publish::kLocationEdit));
        KeepScreenshot(dialog, "publish-focus");
        m_display->Activate(dialog, CZnModalDialog::kIdCancel);
    }

    // OK with nothing typed names every required field beside it, each note
    // hiding no control, and the first click on Cancel closes the dialog.
    void PublishNamesEveryFieldAndHidesNothing() {
        const platform::HWND dialog = OpenPublish();
        ASSERT_NE(dialog, 0u);
        ASSERT_TRUE(Press("Return"));
        QWidget* window = Widget(dialog);
        ASSERT_TRUE(PumpUntil([&] { return Notes(window).size() == 3; })) << Notes(window).size() << " notes";
        std::map<int32_t, std::u16string> said;
        for (const QLabel* note : Notes(window)) {
            for (int32_t field : {Publish::kLocationEdit, Publish::kNameEdit, Publish::kGenreBox}) {
                const QWidget* control = m_display->ControlWidget(dialog, field);
                if (std::abs(note->y() - (control->y() + control->height())) <= 4)
                    said[field] = note->text().toStdU16String();
            }
            EXPECT_EQ(Covered(window, *note), "") << note->text().toStdString();
            EXPECT_TRUE(window->rect().contains(note->geometry())) << "the note leaves the dialog";
        }
        EXPECT_EQ(said, (std::map<int32_t, std::u16string>{{Publish::kLocationEdit, u"Invalid Location."},
                                                           {Publish::kNameEdit, u"Name is required."},
                                                           {Publish::kGenreBox, u"Genre is required."}}));
        KeepScreenshot(dialog, "publish-notes");
        ClickCancel(dialog);
    }

    // The Add dialog's note hides neither its buttons nor its text.
    void AddNoteHidesNothing() {
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, View::kCmdAdd));
        const platform::HWND dialog = WaitForWindow(CZnDialogOpenLiveStream::kLinksEdit);
        ASSERT_NE(dialog, 0u);
        ASSERT_TRUE(m_display->TypeText(dialog, CZnDialogOpenLiveStream::kLinksEdit, u"vm://no-channel-here"));
        ASSERT_TRUE(TurnTo(dialog));
        ASSERT_TRUE(Press("Return"));
        QWidget* window = Widget(dialog);
        ASSERT_TRUE(PumpUntil([&] { return Notes(window).size() == 1; }));
        EXPECT_EQ(Covered(window, *Notes(window).front()), "");
        EXPECT_TRUE(window->rect().contains(Notes(window).front()->geometry())) << "the note leaves the dialog";
        KeepScreenshot(dialog, "add-note");
        ClickCancel(dialog);
    }

    // One click of the mouse on Cancel ends the dialog.
    void ClickCancel(platform::HWND dialog) {
        QWidget* cancel = m_display->ControlWidget(dialog, CZnModalDialog::kIdCancel);
        // A note may just have grown the dialog, moving Cancel down into the new part.
        ASSERT_TRUE(PumpUntil([&] { return SizeSettled(cancel->window()); })) << "the dialog's new size never came";
        const QPoint at = cancel->mapTo(cancel->window(), cancel->rect().center());
        ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                         QString::number(cancel->window()->winId()), QString::number(at.x()),
                         QString::number(at.y()), QStringLiteral("click"), QStringLiteral("1")}));
        EXPECT_TRUE(PumpUntil([&] { return Gone(dialog); })) << "the first click on Cancel left the dialog open";
        if (!Gone(dialog))
            m_display->Activate(dialog, CZnModalDialog::kIdCancel);
    }

    // The mouse resting on "Lock status" says what the box does, and what its
    // absence does.
    void LockStatusSaysWhatItDoes() {
        const platform::HWND dialog = OpenPublish();
        ASSERT_NE(dialog, 0u);
        QWidget* box = m_display->ControlWidget(dialog, Publish::kLockCheck);
        const QPoint at = box->mapTo(box->window(), QPoint(20, box->height() / 2));
        ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                         QString::number(box->window()->winId()), QString::number(at.x()), QString::number(at.y())}));
        EXPECT_TRUE(PumpUntil([&] {
            return QToolTip::isVisible() && QToolTip::text().contains(QStringLiteral("keep it running")) &&
                   QToolTip::text().contains(QStringLiteral("listed as stopped"));
        })) << "tip \"" << QToolTip::text().toStdString() << "\"";
        KeepScreenshot(dialog, "lock-status-tip");
        m_display->Activate(dialog, CZnModalDialog::kIdCancel);
    }

    // A locked channel published from `source`: its Progress column shows
    // `column`, whole within its width, and its player's status line says
    // `status`, not "Running" and a guess.
    void SourceIsNamed(const std::string& source, const std::u16string& name, const std::u16string& column,
                       const std::u16string& status) {
        ASSERT_TRUE(PublishLocked(platform::Utf8ToUtf16(source), name));

        // The column shows the cause, whole within its width; the player says it in a sentence.
        const auto* list = dynamic_cast<const QTreeWidget*>(m_display->ControlWidget(m_view, View::kList));
        ASSERT_NE(list, nullptr);
        int row = -1;
        EXPECT_TRUE(PumpUntil([&] { return (row = RowShowing(m_view, View::kList, column)) >= 0; }))
            << "the Progress column does not name the cause";
        if (row >= 0) {
            EXPECT_LE(list->fontMetrics().horizontalAdvance(QString::fromStdU16String(column)),
                      list->columnWidth(kChannelColumnProgress));
        }
        KeepScreenshot(m_frame, "source-named-list");
        ASSERT_GE((row = RowShowing(m_view, View::kList, name)), 0);

        ASSERT_NO_FATAL_FAILURE(ClosePlayers());
        ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, View::kList, {row}));
        ASSERT_TRUE(PumpUntil([&] { return m_display->TriggerCommand(m_frame, View::kCmdOpenPlayer); }));
        const platform::HWND player = WaitForWindow(kPlayerMedia);
        ASSERT_NE(player, 0u);
        std::u16string said;
        EXPECT_TRUE(PumpUntil([&] {
            said = Text(player, CZnDialogPlayerControl_LiveStream::kStatusId);
            return said == status;
        })) << "the player says \"" << platform::Utf16ToUtf8(said) << "\"";
        KeepScreenshot(player, "source-named-player");
        ClosePlayers();
    }

    // A web server whose page for the source answers 404.
    void ARefusingSourceIsNamed() {
        START_PAGE_SERVER_OR_SKIP(server, origin);
        SourceIsNamed(origin + "/nothing", u"Gone Channel", u"404 Not Found", u"Source answered 404 Not Found");
    }

    // VLC serving the channel's stream over plain HTTP as an MPEG transport
    // stream, without end: said within the waits of the window tests, long before
    // the player would guess that the channel seems offline.
    void ASourceInAnotherFramingIsNamed() {
        if (!asftest::HaveFfmpeg())
            GTEST_SKIP() << "needs ffmpeg";
        const std::string file = asftest::MakeAsf("other_framing.asf", "-t 2");
        ASSERT_FALSE(file.empty());
        asftest::VlcTestServer vlc;
        std::string why;
        const auto started = vlc.StartHttp(file, "live", "ts", why);
        if (started == asftest::VlcTestServer::Start::Unavailable)
            GTEST_SKIP() << why;
        ASSERT_EQ(started, asftest::VlcTestServer::Start::Serving) << why;
        SourceIsNamed("http://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live", u"Other Framing Channel",
                      u"Unreadable", u"Source sends no stream this program can read");
    }

    // The status line of the Search dialog speaks the chosen language.
    void SearchStatusInTheLanguage() {
        ZnAppProfile& profile = GetAppProfile();
        const auto translate = [&](std::u16string searching, std::u16string none, std::u16string offline) {
            const auto guard = profile.LockForWriting();
            profile.SetLocalizedString(10121, std::move(searching));
            profile.SetLocalizedString(10122, std::move(none));
            profile.SetLocalizedString(10123, std::move(offline));
        };
        translate(u"Suche l\u00e4uft...", u"Kein Kanal gefunden.", u"Kein Kanal gefunden: nicht verbunden.");
        ASSERT_TRUE(m_display->TriggerCommand(m_frame, CZnMainFrame::kCmdSearch));
        const platform::HWND search = WaitForWindow(CZnDialogSearch::kKeywordBox);
        ASSERT_NE(search, 0u);
        ASSERT_TRUE(m_display->TypeText(search, CZnDialogSearch::kKeywordBox, u"nothing has these words"));
        ASSERT_TRUE(m_display->Activate(search, CZnDialogSearch::kSearchButton));
        EXPECT_TRUE(PumpUntil([&] { return Text(search, CZnDialogSearch::kStatusText).starts_with(u"Kein Kanal"); }))
            << platform::Utf16ToUtf8(Text(search, CZnDialogSearch::kStatusText));
        KeepScreenshot(search, "search-status-language");
        translate(u"", u"", u"");
        Widget(search)->close();
    }
};

TEST_P(VelmoraCommandStates, TheWindowsFollowTheState) { (this->*GetParam().run)(); }

INSTANTIATE_TEST_SUITE_P(
    EachCase, VelmoraCommandStates,
    ::testing::Values(
        StateCase{1, "StoppedAndLockedChannels", &VelmoraCommandStates::StoppedAndLockedChannels},
        StateCase{2, "SearchButtonsOverAnEmptyList", &VelmoraCommandStates::SearchButtonsOverAnEmptyList},
        StateCase{3, "PasteWithoutALink", &VelmoraCommandStates::PasteWithoutALink},
        StateCase{4, "PublishTypesIntoTheSource", &VelmoraCommandStates::PublishTypesIntoTheSource},
        StateCase{5, "PublishNamesEveryFieldAndHidesNothing",
                  &VelmoraCommandStates::PublishNamesEveryFieldAndHidesNothing},
        StateCase{6, "AddNoteHidesNothing", &VelmoraCommandStates::AddNoteHidesNothing},
        StateCase{7, "LockStatusSaysWhatItDoes", &VelmoraCommandStates::LockStatusSaysWhatItDoes},
        StateCase{8, "SearchStatusInTheLanguage", &VelmoraCommandStates::SearchStatusInTheLanguage},
        StateCase{9, "ARefusingSourceIsNamed", &VelmoraCommandStates::ARefusingSourceIsNamed},
        StateCase{10, "ASourceInAnotherFramingIsNamed", &VelmoraCommandStates::ASourceInAnotherFramingIsNamed}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

} // namespace
