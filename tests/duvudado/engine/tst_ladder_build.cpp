// The ladder build's branch logic, driven by a deterministic model of the
// measuring step: bytes and score are simple functions of p, height, rate
// ceiling and effort, so every decision can be checked exactly and fast.

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/whole_file.h"
#include "duvudado/engine/analysis/source_checks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/quality.h"

#include <QMutex>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace duvudado;
using namespace duvudado::analysis;

Q_DECLARE_METATYPE(duvudado::audio::WrittenRates)

namespace {

// A measuring step whose answers are functions; it records every real
// measurement so tests can check what was encoded, and how often.
class Model final : public Measurer
{
public:
    SampleSet windows{{0.0, 2.0}};
    std::function<double(const QString &enc, const Recipe &)> bytes;
    std::function<double(const QString &enc, const Recipe &)> score;
    std::function<std::optional<double>(int height)> roundTrip;
    std::function<std::optional<FullResScore>(const Recipe &)> fullRes;
    // Each clip's own score, when the test wants them reported.
    std::function<double(const QString &enc, const Recipe &, int clip)> clipScore;

    QStringList measured;  // "encoder|recipe tag", in call order
    SampleSet cutWindows;
    std::optional<int> cutHeight;
    QList<std::optional<double>> lengths;  // what the cut clips really hold
    QList<int> roundTripClips;
    int verifies = 0;
    audio::WrittenRates written;
    QList<audio::AudioRules> writtenAsked;

    SampleSet sample_windows() override { return windows; }
    void cut_references(const SampleSet &w, std::optional<int> h) override
    {
        cutWindows = w;
        cutHeight = h;
    }
    QList<std::optional<double>> clip_seconds() const override { return lengths; }
    Measurement measure(const codecs::EncoderSpec &enc, const Recipe &r,
                        const std::function<void()> &done) override
    {
        measured << enc.key + QLatin1Char('|') + r.tag();
        QList<double> clips;
        for (qsizetype i = 0; i < windows.size(); ++i) {
            done();
            if (clipScore)
                clips << clipScore(enc.key, r, int(i));
        }
        return {bytes(enc.key, r), score(enc.key, r), clips};
    }
    std::optional<double> round_trip_score(int clip, int height) override
    {
        roundTripClips << clip;
        return roundTrip ? roundTrip(height) : std::nullopt;
    }
    std::optional<FullResScore> verify_4k_score(const codecs::EncoderSpec &,
                                                const Recipe &r) override
    {
        ++verifies;
        return fullRes ? fullRes(r) : std::nullopt;
    }

    audio::WrittenRates written_audio(const audio::AudioRules &rules) override
    {
        writtenAsked << rules;
        return written;
    }

    int timesMeasured(const QString &key) const { return int(measured.count(key)); }
    // Most times any one recipe was encoded on one encoder.
    int mostRepeats() const
    {
        int most = 0;
        for (const QString &k : measured)
            most = std::max(most, int(measured.count(k)));
        return most;
    }
};

// A smooth, realistic source: size falls 6 % per step of p, the score 0.6 per
// step; lower heights cost score, rate ceilings cap the bytes.
struct Smooth
{
    double b0 = 1.5e6;      // bytes over the reference set at p = 16, full height
    double decay = 0.06;
    double top = 99.5;      // score at p = 16
    double slope = 0.6;
    int fullHeight = 720;
    double seclen = 2.0;
    double heightPenalty = 8.0;  // score lost going from full height to 0

    double bytesAt(const Recipe &r) const
    {
        double b = b0 * std::exp(-decay * (r.p - 16));
        if (r.scale_height && *r.scale_height < fullHeight)
            b *= std::pow(double(*r.scale_height) / fullHeight, 2);
        if (r.effort == jobs::Effort::FAST)
            b *= 1.08;
        else if (r.effort == jobs::Effort::HIGH)
            b *= 0.93;
        if (r.maxrate_kbps)
            b = std::min(b, *r.maxrate_kbps * 1000.0 / 8.0 * seclen);
        return b;
    }
    double scoreAt(const Recipe &r) const
    {
        double s = top - slope * (r.p - 16);
        if (r.scale_height && *r.scale_height < fullHeight)
            s -= (1.0 - double(*r.scale_height) / fullHeight) * heightPenalty;
        if (r.effort == jobs::Effort::FAST)
            s -= 0.2;
        else if (r.effort == jobs::Effort::HIGH)
            s += 0.1;
        return s;
    }
    void install(Model &m) const
    {
        const Smooth copy = *this;
        m.bytes = [copy](const QString &, const Recipe &r) { return copy.bytesAt(r); };
        m.score = [copy](const QString &, const Recipe &r) { return copy.scoreAt(r); };
    }
};

probe::MediaInfo media720()
{
    probe::MediaInfo m;
    m.path = QStringLiteral("/model/source.mkv");
    m.size = 60000000;
    m.duration = 60.0;
    m.width = 1280;
    m.height = 720;
    m.fps = 30.0;
    m.vbitrate = 8000000;
    return m;
}

probe::MediaInfo media1080()
{
    probe::MediaInfo m = media720();
    m.width = 1920;
    m.height = 1080;
    m.size = 120000000;
    m.vbitrate = 16000000;
    return m;
}

const codecs::EncoderSpec &svt()
{
    return *codecs::find_encoder(QStringLiteral("svt_av1"));
}

LadderBuildOptions options(std::optional<int> focus, std::optional<bool> extra = std::nullopt,
                           std::optional<Ladder> prior = std::nullopt)
{
    LadderBuildOptions o;
    o.focus_level = focus;
    o.want_extra = extra;
    o.prior = std::move(prior);
    return o;
}

struct Run
{
    Ladder ladder;
    QStringList log;
    QList<double> progress;
    LadderBuildStats stats;
};

Run build(Model &model, const probe::MediaInfo &media, LadderBuildOptions opts = {},
          const codecs::EncoderSpec &spec = svt(), jobs::Effort effort = jobs::Effort::BALANCED,
          bool vmaf = true)
{
    Run run;
    auto lock = std::make_shared<QMutex>();
    opts.log = [&run, lock](const QString &line) {
        QMutexLocker l(lock.get());
        run.log << line;
    };
    opts.progress = [&run, lock](double f) {
        QMutexLocker l(lock.get());
        run.progress << f;
    };
    run.ladder = _build_verified_ladder(model, media, spec, effort, vmaf, opts, &run.stats);
    return run;
}

int countLines(const QStringList &log, const QString &prefix)
{
    int n = 0;
    for (const QString &l : log)
        n += l.startsWith(prefix) ? 1 : 0;
    return n;
}

bool hasLine(const QStringList &log, const QString &line)
{
    return log.contains(line);
}

// Every level but 10 either separated by the gap or says it could not.
void checkSeparation(const Ladder &ladder)
{
    for (int level = 9; level >= 1; --level) {
        const LadderRung &r = ladder.rungs.value(level);
        const LadderRung &above = ladder.rungs.value(level + 1);
        const qint64 need = qint64(std::trunc(above.sample_bytes * 0.95));
        if (r.separation_forced)
            QVERIFY2(r.sample_bytes <= need, qPrintable(QStringLiteral("level %1").arg(level)));
    }
}

} // namespace

class TestLadderBuild : public QObject
{
    Q_OBJECT

private slots:
    // ------------------------------------------------------------ pure parts

    void referenceSet_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("windows");
        QTest::addColumn<double>("length");
        QTest::addColumn<double>("seclen");
        QTest::addColumn<int>("refHeight");   // 0: none
        QTest::addColumn<double>("factor");

        QTest::newRow("2160 lines, long") << 2160 << 400.0 << 7 << 1.0 << 7.0 << 1440 << 2.25;
        QTest::newRow("1080 lines, long") << 1080 << 400.0 << 7 << 12.0 / 7 << 12.0 << 0 << 1.0;
        QTest::newRow("1080 lines, 40 s") << 1080 << 40.0 << 4 << 3.0 << 12.0 << 0 << 1.0;
        QTest::newRow("1440 lines, 40 s") << 1440 << 40.0 << 4 << 2.25 << 9.0 << 1080 << 16.0 / 9;
        QTest::newRow("short clip") << 720 << 5.0 << 1 << 5.0 << 5.0 << 0 << 1.0;
    }
    void referenceSet()
    {
        QFETCH(int, height);
        QFETCH(double, duration);
        QFETCH(int, windows);
        QFETCH(double, length);
        QFETCH(double, seclen);
        QFETCH(int, refHeight);
        QFETCH(double, factor);

        Model model;
        model.windows = _sample_points(duration);
        Smooth{}.install(model);
        probe::MediaInfo media = media720();
        media.duration = duration;
        media.height = height;
        media.width = height * 16 / 9;
        const Run run = build(model, media, options(8));

        QCOMPARE(model.cutWindows.size(), windows);
        for (const SampleWindow &w : std::as_const(model.cutWindows))
            QVERIFY(qFuzzyCompare(w.length, length));
        for (int i = 0; i < windows; ++i)
            QCOMPARE(model.cutWindows.at(i).start, model.windows.at(i).start);
        QCOMPARE(model.cutHeight.value_or(0), refHeight);
        QVERIFY(qFuzzyCompare(_byte_factor(height, _reference_height(height)), factor));
        const QString line =
            QStringLiteral("ladder reference: %1 clips spanning the whole video (%2s total, capped "
                           "to speed up v1.9 analysis), scoring @ %3p")
                .arg(windows)
                .arg(QString::number(seclen, 'f', 1))
                .arg(refHeight ? refHeight : height);
        QVERIFY2(hasLine(run.log, line), qPrintable(run.log.join('\n')));
    }

    void budget_data()
    {
        QTest::addColumn<int>("windows");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("extra");
        QTest::addColumn<double>("timeBudget");  // < 0: none
        QTest::addColumn<int>("estimate");
        QTest::addColumn<int>("budget");         // 0: no budget

        QTest::newRow("five windows, focused") << 5 << true << false << -1.0 << 30 << 120;
        QTest::newRow("five windows, focused, extra") << 5 << true << true << -1.0 << 60 << 240;
        QTest::newRow("one window, focused: floor of 64") << 1 << true << false << -1.0 << 6 << 64;
        QTest::newRow("seven windows, full, extra") << 7 << false << true << -1.0 << 210 << 840;
        QTest::newRow("short time budget keeps it") << 5 << true << false << 120.0 << 30 << 120;
        QTest::newRow("3600 s lifts it") << 5 << false << true << 3600.0 << 150 << 0;
        QTest::newRow("no windows count as one") << 0 << true << false << -1.0 << 6 << 64;
    }
    void budget()
    {
        QFETCH(int, windows);
        QFETCH(bool, focused);
        QFETCH(bool, extra);
        QFETCH(double, timeBudget);
        QFETCH(int, estimate);
        QFETCH(int, budget);
        QCOMPARE(_estimated_encodes(windows, focused, extra), estimate);
        const auto b = _encode_budget(estimate, timeBudget < 0 ? std::nullopt
                                                               : std::optional<double>(timeBudget));
        QCOMPARE(b.value_or(0), budget);
    }

    void sparseLevels_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("levels");
        QTest::newRow("16..55") << "svt_av1" << QList<int>{16, 26, 36, 45, 55};
        QTest::newRow("16..38") << "hevc_x265" << QList<int>{16, 22, 27, 32, 38};
        QTest::newRow("20..48") << "av1_nvenc" << QList<int>{20, 27, 34, 41, 48};
        QTest::newRow("20..45") << "av1_qsv" << QList<int>{20, 26, 32, 39, 45};
        QTest::newRow("25..75") << "hevc_vt" << QList<int>{25, 38, 50, 62, 75};
    }
    void sparseLevels()
    {
        QFETCH(QString, key);
        QFETCH(QList<int>, levels);
        const auto spec = codecs::find_encoder(key);
        QCOMPARE(_sparse_levels(spec->pmin, spec->pmax), levels);

        // The curve a build of every level probes is exactly those levels,
        // and its log line lists each point.
        Model model;
        Smooth{}.install(model);
        const Run run = build(model, media720(), options(std::nullopt), *spec);
        QCOMPARE(run.ladder.curve->points.size(), levels.size());
        for (int i = 0; i < levels.size(); ++i)
            QCOMPARE(run.ladder.curve->points.at(i).p, levels.at(i));
        QCOMPARE(countLines(run.log, QStringLiteral("sparse curve (%1, balanced): p=%2 score=")
                                         .arg(key)
                                         .arg(levels.first())),
                 1);
    }

    void q10CapFraction_data()
    {
        QTest::addColumn<double>("bpp");  // < 0: unknown
        QTest::addColumn<double>("fraction");
        QTest::newRow("unknown") << -1.0 << 0.85;
        QTest::newRow("starved") << 0.03 << 0.75;
        QTest::newRow("at 0.06") << 0.06 << 0.75;
        QTest::newRow("between") << 0.11 << 0.825;
        QTest::newRow("at 0.16") << 0.16 << 0.90;
        QTest::newRow("rich") << 0.4 << 0.90;
    }
    void q10CapFraction()
    {
        QFETCH(double, bpp);
        QFETCH(double, fraction);
        const auto b = bpp < 0 ? std::nullopt : std::optional<double>(bpp);
        QVERIFY(qFuzzyCompare(_adaptive_q10_cap_fraction(b), fraction));
    }

    void roundHalfEven()
    {
        QCOMPARE(_round_half_even(25.75), 26);
        QCOMPARE(_round_half_even(21.5), 22);
        QCOMPARE(_round_half_even(32.5), 32);
        QCOMPARE(_round_half_even(33.5), 34);
        QCOMPARE(_round_half_even(38.49), 38);
        QCOMPARE(RUNG_BPP_FLOOR(QStringLiteral("av1")), 0.04);
        QCOMPARE(RUNG_BPP_FLOOR(QStringLiteral("hevc")), 0.06);
    }

    // ------------------------------------------------------- plain track

    // The smooth model walked through by hand: each level lands where the
    // curve predicts, the bits-per-pixel floor moves level 1 down to 480
    // lines, and levels 2 and 3 keep their height because 576 lines costs
    // too much score. Nothing is measured twice.
    void estimateCountsRealFootageAndFraming_data()
    {
        QTest::addColumn<QList<std::optional<double>>>("lengths");
        QTest::addColumn<QString>("container");
        QTest::addColumn<bool>("audio");
        QTest::addColumn<double>("footage");  // seconds the bytes stand for
        QTest::addColumn<qint64>("overhead"); // audio and framing of 60 s, 1800 frames

        using L = QList<std::optional<double>>;
        // MP4: 850 B and 5.1 B a frame.
        QTest::newRow("nominal length, MP4") << L{} << "mp4" << false << 2.0 << qint64(10030);
        // The window runs past the end of the source: the clip holds 0.5 s.
        QTest::newRow("clip shorter than its window") << L{0.5} << "mp4" << false << 0.5 << qint64(10030);
        QTest::newRow("length unknown: nominal") << L{std::nullopt} << "mp4" << false << 2.0 << qint64(10030);
        // Matroska: 600 B, 6.5 B a frame and 6 B a second; the 96 kbit/s
        // track adds 720000 B of audio and 350 B a second of framing.
        QTest::newRow("Matroska") << L{} << "mkv" << false << 2.0 << qint64(12660);
        QTest::newRow("Matroska with audio") << L{} << "mkv" << true << 2.0 << qint64(12660 + 21000 + 720000);
    }
    void estimateCountsRealFootageAndFraming()
    {
        QFETCH(QList<std::optional<double>>, lengths);
        QFETCH(QString, container);
        QFETCH(bool, audio);
        QFETCH(double, footage);
        QFETCH(qint64, overhead);
        Model model;
        model.lengths = lengths;
        Smooth{}.install(model);
        probe::MediaInfo media = media720();
        if (audio) {
            probe::AudioTrack track;
            track.bitrate = 96000;
            media.audio << track;
        }
        LadderBuildOptions opts = options(8);
        opts.audio_rules.container = container;
        const Run run = build(model, media, opts);
        const LadderRung &r8 = run.ladder.rungs.value(8);
        // The sample encodes' own Matroska framing (600 B for the clip, 6.5 B
        // a frame and 6 B a second at 30 fps) comes off before projecting.
        const double video = r8.sample_bytes - 600.0 - (6.5 * 30.0 + 6.0) * footage;
        QCOMPARE(r8.est_size, qint64(std::trunc(video / footage * 60.0)) + overhead);
        QVERIFY(hasLine(run.log, QStringLiteral("ladder reference: 1 clips spanning the whole video "
                                                "(%1s total, capped to speed up v1.9 analysis), "
                                                "scoring @ 720p")
                                     .arg(QString::number(footage, 'f', 1))));
    }

    // A re-encoded track counts at what the encoder was measured to write, for
    // exactly the codec and rate the level re-encodes it at, and the ladder
    // keeps the rates for whatever is later derived from its estimates.
    void estimateCountsMeasuredAudio_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<audio::WrittenRates>("written");
        QTest::addColumn<qint64>("saved");   // bytes below the nominal estimate
        const audio::WrittenRate at192{0, QStringLiteral("aac"), 192, 48.0};
        const audio::WrittenRate at128{0, QStringLiteral("aac"), 128, 48.0};
        // 60 s of PCM, which MP4 cannot hold: 192 kbit/s from level 7 up, 128 below.
        QTest::newRow("level 8") << 8 << audio::WrittenRates{at192, at128} << qint64((192 - 48) * 7500);
        QTest::newRow("level 3") << 3 << audio::WrittenRates{at192, at128} << qint64((128 - 48) * 7500);
        QTest::newRow("level 3, only 192 measured") << 3 << audio::WrittenRates{at192} << qint64(0);
        QTest::newRow("another codec measured")
            << 8 << audio::WrittenRates{{0, QStringLiteral("libopus"), 192, 48.0}} << qint64(0);
    }
    void estimateCountsMeasuredAudio()
    {
        QFETCH(int, level);
        QFETCH(audio::WrittenRates, written);
        QFETCH(qint64, saved);
        probe::MediaInfo media = media720();
        probe::AudioTrack track;
        track.codec = QStringLiteral("pcm_s16le");
        track.bitrate = 1411200;
        media.audio << track;
        const auto built = [&](Model &model, const audio::WrittenRates &rates) {
            Smooth{}.install(model);
            model.written = rates;
            LadderBuildOptions opts = options(8);
            opts.audio_rules.container = QStringLiteral("mp4");
            return build(model, media, opts).ladder;
        };
        Model plain;
        Model asked;
        const Ladder nominal = built(plain, {});
        const Ladder measured = built(asked, written);
        // Asked once, with the rules of every level (the slider).
        QCOMPARE(asked.writtenAsked.size(), 1);
        QVERIFY(asked.writtenAsked.first().slider.has_value());
        QCOMPARE(asked.writtenAsked.first().container, QStringLiteral("mp4"));
        QCOMPARE(measured.written_audio, written);
        QCOMPARE(nominal.rungs.value(level).est_size - measured.rungs.value(level).est_size, saved);
        QCOMPARE(nominal.rungs.value(level).sample_bytes, measured.rungs.value(level).sample_bytes);
    }

    void fullBuildPlain()
    {
        Model model;
        Smooth{}.install(model);
        const Run run = build(model, media720());
        const Ladder &l = run.ladder;

        // Level 2's curve point is 45 + 5.1 / 6 × 10 = 53.5 on paper; the
        // scores' binary rounding puts it just below, at 53.
        const QMap<int, int> expectedP = {{10, 18}, {9, 19}, {8, 21}, {7, 23}, {6, 28},
                                          {5, 34},  {4, 38}, {3, 45}, {2, 53}, {1, 55}};
        for (int level = 1; level <= 10; ++level) {
            const LadderRung &r = l.rungs.value(level);
            QCOMPARE(r.slider, level);
            QCOMPARE(r.p, expectedP.value(level));
            QVERIFY(r.verified);
            QVERIFY(r.separation_forced);
            QVERIFY(!r.clamped);
            QVERIFY(!r.downshifted);
            // Without the extra track its values are the plain ones.
            QCOMPARE(r.p_extra, r.p);
            QCOMPARE(r.sample_bytes_extra, r.sample_bytes);
            QVERIFY(!r.extra_uses_plain_spec);
            if (level < 10)
                QVERIFY(r.sample_bytes < l.rungs.value(level + 1).sample_bytes);
        }
        checkSeparation(l);
        QCOMPARE(l.rungs.value(1).scale_height, std::optional<int>(480));
        QCOMPARE(l.rungs.value(3).scale_height, std::nullopt);
        QCOMPARE(l.rungs.value(1).maxrate_kbps, std::optional<int>(683));
        QCOMPARE(l.rungs.value(2).maxrate_kbps, std::optional<int>(1229));
        QCOMPARE(l.rungs.value(3).maxrate_kbps, std::optional<int>(2185));
        QCOMPARE(l.rungs.value(10).maxrate_kbps, std::nullopt);

        // Level 10's recipe carries the no-grain flag; no other does.
        QCOMPARE(model.timesMeasured(QStringLiteral("svt_av1|p18_h0_m0_balanced_ng")), 1);
        QCOMPARE(model.mostRepeats(), 1);
        QCOMPARE(model.measured.size(), 19);
        QCOMPARE(run.stats.real_encodes, 19);

        QCOMPARE(l.metric, QStringLiteral("VMAF"));
        QCOMPARE(l.ceiling, 99.5);
        QCOMPARE(l.pmin, 16);
        QCOMPARE(l.pmax, 55);
        QVERIFY(l.curve.has_value());
        QVERIFY(!l.curve_extra.has_value());

        // Estimates: bytes over 2 s, less the samples' Matroska framing (1002
        // B), scaled to 60 s, plus the MP4 framing of 1800 frames without
        // audio (850 B and 5.1 B a frame).
        const LadderRung &r10 = l.rungs.value(10);
        QCOMPARE(r10.est_size, qint64(std::trunc((r10.sample_bytes - 1002.0) / 2.0 * 60.0)) + 10030);
        QVERIFY(qFuzzyCompare(r10.savings_pct, (1.0 - r10.est_size / 60000000.0) * 100.0));

        QVERIFY(hasLine(run.log, QStringLiteral("ladder build complete: 19 real sample encodes total "
                                                "(v1.8's approach ran a full multi-step search "
                                                "across all 10 levels on each track).")));
        QVERIFY(run.log.contains(
            QStringLiteral("ladder Q10: plain p=18 (VMAF=98.300) %1 B, est %2% smaller")
                .arg(r10.sample_bytes)
                .arg(QString::number(r10.savings_pct, 'f', 0))));
        // Progress: cut, check, one step per encode (never past 0.95), done.
        QVERIFY(run.progress.contains(0.08));
        QVERIFY(run.progress.contains(0.12));
        QCOMPARE(run.progress.last(), 1.0);
        for (qsizetype i = 0; i + 1 < run.progress.size(); ++i)
            QVERIFY(run.progress.at(i) <= 0.95);
    }

    void clampedLevelTen()
    {
        // The best this source reaches (97.0) lies below the targets of
        // levels 10 and 9: they aim at that best score minus their tolerance.
        Model model;
        Smooth s;
        s.top = 97.0;
        s.install(model);
        const Run run = build(model, media720());
        const Ladder &l = run.ladder;
        QCOMPARE(l.ceiling, 97.0);
        QVERIFY(l.rungs.value(10).clamped);
        QCOMPARE(l.rungs.value(10).p, 17);  // goal 96.2
        QCOMPARE(l.rungs.value(10).score, 96.4);
        QVERIFY(l.rungs.value(9).clamped);
        QCOMPARE(l.rungs.value(9).p, 18);   // goal 95.8
        QVERIFY(!l.rungs.value(8).clamped);
        QCOMPARE(l.rungs.value(8).p, 19);   // goal 95.2
    }

    void correctionSteps_data()
    {
        QTest::addColumn<double>("hidden");  // score offset between the probes 26 and 36
        QTest::addColumn<int>("p6");
        QTest::addColumn<int>("p5");
        // The curve over-promises: the confirmation falls short and p is
        // lowered (level 6 lands on the probe at 26, answered by the memo).
        QTest::newRow("too low") << -2.0 << 26 << 30;
        // The curve under-promises: p is raised while the goal still holds.
        QTest::newRow("too high") << 4.0 << 30 << 35;
    }
    void correctionSteps()
    {
        QFETCH(double, hidden);
        QFETCH(int, p6);
        QFETCH(int, p5);
        Model model;
        const Smooth s;
        s.install(model);
        model.score = [s, hidden](const QString &, const Recipe &r) {
            const bool probe = QList<int>{16, 26, 36, 45, 55}.contains(r.p);
            return s.scoreAt(r) + (!probe && r.p > 26 && r.p < 36 ? hidden : 0.0);
        };
        const Run run = build(model, media720());
        QCOMPARE(run.ladder.rungs.value(6).p, p6);
        QCOMPARE(run.ladder.rungs.value(5).p, p5);
        QCOMPARE(model.mostRepeats(), 1);
        // Level 6's confirmation at 28 happened, then the steps.
        QVERIFY(model.measured.contains(QStringLiteral("svt_av1|p28_h0_m0_balanced_g")));
        if (hidden < 0) {
            QVERIFY(model.measured.contains(QStringLiteral("svt_av1|p27_h0_m0_balanced_g")));
            QCOMPARE(model.timesMeasured(QStringLiteral("svt_av1|p26_h0_m0_balanced_g")), 1);
            QVERIFY(run.stats.memo_hits >= 1);
            QCOMPARE(run.ladder.rungs.value(6).score, 93.5);
        } else {
            QCOMPARE(run.ladder.rungs.value(6).score, 95.1);
        }
    }

    void ssimCorrectionSteps_data()
    {
        QTest::addColumn<double>("hidden");  // score offset between the probes 36 and 45
        QTest::addColumn<int>("p");
        QTest::addColumn<double>("score");
        // The curve promises 0.978 at p 37; the encode gives 0.958, far below
        // level 4's goal: p goes back to the probe at 36.
        QTest::newRow("falls short") << -0.02 << 36 << 0.979;
        // The encode beats the goal by 0.010: p rises while the goal holds and
        // stops once the score is within the (SSIM-sized) margin above it.
        QTest::newRow("overshoots") << 0.01 << 44 << 0.981;
    }
    void ssimCorrectionSteps()
    {
        // On SSIM's 0..1 scale the margins must shrink with it; VMAF-sized
        // margins never let a correction step fire.
        QFETCH(double, hidden);
        QFETCH(int, p);
        QFETCH(double, score);
        Model model;
        Smooth s;
        s.b0 = 3e6;
        s.install(model);
        model.score = [hidden](const QString &, const Recipe &r) {
            const bool probe = QList<int>{16, 26, 36, 45, 55}.contains(r.p);
            return 0.999 - 0.001 * (r.p - 16) + (!probe && r.p > 36 && r.p < 45 ? hidden : 0.0);
        };
        const Run run = build(model, media720(), options(4), svt(), jobs::Effort::BALANCED, false);
        const LadderRung &r = run.ladder.rungs.value(4);
        QCOMPARE(run.ladder.metric, QStringLiteral("SSIM"));
        QVERIFY(model.measured.contains(QStringLiteral("svt_av1|p37_h0_m0_balanced_g")));
        QCOMPARE(r.p, p);
        QVERIFY2(std::abs(r.score - score) < 1e-9, qPrintable(QString::number(r.score, 'f', 6)));
        QVERIFY(r.verified);
        QCOMPARE(model.mostRepeats(), 1);
    }

    void bppFloor_data()
    {
        QTest::addColumn<bool>("penaltyBelow800");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("measures");
        // Starved of bits at every height: four steps, 900 → 480.
        QTest::newRow("score holds") << false << 480 << 5;
        // 720 lines costs too much score: the rung stays at 900.
        QTest::newRow("score falls at 720") << true << 900 << 3;
    }
    void bppFloor()
    {
        QFETCH(bool, penaltyBelow800);
        QFETCH(int, height);
        QFETCH(int, measures);
        Model model;
        Smooth s;
        s.b0 = 100000;  // about 0.006 bits per pixel at 1080 lines
        s.fullHeight = 1080;
        s.heightPenalty = 0.0;
        s.install(model);
        model.score = [s, penaltyBelow800](const QString &, const Recipe &r) {
            const bool low = r.scale_height && *r.scale_height < 800;
            return s.scoreAt(r) - (penaltyBelow800 && low ? 5.0 : 0.0);
        };
        const Run run = build(model, media1080(), options(10));
        const LadderRung &r = run.ladder.rungs.value(10);
        QCOMPARE(r.scale_height, std::optional<int>(height));
        QCOMPARE(r.p, 18);
        QCOMPARE(model.measured.size() - run.ladder.curve->points.size(), measures);
        QVERIFY(model.measured.contains(QStringLiteral("svt_av1|p18_h900_m0_balanced_ng")));
    }

    void levelTenDownshiftAndCap_data()
    {
        QTest::addColumn<double>("startShare");   // bytes per second at p 18 / source rate
        QTest::addColumn<qint64>("vbitrate");
        QTest::addColumn<bool>("downshifted");
        QTest::addColumn<int>("p");
        QTest::addColumn<QString>("fraction");
        // 1.11 of the source rate: downshifted to 22 (0.93), then the cap
        // (0.85 with unknown bits per pixel) takes it to 24 (0.84).
        QTest::newRow("downshift, unknown bpp") << 1.11 << qint64(0) << true << 24 << "0.85";
        // 0.97: no downshift; a rich source (0.29 bpp) is capped at 0.90.
        QTest::newRow("rich source") << 0.97 << qint64(8000000) << false << 20 << "0.90";
        // 0.10 bits per pixel: cap 0.81.
        QTest::newRow("0.10 bpp") << 0.97 << qint64(2764800) << false << 22 << "0.81";
    }
    void levelTenDownshiftAndCap()
    {
        QFETCH(double, startShare);
        QFETCH(qint64, vbitrate);
        QFETCH(bool, downshifted);
        QFETCH(int, p);
        QFETCH(QString, fraction);
        probe::MediaInfo media = media720();
        media.vbitrate = vbitrate;
        const double rate = 1e6;  // source bytes per second: 60 MB over 60 s
        Model model;
        Smooth{}.install(model);
        model.bytes = [=](const QString &, const Recipe &r) {
            return rate * 2.0 * (startShare - 0.045 * (r.p - 18));
        };
        const Run run = build(model, media, options(10));
        const LadderRung &r = run.ladder.rungs.value(10);
        QCOMPARE(r.downshifted, downshifted);
        QCOMPARE(r.p, p);
        const qint64 cap = qint64(std::trunc(rate * 2.0 * fraction.toDouble()));
        QVERIFY(r.sample_bytes <= cap);
        QVERIFY(hasLine(run.log, QStringLiteral("Q10 bloat cap: <= %1 of source video budget (%2 B "
                                                "over the sample) -- adaptive to source detail.")
                                     .arg(fraction)
                                     .arg(cap)));
    }

    void separationByP()
    {
        // 2 % per step of p: level 9 needs three steps past level 10.
        Model model;
        Smooth s;
        s.decay = 0.02;
        s.install(model);
        const Run run = build(model, media720());
        QCOMPARE(run.ladder.rungs.value(9).p, 21);
        for (int level = 1; level <= 10; ++level)
            QVERIFY(run.ladder.rungs.value(level).separation_forced);
        checkSeparation(run.ladder);
        QCOMPARE(model.mostRepeats(), 1);
    }

    void separationByCeiling()
    {
        // Bytes do not move with p; only a rate ceiling shrinks them.
        Model model;
        Smooth{}.install(model);
        model.bytes = [](const QString &, const Recipe &r) {
            const double b = 600000;
            return r.maxrate_kbps ? std::min(b, *r.maxrate_kbps * 250.0) : b;
        };
        const Run run = build(model, media720());
        const LadderRung &r9 = run.ladder.rungs.value(9);
        // Twenty steps of p first (19 → 39), then 85 % of 85 % of level 10's rate.
        QCOMPARE(r9.p, 39);
        QCOMPARE(r9.maxrate_kbps, std::optional<int>(1734));
        QCOMPARE(r9.sample_bytes, 433500);
        QVERIFY(r9.separation_forced);
        const LadderRung &r8 = run.ladder.rungs.value(8);
        QCOMPARE(r8.p, 55);
        QCOMPARE(r8.maxrate_kbps, std::optional<int>(1252));
        QVERIFY(r8.separation_forced);
        // Level 8 starts where level 9's p steps already measured.
        QCOMPARE(model.timesMeasured(QStringLiteral("svt_av1|p39_h0_m0_balanced_g")), 1);
        QCOMPARE(model.mostRepeats(), 1);
    }

    void separationByHeightAndUnseparable()
    {
        // Bytes move only with the height: level 9 goes to 900 lines; level
        // 8 cannot get 5 % below that and keeps its true measured size.
        Model model;
        Smooth{}.install(model);
        const double F = 2000000;
        model.bytes = [F](const QString &, const Recipe &r) {
            return r.scale_height ? F * std::pow(*r.scale_height / 1080.0, 2) : F;
        };
        const Run run = build(model, media1080());
        const LadderRung &r9 = run.ladder.rungs.value(9);
        QCOMPARE(r9.scale_height, std::optional<int>(900));
        QCOMPARE(r9.maxrate_kbps, std::nullopt);  // the ceiling did not help
        QVERIFY(r9.separation_forced);
        const LadderRung &r8 = run.ladder.rungs.value(8);
        QCOMPARE(r8.scale_height, std::optional<int>(900));
        QVERIFY(!r8.separation_forced);
        QCOMPARE(r8.sample_bytes, r9.sample_bytes);
        QCOMPARE(r8.est_size, r9.est_size);
        QVERIFY(hasLine(run.log,
                        QStringLiteral("ladder Q8: could not separate from the level above by a "
                                       "real recipe change (true size %1 B vs required <= %2 B) -- "
                                       "reporting the genuine measured size rather than a cosmetic "
                                       "adjustment.")
                            .arg(r8.sample_bytes)
                            .arg(qint64(std::trunc(r9.sample_bytes * 0.95)))));
        QCOMPARE(model.mostRepeats(), 1);
    }

    void unseparableKeepsTrueSize()
    {
        Model model;
        Smooth{}.install(model);
        model.bytes = [](const QString &, const Recipe &) { return 700000.0; };
        const Run run = build(model, media1080());
        for (int level = 9; level >= 1; --level) {
            const LadderRung &r = run.ladder.rungs.value(level);
            QVERIFY(!r.separation_forced);
            QCOMPARE(r.sample_bytes, 700000);
            QVERIFY(r.verified);
        }
        QCOMPARE(countLines(run.log, QStringLiteral("ladder Q9: could not separate")), 1);
        QVERIFY(hasLine(run.log, QStringLiteral(
                                     "ladder Q9: could not separate from the level above by a real "
                                     "recipe change (true size 700000 B vs required <= 665000 B) -- "
                                     "reporting the genuine measured size rather than a cosmetic "
                                     "adjustment.")));
        QCOMPARE(model.mostRepeats(), 1);
    }

    void budgetExhaustion_data()
    {
        QTest::addColumn<double>("timeBudget");  // < 0: none
        QTest::newRow("budget") << -1.0;
        QTest::newRow("3600 s: no budget") << 3600.0;
    }
    void budgetExhaustion()
    {
        QFETCH(double, timeBudget);
        // Four windows, level 10 in focus: (5 + 1) × 4 = 24 estimated encodes,
        // a budget of 96, so 24 measurements. The source's own rate is so low
        // that level 10 downshifts 15 steps and then climbs towards its size
        // cap: more than the budget allows.
        Model model;
        model.windows = _sample_points(40.0);
        Smooth{}.install(model);
        model.bytes = [](const QString &, const Recipe &r) {
            return 2e6 * 12.0 * (1.2 - 0.005 * (r.p - 18));
        };
        LadderBuildOptions opts;
        opts.focus_level = 10;
        if (timeBudget > 0)
            opts.time_budget_s = timeBudget;
        const Run run = build(model, media1080(), opts);
        const LadderRung &r10 = run.ladder.rungs.value(10);
        QVERIFY(r10.downshifted);
        const QString line = QStringLiteral(
            "analysis encode budget (96 sample encodes) reached -- remaining checks use "
            "interpolated estimates and will be verified with real encodes when those levels are "
            "actually used.");
        if (timeBudget > 0) {
            QVERIFY(r10.verified);
            QVERIFY(!run.stats.budget.has_value());
            QCOMPARE(countLines(run.log, QStringLiteral("analysis encode budget")), 0);
            // Probes, the confirmation, 15 downshift and 15 cap steps.
            QCOMPARE(run.stats.real_encodes,
                     4 * (int(run.ladder.curve->points.size()) + 1 + 15 + 15));
        } else {
            QVERIFY(!r10.verified);
            QCOMPARE(run.stats.budget, std::optional<int>(96));
            QCOMPARE(run.log.count(line), 1);
            // The measurement that crossed the budget finished; none after it.
            QCOMPARE(run.stats.real_encodes, 100);
            QVERIFY(run.stats.estimates > 0);
        }
        for (int level = 1; level <= 9; ++level)
            QVERIFY(!run.ladder.rungs.value(level).verified);
        QCOMPARE(model.mostRepeats(), 1);
    }

    void focusBuildEstimatesOtherLevels()
    {
        Model model;
        Smooth{}.install(model);
        const Run run = build(model, media720(), options(7));
        // The two grid points around level 7's goal, the middle one first,
        // and one confirmation: the other levels are read off the curve.
        QCOMPARE(model.measured,
                 (QStringList{QStringLiteral("svt_av1|p36_h0_m0_balanced_g"),
                              QStringLiteral("svt_av1|p26_h0_m0_balanced_g"),
                              QStringLiteral("svt_av1|p16_h0_m0_balanced_g"),
                              QStringLiteral("svt_av1|p23_h0_m0_balanced_g")}));
        QCOMPARE(run.stats.estimated_encodes, 6);
        QCOMPARE(run.stats.budget, std::optional<int>(64));
        for (int level = 1; level <= 10; ++level) {
            QCOMPARE(run.ladder.rungs.value(level).verified, level == 7);
            // No extra track was built: nothing on it is confirmed.
            QVERIFY(!run.ladder.rungs.value(level).verified_extra);
        }
        QCOMPARE(run.ladder.rungs.value(7).p, 23);
    }

    // A build for one level measures only the grid points that level needs,
    // and settles on the same recipe as a build that had the whole curve.
    void focusedCurveSettlesAsTheWholeCurve_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<double>("top");      // score at p = 16
        QTest::addColumn<int>("probes");
        QTest::addColumn<bool>("ceiling");    // the lowest p had to be measured
        // Grid scores 99.5, 93.5, 87.5, 82.1, 76.1 at p 16, 26, 36, 45, 55.
        // Level 1's large tolerance makes the ceiling matter (its goal is
        // the ceiling less 26 unless that clears 72), and its goal lies past
        // the last point: every point.
        QTest::newRow("level 1") << 1 << 99.5 << 5 << true;
        QTest::newRow("level 5") << 5 << 99.5 << 3 << true;
        QTest::newRow("level 8") << 8 << 99.5 << 3 << true;
        QTest::newRow("level 10") << 10 << 99.5 << 3 << true;
        // A source that never reaches level 8's target: clamped, and only
        // the lowest p can say by how much.
        QTest::newRow("level 8, clamped") << 8 << 95.0 << 3 << true;
        // 104 at p 16, 98 at 26: p 26 clears the target by the tolerance, so
        // the lowest p is never encoded.
        QTest::newRow("level 5, easy source") << 5 << 104.0 << 3 << false;
        QTest::newRow("level 3, easy source") << 3 << 104.0 << 4 << false;
    }
    void focusedCurveSettlesAsTheWholeCurve()
    {
        QFETCH(int, level);
        QFETCH(double, top);
        QFETCH(int, probes);
        QFETCH(bool, ceiling);
        Smooth smooth;
        smooth.top = top;

        Model whole;
        smooth.install(whole);
        Ladder curveOnly = build(whole, media720(), options(std::nullopt)).ladder;
        curveOnly.rungs.clear();
        Model reference;
        smooth.install(reference);
        const Run full = build(reference, media720(), options(level, std::nullopt, curveOnly));
        QCOMPARE(countLines(full.log, QStringLiteral("sparse curve (")), 0);

        Model model;
        smooth.install(model);
        const Run lazy = build(model, media720(), options(level));
        QCOMPARE(lazy.ladder.curve->points.size(), probes);
        QCOMPARE(model.timesMeasured(QStringLiteral("svt_av1|p16_h0_m0_balanced_g")), ceiling ? 1 : 0);
        QCOMPARE(model.mostRepeats(), 1);

        const LadderRung &a = lazy.ladder.rungs.value(level);
        const LadderRung &b = full.ladder.rungs.value(level);
        QVERIFY(a.verified);
        QCOMPARE(a.p, b.p);
        QCOMPARE(a.sample_bytes, b.sample_bytes);
        QCOMPARE(a.score, b.score);
        QCOMPARE(a.clamped, b.clamped);
        QCOMPARE(a.scale_height, b.scale_height);
        QCOMPARE(a.maxrate_kbps, b.maxrate_kbps);

        // A later build for another level grows the same curve and measures
        // no point twice.
        const int other = level >= 6 ? 2 : 9;
        Model later;
        smooth.install(later);
        const Run grown = build(later, media720(), options(other, std::nullopt, lazy.ladder));
        for (const CurvePoint &pt : std::as_const(lazy.ladder.curve->points)) {
            QCOMPARE(later.timesMeasured(QStringLiteral("svt_av1|p%1_h0_m0_balanced_g").arg(pt.p)),
                     0);
        }
        QVERIFY(grown.ladder.rungs.value(other).verified);
        QVERIFY(grown.ladder.curve->points.size() >= lazy.ladder.curve->points.size());
    }

    // A curve grown for level 8 from p 26 up takes p 26's score (98.4) for the
    // ceiling. Levels 10 and 9 then look clamped and their goals fall, so
    // they read a higher p and fewer bytes than they would with the real
    // ceiling (99.5 at p 16). Sizes here shrink only 0.5 % per step of p:
    // separated from such a reading, level 8 would climb from p 43 to 55 and
    // land below its goal less the margin (96.1). Those readings do not move
    // it. (A whole-curve build separates it from sound readings, through
    // levels 10 and 9 at p 25 and 36, to p 47.)
    void focusedCurveReadingsDoNotMoveTheFocus()
    {
        Smooth smooth;
        smooth.slope = 0.11;
        smooth.decay = 0.005;
        Model model;
        smooth.install(model);
        const Run lazy = build(model, media720(), options(8));
        QCOMPARE(model.timesMeasured(QStringLiteral("svt_av1|p16_h0_m0_balanced_g")), 0);
        const LadderRung &r8 = lazy.ladder.rungs.value(8);
        QCOMPARE(r8.p, 43);
        QVERIFY(r8.score >= 96.5 - 0.4);
        QVERIFY(lazy.ladder.rungs.value(10).clamped);   // an estimate on a stand-in ceiling
        QVERIFY(!lazy.ladder.rungs.value(10).verified);

        Model whole;
        smooth.install(whole);
        Ladder curveOnly = build(whole, media720(), options(std::nullopt)).ladder;
        QVERIFY(!curveOnly.rungs.value(10).clamped);
        curveOnly.rungs.clear();
        Model reference;
        smooth.install(reference);
        const Run full = build(reference, media720(), options(8, std::nullopt, curveOnly));
        QCOMPARE(full.ladder.rungs.value(8).p, 47);
    }

    // Which sources their own encode confirms: the reference set covers at
    // least half of them.
    void wholeFileShare_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<int>("height");
        QTest::addColumn<double>("share");
        QTest::addColumn<bool>("applies");
        QTest::newRow("8 s") << 8.0 << 720 << 0.75 << true;
        QTest::newRow("14 s") << 14.0 << 720 << 12.0 / 14.0 << true;
        QTest::newRow("20 s") << 20.0 << 720 << 0.6 << true;
        QTest::newRow("24 s") << 24.0 << 720 << 0.5 << true;
        QTest::newRow("30 s") << 30.0 << 720 << 0.4 << false;
        QTest::newRow("80 s") << 80.0 << 720 << 0.15 << false;
        // Tall sources keep less footage: 9 s of a 20 s 1440-line source.
        QTest::newRow("20 s at 1440 lines") << 20.0 << 1440 << 0.45 << false;
        QTest::newRow("unknown length") << 0.0 << 720 << 0.0 << false;
    }
    void wholeFileShare()
    {
        QFETCH(double, duration);
        QFETCH(int, height);
        QFETCH(double, share);
        QFETCH(bool, applies);
        probe::MediaInfo m = media720();
        m.duration = duration;
        m.height = height;
        m.width = height * 16 / 9;
        QVERIFY(std::abs(_reference_share(m) - share) < 1e-9);
        const probe::EncodePlan plan = probe::build_encode_plan(m);
        QCOMPARE(whole_file_applies(m, plan, false), applies);
        // The extra-effort track and plans that do not keep the frames as
        // they are never take this path.
        QVERIFY(!whole_file_applies(m, plan, true));
        probe::EncodePlan retimed = plan;
        retimed.retime = true;
        QVERIFY(!whole_file_applies(m, retimed, false));
        probe::EncodePlan capped = plan;
        capped.cap_vf = QStringLiteral("scale=3840:-2");
        QVERIFY(!whole_file_applies(m, capped, false));
    }

    // A miss moves p towards better quality, at least one step, never past
    // pmin. Within the probes: by what the curve says the shortfall is worth.
    // Past the last probe (a level read off the model): along the line
    // through that probe and the miss, in log distortion, which never leads
    // back past the probe while the probe itself clears the aim.
    void wholeFileCorrection_data()
    {
        QTest::addColumn<bool>("grid");   // five probes; else one at p 36 scoring 95
        QTest::addColumn<int>("p");
        QTest::addColumn<double>("score");
        QTest::addColumn<double>("aim");   // < 0: the curve's own reading at p
        QTest::addColumn<int>("next");     // -1: none
        // Curve 99.5 at p 16 falling 0.6 per step (p 36 scores 87.5).
        QTest::newRow("just below: one step") << true << 36 << 87.4 << -1.0 << 35;
        QTest::newRow("3.3 below the curve: six steps") << true << 36 << 84.2 << -1.0 << 30;
        QTest::newRow("far below: pmin") << true << 36 << 40.0 << -1.0 << 16;
        QTest::newRow("at pmin: nowhere to go") << true << 16 << 90.0 << -1.0 << -1;
        // Distortion 5 at the probe, 10 wanted: a miss at p 43 scoring 85
        // grows by ln 3 over 7 steps, so the aim lies ln 1.5 / (ln 3 / 7) =
        // 2.58 steps back.
        QTest::newRow("past the probe: along the slope") << false << 43 << 85.0 << 90.0 << 40;
        QTest::newRow("past the probe, just below the aim") << false << 43 << 89.0 << 90.0 << 42;
        QTest::newRow("past the probe, far below: not past the probe") << false << 43 << 50.0 << 90.0 << 38;
        QTest::newRow("past the probe, one step past it") << false << 37 << 80.0 << 90.0 << 36;
    }
    void wholeFileCorrection()
    {
        QFETCH(bool, grid);
        QFETCH(int, p);
        QFETCH(double, score);
        QFETCH(double, aim);
        QFETCH(int, next);
        SparseCurve curve;
        curve.pmin = 16;
        curve.pmax = 55;
        if (grid) {
            for (const int q : {16, 26, 36, 45, 55})
                curve.points.append({q, 1e6 / q, 99.5 - 0.6 * (q - 16)});
        } else {
            curve.points.append({36, 1e6, 95.0});
        }
        const std::optional<int> got = _corrected_p(curve, p, score, aim < 0.0 ? curve.score_at(p) : aim, 100.0);
        QCOMPARE(got.value_or(-1), next);
    }

    // Past the last probe the model grows the distortion by e^0.1 a step:
    // the point where it first reaches the score, rounded up to a whole p.
    void modelledPoint_data()
    {
        QTest::addColumn<double>("best");
        QTest::addColumn<double>("from");    // the probe's score, at p 36
        QTest::addColumn<double>("wanted");
        QTest::addColumn<int>("p");
        QTest::addColumn<double>("score");
        // ln(7.7 / 4.5) / 0.1 = 5.37 steps: p 42, 100 − 4.5 e^0.6.
        QTest::newRow("VMAF") << 100.0 << 95.5 << 92.3 << 42 << 91.8005;
        // ln(0.011 / 0.008) / 0.1 = 3.18 steps: p 40, 1 − 0.008 e^0.4.
        QTest::newRow("SSIM") << 1.0 << 0.992 << 0.989 << 40 << 0.988065;
        QTest::newRow("already there: one step") << 1.0 << 0.989 << 0.990 << 37 << 0.987843;
        // ln(0.5 / 0.008) / 0.1 = 41 steps: no further than pmax.
        QTest::newRow("beyond pmax") << 1.0 << 0.992 << 0.5 << 55 << 0.946513;
    }
    void modelledPoint()
    {
        QFETCH(double, best);
        QFETCH(double, from);
        QFETCH(double, wanted);
        QFETCH(int, p);
        QFETCH(double, score);
        const CurvePoint pt = _modelled_point({36, 1e6, from}, wanted, best, 55);
        QCOMPARE(pt.p, p);
        QVERIFY2(std::abs(pt.score - score) < 1e-4 * best, qPrintable(QString::number(pt.score, 'f', 6)));
        // The bytes fall with p as they do on real curves (5 to 11 % a step).
        QVERIFY(pt.bytes < 1e6 * std::pow(0.95, p - 36) && pt.bytes > 1e6 * std::pow(0.89, p - 36));
    }

    // A short source's build: the focus level is read off the curve and left
    // for the whole-file encode to confirm; the probes alone move the bar,
    // which is nearly full when they are done.
    void predictedFocusIsReadOffTheCurve()
    {
        Model model;
        Smooth{}.install(model);
        LadderBuildOptions opts = options(7);
        opts.predict_focus = true;
        const Run run = build(model, media720(), opts);
        QCOMPARE(model.measured,
                 (QStringList{QStringLiteral("svt_av1|p36_h0_m0_balanced_g"),
                              QStringLiteral("svt_av1|p26_h0_m0_balanced_g"),
                              QStringLiteral("svt_av1|p16_h0_m0_balanced_g")}));
        const LadderRung &r7 = run.ladder.rungs.value(7);
        QVERIFY(!r7.verified);
        QVERIFY(!r7.whole_file);
        // Where the confirmation of a measured build starts.
        QCOMPARE(r7.p, 23);
        QCOMPARE(run.ladder.curve->points.size(), 3);
        QCOMPARE(run.progress.last(), 1.0);
        QVERIFY(run.progress.at(run.progress.size() - 2) >= 0.9);

        Model measured;
        Smooth{}.install(measured);
        const Run confirmed = build(measured, media720(), options(7));
        QCOMPARE(confirmed.progress.last(), 1.0);
        QVERIFY(confirmed.progress.at(confirmed.progress.size() - 2) >= 0.9);
    }

    // A predicted level whose goal lies past the first probe takes no second
    // one: the model reads the goal past it, and only the probe is stored, so
    // a later build for another level extends a curve of measured points.
    void predictedFocusPastTheOnlyProbe()
    {
        Smooth gentle;
        gentle.slope = 0.05;   // p 36 scores 98.5: clears level 7 by its tolerance
        gentle.b0 = 4e6;      // well above the bits-per-pixel floor
        Model model;
        gentle.install(model);
        LadderBuildOptions opts = options(7);
        opts.predict_focus = true;
        const Run run = build(model, media720(), opts);
        QVERIFY2(model.measured == QStringList{QStringLiteral("svt_av1|p36_h0_m0_balanced_g")},
                 qPrintable(model.measured.join(QLatin1Char(' '))));
        const LadderRung &r7 = run.ladder.rungs.value(7);
        QVERIFY(!r7.verified);
        QVERIFY2(r7.p > 36 && r7.p < 55, qPrintable(QString::number(r7.p)));
        QCOMPARE(countLines(run.log, QStringLiteral("predicted past the last probe (modelled, not measured): p=")), 1);
        QCOMPARE(run.ladder.curve->points.size(), 1);
        QCOMPARE(run.ladder.curve->points.first().p, 36);
        QCOMPARE(run.ladder.curve->points.first().score, 98.5);
        QVERIFY(run.progress.at(run.progress.size() - 2) >= 0.9);

        // The same level measured: the curve is bracketed and the level
        // confirmed, from the stored probe on.
        Model later;
        gentle.install(later);
        const Run measured = build(later, media720(), options(7, std::nullopt, run.ladder));
        QVERIFY(!later.measured.contains(QStringLiteral("svt_av1|p36_h0_m0_balanced_g")));
        QVERIFY(measured.ladder.rungs.value(7).verified);
        QVERIFY(measured.ladder.curve->points.size() >= 2);
    }

    // The curve knows p only. A predicted level starved of bits per pixel
    // still tries a lower height, but measures it: the prediction settles on
    // the height a measured build settles on, never on one whose score loss
    // nobody saw (the whole file would then miss the level at every p).
    void predictedFocusMeasuresLowerHeights_data()
    {
        QTest::addColumn<double>("heightPenalty");
        QTest::addColumn<int>("height");   // 0: the source's own
        QTest::newRow("a lower height costs score") << 8.0 << 0;
        QTest::newRow("a lower height is free") << 0.0 << 480;
    }
    void predictedFocusMeasuresLowerHeights()
    {
        QFETCH(double, heightPenalty);
        QFETCH(int, height);
        Smooth s;
        s.b0 = 150000;   // about 0.02 bits per pixel at p 16
        s.heightPenalty = heightPenalty;

        Model predicted;
        s.install(predicted);
        LadderBuildOptions opts = options(8);
        opts.predict_focus = true;
        const LadderRung r8 = build(predicted, media720(), opts).ladder.rungs.value(8);
        QCOMPARE(r8.scale_height.value_or(0), height);
        QVERIFY(!r8.verified);
        bool measured576 = false;
        for (const QString &tag : std::as_const(predicted.measured))
            measured576 = measured576 || tag.contains(QLatin1String("_h576_"));
        QVERIFY(measured576);

        Model measured;
        s.install(measured);
        const LadderRung m8 = build(measured, media720(), options(8)).ladder.rungs.value(8);
        QCOMPARE(m8.scale_height.value_or(0), height);
    }

    // A rung confirmed on the whole file keeps its real size and score, and
    // its mark, through a later build for another level.
    void wholeFileRungSurvivesALaterBuild()
    {
        Model first;
        Smooth{}.install(first);
        Ladder ladder = build(first, media720(), options(8)).ladder;
        LadderRung &r8 = ladder.rungs[8];
        r8.whole_file = true;
        r8.est_size = 4321000;
        r8.score = 97.25;
        r8.savings_pct = 92.8;

        Model second;
        Smooth{}.install(second);
        const Run later = build(second, media720(), options(5, std::nullopt, ladder));
        QVERIFY(later.ladder.rungs.value(5).verified);
        QVERIFY(!later.ladder.rungs.value(5).whole_file);
        const LadderRung &kept = later.ladder.rungs.value(8);
        QVERIFY(kept.verified && kept.whole_file);
        QCOMPARE(kept.est_size, qint64(4321000));
        QCOMPARE(kept.score, 97.25);
        QCOMPARE(kept.p, r8.p);
    }

    // Each rung carries where its own recipe was measured: the reference
    // windows as cut (starts in the source, the seconds each clip really
    // holds) with every clip's score at exactly that recipe. A rung read off
    // the curve, or settled on a recipe only estimated, has none; a rung
    // taken over from an earlier ladder keeps the windows stored with it.
    void windowsAreWhereTheRecipeWasMeasured_data()
    {
        QTest::addColumn<int>("focus");   // 0: every level
        QTest::addColumn<bool>("extra");
        QTest::addColumn<bool>("prior");
        QTest::newRow("one level") << 8 << false << false;
        QTest::newRow("one level, extra track") << 3 << true << false;
        QTest::newRow("every level") << 0 << false << false;
        QTest::newRow("a later build keeps the stored ones") << 5 << false << true;
    }
    void windowsAreWhereTheRecipeWasMeasured()
    {
        QFETCH(int, focus);
        QFETCH(bool, extra);
        QFETCH(bool, prior);
        const auto install = [](Model &m) {
            m.windows = {{5.0, 3.0}, {20.0, 3.0}, {56.5, 3.0}};
            // The first clip's length unknown, the last cut short by the end.
            m.lengths = {std::nullopt, 2.96, 2.5};
            Smooth{}.install(m);
            // Every clip scores apart, and each recipe apart.
            m.clipScore = [](const QString &, const Recipe &r, int clip) {
                return Smooth{}.scoreAt(r) - 1.5 * clip;
            };
        };
        std::optional<Ladder> stored;
        const QList<score_windows::ScoredWindow> marker{{1.0, 3.0, 42.0}, {30.0, 3.0, 41.0}};
        if (prior) {
            Model first;
            install(first);
            stored = build(first, media720(), options(8)).ladder;
            stored->rungs[8].windows = marker;
        }
        Model model;
        install(model);
        const Run run = build(model, media720(),
                              options(focus ? std::optional<int>(focus) : std::nullopt, extra, stored));

        const QList<double> held{3.0, 2.96, 2.5};
        for (int level = 1; level <= 10; ++level) {
            const LadderRung &r = run.ladder.rungs.value(level);
            for (const bool onExtra : {false, true}) {
                const QString where = QStringLiteral("Q%1%2").arg(level).arg(onExtra ? " extra" : "");
                const auto &windows = onExtra ? r.windows_extra : r.windows;
                if (prior && level == 8) {
                    if (!onExtra)
                        QCOMPARE(windows, marker);
                    continue;
                }
                // The recipe the rung stands for, on the encoder that measures it.
                const bool plainCopy = onExtra && (r.extra_uses_plain_spec || r.effort_extra == jobs::Effort::BALANCED);
                Recipe recipe;
                recipe.p = onExtra ? r.p_extra : r.p;
                recipe.scale_height = r.scale_height;
                recipe.maxrate_kbps = r.maxrate_kbps;
                recipe.effort = onExtra && !plainCopy ? r.effort_extra : jobs::Effort::BALANCED;
                recipe.no_grain = level == 10;
                // The extra track of an AV1 ladder runs the same encoder.
                const QString enc = svt().key;
                const bool measured = model.measured.contains(enc + QLatin1Char('|') + recipe.tag());
                QVERIFY2(measured == !windows.isEmpty(), qPrintable(where));
                if (level == focus && (!onExtra || extra))
                    QVERIFY2(measured, qPrintable(where));
                for (qsizetype i = 0; i < windows.size(); ++i) {
                    QCOMPARE(windows.at(i).start, model.windows.at(i).start);
                    QCOMPARE(windows.at(i).length, held.at(i));
                    QCOMPARE(windows.at(i).score, model.clipScore(enc, recipe, int(i)));
                }
            }
        }
        // Stored and read back, they are the same.
        QVERIFY(Ladder::from_dict(run.ladder.as_dict()) == run.ladder);
    }

    void priorWithCurvesRunsNoProbes_data()
    {
        QTest::addColumn<bool>("extra");
        QTest::newRow("plain") << false;
        QTest::newRow("with the extra track") << true;
    }
    void priorWithCurvesRunsNoProbes()
    {
        QFETCH(bool, extra);
        Model first;
        Smooth{}.install(first);
        const Run a = build(first, media720(), options(8, extra));
        QVERIFY(a.ladder.rungs.value(8).verified);
        QVERIFY(!a.ladder.rungs.value(5).verified);
        QCOMPARE(a.ladder.curve_extra.has_value(), extra);

        Model second;
        Smooth{}.install(second);
        const Run b = build(second, media720(),
                            options(5, extra, a.ladder));
        QCOMPARE(countLines(b.log, QStringLiteral("sparse curve (")), 0);
        for (const QString &key : std::as_const(second.measured)) {
            QVERIFY2(!key.contains(QStringLiteral("|p16_")), qPrintable(key));
            QVERIFY2(!key.contains(QStringLiteral("|p26_")), qPrintable(key));
        }
        // The prior's verified level 8 is taken unchanged; level 5 is now real.
        QCOMPARE(b.ladder.rungs.value(8), a.ladder.rungs.value(8));
        QVERIFY(b.ladder.rungs.value(5).verified);
        QCOMPARE(b.ladder.rungs.value(5).verified_extra, extra);
        QVERIFY(!b.ladder.rungs.value(4).verified);
        QCOMPARE(b.ladder.curve, a.ladder.curve);
        QCOMPARE(b.ladder.curve_extra, a.ladder.curve_extra);
        QCOMPARE(second.mostRepeats(), 1);
        if (!extra)
            QCOMPARE(second.measured.size(), 1);
    }

    void focusSeparation_data()
    {
        QTest::addColumn<qint64>("bytesAbove");  // prior level 6; 0: as built
        QTest::addColumn<qint64>("bytesBelow");  // prior level 4; 0: as built
        QTest::addColumn<int>("p");
        QTest::addColumn<bool>("separated");
        QTest::addColumn<QStringList>("lines");
        const double b34 = 1.5e6 * std::exp(-0.06 * 18);
        const QString above = QStringLiteral("focus Q5: could not separate from the verified level "
                                             "above by a real recipe change -- reporting the "
                                             "genuine measured size.");
        const QString below = QStringLiteral("focus Q5: could not separate from the verified level "
                                             "below by a real recipe change -- reporting the "
                                             "genuine measured size.");
        // The level above is as big as the focus level: one step of p.
        QTest::newRow("one step up") << qint64(b34) << qint64(0) << 35 << true << QStringList{};
        // Nothing reaches 5 % below a tiny level above within ten steps; the
        // level below is then too close, and six steps down cannot help.
        QTest::newRow("above unreachable")
            << qint64(1000) << qint64(0) << 38 << false << QStringList{above, below};
        // A huge level below: p goes down to level 6's p + 1 and stops there.
        QTest::newRow("below too big")
            << qint64(0) << qint64(10000000) << 29 << false << QStringList{below};
    }
    void focusSeparation()
    {
        QFETCH(qint64, bytesAbove);
        QFETCH(qint64, bytesBelow);
        QFETCH(int, p);
        QFETCH(bool, separated);
        QFETCH(QStringList, lines);
        Model first;
        Smooth{}.install(first);
        Ladder prior = build(first, media720()).ladder;
        QCOMPARE(prior.rungs.value(6).p, 28);
        if (bytesAbove)
            prior.rungs[6].sample_bytes = bytesAbove;
        if (bytesBelow)
            prior.rungs[4].sample_bytes = bytesBelow;

        Model second;
        Smooth{}.install(second);
        const Run run = build(second, media720(), options(5, std::nullopt, prior));
        const LadderRung &r5 = run.ladder.rungs.value(5);
        QCOMPARE(r5.p, p);
        QCOMPARE(r5.separation_forced, separated);
        QVERIFY(r5.verified);
        // Without the extra track the extra focus rung follows the plain one.
        QCOMPARE(r5.p_extra, r5.p);
        QCOMPARE(r5.sample_bytes_extra, r5.sample_bytes);
        for (const QString &line : lines)
            QVERIFY2(run.log.count(line) >= 1, qPrintable(line));
        if (lines.isEmpty())
            QCOMPARE(countLines(run.log, QStringLiteral("focus Q5")), 0);
        QCOMPARE(second.mostRepeats(), 1);
    }

    // ------------------------------------------------------- extra track

    void extraTrackSameEncoder()
    {
        Model model;
        Smooth{}.install(model);
        const Run run = build(model, media720(), {}, svt(), jobs::Effort::HIGH);
        const Ladder &l = run.ladder;
        QVERIFY(l.curve_extra.has_value());
        QCOMPARE(countLines(run.log, QStringLiteral("sparse curve (svt_av1, fast): p=16 ")), 1);
        for (int level = 1; level <= 10; ++level) {
            const LadderRung &r = l.rungs.value(level);
            // The fast probe is a shade worse, so the binary search settles on
            // the plain p; the slow preset then makes it smaller.
            QCOMPARE(r.p_extra, r.p);
            QCOMPARE(r.effort_extra, jobs::Effort::HIGH);
            QVERIFY(r.sample_bytes_extra < r.sample_bytes);
            QVERIFY(r.verified_extra);
            QVERIFY(!r.extra_uses_plain_spec);
            QCOMPARE(r.two_pass_extra, false);
            QVERIFY(run.log.contains(
                QStringLiteral("ladder Q%1: plain p=%2 (VMAF=%3) %4 B, est %5% smaller; extra p=%6 "
                               "(effort=high) sample %7 B, est %8% smaller")
                    .arg(level)
                    .arg(r.p)
                    .arg(QString::number(r.score, 'f', 3))
                    .arg(r.sample_bytes)
                    .arg(QString::number(r.savings_pct, 'f', 0))
                    .arg(r.p_extra)
                    .arg(r.sample_bytes_extra)
                    .arg(QString::number(r.savings_pct_extra, 'f', 0))));
        }
        // The final effort re-measured each verified rung with the slow preset.
        QCOMPARE(model.timesMeasured(QStringLiteral("svt_av1|p18_h0_m0_high_ng")), 1);
        QCOMPARE(model.mostRepeats(), 1);
    }

    void extraTrackIsReusedOnlyWhenMeasured_data()
    {
        QTest::addColumn<bool>("storedFlags");
        // A ladder built without the extra track, as this build leaves it.
        QTest::newRow("built without the extra track") << false;
        // An older entry that calls its copied plain rungs verified on the
        // extra track: without an extra curve it never measured that track.
        QTest::newRow("extra flags without an extra curve") << true;
    }
    void extraTrackIsReusedOnlyWhenMeasured()
    {
        // Without hardware encoders a normal and an extra-effort run share
        // one stored ladder; the plain recipes must never pass for measured
        // slow-preset ones.
        QFETCH(bool, storedFlags);
        Model model;
        Smooth{}.install(model);
        Ladder prior = build(model, media720(), options(std::nullopt, false)).ladder;
        QVERIFY(!prior.curve_extra.has_value());
        for (LadderRung &r : prior.rungs) {
            QVERIFY(r.verified);
            QVERIFY(!r.verified_extra);
            r.verified_extra = storedFlags;
        }

        model.measured.clear();
        const Run run = build(model, media720(), options(8, true, prior), svt(), jobs::Effort::HIGH);
        const Ladder &l = run.ladder;
        // The extra track is measured for itself: its own curve, and the
        // focus level at the slow preset.
        QCOMPARE(countLines(run.log, QStringLiteral("sparse curve (svt_av1, fast): ")), 1);
        QCOMPARE(countLines(run.log, QStringLiteral("sparse curve (svt_av1, balanced): ")), 0);
        QVERIFY(l.curve_extra.has_value());
        QVERIFY(l.rungs.value(8).verified_extra);
        QCOMPARE(l.rungs.value(8).effort_extra, jobs::Effort::HIGH);
        QVERIFY(model.measured.contains(QStringLiteral("svt_av1|p%1_h0_m0_high_g").arg(l.rungs.value(8).p_extra)));
        for (int level = 1; level <= 10; ++level) {
            QVERIFY(l.rungs.value(level).verified);   // the plain rungs are reused as they were
            if (level != 8)
                QVERIFY2(!l.rungs.value(level).verified_extra, qPrintable(QString::number(level)));
        }
    }

    void extraBinarySearch()
    {
        // The extra encoder reaches the plain score three steps of p later.
        Model model;
        const Smooth s;
        s.install(model);
        model.score = [s](const QString &, const Recipe &r) {
            Recipe plain = r;
            plain.effort = jobs::Effort::BALANCED;
            if (r.effort == jobs::Effort::BALANCED)
                return s.scoreAt(plain);
            plain.p -= 3;
            return s.scoreAt(plain);
        };
        model.bytes = [s](const QString &, const Recipe &r) {
            Recipe plain = r;
            plain.effort = jobs::Effort::BALANCED;
            return s.bytesAt(plain);
        };
        const Run run = build(model, media720(), options(std::nullopt, true));
        const QMap<int, int> expected = {{10, 21}, {9, 22}, {8, 24}, {7, 26}, {6, 31},
                                         {5, 37},  {4, 41}, {3, 48}, {2, 55}, {1, 55}};
        for (int level = 1; level <= 10; ++level) {
            QCOMPARE(run.ladder.rungs.value(level).p_extra, expected.value(level));
            QVERIFY(run.ladder.rungs.value(level).sample_bytes_extra
                    <= run.ladder.rungs.value(level).sample_bytes);
        }
        QCOMPARE(model.mostRepeats(), 1);
    }

    void extraFallsBackToPlain_data()
    {
        QTest::addColumn<QString>("plainKey");
        QTest::addColumn<bool>("usesPlain");
        // Same encoder on both tracks: the copy is already the plain recipe.
        QTest::newRow("software plain encoder") << "svt_av1" << false;
        // Another plain encoder: its p means nothing to the software
        // encoder, so the level must be encoded with the plain encoder.
        QTest::newRow("hardware plain encoder") << "av1_nvenc" << true;
    }
    void extraFallsBackToPlain()
    {
        QFETCH(QString, plainKey);
        QFETCH(bool, usesPlain);
        Model model;
        const Smooth s;
        s.install(model);
        // The slow encoder's recipes (never "balanced") score 2 below what the
        // plain one reaches at the same p.
        model.score = [s](const QString &, const Recipe &r) {
            return r.effort == jobs::Effort::BALANCED ? s.scoreAt(r) : s.scoreAt(r) - 2.0;
        };
        const Run run = build(model, media720(), options(std::nullopt, true),
                              *codecs::find_encoder(plainKey));
        for (int level = 1; level <= 10; ++level) {
            const LadderRung &r = run.ladder.rungs.value(level);
            const QString line = QStringLiteral(
                                     "extra-track Q%1: slow preset can't match plain's quality "
                                     "in a smaller file on this content -- extra effort falls "
                                     "back to the plain recipe (never lower quality, never "
                                     "bigger).")
                                     .arg(level);
            if (level == 1 && plainKey == QLatin1String("svt_av1")) {
                // Plain level 1 sits at the encoder's top p: the extra track
                // takes that p with its own effort, no search, no fall-back.
                QCOMPARE(r.p, 55);
                QCOMPARE(r.p_extra, 55);
                QCOMPARE(r.effort_extra, jobs::Effort::HIGH);
                QVERIFY(r.sample_bytes_extra < r.sample_bytes);
                QVERIFY(!run.log.contains(line));
                continue;
            }
            QCOMPARE(r.p_extra, r.p);
            QCOMPARE(r.sample_bytes_extra, r.sample_bytes);
            QCOMPARE(r.score_extra, r.score);
            QCOMPARE(r.effort_extra, jobs::Effort::BALANCED);
            QCOMPARE(r.extra_uses_plain_spec, usesPlain);
            QVERIFY2(run.log.contains(line), qPrintable(line));
        }
        QCOMPARE(model.mostRepeats(), 1);
    }

    void extraBiggerThanPlainUsesPlainSpec()
    {
        // Fast probes look better and smaller, but the slow preset ends up
        // bigger than the plain rung: the level takes the plain recipe.
        Model model;
        const Smooth s;
        s.install(model);
        model.score = [s](const QString &, const Recipe &r) {
            Recipe plain = r;
            plain.effort = jobs::Effort::BALANCED;
            return s.scoreAt(plain) + (r.effort == jobs::Effort::BALANCED ? 0.0 : 1.0);
        };
        model.bytes = [s](const QString &, const Recipe &r) {
            Recipe plain = r;
            plain.effort = jobs::Effort::BALANCED;
            const double k = r.effort == jobs::Effort::FAST   ? 0.9
                             : r.effort == jobs::Effort::HIGH ? 1.3
                                                                 : 1.0;
            return s.bytesAt(plain) * k;
        };
        const Run run = build(model, media720(), options(std::nullopt, true));
        const LadderRung &r = run.ladder.rungs.value(10);
        QVERIFY(model.measured.contains(QStringLiteral("svt_av1|p20_h0_m0_high_ng")));
        QVERIFY(r.extra_uses_plain_spec);
        QCOMPARE(r.p_extra, r.p);
        QCOMPARE(r.sample_bytes_extra, r.sample_bytes);
        QCOMPARE(r.score_extra, r.score);
        QCOMPARE(r.effort_extra, jobs::Effort::BALANCED);
        QCOMPARE(r.est_size_extra, r.est_size);
        for (int level = 1; level <= 10; ++level) {
            QVERIFY(run.ladder.rungs.value(level).sample_bytes_extra
                    <= run.ladder.rungs.value(level).sample_bytes);
        }
    }

    void extraUnseparableKeepsItsValues()
    {
        // The slow encoder scores one better than plain at the same p (so it
        // settles two steps higher) but its size never moves: no level can be
        // separated from the one above, and each keeps what was measured.
        Model model;
        const Smooth s;
        s.install(model);
        model.score = [s](const QString &, const Recipe &r) {
            Recipe plain = r;
            plain.effort = jobs::Effort::BALANCED;
            return s.scoreAt(plain) + (r.effort == jobs::Effort::BALANCED ? 0.0 : 1.0);
        };
        model.bytes = [s](const QString &, const Recipe &r) {
            return r.effort == jobs::Effort::BALANCED ? s.bytesAt(r) : 10000.0;
        };
        const Run run = build(model, media720(), options(std::nullopt, true));
        QCOMPARE(run.ladder.rungs.value(10).p_extra, 20);
        QVERIFY(run.ladder.rungs.value(10).separation_forced_extra);
        for (int level = 1; level <= 9; ++level) {
            const LadderRung &r = run.ladder.rungs.value(level);
            QCOMPARE(r.p_extra, std::min(r.p + 2, 55));
            QCOMPARE(r.sample_bytes_extra, 10000);
            QVERIFY(!r.separation_forced_extra);
            QVERIFY(r.separation_forced);
            QVERIFY(r.verified_extra);
            QCOMPARE(run.log.count(QStringLiteral("extra-track ladder Q%1: could not separate from "
                                                  "the level above by a real recipe change even at "
                                                  "pmax -- reporting the genuine measured size.")
                                       .arg(level)),
                     1);
        }
        QCOMPARE(model.mostRepeats(), 1);
    }

    void extraPmaxBelowPlainP()
    {
        // The plain encoder's scale runs to 75, x265's only to 38: levels
        // whose plain p lies above 38 take that p on x265.
        Model model;
        model.bytes = [](const QString &enc, const Recipe &r) {
            if (enc == QLatin1String("hevc_vt"))
                return 1.5e6 * std::exp(-0.04 * (r.p - 25));
            return 0.6e6 * std::exp(-0.06 * (std::min(r.p, 38) - 16));
        };
        model.score = [](const QString &enc, const Recipe &r) {
            if (enc == QLatin1String("hevc_vt"))
                return 99.5 - 0.4 * (r.p - 25);
            return 99.5 - 0.6 * (std::min(r.p, 38) - 16);
        };
        const Run run = build(model, media720(), options(std::nullopt, true),
                              *codecs::find_encoder(QStringLiteral("hevc_vt")));
        const LadderRung &r1 = run.ladder.rungs.value(1);
        QCOMPARE(r1.p, 75);
        QCOMPARE(r1.p_extra, 75);
        QVERIFY(!r1.extra_uses_plain_spec);
        bool probedAt75 = false;
        for (const QString &key : std::as_const(model.measured)) {
            probedAt75 = probedAt75
                         || (key.startsWith(QStringLiteral("hevc_x265|p75_"))
                             && key.contains(QStringLiteral("_fast_")));
        }
        QVERIFY(probedAt75);
        QCOMPARE(countLines(run.log, QStringLiteral("sparse curve (hevc_x265, fast): p=16 ")), 1);
        QCOMPARE(model.mostRepeats(), 1);
    }

    // --------------------------------------------------- source checks

    void detectedHeightCapsEveryLevel_data()
    {
        QTest::addColumn<QList<double>>("scores");  // 480, 576, 720, 900
        QTest::addColumn<int>("detected");
        QTest::newRow("900") << QList<double>{95.0, 96.1, 97.5, 98.2} << 900;
        QTest::newRow("576") << QList<double>{95.0, 97.5, 96.0, 96.5} << 576;
    }
    void detectedHeightCapsEveryLevel()
    {
        QFETCH(QList<double>, scores);
        QFETCH(int, detected);
        probe::MediaInfo media = media1080();
        media.vbitrate = 3110400;  // 0.05 bits per pixel
        Model model;
        model.windows = _sample_points(40.0);
        Smooth s;
        s.fullHeight = 1080;
        s.install(model);
        model.roundTrip = [scores](int h) {
            return std::optional<double>(scores.at(QList<int>{480, 576, 720, 900}.indexOf(h)));
        };
        const Run run = build(model, media, options(std::nullopt, true));
        // The middle of four clips.
        QCOMPARE(model.roundTripClips, (QList<int>{2, 2, 2, 2}));
        for (int level = 1; level <= 10; ++level) {
            const auto sh = run.ladder.rungs.value(level).scale_height;
            QVERIFY2(sh && *sh <= detected, qPrintable(QString::number(level)));
        }
        QCOMPARE(run.ladder.rungs.value(10).scale_height, std::optional<int>(detected));
        QVERIFY(hasLine(run.log,
                        QStringLiteral("low-q source detected: round-trip 1080p -> %1p -> 1080p "
                                       "scored %2 (VMAF) -- true detail resolution is likely <= %1p")
                            .arg(detected)
                            .arg(QString::number(scores.at(detected == 900 ? 3 : 1), 'f', 2))));
        QVERIFY(hasLine(run.log,
                        QStringLiteral("This looks like a %1p video stored at 1080p -- compressing "
                                       "at its real detail level (%1p) for a much smaller file "
                                       "with no visible quality loss. (source bpp 0.0500 confirmed "
                                       "the anomaly.)")
                            .arg(detected)));
        QCOMPARE(model.mostRepeats(), 1);
    }

    void normalSourceSkipsRoundTrip()
    {
        Model model;
        Smooth{}.install(model);
        model.roundTrip = [](int) { return std::optional<double>(99.0); };
        probe::MediaInfo media = media1080();
        media.vbitrate = 0;  // the container says nothing: never suspicious
        const Run run = build(model, media, options(8));
        QVERIFY(model.roundTripClips.isEmpty());
        QCOMPARE(countLines(run.log, QStringLiteral("low-q source check: source bitrate-per-pixel "
                                                    "looks normal")),
                 1);
        QCOMPARE(run.ladder.rungs.value(8).scale_height, std::nullopt);

        Model small;
        Smooth{}.install(small);
        small.roundTrip = model.roundTrip;
        probe::MediaInfo m720 = media720();
        m720.vbitrate = 100000;
        const Run r720 = build(small, m720, options(8));
        QVERIFY(small.roundTripClips.isEmpty());
        QCOMPARE(countLines(r720.log, QStringLiteral("low-q")), 0);
    }

    void fourKFloor_data()
    {
        QTest::addColumn<bool>("capBinds");
        QTest::addColumn<int>("p");
        QTest::addColumn<QString>("verdict");
        // The cap settled level 10 at 23; 22 would exceed it.
        QTest::newRow("bloat cap first") << true << 23 << "capped";
        // Two steps down reach the floor of 96.0.
        QTest::newRow("floor reached") << false << 16 << "PASS";
    }
    void fourKFloor()
    {
        QFETCH(bool, capBinds);
        QFETCH(int, p);
        QFETCH(QString, verdict);
        probe::MediaInfo media = media720();
        media.width = 3840;
        media.height = 2160;
        media.vbitrate = 0;                 // cap fraction 0.85
        media.size = capBinds ? 60000000 : 6000000000LL;
        const double rate = media.size / 60.0;
        Model model;
        Smooth s;
        s.fullHeight = 2160;
        s.install(model);
        if (capBinds) {
            model.bytes = [rate](const QString &, const Recipe &r) {
                return rate * 2.0 * (1.0 - 0.035 * (r.p - 18));
            };
        }
        const int settled = capBinds ? 23 : 18;
        model.fullRes = [settled](const Recipe &r) {
            return std::optional<FullResScore>(
                FullResScore{95.0 + 0.5 * (settled - r.p), 123456});
        };
        const Run run = build(model, media, options(10));
        QCOMPARE(model.cutHeight, std::optional<int>(1440));
        QCOMPARE(run.ladder.rungs.value(10).p, p);
        QVERIFY(hasLine(run.log, QStringLiteral("Q10 true-4K faithfulness: worst-window VMAF 95.000 "
                                                "at full 2160p (floor 96.000)")));
        const bool capLine = hasLine(
            run.log, QStringLiteral("Q10 faithfulness floor not fully reached: the bloat cap is "
                                    "binding first -- keeping the capped recipe (faithful enough, "
                                    "never ballooning)."));
        QCOMPARE(capLine, capBinds);
        const double finalScore = capBinds ? 95.0 : 96.0;
        QVERIFY2(hasLine(run.log,
                         QStringLiteral("Q10 settled: source native 3840x2160, delivered 3840x2160, "
                                        "faithfulness scored at 2160p -> VMAF %1 vs floor 96.000 "
                                        "[%2] (p=%3).")
                             .arg(QString::number(finalScore, 'f', 3), verdict)
                             .arg(p)),
                 qPrintable(run.log.join('\n')));
        QCOMPARE(model.mostRepeats(), 1);
    }

    void fourKStepOnlyForRealTopLevels()
    {
        probe::MediaInfo media = media720();
        media.width = 3840;
        media.height = 2160;
        media.size = 6000000000LL;
        Model model;
        Smooth s;
        s.fullHeight = 2160;
        s.install(model);
        model.fullRes = [](const Recipe &) {
            return std::optional<FullResScore>(FullResScore{99.0, 1});
        };
        build(model, media, options(5));
        QCOMPARE(model.verifies, 0);
        Model full;
        s.install(full);
        full.fullRes = model.fullRes;
        build(full, media);
        QCOMPARE(full.verifies, 3);
    }

    // -------------------------------------------------------- failures

    void cancelStopsBeforeTheNextMeasurement()
    {
        Model model;
        Smooth{}.install(model);
        int asked = 0;
        LadderBuildOptions opts;
        opts.cancel = [&asked] { return ++asked >= 3; };
        QVERIFY_THROWS_EXCEPTION(CancelledFailure, build(model, media720(), opts));
        QCOMPARE(model.measured.size(), 2);
    }

    void measurementFailureReachesTheCaller()
    {
        Model model;
        Smooth{}.install(model);
        model.bytes = [](const QString &, const Recipe &r) -> double {
            if (r.p == 36)
                throw Failure(QStringLiteral("Ladder verify encode failed: boom"));
            return 1000.0;
        };
        try {
            build(model, media720());
            QFAIL("no failure");
        } catch (const Failure &f) {
            QCOMPARE(f.message(), QStringLiteral("Ladder verify encode failed: boom"));
        }
    }
};

QTEST_GUILESS_MAIN(TestLadderBuild)
#include "tst_ladder_build.moc"
