/*
 * Tests DesktopNotifier against three bus setups: no reachable session bus, a private bus with no
 * notification service on it, and a private bus where a fake server exports the freedesktop
 * Notifications interface. initTestCase starts a dbus-daemon child and reads the address it
 * prints. That address is shared by the bus tests, which skip when it is empty. main points the
 * session bus address at a path that does not exist, so a default-constructed notifier has nothing
 * to reach. cleanupTestCase asks the daemon to stop, then kills it if it lingers.
 */
#include "duvudado/ui/notify.h"

#include "testkit.h"

#include <QApplication>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#ifdef DUVUDADO_HAVE_DBUS
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QVariantMap>
#endif

using duvudado::notify::DesktopNotifier;

#ifdef DUVUDADO_HAVE_DBUS
// Stands in for the desktop's notification server on a private bus.
class FakeNotificationServer : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Holds the app name, icon, summary, body and desktop-entry hint from the last Notify call, in
    // that order, so the test can check them with one list comparison.
    QStringList seen;

public slots:
    // Exported through ExportAllSlots; QtDBus dispatches the incoming call only when its argument
    // types match these parameters. The returned id is not checked; the test only watches the
    // notifier's answered signal.
    uint Notify(const QString &app, uint replaces, const QString &icon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expire)
    {
        Q_UNUSED(replaces);
        Q_UNUSED(actions);
        Q_UNUSED(expire);
        // A missing desktop-entry hint gives an invalid QVariant, which becomes an empty string
        // here.
        seen = {app, icon, summary, body, hints.value(QStringLiteral("desktop-entry")).toString()};
        return 7;
    }
};
#endif

class TestNotify : public QObject
{
    Q_OBJECT

private:
#ifdef DUVUDADO_HAVE_DBUS
    // Lives for the whole test case, so one daemon serves every bus test.
    QProcess m_daemon;
    QString m_address;
#endif

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
#ifdef DUVUDADO_HAVE_DBUS
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        // Without the executable m_address stays empty and both bus tests skip instead of failing.
        if (daemon.isEmpty())
            return;
        // --nofork keeps the daemon a direct child that QProcess can terminate, and
        // --print-address=1 writes its address to stdout.
        m_daemon.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                QStringLiteral("--print-address=1")});
        // Waits up to 10 s for the first output line; on a timeout the address stays empty and the
        // bus tests skip.
        if (m_daemon.waitForStarted() && m_daemon.waitForReadyRead(10000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
#endif
    }

    void cleanupTestCase()
    {
#ifdef DUVUDADO_HAVE_DBUS
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.terminate();
            // Allows 3 s for a clean exit before killing; the last wait reaps the process either
            // way.
            if (!m_daemon.waitForFinished(3000))
                m_daemon.kill();
            m_daemon.waitForFinished();
        }
#endif
    }

    // No session bus at all (the address points nowhere): nothing is sent,
    // nothing fails, and no answer is waited for.
    void noBusShowsNothing()
    {
        DesktopNotifier notifier;
        QSignalSpy answered(&notifier, &DesktopNotifier::answered);
        // With no bus, notify returns false and answered is never emitted.
        QVERIFY(!notifier.notify(QStringLiteral("Vazud Uduzedar"), QStringLiteral("All done")));
        QCOMPARE(answered.size(), 0);
    }

#ifdef DUVUDADO_HAVE_DBUS
    // A bus, but nothing on it shows notifications: the call goes out and the
    // bus's "no such service" comes back as "not shown", never as an error.
    void busWithoutServerShowsNothing()
    {
        if (m_address.isEmpty())
            QSKIP("no dbus-daemon to make a private bus with");
        // A named connection, so it can be dropped by name at the end; each test uses its own
        // name.
        const QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("empty"));
        QVERIFY(bus.isConnected());
        DesktopNotifier notifier(bus);
        QSignalSpy answered(&notifier, &DesktopNotifier::answered);
        // true only means the call was sent; the reply is asynchronous, hence QTRY_COMPARE.
        QVERIFY(notifier.notify(QStringLiteral("Vazud Uduzedar"), QStringLiteral("All done")));
        QTRY_COMPARE(answered.size(), 1);
        // The service-unknown error reaches the spy as answered(false).
        QCOMPARE(answered.at(0).at(0).toBool(), false);
        QDBusConnection::disconnectFromBus(QStringLiteral("empty"));
    }

    void serverShowsTheNotification()
    {
        if (m_address.isEmpty())
            QSKIP("no dbus-daemon to make a private bus with");
        // Server and client use separate connections, so the call really travels through the
        // daemon.
        QDBusConnection serverBus = QDBusConnection::connectToBus(m_address, QStringLiteral("server"));
        FakeNotificationServer server;
        QVERIFY(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                         QDBusConnection::ExportAllSlots));
        // The object is registered before the name is claimed, so the path can answer as soon as
        // the service appears.
        QVERIFY(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));

        const QDBusConnection bus = QDBusConnection::connectToBus(m_address, QStringLiteral("client"));
        DesktopNotifier notifier(bus);
        QSignalSpy answered(&notifier, &DesktopNotifier::answered);
        // A non-ASCII body checks that the text reaches the server unchanged.
        const QString body = QStringLiteral("全部完成！3 个视频共节省 1.2 GB。");
        QVERIFY(notifier.notify(QStringLiteral("Vazud Uduzedar"), body));
        QTRY_COMPARE(answered.size(), 1);
        QCOMPARE(answered.at(0).at(0).toBool(), true);
        // The summary is expected to be the app name, and the icon and the desktop-entry hint both
        // ICON_NAME.
        QCOMPARE(server.seen, (QStringList{QStringLiteral("Vazud Uduzedar"), duvudado::notify::ICON_NAME,
                                           QStringLiteral("Vazud Uduzedar"), body,
                                           duvudado::notify::ICON_NAME}));
        QDBusConnection::disconnectFromBus(QStringLiteral("client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }
#endif
};

int main(int argc, char **argv)
{
    // The user's session bus must never be reached from a test: the default
    // notifier sees an address with nothing behind it.
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/duvudado-test-bus");
    QApplication app(argc, argv);
    TestNotify test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notify.moc"
