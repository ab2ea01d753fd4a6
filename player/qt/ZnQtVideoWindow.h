#pragma once
// The native child window that a media surface's picture is drawn in, through an
// OpenGL context of its own. The window around it stays a raster window: its own
// repaints go to the screen without OpenGL, and this window draws only when asked
// (Redraw) or when the screen needs its picture again (an expose). Embedded in
// widgets with QWidget::createWindowContainer. GUI thread only.
#include <QWindow>

#include <cstdint>
#include <functional>
#include <memory>

class QImage;
class QMouseEvent;
class QOffscreenSurface;
class QOpenGLContext;

class CZnQtVideoWindow final : public QWindow {
public:
    // `paint` draws a picture into the framebuffer `fbo` of `pixels` (the context
    // current); `mouse` hears the pointer's presses, double clicks, releases and
    // moves.
    using PaintHook = std::function<void(unsigned fbo, const QSize& pixels)>;
    using MouseHook = std::function<void(const QMouseEvent& event)>;
    CZnQtVideoWindow(PaintHook paint, MouseHook mouse);
    ~CZnQtVideoWindow() override;

    // Makes the context current: on the window when it is on the screen, else on an
    // offscreen surface (a hidden window can still set up what draws into it).
    // False when no context can be made.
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

    PaintHook m_paint;
    MouseHook m_mouse;
    // The offscreen surface outlives the context that may be current on it.
    std::unique_ptr<QOffscreenSurface> m_offscreen;
    std::unique_ptr<QOpenGLContext> m_context;
    uint64_t m_framesShown = 0;
};
