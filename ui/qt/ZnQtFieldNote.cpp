#include "ui/qt/ZnQtFieldNote.h"

#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>

#include <algorithm>

namespace {

class CZnQtFieldNote : public QLabel {
public:
    explicit CZnQtFieldNote(QWidget* window) : QLabel(window) {
        setObjectName(QString::fromLatin1(kQtFieldNoteName));
        setWordWrap(true);
        setMargin(4);
        setAutoFillBackground(true);
        setFrameShape(QFrame::Box);
        QPalette colours = palette();
        colours.setColor(QPalette::Window, QColor(0xff, 0xf4, 0xf4));
        colours.setColor(QPalette::WindowText, QColor(0xb0, 0x00, 0x00));
        setPalette(colours);
    }

    void Attach(QWidget* field, const QString& text) {
        Detach();
        m_field = field;
        setText(text);
        field->installEventFilter(this);
        const auto gone = [this] { Detach(), hide(); };
        if (auto* edit = qobject_cast<QLineEdit*>(field))
            m_edited = connect(edit, &QLineEdit::textEdited, this, gone);
        else if (auto* combo = qobject_cast<QComboBox*>(field))
            m_edited = connect(combo, &QComboBox::editTextChanged, this, gone);
        else if (auto* lines = qobject_cast<QPlainTextEdit*>(field))
            m_edited = connect(lines, &QPlainTextEdit::textChanged, this, gone);
        Place();
        show();
        raise();
    }

    void Detach() {
        disconnect(m_edited);
        if (m_field)
            m_field->removeEventFilter(this);
        m_field = nullptr;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_field && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            Place();
        return QLabel::eventFilter(watched, event);
    }
    void mousePressEvent(QMouseEvent*) override {
        Detach();
        hide();
    }

private:
    // Under the field, as wide as it; above it when the window ends first.
    void Place() {
        if (!m_field)
            return;
        QWidget* window = parentWidget();
        const QPoint corner = m_field->mapTo(window, QPoint(0, 0));
        const int width = std::max(m_field->width(), 160);
        const int height = heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height();
        int y = corner.y() + m_field->height() + 1;
        if (y + height > window->height())
            y = std::max(0, corner.y() - height - 1);
        setGeometry(std::min(corner.x(), std::max(0, window->width() - width)), y, width, height);
    }

    QPointer<QWidget> m_field;
    QMetaObject::Connection m_edited;
};

} // namespace

void ShowQtFieldNote(QWidget* field, const QString& text) {
    if (!field)
        return;
    QWidget* window = field->window();
    auto* note = dynamic_cast<CZnQtFieldNote*>(
        window->findChild<QLabel*>(QString::fromLatin1(kQtFieldNoteName), Qt::FindDirectChildrenOnly));
    if (text.isEmpty()) {
        if (note) {
            note->Detach();
            note->hide();
        }
        return;
    }
    if (!note)
        note = new CZnQtFieldNote(window);
    note->Attach(field, text);
    field->setFocus(Qt::OtherFocusReason);
}
