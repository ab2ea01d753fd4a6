/*
 * Draws the buffer bar as a Qt widget registered for painted controls. A control command is parsed
 * into a spec, which is kept and a repaint scheduled; the paint event then renders the spec into a
 * pixel buffer, shows it as an image and writes the returned label over it.
 */
#include "player/qt/ZnQtBufferBar.h"

#include "player/ZnBufferBar.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

namespace {

class CZnQtBufferBar final : public QWidget, public IZnQtControlCommands {
public:
    // Qt does not clear an opaque widget before painting, so paintEvent must cover the whole
    // rectangle itself; its black fill does that.
    explicit CZnQtBufferBar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

    void ApplyControlCommand(const std::vector<std::u16string>& args) override {
        m_spec = BufferBarSpecFromArgs(args);
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (!m_spec)
            return;
        const int32_t w = width();
        const int32_t h = height();
        std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0);
        const std::u16string label = PaintBufferBar(pixels, w, h, ZnPixelRect{0, 0, w, h}, *m_spec);
        if (label.empty())
            return;
        // The image uses the vector's memory without copying it, so pixels must outlive the
        // drawing.
        const QImage image(reinterpret_cast<const uchar*>(pixels.data()), w, h, w * 4, QImage::Format_RGB32);
        painter.drawImage(0, 0, image);
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                         QString::fromUtf16(label.data(), qsizetype(label.size())));
    }

private:
    std::optional<ZnBufferBarSpec> m_spec;
};

QWidget* MakeBufferBar(QWidget* parent, platform::HWND, const ZnControlSpec&) { return new CZnQtBufferBar(parent); }

} // namespace

void RegisterQtBufferBar() { CZnQtDisplayBackend::RegisterControlFactory(ZnControlKind::kPainted, &MakeBufferBar); }
