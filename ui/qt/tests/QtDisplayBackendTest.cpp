// The real display backend on a private X server (Xvfb), as the program runs it.
#include "core/ZnAppProfile.h"
#include "core/ZnLocalizedString.h"
#include "core/tests/TempFolder.h"
#include "platform/Utf.h"
#include "platform/tests/ChildProgram.h"
#include "ui/ZnLanguageFile.h"
#include "ui/ZnMainFrame.h"
#include "ui/tests/StubFrameClient.h"
#include "ui/ZnMenuResource.h"
#include "ui/ZnModal.h"
#include "ui/ZnWindowLocalization.h"
#include "ui/ZnCellPainter.h"
#include "ui/ZnDialogSearch.h"
#include "ui/qt/ZnQtDisplayBackend.h"
#include "ui/tests/ChildDialog.h"
#include "ui/qt/ZnQtChannelCellPainter.h"
#include "ui/ZnVelmoraView.h"
#include "transceiver/ZnChannelLink.h"
#include "core/ZnMessageIds.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessageWithList.h"
#include "core/ZnReplyRouting.h"
#include "platform/MessageQueue.h"
#include "ui/tests/OwnerWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

namespace {

using namespace ui_test;

// One X server and one QApplication for the test process.
class XDisplay : public ::testing::Test {
protected:
    // Starts one Xvfb server and one QApplication for the whole suite. If the server does not
    // start or reports no display number in time, it returns early and s_app stays null, which
    // SetUp turns into a skip of each test.
    static void SetUpTestSuite() {
        s_server = std::make_unique<test_support::ChildProgram>();
        // -displayfd picks a free display number and writes it to our pipe.
        if (!s_server->Start("/usr/bin/Xvfb", {}, false,
                             {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}) ||
            !s_server->WaitForText("\n", std::chrono::milliseconds(kLongMs)))
            return;
        // The output up to the line break is the display number: "99" becomes ":99".
        const std::string display = ":" + s_server->Output().substr(0, s_server->Output().find('\n'));
        // Both variables must be set before the QApplication is made, since Qt chooses its
        // platform and connects to the display while constructing it.
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // QApplication keeps references to argc and argv, so they are static and outlive this
        // function.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
    // The application goes before the server, so that Qt closes its connection while the server
    // still runs.
    static void TearDownTestSuite() {
        delete s_app;
        s_app = nullptr;
        s_server.reset();
    }
    void SetUp() override {
        if (!s_app)
            GTEST_SKIP() << "no X server (install xvfb)";
    }

    // Runs the GUI thread's loop until `done` holds, bounded.
    template <class Pred>
    static bool PumpUntil(Pred done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLongMs);
        while (!done() && std::chrono::steady_clock::now() < deadline)
            QApplication::processEvents(QEventLoop::AllEvents, 50);
        // Asked once more, so a condition that came true in the last turn still counts. On success
        // `done` has therefore run at least twice, and predicates here must bear being repeated.
        return done();
    }

    static inline std::unique_ptr<test_support::ChildProgram> s_server;
    static inline QApplication* s_app = nullptr;
};

// How many pixels of a rectangle differ clearly from its first pixel (the background).
int InkIn(const std::vector<uint32_t>& pixels, int32_t width, int x0, int y0, int w, int h) {
    // The first pixel has to be plain background and the rectangle has to lie inside the picture,
    // as no index is checked.
    const uint32_t background = pixels[size_t(y0) * size_t(width) + size_t(x0)];
    int ink = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            // The differences of the three colour channels are added and alpha is ignored. On
            // white, a light grey 0xE0E0E0 gives 3 * 31 = 93 and is no ink, while black gives 765.
            const int diff = std::abs(int(p & 0xff) - int(background & 0xff)) +
                             std::abs(int((p >> 8) & 0xff) - int((background >> 8) & 0xff)) +
                             std::abs(int((p >> 16) & 0xff) - int((background >> 16) & 0xff));
            ink += diff > 96 ? 1 : 0;
        }
    return ink;
}

// Follows a text from the owner's thread to the screen and a click back. The window's text is
// checked first as the display reports it and then as drawn pixels, since a right string could
// still be painted with missing letters.
TEST_F(XDisplay, ALocalizedWindowShowsItsTextAndReportsClicksToItsOwner) {
    CZnQtDisplayBackend display;
    const std::u16string cyrillic = u"\u041a\u0430\u043d\u0430\u043b\u044b \u0438 \u043d\u043e\u0432\u043e\u0441\u0442\u0438";
    OwnerThread owner(display, cyrillic);
    // The owner's commands are applied by this thread's event loop, so tests wait with PumpUntil
    // instead of reading the control at once.
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kLabel) == cyrillic; }));

    // The display's font has every letter: no replacement boxes.
    const QFontMetrics metrics{QFont()};
    for (char16_t c : cyrillic)
        EXPECT_TRUE(metrics.inFontUcs4(c)) << int(c);

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    // The first grabs may fail or show a window not yet at its size; the width is part of the
    // condition because fixed pixel positions are read below.
    ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(owner.hwnd, width, height, pixels) && width >= 360; }));
    ASSERT_GE(height, 240);
    // Text in the label's rectangle, nothing drawn right of the list's end.
    EXPECT_GT(InkIn(pixels, width, 10, 10, 340, 30), 40);
    EXPECT_EQ(InkIn(pixels, width, 352, 10, 6, 220), 0);

    // The click has to reach the owner and the label's new text has to come back, so seeing
    // "clicked 1" proves both directions.
    ASSERT_TRUE(display.Activate(owner.hwnd, kButton));
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kLabel) == u"clicked 1"; }));
    EXPECT_EQ(owner.state.handledOn.load(), owner.id);
}

TEST_F(XDisplay, TheListHeaderShowsTheSortArrowWhereTheOwnerPutIt) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    owner.Run([&] { owner.state.mirror->SetHeaderSortMark(kList, 1, false); });
    // Both start at values the test does not expect, so a SortMark call that leaves them alone
    // cannot pass.
    int32_t column = -1;
    bool ascending = true;
    ASSERT_TRUE(PumpUntil([&] { return display.SortMark(owner.hwnd, kList, column, ascending) && column == 1; }));
    EXPECT_FALSE(ascending);
    owner.Run([&] { owner.state.mirror->SetHeaderSortMark(kList, -1, true); });
    ASSERT_TRUE(PumpUntil([&] { return display.SortMark(owner.hwnd, kList, column, ascending) && column == -1; }));
}

// Whether the sort arrow drawn in a header section points up: its rows of ink
// widen downwards (up) or narrow downwards (down); nullopt without an arrow.
std::optional<bool> ArrowPointsUp(const QImage& header, const QRect& section) {
    const QRgb background = header.pixel(section.left() + 2, section.center().y());
    std::vector<int> widths;
    for (int y = section.top() + 1; y < section.bottom(); ++y) {
        int ink = 0;
        // The arrow sits in the section's right half (its title is short and left).
        for (int x = section.center().x(); x < section.right() - 1; ++x) {
            const QRgb p = header.pixel(x, y);
            ink += std::abs(qGray(p) - qGray(background)) > 60 ? 1 : 0;
        }
        if (ink > 0)
            widths.push_back(ink);
    }
    // An arrow covers several rows; fewer than three inked ones are taken as no arrow.
    if (widths.size() < 3)
        return std::nullopt;
    // Only the first and last inked rows are compared: widths 1, 3, 5 mean up and 5, 3, 1 down.
    // Equal ends decide nothing and give nullopt.
    if (widths.back() > widths.front())
        return true;
    if (widths.back() < widths.front())
        return false;
    return std::nullopt;
}

// The direction the display reports could be right while the style draws the arrow the other way
// round, so this test reads the arrow from the header's pixels.
TEST_F(XDisplay, TheSortArrowPointsUpForAscendingAndDownForDescending) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    QTreeWidget* list = nullptr;
    ASSERT_TRUE(PumpUntil([&] { return (list = dynamic_cast<QTreeWidget*>(display.ControlWidget(owner.hwnd, kList))); }));
    for (const bool ascending : {true, false}) {
        owner.Run([&] { owner.state.mirror->SetHeaderSortMark(kList, 1, ascending); });
        int32_t column = -1;
        bool shown = !ascending;
        ASSERT_TRUE(PumpUntil([&] {
            return display.SortMark(owner.hwnd, kList, column, shown) && column == 1 && shown == ascending;
        }));
        QHeaderView* header = list->header();
        const QRect section(header->sectionViewportPosition(1), 0, header->sectionSize(1), header->height());
        const std::optional<bool> up = ArrowPointsUp(header->grab().toImage(), section);
        ASSERT_TRUE(up.has_value()) << "no arrow drawn";
        EXPECT_EQ(*up, ascending) << (ascending ? "ascending" : "descending");
    }
}

TEST_F(XDisplay, AControlMovesWhereTheOwnerPutIt) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    owner.Run([&] { owner.state.mirror->Move(kButton, {200, 60, 140, 24}); });
    ZnRect rect;
    // All four numbers travel in one Move, so once x has arrived the others are checked without
    // waiting.
    ASSERT_TRUE(PumpUntil([&] { return display.ControlRect(owner.hwnd, kButton, rect) && rect.x == 200; }));
    EXPECT_EQ(rect.y, 60);
    EXPECT_EQ(rect.width, 140);
    EXPECT_EQ(rect.height, 24);
}

// Sends 10000 whole list contents from the owner's thread while this thread only runs its event
// loop. A zero timer counts the loop's turns, and a second thread measures how long the loop takes
// to answer; the final numbers show whether the updates were merged instead of applied one by one.
TEST_F(XDisplay, TenThousandListUpdatesNeverHoldTheGuiThread) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    constexpr int kUpdates = 10000;
    // The window is up and drawn before the updates start: its first showing is not measured.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(owner.hwnd, width, height, pixels); }));
    // The GUI thread keeps turning while the owner sends: a timer counts its turns.
    int guiTurns = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { ++guiTurns; });
    turns.start(0);

    // A prober asks the GUI thread for a turn again and again while the owner sends,
    // and measures how long each answer takes (printed, not asserted).
    std::atomic<bool> sent{false};
    std::vector<double> roundTripsMs;
    std::thread prober([&] {
        QObject* gui = QApplication::instance();
        while (!sent.load()) {
            // Shared with the queued call, which may still run after the prober has given up
            // waiting and moved on.
            auto answered = std::make_shared<std::promise<void>>();
            const auto start = std::chrono::steady_clock::now();
            // Queued, so that the lambda runs on the GUI thread in its turn and not here on the
            // prober's.
            QMetaObject::invokeMethod(gui, [answered] { answered->set_value(); }, Qt::QueuedConnection);
            // The limit lets the prober end, and be joined, even if the loop never answers.
            if (answered->get_future().wait_for(std::chrono::milliseconds(kLongMs)) != std::future_status::ready)
                break;
            roundTripsMs.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
    });
    const auto sendStart = std::chrono::steady_clock::now();
    std::thread sender([&] {
        owner.Run([&] {
            for (int i = 1; i <= kUpdates; ++i) {
                // The row count runs from 1 to 40: update 1 has 2 rows, update 39 has 40, update
                // 40 has 1.
                std::vector<std::vector<std::u16string>> rows(size_t(i % 40 + 1), {u"channel", u"running"});
                owner.state.mirror->SetRows(kList, std::move(rows));
            }
            // Sent last as an end mark: once the label shows it, the list must hold the final
            // rows.
            owner.state.mirror->SetText(kLabel, u"done");
        });
        sent = true;
    });
    // Pumps instead of joining first; a join here would stop the loop that the updates need.
    ASSERT_TRUE(PumpUntil([&] { return sent.load() && display.ControlText(owner.hwnd, kLabel) == u"done"; }));
    sender.join();
    EXPECT_EQ(display.ControlText(owner.hwnd, kList), u"1");  // 10000 % 40 + 1 rows
    const double sendMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sendStart).count();
    prober.join();
    EXPECT_GT(guiTurns, 0);
    // Contents superseded before the GUI thread's turn were never applied.
    EXPECT_LT(display.AppliedCount(), uint64_t(kUpdates));
    // Needed by the index below: with no samples, size() - 1 would wrap round to a huge number.
    ASSERT_FALSE(roundTripsMs.empty());
    std::sort(roundTripsMs.begin(), roundTripsMs.end());
    // Takes the sample at that share of the sorted list, rounded down: of 11 samples, 0.5 gives
    // index 5 and 0.99 index 9.
    const auto at = [&](double share) { return roundTripsMs[size_t(double(roundTripsMs.size() - 1) * share)]; };
    std::printf("10000 list updates shown in %.1f ms; GUI round trips while they came: %zu, median %.3f ms, "
                "90%% %.3f ms, 99%% %.3f ms, max %.3f ms; commands applied %llu\n",
                sendMs, roundTripsMs.size(), at(0.5), at(0.9), at(0.99), roundTripsMs.back(),
                static_cast<unsigned long long>(display.AppliedCount()));
}

// The owner sends its rows whole whenever one of them changes (once a second
// while a channel runs): only the cells that changed are drawn again, not the
// rows that stayed, the header or the rest of the window.
TEST_F(XDisplay, OnlyTheRowsThatChangedAreDrawnAgain) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    auto rows = [](const char16_t* progress) {
        return std::vector<std::vector<std::u16string>>{{u"Jazz", u"Running"}, {u"News", progress}};
    };
    owner.Run([&] { owner.state.mirror->SetRows(kList, rows(u"10%")); });
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kList) == u"2"; }));
    auto* list = dynamic_cast<QTreeWidget*>(display.ControlWidget(owner.hwnd, kList));
    ASSERT_NE(list, nullptr);
    // Returning false passes each event on, so the widgets paint as usual while being counted.
    struct PaintCounter : QObject {
        int paints = 0;
        QRegion painted;
        bool eventFilter(QObject*, QEvent* event) override {
            if (event->type() == QEvent::Paint) {
                ++paints;
                painted += static_cast<QPaintEvent*>(event)->region();
            }
            return false;
        }
    } rowsDrawn, headerDrawn;
    // A list view's rows and its header's sections are painted on their viewports, so the filters
    // sit there and not on the views.
    list->viewport()->installEventFilter(&rowsDrawn);
    list->header()->viewport()->installEventFilter(&headerDrawn);
    // Shown and drawn, then quiet: a turn of the loop that draws nothing.
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(owner.hwnd, width, height, pixels); }));
    // Turns the loop until a turn adds no paint, at most 100 times. `before` starts at -1 so that
    // at least one turn runs even when nothing has been painted yet.
    for (int turns = 0, before = -1; before != rowsDrawn.paints + headerDrawn.paints && turns < 100; ++turns) {
        before = rowsDrawn.paints + headerDrawn.paints;
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    for (PaintCounter* counter : {&rowsDrawn, &headerDrawn}) {
        counter->paints = 0;
        counter->painted = QRegion();
    }
    // The second row's progress moves three times, each shown before the next.
    for (const char16_t* progress : {u"20%", u"30%", u"40%"}) {
        owner.Run([&] { owner.state.mirror->SetRows(kList, rows(progress)); });
        // The paint count is not reset between the three steps, so its condition can only hold
        // back the first; the text is what each step waits for.
        ASSERT_TRUE(PumpUntil([&] {
            return list->topLevelItem(1)->text(1) == QString::fromStdU16String(progress) && rowsDrawn.paints > 0;
        }));
        // Flushes the repaint this change has asked for before the next one is sent, so the three
        // changes are not drawn as one.
        QCoreApplication::sendPostedEvents();
        QApplication::processEvents();
    }
    const QRect unchanged = list->visualItemRect(list->topLevelItem(0));
    EXPECT_FALSE(rowsDrawn.painted.intersects(unchanged))
        << "drawn " << rowsDrawn.painted.boundingRect().height() << " px high; the first row is at "
        << unchanged.y() << ".." << unchanged.bottom();
    EXPECT_TRUE(rowsDrawn.painted.intersects(list->visualItemRect(list->topLevelItem(1))));
    EXPECT_EQ(headerDrawn.paints, 0);
    list->viewport()->removeEventFilter(&rowsDrawn);
    list->header()->viewport()->removeEventFilter(&headerDrawn);
}

// How many pixels of an image differ clearly from its first pixel.
int InkInAll(const std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
    return InkIn(pixels, width, 0, 0, width, height);
}

TEST_F(XDisplay, TheTrayMenuShowsItsLocalizedItems) {
    TempFolder folder;
    // CP1251: "Поиск", "Каналы", "Выход"; "Options" is left as built in.
    WriteBytes(folder.File("velmora_ru.ini"),
               "[Menu.Popups]\r\n32840=\xCF\xEE\xE8\xF1\xEA\r\n32839=\xCA\xE0\xED\xE0\xEB\xFB\r\n"
               "32838=\xC2\xFB\xF5\xEE\xE4\r\n");
    std::optional<std::vector<ZnMenuNode>> popups = LoadMenuResource(208);
    ASSERT_TRUE(popups);
    CZnLanguageFile file(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")), 1251, false);
    LocalizeMenu(*popups, u"Menu.Popups", file);

    CZnQtDisplayBackend display;
    ZnDisplayCommand tray;
    tray.kind = ZnDisplayCommand::Kind::kSetTray;
    tray.window = 77;
    tray.text = u"Velmora";
    tray.menu = FlattenPopup((*popups)[2]);
    // No owner thread is involved: Submit queues the command and Drain applies it right here, so
    // nothing has to be awaited.
    display.Submit(std::move(tray));
    display.Drain();

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    std::vector<std::u16string> items;
    ASSERT_TRUE(display.GrabTrayMenu(77, width, height, pixels, items));
    EXPECT_EQ(items, (std::vector<std::u16string>{u"\u041f\u043e\u0438\u0441\u043a",
                                                  u"\u041a\u0430\u043d\u0430\u043b\u044b", u"Options", u"",
                                                  u"\u0412\u044b\u0445\u043e\u0434"}));
    const QFontMetrics metrics{QFont()};
    for (const std::u16string& item : items)
        for (char16_t c : item)
            EXPECT_TRUE(metrics.inFontUcs4(c)) << int(c);
    // Five rows of a menu with text in four of them: wide enough for the words, and inked.
    EXPECT_GT(width, 40);
    EXPECT_GT(height, 60);
    // The height is split evenly although the rows may differ slightly, so only the amount of ink
    // in each band counts. Band 3 is the item without text and is left out.
    const int rowHeight = height / 5;
    for (int row : {0, 1, 2, 4})
        EXPECT_GT(InkIn(pixels, width, 1, row * rowHeight + 1, width - 2, rowHeight - 2), 20) << row;
    EXPECT_GT(InkInAll(pixels, width, height), 100);
}

// The colour of an icon's disc as drawn (red, green, blue), below its white sign.
std::tuple<int, int, int> DiscColour(const std::vector<uint32_t>& pixels, int32_t size) {
    // Reads one pixel in the middle column, 13/16 of the way down: x 8, y 13 for size 16 and x 16,
    // y 26 for size 32.
    const uint32_t p = pixels[size_t(size * 13 / 16) * size_t(size) + size_t(size / 2)];
    return {int((p >> 16) & 0xff), int((p >> 8) & 0xff), int(p & 0xff)};
}

TEST_F(XDisplay, TheTrayAndTheWindowsShowTheProgramsIcons) {
    CZnQtDisplayBackend display;
    ZnDisplayCommand tray;
    tray.kind = ZnDisplayCommand::Kind::kSetTray;
    tray.window = 78;
    tray.control = 314;  // the modules do not run yet: grey
    tray.menu = {{32840, u"Search", 229}, {32838, u"Exit", 0}};
    // Submitted as a copy, because the same command is sent again below with another icon number.
    display.Submit(tray);
    display.Drain();
    std::vector<uint32_t> pixels;
    // The second argument chooses the icon: -1 the tray's, 0 the window's own, otherwise that
    // control's.
    ASSERT_TRUE(display.GrabIcon(78, -1, 16, pixels));
    EXPECT_EQ(DiscColour(pixels, 16), std::make_tuple(128, 128, 128));
    tray.control = 128;  // running and connected: blue
    display.Submit(tray);
    display.Drain();
    ASSERT_TRUE(display.GrabIcon(78, -1, 32, pixels));
    EXPECT_EQ(DiscColour(pixels, 32), std::make_tuple(31, 111, 178));

    OwnerThread owner(display);
    owner.Run([&] {
        owner.state.mirror->SetIcon(0, 299);
        owner.state.mirror->SetIcon(kButton, 229);
    });
    // The button's icon is set after the window's, so once it can be grabbed the window's icon is
    // expected too and is read without waiting.
    ASSERT_TRUE(PumpUntil([&] { return display.GrabIcon(owner.hwnd, kButton, 16, pixels); }));
    EXPECT_EQ(DiscColour(pixels, 16), std::make_tuple(31, 111, 178));
    ASSERT_TRUE(display.GrabIcon(owner.hwnd, 0, 32, pixels));
    EXPECT_EQ(DiscColour(pixels, 32), std::make_tuple(20, 140, 140));
}

TEST_F(XDisplay, ADialogLocalizedInCyrillicShowsTheFilesTexts) {
    TempFolder folder;
    // CP1251: caption "Поиск", the button "Да", the list's first column "Имя".
    WriteBytes(folder.File("velmora_ru.ini"),
               "[Dialog.Search]\r\nCaption=\xCF\xEE\xE8\xF1\xEA\r\n1=\xC4\xE0\r\n3=\xC8\xEC\xFF\r\n");
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    owner.Run([&] {
        CZnWindowLocalization localization;
        localization.CollectControls(*owner.state.mirror);
        CZnLanguageFile file(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")), 1251, false);
        localization.Localize(*owner.state.mirror, u"Dialog.Search", file);
    });
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kButton) == u"\u0414\u0430"; }));
    EXPECT_EQ(display.ControlText(owner.hwnd, 0), u"\u041f\u043e\u0438\u0441\u043a");
    EXPECT_EQ(display.ControlText(owner.hwnd, kLabel), u"ready");  // not in the file: as built
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(display.GrabWindow(owner.hwnd, width, height, pixels));
    ASSERT_GE(width, 360);
    // The button's two letters are drawn inside it.
    EXPECT_GT(InkIn(pixels, width, 30, 55, 80, 20), 10);
}

// The sheet and its page both have a button with id 1, but only the page's section is in the file.
// This shows that the two are localized under separate sections, and that the page is placed,
// drawn and destroyed with the sheet.
TEST_F(XDisplay, AChildDialogShowsInItsPlaceLocalizedUnderItsOwnSection) {
    TempFolder folder;
    // CP1251: the page's button "Применить" under the page's section.
    WriteBytes(folder.File("velmora_ru.ini"),
               "[Dialog.Sheet.Basic]\r\n1=\xCF\xF0\xE8\xEC\xE5\xED\xE8\xF2\xFC\r\n");
    ZnAppProfile& profile = GetAppProfile();
    {
        // The lock is held only in this block, so it is free again before the owner's thread
        // localizes.
        const auto guard = profile.LockForWriting();
        profile.SetLanguageFilePath(platform::Utf8ToUtf16(folder.File("velmora_ru.ini")));
        profile.SetLanguageCodePage(1251);
    }
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    constexpr platform::HWND kSheet = 0x5151;
    std::unique_ptr<CZnWindowMirror> sheet;
    std::unique_ptr<ChildDialog> page;
    owner.Run([&] {
        sheet = std::make_unique<CZnWindowMirror>(display, kSheet);
        sheet->Create(u"Properties", ZnRect{0, 0, 400, 300},
                      {{1, ZnControlKind::kButton, {300, 260, 80, 28}, u"Close"},
                       {20, ZnControlKind::kDialog, {10, 10, 380, 240}, u"Sheet.Basic"}});
        sheet->Show(true);
        page = std::make_unique<ChildDialog>(
            *sheet, 20, u"Sheet.Basic", u"Basic",
            std::vector<ZnControlSpec>{{1, ZnControlKind::kButton, {10, 40, 160, 28}, u"Apply"}});
        CZnWindowLocalization localization;
        localization.LocalizeWindow(*sheet, u"Sheet");
    });
    const std::u16string apply = u"\u041f\u0440\u0438\u043c\u0435\u043d\u0438\u0442\u044c";
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(page->hwnd, 1) == apply; }));
    EXPECT_EQ(display.ControlText(kSheet, 1), u"Close");  // the sheet's own button keeps its text
    ZnRect place;
    ASSERT_TRUE(display.ControlRect(page->hwnd, 0, place));
    EXPECT_EQ(place.x, 0);  // at the origin of the sheet's place, as large as it
    EXPECT_EQ(place.width, 380);
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    // The page's button at 10,40 in a page placed at 10,10 lies at 20,50 in the sheet, so the area
    // read below, from 30,55 and 140 by 18, is inside it.
    ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(kSheet, width, height, pixels) && width >= 400; }));
    // The page's button, drawn in the sheet at the place's offset, carries its word.
    EXPECT_GT(InkIn(pixels, width, 30, 55, 140, 18), 10);
    // The sheet goes first, the page with it; the page's own end later changes nothing.
    const platform::HWND pageWindow = page->hwnd;
    // The page's handle was copied before this, as `page` is null from here on.
    owner.Run([&] {
        sheet.reset();
        page.reset();
    });
    ASSERT_TRUE(PumpUntil([&] {
        return !display.GrabWindow(kSheet, width, height, pixels) && !display.ControlRect(pageWindow, 0, place);
    }));
    // The profile is shared by the whole process; without this, later tests would keep a path into
    // this test's temporary folder.
    const auto guard = profile.LockForWriting();
    profile.SetLanguageFilePath(u"");
}

// The owner's thread blocks in ShowInfoMessage until the box is answered, while the box itself
// lives on the GUI thread. So three parties are needed: a helper thread that waits for the owner,
// the pumped loop that shows the box, and a timer that plays the user.
TEST_F(XDisplay, AMessageBoxWaitsForTheUserWhileTheOwnerWaitsForIt) {
    CZnQtDisplayBackend display;
    SetDisplayBackend(&display);
    OwnerThread owner(display);
    std::atomic<bool> answered{false};
    std::thread asking([&] {
        owner.Run([&] {
            ShowInfoMessage(u"\u041a\u0430\u043d\u0430\u043b \u043e\u0442\u043a\u0440\u044b\u0442", owner.hwnd);
            answered = true;
        });
    });
    // The box runs a loop of its own on the GUI thread; the "user" answers from a timer in it.
    std::u16string text;
    bool boxAnswered = false;
    QTimer user;
    // Tries every 5 ms, since it is not known when the box opens. The flag stops further answers
    // after the first success, so `text` keeps what that box showed.
    QObject::connect(&user, &QTimer::timeout, [&] {
        if (!boxAnswered)
            boxAnswered = CZnQtDisplayBackend::AnswerOpenMessageBox(text);
    });
    user.start(5);
    ASSERT_TRUE(PumpUntil([&] { return boxAnswered && answered.load(); }));
    EXPECT_EQ(text, u"\u041a\u0430\u043d\u0430\u043b \u043e\u0442\u043a\u0440\u044b\u0442");
    asking.join();
    EXPECT_TRUE(answered.load());
    // `display` ends with this test, so the process-wide pointer to it must not stay behind.
    SetDisplayBackend(nullptr);
}

TEST_F(XDisplay, TheSearchDialogTakesTypedTextAndKeepsItsListToTheWindowsSize) {
    CZnQtDisplayBackend display;
    SetDisplayBackend(&display);
    OwnerThread owner(display);
    std::unique_ptr<CZnDialogSearch> dialog;
    platform::HWND window = 0;
    owner.Run([&] {
        dialog = std::make_unique<CZnDialogSearch>(u"jazz");
        ASSERT_TRUE(dialog->Create());
        window = dialog->GetWindow();
    });
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(window, CZnDialogSearch::kKeywordBox) == u"jazz"; }));
    EXPECT_TRUE(PumpUntil([&] { return display.ControlText(window, 0) == u"jazz - Search"; }));

    // Typed text reaches the owner: the search (which finds no Kad here) takes it.
    ASSERT_TRUE(display.TypeText(window, CZnDialogSearch::kKeywordBox, u"news"));
    ASSERT_TRUE(display.Activate(window, CZnDialogSearch::kSearchButton));
    // The search words are part of the caption, so the new caption shows that the owner got the
    // typed text before the button press.
    EXPECT_TRUE(PumpUntil([&] { return display.ControlText(window, 0) == u"news - Search"; }));

    // A larger window: the list grows with it, Close keeps its corner.
    ZnRect list;
    ZnRect close;
    ASSERT_TRUE(display.ControlRect(window, CZnDialogSearch::kResultList, list));
    ASSERT_TRUE(display.ControlRect(window, CZnDialogSearch::kCloseButton, close));
    // The growth of 160 by 100 expected below means the dialog opens at 640 by 400. The old
    // rectangles are read before this so that only differences are compared.
    ASSERT_TRUE(display.ResizeWindow(window, 800, 500));
    ZnRect grown;
    ASSERT_TRUE(PumpUntil([&] {
        return display.ControlRect(window, CZnDialogSearch::kResultList, grown) && grown.width == list.width + 160;
    }));
    EXPECT_EQ(grown.height, list.height + 100);
    ZnRect moved;
    ASSERT_TRUE(display.ControlRect(window, CZnDialogSearch::kCloseButton, moved));
    EXPECT_EQ(moved.x, close.x + 160);
    EXPECT_EQ(moved.y, close.y + 100);

    // Destroyed on its own thread; Drain then applies what that has queued while the backend is
    // still set.
    owner.Run([&] { dialog.reset(); });
    display.Drain();
    SetDisplayBackend(nullptr);
}

TEST_F(XDisplay, AGaugeColumnIsPaintedByItsPainter) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    // Counts bright green pixels in the list's area, and gives -1 when there is no full picture
    // yet, so a missing picture cannot pass for zero green.
    const auto greenIn = [&] {
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint32_t> pixels;
        if (!display.GrabWindow(owner.hwnd, width, height, pixels) || width < 350 || height < 230)
            return -1;
        int green = 0;
        for (int y = 90; y < 230; ++y)
            for (int x = 10; x < 350; ++x) {
                const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
                green += ((p >> 8) & 0xff) > 200 && ((p >> 16) & 0xff) < 160 && (p & 0xff) < 64 ? 1 : 0;
            }
        return green;
    };
    owner.Run([&] { owner.state.mirror->SetRows(kList, {{u"Jazz", u"80"}}); });
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kList) == u"1"; }));
    EXPECT_EQ(greenIn(), 0);  // plain text
    // The rows are not sent again: setting the painter alone must repaint the cell that showed
    // "80" as text.
    owner.Run([&] { owner.state.mirror->SetColumnPainter(kList, 1, int32_t(ZnCellPainter::kQualityGauge)); });
    EXPECT_TRUE(PumpUntil([&] { return greenIn() > 40; }));
}

// Buffer bars: painted cells of the connection list.
bool IsBarGreen(uint32_t argb) {
    // The bar's own green 0x00A000 passes with 0xA0 against the limit of 0x90; white fails on red
    // and blue.
    const int r = int((argb >> 16) & 0xff), g = int((argb >> 8) & 0xff), b = int(argb & 0xff);
    return g >= 0x90 && r < 0x50 && b < 0x50;
}

TEST_F(XDisplay, AListColumnWithThePainterShowsTheBar) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    owner.Run([&] {
        // The fixed widths put the painted column's start about 100 pixels into the list, which
        // the search for stray green below relies on.
        owner.state.mirror->SetColumnWidths(kList, {100, 220});
        owner.state.mirror->SetColumnPainter(kList, 1, int32_t(ZnCellPainter::kBufferBar));
        owner.state.mirror->SetRows(kList, {{u"peer", u"GGGGGGGGGGGGGGGGNNNN"}});
    });
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    int green = 0;
    ASSERT_TRUE(PumpUntil([&] {
        if (!display.GrabWindow(owner.hwnd, width, height, pixels))
            return false;
        green = 0;
        for (uint32_t p : pixels)
            green += IsBarGreen(p) ? 1 : 0;
        return green > 200;
    }));
    // The first column stays text: no bar left of the painted column.
    int greenInFirstColumn = 0;
    // Stops at x 99, inside the first column, which begins at the list's left edge near x 10 and
    // is 100 wide.
    for (int y = 90; y < 230 && y < height; ++y)
        for (int x = 12; x < 100; ++x)
            greenInFirstColumn += IsBarGreen(pixels[size_t(y) * size_t(width) + size_t(x)]) ? 1 : 0;
    EXPECT_EQ(greenInFirstColumn, 0);
}

TEST_F(XDisplay, SelectionsAndTypedTextsReachTheOwner) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    owner.Run([&] { owner.state.mirror->SetRows(kList, {{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}}); });
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kList) == u"3"; }));
    ASSERT_TRUE(display.SelectRowsAsUser(owner.hwnd, kList, {0, 2}));
    ASSERT_TRUE(display.TypeText(owner.hwnd, kEdit, u"Канал"));
    std::vector<int32_t> selection;
    std::u16string typed;
    ASSERT_TRUE(PumpUntil([&] {
        // The owner's state is copied on its own thread, so it is not read here while its handlers
        // change it.
        owner.Run([&] {
            selection = owner.state.selection;
            typed = owner.state.editText;
        });
        return selection.size() == 2 && !typed.empty();
    }));
    EXPECT_EQ(selection, (std::vector<int32_t>{0, 2}));
    EXPECT_EQ(typed, u"Канал");
}

// Pixels within `tolerance` of an RGB colour (per channel).
int CountNear(const QImage& image, QRect area, QRgb colour, int tolerance) {
    int count = 0;
    // Clipped to the image, since pixel() must not be asked outside it; QRect's bottom and right
    // are inside the area, hence <= in the loops.
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            count += std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                             std::abs(qBlue(p) - qBlue(colour)) <= tolerance
                         ? 1
                         : 0;
        }
    return count;
}

// Paints cells straight into an image, without a display backend or a window, so single pixels can
// be compared with exact colours.
TEST_F(XDisplay, ChannelCellsPaintTheirBarsAndTexts) {
    QImage image(120, 32, QImage::Format_RGB32);
    image.fill(Qt::white);
    CZnBarStripCache cache;
    const ZnCellColors colors{QColor(Qt::white), QColor(Qt::black)};
    {
        // The block ends the painter before the pixels are read and before another one is opened
        // on the same image.
        QPainter painter(&image);
        // The map is half 'G' and half 'N' over 120 characters in a cell 120 pixels wide, so x 20
        // falls in the first run and x 100 in the second.
        const ZnPaintedCell progress = ProgressCell(true, true, std::string(60, 'G') + std::string(60, 'N'), true, 50);
        ASSERT_TRUE(PaintChannelCell(painter, image.rect(), progress, colors, QFont(), cache));
    }
    EXPECT_EQ(image.pixel(1, 1) & 0xFFFFFF, 0x404040u);    // the frame of the inner rectangle
    EXPECT_EQ(image.pixel(0, 0) & 0xFFFFFF, 0xFFFFFFu);    // outside it: untouched
    EXPECT_EQ(image.pixel(20, 7) & 0xFFFFFF, 0x00A000u);   // 'G' run, pure colour below the light band
    EXPECT_EQ(image.pixel(100, 7) & 0xFFFFFF, 0xFF0000u);  // 'N' run (0x0000FF as COLORREF)
    EXPECT_GT(CountNear(image, QRect(40, 8, 40, 16), qRgb(255, 255, 255), 40), 5);  // "50%" in white

    image.fill(Qt::white);
    {
        QPainter painter(&image);
        const ZnPaintedCell quality{ZnPaintedCell::Kind::kQuality, 55, {}, u"Normal"};
        ASSERT_TRUE(PaintChannelCell(painter, image.rect(), quality, colors, QFont(), cache));
    }
    const int barRow = 32 - 2 - 5;  // inside the bar, 2 pixels in from the cell
    // With 2 pixels left out at each side, 55 % of 116 is about 64, so the colour ends near x 66.
    // Columns 4 to 53 lie before that and 72 to 111 after it.
    EXPECT_GT(CountNear(image, QRect(4, barRow, 50, 1), qRgb(0x40, 0xFF, 0), 0x50), 40);  // coloured up to 55 %
    EXPECT_EQ(CountNear(image, QRect(72, barRow, 40, 1), qRgb(0x50, 0x50, 0x50), 0x20), 40);  // dark grey after
    EXPECT_GT(CountNear(image, QRect(2, 2, 116, 16), qRgb(0, 0, 0), 60), 10);  // the word above the bar

    // A cell of 2 by 2 leaves no room inside, and PaintChannelCell is expected to answer false for
    // it.
    EXPECT_FALSE(PaintChannelCell(*std::make_unique<QPainter>(&image), QRect(0, 0, 2, 2),
                                  ZnPaintedCell{ZnPaintedCell::Kind::kAudience, 3, {}, u"Few"}, colors, QFont(), cache));
}

// Runs the real view on a thread with its own message loop and feeds it a file list as a posted
// reply. It then checks the painted bars, the link copied for the selected row and the sort order
// after a header click.
TEST_F(XDisplay, TheChannelManagerShowsItsRowsWithPaintedCells) {
    LoadBuiltInStringTable(GetAppProfile());
    CZnQtDisplayBackend display;
    SetDisplayBackend(&display);
    std::promise<platform::HWND> created;
    platform::DWORD viewThread = 0;
    std::thread owner([&] {
        // Stored before set_value, so the test thread sees it once the future has delivered the
        // handle.
        viewThread = platform::GetCurrentThreadId();
        CZnVelmoraView view;
        created.set_value(view.Create(0, ZnRect{0, 0, 640, 400}) ? view.GetWindow() : 0);
        platform::MSG msg{};
        // GetMessageW gives 0 for WM_QUIT, which ends the loop; the view is then destroyed on the
        // thread that made it.
        while (platform::GetMessageW(&msg, 0, 0, 0) > 0)
            platform::DispatchMessageW(&msg);
        view.Destroy();
    });
    const platform::HWND hwnd = created.get_future().get();
    ASSERT_NE(hwnd, 0u);

    auto list = std::make_unique<CZnParamMessageWithList>();
    for (uint32_t number : {1u, 2u}) {
        CZnParamMessage& file = list->GetList().AddTail();
        file.SetParamUInt(PARAM_FILE_NUMBER, number);
        file.SetParamUInt128(PARAM_FILE_HASH, UINT128(7, number));
        file.SetParamUInt(PARAM_FILE_KIND, 1);
        file.SetParamString(PARAM_NAME, number == 1 ? u"ch1" : u"ch2");
        file.SetParamString(PARAM_OWNER_NAME, u"example.org");
        file.SetParamString(PARAM_DISPLAY_NAME, number == 1 ? u"Jazz Live" : u"News");
        file.SetParamString(PARAM_GENRE, u"Music");
        file.SetParamUInt(PARAM_FILE_STATE, 20);
        file.SetParamUInt(PARAM_QUALITY, 1000);
        file.SetParamUInt(PARAM_QUALITY_AGE, 5);
        file.SetParamBinary(PARAM_BUFFER_MAP, std::string(40, 'G').data(), 40);
        file.SetParamUInt(PARAM_BUFFER_FILL_PERCENT, 100);
    }
    CZnParamMessage address;
    address.AddParam(PARAM_REPLY_WINDOW).SetUInt64(uint64_t(hwnd));
    // release() gives up the list: from here on this test no longer owns or touches it.
    ASSERT_TRUE(PostMessageToReplyAddress(list.release(), address, platform::UINT(MSG_LIST_FILE_RESPONSE)));
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(hwnd, CZnVelmoraView::kList) == u"2"; }));

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(hwnd, width, height, pixels) && width >= 640; }));
    // QImage uses the buffer without copying it, so `pixels` must not change or go away while
    // `shot` is in use.
    QImage shot(reinterpret_cast<const uchar*>(pixels.data()), width, height, QImage::Format_ARGB32);
    if (const char* keep = std::getenv("VELMORA_KEEP_SCREENSHOT"))
        shot.save(keep);
    // Two progress bars of 'G' and two full quality bars (green to yellow).
    EXPECT_GT(CountNear(shot, shot.rect(), qRgb(0x00, 0xA0, 0x00), 8), 100);
    EXPECT_GT(CountNear(shot, shot.rect(), qRgb(0x80, 0xFF, 0x00), 0x50), 40);

    // The user selects the second row and copies its link; then sorts by quality.
    ASSERT_TRUE(display.SelectRowsAsUser(hwnd, CZnVelmoraView::kList, {1}));
    // Emptied first, so a link left from before cannot end the wait below.
    QGuiApplication::clipboard()->clear();
    // Posted after the selection's notice, so the view has the selection first.
    ASSERT_TRUE(platform::PostMessageW(hwnd, platform::WM_COMMAND, CZnVelmoraView::kCmdCopyLink, 0));
    ASSERT_TRUE(PumpUntil([&] { return QGuiApplication::clipboard()->text().startsWith(u"VM://"); }));
    CZnParamMessage link;
    const QString copied = QGuiApplication::clipboard()->text();
    ASSERT_TRUE(ParseChannelLink(std::u16string_view(reinterpret_cast<const char16_t*>(copied.utf16()),
                                                     size_t(copied.size())),
                                 link));
    EXPECT_EQ(link.GetParamString(PARAM_NAME), u"ch2");  // the row of file 2 ("News")

    ASSERT_TRUE(display.ClickListHeader(hwnd, CZnVelmoraView::kList, kChannelColumnQuality));
    int32_t column = -1;
    bool ascending = true;
    ASSERT_TRUE(PumpUntil([&] {
        return display.SortMark(hwnd, CZnVelmoraView::kList, column, ascending) && column == kChannelColumnQuality;
    }));
    EXPECT_FALSE(ascending);  // quality starts descending

    // WM_QUIT ends the view's loop, and the join waits until the view is destroyed; only then may
    // the backend be unset.
    platform::PostThreadMessageW(viewThread, platform::WM_QUIT, 0, 0);
    owner.join();
    SetDisplayBackend(nullptr);
}

} // namespace

namespace {

// The frame gets a stub client that records what it is sent, so a menu command can be followed
// from the display through the frame to the client.
TEST_F(XDisplay, TheMainFrameShowsItsMenusAndPassesChosenCommandsOn) {
    LoadBuiltInStringTable(GetAppProfile());
    CZnQtDisplayBackend display;
    SetDisplayBackend(&display);
    // The record is shared by the tests, so entries of an earlier one have to go first.
    frame_test::TheRecord().Clear();
    CZnMainFrame::SetClientFactory([] { return std::make_unique<frame_test::StubClient>(); });
    {
        // Lives in an inner block so that it has ended before the factory and the backend are
        // unset.
        OwnerThread owner(display);
        std::unique_ptr<CZnMainFrame> frame;
        platform::HWND hwnd = 0;
        owner.Run([&] {
            frame = std::make_unique<CZnMainFrame>();
            ASSERT_TRUE(frame->CreateFrame(ZnRect{0, 0, 640, 480}));
            hwnd = frame->GetWindow();
        });
        std::vector<std::u16string> titles;
        ASSERT_TRUE(PumpUntil([&] {
            return display.MenuBarTitles(hwnd, CZnMainFrame::kMenuBarControl, titles) && !titles.empty();
        }));
        EXPECT_EQ(titles, (std::vector<std::u16string>{u"&File", u"&Edit", u"&View", u"Tools", u"&Help"}));
        // A disabled command must be refused and must not reach the client: the first recorded
        // message below has to be Refresh.
        EXPECT_FALSE(display.TriggerCommand(hwnd, CZnMainFrame::kCmdConfiguration));  // disabled
        ASSERT_TRUE(display.TriggerCommand(hwnd, 32822));                             // Refresh: the view's
        ASSERT_TRUE(frame_test::TheRecord().WaitForMessages(1));
        EXPECT_EQ(frame_test::TheRecord().Messages().at(0),
                  (std::pair<platform::UINT, platform::WPARAM>{platform::WM_COMMAND, 32822}));
        // The bars leave the view the space between them: the menu bar draws.
        int32_t width = 0;
        int32_t height = 0;
        std::vector<uint32_t> pixels;
        ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(hwnd, width, height, pixels) && width >= 640; }));
        EXPECT_GT(InkIn(pixels, width, 0, 0, 300, 24), 40);
        owner.Run([&] { frame.reset(); });
    }
    CZnMainFrame::SetClientFactory(nullptr);
    SetDisplayBackend(nullptr);
}

} // namespace
