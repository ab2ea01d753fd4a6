#pragma once
// A read-only value the user can select and copy (a channel's link, its source):
// a frameless line that shows its beginning, scrolls to the rest as the user
// selects, and gives the whole text as the tip over it while it does not fit.
// Its text is the owner's; the user changes nothing.
#include <QLineEdit>

class CZnQtValue : public QLineEdit {
public:
    explicit CZnQtValue(QWidget* parent);
    // The owner's text, shown from its beginning.
    void SetValue(const QString& text);

protected:
    bool event(QEvent* event) override;
};
