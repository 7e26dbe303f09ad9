// The size-target search: its heights, binary searches, memo, progress and log
// lines on a deterministic model of the measuring step, then a few searches
// with the real ffmpeg on a tiny clip.

#include "duvudado/engine/analysis/size_target.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include "testkit.h"

#include <QDir>
#include <QMutex>
#include <QtTest>

#include <algorithm>
#include <cmath>
#include <functional>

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

// The MP4 framing of the model's 60 s, 1800-frame source without audio: 850 B
// of headers and 5.1 B per frame.
constexpr qint64 FRAMING = 10030;

// Video bytes of the 60 s, 30 fps source projected from sample bytes: the
// samples' own Matroska framing (600 B a clip, then 6.5 B a frame and 6 B a
// second) comes off first.
qint64 projectedOver(double bytes, int clips, double seconds)
{
    const double framing = clips * 600.0 + (6.5 * 30.0 + 6.0) * seconds;
    return qint64(std::trunc((bytes - framing) / seconds * 60.0));
}

// Bytes over the reference set: 1 MB (base) at p 16 over 2 s, by default 10 %
// less per step of p, scaled by the area of a lower height and capped by a
// rate ceiling.
class Model final : public Measurer
{
public:
    SampleSet windows{{0.0, 2.0}};
    int fullHeight = 1080;
    double base = 1e6;  // bytes at p 16, full height
    std::function<double(const Recipe &)> score = [](const Recipe &r) { return 100.0 - r.p; };
    QStringList measured;
    std::optional<int> cutHeight;
    QList<std::optional<double>> lengths;  // what the cut clips really hold

    // How sizes fall with p, relative to p 16; a real encoder's is close to
    // exponential, never exactly.
    std::function<double(int)> falloff = [](int p) { return std::exp(-0.1 * (p - 16)); };

    double bytesOf(const Recipe &r) const
    {
        double b = base * falloff(r.p);
        if (r.scale_height && *r.scale_height < fullHeight)
            b *= std::pow(double(*r.scale_height) / fullHeight, 2);
        if (r.maxrate_kbps)
            b = std::min(b, *r.maxrate_kbps * 1000.0 / 8.0 * 2.0);
        return b;
    }
    // Projected video bytes of the whole (60 s) source.
    qint64 projected(const Recipe &r) const { return projectedOver(bytesOf(r), 1, 2.0); }

    SampleSet sample_windows() override { return windows; }
    void cut_references(const SampleSet &, std::optional<int> h) override { cutHeight = h; }
    QList<std::optional<double>> clip_seconds() const override { return lengths; }
    Measurement measure(const codecs::EncoderSpec &, const Recipe &r,
                        const std::function<void()> &) override
    {
        measured << r.tag();
        return {bytesOf(r), score(r)};
    }
};

probe::MediaInfo source(int height)
{
    probe::MediaInfo m;
    m.path = QStringLiteral("/model/source.mkv");
    m.size = 100000000;
    m.duration = 60.0;
    m.width = height * 16 / 9;
    m.height = height;
    m.fps = 30.0;
    return m;
}

Recipe recipe(int p, std::optional<int> sh = std::nullopt, std::optional<int> rate = std::nullopt,
              jobs::Effort effort = jobs::Effort::BALANCED)
{
    Recipe r;
    r.p = p;
    r.scale_height = sh;
    r.maxrate_kbps = rate;
    r.effort = effort;
    return r;
}

const codecs::EncoderSpec &svt()
{
    return *codecs::find_encoder(QStringLiteral("svt_av1"));
}

struct Run
{
    SizeTargetResult result;
    QStringList log;
    QList<double> progress;
};

Run search(Model &model, const probe::MediaInfo &media, qint64 target, bool vmaf = true,
           jobs::Effort effort = jobs::Effort::BALANCED)
{
    Run run;
    SizeTargetOptions opts;
    opts.log = [&run](const QString &l) { run.log << l; };
    opts.progress = [&run](double f) { run.progress << f; };
    run.result = _find_size_target_recipe(model, media, svt(), target, effort, vmaf, opts);
    return run;
}

QStringList triedHeights(const QStringList &log)
{
    QStringList heights;
    static const QRegularExpression re(
        QStringLiteral("^size-target: over target at full res -- trying (\\d+)p: "));
    for (const QString &l : log) {
        const auto m = re.match(l);
        if (m.hasMatch())
            heights << m.captured(1);
    }
    return heights;
}

} // namespace

class TestSizeTarget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        // Temporary folders land in a folder of this test's own, so "none
        // left behind" cannot be confused by other tests running meanwhile.
        QVERIFY(m_tmp.isValid());
        qputenv("TMPDIR", m_tmp.path().toUtf8());
    }

    void leastCompressedFits()
    {
        Model model;
        const Run run = search(model, source(720), 1000000000, true, jobs::Effort::HIGH);
        const SizeTargetResult &r = run.result;
        QCOMPARE(r.p, 16);
        QVERIFY(!r.over_target);
        QVERIFY(!r.scale_height && !r.maxrate_kbps);
        QCOMPARE(r.effort, jobs::Effort::HIGH);
        QCOMPARE(r.metric, QStringLiteral("VMAF"));
        QCOMPARE(r.est_size, model.projected(recipe(16)) + FRAMING);
        QCOMPARE(model.measured, (QStringList{recipe(55, {}, {}, jobs::Effort::HIGH).tag(),
                                              recipe(16, {}, {}, jobs::Effort::HIGH).tag()}));
        QCOMPARE(run.progress, (QList<double>{0.4, 1.0}));
        QCOMPARE(run.log.first(), QStringLiteral("size-target: 1 reference clips (2s), aiming for "
                                                 "1000000000 B output"));
        QCOMPARE(run.log.last(),
                 QStringLiteral("size-target: chose cq=16 — projected %1 B (target 1000000000 B), "
                                "VMAF=84.000")
                     .arg(r.est_size)
                     + QStringLiteral(" [below good-enough quality]"));
        QVERIFY(!r.quality_ok);
    }

    void fullResolutionSearch_data()
    {
        QTest::addColumn<QString>("shape");
        QTest::addColumn<int>("answer");    // lowest p that fits
        QTest::addColumn<int>("mostSteps"); // measurements after hi and lo
        // Exponential sizes: the guess off hi and lo lands on the answer and
        // one more step closes the bracket.
        QTest::newRow("exponential, answer 30") << "exponential" << 30 << 2;
        QTest::newRow("exponential, answer 17") << "exponential" << 17 << 2;
        QTest::newRow("exponential, answer 54") << "exponential" << 54 << 2;
        QTest::newRow("exponential, answer 55") << "exponential" << 55 << 2;
        // The rate of fall drifting along the range, as on real footage
        // (slower at high p on busy footage, faster on flat footage): a line
        // through hi and lo misses by several levels, and the search still
        // takes no more steps than halving alone (six on this range).
        QTest::newRow("slowing, answer 30") << "slowing" << 30 << 6;
        QTest::newRow("slowing, answer 45") << "slowing" << 45 << 6;
        QTest::newRow("speeding up, answer 44") << "speeding up" << 44 << 6;
        QTest::newRow("speeding up, answer 25") << "speeding up" << 25 << 6;
        // Sizes that barely move at first and then drop steeply.
        QTest::newRow("knee, answer 50") << "knee" << 50 << 6;
        QTest::newRow("knee, answer 41") << "knee" << 41 << 6;
        QTest::newRow("knee, answer 20") << "knee" << 20 << 6;
        // Nearly the same size over several levels: the parabola reads them
        // badly and halving takes over between rounds; the answer is still
        // the lowest fitting level, within the step limit.
        QTest::newRow("plateau, answer 33") << "plateau" << 33 << 12;
        QTest::newRow("plateau, answer 37") << "plateau" << 37 << 12;
    }
    void fullResolutionSearch()
    {
        QFETCH(QString, shape);
        QFETCH(int, answer);
        QFETCH(int, mostSteps);
        Model model;
        if (shape == QStringLiteral("knee")) {
            model.falloff = [](int p) {
                return p < 40 ? 1.0 - 0.002 * (p - 16) : 0.952 * std::exp(-0.35 * (p - 40));
            };
        } else if (shape == QStringLiteral("plateau")) {
            model.falloff = [](int p) {
                return std::exp(-0.1 * (std::clamp(p, 30, 36) - 16) - 0.02 * (p - 16));
            };
        } else if (shape == QStringLiteral("slowing")) {
            model.falloff = [](int p) {
                return std::exp(-0.25 * (p - 16) + 0.003 * (p - 16) * (p - 16));
            };
        } else if (shape == QStringLiteral("speeding up")) {
            model.falloff = [](int p) {
                return std::exp(-0.02 * (p - 16) - 0.004 * (p - 16) * (p - 16));
            };
        }
        // Just big enough for the answer, never for the level below it.
        const qint64 target = model.projected(recipe(answer)) + FRAMING;
        QVERIFY(model.projected(recipe(answer - 1)) + FRAMING > target);
        const Run run = search(model, source(720), target);
        QCOMPARE(run.result.p, answer);
        QCOMPARE(run.result.est_size, model.projected(recipe(answer)) + FRAMING);
        QCOMPARE(model.measured.mid(0, 2), (QStringList{recipe(55).tag(), recipe(16).tag()}));
        QVERIFY2(model.measured.size() - 2 <= mostSteps,
                 qPrintable(model.measured.join(QLatin1Char(' '))));
        QCOMPARE(model.measured.removeDuplicates(), 0);
        // One progress report a step, between the top's and the end's.
        QCOMPARE(run.progress.size(), model.measured.size());
        QCOMPARE(run.progress.first(), 0.4);
        QVERIFY(qFuzzyCompare(run.progress.at(run.progress.size() - 2),
                              0.4 + 0.5 * (model.measured.size() - 2) / 12.0));
        QCOMPARE(run.progress.last(), 1.0);
        QVERIFY(!run.result.over_target);
    }

    void heightsTried_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<QStringList>("heights");
        QTest::addColumn<int>("refHeight");  // 0: none
        QTest::addColumn<int>("smallestHeight");  // 0: no scale height
        QTest::addColumn<QString>("named");
        QTest::newRow("2160 lines") << 2160 << QStringList{"1080", "900", "720", "576", "480"}
                                    << 1080 << 480 << "480";
        QTest::newRow("1080 lines") << 1080 << QStringList{"900", "720", "576", "480"} << 0
                                    << 480 << "480";
        QTest::newRow("720 lines") << 720 << QStringList{"576", "480"} << 0 << 480 << "480";
        // Nothing below the source: the smallest recipe keeps its height.
        QTest::newRow("480 lines") << 480 << QStringList{} << 0 << 0 << "480";
        QTest::newRow("360 lines") << 360 << QStringList{} << 0 << 0 << "360";
    }
    void heightsTried()
    {
        QFETCH(int, height);
        QFETCH(QStringList, heights);
        QFETCH(int, refHeight);
        QFETCH(int, smallestHeight);
        QFETCH(QString, named);
        Model model;
        model.fullHeight = height;
        // Big enough that even the smallest recipe of a 2160-line source holds
        // more than the framing of its sample.
        model.base = 4e6;
        const qint64 target = FRAMING + 1000;  // a video budget of 1000 B: nothing fits
        const Run run = search(model, source(height), target);
        QCOMPARE(triedHeights(run.log), heights);
        QCOMPARE(model.cutHeight.value_or(0), refHeight);
        const SizeTargetResult &r = run.result;
        QVERIFY(r.over_target);
        QCOMPARE(r.p, 55);
        QCOMPARE(r.scale_height.value_or(0), smallestHeight);
        QCOMPARE(r.maxrate_kbps, std::optional<int>(500));
        const Recipe smallest = recipe(55, r.scale_height, 500);
        QCOMPARE(model.measured.last(), smallest.tag());
        QCOMPARE(r.est_size, model.projected(smallest) + FRAMING);
        QCOMPARE(run.log.last(),
                 QStringLiteral("size-target: target %3 B is smaller than the smallest "
                                "achievable size (~%1 B at %2p, 500k cap) — using the "
                                "smallest-possible recipe.")
                     .arg(r.est_size)
                     .arg(named)
                     .arg(target));
        QCOMPARE(run.progress.last(), 1.0);
        QCOMPARE(model.measured.removeDuplicates(), 0);
    }

    void fitsAtLowerHeight()
    {
        // Too big at full resolution and at 900 lines; 720 lines fit at the
        // top p, and the search then finds the lowest p that fits there.
        Model model;
        const qint64 target = model.projected(recipe(51, 720)) + FRAMING + 10;
        QVERIFY(model.projected(recipe(50, 720)) + FRAMING > target);
        QVERIFY(model.projected(recipe(55, 900)) + FRAMING > target);
        const Run run = search(model, source(1080), target);
        QCOMPARE(triedHeights(run.log), (QStringList{"900", "720"}));
        const SizeTargetResult &r = run.result;
        QCOMPARE(r.p, 51);
        QCOMPARE(r.scale_height, std::optional<int>(720));
        QCOMPARE(r.maxrate_kbps, std::nullopt);
        QVERIFY(!r.over_target);
        QCOMPARE(r.est_size, model.projected(recipe(51, 720)) + FRAMING);
        QCOMPARE(run.log.last(),
                 QStringLiteral("size-target: chose cq=51 at 720p — projected %1 B (target %2 B), "
                                "VMAF=49.000 [below good-enough quality]")
                     .arg(r.est_size)
                     .arg(target));
        QCOMPARE(run.log.at(1),
                 QStringLiteral("size-target: over target at full res -- trying 900p: projected "
                                "video %1 B (budget %2 B)")
                     .arg(model.projected(recipe(55, 900)))
                     .arg(target - FRAMING));
        QCOMPARE(model.measured.removeDuplicates(), 0);
    }

    void targetBelowTheFraming()
    {
        // The overhead alone exceeds it: a video budget of one byte.
        Model model;
        const Run run = search(model, source(1080), FRAMING - 900);
        QVERIFY(run.result.over_target);
        QCOMPARE(triedHeights(run.log), (QStringList{"900", "720", "576", "480"}));
        QCOMPARE(run.log.at(1).endsWith(QStringLiteral("(budget 1 B)")), true);
        QCOMPARE(run.result.scale_height, std::optional<int>(480));
        QCOMPARE(run.result.savings_pct, 100.0 * (1.0 - run.result.est_size / 100000000.0));
    }

    void qualityBar_data()
    {
        QTest::addColumn<bool>("vmaf");
        QTest::addColumn<double>("score");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("shown");
        QTest::newRow("VMAF 88.9") << true << 88.9 << false << "VMAF=88.900";
        QTest::newRow("VMAF 89.0") << true << 89.0 << true << "VMAF=89.000";
        QTest::newRow("SSIM 0.9819") << false << 0.9819 << false << "SSIM=0.982";
        QTest::newRow("SSIM 0.982") << false << 0.982 << true << "SSIM=0.982";
    }
    void qualityBar()
    {
        QFETCH(bool, vmaf);
        QFETCH(double, score);
        QFETCH(bool, ok);
        QFETCH(QString, shown);
        Model model;
        model.score = [score](const Recipe &) { return score; };
        const Run run = search(model, source(720), 1000000000, vmaf);
        QCOMPARE(run.result.quality_ok, ok);
        QCOMPARE(run.result.metric, vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM"));
        QVERIFY(run.log.last().contains(shown));
        QCOMPARE(run.log.last().endsWith(QStringLiteral(" [below good-enough quality]")), !ok);
    }

    void overheadAndSavings()
    {
        // A 96 kbit/s AAC track over 60 s, copied: 720000 B of audio, and
        // MP4 framing that grows with the track: 10030 B plus 350 B a second
        // and 8 B a video frame, 45430 B in all.
        Model model;
        probe::MediaInfo m = source(720);
        probe::AudioTrack a;
        a.codec = QStringLiteral("aac");
        a.bitrate = 96000;
        m.audio << a;
        m.size = 1000;  // smaller than any output: no saving, never negative
        const Run run = search(model, m, 1000000000);
        QCOMPARE(run.result.est_size, model.projected(recipe(16)) + 720000 + 45430);
        QCOMPARE(run.result.savings_pct, 0.0);
        m.size = 0;
        Model again;
        QCOMPARE(search(again, m, 1000000000).result.savings_pct, 0.0);
    }

    void shortClipsProjectAtTheirRealLength()
    {
        // A window that runs past the end of the source: its clip holds 0.5 s,
        // not the nominal 2 s, so each byte stands for four times the footage.
        Model model;
        model.windows = {{0.0, 1.0}, {59.0, 2.0}};
        model.lengths = {std::nullopt, 0.5};
        const Run run = search(model, source(720), 1000000000);
        QCOMPARE(run.result.est_size, projectedOver(model.bytesOf(recipe(16)), 2, 1.5) + FRAMING);
        QCOMPARE(run.log.first(), QStringLiteral("size-target: 2 reference clips (2s), aiming for "
                                                 "1000000000 B output"));
    }

    void cancelEndsTheSearch()
    {
        Model model;
        SizeTargetOptions opts;
        int asked = 0;
        opts.cancel = [&asked] { return ++asked >= 3; };
        QVERIFY_THROWS_EXCEPTION(CancelledFailure, _find_size_target_recipe(
                                                       model, source(720), svt(),
                                                       model.projected(recipe(30)) + FRAMING,
                                                       jobs::Effort::BALANCED, true, opts));
        QCOMPARE(model.measured.size(), 2);
    }

    // -------------------------------------------------- real ffmpeg

    void realSearches()
    {
        const QString clip = testkit::makeClip(tinyClip());
        probe::MediaInfo media = probe::probe(clip);
        QStringList log;
        SizeTargetOptions opts;
        opts.log = [&log](const QString &l) { log << l; };
        const bool vmaf = tools::has_libvmaf();

        // Unreachable: the smallest recipe, at the source's own 90 lines.
        const SizeTargetResult none = find_size_target_recipe(media, svt(), 1200,
                                                              jobs::Effort::FAST, false, opts);
        QVERIFY(none.over_target);
        QCOMPARE(none.p, 55);
        QCOMPARE(none.scale_height, std::nullopt);
        QCOMPARE(none.maxrate_kbps, std::optional<int>(500));
        QCOMPARE(none.metric, vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM"));
        QVERIFY(none.est_size > 1200);
        QVERIFY(log.last().startsWith(QStringLiteral(
            "size-target: target 1200 B is smaller than the smallest achievable size (~")));
        QVERIFY(log.last().contains(QStringLiteral("at 90p, 500k cap")));
        QVERIFY(log.contains(QStringLiteral("size-target: 1 reference clips (1s), aiming for "
                                            "1200 B output")));

        // Reachable: a roomy target is met by the least compressed level
        // (the binary searches are covered on the model above).
        log.clear();
        const qint64 target = 20000000;
        const SizeTargetResult fit = find_size_target_recipe(media, svt(), target,
                                                             jobs::Effort::FAST, false, opts);
        QVERIFY(!fit.over_target);
        QVERIFY(fit.est_size <= target);
        QCOMPARE(fit.p, 16);
        QVERIFY(fit.est_size > none.est_size);
        QVERIFY(fit.score > 0.0);
        QVERIFY(log.last().startsWith(QStringLiteral("size-target: chose cq=%1 — projected ")
                                          .arg(fit.p)));
        // Every encode was mirrored with the caller's effort (preset 8).
        QVERIFY(log.filter(QStringLiteral("-preset 8")).size() >= 2);

        // 1000 bytes: below the overhead itself (the framing of ten frames).
        log.clear();
        const SizeTargetResult tiny = find_size_target_recipe(media, svt(), 1000,
                                                              jobs::Effort::FAST, false, opts);
        QVERIFY(tiny.over_target);
        QCOMPARE(tiny.p, 55);

        QCOMPARE(QDir(m_tmp.path()).entryList({QStringLiteral("glonch_sizetgt_*")},
                                              QDir::AllEntries | QDir::Hidden),
                 QStringList{});
    }

    void realEncodeFailureRemovesTheFolder()
    {
        const QString clip = testkit::makeClip(tinyClip());
        const probe::MediaInfo media = probe::probe(clip);
        // Apple's hardware encoder does not exist in this ffmpeg: the first
        // encode fails.
        try {
            find_size_target_recipe(media, *codecs::find_encoder(QStringLiteral("hevc_vt")),
                                    1000000, jobs::Effort::FAST);
            QFAIL("no failure");
        } catch (const Failure &f) {
            QCOMPARE(f.message(), QStringLiteral("size-target encode failed"));
        }
        QCOMPARE(QDir(m_tmp.path()).entryList({QStringLiteral("glonch_sizetgt_*")},
                                              QDir::AllEntries | QDir::Hidden),
                 QStringList{});
    }

private:
    QTemporaryDir m_tmp;
};

QTEST_GUILESS_MAIN(TestSizeTarget)
#include "tst_size_target.moc"
