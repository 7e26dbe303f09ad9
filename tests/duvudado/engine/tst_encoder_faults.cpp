// The encode runner and its attempt sequence against a fake ffmpeg that fails,
// hangs, chatters or talks nonsense on cue.
#include "duvudado/engine/encoder.h"
#include "testkit.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace duvudado;

namespace {

// Shared by every fake script: answers the capability listings, names the
// output (the last argument) and offers small helpers.
const QString PRELUDE = QStringLiteral(R"SH(
case " $* " in
  *" -hwaccels "*) printf 'Hardware acceleration methods:\n%b' "${HWACCELS-cuda\n}"; exit 0 ;;
  *" -encoders "*|*" -filters "*) exit 0 ;;
esac
out="${@: -1}"
# Each attempt must start without the output of the one before (an emptied
# file keeps the name reserved and is no leftover).
[ -s "$out" ] && [ "$out" != /dev/null ] && echo "$FAKE_CALL" >> "$FAKE_STATE_DIR/leftover"
args=" $* "
uses() { case "$args" in *" $1 "*) return 0 ;; esac; return 1; }
write_out() { head -c "$1" /dev/zero > "$out"; }
block() { printf 'out_time_us=%s\ntotal_size=%s\nspeed=1x\nprogress=%s\n' "$1" "$2" "$3"; }
succeed() { block 500000 2000 continue; write_out 4096; block 1000000 4096 end; exit 0; }
)SH");

// Builds a one-second 160x90 source at 25 fps with a single AAC track; the subtitles flag is what
// makes encode add subtitle mapping, which the "S" column of attempts() then reports.
probe::MediaInfo fakeMedia(bool subtitles)
{
    probe::MediaInfo m;
    m.path = QStringLiteral("/videos/source.mkv");
    m.duration = 1.0;
    m.width = 160;
    m.height = 90;
    m.fps = 25.0;
    m.has_subtitles = subtitles;
    probe::AudioTrack a;
    a.codec = QStringLiteral("aac");
    a.bitrate = 64000;
    m.audio << a;
    return m;
}

// Gathers everything the encoder reports through its callbacks, so each test can check the log,
// the progress fractions and ETAs, and the children started and ended.
struct Recorder
{
    QStringList log;
    QList<double> fractions;
    QList<double> etas;
    QList<qint64> pids;
    int ended = 0;
    int cancelAfterReports = -1;   // answer "stop" once this many reports came in
    // Started the first time the cancel check answers true, so elapsed() measures from the stop
    // request to the end of the encode.
    QElapsedTimer cancelledAt;

    // The lambdas capture this, so the Recorder must outlive the encode call that uses these
    // options.
    encoder::EncodeOptions options()
    {
        encoder::EncodeOptions o;
        o.log_cb = [this](const QString &line) { log << line; };
        // The third argument is ignored; the number of fractions is what the cancel check counts
        // as reports.
        o.progress_cb = [this](double f, double eta, qint64) {
            fractions << f;
            etas << eta;
        };
        o.cancel_cb = [this] {
            // With the default of -1 the check never stops the encode; with 5 it starts answering
            // true once the fifth report has been recorded, and keeps doing so.
            if (cancelAfterReports < 0 || fractions.size() < cancelAfterReports)
                return false;
            // Only the first true answer starts the timer, so later checks do not move the start
            // point.
            if (!cancelledAt.isValid())
                cancelledAt.start();
            return true;
        };
        // A non-null child records its pid and a null pointer counts as a child ending; the tests
        // compare these two counts.
        o.proc_cb = [this](QProcess *child) {
            if (child)
                pids << child->processId();
            else
                ++ended;
        };
        return o;
    }
};

// The encode runs of the fake (capability listings left out), as
// "H"/"-" for hardware decoding and "S"/"-" for subtitles.
QStringList attempts(const testkit::FakeTools &fake)
{
    QStringList shapes;
    for (const QString &call : fake.calls(QStringLiteral("ffmpeg"))) {
        // Padding with spaces lets the " -x " matches also hit the first and last arguments.
        const QString padded = QLatin1Char(' ') + call + QLatin1Char(' ');
        // Only encode runs carry -progress, so the capability listings answered by the prelude are
        // skipped.
        if (!padded.contains(QLatin1String(" -progress ")))
            continue;
        QString shape = padded.contains(QLatin1String(" -hwaccel ")) ? QStringLiteral("H") : QStringLiteral("-");
        const bool map = padded.contains(QLatin1String(" -map 0:s? "));
        const bool codec = padded.contains(QLatin1String(" -c:s "));
        // "S" needs both the subtitle map and a subtitle codec; having only one of them gives "?",
        // so a half-built subtitle setup never matches "S" or "-" in the expected lists.
        shape += map && codec ? QStringLiteral("S") : (map || codec ? QStringLiteral("?") : QStringLiteral("-"));
        shapes << shape;
    }
    return shapes;
}

// Looks under /proc for the pid. A pid of zero or less counts as not gone, so a missing pid fails
// the check instead of passing it.
bool processGone(qint64 pid)
{
    return pid > 0 && !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

} // namespace

class TestEncoderFaults : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void attemptSequence_data();
    void attemptSequence();
    void logLines();
    void cancellation_data();
    void cancellation();
    void garbageAndChatter();
    void missingFfmpegIsNotRetried();
    void startFailureIsNotRetried();

private:
    // Recreated in init(), so each row writes its result.mp4 into a fresh empty folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString out() const { return m_dir->filePath(QStringLiteral("result.mp4")); }
};

void TestEncoderFaults::initTestCase()
{
    testkit::isolateEnvironment();
}

void TestEncoderFaults::init()
{
    // A fresh folder means any output file found later was written by this row.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Each row installs its own fake with a different -hwaccels answer, so cached tool answers and
    // detected codecs from an earlier row must not carry over.
    tools::forget_cached_answers();
    codecs::forget_detection();
}

void TestEncoderFaults::cleanup()
{
    // Cleared again after each test so later tests, including those that change PATH, start
    // without stale answers.
    tools::forget_cached_answers();
    codecs::forget_detection();
}

void TestEncoderFaults::attemptSequence_data()
{
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<bool>("useHwaccel");
    QTest::addColumn<QString>("hwaccels");   // what `ffmpeg -hwaccels` lists
    QTest::addColumn<bool>("subtitles");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("expectedAttempts");
    QTest::addColumn<QString>("failure");     // empty: success
    QTest::addColumn<int>("hwaccelNotes");
    QTest::addColumn<qint64>("outputSize");   // -1: no output file left

    // The backslash reaches the shell unexpanded, and the prelude prints it with %b, so the
    // listing shows "cuda" on its own line. An empty value is set, not unset, so the
    // ${HWACCELS-...} default does not apply and no method is listed.
    const QString cuda = QStringLiteral("cuda\\n");
    // The failed hardware attempt leaves 3000 bytes behind, and the plain attempt must start
    // without them, or the prelude's leftover check fires. Afterwards, succeed writes the 4096
    // bytes the row expects.
    QTest::newRow("hardware decoding fails, plain decoding works")
        << "svt_av1" << true << cuda << false
        << "if uses -hwaccel; then echo 'Failed setup for format cuda: hwaccel initialisation "
           "returned error.' >&2; write_out 3000; exit 1; fi; succeed"
        << QStringList{"H-", "--"} << "" << 1 << qint64(4096);
    QTest::newRow("hardware decoding fails with subtitles, plain works with them")
        << "svt_av1" << true << cuda << true
        << "if uses -hwaccel; then echo 'hwaccel error' >&2; exit 1; fi; succeed"
        << QStringList{"HS", "-S"} << "" << 1 << qint64(4096);
    // With hardware decoding off, only subtitles can be dropped: "-S" fails and leaves 5000 bytes,
    // and "--" succeeds. No hwaccel note is logged.
    QTest::newRow("subtitle conversion fails: retried without subtitles")
        << "svt_av1" << false << cuda << true
        << "if uses -c:s; then write_out 5000; echo 'Subtitle encoding currently only possible "
           "from text to text or bitmap to bitmap' >&2; exit 1; fi; succeed"
        << QStringList{"-S", "--"} << "" << 0 << qint64(4096);
    // Hardware decoding is dropped first, then subtitles, which gives three attempts. The message
    // is the last stderr line, not "frame=1".
    QTest::newRow("everything fails: three attempts, last error, big partial kept")
        << "svt_av1" << true << cuda << true
        << "write_out 5000; printf 'frame=1\\nConversion failed!\\n' >&2; exit 1"
        << QStringList{"HS", "-S", "--"} << "Conversion failed!" << 1 << qint64(5000);
    // The 100-byte partial is removed, while the 2048- and 5000-byte partials in the neighbouring
    // rows stay.
    QTest::newRow("hardware and plain fail without subtitles: small partial removed")
        << "svt_av1" << true << cuda << false
        << "write_out 100; echo 'Invalid data found when processing input' >&2; exit 1"
        << QStringList{"H-", "--"} << "Invalid data found when processing input" << 1 << qint64(-1);
    QTest::newRow("plain failure without subtitles: one attempt, big partial kept")
        << "svt_av1" << false << cuda << false
        << "write_out 2048; echo 'No space left on device' >&2; exit 1"
        << QStringList{"--"} << "No space left on device" << 0 << qint64(2048);
    // With nothing on stderr, the generic message is used.
    QTest::newRow("no error line")
        << "svt_av1" << false << cuda << false << "exit 1"
        << QStringList{"--"} << "FFmpeg exited with an error." << 0 << qint64(-1);
    // Lines that are blank or only spaces are skipped, and the remaining last line loses its
    // surrounding spaces.
    QTest::newRow("last non-empty error line, trimmed")
        << "svt_av1" << false << cuda << false
        << "printf 'first\\n  the reason  \\n\\n   \\n' >&2; exit 2"
        << QStringList{"--"} << "the reason" << 0 << qint64(-1);
    // kill -9 $$ kills the fake's own shell, so the exit comes from a signal; the message still
    // comes from stderr.
    QTest::newRow("killed by a signal")
        << "svt_av1" << false << cuda << false << "echo 'about to crash' >&2; kill -9 $$"
        << QStringList{"--"} << "about to crash" << 0 << qint64(-1);
    // The progress block reports a total_size of 0 and no file is written, so a zero exit status
    // alone does not count as success.
    QTest::newRow("exit 0 without an output")
        << "svt_av1" << false << cuda << false << "block 1000000 0 end; exit 0"
        << QStringList{"--"} << "Output file was not created correctly." << 0 << qint64(-1);
    // 1023 bytes fails here and 1024 passes in the next row, so 1024 is the smallest accepted
    // output.
    QTest::newRow("exit 0 with a tiny output")
        << "svt_av1" << false << cuda << false << "write_out 1023; exit 0"
        << QStringList{"--"} << "Output file was not created correctly." << 0 << qint64(-1);
    QTest::newRow("exactly 1024 bytes is enough")
        << "svt_av1" << false << cuda << false << "write_out 1024; exit 0"
        << QStringList{"--"} << "" << 0 << qint64(1024);
    // Even with use_hwaccel set and cuda listed, this encoder runs once without -hwaccel, and no
    // retry note is logged.
    QTest::newRow("a hardware encoder never decodes in hardware")
        << "av1_nvenc" << true << cuda << false << "echo 'No NVENC capable devices found' >&2; exit 1"
        << QStringList{"--"} << "No NVENC capable devices found" << 0 << qint64(-1);
    QTest::newRow("nothing to drop when no hardware decoder exists")
        << "svt_av1" << true << "" << false << "echo 'broken' >&2; exit 1"
        << QStringList{"--"} << "broken" << 0 << qint64(-1);
}

void TestEncoderFaults::attemptSequence()
{
    QFETCH(QString, encoder);
    QFETCH(bool, useHwaccel);
    QFETCH(QString, hwaccels);
    QFETCH(bool, subtitles);
    QFETCH(QString, script);
    QFETCH(QStringList, expectedAttempts);
    QFETCH(QString, failure);
    QFETCH(int, hwaccelNotes);
    QFETCH(qint64, outputSize);

    testkit::FakeTools fake;
    // HWACCELS is assigned before the prelude, so the prelude's -hwaccels answer uses this row's
    // value.
    fake.setScript(QStringLiteral("ffmpeg"),
                   QStringLiteral("HWACCELS='%1'\n").arg(hwaccels) + PRELUDE + script);
    Recorder rec;
    encoder::EncodeOptions options = rec.options();
    options.use_hwaccel = useHwaccel;

    QString message;
    try {
        encoder::encode(fakeMedia(subtitles), jobs::JobSettings(),
                        *codecs::find_encoder(encoder), 30, out(), options);
    } catch (const encoder::EncodeCancelled &) {
        QFAIL("cancelled without being asked to");
    } catch (const Failure &f) {
        message = f.message();
    }
    // The message stays empty when encode returns normally, which matches the rows whose failure
    // column is "".
    QCOMPARE(message, failure);
    QCOMPARE(attempts(fake), expectedAttempts);
    // The prelude writes this file when an attempt starts while a non-empty output from an earlier
    // attempt is still there.
    QVERIFY2(!QFile::exists(fake.stateDir() + QStringLiteral("/leftover")),
             "an attempt found the output of the one before");
    QCOMPARE(rec.log.count(encoder::HWACCEL_RETRY_LOG), hwaccelNotes);
    // -1 stands for "no file", as the outputSize column describes.
    QCOMPARE(QFileInfo(out()).isFile() ? QFileInfo(out()).size() : qint64(-1), outputSize);
    // Every child handed out was taken back.
    QCOMPARE(rec.pids.size(), expectedAttempts.size());
    QCOMPARE(rec.ended, expectedAttempts.size());
    // The not-created cases exit with status 0, so they log no nonzero exit line. Every other
    // failing row expects one such line per attempt, and the leading minus allows a negative code.
    if (!failure.isEmpty() && failure != encoder::NOT_CREATED_MESSAGE)
        QVERIFY(rec.log.filter(QRegularExpression(QStringLiteral("^ffmpeg exited with code -?[1-9]"))).size()
                == expectedAttempts.size());
}

void TestEncoderFaults::logLines()
{
    testkit::FakeTools fake;
    fake.setScript(QStringLiteral("ffmpeg"),
                   PRELUDE + QStringLiteral("printf 'Input #0\\n  Stream #0:0: Video\\n' >&2\n"
                                            "write_out 2048; block 1000000 1572864 end; exit 0"));
    probe::MediaInfo media = fakeMedia(false);
    // A 4:2:2 10-bit format forces the conversion note, which must be the first log line.
    media.pix_fmt = QStringLiteral("yuv422p10le");
    Recorder rec;
    encoder::encode(media, jobs::JobSettings(), *codecs::find_encoder(QStringLiteral("svt_av1")), 30,
                    out(), rec.options());

    // The last recorded call is split and joined again, so the logged command line must match the
    // real argument list exactly.
    const QStringList call = fake.calls(QStringLiteral("ffmpeg")).constLast().split(QLatin1Char(' '));
    QCOMPARE(rec.log.size(), 5);
    QCOMPARE(rec.log[0], QString::fromUtf8("Source pixel format (yuv422p10le) isn't directly encodable; "
                                           "converting to yuv420p (chroma 4:2:2→4:2:0, 10-bit→8-bit)."));
    QCOMPARE(rec.log[1], QStringLiteral("$ ") + fake.binDir() + QStringLiteral("/ffmpeg ") + call.join(QLatin1Char(' ')));
    QCOMPARE(rec.log[2], QStringLiteral("Input #0"));
    QCOMPARE(rec.log[3], QStringLiteral("  Stream #0:0: Video"));
    // The fake writes only 2048 bytes but reports a total_size of 1572864, which is 1.5 × 1048576.
    // The "1.5 MB" therefore comes from the progress report, not from the file size.
    QCOMPARE(rec.log[4], QStringLiteral("ffmpeg finished (exit 0), wrote 1.5 MB"));
    // The single block ends at 1.0 s of a 1.0 s source, yet the only fraction reported is
    // MAX_PROGRESS_FRACTION.
    QCOMPARE(rec.fractions, QList<double>{encoder::MAX_PROGRESS_FRACTION});

    // Without a log callback there is nothing to note, and nothing breaks.
    encoder::EncodeOptions quiet;
    // Default options carry no callbacks at all, and the encode must still finish and leave its
    // output.
    encoder::encode(media, jobs::JobSettings(), *codecs::find_encoder(QStringLiteral("svt_av1")), 30,
                    out(), quiet);
    QVERIFY(QFile::exists(out()));
}

void TestEncoderFaults::cancellation_data()
{
    QTest::addColumn<bool>("ignoresTerm");
    QTest::addColumn<bool>("duringRetry");
    QTest::addColumn<int>("limitMs");

    QTest::newRow("child ends on request") << false << false << 3000;
    // A stop waits a second at most for an ffmpeg that ignores the request.
    QTest::newRow("child ignores the request") << true << false << 3000;
    QTest::newRow("during the retry without subtitles") << false << true << 3000;
}

void TestEncoderFaults::cancellation()
{
    QFETCH(bool, ignoresTerm);
    QFETCH(bool, duringRetry);
    QFETCH(int, limitMs);

    testkit::FakeTools fake;
    // trap '' TERM makes the fake ignore the stop request. When duringRetry is 1, the attempt with
    // subtitles fails at once, so the stop lands on the retry. The loop grows the output and
    // reports every 50 ms, so only a stop ends it.
    fake.setScript(QStringLiteral("ffmpeg"),
                   PRELUDE + (ignoresTerm ? QStringLiteral("trap '' TERM\n") : QString())
                       + QStringLiteral("if [ %1 = 1 ] && uses -c:s; then write_out 3000; echo 'no subs' >&2; exit 1; fi\n"
                                        "i=0\n"
                                        "while true; do\n"
                                        "  i=$((i + 1))\n"
                                        "  head -c 2000 /dev/zero >> \"$out\"\n"
                                        "  block $((i * 1000)) $((i * 2000)) continue\n"
                                        "  sleep 0.05\n"
                                        "done")
                             .arg(duringRetry ? 1 : 0));
    Recorder rec;
    // Five reports at 50 ms each let the child run about a quarter second before the stop.
    rec.cancelAfterReports = 5;
    QElapsedTimer total;
    total.start();
    bool cancelled = false;
    try {
        encoder::encode(fakeMedia(duringRetry), jobs::JobSettings(),
                        *codecs::find_encoder(QStringLiteral("svt_av1")), 30, out(), rec.options());
    } catch (const CancelledFailure &) {
        // The pipeline knows only the general kind; the encoder's is one of it.
        cancelled = true;
    }
    QVERIFY(cancelled);
    QVERIFY(rec.cancelledAt.isValid());
    const qint64 took = rec.cancelledAt.elapsed();
    QVERIFY2(took < limitMs, qPrintable(QStringLiteral("%1 ms").arg(took)));
    // The 9/10 factor leaves room for timer slack. A child that ignores the request must be killed
    // only after most of the grace period.
    if (ignoresTerm)
        QVERIFY2(took >= tools::STOP_GRACE_MS * 9 / 10, qPrintable(QStringLiteral("killed after only %1 ms").arg(took)));
    QVERIFY(!rec.pids.isEmpty());
    // Only the last child is checked; with duringRetry the first one had already exited on its
    // own.
    QVERIFY(processGone(rec.pids.constLast()));
    QCOMPARE(rec.ended, rec.pids.size());
    // The output grew by 2000 bytes each tick, yet a cancelled encode must leave no file.
    QVERIFY(!QFile::exists(out()));
    QCOMPARE(attempts(fake).size(), duringRetry ? 2 : 1);
    // The check is asked once per line: nothing was reported after it said stop.
    QCOMPARE(rec.fractions.size(), 5);
}

void TestEncoderFaults::garbageAndChatter()
{
    // Three megabytes of standard error before any progress (far beyond a
    // pipe's buffer), binary junk, a huge line, broken values, and a last
    // progress line without its newline.
    testkit::FakeTools fake;
    fake.setScript(QStringLiteral("ffmpeg"),
                   PRELUDE + QStringLiteral(
                       "yes \"$(printf 'e%.0s' $(seq 1 99))\" | head -n 30000 >&2\n"
                       "head -c 20000 /dev/urandom | tr -d '=' ; echo\n"
                       "head -c 200000 /dev/zero | tr '\\0' 'x'; echo\n"
                       "printf 'out_time_us=abc\\nspeed=fastx\\ntotal_size=N/A\\nprogress=continue\\n'\n"
                       "printf '=\\n==\\nout_time_us=\\n\\r\\n'\n"
                       "printf 'out_time_us=-5\\nprogress=continue\\n'\n"
                       "write_out 4096\n"
                       "printf 'out_time_us=500000\\nprogress=end'\n"
                       "exit 0"));
    Recorder rec;
    encoder::encode(fakeMedia(false), jobs::JobSettings(), *codecs::find_encoder(QStringLiteral("svt_av1")),
                    30, out(), rec.options());

    // Every chatter line has to reach the log, so none is lost or merged while the pipe is
    // drained.
    QCOMPARE(rec.log.filter(QRegularExpression(QStringLiteral("^e{99}$"))).size(), 30000);
    QCOMPARE(rec.fractions.size(), 3);
    QCOMPARE(rec.fractions[0], 0.0);
    QCOMPARE(rec.fractions[1], 0.0);
    QCOMPARE(rec.fractions[2], 0.5);
    // The ETA must never go below -1, even when the values it is computed from are broken.
    for (double eta : rec.etas)
        QVERIFY(eta >= -1.0);
    QCOMPARE(QFileInfo(out()).size(), qint64(4096));
}

void TestEncoderFaults::missingFfmpegIsNotRetried()
{
    testkit::FakeTools fake;
    // The fake's folder is left without any ffmpeg.
    QVERIFY(QFile::remove(fake.binDir() + QStringLiteral("/ffmpeg")));
    // Only the fake's folder on the search path: no ffmpeg anywhere.
    qputenv("PATH", fake.binDir().toUtf8());
    // The path lookup may already be cached, so it is cleared to make the removal visible.
    tools::forget_cached_answers();

    Recorder rec;
    encoder::EncodeOptions options = rec.options();
    options.use_hwaccel = true;
    QString message;
    try {
        encoder::encode(fakeMedia(true), jobs::JobSettings(), *codecs::find_encoder(QStringLiteral("svt_av1")),
                        30, out(), options);
    } catch (const FileNotFoundFailure &f) {
        message = f.message();
    }
    QCOMPARE(message, QStringLiteral("FFmpeg was not found. Place ffmpeg (and ffprobe) in a 'bin' folder "
                                     "next to the app, or install it on your system PATH."));
    // The failure comes before any child is started or any log line is written, so no hwaccel or
    // subtitle retry follows.
    QVERIFY(rec.pids.isEmpty());
    QVERIFY(rec.log.isEmpty());
    QCOMPARE(rec.log.count(encoder::HWACCEL_RETRY_LOG), 0);
}

void TestEncoderFaults::startFailureIsNotRetried()
{
    // A program that is found but cannot be run (its interpreter is missing):
    // no retry, no child handed out.
    testkit::FakeTools fake;
    // The fake is overwritten with a script whose interpreter does not exist, so it is found but
    // cannot be started.
    QFile program(fake.binDir() + QStringLiteral("/ffmpeg"));
    QVERIFY(program.open(QIODevice::WriteOnly | QIODevice::Truncate));
    program.write("#!/nonexistent/interpreter\n");
    program.close();
    tools::forget_cached_answers();
    // This confirms the lookup still finds the program, so the failure below comes from starting
    // it, not from searching for it.
    QCOMPARE(tools::ffmpeg_path(), program.fileName());

    Recorder rec;
    QString message;
    try {
        encoder::encode(fakeMedia(true), jobs::JobSettings(), *codecs::find_encoder(QStringLiteral("svt_av1")),
                        30, out(), rec.options());
    } catch (const encoder::FfmpegFailed &) {
        QFAIL("a start failure must not count as an ffmpeg exit");
    } catch (const Failure &f) {
        message = f.message();
    }
    QVERIFY2(message.startsWith(QLatin1String("Could not start ")), qPrintable(message));
    QVERIFY(rec.pids.isEmpty());
    // Exactly one command line is logged, so exactly one start was attempted even though subtitles
    // were requested.
    QCOMPARE(rec.log.filter(QRegularExpression(QStringLiteral("^\\$ "))).size(), 1);
}

QTEST_GUILESS_MAIN(TestEncoderFaults)
#include "tst_encoder_faults.moc"
