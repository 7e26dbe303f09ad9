// One file's run with fake tools: the probe, the ladder, the size search, the
// encode, the scoring, the output check, the trash and the clock are the
// test's own, so each decision between the steps is driven directly and the
// files it leaves on disk are checked. No ffmpeg runs a clip here.

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/size_target.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/file_run.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/output_check.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"

#include "ladders.h"
#include "testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <optional>

using namespace duvudado;
using jobs::FileStatus;
using jobs::JobSettings;
using worker::FileRun;

namespace {

// The length of the fake source's filler, and the size the fake probe reports; the other sizes in
// these tests are fractions of it, such as the ladder's estimate of 600000 and the default output
// of 500000.
constexpr qint64 SOURCE_BYTES = 1000000;

// Can be null if the key is unknown; initTestCase checks it, because the data functions
// dereference it.
codecs::EncoderSpecPtr svt()
{
    return codecs::find_encoder(QStringLiteral("svt_av1"));
}

// SHA-256 of the whole file. A file that can't be opened gives an empty array, so comparing with
// an earlier digest catches a file that was changed and one that is gone.
QByteArray digest(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
}

// Plain files, hidden ones included, sorted by name; subfolders are not listed. The tests use it
// to require that a folder holds exactly the expected output, or nothing.
QStringList filesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A source file of its own content (so no test finds another's cached
// ladder), the tools a run uses, and everything it reported.
struct Bench
{
    // The static counter makes the content differ between Benches: the filler letter cycles with
    // n, and the number and the folder path are appended. The third Bench, for example, writes
    // 1000000 'd' characters, then "3", then its path.
    Bench()
    {
        static int n = 0;
        source = dir.filePath(QStringLiteral("clip.mkv"));
        QFile f(source);
        f.open(QIODevice::WriteOnly);
        const int mine = ++n;
        f.write(QByteArray(SOURCE_BYTES, char('a' + mine % 26)) + QByteArray::number(mine) + dir.path().toUtf8());
        f.close();
        QDir().mkpath(outDir());
        // The job names the source path; again() rebuilds it in the same way.
        job.emplace(source);

        media.path = source;
        media.size = SOURCE_BYTES;
        media.duration = 120.0; // long: the reference set decides, not the whole file
        media.vcodec = QStringLiteral("h264");
        media.width = 1280;
        media.height = 720;
        media.fps = 25.0;

        settings.slider = 8;
        settings.container = jobs::Container::MKV;
        settings.output_dir = outDir();
        // By default a small saving neither asks nor skips, so only the tests that change this see
        // a question.
        settings.small_saving_action = jobs::SmallSavingAction::KEEP;

        // A ladder verified with the metric in use, whose size estimate is 60% of the source.
        ladder = testkit::verifiedLadder(testkit::metricInUse(), SOURCE_BYTES * 6 / 10);
        // The default output is half the source, so a plain run saves 500000 bytes and clears any
        // keep rule.
        outputBytes = SOURCE_BYTES / 2;
    }

    QString outDir() const { return dir.filePath(QStringLiteral("out")); }

    // Each fake records what it was given in the Bench and returns what the Bench was set up to
    // return. The lambdas capture this, so the Bench has to outlive the FileRun that holds them,
    // as it does in run().
    worker::FileRunTools tools()
    {
        worker::FileRunTools t;
        // Every path gets the same media info.
        t.probe = [this](const QString &path) {
            probed << path;
            return media;
        };
        // Counts builds, keeps the last build's options and each build's predict_focus, and calls
        // onBuild (which may report progress or throw) before returning the configured ladder.
        t.build_ladder = [this](const probe::MediaInfo &, const codecs::EncoderSpec &, jobs::Effort, bool,
                                const analysis::LadderBuildOptions &options) {
            ++builds;
            buildOptions = options;
            predicted << options.predict_focus;
            if (onBuild)
                onBuild(options);
            return ladder;
        };
        // Records the byte target that was searched for and returns sizeResult unchanged.
        t.size_target = [this](const probe::MediaInfo &, const codecs::EncoderSpec &, qint64 target, jobs::Effort,
                               bool, const analysis::SizeTargetOptions &) {
            searchedFor << target;
            return sizeResult;
        };
        // Records the p value, the output path, the options and the settings actually used, which
        // can differ from the Bench's own settings (for example the audio floor). It then writes
        // outputBytes real bytes, so size comparisons and folder listings see a real file.
        t.encode = [this](const probe::MediaInfo &, const JobSettings &used, const codecs::EncoderSpec &, int p,
                          const QString &out, const encoder::EncodeOptions &options) {
            encodedP << p;
            encodedTo << out;
            encodeOptions = options;
            encodeSettings = used;
            QFile f(out);
            if (!f.open(QIODevice::WriteOnly))
                throw Failure(QStringLiteral("cannot write ") + out);
            f.write(QByteArray(outputBytes, 'x'));
            f.close();
            // The hook runs after the file exists, so a hook that throws leaves a partial output
            // behind for the run to clean up.
            if (onEncode)
                onEncode(out);
            return encoder::EncodeOutcome{};
        };
        t.score = [this](const QString &, const QString &output, bool, const LogFn &, bool, int, const QString &) {
            scoredFiles << output;
            // Whole-file scores are given out in the order they were queued; once the queue is
            // empty, every score is 0.0.
            return wholeScores.isEmpty() ? 0.0 : wholeScores.takeFirst();
        };
        // With checkFails set, throws the check's own failure. Otherwise it reports a readable
        // file with video and subtitlesWritten subtitle tracks, which Replace mode compares with
        // the source's subtitle_streams.
        t.check_output = [this](const QString &path, const probe::MediaInfo &, const probe::EncodePlan &, bool,
                                const LogFn &) {
            checked << path;
            if (checkFails)
                throw output_check::OutputCheckFailure(QStringLiteral("The new file is shorter than the original."));
            output_check::ProbeFacts facts;
            facts.readable = facts.has_video = true;
            facts.subtitles = subtitlesWritten;
            return facts;
        };
        // A non-empty refusal is passed back through *error and the call fails. Otherwise the file
        // is moved into the Bench's trash folder under its own name, where the tests look for the
        // original.
        t.trash = [this](const QString &path, QString *error) {
            if (!trashRefusal.isEmpty()) {
                *error = trashRefusal;
                return false;
            }
            const QString bin = dir.filePath(QStringLiteral("trash"));
            QDir().mkpath(bin);
            return QFile::rename(path, bin + QLatin1Char('/') + QFileInfo(path).fileName());
        };
        // A fake clock: sleep_ms advances clockMs instead of waiting, so any waiting the run does
        // costs no real time, and the tests can move time forward themselves.
        t.now_ms = [this] { return clockMs; };
        t.sleep_ms = [this](int ms) { clockMs += ms; };
        return t;
    }

    worker::FileRunHooks hooks()
    {
        worker::FileRunHooks h;
        // Recorded in English, as the run's words are stored.
        h.status = [this](FileStatus status, const Message &message) {
            statuses << qMakePair(status, message.english());
        };
        h.phase = [this](const Message &text) { phases << text.english(); };
        // Keeps the fraction together with the time-left text; the third message is not recorded.
        h.progress = [this](double fraction, const Message &timeText, const Message &) {
            progress << qMakePair(fraction, timeText.english());
        };
        // Lines at LOG_FRIENDLY go to friendly; lines at any other level go to technical.
        h.log = [this](jobs::LogLevel level, const Message &line) {
            (level == worker::LOG_FRIENDLY ? friendly : technical) << line.english();
        };
        // With no answer set, asking throws CancelledFailure, as a stop would while the question
        // is waiting.
        h.ask = [this](const Message &question) {
            questions << question.english();
            if (!answer)
                throw CancelledFailure();
            return *answer;
        };
        h.cancel = [this] { return cancelled; };
        // Records the saved bytes, the final path and the disposition; while this hook has not
        // been called, done stays empty.
        h.done = [this](qint64 saved, const QString &path, const Message &disposition) {
            done.emplace(Done{saved, path, disposition.english()});
        };
        return h;
    }

    // Ready for another run of the same source: a new job, nothing recorded.
    void again()
    {
        // Settings, ladder, queued scores, clock and the files on disk are all kept, so the next
        // run sees whatever the previous one stored or left behind.
        job.emplace(source);
        probed.clear();
        builds = 0;
        buildOptions = {};
        predicted.clear();
        searchedFor.clear();
        encodedP.clear();
        encodedTo.clear();
        scoredFiles.clear();
        checked.clear();
        statuses.clear();
        phases.clear();
        progress.clear();
        friendly.clear();
        technical.clear();
        questions.clear();
        done.reset();
    }

    // Builds a fresh FileRun with fresh tools and hooks on each call. Returns the saved bytes, or
    // nothing when the file was skipped; failures and stops propagate as exceptions.
    std::optional<qint64> run()
    {
        FileRun fileRun(*job, settings, tools(), hooks());
        return fileRun.run();
    }

    // Holds the source, the "out" folder and the trash folder, and is removed together with the
    // Bench.
    QTemporaryDir dir;
    QString source;
    // Held in an optional so that again() can build a new FileJob in place.
    std::optional<jobs::FileJob> job;
    JobSettings settings;
    probe::MediaInfo media;

    // What the fakes give.
    analysis::Ladder ladder;
    // What the fake size search returns; tests that don't run a size search leave it at its
    // default.
    analysis::SizeTargetResult sizeResult;
    qint64 outputBytes = 0;
    // Consumed from the front, one entry per call to score.
    QList<double> wholeScores;
    int subtitlesWritten = 0;
    bool checkFails = false;
    QString trashRefusal; // empty: the trash takes the file
    std::optional<bool> answer; // none: the run stops while the question waits
    bool cancelled = false;
    qint64 clockMs = 0;
    // Runs inside the fake encode, after the output has been written.
    std::function<void(const QString &out)> onEncode;
    // Runs inside the fake build, before the ladder is returned.
    std::function<void(const analysis::LadderBuildOptions &)> onBuild;

    // What the run did.
    QStringList probed;
    int builds = 0;
    analysis::LadderBuildOptions buildOptions; // of the last build
    QList<bool> predicted; // each build's predict_focus
    QList<qint64> searchedFor;
    QList<int> encodedP;
    QStringList encodedTo;
    encoder::EncodeOptions encodeOptions;
    JobSettings encodeSettings;
    QStringList scoredFiles;
    QStringList checked;
    QList<QPair<FileStatus, QString>> statuses;
    QStringList phases;
    QList<QPair<double, QString>> progress;
    QStringList friendly;
    QStringList technical;
    QStringList questions;
    struct Done
    {
        qint64 saved;
        QString path;
        QString disposition;
    };
    // Still empty after a run that ends without a new file; several tests check exactly that.
    std::optional<Done> done;
};

} // namespace

// Drives a single file through FileRun with the Bench's fakes, then checks the recipe encoded, the
// questions asked, the job's final state and the files left in the source, output and trash
// folders.
class TestFileRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void recipeFollowsTheKindOfRun_data();
    void recipeFollowsTheKindOfRun();
    void rungMeasuredBelowTheTierIsEncodedAsMeasured_data();
    void rungMeasuredBelowTheTierIsEncodedAsMeasured();
    void twoPassRungEncodesAtItsEstimate();
    void storedLadderIsUsedOnlyWhenItsMetricMatches_data();
    void storedLadderIsUsedOnlyWhenItsMetricMatches();
    void analysisTimeLeftFollowsThePace_data();
    void analysisTimeLeftFollowsThePace();
    void smallSaving_data();
    void smallSaving();
    void keepRule_data();
    void keepRule();
    void outputNameIsNeverShared();
    void replace_data();
    void replace();
    void failureLeavesNothingBehind_data();
    void failureLeavesNothingBehind();
    void stopMidFile_data();
    void stopMidFile();
    void shortSourceIsConfirmedOnItsOwnEncode_data();
    void shortSourceIsConfirmedOnItsOwnEncode();
    void sizeOverTheTargetIsSaid();
};

void TestFileRun::initTestCase()
{
    // Isolates the environment before any Bench stores or looks up a ladder in the cache.
    testkit::isolateEnvironment();
    // The data functions dereference svt(), so the encoder must exist.
    QVERIFY(svt());
}

void TestFileRun::recipeFollowsTheKindOfRun_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("sourceHeight");
    QTest::addColumn<int>("p"); // -1: pmax
    QTest::addColumn<int>("scaleHeight"); // 0: none
    QTest::addColumn<int>("maxrate"); // 0: none
    QTest::addColumn<int>("builds");
    QTest::addColumn<int>("searches");
    QTest::addColumn<QString>("phase");

    // The user's own level, clamped into the encoder's range; nothing measured.
    QTest::newRow("manual") << "manual" << 720 << 55 << 0 << 0 << 0 << 0 << QStringLiteral("Glonching your video…");
    // The floor of a watchable file, whatever the hidden slider says; a
    // source never grows.
    QTest::newRow("smallest, tall source") << "smallest" << 960 << -1 << 480 << 500 << 0 << 0
                                           << QStringLiteral("Glonching your video — smallest possible size");
    // The searched recipe exactly: the hidden slider's tier (level 1 caps the
    // height and the rate) plays no part.
    QTest::newRow("size target") << "size" << 1080 << 37 << 0 << 0 << 0 << 1
                                 << QStringLiteral("Glonching your video — target size 250 KB");
    QTest::newRow("quality") << "quality" << 720 << svt()->pmax - 24 << 0 << 0 << 1 << 0
                             << QStringLiteral("Glonching your video — Quality: 8 · ") + quality::label(8);
}

void TestFileRun::recipeFollowsTheKindOfRun()
{
    QFETCH(QString, kind);
    QFETCH(int, sourceHeight);
    QFETCH(int, p);
    QFETCH(int, scaleHeight);
    QFETCH(int, maxrate);
    QFETCH(int, builds);
    QFETCH(int, searches);
    QFETCH(QString, phase);

    Bench b;
    b.media.height = sourceHeight;
    // Every row sets 64 kbps, so the smallest-size row's 96 shows the audio floor taking effect.
    b.settings.audio_bitrate_kbps = 64;
    if (kind == QLatin1String("manual")) {
        b.settings.advanced = true;
        b.settings.encoder_key = QStringLiteral("svt_av1");
        b.settings.rate_mode = jobs::RateMode::CRF_MANUAL;
        b.settings.manual_q = 70;
        b.settings.effort = jobs::Effort::FAST;
    } else if (kind == QLatin1String("smallest")) {
        b.settings.size_target_mode = true;
        b.settings.smallest_possible = true;
        b.settings.slider = 2;
    } else if (kind == QLatin1String("size")) {
        b.settings.size_target_mode = true;
        b.settings.target_size_bytes = 250 * 1024;
        b.settings.slider = 1;
        // With a 99% threshold and PROMPT, a run that asked at all would ask here; an empty
        // question list shows that size-target runs don't ask.
        b.settings.small_saving_threshold = 99; // size-target runs never ask
        b.settings.small_saving_action = jobs::SmallSavingAction::PROMPT;
        // The recipe the fake size search returns; the row expects exactly its p value to be
        // encoded.
        b.sizeResult.p = 37;
        b.sizeResult.effort = jobs::Effort::BALANCED;
        b.sizeResult.metric = testkit::metricInUse();
        b.sizeResult.est_size = 250 * 1024;
    }

    QVERIFY(b.run().has_value());
    // A p of -1 in the table stands for the encoder's pmax.
    QCOMPARE(b.encodedP, QList<int>{p < 0 ? svt()->pmax : p});
    // value_or(0) turns "no scaling" and "no rate cap" into the table's 0.
    QCOMPARE(b.encodeOptions.scale_height.value_or(0), scaleHeight);
    QCOMPARE(b.encodeOptions.maxrate_kbps.value_or(0), maxrate);
    QCOMPARE(b.builds, builds);
    QCOMPARE(b.searchedFor.size(), searches);
    QVERIFY(b.questions.isEmpty());
    // On failure, the message lists every phase the run showed.
    QVERIFY2(b.phases.contains(phase), qPrintable(b.phases.join(QLatin1Char('\n'))));
    QCOMPARE(b.job->status, FileStatus::DONE);
    // The smallest file keeps a listenable audio floor.
    QCOMPARE(b.encodeSettings.audio_bitrate_kbps, kind == QLatin1String("smallest") ? 96 : 64);
    // What the job shows of the recipe: a level only for a quality run.
    QCOMPARE(b.job->level, kind == QLatin1String("quality") ? 8 : 0);
}

void TestFileRun::rungMeasuredBelowTheTierIsEncodedAsMeasured_data()
{
    QTest::addColumn<int>("rungHeight"); // 0: the rung names no height
    QTest::addColumn<int>("outputHeight");
    // Level 1's tier scales a 768-line source to 720 lines.
    QTest::newRow("tier only") << 0 << 720;
    QTest::newRow("rung at the tier") << 720 << 720;
    // The ladder went lower to separate the level: its score and size are
    // those of the 360-line recipe, so that is what gets encoded.
    QTest::newRow("rung below the tier") << 360 << 360;
}

void TestFileRun::rungMeasuredBelowTheTierIsEncodedAsMeasured()
{
    QFETCH(int, rungHeight);
    QFETCH(int, outputHeight);
    Bench b;
    b.media.width = 1024;
    b.media.height = 768;
    // Level 1 on a 1024x768 source. Only when rungHeight is above 0 does level 1's rung name a
    // height; otherwise the tier alone decides.
    b.settings.slider = 1;
    if (rungHeight > 0)
        b.ladder.rungs[1].scale_height = rungHeight;
    QVERIFY(b.run().has_value());
    QCOMPARE(b.encodeOptions.scale_height, std::optional<int>(outputHeight));
}

void TestFileRun::twoPassRungEncodesAtItsEstimate()
{
    Bench b;
    // Marks level 8's rung as two-pass, with a six-megabyte estimate over the 120 s duration.
    b.ladder.rungs[8].two_pass = true;
    b.ladder.rungs[8].est_size = 6000000;
    QVERIFY(b.run().has_value());
    // The rate that fills the estimate over the duration, less the
    // container's few bytes.
    const int full = static_cast<int>(6000000 * 8.0 / b.media.duration / 1000.0);
    // The rate must fall in (360, 400]: at most the full rate, and no more than a tenth below it.
    QVERIFY2(b.encodeOptions.two_pass_vbr_kbps > full * 9 / 10 && b.encodeOptions.two_pass_vbr_kbps <= full,
             qPrintable(QString::number(b.encodeOptions.two_pass_vbr_kbps)));
    QVERIFY(b.technical.contains(QStringLiteral("Q8: using 2-pass VBR ~%1 kbps (measured smaller than single-pass "
                                                "at equal quality).")
                                     .arg(b.encodeOptions.two_pass_vbr_kbps)));

    // A default ladder has no two-pass rung, so the rate stays at 0.
    Bench single;
    QVERIFY(single.run().has_value());
    QCOMPARE(single.encodeOptions.two_pass_vbr_kbps, 0);
}

void TestFileRun::storedLadderIsUsedOnlyWhenItsMetricMatches_data()
{
    QTest::addColumn<bool>("sameMetric");
    QTest::addColumn<int>("builds");
    QTest::newRow("same metric") << true << 0;
    // Scores of one metric mean nothing on the other's scale.
    QTest::newRow("other metric") << false << 1;
}

void TestFileRun::storedLadderIsUsedOnlyWhenItsMetricMatches()
{
    QFETCH(bool, sameMetric);
    QFETCH(int, builds);
    Bench b;
    // Picks whichever of the two metrics is not in use.
    const QString other = testkit::metricInUse() == QLatin1String("VMAF") ? QStringLiteral("SSIM") : QStringLiteral("VMAF");
    // Stores a ladder under this source's file key, for svt_av1 and this geometry, so the run
    // finds it; its metric decides whether it is used.
    cache::store_ladder(cache::file_key(b.source), QStringLiteral("svt_av1"), false,
                        testkit::verifiedLadder(sameMetric ? testkit::metricInUse() : other, SOURCE_BYTES * 6 / 10).as_dict(), QStringLiteral("clip.mkv"),
                        worker::ladder_geometry(b.media.width, b.media.height, b.media.fps));
    b.settings.advanced = true; // the quality run on the encoder the ladder was stored for
    b.settings.encoder_key = QStringLiteral("svt_av1");
    b.settings.effort = jobs::Effort::FAST;
    QVERIFY(b.run().has_value());
    QCOMPARE(b.builds, builds);
    QCOMPARE(b.friendly.contains(QStringLiteral("Recognised “clip.mkv” from a previous run — reusing the saved "
                                                "analysis (no need to re-analyze).")),
             sameMetric);
    // "analysing afresh" appears in the technical log only when the stored entry was refused.
    QCOMPARE(!b.technical.filter(QStringLiteral("analysing afresh")).isEmpty(), !sameMetric);
    // The fresh analysis takes the refused entry's place.
    const auto stored = cache::lookup_ladder(cache::file_key(b.source), QStringLiteral("svt_av1"), false,
                                             worker::ladder_geometry(b.media.width, b.media.height, b.media.fps));
    QVERIFY(stored);
    QCOMPARE(stored->value(QStringLiteral("metric")).toString(), testkit::metricInUse());
}

void TestFileRun::analysisTimeLeftFollowsThePace_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("elapsedS");
    QTest::addColumn<QString>("timeText");
    // The first cuts and checks say nothing of the pace.
    QTest::newRow("cutting") << 0.1 << 30 << QString();
    // Taking 240 s for a quarter projects 720 s for the remaining three quarters, which is 12
    // minutes.
    QTest::newRow("quarter after 4 min") << 0.25 << 240 << QStringLiteral("About 12 minutes left");
    // Taking 20 s for half projects about 20 s more.
    QTest::newRow("half after 20 s") << 0.5 << 20 << QStringLiteral("Less than a minute left");
}

void TestFileRun::analysisTimeLeftFollowsThePace()
{
    QFETCH(double, fraction);
    QFETCH(int, elapsedS);
    QFETCH(QString, timeText);
    Bench b;
    // Advances the fake clock before reporting progress, so the run measures the elapsed time with
    // its own now_ms.
    b.onBuild = [&](const analysis::LadderBuildOptions &options) {
        b.clockMs += elapsedS * 1000;
        options.progress(fraction);
    };
    QVERIFY(b.run().has_value());
    // The pair must match exactly; the "cutting" row expects an empty time text.
    QVERIFY(b.progress.contains(qMakePair(fraction, timeText)));
}

void TestFileRun::smallSaving_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("answer"); // -1: not asked
    QTest::addColumn<double>("saving"); // the chosen rung's saving, %
    QTest::addColumn<bool>("encoded");

    QTest::newRow("big saving asks nothing") << "prompt" << -1 << 40.0 << true;
    QTest::newRow("skip") << "skip" << -1 << 5.0 << false;
    QTest::newRow("keep") << "keep" << -1 << 5.0 << true;
    QTest::newRow("asked, skip it") << "prompt" << 0 << 5.0 << false;
    QTest::newRow("asked, glonch it") << "prompt" << 1 << 5.0 << true;
}

void TestFileRun::smallSaving()
{
    QFETCH(QString, action);
    QFETCH(int, answer);
    QFETCH(double, saving);
    QFETCH(bool, encoded);
    Bench b;
    // A 10% threshold: rung 8 at 5% falls below it and at 40% does not. The 950000-byte estimate
    // is what the question's size comes from.
    b.settings.small_saving_threshold = 10;
    b.settings.small_saving_action = *jobs::from_name<jobs::SmallSavingAction>(action);
    b.ladder.rungs[8].savings_pct = saving;
    b.ladder.rungs[8].est_size = 950000;
    // Rows with -1 and 0 both set false; rows that never ask ignore the answer.
    b.answer = answer == 1; // the user's answer: true glonches the file

    const std::optional<qint64> saved = b.run();
    QCOMPARE(saved.has_value(), encoded);
    QCOMPARE(b.encodedP.size(), encoded ? 1 : 0);
    QCOMPARE(b.questions.size(), answer >= 0 ? 1 : 0);
    if (answer >= 0)
        QCOMPARE(b.questions.first(), QStringLiteral("Glonching “clip.mkv” would only save about %1 (5.0%). "
                                                     "That's not much — do you want to skip it?")
                                          .arg(jobs::human_size(SOURCE_BYTES - 950000)));
    QCOMPARE(b.job->status, encoded ? FileStatus::DONE : FileStatus::SKIPPED);
    if (!encoded) {
        QCOMPARE(b.job->message.english(), QStringLiteral("Skipped — not worth compressing"));
        // A skipped file leaves nothing in the output folder and no output path, and the done hook
        // is never called.
        QVERIFY(filesIn(b.outDir()).isEmpty());
        QVERIFY(b.job->output_path.isEmpty());
        QVERIFY(!b.done);
    }
}

void TestFileRun::keepRule_data()
{
    QTest::addColumn<QString>("smallSaving"); // "": the saving is big; else how a small one was accepted
    QTest::addColumn<bool>("replace");
    QTest::addColumn<qint64>("outputBytes");
    QTest::addColumn<bool>("kept");
    // barely is 990000 (1% smaller) and bigger is 1010000; the clearly-smaller row uses 970000 (3%
    // smaller).
    const qint64 barely = SOURCE_BYTES * 99 / 100;
    const qint64 bigger = SOURCE_BYTES * 101 / 100;
    QTest::newRow("clearly smaller") << "" << false << qint64(SOURCE_BYTES * 97 / 100) << true;
    // With a big saving in the ladder, a file only 1% smaller is refused while 3% is kept; the
    // exact cut-off lies in between and is not pinned down here.
    QTest::newRow("barely smaller") << "" << false << barely << false;
    QTest::newRow("barely smaller, Replace mode") << "" << true << barely << false;
    // Accepting a small saving relaxes the rule to "smaller", never further:
    // a bigger file reported as done would, in Replace mode, cost the user
    // the smaller original.
    QTest::newRow("barely smaller, small saving kept") << "keep" << false << barely << true;
    QTest::newRow("same size, small saving kept") << "keep" << false << SOURCE_BYTES << false;
    QTest::newRow("bigger, small saving kept") << "keep" << false << bigger << false;
    QTest::newRow("bigger, small saving kept, Replace mode") << "keep" << true << bigger << false;
    QTest::newRow("bigger, asked and went on") << "prompt" << false << bigger << false;
    QTest::newRow("bigger, asked and went on, Replace mode") << "prompt" << true << bigger << false;
}

void TestFileRun::keepRule()
{
    QFETCH(QString, smallSaving);
    QFETCH(bool, replace);
    QFETCH(qint64, outputBytes);
    QFETCH(bool, kept);
    Bench b;
    b.settings.small_saving_threshold = 10;
    b.settings.replace_original = replace;
    // A row with an action gets a 2% saving, below the 10% threshold, and a yes to any question,
    // so the run always goes on to encode.
    if (!smallSaving.isEmpty()) {
        b.settings.small_saving_action = *jobs::from_name<jobs::SmallSavingAction>(smallSaving);
        b.ladder.rungs[8].savings_pct = 2.0;
        b.answer = true;
    }
    b.outputBytes = outputBytes;
    const QByteArray before = digest(b.source);

    const std::optional<qint64> saved = b.run();
    QCOMPARE(saved.has_value(), kept);
    QCOMPARE(b.questions.size(), smallSaving == QLatin1String("prompt") ? 1 : 0);
    // Every row encodes once: the keep rule judges the finished file, not the estimate.
    QCOMPARE(b.encodedP.size(), 1);
    if (kept) {
        QCOMPARE(*saved, SOURCE_BYTES - outputBytes);
        QCOMPARE(b.job->status, FileStatus::DONE);
        // The kept file is named from the source's stem plus "_glonched-Q8", in the output folder.
        QCOMPARE(filesIn(b.outDir()), QStringList{QStringLiteral("clip_glonched-Q8.mkv")});
        QCOMPARE(b.done->disposition, QStringLiteral("Original kept. You can safely delete it when ready."));
        QCOMPARE(b.job->output_path, b.done->path);
        QCOMPARE(digest(b.source), before);
    } else {
        QCOMPARE(b.job->status, FileStatus::SKIPPED);
        QCOMPARE(b.job->message.english(), QStringLiteral("Already well compressed — original kept"));
        QVERIFY(filesIn(b.outDir()).isEmpty());
        QVERIFY(b.job->output_path.isEmpty());
        QVERIFY(!b.done);
        // A refused file takes nothing with it, not even in Replace mode: the source is unchanged
        // and no trash folder was created.
        QCOMPARE(digest(b.source), before);
        QVERIFY(!QFileInfo::exists(b.dir.filePath(QStringLiteral("trash"))));
    }
}

void TestFileRun::outputNameIsNeverShared()
{
    // A second run of the same file starts while the first one encodes: the
    // name the first took is the first's, although it is still empty.
    Bench b;
    // The second Bench shares the first's output folder, source path and media, and writes a
    // quarter-size output, so the two results can be told apart by size.
    Bench second;
    second.settings.output_dir = b.outDir();
    second.job.emplace(b.source);
    second.media = b.media;
    second.outputBytes = SOURCE_BYTES / 4;
    std::optional<qint64> secondSaved;
    // The second run runs to the end inside the first run's encode.
    b.onEncode = [&](const QString &) { secondSaved = second.run(); };

    QVERIFY(b.run().has_value());
    QVERIFY(secondSaved.has_value());
    QCOMPARE(b.done->path, b.outDir() + QStringLiteral("/clip_glonched-Q8.mkv"));
    QCOMPARE(second.done->path, b.outDir() + QStringLiteral("/clip_glonched-Q8_2.mkv"));
    QCOMPARE(QFileInfo(b.done->path).size(), SOURCE_BYTES / 2);
    QCOMPARE(QFileInfo(second.done->path).size(), SOURCE_BYTES / 4);
}

void TestFileRun::replace_data()
{
    QTest::addColumn<QString>("trash"); // what the desktop's trash says
    QTest::addColumn<bool>("nameHeld"); // another file already has the final name
    QTest::addColumn<int>("subtitlesLost");
    QTest::addColumn<bool>("originalStays");
    QTest::addColumn<QString>("outputName");
    QTest::addColumn<QString>("disposition");

    // The disposition shared by every row in which the trash refuses the original.
    const QString keptNoTrash = QStringLiteral("Original kept: it couldn't be moved to the Recycle Bin, so Replace "
                                               "mode left it in place. The new file is named “clip_glonched-Q8.mkv”.");
    QTest::newRow("to the trash") << "" << false << 0 << false << "clip.mkv"
                                  << "Original moved to the Recycle Bin.";
    // A stick or a share without a trash folder: the original is never
    // deleted in its place.
    QTest::newRow("no trash") << "no trash here" << false << 0 << true << "clip_glonched-Q8.mkv" << keptNoTrash;
    QTest::newRow("source cannot be removed")
        << "Permission denied" << false << 0 << true << "clip_glonched-Q8.mkv" << keptNoTrash;
    QTest::newRow("final name held by another file")
        << "" << true << 0 << false << "clip_glonched-Q8.mkv"
        << "Original moved to the Recycle Bin. “clip.mkv” already belongs to another file, so the new file is named "
           "“clip_glonched-Q8.mkv”.";
    QTest::newRow("final name held, no trash")
        << "no trash here" << true << 0 << true << "clip_glonched-Q8.mkv" << keptNoTrash;
    QTest::newRow("new file lacks subtitles")
        << "" << false << 1 << true << "clip_glonched-Q8.mkv"
        << "Original kept: the new file lacks 1 of its 2 subtitle tracks, so Replace mode left the original in "
           "place. The new file is named “clip_glonched-Q8.mkv”.";
}

void TestFileRun::replace()
{
    QFETCH(QString, trash);
    QFETCH(bool, nameHeld);
    QFETCH(int, subtitlesLost);
    QFETCH(bool, originalStays);
    QFETCH(QString, outputName);
    QFETCH(QString, disposition);
    Bench b;
    b.settings.replace_original = true;
    b.trashRefusal = trash;
    // The source has two subtitle streams, and the fake check reports two minus the number lost.
    b.media.subtitle_streams = 2;
    b.subtitlesWritten = 2 - subtitlesLost;
    // The name the Replace-mode output would take: the source's own file name, inside the output
    // folder.
    const QString held = b.outDir() + QStringLiteral("/clip.mkv");
    if (nameHeld) {
        QFile f(held);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("someone else's");
    }
    const QByteArray before = digest(b.source);

    QVERIFY(b.run().has_value());
    // The encode wrote to a temporary name beside the final one, never to it.
    QCOMPARE(b.encodedTo, QStringList{b.outDir() + QStringLiteral("/clip.glonching-tmp.mkv")});
    QCOMPARE(b.done->path, b.outDir() + QLatin1Char('/') + outputName);
    QCOMPARE(b.job->output_path, b.done->path);
    // The final file is the encoded one: same size, no matter which name it ended up with.
    QCOMPARE(QFileInfo(b.done->path).size(), b.outputBytes);
    QCOMPARE(b.done->disposition, disposition);
    // The original is either where it was, whole, or in the trash, whole:
    // never gone.
    const QString trashed = b.dir.filePath(QStringLiteral("trash/clip.mkv"));
    QCOMPARE(QFileInfo::exists(b.source), originalStays);
    QCOMPARE(QFileInfo::exists(trashed), !originalStays);
    QCOMPARE(digest(originalStays ? b.source : trashed), before);
    // A file that already held the final name is left byte for byte as it was.
    if (nameHeld)
        QCOMPARE(digest(held), QCryptographicHash::hash("someone else's", QCryptographicHash::Sha256));
    QVERIFY(filesIn(b.outDir()).filter(QStringLiteral("glonching-tmp")).isEmpty());
    // The trash's own error text reaches the technical log.
    if (!trash.isEmpty())
        QVERIFY(b.technical.join(QLatin1Char('\n')).contains(trash));
}

void TestFileRun::failureLeavesNothingBehind_data()
{
    QTest::addColumn<QString>("ending");
    QTest::addColumn<bool>("replace");
    QTest::addColumn<bool>("shortSource"); // its tries are written under the output's reserved name
    QTest::newRow("encode fails") << "encode fails" << false << false;
    QTest::newRow("encode fails, Replace mode") << "encode fails" << true << false;
    QTest::newRow("check fails") << "check fails" << false << false;
    // The new file failed its check: the original must not go.
    QTest::newRow("check fails, Replace mode") << "check fails" << true << false;
    QTest::newRow("short source, try fails") << "encode fails" << false << true;
    QTest::newRow("short source, try fails, Replace mode") << "encode fails" << true << true;
    // A confirmed try, then the small saving is skipped.
    QTest::newRow("short source, skipped at the question, Replace mode") << "skipped" << true << true;
}

void TestFileRun::failureLeavesNothingBehind()
{
    QFETCH(QString, ending);
    QFETCH(bool, replace);
    QFETCH(bool, shortSource);
    Bench b;
    b.settings.replace_original = replace;
    if (shortSource) {
        // A 4 s source counts as short and gets whole-file tries. One perfect score is queued (100
        // for VMAF, 1.0 otherwise), so a try that gets as far as scoring is confirmed.
        b.media.duration = 4.0;
        b.wholeScores = {b.ladder.metric == QLatin1String("VMAF") ? 100.0 : 1.0};
    }
    b.checkFails = ending == QLatin1String("check fails");
    if (ending == QLatin1String("encode fails"))
        b.onEncode = [](const QString &) { throw Failure(QStringLiteral("No space left on device")); };
    if (ending == QLatin1String("skipped")) {
        // A 99% threshold with SKIP: the run ends as skipped after its try, with no question
        // asked.
        b.settings.small_saving_threshold = 99;
        b.settings.small_saving_action = jobs::SmallSavingAction::SKIP;
    }
    const QByteArray before = digest(b.source);

    bool failed = false;
    // The catch clauses are tried in order, so a stop is reported as such before the general
    // Failure clause is reached.
    try {
        // Only the skipped row gets here without an exception; it returns an empty result.
        QCOMPARE(b.run(), std::optional<qint64>());
    } catch (const CancelledFailure &) {
        QFAIL("a failure is not a stop");
    } catch (const Failure &) {
        failed = true;
    }
    QCOMPARE(failed, ending != QLatin1String("skipped"));
    QCOMPARE(b.encodedP.size(), 1);
    // Only the check-fails rows reach the output check; the others end before it.
    QCOMPARE(b.checked.size(), b.checkFails ? 1 : 0);
    QVERIFY2(filesIn(b.outDir()).isEmpty(), qPrintable(filesIn(b.outDir()).join(QLatin1Char(' '))));
    QVERIFY(b.job->output_path.isEmpty());
    QCOMPARE(digest(b.source), before);
    QVERIFY(!QFileInfo::exists(b.dir.filePath(QStringLiteral("trash"))));
    QVERIFY(!b.done);
}

void TestFileRun::stopMidFile_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("during the analysis") << "analysis";
    QTest::newRow("while the question waits") << "question";
    QTest::newRow("during the encode") << "encode";
    QTest::newRow("during a short source's own encode") << "whole file";
}

void TestFileRun::stopMidFile()
{
    QFETCH(QString, when);
    Bench b;
    b.settings.replace_original = true;
    if (when == QLatin1String("analysis")) {
        // Sets the cancel flag, so the hook reports a stop as well, and then throws as an
        // interrupted build would.
        b.onBuild = [&](const analysis::LadderBuildOptions &) {
            b.cancelled = true;
            throw CancelledFailure();
        };
    } else if (when == QLatin1String("question")) {
        b.settings.small_saving_threshold = 99;
        b.settings.small_saving_action = jobs::SmallSavingAction::PROMPT;
        // With no answer, the fake ask throws CancelledFailure while the question waits.
        b.answer.reset();
    } else {
        if (when == QLatin1String("whole file"))
            b.media.duration = 4.0;
        // As the encoder does: the stop ends ffmpeg, which leaves its partial file.
        b.onEncode = [&](const QString &) {
            b.cancelled = true;
            throw CancelledFailure();
        };
    }
    const QByteArray before = digest(b.source);

    QVERIFY_THROWS_EXCEPTION(CancelledFailure, b.run());
    QVERIFY2(filesIn(b.outDir()).isEmpty(), qPrintable(filesIn(b.outDir()).join(QLatin1Char(' '))));
    QVERIFY(b.job->output_path.isEmpty());
    QCOMPARE(digest(b.source), before);
    QVERIFY(!b.done);
    // A stopped run reports no status other than analysing or glonching: no DONE, no SKIPPED.
    for (const auto &status : std::as_const(b.statuses))
        QVERIFY(status.first == FileStatus::ANALYZING || status.first == FileStatus::GLONCHING);
}

void TestFileRun::shortSourceIsConfirmedOnItsOwnEncode_data()
{
    QTest::addColumn<QList<double>>("scores");
    QTest::addColumn<int>("encodes");
    QTest::addColumn<int>("builds");
    QTest::addColumn<bool>("confirmed");
    // The first encode reaches the level: it is the new file, nothing is
    // encoded again.
    QTest::newRow("first try hits") << QList<double>{1.0} << 1 << 1 << true;
    QTest::newRow("second try hits") << QList<double>{0.5, 1.0} << 2 << 1 << true;
    // No try reaches it: the reference set decides and the file is encoded
    // once more with the verified recipe.
    QTest::newRow("every try misses") << QList<double>{0.5, 0.5} << 3 << 2 << false;
}

void TestFileRun::shortSourceIsConfirmedOnItsOwnEncode()
{
    QFETCH(QList<double>, scores);
    QFETCH(int, encodes);
    QFETCH(int, builds);
    QFETCH(bool, confirmed);
    Bench b;
    // A 4 s source, so level 8 is checked on whole-file encodes.
    b.media.duration = 4.0;
    // Only level 8 is known, so another level has to be verified later.
    for (auto it = b.ladder.rungs.begin(); it != b.ladder.rungs.end(); ++it)
        it->verified = it.key() == 8;
    // The top score on the metric's scale; the queued scores are shares of it.
    const double best = b.ladder.metric == QLatin1String("VMAF") ? 100.0 : 1.0;
    for (const double share : scores)
        b.wholeScores << share * best;
    QVERIFY(b.run().has_value());
    // The first build left the level for the whole file to confirm.
    QCOMPARE(b.predicted.first(), true);
    QCOMPARE(b.builds, builds);
    QCOMPARE(b.encodedP.size(), encodes);
    QVERIFY(b.phases.contains(QStringLiteral("Glonching and measuring the whole video…")));
    // A miss is corrected towards better quality.
    for (qsizetype i = 1; i < scores.size(); ++i)
        QVERIFY2(b.encodedP[i] < b.encodedP[i - 1], "a correction must move towards better quality");
    // Every try, and the encode after a fallback, went to the output's own
    // name: nothing was encoded elsewhere and moved.
    for (const QString &path : std::as_const(b.encodedTo))
        QCOMPARE(path, b.outDir() + QStringLiteral("/clip_glonched-Q8.mkv"));
    // Each queued score is used by exactly one whole-file measurement.
    QCOMPARE(b.scoredFiles.size(), scores.size());
    QCOMPARE(filesIn(b.outDir()), QStringList{QStringLiteral("clip_glonched-Q8.mkv")});
    QCOMPARE(QFileInfo(b.done->path).size(), b.outputBytes);
    QCOMPARE(b.job->status, FileStatus::DONE);
    QCOMPARE(b.phases.contains(QStringLiteral("Verifying this quality level…")), !confirmed);
    QCOMPARE(b.friendly.filter(QStringLiteral("Quality of “clip.mkv” measured on the whole video")).size(),
             confirmed ? 1 : 0);

    // What was learnt is stored with the ladder: the confirmed encode is the
    // level's recipe, with its own size and score.
    const auto stored =
        worker::stored_ladder(QStringLiteral("clip.mkv"), cache::file_key(b.source), QStringLiteral("svt_av1"), false,
                              worker::ladder_geometry(b.media.width, b.media.height, b.media.fps), {});
    QVERIFY(stored);
    const analysis::LadderRung rung = stored->rungs.value(8);
    QCOMPARE(rung.whole_file, confirmed);
    if (confirmed) {
        QCOMPARE(b.job->score, best);
        // The stored rung takes the p, size and score of the encode that was confirmed.
        QCOMPARE(rung.p, b.encodedP.last());
        QCOMPARE(rung.est_size, b.outputBytes);
        QCOMPARE(rung.score, best);
    }

    // The same level again: the stored recipe, one encode, nothing measured.
    b.again();
    QVERIFY(b.run().has_value());
    QCOMPARE(b.builds, 0);
    QVERIFY(b.scoredFiles.isEmpty());
    // The second run encodes once, at the stored rung's p.
    QCOMPARE(b.encodedP, QList<int>{rung.p});
    QCOMPARE(b.friendly.contains(QStringLiteral(
                 "Quality of “clip.mkv” at this level was measured on the whole video in a previous run.")),
             confirmed);

    // Another level is verified on top of what is stored.
    b.again();
    // Level 6 with one perfect whole score queued: a single build finishes it.
    b.settings.slider = 6;
    b.wholeScores = {best};
    QVERIFY(b.run().has_value());
    QCOMPARE(b.builds, 1);
    // The build starts from the stored ladder, whose level 8 rung is unchanged, and focuses on
    // level 6.
    QVERIFY(b.buildOptions.prior);
    QCOMPARE(b.buildOptions.prior->rungs.value(8), rung);
    QCOMPARE(b.buildOptions.focus_level, std::optional<int>(6));
}

void TestFileRun::sizeOverTheTargetIsSaid()
{
    Bench b;
    b.settings.size_target_mode = true;
    b.settings.target_size_bytes = 250 * 1024;
    b.sizeResult.p = 40;
    b.sizeResult.metric = testkit::metricInUse();
    // A 400 KB output against a 250 KB target is 150 KB over, and 150 / 250 is 60%.
    b.outputBytes = 400 * 1024;
    QVERIFY(b.run().has_value());
    QCOMPARE(b.done->disposition, QStringLiteral("Original kept. You can safely delete it when ready. The new file "
                                                 "is %1 (60%) over the 250 KB target.")
                                      .arg(jobs::human_size(150 * 1024)));
    QCOMPARE(b.friendly.filter(QStringLiteral("over your 250 KB target")).size(), 1);
}

QTEST_GUILESS_MAIN(TestFileRun)
#include "tst_file_run.moc"
