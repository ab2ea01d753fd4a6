#pragma once
// Cells of list views that are drawn rather than written: pure painting
// functions (a painter, the cell's rectangle, what to draw) that the display's
// lists call, and that tests call into an image.
#include <string>
#include <string_view>

class CZnBufferBarImageCache;
class QAbstractItemDelegate;
class QFont;
class QObject;
class QPainter;
class QRect;

// The buffer bar of a connection: the cell less 1 pixel on every side holds the
// runs of the buffer map in their colours, a 0x404040 frame and, when some block
// is received, the share of received blocks in white, centred. Nothing for an
// empty cell or an empty map.
void PaintBufferBarCell(QPainter& painter, const QRect& cell, std::u16string_view map, const QFont& font,
                        CZnBufferBarImageCache& cache);

// A list column's delegate for the painter of that name; null for an unknown name.
QAbstractItemDelegate* CreateCellPainterDelegate(std::u16string_view name, QObject* parent);
