// Real encodes of tiny clips with the real ffmpeg, each output probed for what
// its command promised.
#include "duvudado/engine/encoder.h"
#include "testkit.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace duvudado;

namespace {

// Everything encode() reported, in order.
struct Recorder
{
    // Every line encode() passed to log_cb, in arrival order; the tests read the first line as the
    // command, prefixed "$ ", and the last line as ffmpeg's finish report.
    QStringList log;
    struct Report
    {
        int run;  // which ffmpeg run (0-based) the report belongs to
        // Share of the whole encode done when the report was made; across all reports it must
        // never go backwards.
        double fraction;
        double eta;
        // Output bytes written so far; the last report must equal the finished file's size.
        qint64 bytes;
    };
    QList<Report> reports;
    QList<qint64> pids;     // one per child handed over
    int ended = 0;          // null hand-overs
    int live = 0;           // children handed over and not yet ended

    // The callbacks capture this, so the Recorder must outlive the encode() call that uses them.
    // cancel_cb always answers false, so every run goes on to completion.
    encoder::EncodeOptions options()
    {
        encoder::EncodeOptions o;
        o.log_cb = [this](const QString &line) { log << line; };
        o.progress_cb = [this](double f, double eta, qint64 bytes) {
            // The run index is the number of children handed over so far, minus one: a report
            // after the first child gets 0 and one after the second gets 1. A report made before
            // any child was handed over would carry -1.
            reports << Report{int(pids.size()) - 1, f, eta, bytes};
        };
        o.cancel_cb = [] { return false; };
        // A non-null child records its pid and raises live; a null hand-over counts as an end and
        // lowers it. live is back at 0 only when each child handed over was matched by one null
        // hand-over.
        o.proc_cb = [this](QProcess *child) {
            if (child) {
                pids << child->processId();
                ++live;
            } else {
                ++ended;
                --live;
            }
        };
        return o;
    }
};

// ffprobe's format object, with its streams sorted by codec_type; streams of any other type are
// dropped.
struct Probed
{
    QJsonObject format;
    QList<QJsonObject> video, audio, subtitles;
};

Probed probeOutput(const QString &path)
{
    Probed p;
    // If the probe output is not valid JSON, fromJson gives a null document whose object() is
    // empty, so every list stays empty.
    const QJsonObject root = QJsonDocument::fromJson(testkit::probeJson(path)).object();
    p.format = root.value(QStringLiteral("format")).toObject();
    for (const QJsonValue &v : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject s = v.toObject();
        const QString type = s.value(QStringLiteral("codec_type")).toString();
        if (type == QLatin1String("video"))
            p.video << s;
        else if (type == QLatin1String("audio"))
            p.audio << s;
        else if (type == QLatin1String("subtitle"))
            p.subtitles << s;
    }
    return p;
}

QString str(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).toString();
}

// Timestamps of the video key frames.
QList<double> keyFrameTimes(const QString &path)
{
    // csv=p=0 prints one "pts_time,flags" line per packet of the first video stream, with no
    // section prefix; a flags field starting with K marks a key frame. For example "0.040000,K__"
    // yields 0.04.
    QByteArray out;
    testkit::runProgram(testkit::realFfprobe(),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                         QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                         QStringLiteral("packet=pts_time,flags"), QStringLiteral("-of"),
                         QStringLiteral("csv=p=0"), path},
                        &out);
    QList<double> keys;
    for (const QByteArray &line : out.split('\n')) {
        // A blank line, such as the one after the final newline, splits into a single part and is
        // skipped.
        const QList<QByteArray> parts = line.trimmed().split(',');
        if (parts.size() >= 2 && parts.at(1).startsWith('K'))
            keys << parts.at(0).toDouble();
    }
    return keys;
}

// Returns the encoder spec registered under key; each test passes a key it expects to be
// registered.
const codecs::EncoderSpec &spec(const char *key)
{
    return *codecs::find_encoder(QString::fromLatin1(key));
}

} // namespace

// Each slot builds a tiny clip through testkit, probes it, runs encode() with real ffmpeg into
// m_out, and then reads the written file back with ffprobe.
class TestEncoderRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void av1IntoMp4WithTwoAudioTracksAndSubtitles();
    void hevcAskedForWebmWritesMatroska();
    void av1IntoWebmUsesOpusAndWebvtt();
    void highFrameRateIsRetimed();
    void twoPassCbrReportsBothHalves();

private:
    // One temporary folder shared by every slot; each slot writes under its own file name, so no
    // test overwrites another's output.
    QTemporaryDir m_out;
};

void TestEncoderRun::initTestCase()
{
    // isolateEnvironment runs before any encode.
    testkit::isolateEnvironment();
    QVERIFY(m_out.isValid());
}

void TestEncoderRun::av1IntoMp4WithTwoAudioTracksAndSubtitles()
{
    testkit::ClipSpec clip;
    clip.seconds = 2.0;
    clip.audioTracks = 2;
    clip.subtitles = true;
    // The source is probed first, and its audio and subtitle counts are checked, so the later
    // counts test the encoder and not the clip.
    const probe::MediaInfo media = probe::probe(testkit::makeClip(clip));
    QCOMPARE(media.audio.size(), 2);
    QVERIFY(media.has_subtitles);

    jobs::JobSettings settings;
    settings.slider = 8;
    settings.effort = jobs::Effort::FAST;
    // A one-second key-frame interval, which the key-frame check below measures.
    settings.keyint_seconds = 1;
    const QString out = m_out.filePath(QStringLiteral("av1.mp4"));

    Recorder rec;
    // encode() returns only once the file is written; the probe that follows relies on this.
    encoder::encode(media, settings, spec("svt_av1"), 45, out, rec.options());

    const Probed p = probeOutput(out);
    QVERIFY(str(p.format, "format_name").contains(QLatin1String("mp4")));
    QCOMPARE(p.video.size(), 1);
    QCOMPARE(str(p.video[0], "codec_name"), QStringLiteral("av1"));
    QCOMPARE(str(p.video[0], "pix_fmt"), QStringLiteral("yuv420p"));
    QCOMPARE(str(p.video[0], "r_frame_rate"), QStringLiteral("25/1"));
    // Level 8 passes AAC through; both tracks keep their own stream.
    QCOMPARE(p.audio.size(), 2);
    QCOMPARE(str(p.audio[0], "codec_name"), QStringLiteral("aac"));
    QCOMPARE(str(p.audio[1], "codec_name"), QStringLiteral("aac"));
    QCOMPARE(p.subtitles.size(), 1);
    QCOMPARE(str(p.subtitles[0], "codec_name"), QStringLiteral("mov_text"));
    // -g 25 at 25 fps: a key frame every second. The clip's video starts
    // 21 ms after its audio; the frames keep their own times, on the 25 fps
    // grid, so the first one lies within a frame of the start.
    const QList<double> keys = keyFrameTimes(out);
    // At least two key frames are needed to measure their spacing.
    QVERIFY2(keys.size() >= 2, qPrintable(QString::number(keys.size())));
    // 0.041 s is just over one frame at 25 fps (0.04 s).
    QVERIFY2(keys[0] >= 0.0 && keys[0] < 0.041, qPrintable(QString::number(keys[0])));
    // The second key frame comes one second after the first, allowing 50 ms, a little over one
    // frame.
    QVERIFY2(qAbs(keys[1] - keys[0] - 1.0) < 0.05, qPrintable(QString::number(keys[1])));

    // One child, handed over and taken back.
    QCOMPARE(rec.pids.size(), 1);
    // A positive pid shows that a started process was handed over, not one that failed to launch.
    QVERIFY(rec.pids[0] > 0);
    QCOMPARE(rec.ended, 1);
    QCOMPARE(rec.live, 0);
    QVERIFY(!rec.reports.isEmpty());
    double last = 0.0;
    // Each fraction must be at least the one before it and no larger than the encoder's cap.
    for (const Recorder::Report &r : rec.reports) {
        QVERIFY(r.fraction >= last && r.fraction <= encoder::MAX_PROGRESS_FRACTION);
        last = r.fraction;
    }
    QVERIFY2(last > 0.9, qPrintable(QString::number(last)));
    // The byte count of the final report matches what is actually on disk.
    QCOMPARE(rec.reports.constLast().bytes, QFileInfo(out).size());

    QVERIFY(rec.log.first().startsWith(QLatin1String("$ ")));
    // The spaces on both sides make the match cover the whole option pair rather than part of
    // another argument.
    QVERIFY(rec.log.first().contains(QLatin1String(" -c:s mov_text ")));
    QVERIFY(rec.log.constLast().startsWith(QLatin1String("ffmpeg finished (exit 0), wrote ")));
    QVERIFY(rec.log.constLast().endsWith(QLatin1String(" MB")));
    // ffmpeg's own report came through the log.
    QVERIFY(rec.log.filter(QStringLiteral("Stream #0:0")).size() >= 1);
}

// Requests a WebM container with an HEVC encoder and expects Matroska instead, along with
// Matroska's audio and subtitle rules.
void TestEncoderRun::hevcAskedForWebmWritesMatroska()
{
    testkit::ClipSpec clip;
    clip.seconds = 1.0;
    clip.audioTracks = 1;
    clip.subtitles = true;
    clip.tenBit = true;
    const probe::MediaInfo media = probe::probe(testkit::makeClip(clip));
    QVERIFY(media.is_ten_bit());

    jobs::JobSettings settings;
    settings.slider = 5;
    settings.container = jobs::Container::WEBM;
    settings.effort = jobs::Effort::FAST;
    settings.pix_fmt_10bit = true;
    const codecs::EncoderSpec &x265 = spec("hevc_x265");
    // For x265, output_container turns the WebM request into "mkv", which is why the output is
    // named with that extension.
    QCOMPARE(encoder::output_container(settings, x265), QStringLiteral("mkv"));
    const QString out = m_out.filePath(QStringLiteral("hevc.mkv"));

    Recorder rec;
    // The p value is handed to encode() unchanged.
    encoder::encode(media, settings, x265, 30, out, rec.options());

    const Probed p = probeOutput(out);
    QVERIFY(str(p.format, "format_name").contains(QLatin1String("matroska")));
    QCOMPARE(str(p.video[0], "codec_name"), QStringLiteral("hevc"));
    QCOMPARE(str(p.video[0], "pix_fmt"), QStringLiteral("yuv420p10le"));
    // The Matroska audio rules apply, not WebM's Opus: 64k AAC is kept.
    QCOMPARE(p.audio.size(), 1);
    QCOMPARE(str(p.audio[0], "codec_name"), QStringLiteral("aac"));
    QCOMPARE(p.subtitles.size(), 1);
    QCOMPARE(str(p.subtitles[0], "codec_name"), QStringLiteral("subrip"));
    // A 10-bit source into 10-bit output needs no conversion note.
    QVERIFY(rec.log.filter(QStringLiteral("isn't directly encodable")).isEmpty());
}

// A WebM output from the AV1 encoder: the checks expect Opus audio at the chosen 96 kbps and
// WebVTT subtitles.
void TestEncoderRun::av1IntoWebmUsesOpusAndWebvtt()
{
    testkit::ClipSpec clip;
    clip.seconds = 1.0;
    clip.audioTracks = 1;
    clip.subtitles = true;
    const probe::MediaInfo media = probe::probe(testkit::makeClip(clip));

    jobs::JobSettings settings;
    settings.slider = 9;
    settings.container = jobs::Container::WEBM;
    settings.effort = jobs::Effort::FAST;
    settings.audio_bitrate_kbps = 96;
    const QString out = m_out.filePath(QStringLiteral("av1.webm"));

    Recorder rec;
    encoder::encode(media, settings, spec("svt_av1"), 45, out, rec.options());

    const Probed p = probeOutput(out);
    QVERIFY(str(p.format, "format_name").contains(QLatin1String("webm")));
    QCOMPARE(str(p.video[0], "codec_name"), QStringLiteral("av1"));
    QCOMPARE(p.audio.size(), 1);
    QCOMPARE(str(p.audio[0], "codec_name"), QStringLiteral("opus"));
    QCOMPARE(p.subtitles.size(), 1);
    QCOMPARE(str(p.subtitles[0], "codec_name"), QStringLiteral("webvtt"));
}

// A 480 fps half-second clip; the checks expect the video retimed to 240 fps and the audio slowed
// to match.
void TestEncoderRun::highFrameRateIsRetimed()
{
    testkit::ClipSpec clip;
    clip.seconds = 0.5;
    clip.rate = QStringLiteral("480");
    clip.audioTracks = 1;
    clip.container = QStringLiteral("mp4");
    const probe::MediaInfo media = probe::probe(testkit::makeClip(clip));
    QCOMPARE(media.fps, 480.0);

    jobs::JobSettings settings;
    settings.slider = 8;
    settings.effort = jobs::Effort::FAST;
    // Even with 0 here, the command carries -b:a 160k, as the check on the first log line shows.
    settings.audio_bitrate_kbps = 0;
    const QString out = m_out.filePath(QStringLiteral("slowmo.mp4"));

    Recorder rec;
    encoder::encode(media, settings, spec("svt_av1"), 50, out, rec.options());

    // atempo=0.5 plays the audio at half speed, matching video retimed from 480 to 240 fps.
    QVERIFY(rec.log.first().contains(QLatin1String(" -filter:a atempo=0.500000 -c:a aac -b:a 160k ")));
    const Probed p = probeOutput(out);
    QCOMPARE(str(p.video[0], "r_frame_rate"), QStringLiteral("240/1"));
    // Every frame kept at half the speed: twice as long, audio slowed alike.
    const double duration = str(p.format, "duration").toDouble();
    // 0.5 s at half speed gives about 1.0 s; the bounds leave room for container rounding.
    QVERIFY2(duration > 0.95 && duration < 1.1, qPrintable(QString::number(duration)));
    QCOMPARE(p.audio.size(), 1);
    const double audio_duration = str(p.audio[0], "duration").toDouble();
    QVERIFY2(audio_duration > 0.9 && audio_duration < 1.1, qPrintable(QString::number(audio_duration)));
    // Progress is measured against the stretched duration, so it still ends near 1.
    QVERIFY(rec.reports.constLast().fraction > 0.9);
}

void TestEncoderRun::twoPassCbrReportsBothHalves()
{
    testkit::ClipSpec clip;
    clip.seconds = 1.0;
    const probe::MediaInfo media = probe::probe(testkit::makeClip(clip));

    jobs::JobSettings settings;
    settings.advanced = true;
    settings.rate_mode = jobs::RateMode::CBR;
    settings.video_bitrate_kbps = 200;
    settings.two_pass = true;
    settings.container = jobs::Container::MKV;
    settings.effort = jobs::Effort::FAST;
    const QString out = m_out.filePath(QStringLiteral("cbr.mkv"));
    // The pass-log entries already present in the temp folder are listed first, so the comparison
    // after the encode only concerns what this encode created.
    const QStringList tempBefore =
        QDir::temp().entryList({QStringLiteral("glonch2p*")}, QDir::AllEntries | QDir::NoDotAndDotDot);

    Recorder rec;
    encoder::encode(media, settings, spec("hevc_x265"), 28, out, rec.options());

    // Two passes, so two children, each handed over and each ended.
    QCOMPARE(rec.pids.size(), 2);
    QCOMPARE(rec.ended, 2);
    // Command lines are the log lines that begin with "$ ".
    const QStringList commands = rec.log.filter(QRegularExpression(QStringLiteral("^\\$ ")));
    QCOMPARE(commands.size(), 2);
    QVERIFY(commands[0].contains(QLatin1String(" -pass 1 -passlogfile ")));
    // The first pass writes no audio or subtitles and sends its output to the null muxer; only its
    // pass log matters.
    QVERIFY(commands[0].endsWith(QLatin1String(" -an -sn -progress pipe:1 -nostats -f null /dev/null")));
    QVERIFY(commands[1].contains(QLatin1String(" -pass 2 -passlogfile ")));
    QVERIFY(commands[1].endsWith(QLatin1String(" -progress pipe:1 -nostats ") + out));

    // -1 means not seen yet: firstSecond keeps that value until the first report from the second
    // run arrives.
    double lastFirst = -1.0, firstSecond = -1.0, last = -1.0;
    for (const Recorder::Report &r : rec.reports) {
        // First-pass reports fill the lower half of the bar and write no output bytes.
        if (r.run == 0) {
            QVERIFY(r.fraction <= 0.5);
            QCOMPARE(r.bytes, qint64(0));
            lastFirst = r.fraction;
        } else {
            QCOMPARE(r.run, 1);
            if (firstSecond < 0)
                firstSecond = r.fraction;
            QVERIFY(r.fraction >= 0.5 && r.fraction <= 1.0);
        }
        // The order holds across the switch between passes: the bar never jumps back.
        QVERIFY(r.fraction >= last);
        last = r.fraction;
    }
    // The first pass nearly fills its half before the second pass starts.
    QVERIFY2(lastFirst > 0.45, qPrintable(QString::number(lastFirst)));
    QVERIFY(firstSecond >= 0.5);
    QVERIFY2(last > 0.9, qPrintable(QString::number(last)));
    QVERIFY(rec.reports.constLast().bytes > 0);

    const Probed p = probeOutput(out);
    QCOMPARE(str(p.video[0], "codec_name"), QStringLiteral("hevc"));
    QVERIFY(p.audio.isEmpty());
    // The pass-log and its folder are gone.
    const QStringList tempAfter =
        QDir::temp().entryList({QStringLiteral("glonch2p*")}, QDir::AllEntries | QDir::NoDotAndDotDot);
    // Equal listings show that the encode removed every pass-log entry it created.
    QCOMPARE(tempAfter, tempBefore);
}

QTEST_GUILESS_MAIN(TestEncoderRun)
#include "tst_encoder_run.moc"
