#pragma once
// The widths of a list's columns, never narrower than their titles: the owner's
// widths where it gives them, else each column as wide as its title and its
// rows need, until the user sizes it.
#include <cstdint>
#include <vector>

class QTreeWidget;

// The owner's widths (pixels, one per column), each raised to what its title
// needs and, with `fitValues`, to what its rows' values need (a painted column's
// values need no width of their own). The last column takes the rest of the list's
// width, or what its title and rows need where that is more: the list then
// scrolls sideways.
void SetOwnerColumnWidths(QTreeWidget& list, const std::vector<int32_t>& widths, bool fitValues = false);
// After new rows: a list whose owner gives no widths fits each column but the last
// (which takes the rest) to its title and rows, as far as two thirds of the list's
// width; a column the user has sized keeps the user's width. An owner-sized list's
// last column is fitted again to its rows; with `fitValues` every column widens
// to new values (and narrows only with the owner's next widths).
void FitColumnsToRows(QTreeWidget& list);
