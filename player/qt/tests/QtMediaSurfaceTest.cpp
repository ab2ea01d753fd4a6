// The media player host with a real libmpv surface on the Qt display under a
// private X server: it plays an ffmpeg-made ASF stream that VLC serves over MMS
// over HTTP on the loopback to its first picture, and the surface's play states
// reach the host's parent as the player's notifications.
#include "core/ZnAppProfile.h"
#include "core/ZnMessageIds.h"
#include "core/ZnMessageObjectTable.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Event.h"
#include "platform/Handle.h"
#include "platform/MessageQueue.h"
#include "platform/Thread.h"
#include "platform/Utf.h"
#include "platform/Wait.h"
#include "platform/Window.h"
#include "platform/tests/ChildProgram.h"
#include "player/ZnAxDialogWindowsMediaPlayer.h"
#include "player/ZnMediaSurface.h"
#include "player/qt/ZnQtMediaSurface.h"
#include "transceiver/tests/AsfTestFiles.h"
#include "transceiver/tests/VlcTestServer.h"
#include "ui/ZnWindowMirror.h"
#include "player/qt/tests/QtPlayerDisplay.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <dlfcn.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace {


constexpr int32_t kSurface = CZnAxDialogWindowsMediaPlayer::kWindowId;

// The host's parent on an owner thread: it shows the display window that holds
// the surface, hands the surface's events to the host and records the play
// states the host reports.
struct Parent {
    std::unique_ptr<CZnWindowMirror> mirror;
    CZnAxDialogWindowsMediaPlayer host;
    std::mutex mutex;
    std::vector<uint32_t> playStates;
    std::vector<std::u16string> statuses;

    bool HasStatus(const std::u16string& text) {
        std::lock_guard lock(mutex);
        return std::find(statuses.begin(), statuses.end(), text) != statuses.end();
    }
    bool HasPlayState(uint32_t state) {
        std::lock_guard lock(mutex);
        return std::find(playStates.begin(), playStates.end(), state) != playStates.end();
    }
    void ForgetPlayStates() {
        std::lock_guard lock(mutex);
        playStates.clear();
    }
};

platform::LRESULT ParentProc(platform::HWND hwnd, platform::UINT message, platform::WPARAM wParam,
                             platform::LPARAM lParam) {
    using namespace platform;
    auto* parent = reinterpret_cast<Parent*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    switch (message) {
    case WM_CREATE:
        SetWindowLongPtrW(hwnd, GWLP_USERDATA,
                          intptr_t(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams));
        return 0;
    case media_surface::kEventMessage:
        return SendMessageW(parent->host.GetWindow(), message, wParam, lParam);
    case UINT(MSG_PLAYER_PLAY_STATE_CHANGE_NOTIFY): {
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        std::lock_guard lock(parent->mutex);
        parent->playStates.push_back(body->GetParamUInt(PARAM_PLAY_STATE));
        return 0;
    }
    case UINT(MSG_PLAYER_STATUS_CHANGE_NOTIFY): {
        std::unique_ptr<CZnParamMessage> body(GetMessageObjectTable().Take(int32_t(wParam)));
        std::lock_guard lock(parent->mutex);
        parent->statuses.push_back(body->GetParamString(PARAM_STATUS_TEXT));
        return 0;
    }
    case UINT(MSG_RETRIEVE_PLAYER_SETTINGS_REQUEST):
        delete GetMessageObjectTable().Take(int32_t(wParam));
        return 0;
    case WM_USER + 1: {  // run a call on this thread
        std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(wParam));
        (*call)();
        SetEvent(HANDLE(lParam));
        return 0;
    }
    case WM_DESTROY:
        parent->host.Destroy();
        parent->mirror.reset();
        return 0;
    default: return DefWindowProcW(hwnd, message, wParam, lParam);
    }
}

class OwnerThread {
public:
    explicit OwnerThread(CZnDisplayBackend& display) {
        using namespace platform;
        static const bool registered = [] {
            WNDCLASSW wc;
            wc.lpfnWndProc = ParentProc;
            wc.lpszClassName = u"MediaSurfaceTestParent";
            return RegisterClassW(wc) != 0;
        }();
        EXPECT_TRUE(registered);
        HANDLE ready = CreateEventW(true, false);
        m_thread = CreateThread(
            [this, ready, &display] {
                hwnd = CreateWindowExW(0, u"MediaSurfaceTestParent", u"", 0, 0, &parent);
                parent.mirror = std::make_unique<CZnWindowMirror>(display, hwnd);
                parent.mirror->Create(u"Stream Player", ZnRect{0, 0, 320, 240},
                                      {{kSurface, ZnControlKind::kMedia, {0, 0, 320, 240}, u""}});
                parent.mirror->Show(true);
                parent.host.SetNotificationFlags(CZnAxDialogWindowsMediaPlayer::kNotifyPlayState |
                                                 CZnAxDialogWindowsMediaPlayer::kNotifyStatus);
                parent.host.Create(hwnd, hwnd);
                SetEvent(ready);
                MSG msg;
                while (GetMessageW(&msg, 0, 0, 0) > 0)
                    DispatchMessageW(&msg);
                if (IsWindow(hwnd))
                    DestroyWindow(hwnd);
                return 0u;
            },
            0, &m_id);
        EXPECT_EQ(WaitForSingleObject(ready, kLongMs), WAIT_OBJECT_0);
        CloseHandle(ready);
    }
    ~OwnerThread() {
        using namespace platform;
        PostThreadMessageW(m_id, WM_QUIT, 0, 0);
        EXPECT_EQ(WaitForSingleObject(m_thread, kLongMs), WAIT_OBJECT_0);
        CloseHandle(m_thread);
    }
    // Posts `fn` to the owner thread (the GUI thread keeps pumping meanwhile).
    void Post(std::function<void()> fn) {
        auto* call = new std::function<void()>(std::move(fn));
        platform::HANDLE done = platform::CreateEventW(true, false);
        m_done.push_back(done);
        ASSERT_TRUE(platform::PostMessageW(hwnd, platform::WM_USER + 1, platform::WPARAM(call), platform::LPARAM(done)));
    }

    Parent parent;
    platform::HWND hwnd = 0;

private:
    platform::DWORD m_id = 0;
    platform::HANDLE m_thread = 0;
    std::vector<platform::HANDLE> m_done;

public:
    void CloseEvents() {
        for (platform::HANDLE done : m_done)
            platform::CloseHandle(done);
        m_done.clear();
    }
};

class MediaSurface : public QtPlayerDisplay {
protected:
    void SetUp() override {
        QtPlayerDisplay::SetUp();
        if (IsSkipped())
            return;
        ASF_REQUIRE_FFMPEG();
        m_display.emplace();
        SetDisplayBackend(&*m_display);
    }
    void TearDown() override {
        if (!m_display)
            return;
        // The owner's window went: the display drops its window with the surface.
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        SetDisplayBackend(nullptr);
        m_display.reset();
    }
    CZnQtDisplayBackend& Display() { return *m_display; }

    // The mpv surface the display made for the owner's media kind, once it is
    // there; null with a failure added.
    QWidget* WaitForSurface(const OwnerThread& owner) {
        QWidget* widget = nullptr;
        if (!PumpUntil([&] { return (widget = m_display->ControlWidget(owner.hwnd, kSurface)) != nullptr; })) {
            ADD_FAILURE() << "the display made no widget for the media kind";
            return nullptr;
        }
        QImage unused;
        if (!GrabQtMediaSurface(widget, unused)) {
            ADD_FAILURE() << "the media kind was not made by the mpv surface";
            return nullptr;
        }
        return widget;
    }

    // The host shown and given `url`: true once it plays.
    static bool ShowAndPlay(OwnerThread& owner, const std::string& url) {
        owner.Post([&owner, url] {
            owner.parent.host.Show(true);
            owner.parent.host.SetURL(platform::Utf8ToUtf16(url));
        });
        return PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStatePlaying); });
    }

private:
    std::optional<CZnQtDisplayBackend> m_display;
};

// The picture the surface shows, drawn anew.
QImage Grab(QWidget* surface) {
    QImage picture;
    EXPECT_TRUE(GrabQtMediaSurface(surface, picture));
    return picture;
}

// Pixels of the picture that are clearly not black.
int LitPixels(const QImage& image) {
    int lit = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4) {
            const QRgb p = image.pixel(x, y);
            lit += (qRed(p) + qGreen(p) + qBlue(p)) > 150 ? 1 : 0;
        }
    return lit;
}

TEST_F(MediaSurface, PlaysAnAsfStreamFromTheLoopbackToItsFirstPicture) {
    // A real MMS-over-HTTP server, as the node's local server is; the host hands
    // the surface its "http://" address as libmpv plays it.
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "surface.asf", "-t 30");
    const std::string url = "http://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live";

    // The status line's words are those of the chosen language.
    ZnAppProfile& profile = GetAppProfile();
    const auto translate = [&](std::u16string buffering, std::u16string playing) {
        const auto guard = profile.LockForWriting();
        profile.SetLocalizedString(10127, std::move(buffering));
        profile.SetLocalizedString(10128, std::move(playing));
    };
    translate(u"Puffert", u"Spielt");
    struct Untranslate {
        std::function<void()> undo;
        ~Untranslate() { undo(); }
    } untranslate{[&] { translate(u"", u""); }};

    {
        OwnerThread owner(Display());
        QWidget* surface = WaitForSurface(owner);
        ASSERT_NE(surface, nullptr);

        ASSERT_TRUE(ShowAndPlay(owner, url));
        EXPECT_TRUE(owner.parent.HasPlayState(media_surface::kPlayStateTransitioning));
        EXPECT_TRUE(PumpUntil([&] { return owner.parent.HasStatus(u"Spielt"); }));
        EXPECT_TRUE(owner.parent.HasStatus(u"Puffert"));
        // The first picture: the test pattern's colours fill the surface.
        ASSERT_TRUE(PumpUntil([&] { return LitPixels(Grab(surface)) > 500; }));

        // The user's Stop holds the stream, paused; when the address is then cleared
        // and given again (a channel opened anew), the stream plays, not paused.
        owner.Post([&] { owner.parent.host.Hold(); });
        ASSERT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStateStopped); }));
        owner.Post([&] { owner.parent.host.SetURL(u""); });
        owner.parent.ForgetPlayStates();
        owner.Post([&] { owner.parent.host.SetURL(platform::Utf8ToUtf16(url)); });
        ASSERT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStatePlaying); }))
            << "the stream opened after a held one did not play";

        owner.Post([&] { owner.parent.host.SetURL(u""); });
        ASSERT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStateStopped); }));
        owner.CloseEvents();
    }
}

// A held picture does not change: when the window around it repaints (as its
// status and buffer bar do once a second), the window goes to the screen without
// OpenGL and the picture is not drawn again.
TEST_F(MediaSurface, AHeldPictureIsNotDrawnAgainWhenItsWindowRepaints) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "still.asf", "-t 30");
    const std::string url = "http://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live";
    {
        OwnerThread owner(Display());
        QWidget* surface = WaitForSurface(owner);
        ASSERT_NE(surface, nullptr);
        ASSERT_TRUE(ShowAndPlay(owner, url));
        ASSERT_TRUE(PumpUntil([&] { return LitPixels(Grab(surface)) > 500; }));
        owner.Post([&] { owner.parent.host.Hold(); });
        ASSERT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStateStopped); }));

        QWidget* window = surface->window();
        ASSERT_NE(window->windowHandle(), nullptr);
        EXPECT_EQ(window->windowHandle()->surfaceType(), QSurface::RasterSurface)
            << "the window around the picture goes to the screen through OpenGL";
        // Rounds of repaints of the whole window until one passes with no picture
        // put on the screen: a picture mpv still gave as the hold began may fall
        // into the first; one drawn whenever its window repaints never passes.
        const auto framesShown = [surface] {
            uint64_t frames = 0;
            EXPECT_TRUE(QtMediaSurfaceFramesShown(surface, frames));
            return frames;
        };
        uint64_t before = 0, after = 0;
        EXPECT_TRUE(PumpUntil([&] {
            before = framesShown();
            for (int round = 0; round < 5; ++round) {
                window->repaint();
                QApplication::processEvents();
            }
            after = framesShown();
            return after == before;
        })) << "the held picture was put on the screen again " << (after - before) << " times in 5 repaints";

        owner.Post([&] { owner.parent.host.SetURL(u""); });
        owner.CloseEvents();
    }
}

// Open TCP connections from this machine to a loopback port (the client's side).
int ConnectionsTo(int port) {
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the titles
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = remote.rfind(':');
            if (state == "01" && colon != std::string::npos && std::stoi(remote.substr(colon + 1), nullptr, 16) == port)
                ++count;
        }
    }
    return count;
}

// A stream held by the user's Stop past its bound (the time held, or the bytes
// come in meanwhile) is closed, its connection given up; Play then opens the
// stream anew and it plays.
struct HoldBoundCase {
    const char* name;
    ZnHoldBound bound;
};
class MediaSurfaceHold : public MediaSurface, public ::testing::WithParamInterface<HoldBoundCase> {
protected:
    void TearDown() override {
        SetQtMediaSurfaceHoldBound(ZnHoldBound{});
        MediaSurface::TearDown();
    }
};

TEST_P(MediaSurfaceHold, AStreamHeldPastItsBoundIsClosedAndPlayOpensItAnew) {
    asftest::VlcTestServer vlc;
    START_VLC_MMSH_FOR_OR_SKIP(vlc, "held.asf", "-t 30");
    const std::string url = "http://127.0.0.1:" + std::to_string(vlc.GetPort()) + "/live";
    SetQtMediaSurfaceHoldBound(GetParam().bound);

    {
        OwnerThread owner(Display());
        QWidget* surface = WaitForSurface(owner);
        ASSERT_NE(surface, nullptr);
        ASSERT_TRUE(ShowAndPlay(owner, url));
        ASSERT_TRUE(PumpUntil([&] { return LitPixels(Grab(surface)) > 500; }));
        ASSERT_EQ(ConnectionsTo(vlc.GetPort()), 1);

        owner.Post([&] { owner.parent.host.Hold(); });
        ASSERT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStateStopped); }));
        // The source serves for ever (it loops): only the bound ends the stream.
        EXPECT_TRUE(PumpUntil([&] { return ConnectionsTo(vlc.GetPort()) == 0; }))
            << "the held stream is still open";
        EXPECT_EQ(LitPixels(Grab(surface)), 0) << "a held stream shows a picture";

        // Play: the held address given back opens the stream again.
        owner.parent.ForgetPlayStates();
        owner.Post([&] { owner.parent.host.SetURL(platform::Utf8ToUtf16(url)); });
        EXPECT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStateTransitioning); }))
            << "Play did not open the stream anew";
        EXPECT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStatePlaying); }));
        EXPECT_TRUE(PumpUntil([&] { return LitPixels(Grab(surface)) > 500; }));
        owner.Post([&] { owner.parent.host.SetURL(u""); });
        owner.CloseEvents();
    }
}

INSTANTIATE_TEST_SUITE_P(TimeOrBytes, MediaSurfaceHold,
                         ::testing::Values(HoldBoundCase{"Time", ZnHoldBound{2, 1LL << 30}},
                                           HoldBoundCase{"Bytes", ZnHoldBound{3600, 64 << 10}}),
                         [](const ::testing::TestParamInfo<HoldBoundCase>& info) { return std::string(info.param.name); });

TEST_F(MediaSurface, AnAddressThatCannotBeOpenedEndsReady) {
    {
        OwnerThread owner(Display());
        ASSERT_TRUE(PumpUntil([&] { return Display().ControlWidget(owner.hwnd, kSurface) != nullptr; }));
        // A port on the loopback where nothing listens: the open fails at once.
        owner.Post([&] { owner.parent.host.SetURL(u"http://127.0.0.1:9/none.asf"); });
        ASSERT_TRUE(PumpUntil([&] { return owner.parent.HasPlayState(media_surface::kPlayStateReady); }));
        EXPECT_FALSE(owner.parent.HasPlayState(media_surface::kPlayStatePlaying));
        owner.CloseEvents();
    }
}

} // namespace
