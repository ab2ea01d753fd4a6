#include "player/qt/ZnQtVideoWindow.h"

#include <QEvent>
#include <QExposeEvent>
#include <QImage>
#include <QMouseEvent>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QPlatformSurfaceEvent>

#include <algorithm>
#include <utility>

CZnQtVideoWindow::CZnQtVideoWindow(PaintHook paint, MouseHook mouse)
    : m_paint(std::move(paint)), m_mouse(std::move(mouse)) {
    setSurfaceType(QSurface::OpenGLSurface);
    // The keyboard stays with the widgets around it (their shortcuts and focus).
    setFlag(Qt::WindowDoesNotAcceptFocus);
}

CZnQtVideoWindow::~CZnQtVideoWindow() {
    if (m_context)
        m_context->doneCurrent();
}

bool CZnQtVideoWindow::MakeCurrent() {
    if (!m_context) {
        auto context = std::make_unique<QOpenGLContext>();
        context->setFormat(requestedFormat());
        if (!context->create())
            return false;
        m_context = std::move(context);
    }
    if (isExposed())
        return m_context->makeCurrent(this);
    if (!m_offscreen) {
        m_offscreen = std::make_unique<QOffscreenSurface>();
        m_offscreen->setFormat(m_context->format());
        m_offscreen->create();
    }
    return m_context->makeCurrent(m_offscreen.get());
}

void CZnQtVideoWindow::DoneCurrent() {
    if (m_context)
        m_context->doneCurrent();
}

QSize CZnQtVideoWindow::Pixels() const {
    const QSize pixels = size() * devicePixelRatio();
    return QSize(std::max(pixels.width(), 1), std::max(pixels.height(), 1));
}

QImage CZnQtVideoWindow::Grab() {
    if (!MakeCurrent())
        return QImage();
    QImage picture;
    {
        QOpenGLFramebufferObject buffer(Pixels());
        buffer.bind();
        m_paint(buffer.handle(), buffer.size());
        picture = buffer.toImage();
        buffer.release();
    }
    DoneCurrent();
    return picture;
}

void CZnQtVideoWindow::Draw() {
    if (!isExposed() || !MakeCurrent())
        return;
    m_paint(m_context->defaultFramebufferObject(), Pixels());
    m_context->swapBuffers(this);
    ++m_framesShown;
}

void CZnQtVideoWindow::exposeEvent(QExposeEvent*) {
    if (isExposed())
        Draw();
}

bool CZnQtVideoWindow::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::UpdateRequest: Draw(); return true;
    case QEvent::PlatformSurface:
        // The native window goes: the context must not stay current on it.
        if (static_cast<QPlatformSurfaceEvent*>(event)->surfaceEventType() ==
                QPlatformSurfaceEvent::SurfaceAboutToBeDestroyed &&
            m_context && m_context->surface() == this)
            m_context->doneCurrent();
        break;
    default: break;
    }
    return QWindow::event(event);
}
