// End to end: a real GlonchWorker over real tiny clips with the real ffmpeg,
// its signals collected from this test's event loop. Fake ffmpeg scripts only
// slow an encode down (to pause, stop or remove it mid-way) or break it.

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/suspend.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"

#include "testkit.h"
#include "worker_harness.h"

#include <QCryptographicHash>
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
    s.rate_mode = QStringLiteral("CRF_MANUAL");
    s.manual_q = q;
    s.effort = QStringLiteral("fast");
    s.container = container;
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
    void smallestPossible();
    void manualLevelIsClampedAndNeedsNoAnalysis();
    void keepRuleDropsAResultThatIsNotSmaller();
    void lateVideoStartKeepsEveryFrame();
    void replaceMovesTheOriginalToTheTrash();
    void replaceNeverTakesAnotherFilesName();
    void halfWrittenOutputIsNeverKept();
    void diskFullGivesTheFreeSpaceText();
    void corruptFileAmongGoodOnes();
    void cancelDuringEncode();
    void skipActiveAndQueuedJobs();
    void pauseFreezesTheEncodeAndResumeContinuesIt();
    void childStartedDuringAPauseIsFrozenAtOnce();
    void stopWhilePausedEndsPromptly_data();
    void stopWhilePausedEndsPromptly();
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
    JobSettings s;
    s.slider = 8;
    s.container = QStringLiteral("mkv");
    s.output_dir = out;
    s.small_saving_action = QStringLiteral("keep"); // a tiny clip never saves much
    const qsizetype historyBefore = history::entries().size();

    Run first;
    const auto job = first.add(source);
    first.start(s);
    QVERIFY(first.finish());
    QVERIFY2(first.all->done == 1, qPrintable(first.allLog()));
    QVERIFY(first.friendly.contains(QStringLiteral("Analyzing the video to find the best settings…")));
    QVERIFY(!first.technical.filter(QStringLiteral("sparse curve (svt_av1")).isEmpty());
    QVERIFY(first.phases.contains(QStringLiteral("Checking how much we can compress…")));
    QVERIFY(!first.friendly.filter(QStringLiteral("Chosen quality level for “%1”: ").arg(name)).isEmpty());
    QCOMPARE(first.files.size(), 1);
    const QString output = first.files.first().path;
    QCOMPARE(QFileInfo(output).path(), out);
    QCOMPARE(QFileInfo(output).fileName(), QFileInfo(source).completeBaseName() + QStringLiteral("_glonched-Q8.mkv"));
    QCOMPARE(first.files.first().disposition, QStringLiteral("Original kept. You can safely delete it when ready."));
    QCOMPARE(probe::probe(output).vcodec, QStringLiteral("av1"));
    QCOMPARE(first.statusOf(job), FileStatus::DONE);
    QVERIFY(first.messageOf(job).startsWith(QStringLiteral("Saved ")));
    // The phases of a quality run, in order.
    QCOMPARE(first.statusesOf(job->id).first().status, QStringLiteral("ANALYZING"));
    QVERIFY(first.phases.contains(QStringLiteral("Glonching your video — Quality: 8 · ")
                                  + quality::label(8)));

    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    QCOMPARE(entries[0].value(QStringLiteral("final_bytes")).toInteger(), QFileInfo(output).size());
    QCOMPARE(entries[0].value(QStringLiteral("original_bytes")).toInteger(), QFileInfo(source).size());
    QCOMPARE(entries[0].value(QStringLiteral("saved_bytes")).toInteger(), first.files.first().saved);
    QCOMPARE(entries[0].value(QStringLiteral("level_or_target")).toInt(), 8);

    // Another level later: the stored ladder is recognised and only the new
    // level is measured.
    s.slider = 6;
    Run second;
    second.add(source);
    second.start(s);
    QVERIFY(second.finish());
    QVERIFY2(second.all->done == 1, qPrintable(second.allLog()));
    QVERIFY(second.friendly.contains(
        QStringLiteral("Recognised “%1” from a previous run — reusing the saved analysis (no need to re-analyze).").arg(name)));
    QVERIFY(!second.technical.filter(QStringLiteral("ladder cache hit for %1 (key ").arg(name)).isEmpty());
    QVERIFY(second.friendly.contains(QStringLiteral("First time glonching “%1” at quality 6 — double-checking this "
                                                    "level with real test encodes (quick).").arg(name)));
    QVERIFY(!second.friendly.contains(QStringLiteral("Analyzing the video to find the best settings…")));
    QVERIFY2(second.technical.filter(QStringLiteral("sparse curve")).isEmpty(), "the curves were probed again");
    QVERIFY(QFileInfo(second.files.first().path).fileName().endsWith(QStringLiteral("_glonched-Q6.mkv")));
}

void TestPipeline::smallSavingQuestionSkipAndKeep()
{
    const QString source = clipWithAudio(1.0, QStringLiteral("mkv"));
    const QString name = QFileInfo(source).fileName();
    const QString out = freshDir();
    JobSettings s;
    s.slider = 8;
    s.container = QStringLiteral("mkv");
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

    QCOMPARE(run.questions.size(), 2);
    QCOMPARE(run.questions[0].first, skipped->id);
    QVERIFY2(run.questions[0].second.startsWith(QStringLiteral("Glonching “%1” would only save about ").arg(name)),
             qPrintable(run.questions[0].second));
    QVERIFY(run.questions[0].second.endsWith(QStringLiteral("%). That's not much — do you want to skip it?")));
    QCOMPARE(run.statusOf(skipped), FileStatus::SKIPPED);
    QCOMPARE(run.messageOf(skipped), QStringLiteral("Skipped — not worth compressing"));
    QCOMPARE(run.statusOf(kept), FileStatus::DONE);
    QCOMPARE(run.all->done, 1);
    QCOMPARE(run.all->skipped, 1);
    // One encode only: the skipped file never reached the encoder.
    QCOMPARE(run.files.size(), 1);
    QCOMPARE(run.files.first().id, kept->id);
    QCOMPARE(harness::listing(out), QStringList{QFileInfo(run.files.first().path).fileName()});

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
        s.small_saving_action = QStringLiteral("prompt");
        Run stopped;
        const auto job = stopped.add(source);
        stopped.start(s);
        QTRY_VERIFY_WITH_TIMEOUT(!stopped.questions.isEmpty(), 60000);
        stopped.worker->cancel();
        QVERIFY(stopped.finish(10000));
        QCOMPARE(stopped.statusOf(job), FileStatus::QUEUED);
        QCOMPARE(stopped.messageOf(job), QStringLiteral("Ready"));
        QVERIFY(stopped.technical.filter(QStringLiteral(" -map_metadata ")).isEmpty());
        QCOMPARE(stopped.all->done + stopped.all->skipped + stopped.all->errored, 0);
    }

    // "skip" as the standing answer asks nothing.
    s.small_saving_action = QStringLiteral("skip");
    Run quiet;
    const auto job = quiet.add(source);
    quiet.start(s);
    QVERIFY(quiet.finish());
    QVERIFY(quiet.questions.isEmpty());
    QCOMPARE(quiet.statusOf(job), FileStatus::SKIPPED);
}

void TestPipeline::twoPassRungUsesItsBitrate()
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.extraVideoFilter = QStringLiteral("vflip");   // content of its own, so a cache entry of its own
    spec.videoCodec = QStringLiteral("ffv1");          // big enough for the bitrate to pay off
    const QString source = testkit::makeClip(spec);
    const auto svt = codecs::find_encoder(QStringLiteral("svt_av1"));
    // A stored, verified ladder whose level 8 asks for two passes.
    analysis::Ladder ladder;
    ladder.metric = QStringLiteral("SSIM");
    ladder.ceiling = 0.99;
    ladder.pmin = svt->pmin;
    ladder.pmax = svt->pmax;
    for (int level = 1; level <= 10; ++level) {
        analysis::LadderRung rung;
        rung.slider = level;
        rung.p = rung.p_extra = svt->pmax - 3 * level;
        rung.effort = rung.effort_extra = QStringLiteral("fast");
        rung.est_size = rung.est_size_extra = 300000;
        rung.score = rung.score_extra = 0.98;
        rung.savings_pct = rung.savings_pct_extra = 40.0;
        rung.two_pass = level == 8;
        ladder.rungs.insert(level, rung);
    }
    const probe::MediaInfo media = probe::probe(source);
    cache::store_ladder(cache::file_key(source), QStringLiteral("svt_av1"), false, ladder.as_dict(),
                        QFileInfo(source).fileName(), worker::ladder_geometry(media.width, media.height, media.fps));

    JobSettings s;
    s.slider = 8;
    s.container = QStringLiteral("mkv");
    s.output_dir = freshDir();
    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    QVERIFY(run.technical.filter(QStringLiteral("sparse curve")).isEmpty());
    // 300000 bytes less the Matroska framing of 25 frames over 1 s (600 B,
    // 6.5 B a frame and 6 B a second: 769 B), over the clip's duration.
    const int kbps = static_cast<int>((300000 - 769) * 8.0 / media.duration / 1000.0);
    QVERIFY2(run.technical.contains(QStringLiteral("Q8: using 2-pass VBR ~%1 kbps (measured smaller than single-pass at "
                                                   "equal quality).").arg(kbps)),
             qPrintable(run.technical.filter(QStringLiteral("2-pass")).join(QLatin1Char('\n'))));
    QVERIFY(!run.technical.filter(QStringLiteral(" -pass 2 ")).filter(QStringLiteral("-b:v %1k").arg(kbps)).isEmpty());
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
}

void TestPipeline::sizeTarget()
{
    const QString source = losslessClip();
    const QString out = freshDir();
    JobSettings s;
    s.size_target_mode = true;
    s.target_size_bytes = 250 * 1024;
    s.container = QStringLiteral("mkv");
    s.output_dir = out;
    s.small_saving_threshold = 99;  // size-target mode never asks
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto job = run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    QVERIFY(run.questions.isEmpty());
    QVERIFY(run.phases.contains(QStringLiteral("Finding settings to hit your target size…")));
    QVERIFY(run.phases.contains(QStringLiteral("Glonching your video — target size 250 KB")));
    const QString name = QFileInfo(source).fileName();
    QVERIFY(!run.friendly.filter(QStringLiteral("“%1”: aiming for 250 KB — projected about ").arg(name)).isEmpty());
    QVERIFY(run.friendly.contains(QStringLiteral("Glonching “%1” to a target size of 250 KB…").arg(name)));
    QVERIFY(!run.technical.filter(QStringLiteral("size-target: chose cq=")).isEmpty());
    const QString output = run.files.first().path;
    QVERIFY(output.endsWith(QStringLiteral("_glonched-250KB.mkv")));
    QVERIFY(QFileInfo(output).size() < QFileInfo(source).size());
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
    QCOMPARE(newHistory(historyBefore).size(), 1);
}

void TestPipeline::smallestPossible()
{
    const QString source = losslessClip();
    const QString out = freshDir();
    JobSettings s;
    s.size_target_mode = true;
    s.smallest_possible = true;
    s.audio_bitrate_kbps = 64;
    s.container = QStringLiteral("mkv");
    s.output_dir = out;

    Run run;
    run.add(source);
    run.start(s);
    QVERIFY(run.finish());
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    const QString name = QFileInfo(source).fileName();
    const int pmax = codecs::find_encoder(QStringLiteral("svt_av1"))->pmax;
    QVERIFY(run.friendly.contains(
        QStringLiteral("“%1”: Smallest possible size selected — downscaling to 480p and maxing out compression (kept "
                       "to a watchable 500 kbps video / 96 kbps audio floor), ignoring the numeric size target.")
            .arg(name)));
    QVERIFY(run.technical.contains(
        QStringLiteral("smallest_possible: p=%1 (pmax), scale_height=480 (floor 480p), maxrate=500k (floor 500k)").arg(pmax)));
    QVERIFY(run.technical.contains(QStringLiteral("smallest_possible: raised audio floor to 96k (T4 floor)")));
    QVERIFY(run.phases.contains(QStringLiteral("Glonching your video — smallest possible size")));
    const QString command = run.technical.filter(QStringLiteral(" -map_metadata ")).value(0);
    QVERIFY2(command.contains(QStringLiteral("-crf %1 ").arg(pmax)), qPrintable(command));
    QVERIFY(command.contains(QStringLiteral("scale=-2:min(480\\,ih)")));
    const QString output = run.files.first().path;
    QVERIFY(output.endsWith(QStringLiteral("_glonched-smallest.mkv")));
    // Never enlarged: the 90-line source stays 90 lines.
    QCOMPARE(probe::probe(output).height, 90);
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
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    const QString command = run.technical.filter(QStringLiteral(" -map_metadata ")).value(0);
    QVERIFY2(command.contains(QStringLiteral(" -crf 55 ")), qPrintable(command));
    QVERIFY(run.questions.isEmpty());
    QVERIFY(run.technical.filter(QStringLiteral("sparse curve")).isEmpty());
    QVERIFY(run.technical.filter(QStringLiteral("size-target")).isEmpty());
    QVERIFY(!run.friendly.filter(QStringLiteral("Settings: ")).isEmpty());
    QVERIFY(run.friendly.contains(QStringLiteral("Glonching “%1”…").arg(QFileInfo(source).fileName())));
    QVERIFY(run.phases.contains(QStringLiteral("Glonching your video…")));
    QVERIFY(run.files.first().path.endsWith(QStringLiteral("_glonched-av1-cq70.mkv")));
}

void TestPipeline::keepRuleDropsAResultThatIsNotSmaller()
{
    // A source already squeezed hard: a high-quality encode of it is bigger.
    const QString dir = freshDir();
    const QString source = dir + QStringLiteral("/small.mkv");
    QCOMPARE(testkit::runProgram(testkit::realFfmpeg(),
                                 {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                  QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("testsrc2=s=160x90:r=25:d=1"), QStringLiteral("-c:v"),
                                  QStringLiteral("libsvtav1"), QStringLiteral("-preset"), QStringLiteral("12"),
                                  QStringLiteral("-crf"), QStringLiteral("63"), source}),
             0);
    const QByteArray before = digest(source);
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto job = run.add(source);
    run.start(manual(16));
    QVERIFY(run.finish());
    QCOMPARE(run.all->skipped, 1);
    QCOMPARE(run.all->done, 0);
    QCOMPARE(run.statusOf(job), FileStatus::SKIPPED);
    QCOMPARE(run.messageOf(job), QStringLiteral("Already well compressed — original kept"));
    QVERIFY(run.files.isEmpty());
    QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("small.mkv")});   // nothing left beside it
    QCOMPARE(digest(source), before);
    {
        QMutexLocker locker(&run.lock);
        QVERIFY(job->output_path.isEmpty());
    }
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
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    const auto out = frame_count::count_video(run.files.first().path);
    QVERIFY(out);
    QCOMPARE(out->packets, in->packets);
    QVERIFY2(!run.technical.filter(QStringLiteral("output check: ok"))
                  .filter(QStringLiteral("frames %1, expected %1").arg(in->packets))
                  .isEmpty(),
             qPrintable(run.technical.filter(QStringLiteral("output check")).join(QLatin1Char('\n'))));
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
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    QVERIFY(!run.technical.filter(QStringLiteral("/clip.glonching-tmp.mp4")).isEmpty());
    QCOMPARE(run.files.first().disposition, QStringLiteral("Original moved to the Recycle Bin."));
    QCOMPARE(run.files.first().path, source);
    QCOMPARE(harness::listing(dir), QStringList{QStringLiteral("clip.mp4")});
    QCOMPARE(probe::probe(source).vcodec, QStringLiteral("av1"));
    QCOMPARE(digest(trashFiles() + QStringLiteral("/clip.mp4")), original);
    QVERIFY(!QFileInfo::exists(QDir::current().filePath(QStringLiteral("files/clip.mp4"))));
    {
        QMutexLocker locker(&run.lock);
        QCOMPARE(job->output_path, source);
    }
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
    QVERIFY2(run.all->done == 1, qPrintable(run.allLog()));
    QCOMPARE(digest(other), otherBefore);
    const QString expected = QStringLiteral("holiday") + s.resolved_suffix() + QStringLiteral(".mp4");
    QCOMPARE(QFileInfo(run.files.first().path).fileName(), expected);
    QCOMPARE(harness::listing(dir), (QStringList{QStringLiteral("holiday.mp4"), expected}));
    QVERIFY2(run.files.first().disposition.contains(
                 QStringLiteral("“holiday.mp4” already belongs to another file, so the new file is named “%1”.").arg(expected)),
             qPrintable(run.files.first().disposition));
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

    QCOMPARE(run.all->errored, 1);
    QCOMPARE(run.statusOf(job), FileStatus::ERROR);
    QCOMPARE(run.messageOf(job),
             QStringLiteral("Something went wrong while glonching this file. Your original is untouched."));
    QVERIFY(!run.technical.filter(QStringLiteral("The new file failed its final check")).isEmpty());
    QVERIFY(run.files.isEmpty());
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
    // The partial output is gone too.
    QVERIFY(harness::listing(s.output_dir).isEmpty());
}

void TestPipeline::corruptFileAmongGoodOnes()
{
    const QString dir = freshDir();
    const QString good = losslessClip();
    const QString corrupt = dir + QStringLiteral("/corrupt.mkv");
    {
        // A real clip's head followed by noise: the container is damaged.
        QFile in(good);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QByteArray bytes = in.read(64);
        bytes += QByteArray(20000, '\x7f');
        QFile f(corrupt);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    const QByteArray before = digest(corrupt);
    JobSettings s = manual(50);
    s.output_dir = freshDir();
    const qsizetype historyBefore = history::entries().size();

    Run run;
    const auto a = run.add(good);
    const auto bad = run.add(corrupt);
    const auto b = run.add(good);
    run.start(s);
    QVERIFY(run.finish());
    QCOMPARE(run.all->done, 2);
    QCOMPARE(run.all->errored, 1);
    QCOMPARE(run.statusOf(a), FileStatus::DONE);
    QCOMPARE(run.statusOf(b), FileStatus::DONE);
    QCOMPARE(run.statusOf(bad), FileStatus::ERROR);
    QCOMPARE(run.messageOf(bad), QStringLiteral("Couldn't read this file — it may be corrupted or not a supported "
                                                "video. Your original is untouched."));
    QCOMPARE(digest(corrupt), before);
    QCOMPARE(run.all->saved, run.files[0].saved + run.files[1].saved);

    const QList<QJsonObject> entries = newHistory(historyBefore);
    QCOMPARE(entries.size(), 3);
    QCOMPARE(entries[0].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    QCOMPARE(entries[1].value(QStringLiteral("status")).toString(), QStringLiteral("error"));
    QCOMPARE(entries[1].value(QStringLiteral("name")).toString(), QStringLiteral("corrupt.mkv"));
    QCOMPARE(entries[2].value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    QCOMPARE(entries[2].value(QStringLiteral("final_bytes")).toInteger(), QFileInfo(run.files[1].path).size());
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
    QTest::qWait(1000);
    run.worker->cancel();
    QVERIFY(run.finish(20000));

    QCOMPARE(run.statusOf(first), FileStatus::DONE);
    QCOMPARE(run.statusOf(second), FileStatus::QUEUED);
    QCOMPARE(run.messageOf(second), QStringLiteral("Ready"));
    QCOMPARE(run.lastStatus(second->id)->status, QStringLiteral("QUEUED"));
    QCOMPARE(run.statusOf(third), FileStatus::QUEUED);   // never started
    QCOMPARE(run.all->done, 1);
    QCOMPARE(run.all->skipped + run.all->errored, 0);
    QCOMPARE(run.all->saved, run.files.first().saved);
    // Only the finished file's result is there; no partial output.
    QCOMPARE(harness::listing(s.output_dir), QStringList{QFileInfo(run.files.first().path).fileName()});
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
    run.worker->skip_job(queued->id);
    QCOMPARE(run.statusOf(queued), FileStatus::CANCELLED);
    QTRY_VERIFY_WITH_TIMEOUT(run.statusOf(active) == FileStatus::GLONCHING, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions.isEmpty() && run.fractions.last() > 0.0, 20000);
    run.worker->skip_job(active->id);
    QVERIFY(run.finish(60000));

    QCOMPARE(run.statusOf(active), FileStatus::CANCELLED);
    QCOMPARE(run.messageOf(active), QStringLiteral("Removed"));
    QCOMPARE(run.statusOf(last), FileStatus::DONE);
    QCOMPARE(run.all->done, 1);
    QCOMPARE(run.all->skipped + run.all->errored, 0);
    QCOMPARE(fakes.encodeCalls().size(), 2);   // the removed queued job never started
    QCOMPARE(harness::listing(s.output_dir), QStringList{QFileInfo(run.files.first().path).fileName()});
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
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions.isEmpty() && run.fractions.last() > 0.05, 30000);
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const qint64 pid = pids.readAll().trimmed().toLongLong();
    QVERIFY(pid > 0);

    run.worker->pause();
    QCOMPARE(run.pausedSignals, QList<bool>{true});
    QTRY_COMPARE(suspend::linux_process_state(pid), 'T');
    QTest::qWait(300);
    const qint64 sizePaused = QFileInfo(target).size();
    const qsizetype reports = run.fractions.size();
    QTest::qWait(1500);
    QCOMPARE(suspend::linux_process_state(pid), 'T');
    QCOMPARE(QFileInfo(target).size(), sizePaused);   // nothing written while frozen
    QCOMPARE(run.fractions.size(), reports);          // and no progress
    QVERIFY(run.technical.filter(QStringLiteral("pause: could not suspend")).isEmpty());

    run.worker->resume_pause();
    QVERIFY(suspend::linux_process_state(pid) != 'T');
    QVERIFY(run.finish(60000));
    QCOMPARE(run.pausedSignals, (QList<bool>{true, false}));
    QCOMPARE(run.statusOf(job), FileStatus::DONE);
    // The same process carried on: one encode, one process.
    QCOMPARE(fakes.encodeCalls().size(), 1);
    QVERIFY(QFileInfo(run.files.first().path).size() > sizePaused);
}

void TestPipeline::childStartedDuringAPauseIsFrozenAtOnce()
{
    // The pause comes while the question is open, before any ffmpeg runs; the
    // encode that starts after the answer must be frozen as it starts.
    const QString source = clipWithAudio(1.0, QStringLiteral("mkv"));
    JobSettings s;
    s.slider = 8;
    s.container = QStringLiteral("mkv");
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
    QTRY_VERIFY_WITH_TIMEOUT(!run.questions.isEmpty(), 120000);
    run.worker->pause();
    QCOMPARE(run.pausedSignals, QList<bool>{true});
    run.worker->answer_decision(true);

    // Frozen so early that it has not even written its id yet: find it among
    // this process's children.
    qint64 pid = 0;
    QTRY_VERIFY_WITH_TIMEOUT((pid = stoppedChild()) > 0, 20000);
    QTest::qWait(1000);
    QCOMPARE(suspend::linux_process_state(pid), 'T');
    QVERIFY(!QFileInfo::exists(pidFile));
    QCOMPARE(run.statusOf(job), FileStatus::GLONCHING);

    run.worker->resume_pause();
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
    QTRY_VERIFY_WITH_TIMEOUT(!run.fractions.isEmpty() && run.fractions.last() > 0.05, 30000);
    QFile pids(pidFile);
    QVERIFY(pids.open(QIODevice::ReadOnly));
    const qint64 pid = pids.readAll().trimmed().toLongLong();
    run.worker->pause();
    QTRY_COMPARE(suspend::linux_process_state(pid), 'T');
    QTest::qWait(500);

    QElapsedTimer timer;
    timer.start();
    if (remove) {
        run.worker->skip_job(job->id);
        // The frozen encode is let go and stops; the run itself stays paused.
        QTRY_VERIFY_WITH_TIMEOUT(run.statusOf(job) == FileStatus::CANCELLED, 8000);
        QTRY_VERIFY(!suspend::process_alive(pid));
        QCOMPARE(run.messageOf(job), QStringLiteral("Removed"));
        QVERIFY(run.worker->is_paused());
        QVERIFY(!run.all);
        run.worker->resume_pause();
    } else {
        run.worker->cancel();
    }
    QVERIFY(run.finish(15000));
    QVERIFY2(timer.elapsed() < 8000, qPrintable(QString::number(timer.elapsed())));
    if (!remove) {
        QCOMPARE(run.statusOf(job), FileStatus::QUEUED);
        QCOMPARE(run.messageOf(job), QStringLiteral("Ready"));
    }
    QCOMPARE(run.all->done + run.all->skipped + run.all->errored, 0);
    QTRY_VERIFY(!suspend::process_alive(pid));
    QVERIFY(harness::listing(s.output_dir).isEmpty());   // no partial output
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
