/*
 * Exercises the tools layer: finding ffmpeg and ffprobe, resolving resource paths, capability
 * probes and which of their answers are remembered, parsing hwaccel listings, and tools::run with
 * its options, child priority, time limits and stop or pause supervision. BesideExecutable places
 * fake programs next to the test executable and removes them afterwards. Control stands in for a
 * worker's child control. PathOverride swaps PATH for one scope. init and cleanup forget
 * remembered tool answers, so every test starts with a fresh search, and many tests set the
 * output, exit code and recorded calls of testkit::FakeTools' fake ffmpeg.
 */
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/tools.h"
#include "testkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

using namespace duvudado;

namespace {

// Files a test puts beside its own executable; removed again whatever the outcome.
class BesideExecutable
{
public:
    // Removes paths in reverse order of placing. A parent folder that place() created is recorded
    // before its child, so the child goes first. Folders are removed with their contents.
    ~BesideExecutable()
    {
        for (auto it = m_paths.crbegin(); it != m_paths.crend(); ++it) {
            if (QFileInfo(*it).isDir())
                QDir(*it).removeRecursively();
            else
                QFile::remove(*it);
        }
    }

    // Creates `relative` under the executable's folder, either as a folder or as a tiny script
    // that exits 0. A missing parent folder is created and recorded so the destructor removes it
    // too. A parent that already existed is not recorded and is left alone.
    QString place(const QString &relative, bool as_folder = false)
    {
        const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(relative);
        const QString parent = QFileInfo(path).absolutePath();
        if (!QFileInfo::exists(parent)) {
            QDir().mkpath(parent);
            m_paths << parent;
        }
        if (as_folder) {
            QDir().mkpath(path);
        } else {
            QFile file(path);
            file.open(QIODevice::WriteOnly);
            file.write("#!/bin/sh\nexit 0\n");
            file.close();
            // Owner read, write and execute, so the script can run as the fake ffmpeg that
            // findsFfmpeg expects to be chosen.
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        }
        m_paths << path;
        return path;
    }

private:
    QStringList m_paths;
};

// A job's control as the worker keeps one: it records the children it is
// told about and answers "stop" and "frozen" as the test sets them.
class Control final : public tools::ChildControl
{
public:
    // The test sets stop and frozen, stop possibly from another thread, hence the atomics. started
    // and ended keep the last pids that tools::run reported.
    std::atomic<bool> stop{false};
    std::atomic<bool> frozen{false};
    std::atomic<qint64> started{0};
    std::atomic<qint64> ended{0};

    void child_started(qint64 pid) override { started = pid; }
    void child_ended(qint64 pid) override { ended = pid; }
    bool stop_requested() const override { return stop; }
    // Ignores the pid: while frozen is set, every child counts as suspended.
    bool suspended(qint64) const override { return frozen; }
};

// Replaces PATH for its own lifetime and puts the saved value back in its destructor.
class PathOverride
{
public:
    explicit PathOverride(const QString &path)
        : m_old(qgetenv("PATH"))
    {
        qputenv("PATH", path.toUtf8());
    }
    ~PathOverride() { qputenv("PATH", m_old); }

private:
    QByteArray m_old;
};

} // namespace

class TestTools : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }
    void init() { tools::forget_cached_answers(); }
    void cleanup() { tools::forget_cached_answers(); }

    void appDirIsTheExecutableFolder() { QCOMPARE(tools::app_dir(), QCoreApplication::applicationDirPath()); }

    // Search order of resource_path: a compiled-in ":/" resource wins, then the source tree. When
    // neither has the file, a path beside the executable is returned even though nothing is there.
    void resourcePath_data()
    {
        QTest::addColumn<QStringList>("parts");
        QTest::addColumn<QString>("expected");
        QTest::newRow("compiled resource first")
            << QStringList{"assets", "icon.png"} << QStringLiteral(":/assets/icon.png");
        QTest::newRow("source tree when not compiled in")
            << QStringList{"tests", "fixtures", "fake_tool.sh"}
            << QStringLiteral(DUVUDADO_SOURCE_DIR "/tests/fixtures/fake_tool.sh");
        QTest::newRow("beside the executable when found nowhere")
            << QStringList{"assets", "no-such-file.png"}
            << QCoreApplication::applicationDirPath() + QStringLiteral("/assets/no-such-file.png");
    }

    void resourcePath()
    {
        QFETCH(QStringList, parts);
        QFETCH(QString, expected);
        QCOMPARE(tools::resource_path(parts), expected);
    }

    // Each row says which copies to place and which one ffmpeg_path must pick. The order is bin/
    // first, then the executable's folder, then PATH. A folder named ffmpeg inside bin/ is passed
    // over.
    void findsFfmpeg_data()
    {
        QTest::addColumn<bool>("inBin");
        QTest::addColumn<bool>("besideExe");
        QTest::addColumn<bool>("folderInBin");
        QTest::addColumn<QString>("winner");
        QTest::newRow("bin before PATH") << true << false << false << "bin";
        QTest::newRow("bin before the executable's folder") << true << true << false << "bin";
        QTest::newRow("executable's folder before PATH") << false << true << false << "beside";
        QTest::newRow("only on PATH") << false << false << false << "path";
        QTest::newRow("a folder named ffmpeg in bin is no program") << false << false << true << "path";
    }

    void findsFfmpeg()
    {
        QFETCH(bool, inBin);
        QFETCH(bool, besideExe);
        QFETCH(bool, folderInBin);
        QFETCH(QString, winner);

        // The fake ffmpeg from FakeTools is on PATH and wins when nothing fit is placed beside the
        // executable.
        testkit::FakeTools fakes; // a fake ffmpeg first on PATH
        BesideExecutable beside;
        QString binCopy, besideCopy;
        if (inBin)
            binCopy = beside.place(QStringLiteral("bin/ffmpeg"));
        if (folderInBin)
            beside.place(QStringLiteral("bin/ffmpeg"), true);
        if (besideExe)
            besideCopy = beside.place(QStringLiteral("ffmpeg"));

        const QString expected = winner == QLatin1String("bin")      ? binCopy
                                 : winner == QLatin1String("beside") ? besideCopy
                                                                     : fakes.binDir() + QStringLiteral("/ffmpeg");
        // Both sides are made absolute, so different spellings of the same file compare equal.
        QCOMPARE(QFileInfo(tools::ffmpeg_path()).absoluteFilePath(), QFileInfo(expected).absoluteFilePath());
    }

    void findsProgramInstalledLater()
    {
        QTemporaryDir emptyDir;
        PathOverride path(emptyDir.path());

        // Each pair holds a search function and the exact message its FileNotFoundFailure must
        // carry when PATH holds only an empty folder.
        for (const auto &[ask, message] :
             {std::pair{&tools::ffmpeg_path,
                        QStringLiteral("FFmpeg was not found. Place ffmpeg (and ffprobe) in a 'bin' folder "
                                       "next to the app, or install it on your system PATH.")},
              std::pair{&tools::ffprobe_path,
                        QStringLiteral("ffprobe was not found (it ships together with FFmpeg).")}}) {
            try {
                ask();
                QFAIL("a missing program must raise");
            } catch (const FileNotFoundFailure &e) {
                QCOMPARE(e.message(), message);
            }
        }

        // Installed while the program runs: the failed search was not remembered.
        QTemporaryDir later;
        const QString program = later.filePath(QStringLiteral("ffmpeg"));
        QVERIFY(QFile::copy(QStringLiteral(DUVUDADO_FIXTURES_DIR "/fake_tool.sh"), program));
        QFile::setPermissions(program, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Only PATH changes and forget_cached_answers is not called, so finding the program proves
        // the failed search was not remembered.
        qputenv("PATH", later.path().toUtf8());
        QCOMPARE(tools::ffmpeg_path(), program);

        // A successful search is remembered.
        qputenv("PATH", emptyDir.path().toUtf8());
        QCOMPARE(tools::ffmpeg_path(), program);
    }

    void capabilityProbes_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QByteArray>("listing");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("expected");
        QTest::addColumn<QString>("arguments");
        // A name that only begins with libvmaf, such as libvmafx, or libvmaf ending its line both
        // give no. Only " libvmaf" followed by spaces gives yes.
        const QByteArray vmaf = "Filters:\n ... libvmaf           VV->V      Calculate the VMAF.\n";
        const QByteArray vmafx = "Filters:\n ... libvmafx          VV->V      Not the one.\n";
        QTest::newRow("libvmaf listed") << "vmaf" << vmaf << 0 << true << "-hide_banner -filters";
        QTest::newRow("only libvmafx") << "vmaf" << vmafx << 0 << false << "-hide_banner -filters";
        QTest::newRow("libvmaf at line end")
            << "vmaf" << QByteArray(" ... libvmaf\n") << 0 << false << "-hide_banner -filters";
        QTest::newRow("svtav1 listed") << "svtav1" << QByteArray(" V....D libsvtav1   SVT-AV1\n") << 0 << true
                                       << "-hide_banner -encoders";
        QTest::newRow("svtav1 missing") << "svtav1" << QByteArray(" V....D libx265   x265\n") << 0 << false
                                        << "-hide_banner -encoders";
        QTest::newRow("ffmpeg failing says no") << "svtav1" << QByteArray() << 1 << false << "-hide_banner -encoders";
    }

    void capabilityProbes()
    {
        QFETCH(QString, probe);
        QFETCH(QByteArray, listing);
        QFETCH(int, exitCode);
        QFETCH(bool, expected);
        QFETCH(QString, arguments);

        testkit::FakeTools fakes;
        fakes.setStdout(QStringLiteral("ffmpeg"), listing);
        fakes.setExit(QStringLiteral("ffmpeg"), exitCode);
        const auto ask = probe == QLatin1String("vmaf") ? &tools::has_libvmaf : &tools::has_svtav1;
        // Asked twice but run once, since the fake records a single call. A "no" from a failing
        // ffmpeg (exit 1) is kept just like a "yes".
        QCOMPARE(ask(), expected);
        QCOMPARE(ask(), expected);
        QCOMPARE(fakes.calls(QStringLiteral("ffmpeg")), QStringList{arguments});
    }

    // Without ffmpeg every capability is "no"; that "no" is not kept, so
    // once ffmpeg is installed the same process learns what it can do.
    void capabilityProbeWithoutFfmpegSaysNo()
    {
        // Detection is forgotten before the test and again at its end, through the scope guard.
        // Codecs then start with no earlier answers and the fake answers do not reach later tests.
        codecs::forget_detection();
        const auto forgetFakeAnswer = qScopeGuard([] { codecs::forget_detection(); });
        QTemporaryDir later; // on PATH, empty until ffmpeg is installed there
        PathOverride path(later.path());
        QCOMPARE(tools::has_libvmaf(), false);
        QCOMPARE(tools::has_svtav1(), false);
        QCOMPARE(tools::hwaccel_methods(), QStringList());
        QCOMPARE(codecs::hwaccel_decode_flag(), QStringList());
        QCOMPARE(codecs::available_encoders(), QStringList());

        // Installed while the program runs; nothing is forgotten by hand. It
        // needs no PATH of its own: a shell built-in prints its listing.
        QFile program(later.filePath(QStringLiteral("ffmpeg")));
        QVERIFY(program.open(QIODevice::WriteOnly));
        // Uses only printf, a shell built-in, because PATH holds nothing but this folder.
        program.write("#!/bin/sh\nprintf ' ... libvmaf      VV->V   Calculate the VMAF.\\n V....D libsvtav1   "
                      "SVT-AV1\\n'\n");
        program.close();
        program.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        // Nothing was forgotten by hand, so the true answers prove the earlier "no" was not kept.
        QCOMPARE(tools::has_libvmaf(), true);
        QCOMPARE(tools::has_svtav1(), true);
        QVERIFY(codecs::available_encoders().contains(QStringLiteral("svt_av1")));
    }

    void realFfmpegCapabilities()
    {
        QCOMPARE(tools::has_svtav1(), true);
        QCOMPARE(tools::has_libvmaf(), false); // Debian's build leaves libvmaf out
    }

    // Rows for parse_hwaccels: the heading line is dropped, other lines are trimmed (including
    // \r), and blank lines are dropped. Invalid UTF-8 becomes U+FFFD without ending the parse. The
    // literal is split after \xfe so "da" is not read as more hex digits.
    void parseHwaccels_data()
    {
        QTest::addColumn<QByteArray>("output");
        QTest::addColumn<QStringList>("methods");
        QTest::newRow("heading only") << QByteArray("Hardware acceleration methods:\n") << QStringList();
        QTest::newRow("empty") << QByteArray() << QStringList();
        QTest::newRow("methods trimmed, blanks dropped")
            << QByteArray("Hardware acceleration methods:\nvdpau\n  cuda \r\n\n vaapi\n")
            << QStringList{"vdpau", "cuda", "vaapi"};
        QTest::newRow("bad bytes do not stop parsing") << QByteArray("Hardware \xff methods:\nqsv\ncu\xfe"
                                                                     "da\nopencl")
                                                       << QStringList{"qsv", "cu\uFFFDda", "opencl"};
    }

    void parseHwaccels()
    {
        QFETCH(QByteArray, output);
        QFETCH(QStringList, methods);
        QCOMPARE(tools::parse_hwaccels(output), methods);
    }

    // `sh -c` prints each of "$@" followed by "|", and the "sh" argument becomes $0. Spaces, $, ;,
    // backticks and * arrive unchanged, and stdout and stderr stay apart. Exit code 3 comes back
    // in the result instead of being thrown.
    void runPassesArgumentsWithoutShell()
    {
        const tools::RunResult result =
            tools::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                        QStringLiteral("printf '%s|' \"$@\"; printf 'to err' >&2; exit 3"), QStringLiteral("sh"),
                        QStringLiteral("a b"), QStringLiteral("$HOME;`x`"), QStringLiteral("*")});
        QCOMPARE(result.exit_code, 3);
        QCOMPARE(result.out, QByteArray("a b|$HOME;`x`|*|"));
        QCOMPARE(result.err, QByteArray("to err"));
    }

    void runOptions()
    {
        QTemporaryDir dir;
        tools::RunOptions options;
        options.working_dir = dir.path();
        QProcessEnvironment env;
        env.insert(QStringLiteral("ONLY_THIS"), QStringLiteral("value"));
        options.environment = env;
        // environment replaces the child's whole environment, so HOME prints empty. pwd gives the
        // resolved folder, which is why the expected path is canonical.
        const tools::RunResult result = tools::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                    QStringLiteral("pwd; echo \"$ONLY_THIS\"; echo \"[$HOME]\"")},
                                                   options);
        QCOMPARE(result.exit_code, 0);
        QCOMPARE(QString::fromUtf8(result.out),
                 QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("\nvalue\n[]\n"));

        // With capture_output off, both streams come back empty even though the child wrote to
        // each.
        tools::RunOptions quiet;
        quiet.capture_output = false;
        const tools::RunResult discarded = tools::run(
            {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2")}, quiet);
        QCOMPARE(discarded.exit_code, 0);
        QVERIFY(discarded.out.isEmpty());
        QVERIFY(discarded.err.isEmpty());
    }

    // Children run below the program's priority, so a run's encodes never
    // take the cores the window needs.
    void childrenRunBelowTheProgram_data()
    {
        QTest::addColumn<bool>("encodePass");
        QTest::newRow("probes and scores") << false;
        QTest::newRow("encode passes") << true;
    }

    void childrenRunBelowTheProgram()
    {
        QFETCH(bool, encodePass);
        // errno is cleared first because getpriority can legitimately return −1, so only errno
        // shows failure.
        errno = 0;
        const int own = ::getpriority(PRIO_PROCESS, 0);
        QCOMPARE(errno, 0);
        // With no arguments, nice prints the current niceness. It is sent to stderr, which
        // tools::run returns in err and run_pass returns among its lines.
        const QStringList command{QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("nice >&2")};
        QString printed;
        if (encodePass) {
            encoder::Pass pass;
            pass.args = command;
            printed = encoder::run_pass(pass, 1.0, {}).join(QLatin1Char('\n'));
        } else {
            const tools::RunResult result = tools::run(command);
            QCOMPARE(result.exit_code, 0);
            printed = QString::fromUtf8(result.err);
        }
        // Expected niceness is own + CHILD_NICENESS, capped at 19, the highest value nice allows.
        QCOMPARE(printed.trimmed().toInt(), std::min(own + tools::CHILD_NICENESS, 19));
    }

    void runStartFailureRaises()
    {
        // A missing program raises FileNotFoundFailure. An existing file without execute
        // permission, or an empty command, raises Failure.
        QVERIFY_THROWS_EXCEPTION(FileNotFoundFailure, tools::run({QStringLiteral("/no/such/program")}));
        QTemporaryDir dir;
        const QString notExecutable = dir.filePath(QStringLiteral("plain.txt"));
        QFile file(notExecutable);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY_THROWS_EXCEPTION(Failure, tools::run({notExecutable}));
        QVERIFY_THROWS_EXCEPTION(Failure, tools::run({}));
    }

    void runTimeoutKillsChild()
    {
        QTemporaryDir dir;
        const QString pidFile = dir.filePath(QStringLiteral("pid"));
        tools::RunOptions options;
        options.timeout_s = 0.5;
        QElapsedTimer timer;
        timer.start();
        // The script writes its pid and then uses exec to replace itself with sleep, so the pid
        // file names the very process the time limit must kill. The limit is 0.5 s.
        QVERIFY_THROWS_EXCEPTION(TimeoutFailure, tools::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                                                             QStringLiteral("echo $$ > \"$1\"; exec sleep 30"),
                                                             QStringLiteral("sh"), pidFile},
                                                            options));
        QVERIFY2(timer.elapsed() < 10000, "run waited far past its time limit");

        QFile file(pidFile);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const pid_t pid = pid_t(file.readAll().trimmed().toLongLong());
        QVERIFY(pid > 0);
        // Killed and reaped: not even a zombie is left.
        QCOMPARE(::kill(pid, 0), -1);
        QCOMPARE(errno, ESRCH);
    }

    void supervisedRun_data()
    {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("frozen");
        // Columns: the script to run, whether Control reports it frozen, when stop is set (−1
        // never, 0 before the start, otherwise by a thread after that many ms), and the expected
        // outcome.
        QTest::addColumn<int>("stopAfterMs"); // -1: never; 0: before the start
        QTest::addColumn<QString>("outcome"); // "done", "timeout" or "stopped"

        // Well inside the limit even when the machine is busy.
        QTest::newRow("runs to its end") << "sleep 0.05" << false << -1 << "done";
        QTest::newRow("time limit") << "sleep 30" << false << -1 << "timeout";
        // A paused job's children must not run out of time while frozen.
        QTest::newRow("frozen time does not count") << "sleep 1.2" << true << -1 << "done";
        // trap '' TERM ignores SIGTERM in the shell and in the sleep it starts. The run must still
        // end within the 3 s bound.
        QTest::newRow("stop ends a child that ignores the request")
            << "trap '' TERM; sleep 30" << false << 300 << "stopped";
        QTest::newRow("stop before the start runs nothing") << "sleep 30" << false << 0 << "stopped";
    }

    void supervisedRun()
    {
        QFETCH(QString, script);
        QFETCH(bool, frozen);
        QFETCH(int, stopAfterMs);
        QFETCH(QString, outcome);
        Control control;
        control.frozen = frozen;
        control.stop = stopAfterMs == 0;
        std::thread stopper;
        if (stopAfterMs > 0) {
            stopper = std::thread([&control, stopAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(stopAfterMs));
                control.stop = true;
            });
        }
        tools::RunOptions options;
        // Where a stop is asked for, only the stop may end the child: on a
        // loaded machine the stopping thread can wake later than a short
        // time limit runs out.
        options.timeout_s = stopAfterMs > 0 ? 2.0 : 0.6;
        QString got = QStringLiteral("done");
        QElapsedTimer timer;
        timer.start();
        {
            // Installs control for every tools::run in this block. Once the block ends,
            // current_child_control must be null again.
            const tools::ScopedChildControl scope(&control);
            try {
                tools::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), script}, options);
            } catch (const CancelledFailure &) {
                got = QStringLiteral("stopped");
            } catch (const TimeoutFailure &) {
                got = QStringLiteral("timeout");
            }
        }
        if (stopper.joinable())
            stopper.join();
        QCOMPARE(got, outcome);
        QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(tools::current_child_control(), nullptr);
        // When stop is set before the start, no child is started and no pid is reported.
        if (stopAfterMs == 0) {
            QCOMPARE(control.started.load(), 0);
            return;
        }
        // The child was reported, reported gone, and is gone.
        QVERIFY(control.started.load() > 0);
        QCOMPARE(control.ended.load(), control.started.load());
        QCOMPARE(::kill(pid_t(control.started.load()), 0), -1);
    }

    void runFinishingInTimeIsNoTimeout()
    {
        tools::RunOptions options;
        // The 20 s limit is far longer than the command needs, so output comes back and no
        // TimeoutFailure is thrown.
        options.timeout_s = 20;
        const tools::RunResult result =
            tools::run({QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo done")}, options);
        QCOMPARE(result.out, QByteArray("done\n"));
    }

    void onceOnlyAnswersUnderConcurrency_data()
    {
        QTest::addColumn<QString>("probe");
        QTest::newRow("has_libvmaf") << "vmaf";
        QTest::newRow("has_svtav1") << "svtav1";
        QTest::newRow("hwaccel methods") << "hwaccels";
    }

    // Eight threads count themselves ready and spin until go, so they all ask while the fake
    // ffmpeg's 0.3 s sleep is still running. Every thread must get the same answer from one call.
    // The hwaccels listing drops "heading" and trims " libvmaf  libsvtav1" into one method, giving
    // "cuda,libvmaf  libsvtav1". The other probes give QString::number(true), "1".
    void onceOnlyAnswersUnderConcurrency()
    {
        QFETCH(QString, probe);
        testkit::FakeTools fakes;
        // Slow enough that all threads ask while the first computation runs.
        fakes.setScript(QStringLiteral("ffmpeg"),
                        QStringLiteral("sleep 0.3\nprintf 'heading\\ncuda\\n libvmaf  libsvtav1\\n'\n"));

        constexpr int kThreads = 8;
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<QString> answers(kThreads);
        std::vector<std::thread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([&, i] {
                ++ready;
                while (!go.load())
                    std::this_thread::yield();
                if (probe == QLatin1String("vmaf"))
                    answers[size_t(i)] = QString::number(tools::has_libvmaf());
                else if (probe == QLatin1String("svtav1"))
                    answers[size_t(i)] = QString::number(tools::has_svtav1());
                else
                    answers[size_t(i)] = tools::hwaccel_methods().join(QLatin1Char(','));
            });
        }
        while (ready.load() < kThreads)
            std::this_thread::yield();
        go = true;
        for (auto &t : threads)
            t.join();

        const QString expected =
            probe == QLatin1String("hwaccels") ? QStringLiteral("cuda,libvmaf  libsvtav1") : QStringLiteral("1");
        for (const QString &answer : answers)
            QCOMPARE(answer, expected);
        QCOMPARE(fakes.calls(QStringLiteral("ffmpeg")).size(), 1);
    }

    // After the output changes to libvmafx the remembered yes still stands. Only
    // forget_cached_answers makes the next ask run ffmpeg again, which now says no: two calls in
    // all.
    void forgetCachedAnswersAsksAgain()
    {
        testkit::FakeTools fakes;
        fakes.setStdout(QStringLiteral("ffmpeg"), " libvmaf ");
        QCOMPARE(tools::has_libvmaf(), true);
        fakes.setStdout(QStringLiteral("ffmpeg"), " libvmafx ");
        QCOMPARE(tools::has_libvmaf(), true); // remembered
        tools::forget_cached_answers();
        QCOMPARE(tools::has_libvmaf(), false);
        QCOMPARE(fakes.calls(QStringLiteral("ffmpeg")).size(), 2);
    }
};

QTEST_GUILESS_MAIN(TestTools)
#include "tst_tools.moc"
