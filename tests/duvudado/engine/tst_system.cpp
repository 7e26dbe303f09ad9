/*
 * Checks the power and summary helpers of the system module: which program and arguments each OS
 * gets for sleep and shutdown, that the power actions start their command without waiting for it,
 * that a missing command is ignored, and how the one-line machine summary is assembled. The tests
 * that run a power action replace PATH with a temporary folder. That folder holds at most a
 * recording systemctl script. The fixture restores PATH when it is destroyed, so it must outlive
 * every call that could look a command up.
 */
#include "duvudado/engine/system.h"
#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

using namespace duvudado;

namespace {

// A PATH holding only a folder of stand-in power commands, so that no real
// power command can ever be reached from these tests.
class FakePowerCommands
{
public:
    // PATH is saved in the initializer list, before it is replaced below, so the destructor can
    // put back the caller's value.
    explicit FakePowerCommands(bool withSystemctl) : m_oldPath(qgetenv("PATH"))
    {
        if (withSystemctl) {
            QFile script(m_dir.filePath(QStringLiteral("systemctl")));
            script.open(QIODevice::WriteOnly);
            // Shell built-ins only: the PATH below holds nothing else.
            script.write("#!/bin/sh\nprintf '%s\\n' \"$*\" >> \"${0%/*}/calls.tmp\"\n");
            script.close();
            // Without the owner execute bit, neither the shell nor QStandardPaths::findExecutable
            // would treat the script as a program.
            script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        qputenv("PATH", m_dir.path().toUtf8());
    }
    // The destructor body runs before m_dir removes the folder, so PATH is restored while the
    // folder still exists.
    ~FakePowerCommands() { qputenv("PATH", m_oldPath); }

    QString dir() const { return m_dir.path(); }
    // Each line is one call's arguments. A missing calls.tmp means no call has happened yet and
    // gives an empty list, which is why the test polls this.
    QStringList calls() const
    {
        QFile file(m_dir.filePath(QStringLiteral("calls.tmp")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldPath;
};

} // namespace

class TestSystem : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    void powerCommands_data()
    {
        QTest::addColumn<int>("os");
        QTest::addColumn<bool>("shutdown");
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        // The OS enum goes through an int column and is cast back in powerCommands.
        const int win = int(tools::Os::Windows), mac = int(tools::Os::MacOS), other = int(tools::Os::Other);
        QTest::newRow("windows sleep") << win << false << "rundll32.exe"
                                       << QStringList{"powrprof.dll,SetSuspendState", "0,1,0"};
        QTest::newRow("windows shutdown") << win << true << "shutdown" << QStringList{"/s", "/t", "5"};
        QTest::newRow("mac sleep") << mac << false << "pmset" << QStringList{"sleepnow"};
        QTest::newRow("mac shutdown") << mac << true << "osascript"
                                      << QStringList{"-e", "tell app \"System Events\" to shut down"};
        QTest::newRow("other sleep") << other << false << "systemctl" << QStringList{"suspend"};
        QTest::newRow("other shutdown") << other << true << "systemctl" << QStringList{"poweroff"};
    }

    // Only the command description is compared here; nothing is started.
    void powerCommands()
    {
        QFETCH(int, os);
        QFETCH(bool, shutdown);
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        const system::Command command =
            shutdown ? system::shutdown_command(tools::Os(os)) : system::sleep_command(tools::Os(os));
        QCOMPARE(command.program, program);
        QCOMPARE(command.arguments, arguments);
    }

    void powerActionsStartTheCommand_data()
    {
        QTest::addColumn<bool>("shutdown");
        QTest::addColumn<QString>("recorded");
        QTest::newRow("sleep") << false << "suspend";
        QTest::newRow("shutdown") << true << "poweroff";
    }

    void powerActionsStartTheCommand()
    {
        QFETCH(bool, shutdown);
        QFETCH(QString, recorded);
        if (tools::current_os() != tools::Os::Other)
            QSKIP("the stand-in is a systemctl");

        FakePowerCommands fakes(true);
        // Never reach a real power command, whatever else went wrong.
        QCOMPARE(QStandardPaths::findExecutable(QStringLiteral("systemctl")),
                 QDir(fakes.dir()).filePath(QStringLiteral("systemctl")));

        QElapsedTimer timer;
        timer.start();
        // The 2000 ms bound catches a power action that blocks until its command ends. The
        // script's record is then polled for up to 10 s, for example "poweroff" for shutdown.
        shutdown ? system::shutdown_computer() : system::sleep_computer();
        QVERIFY2(timer.elapsed() < 2000, "the power action waited for its command");
        QTRY_COMPARE_WITH_TIMEOUT(fakes.calls(), QStringList{recorded}, 10000);
    }

    // The PATH holds only an empty folder, so this passes as long as neither call throws or
    // crashes.
    void missingCommandIsIgnored()
    {
        FakePowerCommands nothing(false);
        QVERIFY(QStandardPaths::findExecutable(QStringLiteral("systemctl")).isEmpty());
        system::sleep_computer();
        system::shutdown_computer();
    }

    // The rows show the rules: items are joined by " · ", an empty or architecture-equal processor
    // is dropped, an empty architecture is dropped, cores read "N CPU cores", and the Qt text
    // comes last.
    void composeSummary_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("release");
        QTest::addColumn<QString>("arch");
        QTest::addColumn<QString>("processor");
        QTest::addColumn<int>("cores");
        QTest::addColumn<QString>("expected");
        QTest::newRow("everything")
            << "Linux" << "6.1.0-18-amd64" << "x86_64" << "AMD Ryzen 7 5800X 8-Core Processor" << 16
            << QStringLiteral("Linux 6.1.0-18-amd64 \u00B7 x86_64 \u00B7 AMD Ryzen 7 5800X 8-Core Processor"
                              " \u00B7 16 CPU cores \u00B7 Qt 6.4.2");
        QTest::newRow("processor same as architecture")
            << "Linux" << "6.1.0" << "x86_64" << "x86_64" << 2
            << QStringLiteral("Linux 6.1.0 \u00B7 x86_64 \u00B7 2 CPU cores \u00B7 Qt 6.4.2");
        QTest::newRow("no processor description")
            << "Darwin" << "23.1.0" << "arm64" << "" << 8
            << QStringLiteral("Darwin 23.1.0 \u00B7 arm64 \u00B7 8 CPU cores \u00B7 Qt 6.4.2");
        QTest::newRow("no architecture")
            << "Windows" << "10" << "" << "Intel64 Family 6" << 4
            << QStringLiteral("Windows 10 \u00B7 Intel64 Family 6 \u00B7 4 CPU cores \u00B7 Qt 6.4.2");
    }

    void composeSummary()
    {
        QFETCH(QString, name);
        QFETCH(QString, release);
        QFETCH(QString, arch);
        QFETCH(QString, processor);
        QFETCH(int, cores);
        QFETCH(QString, expected);
        QCOMPARE(system::compose_summary(name, release, arch, processor, cores, QStringLiteral("Qt 6.4.2")),
                 expected);
    }

    // On the real machine: the OS name must come first on Linux, the core count must match
    // QThread::idealThreadCount, and the last item must be the runtime Qt version.
    void summaryOfThisMachine()
    {
        QStringList items = system::system_summary().split(QStringLiteral(" \u00B7 "));
        QVERIFY2(items.size() >= 4, qPrintable(items.join(QLatin1Char('|'))));
        if (tools::current_os() == tools::Os::Other)
            QVERIFY(items.first().startsWith(QStringLiteral("Linux ")));
        QVERIFY(items.contains(QStringLiteral("%1 CPU cores").arg(QThread::idealThreadCount())));
        QCOMPARE(items.last(), QStringLiteral("Qt ") + QString::fromLatin1(qVersion()));
        // removeDuplicates returns how many items it dropped, so 0 means no item is repeated.
        QCOMPARE(items.removeDuplicates(), 0);
    }
};

// Builds main around a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestSystem)
#include "tst_system.moc"
