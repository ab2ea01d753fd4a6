/*
 * Keeps the caller's wish and at most one cookie in a State shared by the holder and the callback
 * of the pending call. Turning the hold on sends Inhibit and returns; the callback later stores
 * the cookie, or gives it back if the wish was dropped meanwhile. Turning it off gives back a
 * stored cookie, and destruction takes the same way.
 */
#include "player/qt/ZnQtScreenSaverInhibit.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <cstdint>

struct CZnQtScreenSaverInhibit::State {
    QString connection;  // the bus connection's name; empty when there is no bus
    bool wanted = false;
    bool asking = false;  // an Inhibit call is on its way
    bool holding = false;
    // Has a meaning only while holding is true.
    uint32_t cookie = 0;
};

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QDBusMessage Call(const QString& method) { return QDBusMessage::createMethodCall(kService, kPath, kInterface, method); }

void Release(const QString& connection, uint32_t cookie) {
    QDBusMessage release = Call(QStringLiteral("UnInhibit"));
    release << cookie;
    QDBusConnection(connection).send(release);
}
} // namespace

CZnQtScreenSaverInhibit::CZnQtScreenSaverInhibit(const QString& address) : m_state(std::make_shared<State>()) {
    // connectToBus returns the existing connection when a name is already in use, so the object's
    // address in hex keeps the names of living holders apart.
    QDBusConnection bus = address.isEmpty()
                              ? QDBusConnection::sessionBus()
                              : QDBusConnection::connectToBus(address, QStringLiteral("velmora-screensaver-%1")
                                                                            .arg(quintptr(this), 0, 16));
    if (bus.isConnected())
        m_state->connection = bus.name();
}

CZnQtScreenSaverInhibit::~CZnQtScreenSaverInhibit() { SetInhibited(false); }

bool CZnQtScreenSaverInhibit::IsInhibited() const { return m_state->wanted; }

void CZnQtScreenSaverInhibit::SetInhibited(bool on) {
    State& state = *m_state;
    if (on == state.wanted)
        return;
    // Set before the bus is looked at, so IsInhibited tells the wish even where nothing can be
    // held.
    state.wanted = on;
    if (state.connection.isEmpty())
        return;
    if (!on) {
        if (state.holding)
            Release(state.connection, state.cookie);
        state.holding = false;
        return;  // an answer still on its way is handed back when it comes
    }
    // On, off and on again before the first answer sends one Inhibit: the second on finds asking
    // set, and the answer then finds wanted true and is kept.
    if (state.holding || state.asking)
        return;
    QDBusMessage inhibit = Call(QStringLiteral("Inhibit"));
    inhibit << QStringLiteral("Velmora") << QStringLiteral("Playing a channel");
    state.asking = true;
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection(state.connection).asyncCall(inhibit));
    // The callback owns a share of the state and does not capture the holder, which may be
    // destroyed before the answer comes.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [shared = m_state](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        shared->asking = false;
        const QDBusPendingReply<uint32_t> reply = *call;
        if (reply.isError())
            return;  // no screen saver service: nothing to hold
        if (!shared->wanted) {
            Release(shared->connection, reply.value());
            return;
        }
        shared->cookie = reply.value();
        shared->holding = true;
    });
}
