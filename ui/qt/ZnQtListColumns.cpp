#include "ui/qt/ZnQtListColumns.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVariant>

#include <algorithm>

namespace {

constexpr const char* kOwnerSized = "velmoraOwnerSized";
// The width this code last gave each column: a column at another width was sized by the user.
constexpr const char* kFitted = "velmoraFittedWidths";

} // namespace

void SetOwnerColumnWidths(QTreeWidget& list, const std::vector<int32_t>& widths) {
    list.setProperty(kOwnerSized, true);
    QHeaderView* header = list.header();
    for (int column = 0; column < int(widths.size()) && column < list.columnCount(); ++column)
        list.setColumnWidth(column, std::max(widths[size_t(column)], header->sectionSizeHint(column)));
}

void FitColumnsToRows(QTreeWidget& list) {
    if (list.property(kOwnerSized).toBool())
        return;
    QHeaderView* header = list.header();
    QVariantList fitted = list.property(kFitted).toList();
    const int limit = std::max(list.viewport()->width() * 2 / 3, 40);
    const int last = list.columnCount() - (header->stretchLastSection() ? 1 : 0);
    for (int column = 0; column < last; ++column) {
        if (column < fitted.size() && fitted[column].toInt() != list.columnWidth(column))
            continue;  // the user's width
        // QTreeView hides its override; the view's own is public and dispatches to it.
        const int rows = static_cast<const QAbstractItemView&>(list).sizeHintForColumn(column);
        const int needed = std::min(std::max(rows, header->sectionSizeHint(column)), limit);
        if (needed != list.columnWidth(column))
            list.setColumnWidth(column, needed);
        while (fitted.size() <= column)
            fitted.append(-1);
        fitted[column] = list.columnWidth(column);
    }
    list.setProperty(kFitted, fitted);
}
