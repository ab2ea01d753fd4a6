#include "ui/qt/ZnQtListColumns.h"

#include <QEvent>
#include <QHeaderView>
#include <QTreeWidget>
#include <QVariant>

#include <algorithm>

namespace {

constexpr const char* kOwnerSized = "velmoraOwnerSized";
// The owner's widths, and whether its columns are raised to their values too.
constexpr const char* kOwnerWidths = "velmoraOwnerWidths";
constexpr const char* kFitValues = "velmoraFitValues";
// The width this code last gave each column: a column at another width was sized by the user.
constexpr const char* kFitted = "velmoraFittedWidths";

// The last column of an owner-sized list: the rest of the list's width, or what
// its title and rows need where that is more.
void FitLastColumn(QTreeWidget& list) {
    QHeaderView* header = list.header();
    const int last = list.columnCount() - 1;
    if (last < 0)
        return;
    int used = 0;
    for (int column = 0; column < last; ++column)
        used += header->isSectionHidden(column) ? 0 : list.columnWidth(column);
    const int needed = std::max(header->sectionSizeHint(last),
                                static_cast<const QAbstractItemView&>(list).sizeHintForColumn(last));
    const bool stretch = needed <= list.viewport()->width() - used;
    if (header->stretchLastSection() != stretch)
        header->setStretchLastSection(stretch);
    if (!stretch && list.columnWidth(last) != needed)
        list.setColumnWidth(last, needed);
}

// Fits the last column again when the list's width changes.
class LastColumnFitter : public QObject {
public:
    explicit LastColumnFitter(QTreeWidget& list) : QObject(&list), m_list(list) { list.installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_list && event->type() == QEvent::Resize)
            FitLastColumn(m_list);
        return false;
    }

private:
    QTreeWidget& m_list;
};

// Every column of an owner-sized list but the last at the owner's width, raised
// to what its title (and, where the owner asked, its values) need; then the last.
// On new rows (`growOnly`) a column only widens: values that change every second
// (a state and its elapsed time) do not make the columns after it jump back and forth.
void FitOwnerColumns(QTreeWidget& list, bool growOnly) {
    const QVariantList widths = list.property(kOwnerWidths).toList();
    const bool values = list.property(kFitValues).toBool();
    QHeaderView* header = list.header();
    const int last = list.columnCount() - 1;
    for (int column = 0; column < int(widths.size()) && column < last; ++column) {
        int width = std::max(widths[column].toInt(), header->sectionSizeHint(column));
        if (values)
            width = std::max(width, static_cast<const QAbstractItemView&>(list).sizeHintForColumn(column));
        if (growOnly)
            width = std::max(width, list.columnWidth(column));
        if (list.columnWidth(column) != width)
            list.setColumnWidth(column, width);
    }
    FitLastColumn(list);
}

} // namespace

void SetOwnerColumnWidths(QTreeWidget& list, const std::vector<int32_t>& widths, bool fitValues) {
    if (!list.property(kOwnerSized).toBool()) {
        list.setProperty(kOwnerSized, true);
        new LastColumnFitter(list);
    }
    QVariantList owner;
    for (const int32_t width : widths)
        owner.append(width);
    list.setProperty(kOwnerWidths, owner);
    list.setProperty(kFitValues, fitValues);
    FitOwnerColumns(list, false);
}

void FitColumnsToRows(QTreeWidget& list) {
    if (list.property(kOwnerSized).toBool()) {
        if (list.property(kFitValues).toBool())
            FitOwnerColumns(list, true);
        else
            FitLastColumn(list);
        return;
    }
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
