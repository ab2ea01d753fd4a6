/*
 * Draws list cells that show a buffer map as a coloured bar with the received share written over
 * it. The delegate made by CreateCellPainterDelegate reads a cell's display text, which is the map
 * itself, and passes it to PaintBufferBarCell with its own image cache. That function gets the
 * composed pixels from the cache, so the cells drawn by one delegate share one cache.
 */
#include "ui/qt/ZnQtCellPainters.h"

#include "ui/ZnBufferBar.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QRect>
#include <QStyledItemDelegate>

namespace {

QString ToQString(std::u16string_view text) { return QString::fromUtf16(text.data(), qsizetype(text.size())); }

class BufferBarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const QString text = index.data(Qt::DisplayRole).toString();
        if (text.isEmpty()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        const std::u16string map(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
        PaintBufferBarCell(*painter, option.rect, map, option.font, m_cache);
    }

private:
    mutable CZnBufferBarImageCache m_cache;
};

} // namespace

void PaintBufferBarCell(QPainter& painter, const QRect& cell, std::u16string_view map, const QFont& font,
                        CZnBufferBarImageCache& cache) {
    const QRect inner = cell.adjusted(1, 1, -1, -1);
    if (inner.width() <= 0 || inner.height() <= 0 || map.empty())
        return;
    std::vector<uint32_t> pixels = cache.Compose(map, inner.width(), inner.height());
    if (pixels.empty())
        return;
    // QImage::Format_RGB32 expects the top byte of a pixel to be 0xFF, so 0x00404040 becomes
    // 0xFF404040 before the image is built.
    for (uint32_t& pixel : pixels)
        pixel |= 0xFF000000u;
    // The image only borrows the pixel buffer, so the vector has to outlive the drawImage call.
    const QImage image(reinterpret_cast<const uchar*>(pixels.data()), inner.width(), inner.height(),
                       qsizetype(inner.width()) * 4, QImage::Format_RGB32);
    painter.save();
    painter.drawImage(inner.topLeft(), image);
    if (const std::u16string share = FormatBufferShare(map); !share.empty()) {
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, ToQString(share));
    }
    painter.restore();
}

QAbstractItemDelegate* CreateCellPainterDelegate(std::u16string_view name, QObject* parent) {
    if (name == u"BufferBar")
        return new BufferBarDelegate(parent);
    return nullptr;
}
