/*
 * Draw and Grab share one path: make the context current, let the paint hook fill the framebuffer,
 * read it back as an image, and let the context go. Draw goes on to copy that image to the window
 * through the backing store. Exposes and update requests both end in Draw.
 */
#include "player/qt/ZnQtVideoWindow.h"

#include <QBackingStore>
#include <QEvent>
#include <QExposeEvent>
#include <QImage>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPainter>

#include <algorithm>
#include <utility>

CZnQtVideoWindow::CZnQtVideoWindow(PaintHook paint, MouseHook mouse)
    : m_paint(std::move(paint)), m_mouse(std::move(mouse)), m_backingStore(std::make_unique<QBackingStore>(this)) {
    setSurfaceType(QSurface::RasterSurface);
    // The keyboard stays with the widgets around it (their shortcuts and focus).
    setFlag(Qt::WindowDoesNotAcceptFocus);
}

CZnQtVideoWindow::~CZnQtVideoWindow() {
    // The framebuffer's OpenGL objects belong to the context, so it must be current when they are
    // deleted.
    if (m_buffer && MakeCurrent())
        m_buffer.reset();
    DoneCurrent();
}

// The context is made on first use and stored only once it was created, so a failed attempt leaves
// m_context null and the next call tries again.
bool CZnQtVideoWindow::MakeCurrent() {
    if (!m_context) {
        auto context = std::make_unique<QOpenGLContext>();
        if (!context->create())
            return false;
        m_offscreen = std::make_unique<QOffscreenSurface>();
        m_offscreen->setFormat(context->format());
        m_offscreen->create();
        m_context = std::move(context);
    }
    return m_context->makeCurrent(m_offscreen.get());
}

void CZnQtVideoWindow::DoneCurrent() {
    if (m_context)
        m_context->doneCurrent();
}

// The size in device pixels: 200x100 at a ratio of 1.5 gives 300x150. An empty window gives 1x1,
// so the framebuffer never gets a zero side.
QSize CZnQtVideoWindow::Pixels() const {
    const QSize pixels = size() * devicePixelRatio();
    return QSize(std::max(pixels.width(), 1), std::max(pixels.height(), 1));
}

QImage CZnQtVideoWindow::Render(const QSize& pixels) {
    if (!m_buffer || m_buffer->size() != pixels)
        m_buffer = std::make_unique<QOpenGLFramebufferObject>(pixels);
    m_buffer->bind();
    m_paint(m_buffer->handle(), pixels);
    QImage picture = m_buffer->toImage();
    m_buffer->release();
    return picture;
}

QImage CZnQtVideoWindow::Grab() {
    if (!MakeCurrent())
        return QImage();
    QImage picture = Render(Pixels());
    DoneCurrent();
    return picture;
}

void CZnQtVideoWindow::Draw() {
    if (!isExposed() || !MakeCurrent())
        return;
    const QImage picture = Render(Pixels());
    DoneCurrent();
    // The area is in logical units while the picture is in device pixels; drawing into the
    // rectangle fits the one to the other.
    const QRect area(QPoint(0, 0), size());
    m_backingStore->resize(size());
    m_backingStore->beginPaint(area);
    {
        // The painter lives in its own block because it must be finished before endPaint.
        QPainter painter(m_backingStore->paintDevice());
        // Replaces the old pixels, alpha included, instead of blending over them.
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(area, picture);
    }
    m_backingStore->endPaint();
    m_backingStore->flush(area);
    ++m_framesShown;
}

void CZnQtVideoWindow::exposeEvent(QExposeEvent*) {
    if (isExposed())
        Draw();
}

bool CZnQtVideoWindow::event(QEvent* event) {
    if (event->type() == QEvent::UpdateRequest) {
        Draw();
        return true;
    }
    return QWindow::event(event);
}
