/*
 * Exercises the sample-analysis engine. It covers where sample windows fall in a source and the
 * complexity scan that may swap one window for the busiest scene. It also covers cutting lossless
 * FFV1 reference clips, probe encodes, SSIM and VMAF scoring with its frame pairing, container and
 * audio size estimates, the ffmpeg log mirror and the run_parallel pool. Argument builders and
 * parsers are checked against exact lists and text; other slots run the real ffmpeg on clips built
 * by testkit and read the results back with ffprobe. Yet others script ffmpeg through
 * testkit::FakeTools and compare the calls it records. init() clears the remembered VMAF 4K model
 * answer before each slot.
 */
#include "duvudado/engine/analysis/measure.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/analysis/written_audio.h"
#include "duvudado/engine/audio.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include "testkit.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QtTest>

#include <atomic>

using namespace duvudado;
using namespace duvudado::analysis;

// Lets SampleSet travel through QTest data columns.
Q_DECLARE_METATYPE(duvudado::analysis::SampleSet)

namespace {

// A log callback that may be called from several threads.
struct LogSink
{
    // Guards lines; every append and every snapshot takes it, because scans, scores and pool tasks
    // log from several threads.
    QMutex mutex;
    QStringList lines;
    // The callback captures this, so the LogSink must outlive every task that may still call it.
    LogFn fn()
    {
        return [this](const QString &line) {
            const QMutexLocker locker(&mutex);
            lines << line;
        };
    }
    // Returns a copy taken under the lock, so a check never reads the list while a worker appends
    // to it.
    QStringList snapshot()
    {
        const QMutexLocker locker(&mutex);
        return lines;
    }
};

// Fills only the path and the duration, which is enough for the functions here that cut or scan by
// time.
probe::MediaInfo media_at(const QString &path, double duration)
{
    probe::MediaInfo m;
    m.path = path;
    m.duration = duration;
    return m;
}

QString scratch(const QString &name)
{
    // Creates the samples directory on each call, so a caller may write the returned path at once.
    const QString dir = testkit::workDir() + QStringLiteral("/samples");
    QDir().mkpath(dir);
    return dir + QLatin1Char('/') + name;
}

// Facts about the first video stream of a file, counted by decoding it.
struct StreamFacts
{
    QString codec;
    QString pix_fmt;
    int width = 0;
    int height = 0;
    QString rate;
    int frames = 0;
    int key_frames = 0;
};

StreamFacts stream_facts(const QString &path)
{
    QByteArray out;
    // Asks ffprobe for the first video stream's codec, pixel format, size and rate, plus one entry
    // per decoded frame with its key_frame flag.
    const int code = testkit::runProgram(
        testkit::realFfprobe(),
        {"-v", "error", "-select_streams", "v:0", "-show_entries",
         "stream=codec_name,pix_fmt,width,height,r_frame_rate:frame=key_frame", "-of", "json", path},
        &out);
    StreamFacts f;
    // A failed ffprobe leaves every field at its default, so the caller's comparisons fail rather
    // than this helper.
    if (code != 0)
        return f;
    const QJsonObject doc = QJsonDocument::fromJson(out).object();
    const QJsonObject s = doc.value("streams").toArray().at(0).toObject();
    f.codec = s.value("codec_name").toString();
    f.pix_fmt = s.value("pix_fmt").toString();
    f.width = s.value("width").toInt();
    f.height = s.value("height").toInt();
    f.rate = s.value("r_frame_rate").toString();
    // Each frame entry counts as a frame, and those flagged 1 also count as key frames;
    // extract_real compares the two counts to check that the clip is intra-only.
    for (const QJsonValue &fr : doc.value("frames").toArray()) {
        ++f.frames;
        if (fr.toObject().value("key_frame").toInt() == 1)
            ++f.key_frames;
    }
    return f;
}

QString mainClip()
{
    // The default ClipSpec clip, which extract_real's last row expects at 160x90 and 25/1.
    return testkit::makeClip(testkit::ClipSpec{});
}

// Runs the real ffmpeg; fails the calling test through an exception.
void ffmpeg(const QStringList &args)
{
    QByteArray err;
    // -y overwrites outputs and -loglevel error keeps stderr to the failure text that goes into
    // the exception.
    const QStringList full = QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args;
    if (testkit::runProgram(testkit::realFfmpeg(), full, nullptr, &err) != 0)
        throw std::runtime_error(("ffmpeg failed: " + err).toStdString());
}

// Frames of a "num/den" rate in milliseconds, for ffmpeg's setts expressions.
QString frameMs(const QString &rate)
{
    // For "24000/1001" this gives "1000*1001/24000", one frame period in ms; a plain "25" has no
    // denominator and gives "1000*1/25".
    const QStringList parts = rate.split('/');
    return QStringLiteral("1000*%1/%2").arg(parts.value(1, "1"), parts.value(0));
}

codecs::EncoderSpecPtr encoder(const QString &key)
{
    // Stops the whole run with qFatal on an unknown key, since every caller dereferences the
    // result.
    const codecs::EncoderSpecPtr spec = codecs::find_encoder(key);
    if (!spec)
        qFatal("no catalogue entry %s", qPrintable(key));
    return spec;
}

} // namespace

// Each *_data slot fills the table read by its same-named slot.
class TstSamples : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void sample_points_data();
    void sample_points();

    void complexity_scan_args();
    void parse_complexity_data();
    void parse_complexity();
    void complexity_scan_real();
    void complexity_skipped_without_ffmpeg_data();
    void complexity_skipped_without_ffmpeg();
    void complexity_choice_data();
    void complexity_choice();
    void complexity_choice_through_ffmpeg();
    void complexity_scan_failures_fall_back();

    void extract_args_data();
    void extract_args();
    void extract_real_data();
    void extract_real();
    void cut_clips_report_their_real_length_data();
    void cut_clips_report_their_real_length();
    void odd_sized_sources_are_measured_data();
    void odd_sized_sources_are_measured();
    void encode_probe_args_data();
    void encode_probe_args();
    void ffmpeg_failures_data();
    void ffmpeg_failures();

    void score_real();
    void vmaf_4k_check_real();
    void vmaf_scoring_data();
    void vmaf_scoring();
    void vmaf_4k_check_runs_once_across_threads();
    void score_output_data();
    void score_output();
    void score_pairs_frames_by_order_data();
    void score_pairs_frames_by_order();
    void score_takes_the_reference_count_it_is_given();

    void audio_estimate_data();
    void audio_estimate();
    void output_audio_estimate_data();
    void output_audio_estimate();
    void written_audio_on_windows();
    void read_written_audio_data();
    void read_written_audio();
    void container_overhead_data();
    void container_overhead();
    void log_ff();
    void run_parallel_limits_and_joins();
    void run_parallel_reraises_first_failure();
};

void TstSamples::initTestCase()
{
    // Cached tool answers are dropped after the environment is isolated, as
    // complexity_scan_failures_fall_back also does after it changes PATH.
    testkit::isolateEnvironment();
    tools::forget_cached_answers();
}

void TstSamples::init()
{
    // The 4K-model answer is remembered across calls, as vmaf_4k_check_runs_once_across_threads
    // shows; forgetting it lets each vmaf row see its own scripted answer.
    _forget_vmaf_4k_model();
}

// --------------------------------------------------------------- windows

void TstSamples::sample_points_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<SampleSet>("expected");
    // Builds 3 s windows at fractions of the duration: for 60 s, 0.12 gives a window at 7.2 s.
    auto at = [](double d, std::initializer_list<double> fs) {
        SampleSet s;
        for (double f : fs)
            s << SampleWindow{d * f, 3.0};
        return s;
    };
    // Short sources get one window from 0 (5 s long for 5 s, 6 s long for 12 s); from 12.5 s there
    // are four 3 s windows, past 60 s five, and past 300 s seven, each at fixed fractions.
    QTest::newRow("5 s: one short window") << 5.0 << SampleSet{{0.0, 5.0}};
    QTest::newRow("12 s: one 6 s window") << 12.0 << SampleSet{{0.0, 6.0}};
    QTest::newRow("12.5 s: four") << 12.5 << at(12.5, {0.12, 0.38, 0.62, 0.85});
    QTest::newRow("60 s: four") << 60.0 << at(60.0, {0.12, 0.38, 0.62, 0.85});
    QTest::newRow("60.5 s: five") << 60.5 << at(60.5, {0.08, 0.28, 0.46, 0.64, 0.85});
    QTest::newRow("300 s: five") << 300.0 << at(300.0, {0.08, 0.28, 0.46, 0.64, 0.85});
    QTest::newRow("300.5 s: seven") << 300.5 << at(300.5, {0.06, 0.20, 0.36, 0.52, 0.68, 0.84, 0.94});
}

void TstSamples::sample_points()
{
    QFETCH(double, duration);
    QFETCH(SampleSet, expected);
    const SampleSet got = _sample_points(duration);
    // The counts are compared first, so a wrong count fails before any index is read.
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        QCOMPARE(got[i].start, expected[i].start);
        QCOMPARE(got[i].length, expected[i].length);
    }
}

// ------------------------------------------------------- complexity scan

void TstSamples::complexity_scan_args()
{
    // A negative start becomes 0.000 and times print with three decimals; the scan scales to 360
    // lines, takes frame-to-frame differences with tblend, measures them with signalstats and
    // sends the output to the null muxer.
    QCOMPARE(_complexity_scan_args("/v/a.mkv", -0.4, 1.2),
             (QStringList{"-hide_banner", "-loglevel", "info", "-ss", "0.000", "-i", "/v/a.mkv", "-t", "1.200",
                          "-vf", "scale=-2:360,tblend=all_mode=difference,signalstats,metadata=print", "-an", "-f",
                          "null", "-"}));
    // mid(3, 6) picks the part from -ss to -t: 12.3456 rounds to 12.346 and 0.75 prints as 0.750.
    QCOMPARE(_complexity_scan_args("/v/a.mkv", 12.3456, 0.75).mid(3, 6),
             (QStringList{"-ss", "12.346", "-i", "/v/a.mkv", "-t", "0.750"}));
}

void TstSamples::parse_complexity_data()
{
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<double>("expected");
    // The mean covers every YAVG line, with or without the parser prefix: (2.5 + 3.5 + 6) / 3 = 4;
    // YMAX lines are ignored.
    QTest::newRow("mean of all frames")
        << QByteArray("[Parsed_metadata_3 @ 0x1] frame:0 pts:0\n[Parsed_metadata_3 @ 0x1] lavfi.signalstats.YAVG=2.5\n"
                      "[Parsed_metadata_3 @ 0x1] lavfi.signalstats.YMAX=235\n[Parsed_metadata_3 @ 0x1] lavfi.signalstats.YAVG=3.5\n"
                      "lavfi.signalstats.YAVG=6\n")
        << 4.0;
    // Text with no YAVG value gives 0.
    QTest::newRow("no numbers") << QByteArray("Output #0, null, to 'pipe:':\n") << 0.0;
    // Bytes that are not valid text around the value do not stop the number from being read.
    QTest::newRow("bad bytes around") << QByteArray("\xff\xfe lavfi.signalstats.YAVG=1.25 \xc3\n") << 1.25;
}

void TstSamples::parse_complexity()
{
    QFETCH(QByteArray, err);
    QFETCH(double, expected);
    QCOMPARE(_parse_complexity(err), expected);
}

void TstSamples::complexity_scan_real()
{
    testkit::ClipSpec still;
    still.source = QStringLiteral("color");
    // Real scans of 1.2 s from 0.2 s: the moving test pattern must score above 1 and a flat colour
    // clip below 0.1.
    const double moving = _scene_complexity_score(media_at(mainClip(), 2.0), 0.2, 1.2);
    const double flat = _scene_complexity_score(media_at(testkit::makeClip(still), 2.0), 0.2, 1.2);
    QVERIFY2(moving > 1.0, qPrintable(QString::number(moving)));
    QVERIFY2(flat < 0.1, qPrintable(QString::number(flat)));
}

void TstSamples::complexity_skipped_without_ffmpeg_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<SampleSet>("base");
    // Each row's base set is one the scan leaves alone; although the scripted ffmpeg would report
    // a high YAVG, the result must equal base with no ffmpeg call and no log line.
    const SampleSet two{{1.0, 3.0}, {6.0, 3.0}};
    QTest::newRow("12 s") << 12.0 << two;
    QTest::newRow("unknown duration") << 0.0 << two;
    QTest::newRow("single window") << 100.0 << SampleSet{{10.0, 3.0}};
    // The four windows of a short source nearly tile it: whatever the scan
    // found, a window already holds it.
    QTest::newRow("14 s, windows tile it") << 14.0 << _sample_points(14.0);
    QTest::newRow("24 s, windows tile it") << 24.0 << _sample_points(24.0);
}

void TstSamples::complexity_skipped_without_ffmpeg()
{
    QFETCH(double, duration);
    QFETCH(SampleSet, base);
    // While fake lives, ffmpeg resolves to a script in fake.binDir(), as ffmpeg_failures' logged
    // command shows; calls() returns each run's arguments joined by spaces.
    testkit::FakeTools fake;
    fake.setStderr("ffmpeg", "lavfi.signalstats.YAVG=50\n");
    LogSink log;
    QCOMPARE(_complexity_biased_points(media_at("/v/a.mkv", duration), base, log.fn()), base);
    QVERIFY(fake.calls("ffmpeg").isEmpty());
    QVERIFY(log.snapshot().isEmpty());
}

void TstSamples::complexity_choice_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<SampleSet>("base");
    QTest::addColumn<QString>("scores");  // one per candidate, in call order
    QTest::addColumn<SampleSet>("expected");
    QTest::addColumn<QStringList>("log");

    // 120 s: candidates at 5, 15, ..., 115; base windows at 9.6, 33.6, 55.2, 76.8, 102.
    const SampleSet base = _sample_points(120.0);
    // The ninth candidate, at 85 s, scores highest with 7.5; it lies 8.2 s from the 76.8 window
    // and 17 s from 102, so 76.8 is the window replaced.
    QTest::newRow("busiest replaces the nearest window")
        << 120.0 << base << "1 2 1 1 1 2 1 1 7.5 1 1 1"
        << SampleSet{{9.6, 3.0}, {33.6, 3.0}, {55.2, 3.0}, {85.0, 3.0}, {102.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 85.0s (score 7.50) added to the sample set, replacing the "
                       "window @ 76.8s so the toughest scene drives the quality choice"};
    // Two candidates score 3.25, and the first, at 15 s, wins; it replaces its nearest window,
    // 9.6.
    QTest::newRow("tie: earliest wins")
        << 120.0 << base << "1 3.25 1 1 1 1 1 1 3.25 1 1 1"
        << SampleSet{{15.0, 3.0}, {33.6, 3.0}, {55.2, 3.0}, {76.8, 3.0}, {102.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 15.0s (score 3.25) added to the sample set, replacing the "
                       "window @ 9.6s so the toughest scene drives the quality choice"};
    // The best candidate, 35 s, lies 1.4 s after the window at 33.6, so the set is kept and the
    // log says so.
    QTest::newRow("already sampled")
        << 120.0 << base << "1 1 1 9 1 1 1 1 1 1 1 1" << base
        << QStringList{"complexity scan: hardest scene @ 35.0s is already sampled -- no change"};
    // A candidate up to 3 s after a 3 s window's start counts as sampled: 5 − 2.1 = 2.9 and 5 −
    // 2.0 = 3.0 both pass, while 5 − 1.9 = 3.1 in the next rows moves the window.
    QTest::newRow("2.9 s away counts as sampled")
        << 120.0 << SampleSet{{2.1, 3.0}, {60.0, 3.0}} << "4 1 1 1 1 1 1 1 1 1 1 1"
        << SampleSet{{2.1, 3.0}, {60.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 5.0s is already sampled -- no change"};
    QTest::newRow("exactly 3 s away counts as sampled")
        << 120.0 << SampleSet{{2.0, 3.0}, {60.0, 3.0}} << "4 1 1 1 1 1 1 1 1 1 1 1"
        << SampleSet{{2.0, 3.0}, {60.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 5.0s is already sampled -- no change"};
    QTest::newRow("3.1 s away is moved")
        << 120.0 << SampleSet{{1.9, 3.0}, {60.0, 3.0}} << "4 1 1 1 1 1 1 1 1 1 1 1"
        << SampleSet{{5.0, 3.0}, {60.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 5.0s (score 4.00) added to the sample set, replacing the "
                       "window @ 1.9s so the toughest scene drives the quality choice"};
    // A 1 s window at 3.9 still holds the candidate at 5, 1.1 s later, because the scan's 1.2 s
    // width is used when the window is shorter.
    QTest::newRow("short window uses the scan width")
        << 120.0 << SampleSet{{3.9, 1.0}, {60.0, 3.0}} << "4 1 1 1 1 1 1 1 1 1 1 1"
        << SampleSet{{3.9, 1.0}, {60.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 5.0s is already sampled -- no change"};
    // The windows at 55 and 75 are both 10 s from 65; the first in the list moves, and the set
    // stays ordered by start.
    QTest::newRow("equidistant: first window moves, order kept by start")
        << 120.0 << SampleSet{{55.0, 3.0}, {75.0, 2.0}} << "1 1 1 1 1 1 5 1 1 1 1 1"
        << SampleSet{{65.0, 3.0}, {75.0, 2.0}}
        << QStringList{"complexity scan: hardest scene @ 65.0s (score 5.00) added to the sample set, replacing the "
                       "window @ 55.0s so the toughest scene drives the quality choice"};
    // 115 replaces the nearest window, 90, and the moved window keeps its place in start order.
    QTest::newRow("moved window sorted into place")
        << 120.0 << SampleSet{{30.0, 3.0}, {90.0, 3.0}} << "1 1 1 1 1 1 1 1 1 1 1 6"
        << SampleSet{{30.0, 3.0}, {115.0, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 115.0s (score 6.00) added to the sample set, replacing the "
                       "window @ 90.0s so the toughest scene drives the quality choice"};
    // When every score is 0 nothing stands out: base comes back unchanged and nothing is logged.
    QTest::newRow("every candidate scores 0") << 120.0 << base << "0 0 0 0 0 0 0 0 0 0 0 0" << base << QStringList{};
    // 30 s: windows at 3.6, 11.4, 18.6 and 25.5 hold every candidate but the
    // last (28.75 s), so all twelve are still scanned.
    QTest::newRow("30 s: one candidate out of reach")
        << 30.0 << _sample_points(30.0) << "1 1 1 1 1 1 1 1 1 1 1 6"
        << SampleSet{{3.6, 3.0}, {11.4, 3.0}, {18.6, 3.0}, {28.75, 3.0}}
        << QStringList{"complexity scan: hardest scene @ 28.8s (score 6.00) added to the sample set, replacing the "
                       "window @ 25.5s so the toughest scene drives the quality choice"};
}

void TstSamples::complexity_choice()
{
    QFETCH(double, duration);
    QFETCH(SampleSet, base);
    QFETCH(QString, scores);
    QFETCH(SampleSet, expected);
    QFETCH(QStringList, log);
    // scores holds one entry per call; the callback returns the entry at the number of calls made
    // so far, so here scores follow call order.
    const QStringList perCall = scores.split(QLatin1Char(' '));
    QList<SampleWindow> asked;
    LogSink sink;
    // This form takes a duration and a scoring function rather than media, so no ffmpeg runs at
    // all.
    const SampleSet got = _complexity_biased_points_by(
        duration, base,
        [&](double start, double length) {
            asked << SampleWindow{start, length};
            return perCall.value(asked.size() - 1).toDouble();
        },
        sink.fn());
    QCOMPARE(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i) {
        // Starts are compared with qFuzzyCompare because a moved window comes from the candidate
        // arithmetic: 120 × (8 + 0.5) / 12 = 85.
        QVERIFY2(qFuzzyCompare(got[i].start, expected[i].start), qPrintable(QString::number(got[i].start)));
        QCOMPARE(got[i].length, expected[i].length);
    }
    QCOMPARE(sink.snapshot(), log);

    // All twelve candidates, in order, each 1.2 s long, however early a
    // high score turns up.
    QCOMPARE(asked.size(), 12);
    for (int i = 0; i < 12; ++i) {
        // Candidate i starts at duration × (i + 0.5) / 12: for 120 s, i = 0 gives 5 s and i = 11
        // gives 115 s.
        QVERIFY(qFuzzyCompare(asked[i].start, duration * (i + 0.5) / 12));
        QCOMPARE(asked[i].length, 1.2);
    }
}

void TstSamples::complexity_choice_through_ffmpeg()
{
    // The scan's own runs: one per candidate, each read for its YAVG values.
    // Candidates may run at once, so each score follows its window's start
    // (5, 15, ... 115 s), not the order of the calls.
    testkit::FakeTools fake;
    // The script skips arguments up to -ss, keeps the whole seconds of its value and takes (start
    // − 5) / 10 as the score index, so 85 s reads 7; it prints YAVG 7 and 7.5, whose mean, 7.25,
    // is the score that gets logged.
    fake.setScript("ffmpeg", QStringLiteral("scores=(1 2 1 1 1 2 1 1 7 1 1 1)\n"
                                            "while [ \"$1\" != -ss ]; do shift; done\n"
                                            "start=${2%%.*}\n"
                                            "v=${scores[$(((start-5)/10))]}\n"
                                            "echo \"[Parsed_metadata_3 @ 0x1] lavfi.signalstats.YAVG=$v\" >&2\n"
                                            "echo \"[Parsed_metadata_3 @ 0x1] lavfi.signalstats.YAVG=$v.5\" >&2\n"
                                            "exit 0\n"));
    LogSink sink;
    // Goes through the real scan path against the script: five windows stay, and the fourth moves
    // to 85.
    const SampleSet got = _complexity_biased_points(media_at("/v/src.mkv", 120.0), _sample_points(120.0), sink.fn());
    QCOMPARE(got.size(), 5);
    QCOMPARE(got[3].start, 85.0);
    QCOMPARE(sink.snapshot(),
             QStringList{"complexity scan: hardest scene @ 85.0s (score 7.25) added to the sample set, replacing the "
                         "window @ 76.8s so the toughest scene drives the quality choice"});
    QStringList calls = fake.calls("ffmpeg");
    QStringList expected;
    for (int i = 0; i < 12; ++i)
        expected << _complexity_scan_args("/v/src.mkv", 120.0 * (i + 0.5) / 12, 1.2).join(' ');
    // Sorting both lists compares the sets of calls without depending on the order in which the
    // threads ran them.
    calls.sort();
    expected.sort();
    QCOMPARE(calls, expected);
}

void TstSamples::complexity_scan_failures_fall_back()
{
    // No ffmpeg anywhere: every candidate fails, scores 0, and says why.
    const QByteArray oldPath = qgetenv("PATH");
    // PATH points at an empty directory so no ffmpeg can be found, and cached answers are dropped
    // so the lookup sees the new PATH.
    const QString empty = scratch("empty-bin");
    QDir().mkpath(empty);
    qputenv("PATH", empty.toUtf8());
    tools::forget_cached_answers();
    // The guard restores PATH and clears the cache again on every way out of the slot, including
    // the early return of a failed QCOMPARE.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", oldPath);
        tools::forget_cached_answers();
    });
    LogSink sink;
    const SampleSet base = _sample_points(120.0);
    QCOMPARE(_complexity_biased_points(media_at("/v/src.mkv", 120.0), base, sink.fn()), base);
    const QStringList lines = sink.snapshot();
    // One failure line per candidate, twelve in all, each naming the reason, while the base set
    // comes back unchanged.
    QCOMPARE(lines.size(), 12);
    QCOMPARE(lines.first(), QStringLiteral("complexity scan probe failed (ignored): FFmpeg was not found. Place ffmpeg "
                                           "(and ffprobe) in a 'bin' folder next to the app, or install it on your "
                                           "system PATH."));
    // Without a log callback it stays silent and still answers.
    QCOMPARE(_scene_complexity_score(media_at("/v/src.mkv", 120.0), 1.0, 1.2), 0.0);
}

// ------------------------------------------------------------ extraction

void TstSamples::extract_args_data()
{
    // Each row gives the optional inputs of _extract_sample_args, together with the expected
    // arguments between the stream map and -c:v, the output pixel format and the seek arguments
    // before -t.
    QTest::addColumn<std::optional<int>>("maxHeight");
    QTest::addColumn<std::optional<QString>>("srcPix");
    QTest::addColumn<std::optional<double>>("srcFps");
    QTest::addColumn<bool>("forceCfr");
    QTest::addColumn<std::optional<probe::EncodePlan>>("plan");
    QTest::addColumn<QStringList>("middle");  // between "0:v:0" and "-c:v"
    QTest::addColumn<QString>("pix");
    QTest::addColumn<double>("start");
    QTest::addColumn<QStringList>("seek");

    using OI = std::optional<int>;
    using OS = std::optional<QString>;
    using OD = std::optional<double>;
    using OP = std::optional<probe::EncodePlan>;
    // capped carries its own scale filter, while uncapped has no cap_vf, so a height cap still
    // applies with it.
    probe::EncodePlan capped;
    capped.cap_vf = QStringLiteral("scale=min(3840\\,iw):-2");
    probe::EncodePlan uncapped;
    uncapped.force_even = true;

    // 29.97 fps passes untouched, and a start of 12.3456 seeks as 12.346.
    QTest::newRow("plain") << OI() << OS() << OD(29.97) << false << OP() << QStringList{} << "yuv420p" << 12.3456 << QStringList{"-ss", "12.346"};
    QTest::newRow("height cap") << OI(1080) << OS() << OD() << false << OP()
                                << QStringList{"-vf", "scale=-2:min(1080\\,ih):flags=bicubic"} << "yuv420p" << 12.3456 << QStringList{"-ss", "12.346"};
    QTest::newRow("240 fps is not retimed") << OI() << OS() << OD(240.0) << false << OP() << QStringList{} << "yuv420p" << 12.3456 << QStringList{"-ss", "12.346"};
    // 480 fps is above 240, so timestamps are stretched by 480 / 240 = 2 and the rate is set to
    // 240; the height cap follows in the same -vf chain, cfr adds -fps_mode cfr, and the source's
    // 10-bit format replaces yuv420p.
    QTest::newRow("480 fps, cap, cfr, 10-bit source")
        << OI(1440) << OS("yuv422p10le") << OD(480.0) << true << OP()
        << QStringList{"-vf", "setpts=2.000000*PTS,scale=-2:min(1440\\,ih):flags=bicubic", "-r", "240.000000",
                       "-fps_mode", "cfr"}
        << "yuv422p10le" << 12.3456 << QStringList{"-ss", "12.346"};
    // 299.97 fps gives the factor 299.97 / 240 = 1.249875, and the plan's cap_vf replaces the 1080
    // height cap.
    QTest::newRow("plan's cap wins over the height")
        << OI(1080) << OS() << OD(299.97) << false << OP(capped)
        << QStringList{"-vf", "setpts=1.249875*PTS,scale=min(3840\\,iw):-2", "-r", "240.000000"} << "yuv420p" << 12.3456 << QStringList{"-ss", "12.346"};
    // A plan without cap_vf leaves the 720 height cap in place, and force_even adds no argument of
    // its own here.
    QTest::newRow("plan without cap keeps the height")
        << OI(720) << OS() << OD() << true << OP(uncapped)
        << QStringList{"-vf", "scale=-2:min(720\\,ih):flags=bicubic", "-fps_mode", "cfr"} << "yuv420p" << 12.3456 << QStringList{"-ss", "12.346"};
    // Seeking to the very start can fail on some AVI files and leave ffmpeg
    // past the first key frame; a window at 0 is read from the start instead.
    QTest::newRow("window at the start seeks nowhere")
        << OI() << OS() << OD(25.0) << false << OP() << QStringList{} << "yuv420p" << 0.0 << QStringList{};
}

void TstSamples::extract_args()
{
    QFETCH(std::optional<int>, maxHeight);
    QFETCH(std::optional<QString>, srcPix);
    QFETCH(std::optional<double>, srcFps);
    QFETCH(bool, forceCfr);
    QFETCH(std::optional<probe::EncodePlan>, plan);
    QFETCH(QStringList, middle);
    QFETCH(QString, pix);
    QFETCH(double, start);
    QFETCH(QStringList, seek);
    // Every row shares this frame: a seek before -i, -t 3.000 as the input length, audio,
    // subtitles and data dropped, only the first video stream mapped, and FFV1 level 3 intra-only
    // (-g 1) with 16 slices and slice checksums.
    const QStringList expected = QStringList{"-y", "-hide_banner", "-loglevel", "info"} + seek
                                 + QStringList{"-t", "3.000", "-i", "/v/src.mov", "-an", "-sn", "-dn", "-map", "0:v:0"}
                                 + middle
                                 + QStringList{"-c:v", "ffv1", "-level", "3", "-coder", "0", "-context", "0", "-g",
                                               "1", "-slices", "16", "-slicecrc", "1", "-pix_fmt", pix, "/t/ref.mkv"};
    QCOMPARE(_extract_sample_args("/v/src.mov", start, 3.0, "yuv420p", "/t/ref.mkv", maxHeight, srcPix, srcFps,
                                  forceCfr, plan),
             expected);
}

void TstSamples::extract_real_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("length");
    QTest::addColumn<std::optional<int>>("maxHeight");
    QTest::addColumn<std::optional<QString>>("srcPix");
    QTest::addColumn<std::optional<double>>("srcFps");
    QTest::addColumn<QString>("size");
    QTest::addColumn<QString>("rate");
    QTest::addColumn<int>("frames");
    QTest::addColumn<QString>("pix");

    // fast is 1 s at 480 fps; odd is FFV1 scaled to 161x91, which keeps its odd size.
    testkit::ClipSpec fast;
    fast.rate = QStringLiteral("480");
    fast.seconds = 1.0;
    testkit::ClipSpec odd;
    odd.videoCodec = QStringLiteral("ffv1");
    odd.extraVideoFilter = QStringLiteral("scale=161:91");
    odd.seconds = 1.0;
    // FFV1 refuses 16 slices on this frame in 4:2:0 (a screen recording's
    // size); the cut must still succeed.
    testkit::ClipSpec unsliceable;
    unsliceable.videoCodec = QStringLiteral("ffv1");
    unsliceable.extraVideoFilter = QStringLiteral("scale=274:269");
    unsliceable.seconds = 0.4;
    // The clips are made once in the data slot and shared by the rows.
    const QString fastClip = testkit::makeClip(fast);
    const QString oddClip = testkit::makeClip(odd);
    const QString unsliceableClip = testkit::makeClip(unsliceable);
    using OI = std::optional<int>;
    using OS = std::optional<QString>;
    using OD = std::optional<double>;

    // 0.5 s of 480 fps is 240 frames; retimed they play for 1 s at 240 fps.
    QTest::newRow("480 fps retimed, every frame kept")
        << fastClip << 0.0 << 0.5 << OI() << OS() << OD(480.0) << "160x90" << "240/1" << 240 << "yuv420p";
    // 0.4 s at 25 fps from 0.2 s is 10 frames, and the odd size survives the cut.
    QTest::newRow("odd size kept") << oddClip << 0.2 << 0.4 << OI() << OS() << OD(25.0) << "161x91" << "25/1" << 10
                                   << "yuv420p";
    // Capped at 60 lines, 161x91 scales to 161 × 60 / 91 ≈ 106.2 and comes out 106 wide, an even
    // width.
    QTest::newRow("odd size capped to an even width")
        << oddClip << 0.0 << 0.4 << OI(60) << OS() << OD(25.0) << "106x60" << "25/1" << 10 << "yuv420p";
    // 0.2 s at 25 fps is 5 frames, cut although 16 slices do not fit this frame.
    QTest::newRow("frame too odd for 16 slices")
        << unsliceableClip << 0.0 << 0.2 << OI() << OS() << OD(25.0) << "274x269" << "25/1" << 5 << "yuv420p";
    // srcPix yuv420p10le replaces the yuv420p that was asked for.
    QTest::newRow("source pixel format kept")
        << mainClip() << 0.0 << 0.2 << OI() << OS("yuv420p10le") << OD(25.0) << "160x90" << "25/1" << 5
        << "yuv420p10le";
}

void TstSamples::extract_real()
{
    QFETCH(QString, source);
    QFETCH(double, start);
    QFETCH(double, length);
    QFETCH(std::optional<int>, maxHeight);
    QFETCH(std::optional<QString>, srcPix);
    QFETCH(std::optional<double>, srcFps);
    QFETCH(QString, size);
    QFETCH(QString, rate);
    QFETCH(int, frames);
    QFETCH(QString, pix);

    // The output is named after the row tag, with spaces and commas turned into underscores, so
    // rows never share a file; the earlier file is removed so that exists() proves this run wrote
    // it.
    const QString out = scratch(QStringLiteral("ref_%1.mkv").arg(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_').replace(',', '_')));
    QFile::remove(out);
    LogSink log;
    _extract_sample(source, start, length, "yuv420p", out, log.fn(), maxHeight, srcPix, srcFps);
    QVERIFY(QFileInfo::exists(out));
    // The first log line is the mirrored command: "$ ", the ffmpeg path, then the arguments.
    QVERIFY(log.snapshot().value(0).startsWith(QStringLiteral("$ ") + tools::ffmpeg_path() + QStringLiteral(" -y -hide_banner")));

    // Every fact is read back from the written file with ffprobe instead of being taken from the
    // arguments.
    const StreamFacts f = stream_facts(out);
    QCOMPARE(f.codec, QStringLiteral("ffv1"));
    QCOMPARE(QStringLiteral("%1x%2").arg(f.width).arg(f.height), size);
    QCOMPARE(f.rate, rate);
    QCOMPARE(f.pix_fmt, pix);
    QCOMPARE(f.frames, frames);
    QCOMPARE(f.key_frames, f.frames);  // intra-only
}

// --------------------------------------------------------- probe encodes

void TstSamples::encode_probe_args_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("p");
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<std::optional<int>>("scaleHeight");
    QTest::addColumn<std::optional<int>>("maxrate");
    QTest::addColumn<QStringList>("expected");
    // svt_av1 maps to libsvtav1 with preset 6 and tune=0; the scale goes into -vf and the ceiling
    // into -svtav1-params as mbr=1500k.
    QTest::newRow("svt, scaled, ceiling")
        << "svt_av1" << 30 << false << std::optional<int>(720) << std::optional<int>(1500)
        << QStringList{"-y", "-hide_banner", "-loglevel", "info", "-i", "/t/ref.mkv", "-an", "-vf",
                       "scale=-2:min(720\\,ih)", "-c:v", "libsvtav1", "-pix_fmt", "yuv420p", "-crf", "30",
                       "-preset", "6", "-svtav1-params", "tune=0:mbr=1500k", "/t/p30.mkv"};
    // x265 in 10-bit uses yuv420p10le and the hvc1 tag, with preset medium and no -vf when there
    // is no scale.
    QTest::newRow("x265 10-bit, no scale")
        << "hevc_x265" << 28 << true << std::optional<int>() << std::optional<int>()
        << QStringList{"-y", "-hide_banner", "-loglevel", "info", "-i", "/t/ref.mkv", "-an", "-c:v", "libx265",
                       "-pix_fmt", "yuv420p10le", "-tag:v", "hvc1", "-crf", "28", "-preset", "medium", "/t/p30.mkv"};
}

void TstSamples::encode_probe_args()
{
    QFETCH(QString, key);
    QFETCH(int, p);
    QFETCH(bool, tenBit);
    QFETCH(std::optional<int>, scaleHeight);
    QFETCH(std::optional<int>, maxrate);
    QFETCH(QStringList, expected);
    QCOMPARE(_encode_probe_args("/t/ref.mkv", *encoder(key), p, tenBit, "/t/p30.mkv", scaleHeight, maxrate), expected);
}

void TstSamples::ffmpeg_failures_data()
{
    QTest::addColumn<QString>("step");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("writesOutput");
    QTest::addColumn<QString>("message");  // empty: succeeds
    // tail is 397 x characters then END, 400 characters; the script prints 200 y characters first,
    // so a message holding just tail shows that the text was cut to its last 400 characters.
    const QString tail = QString(400 - 3, QLatin1Char('x')) + QStringLiteral("END");
    // A non-zero exit fails, and so does exit 0 with nothing written; each step has its own
    // message prefix.
    QTest::newRow("extract: exit 1") << "extract" << 1 << true << QStringLiteral("Sample extraction failed: ") + tail;
    QTest::newRow("extract: no output") << "extract" << 0 << false << QStringLiteral("Sample extraction failed: ") + tail;
    QTest::newRow("extract: fine") << "extract" << 0 << true << QString();
    QTest::newRow("probe: exit 1") << "probe" << 1 << true << QStringLiteral("Probe encode failed: ") + tail;
    QTest::newRow("probe: no output") << "probe" << 0 << false << QStringLiteral("Probe encode failed: ") + tail;
    QTest::newRow("probe: fine") << "probe" << 0 << true << QString();
}

void TstSamples::ffmpeg_failures()
{
    QFETCH(QString, step);
    QFETCH(int, exitCode);
    QFETCH(bool, writesOutput);
    QFETCH(QString, message);
    testkit::FakeTools fake;
    // 600 characters of standard error; only the last 400 reach the message.
    fake.setScript("ffmpeg", QStringLiteral("printf 'y%.0s' {1..200} >&2\nprintf 'x%.0s' {1..397} >&2\nprintf 'END' >&2\n"
                                            "%1\nexit %2\n")
                                 .arg(writesOutput ? QStringLiteral("printf '1234567' > \"${@: -1}\"") : QString())
                                 .arg(exitCode));
    const QString out = scratch(QStringLiteral("fail_out.mkv"));
    QFile::remove(out);
    LogSink log;
    try {
        if (step == QLatin1String("extract")) {
            // _extract_sample throws Failure on error, so reaching the next check means it
            // returned.
            _extract_sample("/v/src.mkv", 1.0, 3.0, "yuv420p", out, log.fn());
        } else {
            // The effort asked for does not matter: probes run at "balanced".
            QCOMPARE(_encode_probe("/t/ref.mkv", *encoder("svt_av1"), 40, jobs::Effort::MAX, false, out, std::nullopt,
                                   std::nullopt, log.fn()),
                     qint64(7));
            // The recorded call shows -crf 40, preset 6 and tune=0 with no mbr, since no ceiling
            // was given.
            QVERIFY(fake.calls("ffmpeg").value(0).contains(" -crf 40 -preset 6 -svtav1-params tune=0 "));
        }
        // Reached only when nothing was thrown, so a row that expects a message fails here.
        QVERIFY2(message.isEmpty(), "expected a failure");
    } catch (const Failure &f) {
        QCOMPARE(f.message(), message);
    }
    // Mirrored whether it worked or not.
    const QStringList lines = log.snapshot();
    // Two lines, the command and stderr: the script prints its characters without newlines, so
    // stderr is a single line ending in xEND.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines[0].startsWith(QStringLiteral("$ ") + fake.binDir() + QStringLiteral("/ffmpeg -y -hide_banner")));
    QVERIFY(lines[1].endsWith(QStringLiteral("xEND")));
}

// --------------------------------------------------------------- scoring

void TstSamples::score_real()
{
    // A lossless reference, a heavily compressed probe of it, and three
    // scores measured in parallel as the ladder build does.
    const QString ref = scratch("score_ref.mkv");
    const QString probeOut = scratch("score_probe.mkv");
    LogSink log;
    _extract_sample(mainClip(), 0.0, 1.0, "yuv420p", ref, log.fn());
    const qint64 bytes = _encode_probe(ref, *encoder("svt_av1"), 55, jobs::Effort::BALANCED, false, probeOut, std::nullopt,
                                       std::nullopt, log.fn());
    // The probe at CQ 55 must be non-empty and smaller than the lossless reference it came from.
    QVERIFY(bytes > 0);
    QVERIFY(bytes < QFileInfo(ref).size());

    // Starting at −1 makes a score that was never set fail the checks below.
    double self = -1, selfScaled = -1, compressed = -1;
    // Three scores run at once: the reference against itself, the same at scoring height 60, and
    // the compressed probe with reference height 90; run_parallel returns only after all three
    // have finished.
    run_parallel({[&] { self = _score(ref, ref, false, log.fn()); },
                  [&] { selfScaled = _score(ref, ref, false, log.fn(), true, 60); },
                  [&] { compressed = _score(ref, probeOut, false, log.fn(), true, std::nullopt, 90); }});
    QVERIFY2(self > 0.999, qPrintable(QString::number(self)));
    QVERIFY2(selfScaled > 0.999, qPrintable(QString::number(selfScaled)));
    QVERIFY2(compressed > 0.2 && compressed < 0.98, qPrintable(QString::number(compressed)));

    const QStringList lines = log.snapshot();
    // Each score logs its command with -filter_complex, and only the 60-line score scales the
    // reference to 60 lines before ssim.
    QCOMPARE(lines.filter(QRegularExpression("^\\$ .* -filter_complex ")).size(), 3);
    QCOMPARE(lines.filter(QStringLiteral("scale=-2:min(60\\,ih):flags=bicubic[r1];[d2][r1]ssim")).size(), 1);
}

void TstSamples::vmaf_4k_check_real()
{
    // This ffmpeg has no libvmaf, so the check answers "unavailable"; only a
    // comparison at 1440 lines or more asks it, and it warns once.
    if (tools::has_libvmaf())
        QSKIP("this ffmpeg has libvmaf; the fake-ffmpeg cases cover the missing model");
    LogSink log;
    // The plain VMAF filter, with _vmaf_threads() threads, is what every height gets while the 4K
    // model is missing.
    const QString plain = QStringLiteral("libvmaf=n_threads=%1:pool=harmonic_mean:n_subsample=3").arg(_vmaf_threads());
    // 1080 is below 1440, so no check runs and nothing is logged.
    QCOMPARE(_metric_filter(true, true, 1080, log.fn()), plain);
    QVERIFY(log.snapshot().isEmpty());
    // 1440 and 2160 need the check, which fails once and warns once; the later calls, and
    // _probe_vmaf_4k_model itself, reuse that answer without a second warning.
    QCOMPARE(_metric_filter(true, true, 1440, log.fn()), plain);
    QCOMPARE(_metric_filter(true, true, 2160, log.fn()), plain);
    QCOMPARE(_probe_vmaf_4k_model(log.fn()), false);
    QCOMPARE(log.snapshot(),
             QStringList{QStringLiteral("technical warning: libvmaf 4K model (vmaf_4k_v0.6.1) is not available on "
                                        "this build \u2014 falling back to the default VMAF model for all comparisons "
                                        "(scores on >1440p content may run a little optimistic).")});
}

void TstSamples::vmaf_scoring_data()
{
    // checkExit is the exit code of the scripted 4K check, checked says whether that check must
    // run, and warned says whether its warning must be logged.
    QTest::addColumn<int>("checkExit");
    QTest::addColumn<bool>("fast");
    QTest::addColumn<std::optional<int>>("scoreHeight");
    QTest::addColumn<std::optional<int>>("refHeight");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("options");  // after n_threads
    QTest::addColumn<bool>("warned");
    using OI = std::optional<int>;
    // A scoring height of 1080 keeps the plain model even with a 2160 reference; fast adds
    // n_subsample=3.
    QTest::newRow("1080 fast") << 0 << true << OI(1080) << OI(2160) << false << "pool=harmonic_mean:n_subsample=3" << false;
    // A 1440 scoring height runs the check: exit 0 adds the 4K model option, while exit 1 leaves
    // it out and logs the warning.
    QTest::newRow("1440 with the 4K model")
        << 0 << true << OI(1440) << OI() << true << "pool=harmonic_mean:model=version=vmaf_4k_v0.6.1:n_subsample=3" << false;
    QTest::newRow("1440 without the 4K model")
        << 1 << true << OI(1440) << OI() << true << "pool=harmonic_mean:n_subsample=3" << true;
    // With no scoring height the reference height decides, and 2160 asks for the model; without
    // fast there is no n_subsample.
    QTest::newRow("reference height picks the model, full scoring")
        << 0 << false << OI() << OI(2160) << true << "pool=harmonic_mean:model=version=vmaf_4k_v0.6.1" << false;
    // 1439 is under the threshold, so the check never runs, although it would fail here.
    QTest::newRow("1439 never asks") << 1 << false << OI() << OI(1439) << false << "pool=harmonic_mean" << false;
}

void TstSamples::vmaf_scoring()
{
    QFETCH(int, checkExit);
    QFETCH(bool, fast);
    QFETCH(std::optional<int>, scoreHeight);
    QFETCH(std::optional<int>, refHeight);
    QFETCH(bool, checked);
    QFETCH(QString, options);
    QFETCH(bool, warned);
    testkit::FakeTools fake;
    // What an ffmpeg with libvmaf prints; the 4K check is the call with -lavfi.
    fake.setScript("ffmpeg", QStringLiteral("for a in \"$@\"; do [ \"$a\" = -lavfi ] && exit %1; done\n"
                                            "echo 'frame=   25 fps=0.0 q=-0.0 Lsize=N/A time=00:00:01.00' >&2\n"
                                            "echo '[Parsed_libvmaf_6 @ 0x55d1] VMAF score: 87.654321' >&2\n"
                                            "exit 0\n")
                                 .arg(checkExit));
    LogSink log;
    const double score = _score("/t/ref.mkv", "/t/enc.mkv", true, log.fn(), fast, scoreHeight, refHeight);
    QCOMPARE(score, 87.654321);

    const QString metric = QStringLiteral("libvmaf=n_threads=%1:").arg(_vmaf_threads()) + options;
    // The fake ffprobe counts nothing, so the frames are paired by timestamps.
    const QString graph = _score_filter_graph(metric, scoreHeight, FramePairing{false, {}});
    QStringList calls = fake.calls("ffmpeg");
    // When the check ran it is the first recorded call, and scoring is the second.
    QCOMPARE(calls.size(), checked ? 2 : 1);
    if (checked)
        QCOMPARE(calls.takeFirst(), _vmaf_4k_check_args().join(' '));
    QCOMPARE(calls.first(), _score_args("/t/enc.mkv", "/t/ref.mkv", graph).join(' '));
    QCOMPARE(log.snapshot().filter("technical warning: libvmaf 4K model").size(), warned ? 1 : 0);
}

void TstSamples::vmaf_4k_check_runs_once_across_threads()
{
    testkit::FakeTools fake;
    // Each check sleeps 0.3 s and then fails, so the tasks overlap while it runs.
    fake.setScript("ffmpeg", QStringLiteral("sleep 0.3\nexit 1\n"));
    LogSink log;
    QList<std::function<void()>> tasks;
    std::atomic<int> with_model{0};
    // Four tasks ask for a 2160 metric at once, twice over; one ffmpeg call and one warning across
    // all eight show the answer is shared between threads and kept afterwards.
    for (int i = 0; i < 4; ++i)
        tasks << [&] {
            if (_metric_filter(true, true, 2160, log.fn()).contains("model="))
                ++with_model;
        };
    run_parallel(tasks);
    run_parallel(tasks);
    QCOMPARE(with_model.load(), 0);
    QCOMPARE(fake.calls("ffmpeg").size(), 1);
    QCOMPARE(log.snapshot().size(), 1);
    QVERIFY(log.snapshot().first().startsWith("technical warning: libvmaf 4K model"));
}

void TstSamples::score_output_data()
{
    QTest::addColumn<bool>("vmaf");
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("detail");  // set when scoring fails
    // The SSIM All value is read although ffmpeg exited 1, and the progress text before the \r on
    // the same line does not hide it.
    QTest::newRow("ssim score despite exit 1")
        << false
        << QByteArray("frame=   25 fps=0.0\r[Parsed_ssim_6 @ 0x5] SSIM Y:0.951 (13.1) U:0.97 V:0.98 All:0.960000 (14.0)\n"
                      "Error closing output\n")
        << 1 << 0.96 << QString();
    // Only the first VMAF score counts, and a missing blank after the colon still parses.
    QTest::newRow("first VMAF score wins")
        << true << QByteArray("VMAF score: 91.5\nVMAF score:  12.0\n") << 0 << 91.5 << QString();
    QTest::newRow("VMAF score without blank") << true << QByteArray("[x] VMAF score:77\n") << 0 << 77.0 << QString();
    // With no score, the message names the last line that is neither blank nor a frame= progress
    // line, trimmed of spaces.
    QTest::newRow("last meaningful line")
        << false
        << QByteArray("Input #0, matroska\n  Error while filtering: Invalid argument  \nframe=   12 fps=0.0 q=-0.0\n"
                      "   frame=   13\n   \n")
        << 1 << 0.0 << QStringLiteral("Error while filtering: Invalid argument");
    // Progress lines alone, or no text at all, give "no score produced".
    QTest::newRow("only progress lines") << false << QByteArray("frame=  1\rframe=  2\r\n") << 1 << 0.0
                                         << QStringLiteral("no score produced");
    QTest::newRow("nothing at all") << true << QByteArray() << 0 << 0.0 << QStringLiteral("no score produced");
}

void TstSamples::score_output()
{
    QFETCH(bool, vmaf);
    QFETCH(QByteArray, err);
    QFETCH(int, exitCode);
    QFETCH(double, score);
    QFETCH(QString, detail);
    testkit::FakeTools fake;
    fake.setStderr("ffmpeg", err);
    fake.setExit("ffmpeg", exitCode);
    try {
        // An empty log callback is passed; with scoring height 1080 the VMAF rows expect the plain
        // metric in the failure text.
        QCOMPARE(_score("/t/ref.mkv", "/t/enc.mkv", vmaf, {}, true, 1080), score);
        QVERIFY2(detail.isEmpty(), "expected a failure");
    } catch (const Failure &f) {
        const QString metric = vmaf ? _metric_filter(true, true, 1080) : QStringLiteral("ssim");
        QCOMPARE(f.message(), QStringLiteral("Quality scoring failed (%1): %2").arg(metric, detail));
    }
}

void TstSamples::score_pairs_frames_by_order_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<QString>("render");  // video filter of the render, applied to the reference
    QTest::addColumn<double>("lowest");   // the score lies in [lowest, highest)
    QTest::addColumn<double>("highest");
    QTest::addColumn<QString>("counts");  // the logged counts when they differ, else empty

    // Frame periods that are no whole number of milliseconds, and one that
    // is; 1.5 s holds 36, 45 and 38 frames.
    const QList<QPair<QString, int>> rates = {{"24000/1001", 36}, {"30000/1001", 45}, {"25", 38}};
    // Each rate gets three rows: a faithful copy must score about 1, a copy shifted by one frame
    // below 0.9, and one missing its last frame between 0.97 and 0.99 with both counts logged.
    for (const auto &[rate, frames] : rates) {
        const QByteArray name = rate.toLatin1();
        QTest::newRow(name + " faithful") << rate << QString() << 0.99 << 1.01 << QString();
        // trim drops the first frame and tpad clones the last to keep the count, so every frame
        // meets its neighbour.
        QTest::newRow(name + " shifted by one frame")
            << rate << "trim=start_frame=1,tpad=stop=1:stop_mode=clone" << 0.0 << 0.9 << QString();
        // Counts differ: timestamps on the output's grid still pair every
        // frame with its own; only the missing last one scores low.
        QTest::newRow(name + " last frame dropped")
            << rate << QStringLiteral("trim=end_frame=%1").arg(frames - 1) << 0.97 << 0.99
            << QStringLiteral("(encode %1, reference %2)").arg(frames - 1).arg(frames);
    }
}

void TstSamples::score_pairs_frames_by_order()
{
    QFETCH(QString, rate);
    QFETCH(QString, render);
    QFETCH(double, lowest);
    QFETCH(double, highest);
    QFETCH(QString, counts);

    // Frames that change a lot from one to the next, so a frame scored
    // against its neighbour scores low.
    testkit::ClipSpec spec;
    spec.rate = rate;
    spec.seconds = 1.5;
    spec.videoCodec = QStringLiteral("ffv1");
    spec.extraVideoFilter = QStringLiteral("noise=alls=40:allf=t");
    const QString base = testkit::makeClip(spec);

    // A reference clip as a cut from the middle of a source comes out: its
    // times start at 0.083 s, each rounded to Matroska's millisecond, while
    // its encode starts at 0. Shifted to zero, some reference frames land a
    // millisecond after the encode's and timestamps pair them with the
    // previous frame.
    const QString tag = QString(rate).replace('/', '_') + QString::number(qHash(render));
    // The tag joins the rate with a hash of the render filter, so each row writes files of its
    // own.
    const QString ref = scratch(QStringLiteral("offset_ref_%1.mkv").arg(tag));
    // setts sets each packet's time to its frame number times the frame period in ms, plus 83.4,
    // rounded: at 25 fps, frame 1 lands at round(40 + 83.4) = 123 ms.
    ffmpeg({"-i", base, "-c", "copy", "-bsf:v", QStringLiteral("setts=ts=round(N*%1+83.4)").arg(frameMs(rate)), ref});
    const QString enc = scratch(QStringLiteral("offset_enc_%1.mkv").arg(tag));
    QStringList args{"-i", ref};
    if (!render.isEmpty())
        args << "-vf" << render;
    // x264 at qp 0 is lossless, so only the pairing of frames can lower the score.
    args << "-c:v" << "libx264" << "-preset" << "ultrafast" << "-qp" << "0" << enc;
    ffmpeg(args);

    LogSink log;
    // The offset reference is scored against its encode with SSIM, vmaf false.
    const double score = _score(ref, enc, false, log.fn());
    QVERIFY2(score >= lowest && score < highest, qPrintable(QString::number(score, 'f', 4)));
    const QStringList differ = log.snapshot().filter(QStringLiteral("scoring: frame counts differ"));
    QCOMPARE(differ.size(), counts.isEmpty() ? 0 : 1);
    if (!counts.isEmpty())
        QVERIFY2(differ.first().contains(counts), qPrintable(differ.first()));
}

// A reference scored many times is counted once by its owner; the count it
// hands over decides the pairing, and nothing counts the reference again.
void TstSamples::score_takes_the_reference_count_it_is_given()
{
    testkit::ClipSpec spec;
    spec.rate = QStringLiteral("30000/1001");
    spec.seconds = 1.0;
    spec.videoCodec = QStringLiteral("ffv1");
    const QString ref = testkit::makeClip(spec);
    // The reference is counted once here, and that count is handed to _score as its last argument.
    const std::optional<frame_count::VideoCount> counted = frame_count::count_video(ref);
    QVERIFY(counted);

    LogSink same;
    // With the true count, the reference against itself scores above 0.99 and no difference is
    // logged.
    QVERIFY(_score(ref, ref, false, same.fn(), true, std::nullopt, std::nullopt, counted) > 0.99);
    QCOMPARE(same.snapshot().filter(QStringLiteral("scoring: frame counts differ")).size(), 0);

    // Five packets added to the handed count make _score report the encode's own packets against
    // that number, so the count it was given is the one it uses.
    frame_count::VideoCount other = *counted;
    other.packets += 5;
    LogSink differ;
    _score(ref, ref, false, differ.fn(), true, std::nullopt, std::nullopt, other);
    const QStringList lines = differ.snapshot().filter(QStringLiteral("scoring: frame counts differ"));
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().contains(QStringLiteral("(encode %1, reference %2)")
                                        .arg(counted->packets)
                                        .arg(other.packets)),
             qPrintable(lines.first()));
}

void TstSamples::cut_clips_report_their_real_length_data()
{
    QTest::addColumn<QString>("rate");
    QTest::addColumn<double>("start");
    QTest::addColumn<double>("length");
    QTest::addColumn<double>("real");  // source seconds the clip holds

    // At 24000/1001, 1 s holds 24 frames, which last 24 × 1001 / 24000 = 1.001 s.
    QTest::newRow("whole window, 24000/1001") << "24000/1001" << 0.0 << 1.0 << 1.001;
    // The 2 s source has only 0.4 s left after 1.6, whatever length the window asks for.
    QTest::newRow("window past the end, 25") << "25" << 1.6 << 3.0 << 0.4;
    QTest::newRow("window past the end, 30000/1001") << "30000/1001" << 1.0 << 3.0 << 1.001;
    // Cut into slow motion at 240 fps, the clip lasts twice as long as the
    // footage it holds.
    QTest::newRow("480 fps, retimed") << "480" << 1.0 << 3.0 << 1.0;
}

void TstSamples::cut_clips_report_their_real_length()
{
    QFETCH(QString, rate);
    QFETCH(double, start);
    QFETCH(double, length);
    QFETCH(double, real);
    testkit::ClipSpec spec;
    spec.rate = rate;
    const QString source = testkit::makeClip(spec);  // 2 s
    probe::MediaInfo media = probe::probe(source);
    // Only the temp prefix is set; the measurer gets the probed media, the real svt_av1 spec and
    // empty last arguments.
    ReferenceSetMeasurer::Config config;
    config.temp_prefix = QStringLiteral("tst_len_");
    ReferenceSetMeasurer measurer(media, *encoder("svt_av1"), config, {}, {});
    const SampleSet windows{{start, length}, {0.0, 0.5}};
    // One reference is cut per window, and clip_seconds reports each clip's real length in window
    // order.
    measurer.cut_references(windows, std::nullopt);
    const QList<std::optional<double>> seconds = measurer.clip_seconds();
    QCOMPARE(seconds.size(), 2);
    QVERIFY(seconds.at(0) && seconds.at(1));
    QVERIFY2(std::abs(*seconds.at(0) - real) < 0.01, qPrintable(QString::number(*seconds.at(0))));
    // _footage_seconds adds the real lengths, here real plus the second window's 0.5.
    QVERIFY2(std::abs(_footage_seconds(windows, seconds) - real - 0.5) < 0.05,
             qPrintable(QString::number(_footage_seconds(windows, seconds))));
    // Where a length is unknown the window's own length stands in.
    QCOMPARE(_footage_seconds(windows, {std::nullopt, 0.25}), length + 0.25);
}

void TstSamples::odd_sized_sources_are_measured_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("rate");
    QTest::newRow("odd height, 24000/1001") << 160 << 91 << "24000/1001";
    QTest::newRow("odd width, 30000/1001") << 161 << 90 << "30000/1001";
    QTest::newRow("both odd, 25") << 161 << 91 << "25";
}

void TstSamples::odd_sized_sources_are_measured()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, rate);
    testkit::ClipSpec spec;
    spec.rate = rate;
    spec.seconds = 1.0;
    // The test pattern comes out even; scaled after it, FFV1 keeps the odd size.
    spec.extraVideoFilter = QStringLiteral("scale=%1:%2").arg(width).arg(height);
    spec.videoCodec = QStringLiteral("ffv1");
    const QString source = testkit::makeClip(spec);
    const probe::MediaInfo media = probe::probe(source);
    // The probe must see the odd size, so the measurer really works on an odd source.
    QCOMPARE(media.width, width);
    QCOMPARE(media.height, height);
    ReferenceSetMeasurer::Config config;
    config.temp_prefix = QStringLiteral("tst_odd_");
    config.encode_failure = QStringLiteral("encode failed: ");
    ReferenceSetMeasurer measurer(media, *encoder("svt_av1"), config, {}, {});
    measurer.cut_references({{0.0, 1.0}}, std::nullopt);
    // SVT-AV1 refuses an odd 4:2:0 frame; the encode is evened as the final
    // encode would be, and scored against the untouched odd reference.
    Recipe recipe;
    // A CQ 30 recipe at FAST effort; measure returns the encode's bytes and its score against the
    // reference.
    recipe.p = 30;
    recipe.effort = jobs::Effort::FAST;
    const Measurement m = measurer.measure(*encoder("svt_av1"), recipe, {});
    QVERIFY(m.bytes > 0);
    QVERIFY2(m.score > 0.9 && m.score <= 1.0, qPrintable(QString::number(m.score)));
}

void TstSamples::container_overhead_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<double>("frames");
    QTest::addColumn<int>("tracks");
    QTest::addColumn<qint64>("measured");  // file size less every packet, ffmpeg 5.1, SVT-AV1 + AAC

    QTest::newRow("mp4 1 s 25 fps") << "mp4" << 1.0 << 25.0 << 0 << qint64(976);
    QTest::newRow("mp4 60 s 25 fps") << "mp4" << 60.0 << 1500.0 << 0 << qint64(8375);
    QTest::newRow("mp4 60 s 60 fps") << "mp4" << 60.0 << 3600.0 << 0 << qint64(18923);
    QTest::newRow("mp4 4 s 10 fps, audio") << "mp4" << 4.0 << 40.0 << 1 << qint64(2992);
    QTest::newRow("mp4 60 s 30000/1001, audio") << "mp4" << 60.0 << 1799.0 << 1 << qint64(54887);
    QTest::newRow("mp4 60 s 60 fps, audio") << "mp4" << 60.0 << 3600.0 << 1 << qint64(72120);
    QTest::newRow("mkv 1 s 10 fps") << "mkv" << 1.0 << 10.0 << 0 << qint64(637);
    QTest::newRow("mkv 60 s 30000/1001") << "mkv" << 60.0 << 1799.0 << 0 << qint64(12646);
    QTest::newRow("mkv 15 s 25 fps, audio") << "mkv" << 15.0 << 375.0 << 1 << qint64(8172);
    QTest::newRow("mkv 60 s 60 fps, audio") << "mkv" << 60.0 << 3600.0 << 1 << qint64(44046);
    // webm gives the same figure as mkv for the same length and frame count.
    QTest::newRow("webm is Matroska") << "webm" << 60.0 << 1799.0 << 0 << qint64(12646);
}

void TstSamples::container_overhead()
{
    QFETCH(QString, container);
    QFETCH(double, seconds);
    QFETCH(double, frames);
    QFETCH(int, tracks);
    QFETCH(qint64, measured);
    // The rule is a fit: within a fifth of what real files carry (a few
    // kilobytes), where the fixed allowance it replaces was 200000 bytes.
    const qint64 rule = _container_overhead(container, seconds, frames, tracks);
    // The tolerance is a fifth of the measured size plus 200 bytes: for 976 bytes, up to 395.2
    // bytes off.
    QVERIFY2(std::abs(double(rule - measured)) <= 0.2 * measured + 200,
             qPrintable(QStringLiteral("rule %1, measured %2").arg(rule).arg(measured)));
    // Longer files carry more; the old allowance stays the ceiling.
    QVERIFY(_container_overhead(container, seconds * 2, frames * 2, tracks) > rule);
    // Two hours at 60 fps reaches the ceiling, and the rule returns SIZE_OVERHEAD_BYTES itself.
    QCOMPARE(_container_overhead(container, 7200.0, 7200.0 * 60, tracks), SIZE_OVERHEAD_BYTES);
}

// ----------------------------------------------------------------- audio

void TstSamples::audio_estimate_data()
{
    QTest::addColumn<QList<qint64>>("bitrates");
    QTest::addColumn<double>("duration");
    QTest::addColumn<qint64>("expected");
    // Each track counts at its bit rate, capped at 128 kbit/s, with 0 counted as 128, over the
    // duration in bytes: 96000 / 8 × 100 = 1200000.
    QTest::newRow("no audio") << QList<qint64>{} << 100.0 << qint64(0);
    QTest::newRow("96 kbit/s") << QList<qint64>{96000} << 100.0 << qint64(1200000);
    QTest::newRow("192 kbit/s counts as 128") << QList<qint64>{192000} << 100.0 << qint64(1600000);
    QTest::newRow("exactly 128 kbit/s") << QList<qint64>{128000} << 100.0 << qint64(1600000);
    QTest::newRow("unknown rate") << QList<qint64>{0} << 100.0 << qint64(1600000);
    // 64000 / 8 × 10 = 80000, plus the unknown track at 128000 / 8 × 10 = 160000.
    QTest::newRow("two tracks") << QList<qint64>{64000, 0} << 10.0 << qint64(80000 + 160000);
    // 96001 / 8 × 1.5 = 18000.1875 is cut to 18000 for each track before the two are added.
    QTest::newRow("each share truncated") << QList<qint64>{96001, 96001} << 1.5 << qint64(2 * 18000);
}

void TstSamples::audio_estimate()
{
    QFETCH(QList<qint64>, bitrates);
    QFETCH(double, duration);
    QFETCH(qint64, expected);
    probe::MediaInfo m = media_at("/v/a.mkv", duration);
    for (qint64 b : bitrates) {
        probe::AudioTrack t;
        t.bitrate = b;
        m.audio << t;
    }
    QCOMPARE(_audio_estimate(m), expected);
}

// A real clip whose audio is `codec` ("libvorbis" at quality 4, anything else
// at `kbps`) and lasts `audio_s`, beside `video_s` of video.
QString audio_clip(const QString &name, const QString &codec, int kbps, double audio_s, double video_s)
{
    const QString path = scratch(name);
    // An existing file is reused, so rows and slots that name the same clip share it.
    if (QFileInfo::exists(path))
        return path;
    // The audio input lasts audio_s beside video_s of video, so a track can stop before the
    // picture does; the video is mpeg4 and the noise is stereo.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=s=160x90:r=25:d=%1").arg(video_s), QStringLiteral("-f"),
                     QStringLiteral("lavfi"), QStringLiteral("-i"),
                     // An old clip's sound: a mono 22 kHz 8-bit tone, which AAC
                     // writes at a fraction of any rate it is asked for.
                     codec == QLatin1String("pcm_u8")
                         ? QStringLiteral("sine=frequency=220:sample_rate=22050:duration=%1").arg(audio_s)
                         : QStringLiteral("anoisesrc=d=%1:c=pink:r=44100:a=0.3").arg(audio_s),
                     QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), codec,
                     QStringLiteral("-ac"), codec == QLatin1String("pcm_u8") ? QStringLiteral("1")
                                                                              : QStringLiteral("2")};
    // libvorbis is encoded at quality 4 with no bit rate, and every other codec gets -b:a at kbps.
    if (codec == QLatin1String("libvorbis"))
        args << QStringLiteral("-q:a") << QStringLiteral("4");
    else
        args << QStringLiteral("-b:a") << QStringLiteral("%1k").arg(kbps);
    args << path;
    QByteArray err;
    if (testkit::runProgram(testkit::realFfmpeg(), args, nullptr, &err) != 0)
        throw std::runtime_error(err.toStdString());
    return path;
}

// Bytes of the audio packets of a file.
qint64 audio_packet_bytes(const QString &path)
{
    QByteArray out;
    // Each csv line is one audio packet's size; the trailing blank line reads as 0 and adds
    // nothing.
    testkit::runProgram(tools::ffprobe_path(),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                         QStringLiteral("a"), QStringLiteral("-show_entries"), QStringLiteral("packet=size"),
                         QStringLiteral("-of"), QStringLiteral("csv=p=0"), path},
                        &out);
    qint64 total = 0;
    for (const QByteArray &line : out.split('\n'))
        total += line.trimmed().split(',').first().toLongLong();
    return total;
}

// The output's audio, estimated from the probe of a real clip, against what
// the audio arguments of the encode really write: a copy at the track's own
// rate, a re-encode at the rate it is encoded at, each over the track's own
// length when it stops before the video.
void TstSamples::output_audio_estimate_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("kbps");
    QTest::addColumn<double>("audioSeconds");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("slider");   // 0: none
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("copied");

    // Matroska states neither the Vorbis rate nor the track's length as a
    // number; MP4 cannot hold Vorbis, so level 8 re-encodes it at 192 kbit/s.
    QTest::newRow("Vorbis, level 8, into MP4")
        << QStringLiteral("vorbis.mkv") << QStringLiteral("libvorbis") << 0 << 4.0 << QStringLiteral("auto") << 8
        << QStringLiteral("mp4") << false;
    // The short rows give the audio 1.5 s beside 4 s of video, so the estimate must use the
    // track's own length.
    QTest::newRow("short Vorbis, level 8, into MP4")
        << QStringLiteral("vorbis_short.mkv") << QStringLiteral("libvorbis") << 0 << 1.5 << QStringLiteral("auto")
        << 8 << QStringLiteral("mp4") << false;
    // MP3 is copied into MP4 at level 8 and into Matroska at level 5.
    QTest::newRow("short MP3, level 8, copied into MP4")
        << QStringLiteral("mp3_short.avi") << QStringLiteral("libmp3lame") << 128 << 1.5 << QStringLiteral("auto")
        << 8 << QStringLiteral("mp4") << true;
    QTest::newRow("short MP3, level 5, copied into Matroska")
        << QStringLiteral("mp3_short.avi") << QStringLiteral("libmp3lame") << 128 << 1.5 << QStringLiteral("auto")
        << 5 << QStringLiteral("mkv") << true;
    // Without a slider the cutoff is 128 kbit/s: AAC at 128.
    QTest::newRow("MP3 at 192, size target, into MP4")
        << QStringLiteral("mp3_192.avi") << QStringLiteral("libmp3lame") << 192 << 4.0 << QStringLiteral("auto") << 0
        << QStringLiteral("mp4") << false;
    // Mode encode re-encodes at the rules' 96 kbit/s even without a slider.
    QTest::newRow("short MP3, mode encode at 96")
        << QStringLiteral("mp3_short.avi") << QStringLiteral("libmp3lame") << 128 << 1.5 << QStringLiteral("encode")
        << 0 << QStringLiteral("mkv") << false;
    // Re-encoded "at 192 kbit/s" (level 8) and at 128 (level 3), the tone
    // writes about 70: only the measured rate comes near.
    QTest::newRow("mono 8-bit tone, level 8, into MP4")
        << QStringLiteral("tone_u8.mov") << QStringLiteral("pcm_u8") << 0 << 4.0 << QStringLiteral("auto") << 8
        << QStringLiteral("mp4") << false;
    QTest::newRow("mono 8-bit tone, level 3, into MP4")
        << QStringLiteral("tone_u8.mov") << QStringLiteral("pcm_u8") << 0 << 4.0 << QStringLiteral("auto") << 3
        << QStringLiteral("mp4") << false;
}

void TstSamples::output_audio_estimate()
{
    QFETCH(QString, name);
    QFETCH(QString, codec);
    QFETCH(int, kbps);
    QFETCH(double, audioSeconds);
    QFETCH(QString, mode);
    QFETCH(int, slider);
    QFETCH(QString, container);
    QFETCH(bool, copied);

    // Every clip has 4 s of video, and the probe must report the audio's own length within 0.1 s.
    const QString clip = audio_clip(name, codec, kbps, audioSeconds, 4.0);
    const probe::MediaInfo media = probe::probe(clip);
    QCOMPARE(media.audio.size(), 1);
    QVERIFY2(std::abs(media.audio.first().duration - audioSeconds) < 0.1,
             qPrintable(QString::number(media.audio.first().duration)));
    // The rules follow the row: AAC at 96 kbit/s, the slider only when it is above 0, and the
    // row's container.
    audio::AudioRules rules;
    rules.mode = *jobs::from_name<jobs::AudioMode>(mode);
    rules.codec = QStringLiteral("aac");
    rules.bitrate_kbps = 96;
    rules.slider = slider > 0 ? std::optional<int>(slider) : std::nullopt;
    rules.container = container;
    // The copy or re-encode choice is checked first, against the row's copied column.
    QCOMPARE(audio::track_outputs(media, rules).first().copy, copied);

    const QString out = scratch(QStringLiteral("audio_out.") + container);
    // The real run writes only the audio, with the arguments audio_args builds, so its packet
    // bytes are what the estimate must predict.
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), clip, QStringLiteral("-map"),
                     QStringLiteral("0:a"), QStringLiteral("-vn")};
    args << audio::audio_args(media, rules.mode, rules.codec, rules.bitrate_kbps, rules.slider, container)
         << out;
    QByteArray err;
    QCOMPARE(testkit::runProgram(testkit::realFfmpeg(), args, nullptr, &err), 0);
    const qint64 real = audio_packet_bytes(out);
    // Measured at every level's re-encode, as the ladder does: the rate for
    // this level must be among them.
    const audio::WrittenRates written = measure_written_audio(media, rules, {});
    const audio::TrackOutput output = audio::track_outputs(media, rules).first();
    // A copied track needs no measured rate, while a re-encode must find its codec and kbps among
    // the rates written for track 0.
    QVERIFY(output.copy || audio::written_kbps(written, 0, output.codec, output.kbps));
    const qint64 estimate = _output_audio_estimate(media, rules, written);
    QVERIFY(real > 0);
    // The estimate must land within 10% of the bytes really written.
    QVERIFY2(std::abs(double(estimate) / double(real) - 1.0) < 0.1,
             qPrintable(QStringLiteral("estimate %1 B, real %2 B").arg(estimate).arg(real)));
}

// A long source is measured on its windows only: the joined windows are what
// is encoded, and their rate is the track's.
void TstSamples::written_audio_on_windows()
{
    const QString clip = audio_clip(QStringLiteral("noise_6s.mkv"), QStringLiteral("flac"), 0, 6.0, 6.0);
    const probe::MediaInfo media = probe::probe(clip);
    QCOMPARE(media.audio.size(), 1);
    const audio::TrackOutput output{false, 128, QStringLiteral("aac")};
    const auto measure = [&](const SampleSet &windows) {
        // Each run encodes the track to AAC at 128 through _written_audio_args, and an empty
        // window set takes the whole track.
        QStringList args = _written_audio_args(clip, 0, output, media.audio.first(), windows);
        QByteArray err;
        const int code = testkit::runProgram(testkit::realFfmpeg(), args, nullptr, &err);
        return code == 0 ? _read_written_audio(err) : std::nullopt;
    };
    const std::optional<WrittenAudioReport> whole = measure({});
    // Windows of 1, 1.5 and 2 s; the last starts at 5.5 in a 6 s clip, so the parts hold 1 + 1.5 +
    // 0.5 = 3 s.
    const std::optional<WrittenAudioReport> parts = measure({{0.5, 1.0}, {3.0, 1.5}, {5.5, 2.0}});
    QVERIFY(whole && parts);
    QVERIFY2(std::abs(whole->seconds - 6.0) < 0.1, qPrintable(QString::number(whole->seconds)));
    // The last window runs past the end: it holds half a second.
    QVERIFY2(std::abs(parts->seconds - 3.0) < 0.1, qPrintable(QString::number(parts->seconds)));
    const double whole_rate = whole->bytes / whole->seconds;
    const double parts_rate = parts->bytes / parts->seconds;
    // Bytes per second over the windows must be within 15% of the whole track's rate.
    QVERIFY2(std::abs(parts_rate / whole_rate - 1.0) < 0.15,
             qPrintable(QStringLiteral("%1 against %2 B/s").arg(parts_rate).arg(whole_rate)));
}

void TstSamples::read_written_audio_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<qint64>("bytes");   // -1: no report
    QTest::addColumn<double>("seconds");
    // Progress lines end in \r, and the report takes the last progress time: 00:01:06.03 is 66.03
    // s.
    const QByteArray progress = "size=N/A time=00:00:02.87 bitrate=N/A speed=5.7x    \r"
                                "size=N/A time=00:01:06.03 bitrate=N/A speed=5.5x    \n";
    // kB and KiB both count 1024 bytes, so 56 kB reads as 57344.
    QTest::newRow("kB, as this ffmpeg writes it")
        << progress + "video:0kB audio:56kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
        << qint64(56 * 1024) << 66.03;
    QTest::newRow("KiB, as newer ones do")
        << progress + "[out#0/null @ 0x1] video:0KiB audio:178KiB subtitle:0KiB other streams:0KiB\n"
        << qint64(178 * 1024) << 66.03;
    // Without the closing summary line there is no report.
    QTest::newRow("no closing report") << progress << qint64(-1) << 0.0;
    // An audio size of 0 also gives no report.
    QTest::newRow("nothing encoded")
        << QByteArray("video:0kB audio:0kB subtitle:0kB\n") << qint64(-1) << 0.0;
}

void TstSamples::read_written_audio()
{
    QFETCH(QByteArray, text);
    QFETCH(qint64, bytes);
    QFETCH(double, seconds);
    const std::optional<WrittenAudioReport> report = _read_written_audio(text);
    QCOMPARE(report.has_value(), bytes >= 0);
    if (report) {
        QCOMPARE(report->bytes, bytes);
        QCOMPARE(report->seconds, seconds);
    }
}

// ------------------------------------------------------ mirror and pool

void TstSamples::log_ff()
{
    tools::RunResult r;
    // The expected lines show blank lines at the ends dropped, \r and \r\n each taken as one
    // break, an inner blank line kept, and trailing spaces cut, while leading spaces stay.
    r.err = "  \nInput #0, matroska\r\nframe=  1\rframe=  2\n\n  Stream #0:0 caf\xc3\xa9 \xff\n \n";
    LogSink log;
    // The command is logged after "$ " with arguments joined by single spaces and no quoting, even
    // for a path that holds spaces.
    _log_ff(log.fn(), {"/usr/bin/ffmpeg", "-i", "/my files/a b.mkv", "-f", "null", "-"}, r);
    QCOMPARE(log.snapshot(), (QStringList{"$ /usr/bin/ffmpeg -i /my files/a b.mkv -f null -", "Input #0, matroska",
                                         "frame=  1", "frame=  2", "", "  Stream #0:0 caf\u00e9 \ufffd"}));

    LogSink quiet;
    r.err = " \n\t\n";
    // stderr that is only whitespace logs just the command.
    _log_ff(quiet.fn(), {"/usr/bin/ffmpeg", "-version"}, r);
    QCOMPARE(quiet.snapshot(), QStringList{"$ /usr/bin/ffmpeg -version"});
    _log_ff({}, {"/usr/bin/ffmpeg"}, r);  // no callback: nothing to do, no crash
}

void TstSamples::run_parallel_limits_and_joins()
{
    // Ten 60 ms tasks track how many run at once, and done checks that all ten ran.
    std::atomic<int> running{0}, peak{0}, done{0};
    QList<std::function<void()>> tasks;
    for (int i = 0; i < 10; ++i)
        tasks << [&] {
            const int now = ++running;
            int seen = peak.load();
            // compare_exchange_weak reloads seen when it fails, so the loop ends once peak is at
            // least now, and a task never lowers it.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            QThread::msleep(60);
            --running;
            ++done;
        };
    run_parallel(tasks);
    QCOMPARE(done.load(), 10);
    QCOMPARE(running.load(), 0);
    // The test expects at most four and at least two tasks running at once.
    QVERIFY2(peak.load() <= 4 && peak.load() >= 2, qPrintable(QString::number(peak.load())));
    // An empty task list must return without error.
    run_parallel({});  // nothing to do
}

void TstSamples::run_parallel_reraises_first_failure()
{
    // Task 2 fails first in time, while task 1 is still busy; task 1's
    // failure comes earlier in the list and is the one re-raised.
    std::atomic<int> running{0}, started{0};
    std::atomic<bool> oneBusy{false};
    QList<std::function<void()>> tasks;
    for (int i = 0; i < 8; ++i)
        tasks << [&, i] {
            ++started;
            ++running;
            const auto leave = qScopeGuard([&] { --running; });
            // Task 1 marks itself busy, sleeps 150 ms and then throws Failure.
            if (i == 1) {
                oneBusy = true;
                QThread::msleep(150);
                throw Failure(QStringLiteral("task 1 failed"));
            }
            // Task 2 waits until task 1 is busy and then throws CancelledFailure at once, so it
            // fails first in time.
            if (i == 2) {
                while (!oneBusy)
                    QThread::msleep(1);
                throw CancelledFailure();
            }
            QThread::msleep(20);
        };
    try {
        run_parallel(tasks);
        QFAIL("no failure reached the caller");
    } catch (const CancelledFailure &) {
        QFAIL("a later task's failure was re-raised");
    } catch (const Failure &f) {
        QCOMPARE(f.message(), QStringLiteral("task 1 failed"));
    }
    QCOMPARE(running.load(), 0);  // every started task had ended
    QVERIFY(started.load() < 8);  // the rest were not started after the failure
}

// QTEST_GUILESS_MAIN runs TstSamples under a QCoreApplication, and the moc include supplies the
// code for its Q_OBJECT.
QTEST_GUILESS_MAIN(TstSamples)
#include "tst_samples.moc"
