#include "ui/qt/ZnQtValue.h"

#include <QHelpEvent>
#include <QPalette>
#include <QToolTip>

CZnQtValue::CZnQtValue(QWidget* parent) : QLineEdit(parent) {
    setReadOnly(true);
    setFrame(false);
    // Drawn as the page's text, not as a field to type in.
    QPalette shown = palette();
    shown.setColor(QPalette::Base, shown.color(QPalette::Window));
    setPalette(shown);
    setFocusPolicy(Qt::ClickFocus);
}

void CZnQtValue::SetValue(const QString& text) {
    setText(text);
    setCursorPosition(0);
}

bool CZnQtValue::event(QEvent* event) {
    // The whole text as the tip while it does not fit (a tip of the owner's wins).
    if (event->type() == QEvent::ToolTip && toolTip().isEmpty() &&
        fontMetrics().horizontalAdvance(text()) > contentsRect().width() - 4) {
        QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
        return true;
    }
    return QLineEdit::event(event);
}
