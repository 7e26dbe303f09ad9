// End to end: a real GlonchWorker over real tiny clips with the real ffmpeg,
// its signals collected from this test's event loop. Fake ffmpeg scripts only
// slow an encode down (to pause, stop or remove it mid-way) or break it. The
// decisions between a file's steps are driven with fake tools, without a
// thread or ffmpeg, in tst_file_run; here the real pieces are shown to fit.

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/analysis/whole_file.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/frames.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/suspend.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"

#include "ladders.h"
#include "testkit.h"
#include "worker_harness.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <functional>
#include <algorithm>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace duvudado;
using harness::Run;
using jobs::FileStatus;
using jobs::JobSettings;

namespace {

QTemporaryDir *g_tmp = nullptr;

// Fake tools for one test; the tools module forgets the real paths it found
// while they are installed, and again once they are gone.
class Fakes
{
public:
    Fakes() : m_tools(std::make_unique<testkit::FakeTools>())
    {
        m_tools->setScript(QStringLiteral("ffprobe"), QStringLiteral("real_tool \"$@\""));
        tools::forget_cached_answers();
    }
    ~Fakes()
    {
        m_tools.reset();
        tools::forget_cached_answers();
    }
    testkit::FakeTools &operator*() { return *m_tools; }
    testkit::FakeTools *operator->() { return m_tools.get(); }

    // Calls of the final encode (the only ones that copy metadata).
    QStringList encodeCalls() const
    {
        return m_tools->calls(QStringLiteral("ffmpeg")).filter(QStringLiteral(" -map_metadata "));
    }

private:
    std::unique_ptr<testkit::FakeTools> m_tools;
};

// The final encode reads its input in real time, so a few seconds of video
// take a few seconds; it records its process id (exec keeps it).
const QString SLOW_ENCODE = QStringLiteral(R"(case " $* " in
  *" -map_metadata "*) echo $$ >> "$FAKE_STATE_DIR/encode.pids"; exec "$FAKE_REAL_FFMPEG" -re "$@" ;;
esac
real_tool "$@")");

// The final encode exits 0 but leaves only the first half of its file behind,
// as a full disk or a killed muxer can.
const QString HALF_WRITTEN = QStringLiteral(R"(case " $* " in
  *" -map_metadata "*)
    "$FAKE_REAL_FFMPEG" "$@"; rc=$?
    out="${!#}"
    size=$(stat -c %s "$out")
    truncate -s $((size / 2)) "$out"
    exit $rc ;;
esac
real_tool "$@")");

// The final encode fails the way a full disk makes it fail.
const QString DISK_FULL = QStringLiteral(R"(case " $* " in
  *" -map_metadata "*)
    out="${!#}"
    head -c 4096 /dev/zero > "$out"
    echo "[matroska @ 0x1] Error writing trailer of $out: No space left on device" >&2
    exit 1 ;;
esac
real_tool "$@")");

QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

QString freshDir()
{
    static int n = 0;
    const QString dir = testkit::workDir() + QStringLiteral("/out_%1").arg(++n);
    QDir().mkpath(dir);
    return dir;
}

JobSettings manual(int q = 50, const QString &container = QStringLiteral("mkv"))
{
    JobSettings s;
    s.advanced = true;
    s.encoder_key = QStringLiteral("svt_av1");
    s.rate_mode = jobs::RateMode::CRF_MANUAL;
    s.manual_q = q;
    s.effort = jobs::Effort::FAST;
    s.container = *jobs::from_name<jobs::Container>(container);
    return s;
}

// A quality run at the level whose small saving is kept: a tiny clip never
// saves much.
JobSettings atLevel(int slider)
{
    JobSettings s;
    s.slider = slider;
    s.container = jobs::Container::MKV;
    s.small_saving_action = jobs::SmallSavingAction::KEEP;
    return s;
}

// A lossless source: every encode of it is far smaller, so the keep rule
// never gets in the way.
QString losslessClip(double seconds = 1.0)
{
    testkit::ClipSpec spec;
    spec.seconds = seconds;
    spec.videoCodec = QStringLiteral("ffv1");
    return testkit::makeClip(spec);
}

QString clipWithAudio(double seconds, const QString &container)
{
    testkit::ClipSpec spec;
    spec.seconds = seconds;
    spec.audioTracks = 1;
    spec.container = container;
    return testkit::makeClip(spec);
}

// New history entries since `before` entries existed, oldest first.
QList<QJsonObject> newHistory(qsizetype before)
{
    QList<QJsonObject> all = history::entries();
    QList<QJsonObject> fresh = all.mid(0, all.size() - before);
    std::reverse(fresh.begin(), fresh.end());
    return fresh;
}

// Runs the event loop until `value` has stayed the same for `quietMs`: output
// a child wrote just before it was frozen may still be on its way. False when
// it keeps changing for `timeoutMs`.
template <typename F> bool settles(F value, int quietMs = 300, int timeoutMs = 10000)
{
    auto last = value();
    QElapsedTimer quiet;
    quiet.start();
    return QTest::qWaitFor(
        [&] {
            const auto now = value();
            if (now == last)
                return quiet.elapsed() >= quietMs;
            last = now;
            quiet.restart();
            return false;
        },
        timeoutMs);
}

// A stopped child process of this test, or 0.
qint64 stoppedChild()
{
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool ok = false;
        const qint64 pid = entry.toLongLong(&ok);
        if (!ok)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[0] == "T" && fields[1] == self.toLatin1())
            return pid;
    }
    return 0;
}

QString trashFiles()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
}

// Stores a ladder for `source` where a quality run on svt_av1 looks for it:
// every rung verified on both tracks, then adjusted by `shape`.
void seedLadder(const QString &source, const std::function<void(analysis::LadderRung &)> &shape = {},
                const QString &metric = testkit::metricInUse())
{
    analysis::Ladder ladder = testkit::verifiedLadder(metric, 300000);
    if (shape) {
        for (analysis::LadderRung &rung : ladder.rungs)
            shape(rung);
    }
    const probe::MediaInfo media = probe::probe(source);
    cache::store_ladder(cache::file_key(source), QStringLiteral("svt_av1"), false, ladder.as_dict(),
                        QFileInfo(source).fileName(), worker::ladder_geometry(media.width, media.height, media.fps));
}

// A source already squeezed hard: any high-quality encode of it is bigger.
void makeSqueezedClip(const QString &path)
{
    QCOMPARE(testkit::runProgram(testkit::realFfmpeg(),
                                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=s=160x90:r=25:d=1"), QStringLiteral("-c:v"),
                                  QStringLiteral("libsvtav1"), QStringLiteral("-preset"), QStringLiteral("12"),
                                  QStringLiteral("-crf"), QStringLiteral("63"), path}),
             0);
}

QByteArray bytesOf(std::initializer_list<int> values)
{
    QByteArray out;
    for (const int v : values)
        out.append(char(v & 0xff));
    return out;
}

QByteArray pgsSegment(quint32 pts, int type, const QByteArray &data)
{
    QByteArray s("PG");
    for (int shift = 24; shift >= 0; shift -= 8)
        s.append(char((pts >> shift) & 0xff));
    s += bytesOf({0, 0, 0, 0, type, int(data.size() >> 8), int(data.size())});
    return s + data;
}

// One PGS display set: a 4x2 white box at (10, 10), or the screen cleared.
QByteArray pgsDisplay(quint32 pts, bool show)
{
    QByteArray out;
    out += pgsSegment(pts, 0x16, show ? bytesOf({0, 160, 0, 90, 0x10, 0, 0, 0x80, 0, 0, 1, 0, 0, 0, 0, 0, 10, 0, 10})
                                      : bytesOf({0, 160, 0, 90, 0x10, 0, 1, 0x00, 0, 0, 0}));
    out += pgsSegment(pts, 0x17, bytesOf({1, 0, 0, 10, 0, 10, 0, 4, 0, 2}));
    if (show) {
        out += pgsSegment(pts, 0x14, bytesOf({0, 0, 1, 235, 128, 128, 255}));
        out += pgsSegment(pts, 0x15, bytesOf({0, 0, 0, 0xC0, 0, 0, 16, 0, 4, 0, 2, 1, 1, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0}));
    }
    out += pgsSegment(pts, 0x80, {});
    return out;
}

// A lossless MKV with one picture subtitle track (PGS), which the text-only
// subtitle formats of MP4 and WebM cannot take.
void makeClipWithPictureSubtitles(const QString &path)
{
    const QString sup = path + QStringLiteral(".sup");
    {
        QFile f(sup);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(pgsDisplay(0, true) + pgsDisplay(90000, false));
    }
    QByteArray err;
    QCOMPARE(testkit::runProgram(testkit::realFfmpeg(),
                                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=s=160x90:r=30000/1001:d=1.5"), QStringLiteral("-i"), sup,
                                  QStringLiteral("-map"), QStringLiteral("0:v"), QStringLiteral("-map"),
                                  QStringLiteral("1:s"), QStringLiteral("-c:v"), QStringLiteral("ffv1"),
                                  QStringLiteral("-c:s"), QStringLiteral("copy"), path},
                                 nullptr, &err),
             0);
    QFile::remove(sup);
    QVERIFY2(testkit::probeJson(path).contains("hdmv_pgs_subtitle"), err.constData());
}

int subtitleStreams(const QString &path)
{
    int n = 0;
    const QJsonObject root = QJsonDocument::fromJson(testkit::probeJson(path)).object();
    for (const QJsonValue &stream : root.value(QStringLiteral("streams")).toArray())
        n += stream.toObject().value(QStringLiteral("codec_type")).toString() == QLatin1String("subtitle") ? 1 : 0;
    return n;
}

// Scores of the whole-file checks (the scoring calls outside an analysis
// folder) come from "$FAKE_STATE_DIR/whole_scores", one "ssim vmaf" pair a
// line, in the order the checks run; past the last line every check scores
// near perfect. Everything else is the real ffmpeg.
const QString WHOLE_SCORES = QStringLiteral(R"sh(case " $* " in
  *"/glonch_"*) ;;
  *" -filter_complex "*)
    n=$(cat "$FAKE_STATE_DIR/whole.count" 2>/dev/null || echo 0)
    echo $((n + 1)) > "$FAKE_STATE_DIR/whole.count"
    line=$(sed -n "$((n + 1))p" "$FAKE_STATE_DIR/whole_scores")
    [ -n "$line" ] || line="0.9999 99.9"
    set -- $line
    echo "[Parsed_ssim_4 @ 0x1] SSIM Y:$1 (30) U:$1 (30) V:$1 (30) All:$1 (30)" >&2
    echo "[libvmaf @ 0x1] VMAF score: $2" >&2
    exit 0 ;;
esac
real_tool "$@")sh");

// The p (crf) of each final-encode call.
QList<int> crfOf(const QStringList &calls)
{
    QList<int> out;
    static const QRegularExpression crf(QStringLiteral(" -crf (\\d+) "));
    for (const QString &call : calls)
        out << crf.match(call + QLatin1Char(' ')).captured(1).toInt();
    return out;
}

// The stored ladder of a source for a quality run on svt_av1 (8-bit).
std::optional<analysis::Ladder> storedLadder(const QString &source)
{
    const probe::MediaInfo media = probe::probe(source);
    const auto record = cache::lookup_ladder(cache::file_key(source), QStringLiteral("svt_av1"), false,
                                             worker::ladder_geometry(media.width, media.height, media.fps));
    if (!record)
        return std::nullopt;
    return analysis::Ladder::from_dict(*record);
}

// Writes its process id to "$FAKE_STATE_DIR/stalled.pids", then hangs without
// a word and without heeding a polite request to end.
const QString STALL = QStringLiteral(R"(echo $$ >> "$FAKE_STATE_DIR/stalled.pids"; trap '' TERM; exec sleep 60)");

// The process ids a fake wrote to a file of its state folder.
QList<qint64> pidsIn(const testkit::FakeTools &fakes, const QString &name)
{
    QList<qint64> pids;
    QFile f(fakes.stateDir() + QLatin1Char('/') + name);
    if (f.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : f.readAll().split('\n'))
            if (const qint64 pid = line.trimmed().toLongLong(); pid > 0)
                pids << pid;
    }
    return pids;
}

} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void qualityModeBuildsThenRecognises();
    void smallSavingQuestionSkipAndKeep();
    void twoPassRungUsesItsBitrate();
    void sizeTarget();
    void smallestPossible_data();
    void smallestPossible();
    void manualLevelIsClampedAndNeedsNoAnalysis();
    void keepRuleDropsAResultThatIsNotSmaller();
    void lateVideoStartKeepsEveryFrame();
    void replaceMovesTheOriginalToTheTrash();
    void replaceNeverTakesAnotherFilesName();
    void halfWrittenOutputIsNeverKept();
    void diskFullGivesTheFreeSpaceText();
    void unreadableFileAmongGoodOnes_data();
    void unreadableFileAmongGoodOnes();
    void cancelDuringEncode();
    void skipActiveAndQueuedJobs();
    void pauseFreezesTheEncodeAndResumeContinuesIt();
    void childStartedDuringAPauseIsFrozenAtOnce();
    void stopWhilePausedEndsPromptly_data();
    void stopWhilePausedEndsPromptly();

    void subtitlesTheNewFileCannotHoldAreReported_data();
    void subtitlesTheNewFileCannotHoldAreReported();
    void outputThatLostItsSubtitlesFailsItsCheck();
    void extraFallbackStaysOnTheMeasuredEncoder();
    void stopEndsAStalledChildPromptly_data();
    void stopEndsAStalledChildPromptly();
    void pauseFreezesEveryAnalysisChild();

    void shortSourceIsConfirmedOnTheWholeFile_data();
    void shortSourceIsConfirmedOnTheWholeFile();
    void shortSourceScoredForReal();
    void longSourceKeepsWhereItsRecipeScoredLowest_data();
    void longSourceKeepsWhereItsRecipeScoredLowest();
};

void TestPipeline::initTestCase()
{
    // A temporary folder of our own, so leftovers are ours to find and no
    // other test process can add to them.
    g_tmp = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tst_pipeline-XXXXXX"));
    QVERIFY(g_tmp->isValid());
    qputenv("TMPDIR", g_tmp->path().toUtf8());
    testkit::isolateEnvironment();
    QVERIFY(codecs::available_encoders().contains(QStringLiteral("svt_av1")));
    // No data folder yet, as on a fresh account: Replace mode must still put
    // the original into the real trash, not into the working directory.
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).removeRecursively();
    QDir::setCurrent(g_tmp->path());
}

void TestPipeline::cleanup()
{
    // No run may leave an analysis folder, a pass log or a temporary output.
    const QStringList bad = harness::leftovers(harness::listing(g_tmp->path()));
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
}

void TestPipeline::cleanupTestCase()
{
    delete g_tmp;
    g_tmp = nullptr;
}

void TestPipeline::qualityModeBuildsThenRecognises()
{
    const QString source = clipWithAudio(1.0, QStringLiteral("mkv"));
    const QString name = QFileInfo(source).fileName();
    const QString out = freshDir();
    JobSettings s = atLevel(8);
    s.output_dir = out;
    const qsizetype historyBefore = history::entries().size();

    Run first;
    const auto job = first.add(source);
    first.start(s);
    QVERIFY(first.finish());
    QVERIFY2(first.all()->done == 1, qPrintable(first.allLog()));
    QVERIFY(first.friendly().contains(QStringLiteral("Analyzing the video to find the best settings…")));
    QVERIFY(!first.technical().filter(QStringLiteral("sparse curve (svt_av1")).isEmpty());
    QVERIFY(first.phases().contains(QStringLiteral("Checking how much we can compress…")));
    QVERIFY(!first.friendly().filter(QStringLiteral("Chosen quality level for “%1”: ").arg(name)).isEmpty());
    QCOMPARE(first.files().size(), 1);
    const QString output = first.files().first().path;
    QCOMPARE(QFileInfo(output).path(), out);
    QCOMPARE(QFileInfo(output).fileName(), QFileInfo(source).completeBaseName() + QStringLiteral("_glonched-Q8.mkv"));
    QCOMPARE(first.files().first().disposition, QStringLiteral("Original kept. You can safely delete it when ready."));
    QCOMPARE(probe::probe(output).vcodec, QStringLiteral("av1"));
    QCOMPARE(first.statusOf(job), FileStatus::DONE);
    // The same size text as the queue's size column and the history.
    const qint64 saved = QFileInfo(source).size() - QFileInfo(output).size();
    QVERIFY2(first.messageOf(job).startsWith(QStringLiteral("Saved %1 (").arg(jobs::human_size(saved))),
             qPrintable(first.messageOf(job)));
    // The phases of a quality run, in order.
    QCOMPARE(first.statusesOf(job->id).first().status, QStringLiteral("ANALYZING"));
    QVERIFY(first.phases().contains(QStringLiteral("Glonching your video — Quality: 8 · ")
                                  + quality::label(8)));

    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    QCOMPARE(entries[0].value(QStringLiteral("final_bytes")).toInteger(), QFileInfo(output).size());
    QCOMPARE(entries[0].value(QStringLiteral("original_bytes")).toInteger(), QFileInfo(source).size());
    QCOMPARE(entries[0].value(QStringLiteral("saved_bytes")).toInteger(), first.files().first().saved);
    QCOMPARE(entries[0].value(QStringLiteral("level_or_target")).toInt(), 8);

    // Another level later: the stored ladder is recognised and only the new
    // level is measured.
    s.slider = 6;
    Run second;
    second.add(source);
    second.start(s);
    QVERIFY(second.finish());
    QVERIFY2(second.all()->done == 1, qPrintable(second.allLog()));
    QVERIFY(second.friendly().contains(
        QStringLiteral("Recognised “%1” from a previous run — reusing the saved analysis (no need to re-analyze).").arg(name)));
    QVERIFY(!second.technical().filter(QStringLiteral("ladder cache hit for %1 (key ").arg(name)).isEmpty());
    QVERIFY(second.friendly().contains(QStringLiteral("First time glonching “%1” at quality 6 — double-checking this "
                                                    "level with real test encodes (quick).").arg(name)));
    QVERIFY(!second.friendly().contains(QStringLiteral("Analyzing the video to find the best settings…")));
    QVERIFY2(second.technical().filter(QStringLiteral("sparse curve")).isEmpty(), "the curves were probed again");
    QVERIFY(QFileInfo(second.files().first().path).fileName().endsWith(QStringLiteral("_glonched-Q6.mkv")));
}

void TestPipeline::smallSavingQuestionSkipAndKeep()
{
    const QString source = clipWithAudio(1.0, QStringLiteral("mkv"));
    const QString name = QFileInfo(source).fileName();
    const QString out = freshDir();
    JobSettings s;
    s.slider = 8;
    s.container = jobs::Container::MKV;
    s.output_dir = out;
    s.small_saving_threshold = 99; // whatever the estimate, it counts as small
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto skipped = run.add(source);
    const auto kept = run.add(source);
    int asked = 0;
    run.answer = [&asked](qint64, const QString &) -> std::optional<bool> { return ++asked == 2; };
    run.start(s);
    QVERIFY(run.finish());

    QCOMPARE(run.questions().size(), 2);
    QCOMPARE(run.questions()[0].first, skipped->id);
    QVERIFY2(run.questions()[0].second.startsWith(QStringLiteral("Glonching “%1” would only save about ").arg(name)),
             qPrintable(run.questions()[0].second));
    QVERIFY(run.questions()[0].second.endsWith(QStringLiteral("%). That's not much — do you want to skip it?")));
    QCOMPARE(run.statusOf(skipped), FileStatus::SKIPPED);
    QCOMPARE(run.messageOf(skipped), QStringLiteral("Skipped — not worth compressing"));
    QCOMPARE(run.statusOf(kept), FileStatus::DONE);
    QCOMPARE(run.all()->done, 1);
    QCOMPARE(run.all()->skipped, 1);
    // One encode only: the skipped file never reached the encoder.
    QCOMPARE(run.files().size(), 1);
    QCOMPARE(run.files().first().id, kept->id);
    QCOMPARE(harness::listing(out), QStringList{QFileInfo(run.files().first().path).fileName()});

    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("skipped"));
    QCOMPARE(entries[0].value(QStringLiteral("messages")).toArray().first().toString(),
             QStringLiteral("Skipped — not worth compressing"));
    QCOMPARE(entries[0].value(QStringLiteral("final_bytes")).toInteger(), 0);
    QCOMPARE(entries[1].value(QStringLiteral("status")).toString(), QStringLiteral("done"));

    // A stop while the question is open ends the wait: back to the queue,
    // nothing encoded.
    {
        s.small_saving_action = jobs::SmallSavingAction::PROMPT;
        Run stopped;
        const auto job = stopped.add(source);
        stopped.start(s);
        QTRY_VERIFY_WITH_TIMEOUT(!stopped.questions().isEmpty(), 60000);
        stopped.session.stop();
        QVERIFY(stopped.finish(10000));
        QCOMPARE(stopped.statusOf(job), FileStatus::QUEUED);
        QCOMPARE(stopped.messageOf(job), QStringLiteral("Ready"));
        QVERIFY(stopped.technical().filter(QStringLiteral(" -map_metadata ")).isEmpty());
        QCOMPARE(stopped.all()->done + stopped.all()->skipped + stopped.all()->errored, 0);
    }

    // "skip" as the standing answer asks nothing.
    s.small_saving_action = jobs::SmallSavingAction::SKIP;
    Run quiet;
    const auto job = quiet.add(source);
    quiet.start(s);
    QVERIFY(quiet.finish());
    QVERIFY(quiet.questions().isEmpty());
    QCOMPARE(quiet.statusOf(job), FileStatus::SKIPPED);
}

void TestPipeline::twoPassRungUsesItsBitrate()
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.extraVideoFilter = QStringLiteral("vflip");   // content of its own, so a cache entry of its own
    spec.videoCodec = QStringLiteral("ffv1");          // big enough for the bitrate to pay off
    const QString source = testkit::makeClip(spec);
    // A stored, verified ladder whose level 8 asks for two passes.
    seedLadder(source, [](analysis::LadderRung &rung) { rung.two_pass = rung.slider == 8; });
    const probe::MediaInfo media = probe::probe(source);

    JobSettings s;
    s.slider = 8;
    s.container = jobs::Container::MKV;
    s.output_dir = freshDir();
    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    QVERIFY(run.technical().filter(QStringLiteral("sparse curve")).isEmpty());
    // 300000 bytes less the Matroska framing of 25 frames over 1 s (600 B,
    // 6.5 B a frame and 6 B a second: 769 B), over the clip's duration.
    const int kbps = static_cast<int>((300000 - 769) * 8.0 / media.duration / 1000.0);
    QVERIFY2(run.technical().contains(QStringLiteral("Q8: using 2-pass VBR ~%1 kbps (measured smaller than single-pass at "
                                                   "equal quality).").arg(kbps)),
             qPrintable(run.technical().filter(QStringLiteral("2-pass")).join(QLatin1Char('\n'))));
    QVERIFY(!run.technical().filter(QStringLiteral(" -pass 2 ")).filter(QStringLiteral("-b:v %1k").arg(kbps)).isEmpty());
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
}



void TestPipeline::sizeTarget()
{
    const QString source = losslessClip();
    const QString out = freshDir();
    JobSettings s;
    s.size_target_mode = true;
    s.target_size_bytes = 250 * 1024;
    s.container = jobs::Container::MKV;
    s.output_dir = out;
    s.small_saving_threshold = 99;  // size-target mode never asks
    s.slider = 1;                   // hidden behind the size control: it must not matter
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    QVERIFY(run.questions().isEmpty());
    QVERIFY(run.phases().contains(QStringLiteral("Finding settings to hit your target size…")));
    QVERIFY(run.phases().contains(QStringLiteral("Glonching your video — target size 250 KB")));
    const QString name = QFileInfo(source).fileName();
    QVERIFY(!run.friendly().filter(QStringLiteral("“%1”: aiming for 250 KB — projected about ").arg(name)).isEmpty());
    QVERIFY(run.friendly().contains(QStringLiteral("Glonching “%1” to a target size of 250 KB…").arg(name)));
    const QString chose = run.technical().filter(QStringLiteral("size-target: chose cq=")).value(0);
    QVERIFY2(!chose.isEmpty(), qPrintable(run.allLog()));
    // The encode is exactly the recipe the search measured: its level, and
    // neither the height cap nor the rate ceiling of quality level 1.
    const int cq = chose.section(QLatin1Char('='), 1, 1).section(QLatin1Char(' '), 0, 0).toInt();
    const QString command = run.technical().filter(QStringLiteral(" -map_metadata ")).value(0);
    QVERIFY2(command.contains(QStringLiteral(" -crf %1 ").arg(cq)), qPrintable(command));
    QVERIFY2(!command.contains(QStringLiteral("mbr=")) && !command.contains(QStringLiteral("-maxrate")),
             qPrintable(command));
    QVERIFY(run.technical().filter(QStringLiteral("low-quality tier")).isEmpty());
    const QString output = run.files().first().path;
    QVERIFY(output.endsWith(QStringLiteral("_glonched-250KB.mkv")));
    QVERIFY(QFileInfo(output).size() < QFileInfo(source).size());
    // Well inside the target: nothing to warn about.
    QCOMPARE(run.files().first().disposition, QStringLiteral("Original kept. You can safely delete it when ready."));
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
    QCOMPARE(newHistory(historyBefore).size(), 1);
}

void TestPipeline::smallestPossible_data()
{
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("slider");
    QTest::addColumn<int>("expectedHeight");
    // Never enlarged: a 90-line source stays 90 lines.
    QTest::newRow("small source") << 90 << 8 << 90;
    // The hidden quality slider's own height cap (900 at level 2) plays no part.
    QTest::newRow("tall source, slider at 2") << 960 << 2 << 480;
}

void TestPipeline::smallestPossible()
{
    QFETCH(int, height);
    QFETCH(int, slider);
    QFETCH(int, expectedHeight);
    testkit::ClipSpec spec;
    spec.seconds = height > 90 ? 0.5 : 1.0;
    spec.width = height > 90 ? 640 : 160;
    spec.height = height;
    spec.rate = QStringLiteral("24000/1001");
    spec.videoCodec = QStringLiteral("ffv1");
    const QString source = testkit::makeClip(spec);
    const QString out = freshDir();
    JobSettings s;
    s.size_target_mode = true;
    s.smallest_possible = true;
    s.slider = slider;
    s.audio_bitrate_kbps = 64;
    s.container = jobs::Container::MKV;
    s.output_dir = out;

    Run run;
    run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    const QString name = QFileInfo(source).fileName();
    const int pmax = codecs::find_encoder(QStringLiteral("svt_av1"))->pmax;
    QVERIFY(run.friendly().contains(
        QStringLiteral("“%1”: Smallest possible size selected — downscaling to 480p and maxing out compression (kept "
                       "to a watchable 500 kbps video / 96 kbps audio floor), ignoring the numeric size target.")
            .arg(name)));
    QVERIFY(run.technical().contains(
        QStringLiteral("smallest_possible: p=%1 (pmax), scale_height=480 (floor 480p), maxrate=500k (floor 500k)").arg(pmax)));
    QVERIFY(run.technical().contains(QStringLiteral("smallest_possible: raised audio floor to 96k (T4 floor)")));
    QVERIFY(run.phases().contains(QStringLiteral("Glonching your video — smallest possible size")));
    const QString command = run.technical().filter(QStringLiteral(" -map_metadata ")).value(0);
    QVERIFY2(command.contains(QStringLiteral("-crf %1 ").arg(pmax)), qPrintable(command));
    QVERIFY2(command.contains(QStringLiteral("scale=-2:min(480\\,ih)")), qPrintable(command));
    QVERIFY2(command.contains(QStringLiteral("mbr=500k")), qPrintable(command));
    const QString output = run.files().first().path;
    QVERIFY(output.endsWith(QStringLiteral("_glonched-smallest.mkv")));
    QCOMPARE(probe::probe(output).height, expectedHeight);
}

void TestPipeline::manualLevelIsClampedAndNeedsNoAnalysis()
{
    const QString source = losslessClip();
    JobSettings s = manual(70);
    s.output_dir = freshDir();
    s.small_saving_threshold = 99;

    Run run;
    run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    const QString command = run.technical().filter(QStringLiteral(" -map_metadata ")).value(0);
    QVERIFY2(command.contains(QStringLiteral(" -crf 55 ")), qPrintable(command));
    QVERIFY(run.questions().isEmpty());
    QVERIFY(run.technical().filter(QStringLiteral("sparse curve")).isEmpty());
    QVERIFY(run.technical().filter(QStringLiteral("size-target")).isEmpty());
    QVERIFY(!run.friendly().filter(QStringLiteral("Settings: ")).isEmpty());
    QVERIFY(run.friendly().contains(QStringLiteral("Glonching “%1”…").arg(QFileInfo(source).fileName())));
    QVERIFY(run.phases().contains(QStringLiteral("Glonching your video…")));
    QVERIFY(run.files().first().path.endsWith(QStringLiteral("_glonched-av1-cq70.mkv")));
}

void TestPipeline::keepRuleDropsAResultThatIsNotSmaller()
{
    // A source already squeezed hard: a high-quality encode of it is bigger.
    const QString dir = freshDir();
    const QString source = dir + QStringLiteral("/small.mkv");
    makeSqueezedClip(source);
    const QByteArray before = digest(source);
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto job = run.add(source);
    run.start(manual(16));
    QVERIFY(run.finish());
    QCOMPARE(run.all()->skipped, 1);
    QCOMPARE(run.all()->done, 0);
    QCOMPARE(run.statusOf(job), FileStatus::SKIPPED);
    QCOMPARE(run.messageOf(job), QStringLiteral("Already well compressed — original kept"));
    QVERIFY(run.files().isEmpty());
    QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("small.mkv")});   // nothing left beside it
    QCOMPARE(digest(source), before);
    QVERIFY(run.fieldsOf(job).output_path.isEmpty());
    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("skipped"));
    QCOMPARE(entries[0].value(QStringLiteral("final_bytes")).toInteger(), 0);
    QCOMPARE(entries[0].value(QStringLiteral("saved_bytes")).toInteger(), 0);
}

void TestPipeline::lateVideoStartKeepsEveryFrame()
{
    // Video that starts 0.083 s after its audio, at 24000/1001, into MP4: no
    // frame may be added to fill the gap (every later frame would sit one
    // place off its source frame), and the output check counts them.
    testkit::ClipSpec spec;
    spec.rate = QStringLiteral("24000/1001");
    spec.audioTracks = 1;
    spec.videoDelay = 0.083;
    spec.videoCodec = QStringLiteral("ffv1");
    const QString source = testkit::makeClip(spec);
    const auto in = frame_count::count_video(source);
    QVERIFY(in && in->packets > 0);
    JobSettings s = manual(50, QStringLiteral("mp4"));
    s.output_dir = freshDir();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    const auto out = frame_count::count_video(run.files().first().path);
    QVERIFY(out);
    QCOMPARE(out->packets, in->packets);
    QVERIFY2(!run.technical().filter(QStringLiteral("output check: ok"))
                  .filter(QStringLiteral("frames %1, expected %1").arg(in->packets))
                  .isEmpty(),
             qPrintable(run.technical().filter(QStringLiteral("output check")).join(QLatin1Char('\n'))));
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
}

void TestPipeline::replaceMovesTheOriginalToTheTrash()
{
    const QString source = testkit::privateCopy(clipWithAudio(1.0, QStringLiteral("mp4")), QStringLiteral("clip.mp4"));
    const QString dir = QFileInfo(source).path();
    const QByteArray original = digest(source);
    JobSettings s = manual(50, QStringLiteral("mp4"));
    s.replace_original = true;

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    QVERIFY(!run.technical().filter(QStringLiteral("/clip.glonching-tmp.mp4")).isEmpty());
    QCOMPARE(run.files().first().disposition, QStringLiteral("Original moved to the Recycle Bin."));
    QCOMPARE(run.files().first().path, source);
    QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("clip.mp4")});
    QCOMPARE(probe::probe(source).vcodec, QStringLiteral("av1"));
    QCOMPARE(digest(trashFiles() + QStringLiteral("/clip.mp4")), original);
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("files/clip.mp4"))));
    QCOMPARE(run.fieldsOf(job).output_path, source);
}

void TestPipeline::replaceNeverTakesAnotherFilesName()
{
    const QString source = testkit::privateCopy(clipWithAudio(1.0, QStringLiteral("mkv")), QStringLiteral("holiday.mkv"));
    const QString dir = QFileInfo(source).path();
    // An unrelated file already holds the name the result would take.
    const QString other = dir + QStringLiteral("/holiday.mp4");
    {
        QFile f(other);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("somebody else's file");
    }
    const QByteArray otherBefore = digest(other);
    JobSettings s = manual(50, QStringLiteral("mp4"));
    s.replace_original = true;

    Run run;
    run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    QCOMPARE(digest(other), otherBefore);
    const QString expected = QStringLiteral("holiday") + s.resolved_suffix() + QStringLiteral(".mp4");
    QCOMPARE(QFileInfo(run.files().first().path).fileName(), expected);
    QCOMPARE(harness::listing(dir), (QStringList{QStringLiteral("holiday.mp4"), expected}));
    QVERIFY2(run.files().first().disposition.contains(
                 QStringLiteral("“holiday.mp4” already belongs to another file, so the new file is named “%1”.").arg(expected)),
             qPrintable(run.files().first().disposition));
    QVERIFY(QFileInfo::exists(trashFiles() + QStringLiteral("/holiday.mkv")));
}

void TestPipeline::halfWrittenOutputIsNeverKept()
{
    const QString source = testkit::privateCopy(clipWithAudio(2.0, QStringLiteral("mp4")), QStringLiteral("precious.mp4"));
    const QString dir = QFileInfo(source).path();
    const QByteArray original = digest(source);
    const QStringList trashBefore = harness::listing(trashFiles());
    const qsizetype historyBefore = history::entries().size();
    JobSettings s = manual(50, QStringLiteral("mp4"));
    s.replace_original = true;

    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), HALF_WRITTEN);
    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(fakes.encodeCalls().size() == 1, qPrintable(run.allLog()));

    QCOMPARE(run.all()->errored, 1);
    QCOMPARE(run.statusOf(job), FileStatus::ERROR);
    QCOMPARE(run.messageOf(job),
             QStringLiteral("Something went wrong while glonching this file. Your original is untouched."));
    QVERIFY(!run.technical().filter(QStringLiteral("The new file failed its final check")).isEmpty());
    QVERIFY(run.files().isEmpty());
    // Nothing replaced, nothing left behind.
    QCOMPARE(digest(source), original);
    QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("precious.mp4")});
    QCOMPARE(harness::listing(trashFiles()), trashBefore);
    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("error"));
}

void TestPipeline::diskFullGivesTheFreeSpaceText()
{
    const QString source = losslessClip();
    JobSettings s = manual(50);
    s.output_dir = freshDir();
    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), DISK_FULL);
    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QCOMPARE(run.statusOf(job), FileStatus::ERROR);
    QCOMPARE(run.messageOf(job),
             QStringLiteral("Not enough free space to create the output file. Free up space and try again."));
    // Told apart by its kind, whatever language its words are in.
    QCOMPARE(run.fieldsOf(job).failure, jobs::FailureKind::OUT_OF_SPACE);
    // The partial output is gone too.
    QVERIFY(harness::listing(s.output_dir).isEmpty());
}

// A file that cannot be read, between two good ones: it fails with the
// plain-English text, stays untouched, is logged and put in the history, and
// the run goes on to the next file.
void TestPipeline::unreadableFileAmongGoodOnes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("noise named like a video") << QStringLiteral("broken.mp4") << QStringLiteral("noise");
    QTest::newRow("real head, damaged body") << QStringLiteral("corrupt.mkv") << QStringLiteral("damaged");
    QTest::newRow("gone before its turn") << QStringLiteral("missing.mkv") << QStringLiteral("missing");
}

void TestPipeline::unreadableFileAmongGoodOnes()
{
    QFETCH(QString, name);
    QFETCH(QString, kind);
    const QString good = losslessClip();
    const QString bad = freshDir() + QLatin1Char('/') + name;
    if (kind != QLatin1String("missing")) {
        QByteArray bytes;
        if (kind == QLatin1String("damaged")) {
            // A real clip's head followed by noise: the container is damaged.
            QFile in(good);
            QVERIFY(in.open(QIODevice::ReadOnly));
            bytes = in.read(64) + QByteArray(20000, '\x7f');
        } else {
            bytes = QByteArray(8192, '\x5a');
        }
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QByteArray before = kind == QLatin1String("missing") ? QByteArray() : digest(bad);
    JobSettings s = manual(50);
    s.slider = 4;
    s.output_dir = freshDir();
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto a = run.add(good);
    const auto failing = run.add(bad);
    const auto b = run.add(good);
    run.start(s);
    QVERIFY(run.finish());
    QCOMPARE(run.all()->done, 2);
    QCOMPARE(run.all()->errored, 1);
    QCOMPARE(run.statusOf(a), FileStatus::DONE);
    QCOMPARE(run.statusOf(b), FileStatus::DONE);
    const QString unreadable = QStringLiteral(
        "Couldn't read this file — it may be corrupted or not a supported video. Your original is untouched.");
    QCOMPARE(run.statusOf(failing), FileStatus::ERROR);
    QCOMPARE(run.messageOf(failing), unreadable);
    QCOMPARE(run.lastStatus(failing->id)->status, QStringLiteral("ERROR"));
    QVERIFY(run.friendly().contains(QStringLiteral("Error on “%1”: ").arg(name) + unreadable));
    QVERIFY(!run.technical().filter(QStringLiteral("exception on %1: ").arg(name)).isEmpty());
    if (kind == QLatin1String("missing"))
        QVERIFY(!QFileInfo::exists(bad));
    else
        QCOMPARE(digest(bad), before);   // the original is untouched
    QCOMPARE(run.files().size(), 2);
    QCOMPARE(run.all()->saved, run.files()[0].saved + run.files()[1].saved);

    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    const QJsonObject e = entries[1];
    QCOMPARE(e.value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    QCOMPARE(e.value(QStringLiteral("name")).toString(), name);
    QCOMPARE(e.value(QStringLiteral("level_or_target")).toInt(), 4);
    QCOMPARE(e.value(QStringLiteral("messages")).toArray().first().toString(), unreadable);
    QCOMPARE(e.value(QStringLiteral("settings")).toString(), s.settings_summary());
    QCOMPARE(e.value(QStringLiteral("final_bytes")).toInteger(), 0);
    QCOMPARE(entries[2].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    QCOMPARE(entries[2].value(QStringLiteral("final_bytes")).toInteger(), QFileInfo(run.files()[1].path).size());
}

void TestPipeline::cancelDuringEncode()
{
    const QString quick = losslessClip();
    const QString slow = clipWithAudio(4.0, QStringLiteral("mkv"));
    JobSettings s = manual(50);
    s.output_dir = freshDir();
    const qsizetype historyBefore = history::entries().size();

    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), SLOW_ENCODE);
    Run run;
    const auto first = run.add(quick);
    const auto second = run.add(slow);
    const auto third = run.add(quick);
    run.start(s);
    QTRY_VERIFY_WITH_TIMEOUT(run.statusOf(second) == FileStatus::GLONCHING, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(QDir(s.output_dir).filePath(QFileInfo(slow).completeBaseName()
                                                                            + s.resolved_suffix() + QStringLiteral(".mkv"))),
                             20000);
    // Stopped well into the encode, once it has reported progress.
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions(second->id).isEmpty() && run.fractions(second->id).last() > 0.05,
                             30000);
    run.session.stop();
    QVERIFY(run.finish(20000));

    QCOMPARE(run.statusOf(first), FileStatus::DONE);
    QCOMPARE(run.statusOf(second), FileStatus::QUEUED);
    QCOMPARE(run.messageOf(second), QStringLiteral("Ready"));
    QCOMPARE(run.lastStatus(second->id)->status, QStringLiteral("QUEUED"));
    QCOMPARE(run.statusOf(third), FileStatus::QUEUED);   // never started
    QCOMPARE(run.all()->done, 1);
    QCOMPARE(run.all()->skipped + run.all()->errored, 0);
    QCOMPARE(run.all()->saved, run.files().first().saved);
    // Only the finished file's result is there; no partial output.
    QCOMPARE(harness::listing(s.output_dir), QStringList{QFileInfo(run.files().first().path).fileName()});
    QCOMPARE(newHistory(historyBefore).size(), 1);
}

void TestPipeline::skipActiveAndQueuedJobs()
{
    const QString quick = losslessClip();
    const QString slow = clipWithAudio(4.0, QStringLiteral("mkv"));
    JobSettings s = manual(50);
    s.output_dir = freshDir();
    const qsizetype historyBefore = history::entries().size();

    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), SLOW_ENCODE);
    Run run;
    const auto active = run.add(slow);
    const auto queued = run.add(quick);
    const auto last = run.add(quick);
    run.start(s);
    run.session.remove(queued->id);
    QCOMPARE(run.statusOf(queued), FileStatus::CANCELLED);
    QTRY_VERIFY_WITH_TIMEOUT(run.statusOf(active) == FileStatus::GLONCHING, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions().isEmpty() && run.fractions().last() > 0.0, 20000);
    run.session.remove(active->id);
    QVERIFY(run.finish(60000));

    QCOMPARE(run.statusOf(active), FileStatus::CANCELLED);
    QCOMPARE(run.messageOf(active), QStringLiteral("Removed"));
    QCOMPARE(run.statusOf(last), FileStatus::DONE);
    QCOMPARE(run.all()->done, 1);
    QCOMPARE(run.all()->skipped + run.all()->errored, 0);
    QCOMPARE(fakes.encodeCalls().size(), 2);   // the removed queued job never started
    QCOMPARE(harness::listing(s.output_dir), QStringList{QFileInfo(run.files().first().path).fileName()});
    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 1);   // removed jobs leave no history
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
}

void TestPipeline::pauseFreezesTheEncodeAndResumeContinuesIt()
{
    const QString slow = clipWithAudio(4.0, QStringLiteral("mkv"));
    JobSettings s = manual(50);
    s.output_dir = freshDir();
    const QString target = QDir(s.output_dir).filePath(QFileInfo(slow).completeBaseName() + s.resolved_suffix()
                                                       + QStringLiteral(".mkv"));
    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), SLOW_ENCODE);
    const QString pidFile = fakes->stateDir() + QStringLiteral("/encode.pids");

    Run run;
    const auto job = run.add(slow);
    run.start(s);
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions().isEmpty() && run.fractions().last() > 0.05, 30000);
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const qint64 pid = pids.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);

    run.session.pause();
    QCOMPARE(run.pausedSignals(), QList<bool>{true});
    QTRY_COMPARE(suspend::linux_process_state(pid), 'T');
    // What the child wrote just before it froze may still be on its way.
    QVERIFY(settles([&] { return qMakePair(QFileInfo(target).size(), run.fractions().size()); }));
    const qint64 sizePaused = QFileInfo(target).size();
    const qsizetype reports = run.fractions().size();
    QVERIFY2(!QTest::qWaitFor([&] {
                 return suspend::linux_process_state(pid) != 'T' || QFileInfo(target).size() != sizePaused
                        || run.fractions().size() != reports;
             }, 1500),
             "the frozen encode went on");
    QCOMPARE(suspend::linux_process_state(pid), 'T');
    QCOMPARE(QFileInfo(target).size(), sizePaused);   // nothing written while frozen
    QCOMPARE(run.fractions().size(), reports);          // and no progress
    QVERIFY(run.technical().filter(QStringLiteral("pause: could not suspend")).isEmpty());

    run.session.resume();
    QVERIFY(suspend::linux_process_state(pid) != 'T');
    QVERIFY(run.finish(60000));
    QCOMPARE(run.pausedSignals(), (QList<bool>{true, false}));
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
    // The same process carried on: one encode, one process.
    QCOMPARE(fakes.encodeCalls().size(), 1);
    QVERIFY(QFileInfo(run.files().first().path).size() > sizePaused);
}

void TestPipeline::childStartedDuringAPauseIsFrozenAtOnce()
{
    // The pause comes while the question is open, before any ffmpeg runs; the
    // encode that starts after the answer must be frozen as it starts.
    const QString source = clipWithAudio(1.0, QStringLiteral("mkv"));
    JobSettings s;
    s.slider = 8;
    s.container = jobs::Container::MKV;
    s.output_dir = freshDir();
    s.small_saving_threshold = 99;
    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), QStringLiteral(R"(case " $* " in
  *" -map_metadata "*) echo $$ >> "$FAKE_STATE_DIR/encode.pids"; exec "$FAKE_REAL_FFMPEG" "$@" ;;
esac
real_tool "$@")"));
    const QString pidFile = fakes->stateDir() + QStringLiteral("/encode.pids");

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QTRY_VERIFY_WITH_TIMEOUT(!run.questions().isEmpty(), 120000);
    run.session.pause();
    QCOMPARE(run.pausedSignals(), QList<bool>{true});
    run.session.answer(job->id, true);

    // Frozen so early that it has not even written its id yet: find it among
    // this process's children.
    qint64 pid = 0;
    QTRY_VERIFY_WITH_TIMEOUT((pid = stoppedChild()) > 0, 20000);
    QVERIFY2(!QTest::qWaitFor([&] { return suspend::linux_process_state(pid) != 'T' || QFileInfo::exists(pidFile); },
                              1000),
             "the encode started during the pause ran");
    QCOMPARE(suspend::linux_process_state(pid), 'T');
    QVERIFY(!QFileInfo::exists(pidFile));
    QCOMPARE(run.statusOf(job), FileStatus::GLONCHING);

    run.session.resume();
    QVERIFY(run.finish(60000));
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
    QCOMPARE(fakes.encodeCalls().size(), 1);
    // The frozen process is the one that went on to encode.
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    QCOMPARE(pids.readAll().trimmed().toLongLong(), pid);
}

void TestPipeline::stopWhilePausedEndsPromptly_data()
{
    QTest::addColumn<bool>("remove");
    QTest::newRow("stop") << false;
    QTest::newRow("remove the job") << true;
}

void TestPipeline::stopWhilePausedEndsPromptly()
{
    QFETCH(bool, remove);
    const QString slow = clipWithAudio(4.0, QStringLiteral("mkv"));
    JobSettings s = manual(50);
    s.output_dir = freshDir();
    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), SLOW_ENCODE);
    const QString pidFile = fakes->stateDir() + QStringLiteral("/encode.pids");

    Run run;
    const auto job = run.add(slow);
    run.start(s);
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions().isEmpty() && run.fractions().last() > 0.05, 30000);
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const qint64 pid = pids.readAll().trimmed().toLongLong();
    run.session.pause();
    QTRY_COMPARE(suspend::linux_process_state(pid), 'T');
    QVERIFY(settles([&] { return run.fractions().size(); }));

    QElapsedTimer timer;
    timer.start();
    if (remove) {
        run.session.remove(job->id);
        // The frozen encode is let go and stops; the run itself stays paused.
        QTRY_VERIFY_WITH_TIMEOUT(run.statusOf(job) == FileStatus::CANCELLED, 8000);
        QTRY_VERIFY(!suspend::process_alive(pid));
        QCOMPARE(run.messageOf(job), QStringLiteral("Removed"));
        QVERIFY(run.session.is_paused());
        QVERIFY(!run.all());
        run.session.resume();
    } else {
        run.session.stop();
    }
    QVERIFY(run.finish(15000));
    QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
    if (!remove) {
        QCOMPARE(run.statusOf(job), FileStatus::QUEUED);
        QCOMPARE(run.messageOf(job), QStringLiteral("Ready"));
    }
    QCOMPARE(run.all()->done + run.all()->skipped + run.all()->errored, 0);
    QTRY_VERIFY(!suspend::process_alive(pid));
    QVERIFY(harness::listing(s.output_dir).isEmpty());   // no partial output
}



void TestPipeline::subtitlesTheNewFileCannotHoldAreReported_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("beside the original") << false;
    QTest::newRow("Replace mode") << true;
}

void TestPipeline::subtitlesTheNewFileCannotHoldAreReported()
{
    // Picture subtitles cannot go into MP4: the encode is repeated without
    // them. The user is told, and Replace mode keeps the subtitled original.
    QFETCH(bool, replace);
    const QString dir = freshDir();
    const QString source = dir + QStringLiteral("/film.mkv");
    makeClipWithPictureSubtitles(source);
    const QByteArray before = digest(source);
    const QStringList trashBefore = harness::listing(trashFiles());
    JobSettings s = manual(50, QStringLiteral("mp4"));
    s.replace_original = replace;
    if (!replace)
        s.output_dir = freshDir();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
    // The first attempt carried the subtitles and failed; the second left them out.
    QCOMPARE(run.technical().filter(QStringLiteral(" -map_metadata ")).size(), 2);
    QVERIFY(run.friendly().contains(QStringLiteral("“film.mkv”: 1 of the original's 1 subtitle tracks could not be "
                                                 "carried into the new MP4 file — keep the original if you need them.")));
    const harness::FileDone done = run.files().first();
    QCOMPARE(subtitleStreams(done.path), 0);
    QCOMPARE(digest(source), before);
    QCOMPARE(harness::listing(trashFiles()), trashBefore);
    const QString expected = QStringLiteral("film") + s.resolved_suffix() + QStringLiteral(".mp4");
    QCOMPARE(QFileInfo(done.path).fileName(), expected);
    if (replace) {
        QCOMPARE(harness::listing(dir), (QStringList{QStringLiteral("film.mkv"), expected}));
        QCOMPARE(done.disposition,
                 QStringLiteral("Original kept: the new file lacks 1 of its 1 subtitle tracks, so Replace mode left "
                                "the original in place. The new file is named “%1”.")
                     .arg(expected));
    } else {
        QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("film.mkv")});
        QCOMPARE(done.disposition, QStringLiteral("Original kept — the new file lacks 1 of its 1 subtitle tracks, so "
                                                  "keep the original if you need them."));
    }
}

void TestPipeline::outputThatLostItsSubtitlesFailsItsCheck()
{
    // An encode that meant to keep the subtitles but wrote none is broken,
    // however cleanly ffmpeg exited.
    testkit::ClipSpec spec;
    spec.subtitles = true;
    spec.videoCodec = QStringLiteral("ffv1");
    spec.rate = QStringLiteral("30000/1001");
    const QString source = testkit::privateCopy(testkit::makeClip(spec), QStringLiteral("talk.mkv"));
    const QString dir = QFileInfo(source).path();
    const QByteArray before = digest(source);
    JobSettings s = manual(50, QStringLiteral("mkv"));
    s.replace_original = true;

    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), QStringLiteral(R"(case " $* " in
  *" -map_metadata "*) out="${!#}"; set -- "${@:1:$#-1}"; exec "$FAKE_REAL_FFMPEG" "$@" -sn "$out" ;;
esac
real_tool "$@")"));
    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QCOMPARE(run.statusOf(job), FileStatus::ERROR);
    QVERIFY2(!run.technical().filter(QStringLiteral("The new file failed its final check")).isEmpty(),
             qPrintable(run.allLog()));
    QCOMPARE(digest(source), before);
    QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("talk.mkv")});
}

void TestPipeline::extraFallbackStaysOnTheMeasuredEncoder()
{
    // The ladder of an extra-effort run is measured on the software encoder;
    // where the slow track fell back to the plain recipe, that recipe is
    // encoded on the same encoder, never on the hardware one the user picked.
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.extraVideoFilter = QStringLiteral("hflip");
    spec.videoCodec = QStringLiteral("ffv1");
    spec.rate = QStringLiteral("24000/1001");
    const QString source = testkit::makeClip(spec);
    seedLadder(source, [](analysis::LadderRung &rung) {
        if (rung.slider != 8)
            return;
        rung.p = rung.p_extra = 30;
        rung.effort = rung.effort_extra = jobs::Effort::BALANCED;
        rung.extra_uses_plain_spec = true;
    });
    JobSettings s;
    s.advanced = true;
    s.encoder_key = QStringLiteral("av1_nvenc");
    s.rate_mode = jobs::RateMode::CRF;
    s.extra_effort = true;
    s.slider = 8;
    s.container = jobs::Container::MKV;
    s.output_dir = freshDir();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.statusOf(job) == FileStatus::DONE, qPrintable(run.allLog()));
    QVERIFY(run.technical().filter(QStringLiteral("sparse curve")).isEmpty());
    QVERIFY(run.technical().contains(QStringLiteral(
        "Q8: extra effort fell back to the plain recipe (software couldn't beat it) -- encoding with the plain "
        "encoder 'svt_av1' so the output matches the measured plain size.")));
    const QStringList encodes = run.technical().filter(QStringLiteral(" -map_metadata "));
    QVERIFY(!encodes.isEmpty());
    for (const QString &command : encodes) {
        QVERIFY2(command.contains(QStringLiteral(" -c:v libsvtav1 ")), qPrintable(command));
        QVERIFY2(command.contains(QStringLiteral(" -crf 30 -preset 6 ")), qPrintable(command));
    }
    QCOMPARE(probe::probe(run.files().first().path).vcodec, QStringLiteral("av1"));
}



void TestPipeline::stopEndsAStalledChildPromptly_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("pattern");   // the call that stalls
    QTest::addColumn<bool>("quality");      // quality mode (with analysis) or a fixed level
    QTest::newRow("opening") << QStringLiteral("ffprobe") << QStringLiteral("*") << false;
    QTest::newRow("analysis") << QStringLiteral("ffmpeg") << QStringLiteral("*\" -an -c:v \"*") << true;
    QTest::newRow("encode") << QStringLiteral("ffmpeg") << QStringLiteral("*\" -map_metadata \"*") << false;
    QTest::newRow("final check") << QStringLiteral("ffmpeg") << QStringLiteral("*\" -sseof \"*") << false;
}

void TestPipeline::stopEndsAStalledChildPromptly()
{
    // Stop takes effect within about a second whatever the job is doing, even
    // when ffmpeg has gone quiet and ignores the request to end.
    QFETCH(QString, tool);
    QFETCH(QString, pattern);
    QFETCH(bool, quality);
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.videoCodec = QStringLiteral("ffv1");
    spec.extraVideoFilter = QStringLiteral("hue=h=90");
    const QString source = testkit::makeClip(spec);
    JobSettings s = manual(50);
    if (quality) {
        s = JobSettings();
        s.container = jobs::Container::MKV;
    }
    s.output_dir = freshDir();

    Fakes fakes;
    fakes->setScript(tool, QStringLiteral("case \" $* \" in\n  %1) %2 ;;\nesac\nreal_tool \"$@\"").arg(pattern, STALL));
    Run run;
    const auto job = run.add(source);
    run.start(s);
    QTRY_VERIFY_WITH_TIMEOUT(!pidsIn(*fakes, QStringLiteral("stalled.pids")).isEmpty(), 60000);
    const qint64 pid = pidsIn(*fakes, QStringLiteral("stalled.pids")).first();
    QTRY_VERIFY(suspend::linux_process_state(pid) == 'S');   // asleep in the stall

    QElapsedTimer timer;
    timer.start();
    run.session.stop();
    QVERIFY(run.finish(15000));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(run.statusOf(job), FileStatus::QUEUED);
    QCOMPARE(run.messageOf(job), QStringLiteral("Ready"));
    QCOMPARE(run.all()->done + run.all()->skipped + run.all()->errored, 0);
    QVERIFY(!suspend::process_alive(pid));
    QVERIFY(harness::listing(s.output_dir).isEmpty());
}

void TestPipeline::pauseFreezesEveryAnalysisChild()
{
    // Four reference windows are encoded at once; each encode reads its clip
    // in real time, so the analysis is caught with its children running. The
    // source is too long for its own encode to confirm its level, so the
    // analysis goes on with more probes after the resume.
    testkit::ClipSpec spec;
    spec.seconds = 30.0;
    spec.rate = QStringLiteral("30000/1001");
    spec.videoCodec = QStringLiteral("ffv1");
    const QString source = testkit::makeClip(spec);
    JobSettings s;
    s.container = jobs::Container::MKV;
    s.output_dir = freshDir();

    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), QStringLiteral(R"(case " $* " in
  *" -an -c:v "*) echo $$ >> "$FAKE_STATE_DIR/analysis.pids"; exec "$FAKE_REAL_FFMPEG" -re "$@" ;;
esac
real_tool "$@")"));
    const auto live = [&fakes] {
        QList<qint64> pids;
        for (const qint64 pid : pidsIn(*fakes, QStringLiteral("analysis.pids")))
            if (suspend::process_alive(pid))
                pids << pid;
        return pids;
    };
    const auto allIn = [](const QList<qint64> &pids, bool stopped) {
        return !pids.isEmpty() && std::all_of(pids.cbegin(), pids.cend(), [stopped](qint64 pid) {
                   return (suspend::linux_process_state(pid) == 'T') == stopped;
               });
    };

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QTRY_VERIFY_WITH_TIMEOUT(live().size() >= 2, 60000);
    run.session.pause();
    QTRY_VERIFY(allIn(live(), true));
    const QList<qint64> frozen = live();
    const qsizetype started = pidsIn(*fakes, QStringLiteral("analysis.pids")).size();
    QVERIFY2(!QTest::qWaitFor([&] {
                 return live() != frozen || pidsIn(*fakes, QStringLiteral("analysis.pids")).size() != started;
             }, 1500),
             "the paused analysis went on");
    QCOMPARE(live(), frozen);                  // none finished, and
    QCOMPARE(pidsIn(*fakes, QStringLiteral("analysis.pids")).size(), started);   // none started
    QVERIFY(allIn(frozen, true));
    QCOMPARE(run.statusOf(job), FileStatus::ANALYZING);

    run.session.resume();
    QTRY_VERIFY(allIn(live(), false) || live().isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(pidsIn(*fakes, QStringLiteral("analysis.pids")).size() > started, 30000);

    // Stopped while frozen: the children are let go and ended at once.
    QTRY_VERIFY_WITH_TIMEOUT(!live().isEmpty(), 30000);
    run.session.pause();
    QTRY_VERIFY(allIn(live(), true));
    const QList<qint64> last = live();
    QElapsedTimer timer;
    timer.start();
    run.session.stop();
    QVERIFY(run.finish(15000));
    QVERIFY2(timer.elapsed() < 3000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(run.statusOf(job), FileStatus::QUEUED);
    for (const qint64 pid : last)
        QTRY_VERIFY(!suspend::process_alive(pid));
}


void TestPipeline::shortSourceIsConfirmedOnTheWholeFile_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QStringList>("scores");   // "ssim vmaf" of each whole-file check
    QTest::addColumn<int>("wholeEncodes");
    QTest::addColumn<bool>("confirmed");
    // Corrections and the fall-back to the reference set are driven with
    // fake tools in tst_file_run; this run shows the real pieces fit.
    QTest::newRow("hit") << QStringLiteral("24000/1001") << QStringList{} << 1 << true;
}

// A source its reference set would cover: its own encode is the measurement
// that confirms the level, corrected along the curve on a miss; when no
// encode reaches the level, the reference set decides as for a long source.
void TestPipeline::shortSourceIsConfirmedOnTheWholeFile()
{
    QFETCH(QString, rate);
    QFETCH(QStringList, scores);
    QFETCH(int, wholeEncodes);
    QFETCH(bool, confirmed);

    testkit::ClipSpec spec;
    spec.seconds = 1.5;
    spec.rate = rate;
    spec.videoCodec = QStringLiteral("ffv1");
    spec.audioTracks = 1;
    const QString source = testkit::makeClip(spec);
    const QString name = QFileInfo(source).fileName();
    QVERIFY(analysis::whole_file_applies(probe::probe(source), probe::build_encode_plan(probe::probe(source)), false));
    JobSettings s = atLevel(8);
    s.output_dir = freshDir();

    Fakes fakes;
    fakes->setScript(QStringLiteral("ffmpeg"), WHOLE_SCORES);
    {
        QFile f(fakes->stateDir() + QStringLiteral("/whole_scores"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(scores.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    Run first;
    first.add(source);
    first.start(s);
    QVERIFY(first.finish());
    QVERIFY2(first.all()->done == 1, qPrintable(first.allLog()));
    QVERIFY(first.phases().contains(QStringLiteral("Glonching and measuring the whole video…")));

    const QStringList encodes = fakes.encodeCalls();
    QCOMPARE(first.technical().filter(QStringLiteral("whole-file check ")).size(), wholeEncodes);
    QCOMPARE(encodes.size(), confirmed ? wholeEncodes : wholeEncodes + 1);
    const QList<int> ps = crfOf(encodes.mid(0, wholeEncodes));
    for (qsizetype i = 1; i < ps.size(); ++i)
        QVERIFY2(ps[i] < ps[i - 1], "a correction must move towards better quality");

    const auto ladder = storedLadder(source);
    QVERIFY(ladder);
    const analysis::LadderRung rung = ladder->rungs.value(8);
    QVERIFY(rung.verified);
    QCOMPARE(rung.whole_file, confirmed);
    const QString output = first.files().first().path;
    // Every try, and the encode after a fallback, wrote to the new file's
    // own name beside it: nothing was encoded elsewhere and moved.
    for (const QString &call : encodes)
        QVERIFY2(call.endsWith(QLatin1Char(' ') + output), qPrintable(call));
    QCOMPARE(harness::listing(s.output_dir), QStringList{QFileInfo(output).fileName()});
    if (confirmed) {
        // The confirmed encode is the new file: no other encode ran.
        QCOMPARE(rung.p, ps.last());
        QCOMPARE(rung.est_size, QFileInfo(output).size());
        QCOMPARE(rung.score, ladder->metric == QLatin1String("VMAF") ? 99.9 : 0.9999);
        QVERIFY(!first.friendly().filter(QStringLiteral("Quality of “%1” measured on the whole video: ").arg(name)).isEmpty());
        QVERIFY(!first.phases().contains(QStringLiteral("Verifying this quality level…")));
    } else {
        // Every try missed: the level was verified on the reference set and
        // encoded once more with that recipe.
        QCOMPARE(rung.p, crfOf({encodes.last()}).first());
        QVERIFY(first.phases().contains(QStringLiteral("Verifying this quality level…")));
        QVERIFY(!first.technical().filter(QStringLiteral("whole-file checks of %1 stayed below the level after 3 encodes").arg(name)).isEmpty());
        QVERIFY(first.friendly().filter(QStringLiteral("measured on the whole video")).isEmpty());
    }
    QCOMPARE(probe::probe(output).vcodec, QStringLiteral("av1"));

    // The wait is shown: the analysis fills its bar before anything is
    // encoded, with the time left once it has measured something, and the
    // whole-file encode and its scoring are one phase.
    const QString analysing = QStringLiteral("Checking how much we can compress…");
    const QString measuring = QStringLiteral("Glonching and measuring the whole video…");
    double analysed = 0.0;
    bool timed = false;
    for (const harness::ProgressEvent &e : first.timeline()) {
        if (e.phase == analysing) {
            if (e.fraction < 1.0)   // the build's own closing report aside
                analysed = std::max(analysed, e.fraction);
            timed = timed || (e.fraction > 0.15 && e.fraction < 1.0 && !e.time_text.isEmpty());
        }
    }
    QVERIFY(analysed >= 0.9);
    QVERIFY(timed);
    const auto inPhase = [&](const QString &phase) {
        return std::count_if(first.timeline().cbegin(), first.timeline().cend(),
                             [&](const harness::ProgressEvent &e) { return e.phase == phase; });
    };
    QVERIFY(inPhase(measuring) >= 2 * wholeEncodes);   // its start and its scoring, each try
    for (const harness::ProgressEvent &e : first.timeline())
        if (e.phase == measuring)
            QVERIFY(e.fraction >= 0.0 && e.fraction <= 1.0);

    // The same level again: the stored point is the recipe; one encode and
    // nothing measured.
    const qsizetype ffmpegBefore = fakes->calls(QStringLiteral("ffmpeg")).size();
    Run again;
    again.add(source);
    again.start(s);
    QVERIFY(again.finish());
    QVERIFY2(again.all()->done == 1, qPrintable(again.allLog()));
    const QStringList later = fakes->calls(QStringLiteral("ffmpeg")).mid(ffmpegBefore);
    QCOMPARE(later.filter(QStringLiteral(" -map_metadata ")).size(), 1);
    QCOMPARE(crfOf(later.filter(QStringLiteral(" -map_metadata "))).first(), rung.p);
    QVERIFY2(later.filter(QStringLiteral("-filter_complex")).isEmpty(), qPrintable(later.join(QLatin1Char('\n'))));
    QCOMPARE(again.friendly().contains(QStringLiteral("Quality of “%1” at this level was measured on the whole video "
                                                     "in a previous run.").arg(name)),
             confirmed);

    // Another level reads the stored curve: no point of it is measured again.
    const QList<analysis::CurvePoint> known = ladder->curve->points;
    s.slider = 6;
    Run other;
    other.add(source);
    other.start(s);
    QVERIFY(other.finish());
    QVERIFY2(other.all()->done == 1, qPrintable(other.allLog()));
    const auto after = storedLadder(source);
    for (const analysis::CurvePoint &pt : known)
        QVERIFY2(after->curve->points.contains(pt), "a stored curve point was measured again");
    QVERIFY(after->rungs.value(6).verified);
    QVERIFY(after->rungs.value(8).verified);
}



// The real ffmpeg end to end: the whole output is scored against the whole
// source, frames paired by order, and what is stored is that score.
void TestPipeline::shortSourceScoredForReal()
{
    testkit::ClipSpec spec;
    spec.seconds = 2.0;
    spec.rate = QStringLiteral("30000/1001");
    spec.videoCodec = QStringLiteral("ffv1");
    const QString source = testkit::makeClip(spec);
    JobSettings s = atLevel(7);
    s.output_dir = freshDir();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    QVERIFY(!run.technical().filter(QStringLiteral("whole-file check 1: p=")).isEmpty());
    const QString output = run.files().first().path;
    const auto ladder = storedLadder(source);
    QVERIFY(ladder);
    const analysis::LadderRung rung = ladder->rungs.value(7);
    QVERIFY(rung.verified);
    const probe::MediaInfo media = probe::probe(source);
    QCOMPARE(frame_count::count_video(output)->packets, frame_count::count_video(source)->packets);
    // What is stored of the curve was measured: the probes the build logged,
    // never a point the prediction modelled past them.
    const QStringList curveLines = run.technical().filter(QStringLiteral("sparse curve (svt_av1, balanced): "));
    QVERIFY(!curveLines.isEmpty());
    QList<int> probed;
    static const QRegularExpression probeP(QStringLiteral("p=(\\d+) score="));
    for (auto it = probeP.globalMatch(curveLines.last()); it.hasNext();)
        probed << it.next().captured(1).toInt();
    QList<int> stored;
    for (const analysis::CurvePoint &pt : ladder->curve->points)
        stored << pt.p;
    QCOMPARE(stored, probed);
    if (rung.whole_file) {
        const bool vmaf = ladder->metric == QLatin1String("VMAF");
        const double real = analysis::_score(source, output, vmaf, {}, true,
                                             analysis::_reference_height(media.height), media.height);
        QCOMPARE(rung.score, real);
        QVERIFY(real >= analysis::whole_file_bar(7, ladder->ceiling, vmaf).least());
        QCOMPARE(rung.est_size, QFileInfo(output).size());
        // The same scoring pass left the result's score for each second on
        // the finished job, and the seconds average to the score it kept.
        const QList<score_windows::ScoredWindow> windows = run.fieldsOf(job).score_windows;
        const double frames = double(frame_count::count_video(output)->packets);
        QCOMPARE(windows.size(), qsizetype(std::floor((frames - 1.0) / media.fps)) + 1);
        QCOMPARE(windows.at(1).start, 1.0);
        QVERIFY(std::abs(windows.last().start + windows.last().length - std::min(frames / media.fps, double(windows.size())))
                < 1e-6);
        double sum = 0.0;
        double weight = 0.0;
        for (const score_windows::ScoredWindow &w : windows) {
            sum += w.score * w.length;
            weight += w.length;
        }
        QVERIFY2(std::abs(sum / weight - real) < (vmaf ? 0.5 : 0.001), qPrintable(QString::number(sum / weight)));

        // A later run of the level measures nothing and still knows them.
        Run again;
        const auto repeat = again.add(source);
        again.start(s);
        QVERIFY(again.finish());
        QVERIFY2(again.all()->done == 1, qPrintable(again.allLog()));
        QCOMPARE(again.fieldsOf(repeat).score_windows, windows);
    } else {
        QVERIFY(!run.technical().filter(QStringLiteral("whole-file checks of ")).isEmpty());
        // Verified on the reference set: its one window, at the recipe kept.
        const QList<score_windows::ScoredWindow> windows = run.fieldsOf(job).score_windows;
        QCOMPARE(windows.size(), 1);
        QCOMPARE(windows.first().start, 0.0);
        QCOMPARE(windows.first().score, run.fieldsOf(job).score);
    }
}

void TestPipeline::longSourceKeepsWhereItsRecipeScoredLowest_data()
{
    QTest::addColumn<QString>("rate");
    QTest::newRow("24000/1001") << QStringLiteral("24000/1001");
    QTest::newRow("30000/1001") << QStringLiteral("30000/1001");
}

// A source too long for its own encode to confirm the level: the reference
// windows' scores at the chosen recipe stay with the finished job, so the
// compare view goes where the result did worst: here the last window, in a
// stretch of heavy grain. A later run reads them from the ladder cache; a
// cache entry from before they were kept still serves, and leaves the job
// without any (the compare view then spreads its moments evenly).
void TestPipeline::longSourceKeepsWhereItsRecipeScoredLowest()
{
    QFETCH(QString, rate);
    testkit::ClipSpec spec;
    spec.seconds = 26.0;
    spec.rate = rate;
    spec.videoCodec = QStringLiteral("ffv1");
    spec.extraVideoFilter = QStringLiteral("noise=alls=60:allf=t+u:enable='gte(t,20)'");
    const QString source = testkit::makeClip(spec);
    const probe::MediaInfo media = probe::probe(source);
    QVERIFY(!analysis::whole_file_applies(media, probe::build_encode_plan(media), false));
    JobSettings s = atLevel(8);
    // x265 takes these frames in about half the time SVT-AV1 does; where the
    // windows lie and how their scores are kept is the same for both.
    s.output_format = jobs::OutputFormat::HEVC;
    s.output_dir = freshDir();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish(300000));
    QVERIFY2(run.all()->done == 1, qPrintable(run.allLog()));
    // Four windows of three seconds leave no scene of 26 seconds unsampled:
    // they lie where they are laid out, the last one in the grain.
    const jobs::FileJob done = run.fieldsOf(job);
    const QList<score_windows::ScoredWindow> windows = done.score_windows;
    const QList<double> at{0.12, 0.38, 0.62, 0.85};
    QCOMPARE(windows.size(), at.size());
    double sum = 0.0;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        QCOMPARE(windows.at(i).start, media.duration * at.at(i));
        // What the cut clip really holds: three seconds in whole frames (the
        // cut keeps the frame under each end).
        QVERIFY2(std::abs(windows.at(i).length - 3.0) <= 2.0 / media.fps + 1e-6,
                 qPrintable(QString::number(windows.at(i).length)));
        sum += windows.at(i).score;
        if (i + 1 < windows.size())
            QVERIFY2(windows.at(i).score > windows.last().score, qPrintable(QString::number(windows.at(i).score)));
    }
    // The very measurement the level was chosen by: its mean is the score kept.
    QVERIFY(done.score > 0.0);
    QVERIFY2(std::abs(sum / double(windows.size()) - done.score) < 1e-9, qPrintable(QString::number(done.score)));
    const QList<double> first = frames::chosen_moments(media.duration, windows, 1);
    QCOMPARE(first.size(), 1);
    QVERIFY2(first.first() > 20.0, qPrintable(QString::number(first.first())));

    // Again at the same level: read from the cache, nothing measured.
    s.output_dir = freshDir();
    Run cached;
    const auto again = cached.add(source);
    cached.start(s);
    QVERIFY(cached.finish(300000));
    QVERIFY2(cached.all()->done == 1, qPrintable(cached.allLog()));
    QVERIFY(!cached.technical().filter(QStringLiteral("ladder cache hit for ")).isEmpty());
    QVERIFY(cached.technical().filter(QStringLiteral("-filter_complex")).isEmpty());
    QCOMPARE(cached.fieldsOf(again).score_windows, windows);

    // An entry stored before windows were kept reads as it always did.
    testkit::ClipSpec small;
    small.seconds = 1.0;
    small.rate = rate;
    small.videoCodec = QStringLiteral("ffv1");
    small.extraVideoFilter = QStringLiteral("hflip");   // a cache entry of its own
    const QString known = testkit::makeClip(small);
    seedLadder(known);
    QVERIFY(storedLadder(known)->rungs.value(8).windows.isEmpty());
    s.output_format = jobs::OutputFormat::AV1; // where the seeded ladder is stored
    Run old;
    const auto plain = old.add(known);
    old.start(s);
    QVERIFY(old.finish());
    QVERIFY2(old.all()->done == 1, qPrintable(old.allLog()));
    QVERIFY(!old.technical().filter(QStringLiteral("ladder cache hit for ")).isEmpty());
    QVERIFY(old.fieldsOf(plain).score_windows.isEmpty());
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"

