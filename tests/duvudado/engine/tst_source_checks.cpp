// The upscaled-source check, the full-resolution references and the true-4K
// faithfulness step: their decisions on fixed numbers, and the ffmpeg calls
// they make on tiny real clips.

#include "duvudado/engine/analysis/source_checks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/probe.h"

#include "testkit.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QtTest>

using namespace duvudado;
using namespace duvudado::analysis;

namespace {

// One second at ten frames a second: the fewest frames that still encode and
// score like a video.
testkit::ClipSpec tinyClip()
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.rate = QStringLiteral("10");
    return spec;
}

// Gathers every line a call under test logs, in arrival order; the mutex lets a logger that is
// called from several threads append safely, and the tests read lines and count only after the
// call under test has returned.
struct Log
{
    QMutex lock;
    QStringList lines;
    LogFn fn()
    {
        // The returned function captures this, so the Log must outlive every use of the logger it
        // hands out; each test keeps it on the stack for exactly that span.
        return [this](const QString &l) {
            QMutexLocker g(&lock);
            lines << l;
        };
    }
    // Counts lines that begin with prefix. The tests use "$ " to count mirrored command lines, and
    // pass a whole message to count how often that exact text was logged.
    int count(const QString &prefix) const
    {
        int n = 0;
        for (const QString &l : lines)
            n += l.startsWith(prefix) ? 1 : 0;
        return n;
    }
};

// Builds probe data for the decision tests, where only size, frame rate and stream bitrate vary;
// duration and file size stay fixed so they cannot sway a result.
probe::MediaInfo media(int w, int h, double fps, qint64 vbitrate)
{
    probe::MediaInfo m;
    m.path = QStringLiteral("/model/source.mkv");
    m.width = w;
    m.height = h;
    m.fps = fps;
    m.vbitrate = vbitrate;
    m.duration = 60.0;
    m.size = 1000000;
    return m;
}

// Candidate heights in the order detection tries them; the detection test finds a candidate's
// scripted score by its index here, so every score list below is given in this order.
const QList<int> CANDIDATES = {480, 576, 720, 900};

} // namespace

class TestSourceChecks : public QObject
{
    Q_OBJECT

private slots:
    // Qt runs initTestCase once before the first test function, so every test, including the
    // ffmpeg ones, sees the same isolated environment.
    void initTestCase() { testkit::isolateEnvironment(); }

    // Bits per pixel is bitrate over width times height times fps: 3110400 / (1920 * 1080 * 30) =
    // 3110400 / 62208000 = 0.05. A zero in any one of the four inputs yields no value at all,
    // rather than zero or infinity.
    void sourceBpp_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("fps");
        QTest::addColumn<qint64>("vbitrate");
        QTest::addColumn<double>("bpp");  // < 0: absent
        QTest::newRow("1080p30 at 3.1104 Mbit/s") << 1920 << 1080 << 30.0 << qint64(3110400) << 0.05;
        QTest::newRow("no stream bitrate") << 1920 << 1080 << 30.0 << qint64(0) << -1.0;
        QTest::newRow("no frame rate") << 1920 << 1080 << 0.0 << qint64(3110400) << -1.0;
        QTest::newRow("no width") << 0 << 1080 << 30.0 << qint64(3110400) << -1.0;
        QTest::newRow("no height") << 1920 << 0 << 30.0 << qint64(3110400) << -1.0;
    }
    // qFuzzyCompare absorbs the rounding of the division; it is usable here only because the
    // expected value is well away from zero.
    void sourceBpp()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(double, fps);
        QFETCH(qint64, vbitrate);
        QFETCH(double, bpp);
        const auto got = _source_bpp(media(width, height, fps, vbitrate));
        if (bpp < 0)
            QVERIFY(!got.has_value());
        else
            QVERIFY(got && qFuzzyCompare(*got, bpp));
    }

    // From these rows, a VMAF score of 97.0 counts as transparent and 96.5 does not; for SSIM,
    // 0.9885 counts and 0.987 does not. The detected height is the highest candidate at or above
    // that threshold.
    void detectTrueResolution_data()
    {
        QTest::addColumn<int>("sourceHeight");
        QTest::addColumn<bool>("vmaf");
        QTest::addColumn<QList<double>>("scores");  // per candidate; < 0: the candidate fails
        QTest::addColumn<int>("detected");          // 0: none
        QTest::addColumn<QList<int>>("asked");
        QTest::addColumn<QString>("scoreLine");     // empty: none

        // 98.2 at 900p is the highest passing candidate, so 900 is chosen, and the log lists all
        // four scores to two decimals.
        QTest::newRow("900") << 1080 << true << QList<double>{95.0, 96.1, 97.5, 98.2} << 900
                             << CANDIDATES
                             << "low-q source detection scores: 480p=95.00, 576p=96.10, "
                                "720p=97.50, 900p=98.20";
        // The highest candidate that reached the threshold, even when a
        // higher one fell short again.
        QTest::newRow("576") << 1080 << true << QList<double>{95.0, 97.5, 96.0, 96.5} << 576
                             << CANDIDATES
                             << "low-q source detection scores: 480p=95.00, 576p=97.50, "
                                "720p=96.00, 900p=96.50";
        // No score reaches the threshold, so nothing is detected, yet the scores line is still
        // logged.
        QTest::newRow("nothing transparent") << 1080 << true << QList<double>{90, 91, 92, 93}
                                             << 0 << CANDIDATES
                                             << "low-q source detection scores: 480p=90.00, "
                                                "576p=91.00, 720p=92.00, 900p=93.00";
        // The log prints two decimals, so 0.9885 and 0.987 both read 0.99 even though only the
        // first passes; the detected height comes from the unrounded scores.
        QTest::newRow("SSIM threshold") << 1080 << false
                                        << QList<double>{0.990, 0.9885, 0.987, 0.980} << 576
                                        << CANDIDATES
                                        << "low-q source detection scores: 480p=0.99, "
                                           "576p=0.99, 720p=0.99, 900p=0.98";
        // Only candidates below the source height are tried.
        QTest::newRow("800 lines") << 800 << true << QList<double>{97.0, 98.0, 99.0, 99.0} << 720
                                   << QList<int>{480, 576, 720}
                                   << "low-q source detection scores: 480p=97.00, 576p=98.00, "
                                      "720p=99.00";
        // A failing candidate is logged and skipped; a transcode that left
        // nothing is skipped silently (scores 0 stand for that below).
        QTest::newRow("one fails, one skipped") << 1080 << true
                                                << QList<double>{97.2, -1.0, 0.0, 96.0} << 480
                                                << CANDIDATES
                                                << "low-q source detection scores: 480p=97.20, "
                                                   "900p=96.00";
        // Even though 480 and 576 lie below 720, a 720-line source gets no probe and no log line
        // at all; an unknown height of 0 is treated the same way.
        QTest::newRow("720 lines: never checked") << 720 << true << QList<double>{99, 99, 99, 99}
                                                  << 0 << QList<int>{} << "";
        QTest::newRow("unknown height") << 0 << true << QList<double>{99, 99, 99, 99} << 0
                                        << QList<int>{} << "";
    }
    // The scorer records each height it is asked for and then acts out its row: a negative score
    // throws a Failure, zero returns an empty optional, and anything else is returned as the
    // score.
    void detectTrueResolution()
    {
        QFETCH(int, sourceHeight);
        QFETCH(bool, vmaf);
        QFETCH(QList<double>, scores);
        QFETCH(int, detected);
        QFETCH(QList<int>, asked);
        QFETCH(QString, scoreLine);
        Log log;
        QList<int> calls;
        const TrueResolution r =
            _detect_true_resolution_by(vmaf, sourceHeight, log.fn(), [&](int h) {
                calls << h;
                // This lookup works only because every height asked for is one of the CANDIDATES.
                const double s = scores.at(CANDIDATES.indexOf(h));
                if (s < 0)
                    throw Failure(QStringLiteral("Quality scoring failed (ssim): no score produced"));
                if (s == 0.0)
                    return std::optional<double>();
                return std::optional<double>(s);
            });
        QCOMPARE(calls, asked);
        QCOMPARE(r.height.value_or(0), detected);
        if (scoreLine.isEmpty()) {
            QVERIFY(log.lines.isEmpty());
        } else {
            QCOMPARE(log.lines.last(), scoreLine);
        }
        // This branch assumes the failing candidate is 576. Its failure is logged with the
        // candidate height, and neither it nor the empty 720 result lands in the returned scores.
        if (scores.contains(-1.0)) {
            QVERIFY(log.lines.contains(QStringLiteral(
                "low-q detect probe @ 576p failed: Quality scoring failed (ssim): no score produced")));
            QVERIFY(!r.scores.contains(576));
            QVERIFY(!r.scores.contains(720));
        }
    }

    // The bitrate 3110400 at 1920x1080 and 30 fps gives a bpp of 0.05, which counts as an anomaly;
    // 8000000 gives about 0.129, which counts as normal. A zero bitrate yields no bpp and so also
    // takes the normal path. The askedClip column shows that detection probes clip clips / 2, so 5
    // clips give 2 and 1 clip gives 0.
    void upscaledSourceCheck_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<qint64>("vbitrate");
        QTest::addColumn<int>("clips");
        QTest::addColumn<int>("askedClip");  // -1: detection not run
        QTest::addColumn<int>("detected");
        QTest::addColumn<bool>("normalLine");
        QTest::newRow("suspicious, five clips") << 1080 << qint64(3110400) << 5 << 2 << 900 << false;
        QTest::newRow("suspicious, one clip") << 1080 << qint64(3110400) << 1 << 0 << 900 << false;
        QTest::newRow("normal bitrate") << 1080 << qint64(8000000) << 5 << -1 << 0 << true;
        QTest::newRow("no bitrate") << 1080 << qint64(0) << 5 << -1 << 0 << true;
        QTest::newRow("720 lines") << 720 << qint64(100000) << 5 << -1 << 0 << false;
        QTest::newRow("no clips") << 1080 << qint64(3110400) << 0 << -1 << 0 << false;
    }
    // The width is derived as height * 16 / 9, so 1080 lines give 1920 and 720 give 1280. The fake
    // detector always reports 900, with 98.25 stored under 900, which is the score the success
    // message quotes.
    void upscaledSourceCheck()
    {
        QFETCH(int, height);
        QFETCH(qint64, vbitrate);
        QFETCH(int, clips);
        QFETCH(int, askedClip);
        QFETCH(int, detected);
        QFETCH(bool, normalLine);
        Log log;
        int asked = -1;
        const auto d = _upscaled_source_check(
            media(height * 16 / 9, height, 30.0, vbitrate), clips, true, log.fn(), [&](int clip) {
                asked = clip;
                TrueResolution r;
                r.height = 900;
                r.scores = {{480, 95.0}, {900, 98.25}};
                return r;
            });
        // asked stays -1 unless the detector is actually called.
        QCOMPARE(asked, askedClip);
        QCOMPARE(d.value_or(0), detected);
        QCOMPARE(log.count(QStringLiteral("low-q source check: source bitrate-per-pixel looks "
                                          "normal for its stated resolution -- skipping the "
                                          "upscale-detection round-trip entirely (T1.4: bpp "
                                          "anomaly is now a required precondition, not just a high "
                                          "VMAF round-trip score).")),
                 normalLine ? 1 : 0);
        // On detection exactly two lines are logged, in this order: first the round-trip score,
        // then the summary citing bpp 0.0500.
        if (detected) {
            QCOMPARE(log.lines,
                     (QStringList{QStringLiteral("low-q source detected: round-trip 1080p -> 900p -> "
                                                 "1080p scored 98.25 (VMAF) -- true detail "
                                                 "resolution is likely <= 900p"),
                                  QStringLiteral("This looks like a 900p video stored at 1080p -- "
                                                 "compressing at its real detail level (900p) for "
                                                 "a much smaller file with no visible quality "
                                                 "loss. (source bpp 0.0500 confirmed the "
                                                 "anomaly.)")}));
        } else if (!normalLine) {
            // A 720-line source or an empty clip list leaves the log completely silent, not even
            // the normal-bitrate line.
            QVERIFY(log.lines.isEmpty());
        }
    }

    // sizes gives each window's clip size in bytes; chosen lists the picked window indices,
    // largest clip first, and lengths the seconds kept from each. The rows show that a 6 s window
    // keeps 2.5 s and that 1.4 s windows keep 1.4 s, then 1.1 s.
    void nativeRefWindows_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("length");
        QTest::addColumn<QList<qint64>>("sizes");
        QTest::addColumn<QList<int>>("chosen");
        QTest::addColumn<QList<double>>("lengths");
        QTest::newRow("one window of 6 s") << 1 << 6.0 << QList<qint64>{100} << QList<int>{0}
                                           << QList<double>{2.5};
        QTest::newRow("four of 1.75 s") << 4 << 1.75 << QList<qint64>{10, 40, 30, 20}
                                        << QList<int>{1, 2} << QList<double>{1.75, 1.0};
        QTest::newRow("five of 1.4 s") << 5 << 1.4 << QList<qint64>{5, 5, 9, 5, 5}
                                       << QList<int>{2, 0} << QList<double>{1.4, 1.1};
        QTest::newRow("seven of 1.0 s") << 7 << 1.0 << QList<qint64>{1, 2, 3, 0, 7, 7, 2}
                                        << QList<int>{4, 5} << QList<double>{1.0, 1.0};
        // A missing clip counts as 0; equal sizes keep window order.
        QTest::newRow("missing clips") << 3 << 1.0 << QList<qint64>{} << QList<int>{0, 1}
                                       << QList<double>{1.0, 1.0};
    }
    // Windows start 10 s apart and all share one length, so only the sizes decide the order in
    // which windows are picked.
    void nativeRefWindows()
    {
        QFETCH(int, count);
        QFETCH(double, length);
        QFETCH(QList<qint64>, sizes);
        QFETCH(QList<int>, chosen);
        QFETCH(QList<double>, lengths);
        SampleSet windows;
        for (int i = 0; i < count; ++i)
            windows.append({10.0 * i, length});
        const auto got = _native_ref_windows(windows, sizes);
        QCOMPARE(got.size(), chosen.size());
        for (int i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).first, chosen.at(i));
            QVERIFY(qFuzzyCompare(got.at(i).second, lengths.at(i)));
        }
    }

    // In the eight-steps row, p falls from 30 to 22; at q = 22 the full-resolution score is 80 +
    // 0.1 * 8 = 80.8, still below the level-9 floor of 94. The pass row starts at SSIM 0.99, which
    // already clears the level-8 floor of 0.976, so p stays at 30.
    void faithfulnessStep_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("vmaf");
        QTest::addColumn<bool>("downscaled");
        QTest::addColumn<double>("startScore");   // < 0: no full-resolution result
        QTest::addColumn<double>("gainPerStep");
        QTest::addColumn<int>("p");
        QTest::addColumn<QStringList>("lines");

        // Never reaches the floor: eight steps, then the verdict "capped".
        QTest::newRow("eight steps") << 9 << true << false << 80.0 << 0.1 << 22
                                     << QStringList{
                                            "Q9 true-4K faithfulness: worst-window VMAF 80.000 at "
                                            "full 2160p (floor 94.000)",
                                            "Q9 settled: source native 3840x2160, delivered "
                                            "3840x2160, faithfulness scored at 2160p -> VMAF 80.800 "
                                            "vs floor 94.000 [capped] (p=22)."};
        // Already faithful: nothing changes, PASS.
        QTest::newRow("pass at once, delivered") << 8 << false << true << 0.99 << 0.0 << 30
                                                 << QStringList{
                                                        "Q8 true-4K faithfulness: worst-window "
                                                        "SSIM 0.990 at delivered 2160p (floor "
                                                        "0.976)",
                                                        "Q8 settled: source native 7680x4320, "
                                                        "delivered 3840x2160, faithfulness scored "
                                                        "at 2160p -> SSIM 0.990 vs floor 0.976 "
                                                        "[PASS] (p=30)."};
        // Without a full-resolution result the step ends at once, silently.
        QTest::newRow("no references") << 10 << true << false << -1.0 << 0.0 << 30
                                       << QStringList{};
    }
    // The rung starts at p 30 with 5000 bytes and score 90. Each step down in q adds 100 bytes and
    // one score point to the measurement, and gainPerStep to the full-resolution score.
    void faithfulnessStep()
    {
        QFETCH(int, level);
        QFETCH(bool, vmaf);
        QFETCH(bool, downscaled);
        QFETCH(double, startScore);
        QFETCH(double, gainPerStep);
        QFETCH(int, p);
        QFETCH(QStringList, lines);
        Faithfulness4k info;
        info.level = level;
        info.use_vmaf = vmaf;
        info.width = downscaled ? 7680 : 3840;
        info.height = downscaled ? 4320 : 2160;
        info.downscaled = downscaled;
        info.delivered_width = 3840;
        info.delivered_height = 2160;
        info.pmin = 16;
        SettledRung rung{30, 5000, 90.0};
        QList<int> measured;
        Log log;
        // Arguments in order: the settings, the rung to update in place, a stop predicate that
        // never fires here, the per-q measurement, the full-resolution scorer and the logger.
        _true_4k_faithfulness(
            info, rung, [] { return false; },
            [&](int q) {
                measured << q;
                return Measurement{5000.0 + 100.0 * (30 - q), 90.0 + (30 - q)};
            },
            [&](int q) -> std::optional<FullResScore> {
                if (startScore < 0)
                    return std::nullopt;
                return FullResScore{startScore + gainPerStep * (30 - q), 1};
            },
            log.fn());
        QCOMPARE(rung.p, p);
        QCOMPARE(log.lines, lines);
        // One measurement per step taken, so a rung still at p 30 was never measured.
        QCOMPARE(measured.size(), 30 - p);
        // After moving, the rung carries the last step's measurement, e.g. p 22 gives 5800 bytes
        // and score 98.
        if (p < 30) {
            QCOMPARE(rung.bytes, qint64(5000 + 100 * (30 - p)));
            QCOMPARE(rung.score, 90.0 + (30 - p));
        }
    }

    // The stop predicate fires once two measurements exist, so p stops at 28 even though a
    // full-resolution score of 50 keeps calling for more steps; an empty logger is accepted.
    void faithfulnessStopsAtBudget()
    {
        Faithfulness4k info;
        info.level = 10;
        info.width = 3840;
        info.height = 2160;
        info.delivered_width = 3840;
        info.delivered_height = 2160;
        info.pmin = 16;
        SettledRung rung{30, 5000, 90.0};
        int measures = 0;
        _true_4k_faithfulness(
            info, rung, [&] { return measures >= 2; },
            [&](int) {
                ++measures;
                return Measurement{1.0, 1.0};
            },
            [&](int) { return std::optional<FullResScore>(FullResScore{50.0, 1}); }, {});
        QCOMPARE(measures, 2);
        QCOMPARE(rung.p, 28);
    }

    // -------------------------------------------------- real ffmpeg

    void roundTripOnRealClip()
    {
        // A private copy puts the clip in its own directory, so the check that the intermediate
        // files were removed cannot be confused by other tests' files.
        const QString clip = testkit::privateCopy(testkit::makeClip(tinyClip()),
                                                  QStringLiteral("ref0.mkv"));
        const QDir dir = QFileInfo(clip).absoluteDir();
        Log log;
        // The returned score lies on the 0-to-1 scale; 48 is the height of the round trip and
        // appears in both intermediate file names.
        const auto score = _round_trip_score(clip, 48, false, true, 90, log.fn());
        QVERIFY(score.has_value());
        QVERIFY2(*score > 0.5 && *score < 1.0, qPrintable(QString::number(*score)));
        // Both the down- and up-scaled intermediates are removed once scoring is done.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("lowq_down_48.mkv"))));
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("lowq_up_48.mkv"))));
        // The transcodes are not mirrored; the scoring run is.
        QCOMPARE(log.count(QStringLiteral("$ ")), 1);
        QVERIFY(log.lines.first().contains(QStringLiteral("lowq_up_48.mkv")));

        // A clip ffmpeg cannot read: the candidate is skipped, not failed.
        const auto none = _round_trip_score(dir.filePath(QStringLiteral("missing.mkv")), 48, false,
                                            true, 90, {});
        QVERIFY(!none.has_value());
    }

    void nativeReferencesAndFullResScore()
    {
        const QString clip = testkit::makeClip(tinyClip());
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // A tiny clip posing as an 8K source: its plan caps it to 3840 wide,
        // which leaves 160x90 alone but names the delivered size.
        probe::MediaInfo m = media(7680, 4320, 10.0, 0);
        m.path = clip;
        // The plan for an 8K-sized source carries a cap filter, which the reference cuts below
        // must reuse.
        const probe::EncodePlan plan = probe::build_encode_plan(m);
        QVERIFY(plan.cap_vf.has_value());
        // Both windows are 0.6 s inside the 1 s clip and overlap by 0.2 s; the 1.2s in the log
        // message is 2 * 0.6.
        const SampleSet windows = {{0.0, 0.6}, {0.4, 0.6}};
        Log log;
        // Clip sizes 100 and 200 put window 1 first, and each reference file is named after its
        // window index.
        const QList<NativeRef> refs = _cut_native_references(
            m, plan, windows, {100, 200}, QStringLiteral("yuv420p"), std::nullopt, dir.path(),
            log.fn());
        QCOMPARE(refs.size(), 2);
        QCOMPARE(refs.at(0).window, 1);  // the bigger clip first
        QCOMPARE(refs.at(0).path, QDir(dir.path()).filePath(QStringLiteral("native_ref1.mkv")));
        for (const NativeRef &r : refs)
            QVERIFY(QFileInfo(r.path).size() > 0);
        QVERIFY(log.lines.contains(QStringLiteral(
            "true-4K faithfulness verify: source native 7680x4320, delivered (capped) 3840x2160; "
            "extracted 2 reference window(s) DOWNSCALED to the delivered 2160p (1.2s total) with "
            "the SAME cap the final encode applies -- scoring the settled top-level recipe at the "
            "DELIVERED resolution.")));
        // The cut carried the plan's cap filter.
        QVERIFY(log.count(QStringLiteral("$ ")) == 2);
        for (const QString &l : std::as_const(log.lines)) {
            if (l.startsWith(QStringLiteral("$ ")))
                QVERIFY2(l.contains(*plan.cap_vf), qPrintable(l));
        }

        // This dereference assumes the svt_av1 encoder is registered. Each reference is encoded at
        // p 40 with FAST effort and scored; the result carries total bytes and the worst window's
        // score.
        const auto &svt = *codecs::find_encoder(QStringLiteral("svt_av1"));
        Recipe recipe;
        recipe.p = 40;
        recipe.effort = jobs::Effort::FAST;
        const auto full = verify_4k_score(refs, svt, recipe, false, false, 90, dir.path(), {});
        QVERIFY(full.has_value());
        QVERIFY(full->bytes > 0);
        QVERIFY(full->worst_score > 0.5 && full->worst_score <= 1.0);
        // The encodes are gone, the references stay for the next level.
        const QStringList left = QDir(dir.path()).entryList(QDir::Files);
        QCOMPARE(left, (QStringList{QStringLiteral("native_ref0.mkv"),
                                    QStringLiteral("native_ref1.mkv")}));

        // With no references there is nothing to score, so the result is empty.
        QVERIFY(!verify_4k_score({}, svt, recipe, false, false, 90, dir.path(), {}).has_value());

        // Not 4K-class: nothing is cut.
        probe::MediaInfo hd = media(1920, 1080, 10.0, 0);
        hd.path = clip;
        QVERIFY(_cut_native_references(hd, probe::build_encode_plan(hd), windows, {1, 2},
                                       QStringLiteral("yuv420p"), std::nullopt, dir.path(), {})
                    .isEmpty());
    }

    // The reference file does not exist, so the encode fails and must surface as a Failure that
    // names the path.
    void fullResEncodeFailure()
    {
        QTemporaryDir dir;
        const QList<NativeRef> refs = {{0, QDir(dir.path()).filePath(QStringLiteral("gone.mkv")), 1.0}};
        Recipe recipe;
        recipe.p = 40;
        try {
            verify_4k_score(refs, *codecs::find_encoder(QStringLiteral("svt_av1")), recipe, false,
                            false, 90, dir.path(), {});
            QFAIL("no failure");
        } catch (const Failure &f) {
            QVERIFY2(f.message().startsWith(QStringLiteral("True-4K verify encode failed: ")),
                     qPrintable(f.message()));
            // The prefix "True-4K verify encode failed: " is 30 characters long, so the detail
            // that follows it is held to at most 300.
            QVERIFY(f.message().size() <= 30 + 300);
            QVERIFY(f.message().contains(QStringLiteral("gone.mkv")));
        }
    }

    // Per-level floors, with level 10 the strictest: VMAF 96, 94 and 91, SSIM 0.988, 0.983 and
    // 0.976 for levels 10, 9 and 8. The faithfulness log lines print these same values.
    void floors()
    {
        QCOMPARE(VERIFY_4K_VMAF_FLOOR(10), 96.0);
        QCOMPARE(VERIFY_4K_VMAF_FLOOR(9), 94.0);
        QCOMPARE(VERIFY_4K_VMAF_FLOOR(8), 91.0);
        QCOMPARE(VERIFY_4K_SSIM_FLOOR(10), 0.988);
        QCOMPARE(VERIFY_4K_SSIM_FLOOR(9), 0.983);
        QCOMPARE(VERIFY_4K_SSIM_FLOOR(8), 0.976);
    }
};

// Runs every private slot in declaration order inside a core application, with no GUI.
QTEST_GUILESS_MAIN(TestSourceChecks)
#include "tst_source_checks.moc"
