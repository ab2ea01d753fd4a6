// The only file that talks to libmpv.
#include "player/qt/ZnQtMediaSurface.h"

#include "core/ZnParamKeys.h"
#include "core/ZnParamMessage.h"
#include "platform/Utf.h"
#include "player/ZnMediaSurface.h"
#include "player/qt/ZnQtScreenSaverInhibit.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <clocale>
#include <memory>
#include <mutex>

namespace {

std::mutex g_optionsLock;
std::vector<std::pair<std::string, std::string>>& ExtraOptions() {
    static auto* options = new std::vector<std::pair<std::string, std::string>>;
    return *options;
}

// The program's own: no user configuration or scripts, no keys or on-screen
// controls of mpv's, no terminal output, pictures only through our render context.
const std::pair<const char*, const char*> kOptions[] = {
    {"config", "no"},         {"load-scripts", "no"}, {"ytdl", "no"},       {"osc", "no"},
    {"input-default-bindings", "no"}, {"input-vo-keyboard", "no"}, {"terminal", "no"},
    {"msg-level", "all=no"},  {"vo", "libmpv"},       {"hwdec", "no"},      {"idle", "yes"},
    // The desktop's sound servers or ALSA; without a sound device the picture plays
    // on in real time without sound.
    {"ao", "pipewire,pulse,alsa,null"},
};

using namespace media_surface;

class CZnQtMediaSurface final : public QOpenGLWidget, public IZnQtControlCommands {
public:
    CZnQtMediaSurface(QWidget* parent, platform::HWND owner, int32_t control)
        : QOpenGLWidget(parent), m_owner(owner), m_control(control) {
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
        }
        if (mpv_initialize(m_mpv) < 0) {
            mpv_terminate_destroy(m_mpv);
            m_mpv = nullptr;
            return;
        }
        mpv_observe_property(m_mpv, 0, "paused-for-cache", MPV_FORMAT_FLAG);
        setMouseTracking(true);  // the player shows its control bar again when the cursor moves
        setFocusPolicy(Qt::StrongFocus);
        mpv_set_wakeup_callback(m_mpv, &CZnQtMediaSurface::Wakeup, this);
    }

    ~CZnQtMediaSurface() override {
        if (!m_mpv)
            return;
        // After this no wake-up runs: mpv calls it under the lock that setting takes.
        mpv_set_wakeup_callback(m_mpv, nullptr, nullptr);
        makeCurrent();
        if (m_render)
            mpv_render_context_free(m_render);
        doneCurrent();
        mpv_terminate_destroy(m_mpv);
    }

    void ApplyControlCommand(const std::vector<std::u16string>& args) override {
        if (!m_mpv || args.empty())
            return;
        const std::u16string& verb = args[0];
        const std::string arg = args.size() > 1 ? platform::Utf16ToUtf8(args[1]) : std::string();
        if (verb == kOpen && !arg.empty()) {
            // Without a render context mpv would play the sound and drop the
            // picture: the address waits until the context is up. Grabbing a
            // frame brings it up even while the surface is hidden.
            m_pending = arg;
            m_showing = true;
            if (!m_render)
                (void)grabFramebuffer();
            LoadPending();
        } else if (verb == kClose) {
            m_pending.clear();
            const char* command[] = {"stop", nullptr};
            mpv_command_async(m_mpv, 0, command);
            // A stopped picture does not stand still on the screen: the surface goes dark.
            m_showing = false;
            update();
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
            const bool shown = top->isVisible();
            top->setWindowFlag(Qt::WindowStaysOnTopHint, on);
            if (shown)
                top->show();  // a new flag hides the window until it is shown again
        }
    }

protected:
    void initializeGL() override {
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

    void paintGL() override {
        if (!m_showing || !m_render) {
            QOpenGLFunctions* gl = context()->functions();
            gl->glClearColor(0, 0, 0, 1);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            return;
        }
        const qreal ratio = devicePixelRatio();
        mpv_opengl_fbo fbo{int(defaultFramebufferObject()), int(width() * ratio), int(height() * ratio), 0};
        int flip = 1;
        mpv_render_param params[] = {{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                     {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                     {MPV_RENDER_PARAM_INVALID, nullptr}};
        mpv_render_context_render(m_render, params);
    }

    void mousePressEvent(QMouseEvent* event) override { PostMouse(kEventMouseDown, *event); }
    void mouseReleaseEvent(QMouseEvent* event) override { PostMouse(kEventMouseUp, *event); }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_moveReported.isValid() && m_moveReported.elapsed() < kMoveReportMs)
            return;
        m_moveReported.start();
        PostMouse(kEventMouseMove, *event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape && m_fullScreen)
            SetFullScreen(false);
        else
            QOpenGLWidget::keyPressEvent(event);
    }

private:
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
        QMetaObject::invokeMethod(surface, [surface] { surface->update(); }, Qt::QueuedConnection);
    }

    void HandleEvents() {
        while (m_mpv) {
            const mpv_event* event = mpv_wait_event(m_mpv, 0);
            if (event->event_id == MPV_EVENT_NONE)
                break;
            switch (event->event_id) {
            case MPV_EVENT_START_FILE:
                m_loaded = false;
                PostPlayState(kPlayStateTransitioning);
                PostStatus(u"Connecting...");
                break;
            case MPV_EVENT_FILE_LOADED:
                m_loaded = true;
                PostPlayState(kPlayStateBuffering);
                PostStatus(u"Buffering");
                break;
            case MPV_EVENT_PLAYBACK_RESTART:
                PostPlayState(kPlayStatePlaying);
                PostStatus(u"Playing");
                break;
            case MPV_EVENT_END_FILE: {
                const auto* end = static_cast<const mpv_event_end_file*>(event->data);
                m_loaded = false;
                if (end->reason == MPV_END_FILE_REASON_ERROR) {
                    PostStatus(platform::Utf8ToUtf16(std::string("Failed: ") + mpv_error_string(end->error)));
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
                    PostStatus(waiting ? u"Buffering" : u"Playing");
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
    mpv_handle* m_mpv = nullptr;
    mpv_render_context* m_render = nullptr;
    bool m_loaded = false;
    bool m_fullScreen = false;
    bool m_showing = false;  // a stream was given and not closed: the picture is drawn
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
