#pragma once
// Painting of the channel manager's painted cells with a QPainter: the bar
// composed by ZnChannelCells in the cell's inner rectangle, then its text on top
// (the fill percentage in white, or the level's word in the row's text colour).
// Pure: the painter, the cell's rectangle and what to draw; the display calls it
// for list cells whose text decodes as a painted cell, and tests call it on a QImage.
#include "ui/ZnChannelCells.h"

#include <QColor>
#include <QFont>
#include <QRect>

class QPainter;

struct ZnCellColors {
    QColor background;  // of a level cell: highlight, button face or window
    QColor text;
};
// The row's colours: highlight when selected in a focused list, button face when
// selected without focus, the window's otherwise.
ZnCellColors CellColors(bool selected, bool focused);

// False when nothing was painted (an empty inner rectangle): the cell then keeps
// the default drawing.
bool PaintChannelCell(QPainter& painter, const QRect& cell, const ZnPaintedCell& spec, const ZnCellColors& colors,
                      const QFont& font, CZnBarStripCache& cache);
