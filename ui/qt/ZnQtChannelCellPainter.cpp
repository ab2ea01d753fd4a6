/*
 * Turns a decoded channel cell into drawn pixels and text. PaintChannelCell picks an inner
 * rectangle and a text rectangle by the cell's kind, has the bar composed into a pixel vector,
 * then draws that through ImageOf and puts the text over it. CellColors supplies the row colours
 * that the level kinds need; the progress kind draws its text in white whatever the row's state.
 */
#include "ui/qt/ZnQtChannelCellPainter.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPalette>

#include <cstring>

namespace {

constexpr int kProgressInset = 1;
constexpr int kLevelInset = 2;
constexpr int kBarHeight = 10;

// Copies the pixels row by row into an image that owns its memory, so the result does not depend
// on the vector afterwards. The vector must hold at least width times height values.
QImage ImageOf(const std::vector<uint32_t>& pixels, int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + size_t(y) * size_t(width), size_t(width) * 4);
    return image;
}

} // namespace

ZnCellColors CellColors(bool selected, bool focused) {
    const QPalette palette = QApplication::palette();
    if (selected && focused)
        return {palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText)};
    if (selected)
        return {palette.color(QPalette::Button), palette.color(QPalette::ButtonText)};
    return {palette.color(QPalette::Base), palette.color(QPalette::Text)};
}

bool PaintChannelCell(QPainter& painter, const QRect& cell, const ZnPaintedCell& spec, const ZnCellColors& colors,
                      const QFont& font, CZnBarStripCache& cache) {
    std::vector<uint32_t> pixels;
    QRect inner;
    QRect textRect;
    QColor textColor;
    if (spec.kind == ZnPaintedCell::Kind::kProgress) {
        inner = cell.adjusted(kProgressInset, kProgressInset, -kProgressInset, -kProgressInset);
        if (inner.isEmpty() || !PaintProgressBar(pixels, inner.width(), inner.height(), spec.map, cache))
            return false;
        textRect = inner;
        textColor = Qt::white;
    } else if (spec.kind == ZnPaintedCell::Kind::kQuality || spec.kind == ZnPaintedCell::Kind::kAudience) {
        inner = cell.adjusted(kLevelInset, kLevelInset, -kLevelInset, -kLevelInset);
        const bool quality = spec.kind == ZnPaintedCell::Kind::kQuality;
        const int32_t level = spec.value < 0 ? -spec.value : spec.value;
        if (inner.isEmpty() || !PaintLevelBar(pixels, inner.width(), inner.height(), level, quality ? 100 : 10,
                                              spec.value < 0, colors.background.rgb() & 0xFFFFFF))
            return false;
        // The text keeps clear of the lowest kBarHeight rows: an inner height of 26 leaves 16 for
        // the word, and a height of 10 or less leaves 0.
        textRect = QRect(inner.left(), inner.top(), inner.width(), std::max(inner.height() - kBarHeight, 0));
        textColor = colors.text;
    } else {
        return false;
    }
    painter.save();
    painter.drawImage(inner.topLeft(), ImageOf(pixels, inner.width(), inner.height()));
    painter.setFont(font);
    painter.setPen(textColor);
    painter.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine,
                     QString::fromUtf16(spec.text.data(), qsizetype(spec.text.size())));
    painter.restore();
    return true;
}
