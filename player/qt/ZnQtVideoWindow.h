#pragma once
// The native child window that a media surface's picture is shown in. The picture
// is drawn through an OpenGL context of its own into an offscreen buffer and put
// on the window as an image, as a raster window's are: no OpenGL drawable is bound
// to the window, which the X server destroys with the window around it when Qt
// makes that one anew (llvmpipe, the software driver, crashed drawing into a
// window gone that way). The window around it stays a raster window whose own
// repaints use no OpenGL, and this window draws only when asked (Redraw) or when
// the screen needs its picture again (an expose). Embedded in widgets with
// QWidget::createWindowContainer. GUI thread only.
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>

class QBackingStore;
class QImage;
class QMouseEvent;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFramebufferObject;

class CZnQtVideoWindow final : public QWindow {
public:
    // `paint` draws a picture into the framebuffer `fbo` of `pixels` (the context
    // current); `mouse` hears the pointer's presses, double clicks, releases and
    // moves.
    using PaintHook = std::function<void(unsigned fbo, const QSize& pixels)>;
    using MouseHook = std::function<void(const QMouseEvent& event)>;
    CZnQtVideoWindow(PaintHook paint, MouseHook mouse);
    ~CZnQtVideoWindow() override;

    // Makes the context current (on an offscreen surface: a hidden window can
    // still set up what draws into it). False when no context can be made.
    bool MakeCurrent();
    void DoneCurrent();
    // The picture is drawn again at the next turn of the event loop (once however
    // often asked meanwhile), if the window is on the screen.
    void Redraw() { requestUpdate(); }
    // The picture drawn anew into an offscreen buffer of the window's size; null
    // when no context can be made.
    QImage Grab();
    // Pictures put on the screen so far.
    uint64_t FramesShown() const { return m_framesShown; }

protected:
    bool event(QEvent* event) override;
    void exposeEvent(QExposeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override { m_mouse(*event); }
    void mouseDoubleClickEvent(QMouseEvent* event) override { m_mouse(*event); }
    void mouseReleaseEvent(QMouseEvent* event) override { m_mouse(*event); }
    void mouseMoveEvent(QMouseEvent* event) override { m_mouse(*event); }

private:
    void Draw();
    QSize Pixels() const;
    // The picture drawn anew into the offscreen buffer of `pixels`, read back; the
    // context is current.
    QImage Render(const QSize& pixels);

    PaintHook m_paint;
    MouseHook m_mouse;
    std::unique_ptr<QBackingStore> m_backingStore;
    // The offscreen surface outlives the context that may be current on it, the
    // context the buffer in it.
    std::unique_ptr<QOffscreenSurface> m_offscreen;
    std::unique_ptr<QOpenGLContext> m_context;
    std::unique_ptr<QOpenGLFramebufferObject> m_buffer;
    uint64_t m_framesShown = 0;
};
