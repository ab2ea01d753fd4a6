#include "player/qt/ZnQtPaintedControl.h"

#include "player/ZnBufferBar.h"
#include "player/ZnPlayerBackground.h"
#include "ui/ZnDisplayInput.h"
#include "ui/ZnIcons.h"
#include "ui/qt/ZnQtDisplayBackend.h"

#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QWidget>

namespace {

QString ToQString(const std::u16string& text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

// The painters' 0x00RRGGBB pixels as an opaque picture. An RGB32 image's top byte
// must be 0xff: Qt copies it as it is into the window's backing store, and where
// that lies over the media surface, alpha 0 adds the picture under it to these
// colours (a washed-out picture through the curtains, the picture through the
// control bar in full screen).
QImage OpaqueImage(std::vector<uint32_t>& pixels, int32_t width, int32_t height) {
    for (uint32_t& pixel : pixels)
        pixel |= 0xff000000u;
    return QImage(reinterpret_cast<const uchar*>(pixels.data()), width, height, width * 4, QImage::Format_RGB32);
}

class CZnQtPaintedControl final : public QWidget, public IZnQtControlCommands {
public:
    CZnQtPaintedControl(QWidget* parent, platform::HWND owner, int32_t control)
        : QWidget(parent), m_owner(owner), m_control(control) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    void ApplyControlCommand(const std::vector<std::u16string>& args) override {
        m_args = args;
        // A painted status text is also the control's accessible text, for screen
        // readers and for whoever reads the window's texts.
        if (args.size() > 1 && args[0] == kStatusTextCommand)
            setAccessibleName(ToQString(args[1]));
        update();
    }

protected:
    // A double click is the owner's (the player's status text and buffer bar take
    // the bar's spare width on it).
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) {
            QWidget::mouseDoubleClickEvent(event);
            return;
        }
        ZnDisplayInput input;
        input.kind = ZnDisplayInput::Kind::kDoubleClick;
        input.control = m_control;
        input.value = -1;
        PostDisplayInput(m_owner, std::move(input));
        event->accept();
    }

    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        if (m_args.empty())
            return;
        const int32_t w = width();
        const int32_t h = height();
        std::vector<uint32_t> pixels(size_t(w) * size_t(h), 0);
        std::u16string label;
        QRect labelRect = rect();
        if (m_args[0] == kBufferBarCommand) {
            const std::optional<ZnBufferBarSpec> spec = BufferBarSpecFromArgs(m_args);
            if (!spec || (label = PaintBufferBar(pixels, w, h, ZnPixelRect{0, 0, w, h}, *spec)).empty())
                return;
        } else if (m_args[0] == kControlBarCommand) {
            PaintControlBar(pixels, w, h);
            label.clear();
        } else if (m_args[0] == kStatusIconCommand) {
            PaintIcon(painter);
            return;
        } else if (m_args[0] == kStatusTextCommand) {
            PaintStatusText(painter);
            return;
        } else if (m_args[0] == kPlayerBackgroundCommand) {
            PaintPlayerBackground(pixels, w, h, h);
            label = kPlayerTitle;
            labelRect = QRect(0, 0, w, kPlayerTitleStripHeight);
        } else if (m_args[0] == kCurtainCommand) {
            const ZnCurtainSpec spec = CurtainSpec();
            PaintCurtain(pixels, w, h, spec);
            // Over the title strip (in full screen) it carries its part of the title.
            if (spec.top < kPlayerTitleStripHeight)
                label = kPlayerTitle;
            labelRect = QRect(-spec.left, -spec.top, spec.backgroundWidth, kPlayerTitleStripHeight);
        } else {
            return;
        }
        painter.drawImage(0, 0, OpaqueImage(pixels, w, h));
        if (label.empty())
            return;
        const bool title = m_args[0] == kPlayerBackgroundCommand || m_args[0] == kCurtainCommand;
        painter.setPen(title ? QColor(0x40, 0x40, 0x40) : QColor(Qt::white));
        const QString text =
            title ? painter.fontMetrics().elidedText(ToQString(label), Qt::ElideRight, labelRect.width()) : ToQString(label);
        painter.drawText(labelRect, Qt::AlignCenter | Qt::TextSingleLine, text);
    }

private:
    // {command, left, top, background width, background height}; missing numbers are 0.
    ZnCurtainSpec CurtainSpec() const {
        const auto number = [&](size_t i) { return i < m_args.size() ? ToQString(m_args[i]).toInt() : 0; };
        return ZnCurtainSpec{number(1), number(2), number(3), number(4)};
    }
    // The control bar's colours behind a control at its top (the command's third argument).
    void PaintBarBehind(QPainter& painter) {
        const int32_t top = m_args.size() > 2 ? ToQString(m_args[2]).toInt() : 0;
        std::vector<uint32_t> pixels(size_t(width()) * size_t(height()), 0);
        PaintControlBar(pixels, width(), height(), top);
        painter.drawImage(0, 0, OpaqueImage(pixels, width(), height()));
    }
    // White text, vertically centred, left aligned, cut with an ellipsis.
    void PaintStatusText(QPainter& painter) {
        PaintBarBehind(painter);
        const QString text = m_args.size() > 1 ? ToQString(m_args[1]) : QString();
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(text, Qt::ElideRight, width()));
    }
    // An icon of the resources at its own size, centred, over the control bar's colours.
    void PaintIcon(QPainter& painter) {
        PaintBarBehind(painter);
        const int32_t id = m_args.size() > 1 ? ToQString(m_args[1]).toInt() : 0;
        const std::optional<ZnIcon> icon = LoadLargeIcon(id);
        QPixmap pixmap;
        if (!icon || !pixmap.loadFromData(reinterpret_cast<const uchar*>(icon->png.data()), uint(icon->png.size()), "PNG"))
            return;
        painter.drawPixmap((width() - pixmap.width()) / 2, (height() - pixmap.height()) / 2, pixmap);
    }

    const platform::HWND m_owner;
    const int32_t m_control;
    std::vector<std::u16string> m_args;
};

QWidget* MakePaintedControl(QWidget* parent, platform::HWND owner, const ZnControlSpec& spec) {
    return new CZnQtPaintedControl(parent, owner, spec.id);
}

} // namespace

void RegisterQtPaintedControls() {
    CZnQtDisplayBackend::RegisterControlFactory(ZnControlKind::kPainted, &MakePaintedControl);
}
