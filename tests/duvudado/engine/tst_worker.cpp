// The worker's own rules and its queue control, without real encodes: the
// files here fail at the probe or never start, so every run is quick.

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/suspend.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/project_config.h"

#include "testkit.h"
#include "worker_harness.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace duvudado;
using namespace duvudado::worker;
using harness::Run;

namespace {

// Creates workDir/garbage/<name> holding 8192 copies of one byte: a file that exists but is no
// video, so the worker's probe fails and the job ends as an error without any encode. A second
// call with the same name truncates and rewrites the file, and a failed open throws instead of
// returning a path.
QString writeGarbage(const QString &name)
{
    const QString dir = testkit::workDir() + QStringLiteral("/garbage");
    // mkpath also succeeds when the folder is already there, so every test can call this without
    // clearing the folder first.
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write garbage");
    f.write(QByteArray(8192, '\x5a'));
    return path;
}

// The run has written its start-up lines, the last thing it does before it
// looks for the first file (and holds there when paused).
bool reachedTheFirstFile(const Run &run)
{
    // filter() matches substrings, so either start-up line counts wherever its prefix appears: the
    // metric line when the probe worked, the probe-failure line when it did not.
    const QStringList lines = run.technical();
    return !lines.filter(QStringLiteral("quality metric: ")).isEmpty()
           || !lines.filter(QStringLiteral("startup detail probe failed: ")).isEmpty();
}

} // namespace

// The first group checks the worker's helpers as plain functions; suspendFreezesAndThawsAChild
// works on a real child process; the last group drives a real RunSession through harness::Run with
// garbage files, so each run ends at the probe.
class TestWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void etaText_data();
    void etaText();
    void friendlyError_data();
    void friendlyError();
    void ladderGeometry_data();
    void ladderGeometry();
    void samePath();
    void replaceTempPathCounts();
    void historyEntry();

    void suspendFreezesAndThawsAChild();

    void emptyQueueReportsStartupAndEnds();
    void queuedJobRemovedIsNeverStarted();
    void jobAddedDuringARunIsProcessed();
    void pauseHoldsAtTheBoundaryUntilResumed();
    void stopWhilePausedBetweenFilesEndsTheRun();
};

void TestWorker::initTestCase()
{
    testkit::isolateEnvironment();
    // Encoder detection runs once per process; let it see the real tools.
    codecs::available_encoders();
}

void TestWorker::etaText_data()
{
    QTest::addColumn<std::optional<double>>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("unknown") << std::optional<double>() << QStringLiteral("Estimating time remaining…");
    QTest::newRow("negative") << std::optional<double>(-1.0) << QStringLiteral("Estimating time remaining…");
    QTest::newRow("59 s") << std::optional<double>(59.0) << QStringLiteral("Less than a minute left");
    QTest::newRow("60 s") << std::optional<double>(60.0) << QStringLiteral("About 1 minute left");
    QTest::newRow("90 s rounds half to even") << std::optional<double>(90.0) << QStringLiteral("About 2 minutes left");
    QTest::newRow("150 s rounds half to even") << std::optional<double>(150.0) << QStringLiteral("About 2 minutes left");
    QTest::newRow("3570 s") << std::optional<double>(3570.0) << QStringLiteral("About 1 h 0 min left");
    QTest::newRow("7260 s") << std::optional<double>(7260.0) << QStringLiteral("About 2 h 1 min left");
}

void TestWorker::etaText()
{
    QFETCH(std::optional<double>, seconds);
    QFETCH(QString, text);
    // _eta_text returns a Message, and only its English form is compared here.
    QCOMPARE(_eta_text(seconds).english(), text);
}

// The rows fix the order of the checks. A message naming both lack of space and corruption gets
// the space text. Both "No space left" and "no space left" match, so case does not matter there.
// Any message matching no rule, including the final-check failure, falls back to the generic text.
void TestWorker::friendlyError_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    const QString space = QStringLiteral("Not enough free space to create the output file. Free up space and try again.");
    const QString unreadable = QStringLiteral(
        "Couldn't read this file — it may be corrupted or not a supported video. Your original is untouched.");
    const QString generic = QStringLiteral("Something went wrong while glonching this file. Your original is untouched.");
    QTest::newRow("no space") << QStringLiteral("out.mp4: No space left on device") << space;
    QTest::newRow("disk full") << QStringLiteral("Disk full") << space;
    QTest::newRow("space wins over corrupt") << QStringLiteral("corrupt frame; no space left") << space;
    QTest::newRow("could not be read") << QStringLiteral("File could not be read. It may be corrupted or unsupported.")
                                       << unreadable;
    QTest::newRow("invalid data") << QStringLiteral("x: Invalid data found when processing input") << unreadable;
    QTest::newRow("no video track") << QStringLiteral("No video track was found in this file.") << unreadable;
    QTest::newRow("duration") << QStringLiteral("Could not determine the video duration.") << unreadable;
    QTest::newRow("anything else") << QStringLiteral("Ladder verify encode failed: boom") << generic;
    QTest::newRow("broken new file") << QStringLiteral("The new file failed its final check: its last seconds do not "
                                                       "play (the file looks cut short).")
                                     << generic;
}

void TestWorker::friendlyError()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(_friendly_error(message).english(), text);
}

// The rate is printed with at most three decimals and at least one. 30000/1001 is 29.97002… and
// prints "29.97". 24000/1001 is 23.97602… and prints "23.976". A whole 30 keeps "30.0". The ds1440
// part is the same for every size tried here.
void TestWorker::ladderGeometry_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<double>("fps");
    QTest::addColumn<QString>("geometry");
    QTest::newRow("ntsc") << 1920 << 1080 << 30000.0 / 1001.0 << QStringLiteral("1920x1080|fps29.97|ds1440");
    QTest::newRow("whole") << 1280 << 720 << 30.0 << QStringLiteral("1280x720|fps30.0|ds1440");
    QTest::newRow("film") << 160 << 90 << 24000.0 / 1001.0 << QStringLiteral("160x90|fps23.976|ds1440");
    QTest::newRow("high rate") << 640 << 360 << 480.0 << QStringLiteral("640x360|fps480.0|ds1440");
    QTest::newRow("one decimal") << 640 << 360 << 12.5 << QStringLiteral("640x360|fps12.5|ds1440");
}

void TestWorker::ladderGeometry()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(double, fps);
    QFETCH(QString, geometry);
    QCOMPARE(ladder_geometry(w, h, fps), geometry);
}

// Covers three ways of naming one file: the same name, a path through "..", and a hard link. Then
// it checks the fallback used when a path does not exist.
void TestWorker::samePath()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString a = dir.filePath(QStringLiteral("clip.mp4"));
    const QString b = dir.filePath(QStringLiteral("other.mp4"));
    for (const QString &p : {a, b}) {
        QFile f(p);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    // sub must exist so that sub/../clip.mp4 resolves to a real file; otherwise the name rule
    // below would decide instead.
    QDir().mkpath(dir.filePath(QStringLiteral("sub")));
    const QString roundabout = dir.filePath(QStringLiteral("sub/../clip.mp4"));
    const QString link = dir.filePath(QStringLiteral("hard.mp4"));
    // link() returns 0 on success. encodeName gives the path in the local 8-bit encoding that the
    // POSIX call expects.
    QCOMPARE(::link(QFile::encodeName(a).constData(), QFile::encodeName(link).constData()), 0);

    QVERIFY(_same_path(a, roundabout));
    QVERIFY(_same_path(a, link));   // the system's same-file test, not the names
    QVERIFY(!_same_path(a, b));

    // When a path does not exist, the names decide, with the system's case rule.
    const QString upper = dir.filePath(QStringLiteral("CLIP.MP4"));
    // CLIP.MP4 does not exist, so only the names are compared. The result is case-sensitive under
    // Os::Other and case-insensitive under Os::Windows.
    QVERIFY(!_same_path(a, upper, tools::Os::Other));
    QVERIFY(_same_path(a, upper, tools::Os::Windows));
    // Neither path exists, yet they match, so ".." is resolved in the names before they are
    // compared.
    QVERIFY(_same_path(dir.filePath(QStringLiteral("gone.mkv")), dir.filePath(QStringLiteral("sub/../gone.mkv")),
                       tools::Os::Other));
}

void TestWorker::replaceTempPathCounts()
{
    QTemporaryDir dir;
    const QString final = dir.filePath(QStringLiteral("clip.mp4"));
    QCOMPARE(replace_temp_path(final, QStringLiteral("mp4")), dir.filePath(QStringLiteral("clip.glonching-tmp.mp4")));
    // With the unnumbered name and "tmp2" taken, the next free name is "tmp3": numbering starts at
    // 2 after the plain name.
    for (const QString &name : {QStringLiteral("clip.glonching-tmp.mp4"), QStringLiteral("clip.glonching-tmp2.mp4")}) {
        QFile f(dir.filePath(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
    QCOMPARE(replace_temp_path(final, QStringLiteral("mp4")), dir.filePath(QStringLiteral("clip.glonching-tmp3.mp4")));
}

// Traced numbers: the original is 1000 bytes and the new file is 250. Saved is passed in as 750,
// and pct is 750 / 1000 × 100 = 75. level_or_target comes from the slider value, 6.
void TestWorker::historyEntry()
{
    jobs::FileJob job(QStringLiteral("/videos/holiday.mov"));
    job.original_size = 1000;
    job.new_size = 250;
    job.from_watch = true;
    jobs::JobSettings s;
    s.slider = 6;

    const history::Entry done = history_entry(job, QStringLiteral("Saved 0 MB (75% smaller)"), s,
                                              QStringLiteral("AV1, Quality 6"), QStringLiteral("done"), 750);
    QStringList keys;
    // Entry iterates as key/value pairs in a fixed order, and the QStringList comparison checks
    // that order as well as the keys.
    for (const auto &kv : done)
        keys << kv.first;
    QCOMPARE(keys, (QStringList{"name", "original_bytes", "final_bytes", "saved_bytes", "pct", "level_or_target",
                                "settings", "messages", "status", "from_watch"}));
    // Scans the pairs in order and returns the first value with that key. When no pair has the
    // key, it returns a null QJsonValue.
    const auto value = [](const history::Entry &e, const char *key) {
        for (const auto &kv : e)
            if (kv.first == QLatin1String(key))
                return kv.second;
        return QJsonValue();
    };
    QCOMPARE(value(done, "name").toString(), QStringLiteral("holiday.mov"));
    QCOMPARE(value(done, "final_bytes").toInteger(), 250);
    QCOMPARE(value(done, "saved_bytes").toInteger(), 750);
    QCOMPARE(value(done, "pct").toDouble(), 75.0);
    QCOMPARE(value(done, "level_or_target").toInt(), 6);
    QCOMPARE(value(done, "messages").toArray().size(), 1);
    QVERIFY(value(done, "from_watch").toBool());

    // The same job with new_size 250 gives final_bytes 0 when the status is "error". An empty
    // message gives an empty array, and empty settings give an empty string.
    const history::Entry error = history_entry(job, QString(), s, QString(), QStringLiteral("error"), 0);
    QCOMPARE(value(error, "final_bytes").toInteger(), 0);   // only a done file has a final size
    QCOMPARE(value(error, "pct").toDouble(), 0.0);
    QCOMPARE(value(error, "messages").toArray().size(), 0);
    QCOMPARE(value(error, "settings").toString(), QString());
}

void TestWorker::suspendFreezesAndThawsAChild()
{
    QProcess child;
    // sleep 30 outlives the test, so the child cannot end by itself while it is being frozen and
    // thawed.
    child.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();
    QVERIFY(suspend::process_alive(pid));

    QVERIFY(suspend::suspend_process(pid));
    // QTRY_COMPARE polls, because the stop takes effect asynchronously after suspend_process
    // returns. 'T' is the stopped state.
    QTRY_COMPARE(suspend::linux_process_state(pid), 'T');
    QVERIFY(suspend::resume_process(pid));
    QTRY_VERIFY(suspend::linux_process_state(pid) != 'T');

    child.kill();
    // waitForFinished reaps the child, so its pid no longer names a live process for the checks
    // below.
    QVERIFY(child.waitForFinished());
    QVERIFY(!suspend::process_alive(pid));
    QVERIFY(!suspend::suspend_process(pid));   // a finished child cannot be frozen
    // Pid 0 and pid -1 are refused outright rather than passed on.
    QVERIFY(!suspend::suspend_process(0));
    QVERIFY(!suspend::resume_process(-1));
}

void TestWorker::emptyQueueReportsStartupAndEnds()
{
    Run run;
    // A DONE job alone gives start() nothing to do, so it returns false and no run begins.
    run.add(QStringLiteral("/nowhere/done.mp4"), jobs::FileStatus::DONE);
    // Nothing waits: no run starts at all.
    QVERIFY(!run.session.start(run::RunRequest{}));
    // The worker finds the queue empty when its only file leaves before it
    // looks: held at the start, the file removed, then let go.
    const auto gone = run.add(writeGarbage(QStringLiteral("gone.mp4")));
    // The run starts paused, so the removal below lands before the worker looks at the queue.
    run.start(jobs::JobSettings{}, false, true);
    run.session.remove(gone->id);
    run.session.resume();
    QVERIFY(run.finish());
    QCOMPARE(run.all()->done + run.all()->skipped + run.all()->errored, 0);
    QCOMPARE(run.all()->saved, qint64(0));
    // The single status event is the removed job's CANCELLED; the DONE job never reports a status.
    QCOMPARE(run.statuses().size(), 1);
    QCOMPARE(run.statuses().first().status, QStringLiteral("CANCELLED"));

    // The start-up lines come in a fixed order: banner, system, encoders, hardware acceleration,
    // quality metric.
    QVERIFY(run.technical().size() >= 5);
    QCOMPARE(run.technical().at(0), QStringLiteral("Vazud Uduzedar by Morvath v" DUVUDADO_VERSION " starting run"));
    QVERIFY(run.technical().at(1).startsWith(QStringLiteral("system: ")));
    // The list was computed once in initTestCase, so this second call should match what the run
    // logged.
    const QStringList working = codecs::available_encoders();
    QCOMPARE(run.technical().at(2), QStringLiteral("encoders available: ")
                                      + (working.isEmpty() ? QStringLiteral("none") : working.join(QStringLiteral(", "))));
    QVERIFY(run.technical().at(3).startsWith(QStringLiteral("hardware acceleration: ")));
    QCOMPARE(run.technical().at(4), QStringLiteral("quality metric: ")
                                      + (tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM")));
}

// The first garbage file keeps the worker busy with a failing probe, while the second is removed
// on the test's thread right after start().
void TestWorker::queuedJobRemovedIsNeverStarted()
{
    Run run;
    const auto first = run.add(writeGarbage(QStringLiteral("first.mp4")));
    const auto second = run.add(writeGarbage(QStringLiteral("second.mp4")));
    run.start(jobs::JobSettings{});
    run.session.remove(second->id);
    // Removed at once, on the caller's thread.
    QCOMPARE(run.statusOf(second), jobs::FileStatus::CANCELLED);
    QCOMPARE(run.messageOf(second), QStringLiteral("Removed"));
    QVERIFY(run.finish());

    QCOMPARE(run.statusesOf(second->id).size(), 1);
    QCOMPARE(run.statusesOf(second->id).first().status, QStringLiteral("CANCELLED"));
    QCOMPARE(run.statusesOf(second->id).first().message, QStringLiteral("Removed"));
    // Only the first file counts as errored: the removed job is neither counted nor written to
    // history.
    QCOMPARE(run.all()->errored, 1);
    QCOMPARE(run.statusOf(first), jobs::FileStatus::ERROR);
    QVERIFY(harness::historyOf(QStringLiteral("second.mp4")).isEmpty());
}

void TestWorker::jobAddedDuringARunIsProcessed()
{
    testkit::FakeTools fakes;
    // The first probe dawdles, so the second file arrives mid-run.
    fakes.setScript(QStringLiteral("ffprobe"), QStringLiteral("[ \"$FAKE_CALL\" = 1 ] && sleep 1\nreal_tool \"$@\""));
    // Clearing the cached answers makes tool lookups reach the fakes. The second call after the
    // run keeps the fakes' answers from carrying into later tests.
    tools::forget_cached_answers();

    Run run;
    const auto first = run.add(writeGarbage(QStringLiteral("early.mp4")));
    run.start(jobs::JobSettings{});
    // Waiting for the first job's first status makes the late file arrive while the run is already
    // in the slow probe.
    QTRY_VERIFY(!run.statusesOf(first->id).isEmpty());
    const auto late = run.add(writeGarbage(QStringLiteral("late.mp4")));
    QVERIFY(run.finish());
    tools::forget_cached_answers();

    QCOMPARE(run.all()->errored, 2);
    QCOMPARE(run.statusOf(late), jobs::FileStatus::ERROR);
}

void TestWorker::pauseHoldsAtTheBoundaryUntilResumed()
{
    Run run;
    const auto job = run.add(writeGarbage(QStringLiteral("held.mp4")));
    // Paused before its thread runs, so the pause is in place before the
    // first file, however quickly the worker would take it.
    run.start(jobs::JobSettings{}, false, true);
    QVERIFY(run.session.is_paused());
    // Exactly one pausedChanged(true) is emitted when the run starts paused.
    QCOMPARE(run.pausedSignals(), QList<bool>{true});
    QTRY_VERIFY(reachedTheFirstFile(run));
    // No child runs, so nothing could be frozen and nothing is reported.
    QVERIFY2(!QTest::qWaitFor([&] { return !run.statusesOf(job->id).isEmpty() || run.all(); }, 800),
             "the paused run went on");
    QVERIFY(run.technical().filter(QStringLiteral("pause: could not suspend")).isEmpty());
    QVERIFY(run.statusesOf(job->id).isEmpty());
    QVERIFY(!run.all());

    run.session.resume();
    QVERIFY(!run.session.is_paused());
    QVERIFY(run.finish());
    // Resuming adds exactly one pausedChanged(false) after the first signal.
    QCOMPARE(run.pausedSignals(), (QList<bool>{true, false}));
    QCOMPARE(run.statusOf(job), jobs::FileStatus::ERROR);
}

void TestWorker::stopWhilePausedBetweenFilesEndsTheRun()
{
    Run run;
    const auto job = run.add(writeGarbage(QStringLiteral("never.mp4")));
    // Paused before its thread runs, then stopped once it holds before the
    // first file: the worker cannot take the job in between.
    run.start(jobs::JobSettings{}, false, true);
    QTRY_VERIFY(reachedTheFirstFile(run));
    QVERIFY(run.statusesOf(job->id).isEmpty());
    QElapsedTimer timer;
    timer.start();
    run.session.stop();
    // Allowing 5000 ms but requiring under 2000 ms shows that stop() breaks the pause at once
    // rather than waiting it out.
    QVERIFY(run.finish(5000));
    QVERIFY(timer.elapsed() < 2000);
    QCOMPARE(run.all()->done + run.all()->skipped + run.all()->errored, 0);
    // The job is left QUEUED, not cancelled, because the worker never took it.
    QCOMPARE(run.statusOf(job), jobs::FileStatus::QUEUED);
}

QTEST_GUILESS_MAIN(TestWorker)
#include "tst_worker.moc"
