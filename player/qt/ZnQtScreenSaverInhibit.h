#pragma once
// Holds the desktop's screen saver off through its inhibit interface on the
// session bus (org.freedesktop.ScreenSaver Inhibit and UnInhibit). Without a
// session bus or without the service it does nothing and says nothing. The
// calls do not wait: a cookie that comes back after the hold was let go, or
// after the holder is gone, is handed back at once.
#include <QString>

#include <memory>

class CZnQtScreenSaverInhibit {
public:
    // `address` empty: the session bus of the desktop; else the bus at that
    // address (tests run a private one).
    explicit CZnQtScreenSaverInhibit(const QString& address = QString());
    ~CZnQtScreenSaverInhibit();
    CZnQtScreenSaverInhibit(const CZnQtScreenSaverInhibit&) = delete;
    CZnQtScreenSaverInhibit& operator=(const CZnQtScreenSaverInhibit&) = delete;

    void SetInhibited(bool on);
    bool IsInhibited() const;

    // What an answer on its way still needs once the holder is gone.
    struct State;

private:
    std::shared_ptr<State> m_state;
};
