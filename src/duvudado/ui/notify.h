#pragma once

#include <QObject>
#include <QString>

#ifdef DUVUDADO_HAVE_DBUS
#include <QDBusConnection>
#endif

// A word from the desktop when a run ends while the user looks elsewhere: a
// freedesktop notification sent over the session bus. Where there is no bus
// or nothing on it shows notifications, nothing is shown and nothing fails;
// the window has already said it all.
namespace duvudado::notify {

// The icon the desktop entry names, shown beside the notification.
inline const QString ICON_NAME = QStringLiteral("vazud-uduzedar");
// How long the notification stays, milliseconds (-1: the server decides).
inline constexpr int EXPIRE_MS = -1;

class DesktopNotifier final : public QObject
{
    Q_OBJECT
public:
    // On the user's session bus.
    explicit DesktopNotifier(QObject *parent = nullptr);
#ifdef DUVUDADO_HAVE_DBUS
    // On a bus of the caller's choosing (a test's private bus).
    DesktopNotifier(const QDBusConnection &bus, QObject *parent = nullptr);
#endif
    Q_DISABLE_COPY_MOVE(DesktopNotifier)

    // Sends without waiting for the answer. False when there is no bus to
    // send it on (nothing happens then); true when it went out, the answer
    // then comes by `answered`.
    bool notify(const QString &summary, const QString &body);

signals:
    // The server's answer: shown (it gave the notification a number), or not
    // (no server, or it refused).
    void answered(bool shown);

private:
#ifdef DUVUDADO_HAVE_DBUS
    QDBusConnection m_bus;
#endif
};

} // namespace duvudado::notify
