// The only file that talks to libmpv.
#include "player/qt/ZnQtMediaSurface.h"

#include "core/ZnDumpWriter.h"
#include "core/ZnLocalizedString.h"
#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "core/ZnStringUtils.h"
#include "platform/MemoryTuning.h"
#include "platform/Utf.h"
#include "player/ZnMediaSurface.h"
#include "player/qt/ZnQtScreenSaverInhibit.h"
#include "player/qt/ZnQtVideoWindow.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QResizeEvent>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

namespace {

// What the status line says of the picture, in the user's language.
constexpr int32_t kStringConnecting = 10126;
constexpr int32_t kStringBuffering = 10127;
constexpr int32_t kStringPlaying = 10128;
constexpr int32_t kStringFailed = 10129;

std::mutex g_optionsLock;
std::vector<std::pair<std::string, std::string>>& ExtraOptions() {
    static auto* options = new std::vector<std::pair<std::string, std::string>>;
    return *options;
}
ZnHoldBound g_holdBound;  // under g_optionsLock

// The surfaces alive (the GUI thread's own).
int g_surfaces = 0;

// What the last player's decoder, caches and pictures held is free once its
// window is gone, and the window goes in the same turn of the loop as its surface
// (its GL resources after the surface): on the next turn the allocator hands its
// free pages back, so that a closed player does not keep the memory it played
// with. Once more a few seconds later, when the channel that the close stopped
// has let its stream and connections go.
constexpr int kChannelLetGoMs = 5000;
void ReturnPlayersMemorySoon() {
    const auto returnIfNoPlayer = [] {
        if (g_surfaces == 0)
            platform::ReturnFreeMemoryNow();
    };
    QTimer::singleShot(0, returnIfNoPlayer);
    QTimer::singleShot(kChannelLetGoMs, returnIfNoPlayer);
}

// The program's own: no user configuration or scripts, no keys or on-screen
// controls of mpv's, no terminal output (its warnings go to the dump file), pictures
// only through our render context.
const std::pair<const char*, const char*> kOptions[] = {
    {"config", "no"},         {"load-scripts", "no"}, {"ytdl", "no"},       {"osc", "no"},
    {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"}, {"terminal", "no"},
    {"msg-level", "all=no"},  {"vo", "libmpv"},       {"hwdec", "no"},      {"idle", "yes"},
    // Software decoding only: no hardware decoder's library is looked for (a
    // missing one was said on the terminal).
    {"gpu-hwdec-interop", "no"},
    // The desktop's sound servers or ALSA; without a sound device the picture plays
    // on in real time without sound.
    {"ao", "pipewire,pulse,alsa,null"},
    // The stream is read into a cache that can be sought in, also while paused: a
    // stopped picture goes on in the cache and Play seeks to where it has got to.
    // Ahead of the picture the cache may take more than a held stream is allowed
    // (ZnHoldBound), so that it is the hold's bound that ends a long stop and not
    // a full cache; behind the picture it keeps little, since Play only seeks ahead.
    {"cache", "yes"},         {"demuxer-seekable-cache", "yes"},
    {"demuxer-max-bytes", "48MiB"}, {"demuxer-max-back-bytes", "4MiB"},
};

using namespace media_surface;

// The control the display holds: the picture is drawn in a native child window
// of its own (CZnQtVideoWindow), so that the player's window around it stays a
// raster window whose repaints (the status, the buffer bar) draw no OpenGL, and
// a picture that does not change is not drawn again. The keyboard's focus stays
// with this widget.
class CZnQtMediaSurface final : public QWidget, public IZnQtControlCommands {
public:
    CZnQtMediaSurface(QWidget* parent, platform::HWND owner, int32_t control)
        : QWidget(parent), m_owner(owner), m_control(control) {
        ++g_surfaces;
        m_window = new CZnQtVideoWindow([this](unsigned fbo, const QSize& pixels) { Paint(fbo, pixels); },
                                        [this](const QMouseEvent& event) { OnMouse(event); });
        m_container = QWidget::createWindowContainer(m_window, this);
        m_container->setFocusPolicy(Qt::NoFocus);
        // Native, as the picture's window is: Qt then gives the controls beside
        // this one native windows too, stacked in their order, so that those made
        // after it (a player's curtains and control bar) stay above the picture.
        setAttribute(Qt::WA_NativeWindow);
        m_container->setAttribute(Qt::WA_NativeWindow);
        // mpv parses numbers in the C locale.
        std::setlocale(LC_NUMERIC, "C");
        m_mpv = mpv_create();
        if (!m_mpv)
            return;
        for (const auto& [name, value] : kOptions)
            mpv_set_option_string(m_mpv, name, value);
        {
            std::lock_guard lock(g_optionsLock);
            for (const auto& [name, value] : ExtraOptions())
                mpv_set_option_string(m_mpv, name.c_str(), value.c_str());
            m_holdBound = g_holdBound;
        }
        m_holdCheck.setInterval(kHoldCheckMs);
        QObject::connect(&m_holdCheck, &QTimer::timeout, [this] { CheckHold(); });
        if (mpv_initialize(m_mpv) < 0) {
            mpv_terminate_destroy(m_mpv);
            m_mpv = nullptr;
            return;
        }
        // mpv's own warnings and errors go to the dump file, never the terminal.
        mpv_request_log_messages(m_mpv, "warn");
        mpv_observe_property(m_mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
        // Where the picture is and how far the cache reaches, for Stop and Play:
        // observed, since this thread renders and must never wait on mpv's core.
        mpv_observe_property(m_mpv, kTimeReply, "time-pos", MPV_FORMAT_DOUBLE);
        mpv_observe_property(m_mpv, kCacheReply, "demuxer-cache-time", MPV_FORMAT_DOUBLE);
        setFocusPolicy(Qt::StrongFocus);
        mpv_set_wakeup_callback(m_mpv, &CZnQtMediaSurface::Wakeup, this);
    }

    ~CZnQtMediaSurface() override {
        --g_surfaces;
        ReturnPlayersMemorySoon();
        if (!m_mpv)
            return;
        // After this no wake-up runs: mpv calls it under the lock that setting takes.
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        if (m_render && m_window && m_window->MakeCurrent()) {
            mpv_render_context_free(m_render);
            m_window->DoneCurrent();
        }
        mpv_terminate_destroy(m_mpv);
    }

    void ApplyControlCommand(const std::vector<std::u16string>& args) override {
        if (!m_mpv || args.empty())
            return;
        const std::u16string& verb = args[0];
        const std::string arg = args.size() > 1 ? platform::Utf16ToUtf8(args[1]) : std::string();
        if (verb == kResume && !arg.empty() && Resume())
            return;
        if ((verb == kOpen || verb == kResume) && !arg.empty()) {
            EndHold();
            // Without a render context mpv would play the sound and drop the
            // picture: the address waits until the context is up, which comes up
            // even while the surface is hidden.
            m_pending = arg;
            // Dark until the new stream's first picture: nothing older shows.
            m_showing = false;
            m_awaitingFrame = true;
            m_litFrom.reset();
            BringUpRender();
            LoadPending();
        } else if (verb == kHold) {
            Hold();
        } else if (verb == kClose) {
            EndHold();
            m_pending.clear();
            const char* command[] = {"stop", nullptr};
            mpv_command_async(m_mpv, 0, command);
            // A stopped picture does not stand still on the screen: the surface goes dark.
            m_showing = false;
            m_awaitingFrame = false;
            Redraw();
        } else if (verb == kKeepAwake) {
            m_screenSaver.SetInhibited(arg == "1");
        } else if (verb == kVolume) {
            mpv_set_property_string(m_mpv, "volume", arg.c_str());
        } else if (verb == kMute) {
            mpv_set_property_string(m_mpv, "mute", arg == "1" ? "yes" : "no");
        } else if (verb == kFullScreen) {
            SetFullScreen(arg == "1");
        } else if (verb == kAlwaysOnTop) {
            QWidget* top = window();
            const bool on = arg == "1";
            if (top->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == on)
                return;
            // Told to the window system on the window as it is: setWindowFlag would
            // make the top-level X window anew, and the native windows inside it
            // (the picture's, the controls') would go with the old one.
            top->overrideWindowFlags(on ? top->windowFlags() | Qt::WindowStaysOnTopHint
                                        : top->windowFlags() & ~Qt::WindowStaysOnTopHint);
            if (QWindow* handle = top->windowHandle())
                handle->setFlags(top->windowFlags());
        }
    }

    // The picture as drawn now, drawn anew offscreen (tests); null when it cannot be drawn.
    QImage Grab() { return m_window ? m_window->Grab() : QImage(); }
    uint64_t FramesShown() const { return m_window ? m_window->FramesShown() : 0; }

protected:
    void resizeEvent(QResizeEvent*) override { m_container->setGeometry(rect()); }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && m_fullScreen)
            SetFullScreen(false);
        else
            QWidget::keyPressEvent(event);
    }

private:
    void Redraw() {
        if (m_window)
            m_window->Redraw();
    }

    // The render context, made with the window's GL context current (also while
    // the window is hidden).
    void BringUpRender() {
        if (m_render || !m_mpv || !m_window || !m_window->MakeCurrent())
            return;
        CreateRender();
        m_window->DoneCurrent();
    }
    void CreateRender() {
        if (!m_mpv)
            return;
        mpv_opengl_init_params init{&CZnQtMediaSurface::ProcAddress, nullptr};
        // No advanced control: mpv's threads never wait for this one to serve them.
        mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_OPENGL)},
                                     {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &init},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        if (mpv_render_context_create(&m_render, m_mpv, params) < 0) {
            m_render = nullptr;
            return;
        }
        mpv_render_context_set_update_callback(m_render, &CZnQtMediaSurface::RenderUpdate, this);
        LoadPending();
    }

    // The window draws (its GL context current, `fbo` bound): a frame of mpv's, a
    // dark surface cleared over it.
    void Paint(unsigned fbo, const QSize& pixels) {
        if (!m_render)
            CreateRender();
        if (m_render)
            RenderFrame(fbo, pixels);
        // mpv is given every render call it asks for, so that its newest frame is
        // the one shown when the picture comes back; a dark surface is cleared over it.
        if (!m_showing || !m_render) {
            QOpenGLFunctions* gl = QOpenGLContext::currentContext()->functions();
            // mpv leaves its own state behind (a scissor box among it).
            gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            gl->glDisable(GL_SCISSOR_TEST);
            gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
        }
    }

    void RenderFrame(unsigned target, const QSize& pixels) {
        mpv_opengl_fbo fbo{int(target), pixels.width(), pixels.height(), 0};
        int flip = 1;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(m_render, params);
    }

    // The pointer on the picture (the window's coordinates are the surface's): a
    // press takes the keyboard's focus, as a click on a widget does; the second
    // press of a double click is a press too, as a widget has it.
    void OnMouse(const QMouseEvent& event) {
        switch (event.type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
            setFocus(Qt::MouseFocusReason);
            PostMouse(kEventMouseDown, event);
            break;
        case QEvent::MouseButtonRelease: PostMouse(kEventMouseUp, event); break;
        case QEvent::MouseMove:
            // The player shows its control bar again when the cursor moves.
            if (m_moveReported.isValid() && m_moveReported.elapsed() < kMoveReportMs)
                return;
            m_moveReported.start();
            PostMouse(kEventMouseMove, event);
            break;
        default: break;
        }
    }

    // The user's Stop: dark and paused at once, the stream still coming in. A
    // stream not yet playing has no place to go on from: it is closed instead.
    void Hold() {
        if (!m_loaded || !m_position) {
            ApplyControlCommand({kClose});
            return;
        }
        m_held = true;
        m_resuming = false;
        m_heldPosition = *m_position;
        m_heldSince.start();
        m_holdCheck.start();
        int pause = 1;
        mpv_set_property_async(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &pause);
        m_showing = false;
        Redraw();
        PostPlayState(kPlayStateStopped);
    }

    // A held or resuming stream given up for another address or none: mpv's pause
    // outlives the file, so it is lifted, or the next stream would open paused.
    void EndHold() {
        m_holdCheck.stop();
        if (!m_held && !m_resuming)
            return;
        m_held = false;
        m_resuming = false;
        int pause = 0;
        mpv_set_property_async(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &pause);
    }

    // While held, once a second: past the time allowed the stream is closed;
    // else the bytes come in ahead of the picture are asked for (without waiting
    // on mpv's core) and weighed when they come (CheckHeldBytes).
    void CheckHold() {
        if (!m_held || !m_loaded) {
            m_holdCheck.stop();
            return;
        }
        if (m_heldSince.elapsed() >= qint64(m_holdBound.seconds) * 1000) {
            CloseHeld();
            return;
        }
        mpv_get_property_async(m_mpv, kCacheStateReply, "demuxer-cache-state", MPV_FORMAT_NODE);
    }
    void CheckHeldBytes(const mpv_event_property& property) {
        if (!m_held || !m_loaded || property.format != MPV_FORMAT_NODE || !property.data)
            return;
        const auto* state = static_cast<const mpv_node*>(property.data);
        if (state->format != MPV_FORMAT_NODE_MAP)
            return;
        for (int i = 0; i < state->u.list->num; ++i)
            if (std::strcmp(state->u.list->keys[i], "fw-bytes") == 0 &&
                state->u.list->values[i].format == MPV_FORMAT_INT64 &&
                state->u.list->values[i].u.int64 >= m_holdBound.bytes) {
                CloseHeld();
                return;
            }
    }
    // A stream held past its bound: closed, its cache and connection given up. It
    // stays held (dark, the stop's pause on) until Play opens the address anew.
    void CloseHeld() {
        m_holdCheck.stop();
        m_loaded = false;
        const char* command[] = {"stop", nullptr};
        mpv_command_async(m_mpv, 0, command);
    }

    // Play after Hold: on at the held place plus the time held, within what the
    // cache holds by now. False when nothing is held any more.
    bool Resume() {
        if (!m_held || !m_loaded)
            return false;
        m_held = false;
        m_holdCheck.stop();
        double target = m_heldPosition + double(m_heldSince.elapsed()) / 1000.0;
        if (m_cachedUntil)
            target = std::max(m_heldPosition, std::min(target, *m_cachedUntil - kResumeMarginSeconds));
        const std::string at = std::to_string(target);
        const char* seek[] = {"seek", at.c_str(), "absolute", nullptr};
        mpv_command_async(m_mpv, 0, seek);
        // The seek runs while still paused; the picture shows again and plays on,
        // and the status says Playing, once it has given one (PLAYBACK_RESTART).
        m_resuming = true;
        PostPlayState(kPlayStateBuffering);
        PostStatus(GetLocalizedString(kStringBuffering));
        return true;
    }

    void LoadPending() {
        if (!m_render || m_pending.empty())
            return;
        const std::string url = std::move(m_pending);
        m_pending.clear();
        const char* command[] = {"loadfile", url.c_str(), "replace", nullptr};
        mpv_command_async(m_mpv, 0, command);
    }
    static void* ProcAddress(void*, const char* name) {
        QOpenGLContext* context = QOpenGLContext::currentContext();
        return context ? reinterpret_cast<void*>(context->getProcAddress(QByteArray(name))) : nullptr;
    }
    // mpv's threads: both only queue a call to the GUI thread, dropped with the widget.
    static void Wakeup(void* self) {
        auto* surface = static_cast<CZnQtMediaSurface*>(self);
        QMetaObject::invokeMethod(surface, [surface] { surface->HandleEvents(); }, Qt::QueuedConnection);
    }
    static void RenderUpdate(void* self) {
        auto* surface = static_cast<CZnQtMediaSurface*>(self);
        QMetaObject::invokeMethod(surface, [surface] { surface->OnRenderUpdate(); }, Qt::QueuedConnection);
    }
    // mpv has something to draw; a new picture awaited after an open or a resume
    // lights the surface. A redraw or a repeat of the picture already there is
    // none: after a resume that one is the picture of the stop.
    void OnRenderUpdate() {
        const bool frame = m_render && (mpv_render_context_update(m_render) & MPV_RENDER_UPDATE_FRAME);
        // A redraw of a dark surface would draw the same dark again: only a new
        // picture (which mpv needs rendered to go on) or a shown one is drawn.
        if (!frame && !m_showing)
            return;
        if (frame && m_awaitingFrame) {
            mpv_render_frame_info next{};
            mpv_render_param info{MPV_RENDER_PARAM_NEXT_FRAME_INFO, &next};
            constexpr uint64_t kOldPicture = MPV_RENDER_FRAME_INFO_REDRAW | MPV_RENDER_FRAME_INFO_REPEAT;
            if (mpv_render_context_get_info(m_render, info) >= 0 && (next.flags & MPV_RENDER_FRAME_INFO_PRESENT) &&
                !(next.flags & kOldPicture) && (!m_litFrom || (m_position && *m_position >= *m_litFrom))) {
                m_awaitingFrame = false;
                m_litFrom.reset();
                m_showing = true;
            }
        }
        Redraw();
    }

    // "mpv warn [ao/pipewire] text", one line of the dump file each.
    static void DumpLogMessage(const mpv_event_log_message& message) {
        std::string text = message.text ? message.text : "";
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        WriteDebugDump(std::string("mpv ") + (message.level ? message.level : "") + " [" +
                       (message.prefix ? message.prefix : "") + "] " + text);
    }

    void HandleEvents() {
        while (m_mpv) {
            const mpv_event* event = mpv_wait_event(m_mpv, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            if (event->event_id == MPV_EVENT_LOG_MESSAGE) {
                DumpLogMessage(*static_cast<const mpv_event_log_message*>(event->data));
                continue;
            }
            if (event->event_id == MPV_EVENT_GET_PROPERTY_REPLY && event->reply_userdata == kCacheStateReply) {
                if (event->error >= 0)
                    CheckHeldBytes(*static_cast<const mpv_event_property*>(event->data));
                continue;
            }
            if (event->event_id == MPV_EVENT_PROPERTY_CHANGE &&
                (event->reply_userdata == kTimeReply || event->reply_userdata == kCacheReply)) {
                const auto* property = static_cast<const mpv_event_property*>(event->data);
                std::optional<double>& value = event->reply_userdata == kTimeReply ? m_position : m_cachedUntil;
                if (property->format == MPV_FORMAT_DOUBLE && property->data)
                    value = *static_cast<const double*>(property->data);
                else
                    value.reset();
                continue;
            }
            if (m_held) {
                // A held stream says nothing; one that ends is opened anew at Play.
                if (event->event_id == MPV_EVENT_END_FILE)
                    m_loaded = false;
                continue;
            }
            switch (event->event_id) {
            case MPV_EVENT_START_FILE:
                m_loaded = false;
                PostPlayState(kPlayStateTransitioning);
                PostStatus(GetLocalizedString(kStringConnecting));
                break;
            case MPV_EVENT_FILE_LOADED:
                m_loaded = true;
                PostPlayState(kPlayStateBuffering);
                PostStatus(GetLocalizedString(kStringBuffering));
                break;
            case MPV_EVENT_PLAYBACK_RESTART:
                if (m_resuming) {
                    // Sought while paused: on from the new place, dark until it has
                    // played a moment past it. The first pictures after the seek
                    // still show the stop's picture (their decoding goes on from
                    // the pictures decoded before it), and that must not show.
                    m_resuming = false;
                    m_awaitingFrame = true;
                    if (m_position)
                        m_litFrom = *m_position + kResumeSettleSeconds;
                    int pause = 0;
                    mpv_set_property_async(m_mpv, 0, "pause", MPV_FORMAT_FLAG, &pause);
                    Redraw();
                }
                PostPlayState(kPlayStatePlaying);
                PostStatus(GetLocalizedString(kStringPlaying));
                break;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<const mpv_event_end_file*>(event->data);
                m_loaded = false;
                if (end->reason == MPV_END_FILE_REASON_ERROR) {
                    PostStatus(FormatPlaceholders(GetLocalizedString(kStringFailed),
                                                  platform::Utf8ToUtf16(mpv_error_string(end->error))));
                    PostPlayState(kPlayStateReady);
                } else if (end->reason == MPV_END_FILE_REASON_EOF) {
                    PostPlayState(kPlayStateMediaEnded);
                    PostPlayState(kPlayStateStopped);
                } else if (end->reason == MPV_END_FILE_REASON_STOP) {
                    PostPlayState(kPlayStateStopped);
                }
                break;
            }
            case MPV_EVENT_PROPERTY_CHANGE: {
                const auto* property = static_cast<const mpv_event_property*>(event->data);
                if (m_loaded && property->format == MPV_FORMAT_FLAG && property->data) {
                    // The status says what the picture does: waiting for the stream, or playing.
                    const bool waiting = *static_cast<const int*>(property->data) != 0;
                    PostPlayState(waiting ? kPlayStateBuffering : kPlayStatePlaying);
                    PostStatus(GetLocalizedString(waiting ? kStringBuffering : kStringPlaying));
                }
                break;
            }
            default: break;
            }
        }
    }

    void Post(std::unique_ptr<CZnParamMessage> event) { PostEvent(m_owner, m_control, std::move(event)); }
    void PostPlayState(uint32_t state) {
        auto event = std::make_unique<CZnParamMessage>();
        event->SetParamUInt(PARAM_MESSAGE_KIND, kEventPlayState);
        event->SetParamUInt(PARAM_PLAY_STATE, state);
        Post(std::move(event));
    }
    void PostStatus(const std::u16string& text) {
        auto event = std::make_unique<CZnParamMessage>();
        event->SetParamUInt(PARAM_MESSAGE_KIND, kEventStatus);
        event->SetParamString(PARAM_STATUS_TEXT, text);
        Post(std::move(event));
    }
    void PostMouse(EventKind kind, const QMouseEvent& mouse) {
        auto event = std::make_unique<CZnParamMessage>();
        event->SetParamUInt(PARAM_MESSAGE_KIND, kind);
        event->SetParamUInt(PARAM_MOUSE_BUTTON, uint32_t(mouse.button()));
        event->SetParamUInt(PARAM_MOUSE_SHIFT, uint32_t(mouse.modifiers().toInt()));
        event->SetParamInt(PARAM_MOUSE_X, int32_t(mouse.position().x()));
        event->SetParamInt(PARAM_MOUSE_Y, int32_t(mouse.position().y()));
        Post(std::move(event));
    }
    void SetFullScreen(bool on) {
        if (on == m_fullScreen)
            return;
        m_fullScreen = on;
        QWidget* top = window();
        if (on) {
            top->showFullScreen();
            setFocus();  // Esc leaves it
        } else {
            top->showNormal();
        }
        auto event = std::make_unique<CZnParamMessage>();
        event->SetParamUInt(PARAM_MESSAGE_KIND, kEventFullScreen);
        event->SetParamUInt(PARAM_FLAGS, on ? 1 : 0);
        Post(std::move(event));
    }

    const platform::HWND m_owner;
    const int32_t m_control;
    // The window is the container's, which is this widget's child.
    QPointer<CZnQtVideoWindow> m_window;
    QWidget* m_container = nullptr;
    mpv_handle* m_mpv = nullptr;
    mpv_render_context* m_render = nullptr;
    bool m_loaded = false;
    bool m_fullScreen = false;
    bool m_showing = false;  // a stream plays and has given a picture: the picture is drawn
    bool m_held = false;     // stopped by the user, the stream still coming in
    bool m_resuming = false; // played again: dark until the seek gives a picture
    bool m_awaitingFrame = false;  // opened or resumed: dark until mpv gives a new picture
    std::optional<double> m_litFrom;  // resumed: the stream time from which the picture shows
    // How far past the place sought a resumed picture starts to show.
    static constexpr double kResumeSettleSeconds = 1.0;
    // The observed time-pos and demuxer-cache-time (none: not known); the cache's
    // state asked for while held.
    static constexpr uint64_t kTimeReply = 1, kCacheReply = 2, kCacheStateReply = 3;
    ZnHoldBound m_holdBound;
    static constexpr int kHoldCheckMs = 1000;
    QTimer m_holdCheck;
    std::optional<double> m_position, m_cachedUntil;
    double m_heldPosition = 0;  // the stream time shown at the stop
    QElapsedTimer m_heldSince;
    // How far before the newest cached time a resumed picture starts at the most,
    // so that it does not stall at once for want of the next packets.
    static constexpr double kResumeMarginSeconds = 2.0;
    CZnQtScreenSaverInhibit m_screenSaver;
    std::string m_pending;  // an address waiting for the render context
    static constexpr qint64 kMoveReportMs = 250;
    QElapsedTimer m_moveReported;
};

QWidget* MakeSurface(QWidget* parent, platform::HWND window, const ZnControlSpec& spec) {
    return new CZnQtMediaSurface(parent, window, spec.id);
}

} // namespace

void RegisterQtMediaSurface() { CZnQtDisplayBackend::RegisterControlFactory(ZnControlKind::kMedia, &MakeSurface); }

void SetQtMediaSurfaceOptions(std::vector<std::pair<std::string, std::string>> options) {
    std::lock_guard lock(g_optionsLock);
    ExtraOptions() = std::move(options);
}

void SetQtMediaSurfaceHoldBound(ZnHoldBound bound) {
    std::lock_guard lock(g_optionsLock);
    g_holdBound = bound;
}

bool GrabQtMediaSurface(QWidget* widget, QImage& picture) {
    auto* surface = dynamic_cast<CZnQtMediaSurface*>(widget);
    if (!surface)
        return false;
    picture = surface->Grab();
    return true;
}

bool QtMediaSurfaceFramesShown(QWidget* widget, uint64_t& frames) {
    const auto* surface = dynamic_cast<const CZnQtMediaSurface*>(widget);
    if (!surface)
        return false;
    frames = surface->FramesShown();
    return true;
}
