/*
 * Sends a desktop notification by calling the freedesktop Notify method over a D-Bus connection,
 * and reports the server's answer later through answered. Without D-Bus support built in, notify
 * does nothing and returns false.
 */
#include "duvudado/ui/notify.h"

#include "duvudado/appinfo.h"

#ifdef DUVUDADO_HAVE_DBUS
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#endif

namespace duvudado::notify {

#ifdef DUVUDADO_HAVE_DBUS

DesktopNotifier::DesktopNotifier(QObject *parent)
    : DesktopNotifier(QDBusConnection::sessionBus(), parent)
{
}

DesktopNotifier::DesktopNotifier(const QDBusConnection &bus, QObject *parent)
    : QObject(parent), m_bus(bus)
{
}

bool DesktopNotifier::notify(const QString &summary, const QString &body)
{
    if (!m_bus.isConnected())
        return false;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), ICON_NAME}};
    // Arguments in Notify's order: application name, 0 so a new notification is made rather than
    // one replaced, icon, summary, body, no actions, hints, and the expiry.
    call << appinfo::APP_NAME << quint32(0) << ICON_NAME << summary << body << QStringList{}
         << hints << qint32(EXPIRE_MS);
    // Asked without waiting: a missing server answers with an error later,
    // and the window thread never stands still for the bus.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        // The reply is read before deleteLater. The watcher is parented to the notifier, so it
        // also goes if the notifier is destroyed first.
        const QDBusPendingReply<quint32> reply = *w;
        w->deleteLater();
        emit answered(!reply.isError());
    });
    return true;
}

#else

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent) {}

bool DesktopNotifier::notify(const QString &, const QString &)
{
    return false;
}

#endif

} // namespace duvudado::notify
