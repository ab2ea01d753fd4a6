#pragma once
// A window's static text. One with room for two lines or more wraps its words;
// a one-line text wider than its place (a channel link, a long path) shows its
// beginning and end with "…" between, and the whole text as the tip over it, never
// a text silently cut at the edge. Its text stays the whole text.
#include <QLabel>

class CZnQtLabel : public QLabel {
public:
    CZnQtLabel(const QString& text, QWidget* parent, int templateHeight);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool Elided() const;
};
