// The player window's controls as a user meets them on a desktop (openbox on a
// private X server): a test node publishes colour bars that VLC serves, the
// program (its modules in this process, its windows on the display) is handed
// the channel's link as from its command line, and the user, with the
// keyboard and the mouse (xdotool), stops and plays the picture with Space, goes
// to full screen with the bar's button and leaves it with Esc or the button, and
// minimises the player and opens the channel again. What the screen shows decides:
// the bars, the dark surface of a stopped picture, the control bar's own colours
// over the picture in full screen, the source's clock strip after Play.
#include "app/ZnHandOver.h"
#include "app/tests/NodeKad.h"
#include "app/tests/VelmoraWindowsUser.h"
#include "core/ZnParamKeys.h"
#include "platform/Utf.h"
#include "player/ZnDialogPlayerControl_LiveStream.h"
#include "player/ZnPlayerBackground.h"
#include "player/qt/tests/PlayerPicture.h"
#include "transceiver/tests/VlcTestServer.h"

#include <QKeyEvent>
#include <QProcess>
#include <QScreen>

#include <chrono>
#include <optional>

namespace velmora_windows {
namespace {

using namespace player_picture;
using Bar = CZnDialogPlayerControl_LiveStream;
constexpr char kChannel[] = "Control_Bars";
constexpr auto kPlayWait = std::chrono::seconds(120);

class VelmoraPlayerControls : public VelmoraWindowsUser {
public:
    // The cases may run at once, each a process: each has addresses of its own.
    std::string Subnet() const override {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string name = test ? std::string(test->name()) : std::string();
        constexpr std::pair<const char*, int> kCases[] = {
            {"Space", 1}, {"Minimised", 2}, {"/Esc", 3}, {"/Button", 4}, {"PlayAfterStop", 5},
            {"Covered", 6}, {"WhileStopped", 7}, {"Wish", 8}, {"SpareWidth", 9}, {"OnTop", 10}};
        for (const auto& [part, subnet] : kCases)
            if (name.find(part) != std::string::npos)
                return "127.48." + std::to_string(subnet) + ".";
        return "127.48.9.";
    }

protected:
    static void TearDownTestSuite() {
        s_publisher.reset();
        s_vlc.reset();
        s_link.clear();
        VelmoraWindows::TearDownTestSuite();
    }

    void SetUp() override {
        VelmoraWindowsUser::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        // The set-up shows the channel manager, which comes in front once shown:
        // the user turns to the player after that.
        ASSERT_TRUE(PumpUntil([&] { return Widget(m_frame) && Widget(m_frame)->isActiveWindow(); }))
            << "the channel manager did not come up";
        ASSERT_NO_FATAL_FAILURE(Publish());
        ASSERT_NO_FATAL_FAILURE(OpenPlayer());
    }

    // The channel, published once for the suite by a test node from VLC's bars.
    void Publish() {
        if (s_publisher)
            return;
        if (!asftest::HaveFfmpeg())
            GTEST_SKIP() << "needs ffmpeg";
        const std::string file = MakeBarsFile(600, true);
        ASSERT_FALSE(file.empty());
        s_source = SourcePicture(file);
        ASSERT_FALSE(s_source.empty());
        s_vlc = std::make_unique<asftest::VlcTestServer>();
        std::string why;
        const auto started = s_vlc->StartMmsh(file, "live", why);
        if (started == asftest::VlcTestServer::Start::Unavailable)
            GTEST_SKIP() << why;
        ASSERT_EQ(started, asftest::VlcTestServer::Start::Serving) << why;
        s_publisher = std::make_unique<BootNode>();
        node_test::TestNode& a = s_publisher->node;
        const node_test::NodeOptions options{Subnet() + "2", "udp", {"--kad-boot", BootHost()}};
        ASSERT_TRUE(a.Start(s_publisher->folder.Path(), options)) << a.Output();
        ASSERT_TRUE(node_test::WaitForKad(a)) << a.Output();
        const std::string source = "mms://127.0.0.1:" + std::to_string(s_vlc->GetPort()) + "/live";
        const auto published = a.AddFile("publish " + source + " " + kChannel + " bars.example");
        ASSERT_TRUE(published) << a.Output();
        const std::string number = std::to_string(published->number);
        ASSERT_TRUE(a.Command("start " + number)) << a.Output();
        ASSERT_TRUE(a.WaitForLine("file " + number + " state STATE_RUNNING")) << a.Output();
        ASSERT_TRUE(a.Command("register " + number + " 4") && a.Command("running-for " + number + " 300"))
            << a.Output();
        s_link = U16(published->link);
        // The publisher holds more than the half minute a player waits for.
        ASSERT_TRUE(a.WaitForCount("file " + number + " groups ", 35)) << a.Output() << "\nVLC:\n" << s_vlc->GetLog();
    }

    // The channel's link handed over as `velmora` hands over a link given on its
    // command line.
    void OpenLink() {
        CZnBaseModuleThread* app = GetRunningModule(CZnGlobalModuleThread::kAppModule);
        ASSERT_NE(app, nullptr);
        auto* body = new CZnParamMessage;
        body->SetParamUInt(PARAM_MESSAGE_KIND, kHandOverOpenLink);
        body->SetParamString(PARAM_NAME, s_link);
        body->SetParamUInt(PARAM_OPEN_PLAYER, 1);
        ASSERT_TRUE(CZnCustomThread::PostParamMessage(app, platform::UINT(MSG_EXECUTE_COMMAND_LINE_REQUEST), body));
    }

    // The player window of the channel, showing the bars.
    void OpenPlayer() {
        m_player = FindWindow(kPlayerMedia);
        if (!m_player) {
            ASSERT_NO_FATAL_FAILURE(OpenLink());
            ASSERT_TRUE(PumpUntil([&] { return (m_player = FindWindow(kPlayerMedia)) != 0; })) << "no player window";
        }
        ASSERT_TRUE(TurnTo(m_player));
        ASSERT_TRUE(UntilShown([&] { return ShowsBars(Picture(), Surface(), s_source, &m_why); }))
            << "no bars: " << m_why;
    }

    // Runs the display until `done` holds, within the time a picture may take.
    template <class Pred>
    bool UntilShown(Pred done) {
        return PumpUntil(done, int(std::chrono::milliseconds(kPlayWait).count()));
    }

    QWidget* PlayerWidget() const { return Widget(m_player); }
    // What the screen shows of the player's client area.
    QImage Picture() const {
        const QWidget* widget = PlayerWidget();
        if (!widget)
            return QImage();
        return GrabScreen().copy(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    }
    // Where the picture lies in the window now.
    QRect Surface() const {
        const QWidget* surface = m_display->ControlWidget(m_player, kPlayerMedia);
        return surface ? surface->geometry() : QRect();
    }
    bool FullScreen() const { return PlayerWidget() && PlayerWidget()->isFullScreen(); }
    std::u16string Status() const { return Text(m_player, Bar::kStatusId); }

    // A click on a control of the bar where it is now.
    bool ClickControl(int32_t control) {
        const QWidget* widget = m_display->ControlWidget(m_player, control);
        if (!widget)
            return false;
        // Where it is in the window, as the X server has the window (Qt's idea of
        // the window's place on the screen may lag behind the window manager's).
        const QPoint at = widget->mapTo(PlayerWidget(), widget->rect().center());
        return Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                    QString::number(PlayerWidget()->winId()), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("1")});
    }

    // The bar is painted with its own colours along its edges, where only its
    // background lies: nothing of the picture (red at the left, white at the
    // right) shows through it.
    bool BarOpaque(const QImage& picture, std::string& why) const {
        const QWidget* background = m_display->ControlWidget(m_player, Bar::kBackgroundId);
        if (!background || !background->isVisible()) {
            why = "no bar";
            return false;
        }
        const QRect bar = background->geometry();
        if (bar.bottom() != PlayerWidget()->height() - 1) {
            why = "the bar is not all out";
            return false;
        }
        std::vector<uint32_t> expected(size_t(kControlBarHeight), 0);
        PaintControlBar(expected, 1, kControlBarHeight);
        for (int x : {bar.left() + 1, bar.right() - 2})
            for (int row = 1; row < bar.height(); row += 3) {
                const QRgb shown = picture.pixel(x, bar.top() + row);
                const uint32_t want = expected[size_t(row)];
                const uint8_t rgb[3] = {uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want)};
                if (!Near(shown, rgb, 12)) {
                    char text[120];
                    std::snprintf(text, sizeof text, "at %d,%d: shown %06x, the bar's %06x", x, bar.top() + row,
                                  unsigned(shown & 0xffffff), unsigned(want));
                    why = text;
                    return false;
                }
            }
        return true;
    }

    // The surface is dark: no picture stands on it.
    bool SurfaceDark(const QImage& picture) const {
        const QRect surface = Surface();
        for (int i = 1; i < 8; ++i) {
            const QRgb p = picture.pixel(surface.x() + surface.width() * i / 8, surface.y() + surface.height() / 2);
            if (qRed(p) + qGreen(p) + qBlue(p) > 60)
                return false;
        }
        return true;
    }

    static inline std::unique_ptr<BootNode> s_publisher;
    static inline std::unique_ptr<asftest::VlcTestServer> s_vlc;
    static inline std::vector<uint8_t> s_source;
    static inline std::u16string s_link;
    platform::HWND m_player = 0;
    std::string m_why;
};

// Space stops and plays the picture wherever the focus is in the bar (here on
// its Always On Top button), and the status line says what the picture does.
TEST_F(VelmoraPlayerControls, SpaceStopsAndPlaysThePictureAndTheStatusSaysSo) {
    ASSERT_TRUE(TurnTo(m_player));
    const bool onTop = PlayerWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    QWidget* onTopButton = m_display->ControlWidget(m_player, Bar::kOnTopId);
    ASSERT_NE(onTopButton, nullptr);
    onTopButton->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(Press("space"));
    EXPECT_TRUE(PumpUntil([&] { return Status() == u"Stopped" && SurfaceDark(Picture()); }))
        << "status \"" << platform::Utf16ToUtf8(Status()) << "\"";
    KeepScreenshot(m_player, "player-stopped");
    ASSERT_TRUE(Press("space"));
    EXPECT_TRUE(UntilShown([&] { return ShowsBars(Picture(), Surface(), s_source, &m_why); })) << m_why;
    EXPECT_TRUE(PumpUntil([&] { return Status() == u"Playing"; }));
    EXPECT_EQ(PlayerWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint), onTop)
        << "Space switched Always on Top";
}

// Always on Top from the bar's button, on and off again: the window manager keeps
// the player above the others, then no more; the picture still shows, and the
// bar's button still takes the second click.
TEST_F(VelmoraPlayerControls, AlwaysOnTopOnAndOffKeepsThePicture) {
    ASSERT_TRUE(TurnTo(m_player));
    const auto keptAbove = [this] {
        QProcess xprop;
        xprop.start(QStringLiteral("/usr/bin/xprop"),
                    {QStringLiteral("-id"), QString::number(PlayerWidget()->winId()), QStringLiteral("_NET_WM_STATE")});
        return xprop.waitForFinished(kLongMs) && xprop.readAllStandardOutput().contains("_NET_WM_STATE_ABOVE");
    };
    const bool onTop = PlayerWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
    for (const bool wanted : {!onTop, onTop}) {
        // Away first: a move to where the pointer already is would not end.
        ASSERT_TRUE(Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"),
                         QString::number(PlayerWidget()->winId()), QStringLiteral("1"), QStringLiteral("1")}));
        ASSERT_TRUE(ClickControl(Bar::kOnTopId));
        EXPECT_TRUE(PumpUntil([&] {
            return PlayerWidget()->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == wanted && keptAbove() == wanted;
        })) << "Always on Top did not turn " << (wanted ? "on" : "off");
        EXPECT_TRUE(UntilShown([&] { return ShowsBars(Picture(), Surface(), s_source, &m_why); }))
            << (wanted ? "on top: " : "not on top: ") << m_why;
    }
}

// Play after Stop goes on where the live stream has got to meanwhile, as the
// source's clock strip shows, instead of going back to the start of what the
// local server holds.
TEST_F(VelmoraPlayerControls, PlayAfterStopGoesOnWhereTheLiveStreamHasGot) {
    using Clock = std::chrono::steady_clock;
    constexpr int kAwaySeconds = 20;
    ASSERT_TRUE(TurnTo(m_player));
    int before = -1;
    ASSERT_TRUE(UntilShown([&] { return ReadClock(Picture(), Surface(), &before); })) << "no clock strip";
    ASSERT_TRUE(Press("space"));
    ASSERT_TRUE(PumpUntil([&] { return Status() == u"Stopped" && SurfaceDark(Picture()); }))
        << "status \"" << platform::Utf16ToUtf8(Status()) << "\"";
    // The user looks away for a while.
    const Clock::time_point stopped = Clock::now();
    PumpUntil([&] { return Clock::now() - stopped >= std::chrono::seconds(kAwaySeconds); },
              (kAwaySeconds + 5) * 1000);
    ASSERT_TRUE(Press("space"));
    // Until the picture of the place played on from, nothing shows: never the
    // picture that was on the screen at the stop.
    int stale = -1;
    ASSERT_TRUE(UntilShown([&] {
        const QImage picture = Picture();
        int shown = -1;
        if (ShowsBars(picture, Surface(), s_source, nullptr) && ReadClock(picture, Surface(), &shown) && shown <= before + 2)
            stale = shown;
        return Status() == u"Playing" && ShowsBars(picture, Surface(), s_source, &m_why);
    })) << m_why << "; status \"" << platform::Utf16ToUtf8(Status()) << "\"";
    // Within moments the clock reads the time away past the stop (a few seconds
    // less at most, for the keys' own way): the picture went on while stopped.
    // Going back to the start of what the local server holds would take longer than
    // that to get even as far.
    int after = -1;
    EXPECT_TRUE(PumpUntil(
        [&] {
            if (!ReadClock(Picture(), Surface(), &after))
                return false;
            if (after <= before + 2)
                stale = after;
            return after >= before + kAwaySeconds - 5;
        },
        10000))
        << "clock at the stop " << before << " s, after Play " << after << " s";
    EXPECT_EQ(stale, -1) << "the picture of the stop (clock " << before << " s) showed after Play: " << stale << " s";
    KeepScreenshot(m_player, "player-play-after-stop");
}

// A double click on the buffer bar gives it the bar's spare width, and one on the
// status text gives it back; their tips say so.
TEST_F(VelmoraPlayerControls, DoubleClicksGiveTheStatusOrTheBufferBarTheSpareWidth) {
    ASSERT_TRUE(TurnTo(m_player));
    QWidget* status = m_display->ControlWidget(m_player, Bar::kStatusId);
    QWidget* buffer = m_display->ControlWidget(m_player, Bar::kBufferBarId);
    ASSERT_TRUE(status && buffer);
    EXPECT_EQ(status->toolTip(), u"Double click to broaden status description");
    EXPECT_EQ(buffer->toolTip(), u"Double click to broaden buffer progress");
    // Wider than the template: there is width to spare.
    PlayerWidget()->resize(PlayerWidget()->width() + 200, PlayerWidget()->height());
    ASSERT_TRUE(PumpUntil([&] { return buffer->isVisible() && status->width() > 226 + 150; }))
        << "status " << status->width() << " wide";
    const int bufferWidth = buffer->width();
    const auto doubleClick = [&](QWidget* control) {
        const QPoint at = control->mapTo(PlayerWidget(), control->rect().center());
        return Xdo({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"),
                    QString::number(PlayerWidget()->winId()), QString::number(at.x()), QString::number(at.y()),
                    QStringLiteral("click"), QStringLiteral("--repeat"), QStringLiteral("2"), QStringLiteral("1")});
    };
    ASSERT_TRUE(doubleClick(buffer));
    EXPECT_TRUE(PumpUntil([&] { return buffer->width() > bufferWidth + 150 && status->width() == 226; }))
        << "buffer bar " << buffer->width() << " wide, status " << status->width();
    KeepScreenshot(m_player, "player-buffer-bar-broad");
    ASSERT_TRUE(doubleClick(status));
    EXPECT_TRUE(PumpUntil([&] { return buffer->width() == bufferWidth && status->width() > 226 + 150; }))
        << "buffer bar " << buffer->width() << " wide, status " << status->width();
}

// Full screen from the bar's button; left by Esc or by the same button. In full
// screen the bar lies opaque over the picture and the player stays open.
class VelmoraPlayerFullScreen : public VelmoraPlayerControls, public ::testing::WithParamInterface<bool> {};

TEST_P(VelmoraPlayerFullScreen, FullScreenIsLeftWithTheBarOpaqueAndThePlayerOpen) {
    const bool byEsc = GetParam();
    ASSERT_TRUE(TurnTo(m_player));
    ASSERT_TRUE(ClickControl(Bar::kFullId));
    ASSERT_TRUE(PumpUntil([&] { return FullScreen(); }))
        << "not in full screen; status \"" << platform::Utf16ToUtf8(Status()) << "\", the player active "
        << PlayerWidget()->isActiveWindow();
    // The bar shows while the cursor moves over the picture, which takes the
    // screen under it.
    std::string why;
    int nudge = 0;
    EXPECT_TRUE(UntilShown([&] {
        const QPoint centre = PlayerWidget()->rect().center();
        Xdo({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::number(PlayerWidget()->winId()),
             QString::number(centre.x() + (++nudge % 2) * 8), QString::number(centre.y())});
        const QImage picture = Picture();
        return ShowsBars(picture, Surface(), s_source, &m_why) && BarOpaque(picture, why);
    })) << m_why << "; " << why;
    KeepScreenshot(m_player, byEsc ? "player-full-screen-esc" : "player-full-screen-button");
    if (byEsc)
        ASSERT_TRUE(Press("Escape"));
    else
        ASSERT_TRUE(ClickControl(Bar::kFullId));
    EXPECT_TRUE(PumpUntil([&] { return !FullScreen(); })) << "still in full screen";
    ASSERT_NE(PlayerWidget(), nullptr);
    EXPECT_TRUE(PlayerWidget()->isVisible()) << "the player closed";
    EXPECT_TRUE(UntilShown([&] { return ShowsBars(Picture(), Surface(), s_source, &m_why); })) << m_why;
}

INSTANTIATE_TEST_SUITE_P(EscOrButton, VelmoraPlayerFullScreen, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? std::string("Esc") : std::string("Button");
                         });

// Opening the channel of a minimised player brings that player back in front.
TEST_F(VelmoraPlayerControls, OpeningTheChannelOfAMinimisedPlayerRestoresIt) {
    ASSERT_TRUE(TurnTo(m_player));
    ASSERT_TRUE(Xdo({QStringLiteral("windowminimize"), QStringLiteral("--sync"),
                     QString::number(PlayerWidget()->winId())}));
    ASSERT_TRUE(PumpUntil([&] { return PlayerWidget()->isMinimized(); }));
    ASSERT_TRUE(TurnTo(m_frame));
    ASSERT_NO_FATAL_FAILURE(OpenLink());
    // Restored and shown; whether the window manager also hands it the focus at
    // once is its own focus policy, not the program's.
    EXPECT_TRUE(PumpUntil([&] { return !PlayerWidget()->isMinimized() && PlayerWidget()->isVisible(); }))
        << "the player stayed minimised";
    EXPECT_EQ(FindWindow(kPlayerMedia, {m_player}), 0u) << "a second player opened";
}

// Opening the channel of a player that another window covers (the channel
// manager, moved over it) brings that player forward over it.
TEST_F(VelmoraPlayerControls, OpeningTheChannelOfACoveredPlayerBringsItForward) {
    ASSERT_TRUE(TurnTo(m_frame));
    const QPoint place = PlayerWidget()->frameGeometry().topLeft();
    ASSERT_TRUE(Xdo({QStringLiteral("windowmove"), QStringLiteral("--sync"), QString::number(Widget(m_frame)->winId()),
                     QString::number(place.x()), QString::number(place.y())}));
    ASSERT_TRUE(Xdo({QStringLiteral("windowsize"), QStringLiteral("--sync"), QString::number(Widget(m_frame)->winId()),
                     QString::number(PlayerWidget()->width()), QString::number(PlayerWidget()->height())}));
    ASSERT_TRUE(TurnTo(m_frame));
    ASSERT_TRUE(PumpUntil([&] { return !ShowsBars(Picture(), Surface(), s_source, &m_why); }))
        << "the channel manager does not cover the player";
    ASSERT_NO_FATAL_FAILURE(OpenLink());
    EXPECT_TRUE(UntilShown([&] { return ShowsBars(Picture(), Surface(), s_source, &m_why); }))
        << "the player stayed behind: " << m_why;
    EXPECT_EQ(FindWindow(kPlayerMedia, {m_player}), 0u) << "a second player opened";
}

// Full screen is refused while the picture is stopped (it would be a black
// screen), and Play after that does not go to full screen either.
TEST_F(VelmoraPlayerControls, FullScreenIsRefusedWhileStopped) {
    ASSERT_TRUE(TurnTo(m_player));
    ASSERT_TRUE(Press("space"));
    ASSERT_TRUE(PumpUntil([&] { return Status() == u"Stopped" && SurfaceDark(Picture()); }))
        << "status \"" << platform::Utf16ToUtf8(Status()) << "\"";
    ASSERT_TRUE(ClickControl(Bar::kFullId));
    // Play comes after the click on Full: once the bars show, what the click did is done.
    ASSERT_TRUE(Press("space"));
    ASSERT_TRUE(UntilShown([&] { return Status() == u"Playing" && ShowsBars(Picture(), Surface(), s_source, &m_why); }))
        << m_why;
    EXPECT_FALSE(FullScreen()) << "full screen was granted to a stopped picture";
    if (FullScreen())
        ClickControl(Bar::kFullId);
}

// A wish for full screen made while the channel is still on its way belongs to
// that channel: Esc takes it back (the player stays open), and a wish still
// waiting when the player turns to another channel is dropped with the first.
TEST_F(VelmoraPlayerControls, AWishForFullScreenStaysWithItsChannel) {
    // Esc as the display has it: seen once its shortcut has run.
    struct EscSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject* watched, QEvent* event) override {
            if ((event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress) &&
                static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
                seen = true;
            return QObject::eventFilter(watched, event);
        }
    } esc;
    ASSERT_TRUE(TurnTo(m_frame));
    // A channel nobody publishes: its player waits for it and shows no picture.
    const int silent = AddChannel(u"Silent Channel");
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, CZnVelmoraView::kList, {silent}));
    ASSERT_TRUE(PumpUntil([&] { return m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdOpenPlayer); }));
    ASSERT_TRUE(PumpUntil([&] { return PlayerWidget()->windowTitle() == QStringLiteral("Silent Channel"); }))
        << "the player did not turn to the silent channel: " << PlayerWidget()->windowTitle().toStdString();
    ASSERT_TRUE(TurnTo(m_player));
    ASSERT_TRUE(m_display->Activate(m_player, Bar::kFullId));  // a wish: nothing plays yet
    qApp->installEventFilter(&esc);
    ASSERT_TRUE(Press("Escape"));
    ASSERT_TRUE(PumpUntil([&] { return esc.seen; }));
    qApp->removeEventFilter(&esc);
    // The wish again, then the channel with the bars opened in the same player.
    ASSERT_TRUE(m_display->Activate(m_player, Bar::kFullId));
    const int bars = RowShowing(m_view, CZnVelmoraView::kList, U16(kChannel));
    ASSERT_GE(bars, 0);
    ASSERT_TRUE(m_display->SelectRowsAsUser(m_view, CZnVelmoraView::kList, {bars}));
    ASSERT_TRUE(PumpUntil([&] { return m_display->TriggerCommand(m_frame, CZnVelmoraView::kCmdOpenPlayer); }));
    const platform::HWND shown = m_player;
    ASSERT_TRUE(UntilShown([&] {
        m_player = FindWindow(kPlayerMedia);
        return m_player && ShowsBars(Picture(), Surface(), s_source, &m_why);
    })) << m_why;
    EXPECT_EQ(m_player, shown) << "Esc closed the player instead of taking back its wish";
    // The wish, had it outlived its channel, is granted as soon as the picture
    // plays: a bounded look for it.
    EXPECT_FALSE(PumpUntil([&] { return FullScreen(); }, 3000)) << "the silent channel's wish went to the bars";
    if (FullScreen())
        ClickControl(Bar::kFullId);
}

} // namespace
} // namespace velmora_windows
