/*
 * Draws a label's text shortened in the middle when its single line does not fit; Elided decides
 * this for both the painting and the tip.
 */
#include "ui/qt/ZnQtLabel.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

CZnQtLabel::CZnQtLabel(const QString& text, QWidget* parent, int templateHeight) : QLabel(text, parent) {
    // Two full lines must fit: with a font 16 high, a height of 32 wraps and 31 does not.
    setWordWrap(templateHeight >= 2 * fontMetrics().height());
}

bool CZnQtLabel::Elided() const {
    // Rich text and texts with line breaks are left to QLabel, as one plain line is measured here.
    return !wordWrap() && textFormat() != Qt::RichText && !text().contains(u'\n') &&
           fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

void CZnQtLabel::paintEvent(QPaintEvent* event) {
    if (!Elided()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
    style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
}

bool CZnQtLabel::event(QEvent* event) {
    // The whole text as the tip while it does not fit (a tip of the owner's wins).
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && Elided()) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLabel::event(event);
}
