/*
 * Tests output_check, which decides whether a newly encoded file is complete. judge weighs an
 * Expectation (duration, audio, subtitle tracks, optional source frame count) against ProbeFacts
 * parsed from a probe report and optional TailFacts from decoding the file's end, and returns
 * either a failure reason or nothing. The data-only slots feed hand-built structs, JSON and
 * progress text to judge, parse_probe_report and parse_tail, and check how expected_output and
 * source_video_packets derive an Expectation from probe::MediaInfo and an EncodePlan. realFiles
 * and lateVideoStartMustNotGainFrames encode real AV1 files with ffmpeg and run verify_output,
 * which reports through a log callback and throws OutputCheckFailure on a bad file.
 */
#include "duvudado/engine/output_check.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include "testkit.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace duvudado;
using namespace duvudado::output_check;

// Needed so that std::optional<TailFacts> can serve as a QTest data column and be fetched with
// QFETCH.
Q_DECLARE_METATYPE(std::optional<TailFacts>)

namespace {

// Sets only duration and audio; the subtitle and frame-count fields are left as constructed.
Expectation expectation(double duration, bool audio)
{
    Expectation e;
    e.duration = duration;
    e.audio = audio;
    return e;
}

// Always marks the file readable, so rows that test an unreadable file use ProbeFacts{} instead.
ProbeFacts facts(bool video, bool audio, std::optional<double> duration)
{
    ProbeFacts f;
    f.readable = true;
    f.has_video = video;
    f.has_audio = audio;
    f.duration = duration;
    return f;
}

// Fills in a tail decode result: the exit code, the frames decoded, the seconds they covered and
// any error text.
TailFacts tail(int code, qint64 frames, double span, const QString &errors = {})
{
    TailFacts t;
    t.exit_code = code;
    t.frames = frames;
    t.span_s = span;
    t.errors = errors;
    return t;
}

// Cuts a copy of `path` to half its size, as a killed or starved ffmpeg would
// leave it.
QString halfCopy(const QString &path, const QString &name)
{
    // Throws rather than using QVERIFY, because QVERIFY's early return does not fit a function
    // that returns a value. Integer division halves the size, so a 1001-byte file keeps 500 bytes.
    const QString copy = testkit::privateCopy(path, name);
    QFile file(copy);
    if (!file.open(QIODevice::ReadWrite) || !file.resize(file.size() / 2))
        throw std::runtime_error("cannot truncate the copy");
    return copy;
}

// Writes into testkit's work folder, and "-y" overwrites a file left there by an earlier run. The
// extra arguments come after the input, so they act as output options. With "-loglevel error", err
// holds only error text, and that text goes into the exception message.
QString encodeAv1(const QString &source, const QString &name, const QStringList &extra = {})
{
    const QString out = testkit::workDir() + QStringLiteral("/") + name;
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-y"), QStringLiteral("-i"), source};
    args << extra;
    args << QStringLiteral("-c:v") << QStringLiteral("libsvtav1") << QStringLiteral("-preset")
         << QStringLiteral("12") << QStringLiteral("-crf") << QStringLiteral("50") << out;
    QByteArray err;
    if (testkit::runProgram(testkit::realFfmpeg(), args, nullptr, &err) != 0)
        throw std::runtime_error(("encode failed: " + err).toStdString());
    return out;
}

} // namespace

class TestOutputCheck : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void judge_data();
    void judge();
    void judgeFrameCount_data();
    void judgeFrameCount();
    void expectationFollowsThePlan();
    void probeReportIgnoresCoverPictures();
    void tailParsingKeepsTheLastBlock();
    void subtitleTracks_data();
    void subtitleTracks();

    void realFiles_data();
    void realFiles();
    void lateVideoStartMustNotGainFrames();
};

void TestOutputCheck::initTestCase()
{
    testkit::isolateEnvironment();
}

void TestOutputCheck::subtitleTracks_data()
{
    QTest::addColumn<int>("meant");   // subtitle tracks the command meant to keep
    QTest::addColumn<int>("found");
    QTest::addColumn<bool>("sound");
    QTest::newRow("all kept") << 2 << 2 << true;
    QTest::newRow("one lost") << 2 << 1 << false;
    QTest::newRow("all lost") << 1 << 0 << false;
    QTest::newRow("none meant") << 0 << 0 << true;
}

void TestOutputCheck::subtitleTracks()
{
    QFETCH(int, meant);
    QFETCH(int, found);
    QFETCH(bool, sound);
    Expectation expect;
    expect.duration = 10.0;
    expect.subtitles = meant;
    ProbeFacts f = facts(true, false, 10.0);
    f.subtitles = found;
    // The tail of 75 frames over 3.0 s with exit code 0 is a healthy one, so only the subtitle
    // count can decide the verdict. For example, 2 meant and 1 found gives "1 of its 2 subtitle
    // tracks are missing".
    const auto verdict = output_check::judge(expect, f, tail(0, 75, 3.0));
    if (sound) {
        QVERIFY2(!verdict, qPrintable(verdict.value_or(QString())));
    } else {
        QVERIFY(verdict);
        QCOMPARE(*verdict, QStringLiteral("The new file failed its final check: %1 of its %2 subtitle tracks are "
                                          "missing.")
                               .arg(meant - found)
                               .arg(meant));
    }

    // The probe report counts them.
    const QByteArray report = QByteArrayLiteral(
        R"({"format": {"duration": "10.0"}, "streams": [{"codec_type": "video"},)"
        R"( {"codec_type": "subtitle"}, {"codec_type": "audio"}, {"codec_type": "subtitle"}]})");
    // The streams are listed in mixed order; both subtitle entries count wherever they appear.
    QCOMPARE(parse_probe_report(report).subtitles, 2);
}

void TestOutputCheck::judge_data()
{
    QTest::addColumn<double>("expected");
    QTest::addColumn<bool>("expectAudio");
    QTest::addColumn<ProbeFacts>("facts");
    QTest::addColumn<std::optional<TailFacts>>("tail");
    QTest::addColumn<QString>("failure"); // empty: sound; else a phrase of the reason

    // A tail with exit code 0, 75 frames and 3.0 s passes judge. Rows that test something else
    // reuse it so that only their own fault can fail.
    const std::optional<TailFacts> goodTail = tail(0, 75, 3.0);
    QTest::newRow("sound") << 120.0 << true << facts(true, true, 120.4) << goodTail << QString();
    // 2.9 s against 1.0 s expected is 1.9 s over and passes, while 7.0 s against 10.0 s is 3 s
    // short and fails. For 400 s, being 3.5 s short passes and being 5 s short fails. These rows
    // bracket a margin of about two seconds for short files and one percent (4 s of 400) for long
    // ones.
    QTest::newRow("short file within two seconds") << 1.0 << false << facts(true, false, 2.9)
                                                  << std::optional(tail(0, 25, 1.0)) << QString();
    QTest::newRow("unreadable") << 10.0 << false << ProbeFacts{} << std::optional<TailFacts>()
                                << QStringLiteral("could not be opened");
    QTest::newRow("no video") << 10.0 << false << facts(false, true, 10.0) << std::optional<TailFacts>()
                              << QStringLiteral("no video stream");
    QTest::newRow("length unknown") << 10.0 << false << facts(true, false, std::nullopt) << goodTail
                                    << QStringLiteral("length is unknown");
    // The message gives both lengths with one decimal place.
    QTest::newRow("three seconds short") << 10.0 << false << facts(true, false, 7.0) << goodTail
                                         << QStringLiteral("lasts 7.0 s instead of about 10.0 s");
    QTest::newRow("one percent of a long file is fine") << 400.0 << false << facts(true, false, 396.5)
                                                        << goodTail << QString();
    QTest::newRow("beyond one percent of a long file") << 400.0 << false << facts(true, false, 395.0)
                                                       << goodTail << QStringLiteral("lasts 395.0 s");
    QTest::newRow("audio lost") << 10.0 << true << facts(true, false, 10.0) << goodTail
                                << QStringLiteral("audio is missing");
    QTest::newRow("audio not expected") << 10.0 << false << facts(true, false, 10.0) << goodTail << QString();
    // In each tail row the probe reports the full 10 s, yet the file is judged "cut short". The
    // tail's evidence wins over a header that claims the whole length: no frames, a "partial file"
    // or "ended prematurely" error, too little decoded, or a non-zero exit code.
    QTest::newRow("tail without frames") << 10.0 << false << facts(true, false, 10.0)
                                         << std::optional(tail(0, 0, 0.0)) << QStringLiteral("cut short");
    QTest::newRow("tail partial file") << 10.0 << false << facts(true, false, 10.0)
                                       << std::optional(tail(0, 60, 2.4, QStringLiteral(
                                              "[mov,mp4 @ 0x1] stream 0, offset 0x7429: partial file")))
                                       << QStringLiteral("cut short");
    QTest::newRow("tail ended prematurely") << 10.0 << false << facts(true, false, 10.0)
                                            << std::optional(tail(0, 60, 2.9, QStringLiteral(
                                                   "[matroska,webm @ 0x1] File ended prematurely")))
                                            << QStringLiteral("cut short");
    QTest::newRow("tail decoded too little") << 10.0 << false << facts(true, false, 10.0)
                                             << std::optional(tail(0, 20, 0.8)) << QStringLiteral("cut short");
    QTest::newRow("tail decoder failed") << 10.0 << false << facts(true, false, 10.0)
                                         << std::optional(tail(1, 75, 3.0)) << QStringLiteral("cut short");
}

void TestOutputCheck::judge()
{
    QFETCH(double, expected);
    QFETCH(bool, expectAudio);
    QFETCH(ProbeFacts, facts);
    QFETCH(std::optional<TailFacts>, tail);
    QFETCH(QString, failure);

    const auto verdict = output_check::judge(expectation(expected, expectAudio), facts, tail);
    if (failure.isEmpty()) {
        QVERIFY2(!verdict, qPrintable(verdict.value_or(QString())));
        return;
    }
    QVERIFY(verdict);
    QVERIFY2(verdict->contains(failure), qPrintable(*verdict));
    // The worker reads certain phrases as "the source is unreadable"; the
    // reason for a broken new file must never be mistaken for that.
    const QString lower = verdict->toLower();
    for (const char *phrase : {"could not be read", "invalid data", "corrupt", "no video track",
                               "determine the video duration", "no space left", "disk full"})
        QVERIFY2(!lower.contains(QLatin1String(phrase)), phrase);
}

void TestOutputCheck::judgeFrameCount_data()
{
    QTest::addColumn<std::optional<qint64>>("source");
    QTest::addColumn<std::optional<qint64>>("output");
    QTest::addColumn<QString>("failure");

    using N = std::optional<qint64>;
    // The frame counts must match exactly: 51 or 47 frames against a source of 48 both fail. If
    // either count is missing, no count check is made.
    QTest::newRow("as many frames") << N(48) << N(48) << QString();
    QTest::newRow("a frame added at the start")
        << N(48) << N(51) << QStringLiteral("holds 51 frames instead of the source's 48");
    QTest::newRow("a frame lost") << N(48) << N(47) << QStringLiteral("holds 47 frames");
    // A retimed or constant-rate plan: the count follows the plan.
    QTest::newRow("no count expected") << N() << N(51) << QString();
    QTest::newRow("output not counted") << N(48) << N() << QString();
}

void TestOutputCheck::judgeFrameCount()
{
    QFETCH(std::optional<qint64>, source);
    QFETCH(std::optional<qint64>, output);
    QFETCH(QString, failure);
    ProbeFacts f = facts(true, false, 2.0);
    f.video_packets = output;
    // Positional initialisation: 2.0 s, no audio, no subtitle tracks, then the source frame count
    // under test. The tail covers the full 2.0 s, so only the frame count can fail.
    const auto verdict = output_check::judge(Expectation{2.0, false, 0, source}, f, tail(0, 50, 2.0));
    QCOMPARE(verdict.has_value(), !failure.isEmpty());
    if (verdict)
        QVERIFY2(verdict->contains(failure), qPrintable(*verdict));
}

void TestOutputCheck::expectationFollowsThePlan()
{
    probe::MediaInfo media;
    media.duration = 2.0;
    media.fps = 480.0;
    media.audio = {probe::AudioTrack{}};

    probe::EncodePlan plain;
    // A default plan keeps the source's length, and it keeps audio because the media has one audio
    // track.
    Expectation e = expected_output(media, plain);
    QCOMPARE(e.duration, 2.0);
    QVERIFY(e.audio);

    probe::EncodePlan retimed;
    retimed.retime = true;
    retimed.out_fps = 240.0;
    retimed.audio_atempo = QStringLiteral("atempo=0.500000");
    // Halving the rate from 480 to 240 fps doubles the length: 2.0 × 480 / 240 = 4.0 s. Audio
    // stays expected because it is slowed with atempo rather than dropped.
    e = expected_output(media, retimed);
    QCOMPARE(e.duration, 4.0);
    QVERIFY(e.audio);

    retimed.drop_audio = true;
    QVERIFY(!expected_output(media, retimed).audio);

    media.audio.clear();
    QVERIFY(!expected_output(media, plain).audio);

    // The source's frame count binds only a plan that keeps its frames.
    QCOMPARE(expected_output(media, plain, 0, 960).video_packets, std::optional<qint64>(960));
    QCOMPARE(expected_output(media, retimed, 0, 960).video_packets, std::nullopt);
    probe::EncodePlan constant;
    constant.force_cfr = true;
    QCOMPARE(expected_output(media, constant, 0, 960).video_packets, std::nullopt);
    QCOMPARE(source_video_packets(media, constant), std::nullopt);
}

void TestOutputCheck::probeReportIgnoresCoverPictures()
{
    const QByteArray json = R"({"streams":[
        {"codec_type":"audio","duration":"2.0"},
        {"codec_type":"video","disposition":{"attached_pic":1},"duration":"2.0"}],
        "format":{"filename":"x"}})";
    const ProbeFacts f = parse_probe_report(json);
    // The attached picture is skipped, so a music file with a cover has audio and no video.
    QVERIFY(f.readable);
    QVERIFY(f.has_audio);
    QVERIFY(!f.has_video);
    // No duration in the format section: the longest stream stands in.
    QCOMPARE(f.duration.value_or(0.0), 2.0);

    // Text that is not JSON, and an empty object, are both reported as unreadable.
    QVERIFY(!parse_probe_report("not json").readable);
    QVERIFY(!parse_probe_report("{}").readable);
}

void TestOutputCheck::tailParsingKeepsTheLastBlock()
{
    const QByteArray progress = "frame=10\nout_time_us=400000\nprogress=continue\n"
                                "frame=75\nout_time_us=3000000\nout_time_us=N/A\nprogress=end\n";
    // The progress text holds two blocks, and only the last counts: 75 frames and 3000000 µs,
    // which is 3.0 s. The later "N/A" does not overwrite that time. Error text that is only
    // whitespace leaves errors empty.
    const TailFacts t = parse_tail(0, progress, "  \n");
    QCOMPARE(t.frames, qint64(75));
    QCOMPARE(t.span_s, 3.0);
    QVERIFY(t.errors.isEmpty());
}

void TestOutputCheck::realFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("expectAudio");
    QTest::addColumn<QString>("failure");

    testkit::ClipSpec spec;
    spec.seconds = 2.0;
    spec.audioTracks = 1;
    spec.container = QStringLiteral("mp4");
    // The encodes run once here in the data function and every row shares them. The source is a 2
    // s MP4 with one audio track. The mp4 and mkv outputs copy that track, and silent drops it
    // with -an.
    const QString source = testkit::makeClip(spec);
    const QString mp4 = encodeAv1(source, QStringLiteral("check.mp4"),
                                  {QStringLiteral("-c:a"), QStringLiteral("copy"),
                                   QStringLiteral("-movflags"), QStringLiteral("+faststart")});
    const QString mkv = encodeAv1(source, QStringLiteral("check.mkv"), {QStringLiteral("-c:a"), QStringLiteral("copy")});
    const QString silent = encodeAv1(source, QStringLiteral("silent.mkv"), {QStringLiteral("-an")});
    const QString garbage = testkit::workDir() + QStringLiteral("/garbage.mp4");
    {
        QFile f(garbage);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // 4096 bytes of 'x' have no container header for the probe to find.
        f.write(QByteArray(4096, 'x'));
    }

    QTest::newRow("whole mp4") << mp4 << true << QString();
    QTest::newRow("whole mkv") << mkv << true << QString();
    // faststart puts the index first, so the header still claims the full length.
    QTest::newRow("half mp4") << halfCopy(mp4, QStringLiteral("half.mp4")) << true << QStringLiteral("cut short");
    QTest::newRow("half mkv") << halfCopy(mkv, QStringLiteral("half.mkv")) << true << QStringLiteral("cut short");
    QTest::newRow("audio dropped") << silent << true << QStringLiteral("audio is missing");
    QTest::newRow("not a video") << garbage << false << QStringLiteral("could not be opened");
}

void TestOutputCheck::realFiles()
{
    QFETCH(QString, path);
    QFETCH(bool, expectAudio);
    QFETCH(QString, failure);

    QStringList log;
    try {
        // verify_output either returns on a sound file or throws OutputCheckFailure, and it passes
        // each log line to the callback. A row expects a throw exactly when its failure phrase is
        // not empty.
        verify_output(path, expectation(2.0, expectAudio), [&log](const QString &line) { log << line; });
        QVERIFY2(failure.isEmpty(), qPrintable(log.join(QLatin1Char('\n'))));
    } catch (const OutputCheckFailure &error) {
        QVERIFY2(!failure.isEmpty(), qPrintable(error.message() + QLatin1Char('\n') + log.join(QLatin1Char('\n'))));
        QVERIFY2(error.message().contains(failure), qPrintable(error.message()));
    }
    // The verdict is always explained in the technical log.
    QVERIFY(!log.filter(QStringLiteral("output check: ")).isEmpty());
    // The check only reads: the file is still there for the caller to handle.
    QVERIFY(QFileInfo::exists(path));
}

void TestOutputCheck::lateVideoStartMustNotGainFrames()
{
    // Video that starts 0.083 s after the audio, at 24000/1001: an MP4 encode
    // in ffmpeg's default frame-rate mode fills the gap with copies of the
    // first frame and so holds more frames than the source.
    testkit::ClipSpec spec;
    spec.rate = QStringLiteral("24000/1001");
    spec.audioTracks = 1;
    spec.videoDelay = 0.083;
    // The source has one audio track and video delayed by 0.083 s at 24000/1001 fps. The count
    // from source_video_packets becomes the Expectation's frame count, because this plan keeps the
    // source's frames.
    const QString source = testkit::makeClip(spec);
    const probe::MediaInfo media = probe::probe(source);
    const probe::EncodePlan plan = probe::build_encode_plan(media);
    const std::optional<qint64> frames = source_video_packets(media, plan);
    QVERIFY(frames && *frames > 0);
    const Expectation expect = expected_output(media, plan, 0, frames);
    QCOMPARE(expect.video_packets, frames);

    const QStringList mp4 = {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-movflags"),
                             QStringLiteral("+faststart")};
    // "-fps_mode passthrough" keeps the source's frames as they are, while the padded encode uses
    // ffmpeg's default mode.
    const QString kept = encodeAv1(source, QStringLiteral("late_kept.mp4"),
                                   mp4 + QStringList{QStringLiteral("-fps_mode"), QStringLiteral("passthrough")});
    const QString padded = encodeAv1(source, QStringLiteral("late_padded.mp4"), mp4);

    QStringList log;
    verify_output(kept, expect, [&log](const QString &line) { log << line; });
    // The log must show equal counts, proving that the frame check actually ran on the kept file.
    QVERIFY2(!log.filter(QStringLiteral("frames %1, expected %1").arg(*frames)).isEmpty(),
             qPrintable(log.join(QLatin1Char('\n'))));
    try {
        verify_output(padded, expect);
        // Reached only if the padded file passes, which would mean the added frames went
        // unnoticed.
        QFAIL("an output with frames added passed the check");
    } catch (const OutputCheckFailure &error) {
        QVERIFY2(error.message().contains(QStringLiteral("frames instead of the source's %1").arg(*frames)),
                 qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(TestOutputCheck)
#include "tst_output_check.moc"
