// The real display backend on a private X server (Xvfb), as the program runs it.
#include "platform/tests/ChildProgram.h"
#include "ui/qt/ZnQtDisplayBackend.h"
#include "ui/tests/OwnerWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>
#include <QFontMetrics>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

namespace {

using namespace ui_test;

// One X server and one QApplication for the test process.
class XDisplay : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = std::make_unique<test_support::ChildProgram>();
        // -displayfd picks a free display number and writes it to our pipe.
        if (!s_server->Start("/usr/bin/Xvfb", {}, false,
                             {"-displayfd", "1", "-screen", "0", "640x480x24", "-nolisten", "tcp"}) ||
            !s_server->WaitForText("\n", std::chrono::milliseconds(kLongMs)))
            return;
        const std::string display = ":" + s_server->Output().substr(0, s_server->Output().find('\n'));
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        s_app = new QApplication(argc, argv);
    }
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
        return done();
    }

    static inline std::unique_ptr<test_support::ChildProgram> s_server;
    static inline QApplication* s_app = nullptr;
};

// How many pixels of a rectangle differ clearly from its first pixel (the background).
int InkIn(const std::vector<uint32_t>& pixels, int32_t width, int x0, int y0, int w, int h) {
    const uint32_t background = pixels[size_t(y0) * size_t(width) + size_t(x0)];
    int ink = 0;
    for (int y = y0; y < y0 + h; ++y)
        for (int x = x0; x < x0 + w; ++x) {
            const uint32_t p = pixels[size_t(y) * size_t(width) + size_t(x)];
            const int diff = std::abs(int(p & 0xff) - int(background & 0xff)) +
                             std::abs(int((p >> 8) & 0xff) - int((background >> 8) & 0xff)) +
                             std::abs(int((p >> 16) & 0xff) - int((background >> 16) & 0xff));
            ink += diff > 96 ? 1 : 0;
        }
    return ink;
}

TEST_F(XDisplay, ALocalizedWindowShowsItsTextAndReportsClicksToItsOwner) {
    CZnQtDisplayBackend display;
    const std::u16string cyrillic = u"\u041a\u0430\u043d\u0430\u043b\u044b \u0438 \u043d\u043e\u0432\u043e\u0441\u0442\u0438";
    OwnerThread owner(display, cyrillic);
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kLabel) == cyrillic; }));

    // The display's font has every letter: no replacement boxes.
    const QFontMetrics metrics{QFont()};
    for (char16_t c : cyrillic)
        EXPECT_TRUE(metrics.inFontUcs4(c)) << int(c);

    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(PumpUntil([&] { return display.GrabWindow(owner.hwnd, width, height, pixels) && width >= 360; }));
    ASSERT_GE(height, 240);
    // Text in the label's rectangle, nothing drawn right of the list's end.
    EXPECT_GT(InkIn(pixels, width, 10, 10, 340, 30), 40);
    EXPECT_EQ(InkIn(pixels, width, 352, 10, 6, 220), 0);

    ASSERT_TRUE(display.Activate(owner.hwnd, kButton));
    ASSERT_TRUE(PumpUntil([&] { return display.ControlText(owner.hwnd, kLabel) == u"clicked 1"; }));
    EXPECT_EQ(owner.state.handledOn.load(), owner.id);
}

TEST_F(XDisplay, TenThousandListUpdatesNeverHoldTheGuiThread) {
    CZnQtDisplayBackend display;
    OwnerThread owner(display);
    constexpr int kUpdates = 10000;
    // The GUI thread keeps turning while the owner sends: a timer counts its turns.
    int guiTurns = 0;
    QTimer turns;
    QObject::connect(&turns, &QTimer::timeout, [&] { ++guiTurns; });
    turns.start(0);

    std::atomic<bool> sent{false};
    std::thread sender([&] {
        owner.Run([&] {
            for (int i = 1; i <= kUpdates; ++i) {
                std::vector<std::vector<std::u16string>> rows(size_t(i % 40 + 1), {u"channel", u"running"});
                owner.state.mirror->SetRows(kList, std::move(rows));
            }
            owner.state.mirror->SetText(kLabel, u"done");
        });
        sent = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return sent.load() && display.ControlText(owner.hwnd, kLabel) == u"done"; }));
    sender.join();
    EXPECT_EQ(display.ControlText(owner.hwnd, kList), u"1");  // 10000 % 40 + 1 rows
    EXPECT_GT(guiTurns, 0);
    EXPECT_GE(display.AppliedCount(), uint64_t(kUpdates));
}

} // namespace
