// The player's painted controls as the Qt display paints them under a private X
// server: the buffer map's runs of colour with the label over them, the window's
// background and the curtains that carry it.
#include "platform/Window.h"
#include "player/ZnBufferBar.h"
#include "player/ZnPlayerBackground.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QImage>
#include <QWidget>

namespace {

// Each test submits display commands for one small window of painted controls, grabs a control's
// widget into an image and checks pixels at chosen points. The fixture creates the window and its
// controls before each test; a test then sends a control its command and arguments, and what the
// control paints from them is what gets compared. The checks on the curtain use the grabbed
// background as their reference, so the background is sent and grabbed first.
constexpr int32_t kBar = 1096;

// The platform window only lends its handle to the display's commands, so default handling of its
// messages is enough.
platform::LRESULT QuietProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam) {
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

constexpr int32_t kBackground = 40010;
constexpr int32_t kCurtain = 40002;

class PaintedControlDisplay : public QtPlayerDisplay {
protected:
    void SetUp() override {
        QtPlayerDisplay::SetUp();
        // GTEST_SKIP in the base SetUp returns from that function only, so the skip has to be
        // tested again here.
        if (IsSkipped())
            return;
        // The class is registered once per process; later tests reuse the stored result.
        static const bool registered = [] {
            platform::WNDCLASSW windowClass;
            windowClass.lpfnWndProc = &QuietProc;
            windowClass.lpszClassName = u"PaintedControlTestWindow";
            return platform::RegisterClassW(windowClass) != 0;
        }();
        ASSERT_TRUE(registered);
        window = platform::CreateWindowExW(0, u"PaintedControlTestWindow", u"", 0, 0, nullptr);
        ZnDisplayCommand create;
        create.kind = ZnDisplayCommand::Kind::kCreateWindow;
        create.window = window;
        create.rect = ZnRect{0, 0, 240, 200};
        // The curtain lies at rows 160 to 199, clear of the background's 0 to 119, so the colours
        // it shows cannot come from an overlap.
        create.controls = {{kBackground, ZnControlKind::kPainted, {0, 0, 240, 120}, u""},
                           {kBar, ZnControlKind::kPainted, {0, 120, 240, 34}, u""},
                           {kCurtain, ZnControlKind::kPainted, {0, 160, 240, 40}, u""}};
        display.Submit(create);
        ZnDisplayCommand show;
        show.kind = ZnDisplayCommand::Kind::kShow;
        show.window = window;
        display.Submit(show);
    }
    void TearDown() override {
        // The handle is still 0 when SetUp was skipped.
        if (window)
            platform::DestroyWindow(window);
    }
    // Waits for the display to make the widget; if it never does, the expectation fails and an
    // empty image is returned.
    QImage Grab(int32_t control) {
        QWidget* widget = nullptr;
        EXPECT_TRUE(PumpUntil([&] { return (widget = display.ControlWidget(window, control)) != nullptr; }));
        return widget ? widget->grab().toImage() : QImage();
    }
    void Send(int32_t control, std::vector<std::u16string> args) {
        ZnDisplayCommand command;
        command.kind = ZnDisplayCommand::Kind::kControlCommand;
        command.window = window;
        command.control = control;
        command.args = std::move(args);
        display.Submit(std::move(command));
    }

    CZnQtDisplayBackend display;
    platform::HWND window = 0;
};

TEST_F(PaintedControlDisplay, TheBackgroundHasItsTitleStripOverADarkBodyThatACurtainCarries) {
    Send(kBackground, {kPlayerBackgroundCommand});
    const QImage background = Grab(kBackground);
    ASSERT_EQ(background.height(), 120);
    // The mask drops the alpha byte, leaving RGB.
    EXPECT_EQ(background.pixel(2, 0) & 0xFFFFFF, 0xD8D8D8u);  // the strip's light top, left of the title
    EXPECT_EQ(background.pixel(2, kPlayerTitleStripHeight) & 0xFFFFFF, 0u);
    EXPECT_LT(qGray(background.pixel(120, 60)), 40);
    EXPECT_GT(qGray(background.pixel(120, 119)), 150);
    // The title's dark letters in the strip.
    int ink = 0;
    for (int x = 60; x < 180; ++x)
        for (int y = 1; y < kPlayerTitleStripHeight; ++y)
            ink += qGray(background.pixel(x, y)) < 120 ? 1 : 0;
    EXPECT_GT(ink, 5);
    // A curtain lying over the body's foot carries the background's colours there.
    Send(kCurtain, {kCurtainCommand, u"0", u"80", u"240", u"120"});
    QImage curtain;
    // A pixel that is not black marks the curtain as painted, so this relies on the background
    // having colour at (60, 80).
    EXPECT_TRUE(PumpUntil([&] { return ((curtain = Grab(kCurtain)).pixel(60, 0) & 0xFFFFFF) != 0; }));
    // Curtain row y matches background row 80 + y: row 39 is compared with 119, the background's
    // last.
    for (int y : {0, 20, 39})
        EXPECT_EQ(curtain.pixel(60, y) & 0xFFFFFF, background.pixel(60, 80 + y) & 0xFFFFFF) << y;
}

TEST_F(PaintedControlDisplay, TheMapIsPaintedAsRunsOfColourWithItsLabel) {
    ZnBufferBarSpec spec;
    spec.playing = true;
    // Eight letters over 240 pixels give about 30 each: G up to about 120, N to about 180, A to
    // the end. The samples at x 4, 125 and 235 fall in one run each.
    spec.map = u"GGGGNNAA";
    spec.fillPercent = 75;
    Send(kBar, BufferBarArgs(spec));
    const QImage image = Grab(kBar);
    ASSERT_EQ(image.width(), 240);
    // Half of the bar's height of 34.
    const int middle = 17;
    EXPECT_EQ(image.pixel(4, middle) & 0xFFFFFF, 0x00A000u);    // 'G', RGB
    EXPECT_EQ(image.pixel(125, middle) & 0xFFFFFF, 0xFF0000u);  // 'N' is pure red
    EXPECT_EQ(image.pixel(235, middle) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(image.pixel(120, 2) & 0xFFFFFF, 0u);  // the inset stays black
    // The white label in the middle.
    int white = 0;
    // Only pure white counts, so the label's softened edges are left out.
    for (int x = 100; x < 140; ++x)
        for (int y = 8; y < 26; ++y)
            white += (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFFu ? 1 : 0;
    EXPECT_GT(white, 5);
}

} // namespace
