// The buffer bar as the Qt display paints it under a private X server: the map's
// runs of colour across the bar and the label over them.
#include "platform/Window.h"
#include "player/ZnBufferBar.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QImage>
#include <QWidget>

namespace {

constexpr int32_t kBar = 1096;

// Leaves every message to the default handling; the test needs the window only as the owner of the
// display's controls.
platform::LRESULT QuietProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                            platform::LPARAM lParam) {
    return platform::DefWindowProcW(hwnd, message, wParam, lParam);
}

using BufferBarDisplay = QtPlayerDisplay;

TEST_F(BufferBarDisplay, TheMapIsPaintedAsRunsOfColourWithItsLabel) {
    // Static, so the class is registered once even when the test is repeated in the same process.
    static const bool registered = [] {
        platform::WNDCLASSW windowClass;
        windowClass.lpfnWndProc = &QuietProc;
        windowClass.lpszClassName = u"BufferBarTestWindow";
        return platform::RegisterClassW(windowClass) != 0;
    }();
    ASSERT_TRUE(registered);
    const platform::HWND window = platform::CreateWindowExW(0, u"BufferBarTestWindow", u"", 0, 0, nullptr);
    CZnQtDisplayBackend display;
    ZnDisplayCommand create;
    create.kind = ZnDisplayCommand::Kind::kCreateWindow;
    create.window = window;
    create.rect = ZnRect{0, 0, 240, 60};
    create.controls = {{kBar, ZnControlKind::kPainted, {0, 0, 240, 34}, u""}};
    display.Submit(create);
    ZnDisplayCommand show;
    show.kind = ZnDisplayCommand::Kind::kShow;
    show.window = window;
    display.Submit(show);
    ZnBufferBarSpec spec;
    spec.playing = true;
    // Eight letters over 240 pixels are about 30 pixels each: G up to about 120, N up to about
    // 180, A to the end. The columns 4, 125 and 235 read below each fall within one of these runs.
    spec.map = u"GGGGNNAA";
    spec.fillPercent = 75;
    ZnDisplayCommand paint;
    paint.kind = ZnDisplayCommand::Kind::kControlCommand;
    paint.window = window;
    paint.control = kBar;
    paint.args = BufferBarArgs(spec);
    display.Submit(paint);

    QWidget* bar = nullptr;
    // The widget may not exist yet when Submit returns, so events are pumped until the display can
    // name it.
    ASSERT_TRUE(PumpUntil([&] { return (bar = display.ControlWidget(window, kBar)) != nullptr; }));
    const QImage image = bar->grab().toImage();
    ASSERT_EQ(image.width(), 240);
    // Half of the bar's height of 34.
    const int middle = 17;
    // The mask drops the alpha byte, so that only red, green and blue are compared.
    EXPECT_EQ(image.pixel(4, middle) & 0xFFFFFF, 0x00A000u);    // 'G', RGB
    EXPECT_EQ(image.pixel(125, middle) & 0xFFFFFF, 0xFF0000u);  // 'N' is pure red
    EXPECT_EQ(image.pixel(235, middle) & 0xFFFFFF, 0x404040u);
    EXPECT_EQ(image.pixel(120, 2) & 0xFFFFFF, 0u);  // the inset stays black
    // The white label in the middle.
    int white = 0;
    // Searches a box of 40 by 18 pixels around the bar's centre. Only pure white counts, which
    // none of the three run colours is, and the low threshold leaves room for differences in font
    // and smoothing.
    for (int x = 100; x < 140; ++x)
        for (int y = 8; y < 26; ++y)
            white += (image.pixel(x, y) & 0xFFFFFF) == 0xFFFFFFu ? 1 : 0;
    EXPECT_GT(white, 5);
    platform::DestroyWindow(window);
}

} // namespace
