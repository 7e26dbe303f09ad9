/*
 * Checks the crash log writer in two ways. In-process tests call write_crash_log,
 * crash_log_dir_for and the signal-safe time formatter directly and read back what they produce.
 * For real crashes, main re-runs this same executable with a --child-* argument. run_child then
 * installs the handler and dies by a fatal Qt message, an uncaught nested exception or a write
 * through null. In the parent, runChild gathers the exit status, stderr and every crash_*.txt left
 * under a scratch HOME and XDG_DATA_HOME. readLog splits each report into five head lines and a
 * body, and verifyHead checks that head against the version, the clock and the file name's stamp.
 */
#include "duvudado/appinfo.h"
#include "duvudado/crashlog.h"
#include "duvudado/project_config.h"
#include "testkit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>

#include <sys/resource.h>

using namespace duvudado;

namespace {

// ---------------------------------------------------------------- child side
// The test executable re-runs itself with one of these arguments to crash in
// a process of its own.

[[noreturn]] void throw_with_cause()
{
    try {
        throw std::invalid_argument("inner cause");
    } catch (...) {
        // Thrown from inside the catch so std::throw_with_nested keeps the invalid_argument as the
        // nested cause. The exception test expects the runtime_error on the first body line and
        // the inner cause after a "Caused by:" line.
        std::throw_with_nested(std::runtime_error("boom from the child"));
    }
}

// A real invalid write. The undefined-behaviour sanitizer would stop the
// process at this line before the fault happens, so it is told to let this
// one function through: the fault itself is what the test needs.
[[gnu::no_sanitize("undefined")]] void write_through_null()
{
    // The volatile pointer makes the store an access the compiler has to emit, so the child really
    // faults with SIGSEGV.
    volatile int *nowhere = nullptr;
    *nowhere = 42;
}

// install() runs before QCoreApplication exists and before the names are set, so the segfault test
// also shows that the log folder follows names set after installing. The crashing modes never come
// back; an unknown mode returns 2.
int run_child(const QByteArray &mode, int argc, char **argv)
{
    crashlog::install();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(appinfo::APP_NAME);
    QCoreApplication::setOrganizationName(appinfo::ORG_NAME);

    // A zero core limit keeps the deliberate crashes from dumping core; the process still ends by
    // its signal, which the parent checks.
    struct rlimit no_core = {0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);

    if (mode == "--child-qt-fatal") {
        // 250 warnings overflow the 200 lines the report keeps. The fatal test expects warnings 52
        // through 250 (199 lines) and then the fatal line, exactly 200.
        for (int i = 1; i <= 250; ++i)
            qWarning("warning %d", i);
        qFatal("the end");
    } else if (mode == "--child-qt-warning") {
        // Returns normally after one warning, so the parent can show that a warning alone writes
        // no report.
        qWarning("just a warning");
        return 0;
    } else if (mode == "--child-exception") {
        throw_with_cause();
    } else if (mode == "--child-segv") {
        write_through_null();
    }
    return 2;
}

// --------------------------------------------------------------- parent side

struct Child
{
    // A child that timed out keeps these defaults, so the callers' checks of status, code and log
    // count fail instead of hanging.
    QProcess::ExitStatus status = QProcess::NormalExit;
    int code = -1;
    QStringList stderrLines;
    QString crashDir; // where the child's crash logs belong
    QStringList logs; // every crash_*.txt the child left anywhere in its folders
};

// HOME and XDG_DATA_HOME point into the scratch folder, so every place a log could go lies inside
// it. A child still running after 60 s is killed, and the empty Child is returned. The search for
// crash_*.txt covers the whole scratch tree, so a log written in the wrong folder is still counted
// and then fails the comparison with crashDir.
Child runChild(const QString &mode, const QTemporaryDir &dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), dir.filePath(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(QCoreApplication::applicationFilePath(), {mode});
    Child child;
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return child;
    }
    child.status = process.exitStatus();
    child.code = process.exitCode();
    child.stderrLines = QString::fromLocal8Bit(process.readAllStandardError()).split(QLatin1Char('\n'));
    child.crashDir = dir.filePath(QStringLiteral("data/%1/%2/crash_logs").arg(appinfo::ORG_NAME, appinfo::APP_NAME));
    QDirIterator it(dir.path(), {QStringLiteral("crash_*.txt")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        child.logs << it.next();
    return child;
}

struct CrashLog
{
    QStringList head; // version, time, platform, header, rule
    QStringList body;
    bool endsWithOneBreak = false;
};

CrashLog readLog(const QString &path)
{
    QFile file(path);
    CrashLog log;
    if (!file.open(QIODevice::ReadOnly))
        return log;
    const QString text = QString::fromUtf8(file.readAll());
    // True only for a single final newline: "x\n" passes, while "x\n\n" and "x" do not.
    log.endsWithOneBreak = text.endsWith(QLatin1Char('\n')) && !text.endsWith(QStringLiteral("\n\n"));
    QStringList lines = text.split(QLatin1Char('\n'));
    // Splitting "a\nb\n" gives ["a", "b", ""]; dropping the trailing empty string keeps it out of
    // the body comparisons.
    if (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    // A file with fewer than five lines yields a short head, which verifyHead's size check
    // reports. An unreadable file leaves both lists empty.
    log.head = lines.mid(0, 5);
    log.body = lines.mid(5);
    return log;
}

const QString kRule(70, QLatin1Char('-'));

QString noteFor(const QString &path)
{
    return QStringLiteral("[Vazud Uduzedar] Crash log written to: ") + path;
}

// The first lines every crash log starts with; `header` is the fourth.
void verifyHead(const CrashLog &log, const QString &header, const QString &fileName)
{
    QCOMPARE(log.head.size(), 5);
    QCOMPARE(log.head[0], QStringLiteral("Vazud Uduzedar by Morvath v" DUVUDADO_VERSION));
    // Local time with no zone suffix. The 120 s window allows for a slow child.
    const QRegularExpression timeLine(QStringLiteral("^Crashed at: (\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d)$"));
    const auto match = timeLine.match(log.head[1]);
    QVERIFY2(match.hasMatch(), qPrintable(log.head[1]));
    const QDateTime crashedAt = QDateTime::fromString(match.captured(1), Qt::ISODate);
    QVERIFY(qAbs(crashedAt.secsTo(QDateTime::currentDateTime())) < 120);
    // The name's stamp is taken just before the time line (same or previous second).
    const QDateTime named = QDateTime::fromString(fileName, QStringLiteral("'crash_'yyyyMMdd_HHmmss'.txt'"));
    QVERIFY2(named.isValid(), qPrintable(fileName));
    // Example: a name stamped 12:00:00 accepts a time line of 12:00:00 or 12:00:01 and nothing
    // else.
    QVERIFY(named.secsTo(crashedAt) >= 0 && named.secsTo(crashedAt) <= 1);
    QCOMPARE(log.head[2], QStringLiteral("Platform: linux"));
    QCOMPARE(log.head[3], header);
    QCOMPARE(log.head[4], kRule);
    QVERIFY(log.endsWithOneBreak);
}

} // namespace

class TestCrashLog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    void identityStrings()
    {
        QCOMPARE(appinfo::version_string(), QStringLiteral("Vazud Uduzedar by Morvath v" DUVUDADO_VERSION));
        QCOMPARE(appinfo::title_with_emoji(), QStringLiteral("\U0001F3AC Vazud Uduzedar by Morvath"));
        QCOMPARE(appinfo::APP_TITLE, QStringLiteral("Vazud Uduzedar by Morvath"));
        // The label is the link as shown: no scheme, nothing else lost.
        QVERIFY(!appinfo::WEBSITE_LABEL.isEmpty());
        QCOMPARE(QStringLiteral("https://") + appinfo::WEBSITE_LABEL, appinfo::WEBSITE_URL);
    }

    // An in-process write into the default folder. The file must sit directly in crash_log_dir(),
    // a folder named crash_logs, and the two-line body must come back as two lines after the rule.
    void writtenFileFormat()
    {
        const auto path = crashlog::write_crash_log(QStringLiteral("Some header"),
                                                    QStringLiteral("first line\nsecond line"));
        QVERIFY(path);
        const auto dir = crashlog::crash_log_dir();
        QVERIFY(dir);
        QCOMPARE(QFileInfo(*path).absolutePath(), QFileInfo(*dir).absoluteFilePath());
        QCOMPARE(QFileInfo(*dir).fileName(), QStringLiteral("crash_logs"));
        const CrashLog log = readLog(*path);
        verifyHead(log, QStringLiteral("Some header"), QFileInfo(*path).fileName());
        QCOMPARE(log.body, QStringList({"first line", "second line"}));
    }

    // File names have one-second resolution, so two writes in the same second share a path and the
    // second report replaces the first. A pair that straddles a second boundary gets two paths and
    // is retried, up to five times.
    void sameSecondOverwrites()
    {
        // Two writes usually share a second; retry the rare pair that does not.
        for (int attempt = 0; attempt < 5; ++attempt) {
            const auto first = crashlog::write_crash_log(QStringLiteral("first crash"), QStringLiteral("a"));
            const auto second = crashlog::write_crash_log(QStringLiteral("second crash"), QStringLiteral("b"));
            QVERIFY(first && second);
            if (*first != *second)
                continue;
            const CrashLog log = readLog(*second);
            QCOMPARE(log.head.value(3), QStringLiteral("second crash"));
            QCOMPARE(log.body, QStringList{"b"});
            return;
        }
        QFAIL("never wrote twice within one second");
    }

    // The folder rule, tried in order: <appData>/crash_logs, then a dot folder in home when there
    // is no app-data location, then a folder directly in home when the app-data folder cannot be
    // made, and no folder at all when home is unusable too. "blocker" is a plain file, so no path
    // through it can be created.
    void folderRule_data()
    {
        QTest::addColumn<QString>("appData");     // relative to the scratch folder; "" = none
        QTest::addColumn<bool>("homeIsFile");
        QTest::addColumn<QString>("expected");    // relative to the scratch folder; "" = no folder
        QTest::newRow("app data folder") << "appdata" << false << "appdata/crash_logs";
        QTest::newRow("no app-data location") << "" << false << "home/.vazududuzedar/crash_logs";
        QTest::newRow("folder cannot be created") << "blocker/appdata" << false << "home/VazudUduzedar_crash_logs";
        QTest::newRow("nothing can be created") << "blocker/appdata" << true << "";
    }

    void folderRule()
    {
        QFETCH(QString, appData);
        QFETCH(bool, homeIsFile);
        QFETCH(QString, expected);

        QTemporaryDir scratch;
        QFile blocker(scratch.filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly)); // a file where a folder would have to be
        blocker.close();
        // With homeIsFile the home path is the blocker file itself, so the home fallbacks fail as
        // well.
        const QString home = scratch.filePath(homeIsFile ? QStringLiteral("blocker") : QStringLiteral("home"));

        // An empty appData is passed as a null QString, the row with no app-data location.
        const auto dir = crashlog::crash_log_dir_for(appData.isEmpty() ? QString() : scratch.filePath(appData), home);
        if (expected.isEmpty()) {
            QVERIFY(!dir);
        } else {
            QVERIFY(dir);
            QCOMPARE(*dir, scratch.filePath(expected));
            QVERIFY(QFileInfo(*dir).isDir());
        }
    }

    // HOME is a regular file here, so no folder can be made under it. write_crash_log must report
    // that with an empty result rather than by throwing.
    void unwritableFolderWritesNothingAndDoesNotThrow()
    {
        QTemporaryDir scratch;
        const QString fileAsHome = scratch.filePath(QStringLiteral("not-a-folder"));
        QFile file(fileAsHome);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        const QByteArray oldHome = qgetenv("HOME");
        qputenv("HOME", fileAsHome.toUtf8());
        const auto path = crashlog::write_crash_log(QStringLiteral("header"), QStringLiteral("body"));
        // Restored before the check because a failing QVERIFY returns at once and would leave HOME
        // pointing at the file for later tests.
        qputenv("HOME", oldHome);
        QVERIFY(!path);
    }

    // Each row hits a date edge: the epoch at -3600 s lands on 1969-12-31 23:00:00; a leap day,
    // also shifted west into Feb 28; 22:59:59 UTC on Dec 31 at +2 h rolls into the next year; a
    // +5:30 offset carries minutes; and 2100 is a century year that is not a leap year.
    void signalSafeTimeFormatting_data()
    {
        QTest::addColumn<qint64>("when");
        QTest::addColumn<int>("offset");
        QTest::newRow("epoch") << qint64(0) << 0;
        QTest::newRow("before the epoch in local time") << qint64(0) << -3600;
        QTest::newRow("leap day") << qint64(951782400) << 0;           // 2000-02-29 00:00 UTC
        QTest::newRow("leap day, west") << qint64(951782400) << -5 * 3600;
        QTest::newRow("new year, east") << qint64(1704063599) << 2 * 3600; // 2023-12-31 22:59:59 UTC
        QTest::newRow("half-hour zone") << qint64(1714570512) << 5 * 3600 + 1800;
        QTest::newRow("century non-leap") << qint64(4107542400) << 0;   // 2100-03-01
    }

    void signalSafeTimeFormatting()
    {
        QFETCH(qint64, when);
        QFETCH(int, offset);
        // Sized for the fixed formats plus the terminating NUL: crash_YYYYMMDD_HHMMSS.txt is 25
        // characters and YYYY-MM-DDTHH:MM:SS is 19.
        char name[26];
        char iso[20];
        crashlog::detail::format_crash_times(std::time_t(when), offset, name, iso);
        const QDateTime local = QDateTime::fromSecsSinceEpoch(when, Qt::OffsetFromUTC, offset);
        QCOMPARE(QString::fromLatin1(name), local.toString(QStringLiteral("'crash_'yyyyMMdd_HHmmss'.txt'")));
        QCOMPARE(QString::fromLatin1(iso), local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")));
    }

    // The report keeps the last 200 lines: 199 warnings prefixed "[qt] " and then the fatal
    // message prefixed "[FATAL] ". The prefixes belong to the log only. Stderr must still carry
    // every warning unprefixed, and the only bracketed stderr line allowed is the handler's note.
    void fatalQtMessageKeepsLast200Lines()
    {
        QTemporaryDir dir;
        const Child child = runChild(QStringLiteral("--child-qt-fatal"), dir);
        QCOMPARE(child.status, QProcess::CrashExit);
        QCOMPARE(child.code, SIGABRT);
        // One file: the abort() that follows must not add or overwrite a report.
        QCOMPARE(child.logs.size(), 1);
        const QString path = child.logs.first();
        QCOMPARE(QFileInfo(path).absolutePath(), child.crashDir);

        const CrashLog log = readLog(path);
        verifyHead(log, QStringLiteral("Fatal Qt error (native crash)"), QFileInfo(path).fileName());
        QStringList expected;
        for (int i = 52; i <= 250; ++i)
            expected << QStringLiteral("[qt] warning %1").arg(i);
        expected << QStringLiteral("[FATAL] the end");
        QCOMPARE(log.body, expected);

        for (int i = 1; i <= 250; ++i)
            QVERIFY2(child.stderrLines.contains(QStringLiteral("warning %1").arg(i)), qPrintable(QString::number(i)));
        for (const QString &line : child.stderrLines)
            QVERIFY2(!line.startsWith(QLatin1Char('[')) || line.startsWith(QStringLiteral("[Vazud Uduzedar]")),
                     qPrintable(line));
        // note > 0 guarantees there is a line above it, which must be blank. The note must also
        // come before the fatal message's own stderr line.
        const qsizetype note = child.stderrLines.indexOf(noteFor(path));
        QVERIFY(note > 0);
        QCOMPARE(child.stderrLines[note - 1], QString()); // a blank line first
        QVERIFY(note < child.stderrLines.indexOf(QStringLiteral("the end")));
    }

    void warningAloneWritesNoLog()
    {
        QTemporaryDir dir;
        const Child child = runChild(QStringLiteral("--child-qt-warning"), dir);
        QCOMPARE(child.status, QProcess::NormalExit);
        QCOMPARE(child.code, 0);
        QVERIFY(child.logs.isEmpty());
        QVERIFY(child.stderrLines.contains(QStringLiteral("just a warning")));
    }

    // For a nested exception the body holds the outer type and message first, then "Caused by:"
    // and the inner exception as type: message, then a backtrace heading whose first frame is #0.
    void uncaughtExceptionLeavesLogThenPreviousHandlerRuns()
    {
        QTemporaryDir dir;
        const Child child = runChild(QStringLiteral("--child-exception"), dir);
        QCOMPARE(child.status, QProcess::CrashExit);
        QCOMPARE(child.code, SIGABRT);
        QCOMPARE(child.logs.size(), 1);
        const QString path = child.logs.first();
        QCOMPARE(QFileInfo(path).absolutePath(), child.crashDir);

        const CrashLog log = readLog(path);
        verifyHead(log, QStringLiteral("Unhandled exception"), QFileInfo(path).fileName());
        const QString body = log.body.join(QLatin1Char('\n'));
        QVERIFY2(log.body.value(0).contains(QStringLiteral("std::runtime_error"))
                     && log.body.value(0).endsWith(QStringLiteral(": boom from the child")),
                 qPrintable(log.body.value(0)));
        QCOMPARE(log.body.value(1), QStringLiteral("Caused by:"));
        QCOMPARE(log.body.value(2), QStringLiteral("std::invalid_argument: inner cause"));
        QVERIFY(body.contains(QStringLiteral("Backtrace (most recent call first):\n#0 ")));

        // The log is written first, then the standard report still appears.
        const qsizetype note = child.stderrLines.indexOf(noteFor(path));
        QVERIFY(note > 0);
        // After the note, the handler that was in place before must still run, so its "terminate
        // called after throwing" line has to come later. If that line is missing, standard stays
        // -1 and the check fails.
        qsizetype standard = -1;
        for (qsizetype i = 0; i < child.stderrLines.size(); ++i) {
            if (child.stderrLines[i].startsWith(QStringLiteral("terminate called after throwing"))) {
                standard = i;
                break;
            }
        }
        QVERIFY2(standard > note, qPrintable(child.stderrLines.join(QLatin1Char('\n'))));
    }

    // The child must still end by SIGSEGV after writing the report, and the backtrace must name at
    // least one frame in this executable's file.
    void segfaultLeavesLogAndStillDiesBySignal()
    {
        QTemporaryDir dir;
        const Child child = runChild(QStringLiteral("--child-segv"), dir);
        QCOMPARE(child.status, QProcess::CrashExit);
        QCOMPARE(child.code, SIGSEGV);
        QCOMPARE(child.logs.size(), 1);
        const QString path = child.logs.first();
        // The folder follows the names set after install().
        QCOMPARE(QFileInfo(path).absolutePath(), child.crashDir);

        const CrashLog log = readLog(path);
        verifyHead(log, QStringLiteral("Fatal signal SIGSEGV (segmentation fault)"), QFileInfo(path).fileName());
        QVERIFY(!log.body.isEmpty());
        const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
        QVERIFY2(log.body.join(QLatin1Char('\n')).contains(program), "the backtrace names no frame of the program");
        QVERIFY(child.stderrLines.contains(noteFor(path)));
    }
};

int main(int argc, char **argv)
{
    // Child modes are chosen before any QCoreApplication or QTest setup, so the re-launched
    // process only crashes and never runs the test slots.
    if (argc >= 2 && QByteArray(argv[1]).startsWith("--child-"))
        return run_child(QByteArray(argv[1]), argc, argv);
    QCoreApplication app(argc, argv);
    TestCrashLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashlog.moc"
