// The encode command line and the progress arithmetic, without running ffmpeg.
#include "duvudado/engine/encoder.h"

#include <QtTest>

using namespace duvudado;
using encoder::CommandOptions;

namespace {

// An absolute source path, which the built commands are expected to carry unchanged after -i.
const QString SRC = QStringLiteral("/videos/source.mp4");

probe::AudioTrack track(const QString &codec, qint64 bitrate)
{
    probe::AudioTrack t;
    t.codec = codec;
    t.bitrate = bitrate;
    return t;
}

// A 50 MB, 60-second h264 source. Each audio track is AAC at 128 kb/s, so the rows can tell copied
// tracks from re-encoded ones.
probe::MediaInfo source(int w, int h, double fps, int audio_tracks = 2, bool subtitles = false)
{
    probe::MediaInfo m;
    m.path = SRC;
    m.size = 50000000;
    m.duration = 60.0;
    m.vcodec = QStringLiteral("h264");
    m.width = w;
    m.height = h;
    m.fps = fps;
    for (int i = 0; i < audio_tracks; ++i)
        m.audio << track(QStringLiteral("aac"), 128000);
    m.has_subtitles = subtitles;
    return m;
}

// Only the slider is set; every other setting keeps its default.
jobs::JobSettings level(int slider)
{
    jobs::JobSettings s;
    s.slider = slider;
    return s;
}

// Splits on single spaces and drops empty pieces, so expected strings can wrap freely and an empty
// head() argument leaves no gap.
QStringList words(const QString &text)
{
    return text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

// Fails via Q_ASSERT only in debug builds; an unknown key is not caught in a release build.
const codecs::EncoderSpec &spec(const char *key)
{
    const codecs::EncoderSpecPtr found = codecs::find_encoder(QString::fromLatin1(key));
    Q_ASSERT(found);
    return *found;
}

// The fixed head and tail every command shares.
QString head(const QString &extra_before_input = QString())
{
    // extra_before_input lands before -i, where input options such as hardware decoding must go.
    // The ? in -map 0:a? makes the audio map optional for sources without audio.
    return QStringLiteral("ffmpeg -y -hide_banner -loglevel info %1 -i %2 -map 0:v:0 -map 0:a?")
        .arg(extra_before_input, SRC);
}

// Copies metadata and chapters from input 0; it follows the maps in every expected single-pass
// command.
const QString META = QStringLiteral("-map_metadata 0 -map_chapters 0");
// The progress flags go just before the output path. The two-pass test re-adds them after the pass
// flags.
const QString TAIL = QStringLiteral("-progress pipe:1 -nostats");

} // namespace

// Lets QTest data columns hold these types.
Q_DECLARE_METATYPE(duvudado::probe::MediaInfo)
Q_DECLARE_METATYPE(duvudado::jobs::JobSettings)
Q_DECLARE_METATYPE(duvudado::encoder::CommandOptions)
Q_DECLARE_METATYPE(std::optional<QString>)

class TestEncoderArgs : public QObject
{
    Q_OBJECT

private slots:
    void command_data();
    void command();
    void twoPassCommands_data();
    void twoPassCommands();
    void passCount_data();
    void passCount();
    void keyframeInterval_data();
    void keyframeInterval();
    void effortClampAbove4K_data();
    void effortClampAbove4K();
    void relativePathsCannotPassForOptions();
    void outputDuration();
    void pixelFormatNote_data();
    void pixelFormatNote();
    void progress_data();
    void progress();
    void lineSplitter_data();
    void lineSplitter();
};

void TestEncoderArgs::command_data()
{
    QTest::addColumn<probe::MediaInfo>("media");
    QTest::addColumn<jobs::JobSettings>("settings");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<int>("p");
    QTest::addColumn<CommandOptions>("options");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("expected");

    // 30000/1001 fps times 8 s is 239.76, which rounds to the -g 240 expected in the rows that use
    // hd. The same arithmetic gives 200 for the 25 fps sources, consistent with an 8-second
    // default interval.
    const probe::MediaInfo hd = source(1920, 1080, 30000.0 / 1001.0);
    // The SVT-AV1 arguments expected at CRF 28 and default effort, shared by most rows.
    const QString svt = QStringLiteral("-c:v libsvtav1 -pix_fmt yuv420p -crf 28 -preset 6 "
                                       "-svtav1-params tune=0");
    // Only MP4 output gets +faststart; the MKV and WebM rows end with TAIL and the path directly.
    const QString mp4_tail = QStringLiteral("-movflags +faststart %1 /out/r.mp4").arg(TAIL);

    // At level 8 there is no filter, and each AAC track is copied by its own index.
    QTest::newRow("1080p level 8 AV1")
        << hd << level(8) << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
        << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 240 -c:a:0 copy -c:a:1 copy %4")
               .arg(head(), META, svt, mp4_tail);

    // Level 2 adds an hqdn3d denoise filter; level 4 below does not, and level 3 further down
    // still does.
    QTest::newRow("level 2 denoises")
        << hd << level(2) << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
        << QStringLiteral("%1 %2 -vf hqdn3d=1.5:1.5:6:6 -fps_mode passthrough %3 -g 240 -c:a:0 copy -c:a:1 copy %4")
               .arg(head(), META, svt, mp4_tail);
    QTest::newRow("level 4 does not denoise")
        << hd << level(4) << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
        << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 240 -c:a:0 copy -c:a:1 copy %4")
               .arg(head(), META, svt, mp4_tail);
    {
        // Advanced mode turns off the slider's denoise and the slider's audio handling.
        jobs::JobSettings s = level(2);
        s.advanced = true;
        // Without a slider the 128k cutoff applies: 128k tracks are not below it.
        QTest::newRow("advanced level 2: no denoise, no slider for audio")
            << hd << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 240 -c:a:0 aac -b:a:0 128k -c:a:1 aac -b:a:1 128k %4")
                   .arg(head(), META, svt, mp4_tail);
        // Size-target mode also skips denoise; its 160 kb/s track is above the 128k cutoff and is
        // re-encoded at 128k.
        s = level(2);
        s.size_target_mode = true;
        probe::MediaInfo m = hd;
        m.audio = {track(QStringLiteral("aac"), 160000)};
        QTest::newRow("size target level 2: no denoise, 128k cutoff")
            << m << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 240 -c:a:0 aac -b:a:0 128k %4")
                   .arg(head(), META, svt, mp4_tail);
    }

    // 1919 is odd, so the source gets a scale filter that truncates both sides to even. There are
    // no audio tracks, so no audio arguments appear.
    const probe::MediaInfo odd = source(1919, 1080, 25.0, 0);
    QTest::newRow("odd width gets the even fix")
        << odd << level(8) << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
        << QStringLiteral("%1 %2 -vf scale=trunc(iw/2)*2:trunc(ih/2)*2 -fps_mode passthrough %3 -g 200 %4")
               .arg(head(), META, svt, mp4_tail);
    {
        // The comma in min(720\,ih) is escaped so the filter graph does not read it as a filter
        // separator. The -2 width keeps the result even, so the even fix is not also added.
        CommandOptions o;
        o.scale_height = 720;
        QTest::newRow("extra downscale replaces the even fix")
            << odd << level(8) << "svt_av1" << 28 << o << "/out/r.mp4"
            << QStringLiteral("%1 %2 -vf scale=-2:min(720\\,ih) -fps_mode passthrough %3 -g 200 %4")
                   .arg(head(), META, svt, mp4_tail);
    }
    // The denoise is listed before the even-size scale in the same -vf chain.
    QTest::newRow("denoise comes before the even fix")
        << odd << level(3) << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
        << QStringLiteral("%1 %2 -vf hqdn3d=1.5:1.5:6:6,scale=trunc(iw/2)*2:trunc(ih/2)*2 -fps_mode passthrough %3 "
                          "-g 200 %4")
               .arg(head(), META, svt, mp4_tail);

    {
        // Level 5 means no denoise. With HEVC the webm request is written to r.mkv, the AC3 track
        // is re-encoded to Opus at 128k, and subtitles are copied.
        jobs::JobSettings s = level(5);
        s.container = jobs::Container::WEBM;
        probe::MediaInfo m = source(1280, 720, 25.0, 1, true);
        m.audio = {track(QStringLiteral("ac3"), 448000)};
        QTest::newRow("HEVC into webm writes mkv")
            << m << s << "hevc_x265" << 26 << CommandOptions{} << "/out/r.mkv"
            << QStringLiteral("%1 -map 0:s? %2 -fps_mode passthrough -c:v libx265 -pix_fmt yuv420p -tag:v hvc1 -crf 26 "
                              "-preset medium -g 200 -c:a:0 libopus -b:a:0 128k -c:s copy %3 "
                              "/out/r.mkv")
                   .arg(head(), META, TAIL);
        // For AV1 into WebM, audio gets one unindexed -c:a/-b:a pair instead of per-track options,
        // and subtitles become WebVTT.
        QTest::newRow("AV1 into webm: Opus at the settings' bitrate, WebVTT")
            << m << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.webm"
            << QStringLiteral("%1 -map 0:s? %2 -fps_mode passthrough %3 -g 200 -c:a libopus -b:a 128k -c:s webvtt %4 "
                              "/out/r.webm")
                   .arg(head(), META, svt, TAIL);
        // The same source into MP4 turns AC3 into AAC and subtitles into mov_text.
        s.container = jobs::Container::MP4;
        QTest::newRow("subtitles into mp4 become mov_text")
            << m << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 -map 0:s? %2 -fps_mode passthrough %3 -g 200 -c:a:0 aac -b:a:0 128k -c:s mov_text %4")
                   .arg(head(), META, svt, mp4_tail);
        // with_subtitles = false removes both the -map 0:s? and the -c:s arguments.
        CommandOptions o;
        o.with_subtitles = false;
        QTest::newRow("an attempt without subtitles")
            << m << s << "svt_av1" << 28 << o << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 200 -c:a:0 aac -b:a:0 128k %4")
                   .arg(head(), META, svt, mp4_tail);
    }

    {
        // 480 fps is retimed to 240, which gives setpts=2*PTS, atempo 0.5 and a keyframe interval
        // of 240 × 8 = 1920. With the audio bitrate set to 0 the audio is re-encoded as a single
        // AAC stream at 160k.
        jobs::JobSettings s = level(8);
        s.audio_bitrate_kbps = 0;
        const probe::MediaInfo fast = source(1280, 720, 480.0, 1);
        QTest::newRow("480 fps into mp4 with audio bitrate 0")
            << fast << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -vf setpts=2.000000*PTS -r 240.000000 %3 -g 1920 "
                              "-filter:a atempo=0.500000 -c:a aac -b:a 160k %4")
                   .arg(head(), META, svt, mp4_tail);
        // A 64 kb/s setting into WebM comes out as Opus at 96k, the floor this row expects.
        s.audio_bitrate_kbps = 64;
        s.container = jobs::Container::WEBM;
        // A variable-rate source adds -fps_mode cfr after the -r of the retime.
        probe::MediaInfo vfr = fast;
        vfr.is_cfr = false;
        QTest::newRow("480 fps variable rate into webm: Opus, at least 96k")
            << vfr << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.webm"
            << QStringLiteral("%1 %2 -vf setpts=2.000000*PTS -r 240.000000 -fps_mode cfr %3 "
                              "-g 1920 -filter:a atempo=0.500000 -c:a libopus -b:a 96k %4 "
                              "/out/r.webm")
                   .arg(head(), META, svt, TAIL);
        // No audio tracks gives -an instead of any audio options.
        QTest::newRow("480 fps without audio")
            << source(1280, 720, 480.0, 0) << level(8) << "svt_av1" << 28 << CommandOptions{}
            << "/out/r.mp4"
            << QStringLiteral("%1 %2 -vf setpts=2.000000*PTS -r 240.000000 %3 -g 1920 -an %4")
                   .arg(head(), META, svt, mp4_tail);
        // 200000 / 240 = 833.333333 for setpts. This row expects -an even though the source has
        // one audio track.
        QTest::newRow("200000 fps drops its audio")
            << source(640, 360, 200000.0, 1) << level(8) << "svt_av1" << 28 << CommandOptions{}
            << "/out/r.mp4"
            << QStringLiteral("%1 %2 -vf setpts=833.333333*PTS -r 240.000000 %3 -g 1920 -an %4")
                   .arg(head(), META, svt, mp4_tail);
    }

    {
        // Without a retime, variable rate replaces -fps_mode passthrough with cfr.
        probe::MediaInfo vfr = source(1920, 1080, 29.97, 0);
        vfr.is_cfr = false;
        QTest::newRow("variable rate is forced constant")
            << vfr << level(8) << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode cfr %3 -g 240 %4").arg(head(), META, svt, mp4_tail);
    }

    {
        // CBR emits -b:v, an equal -maxrate and a buffer twice the bitrate (6000k), with no CRF,
        // preset or SVT parameters.
        jobs::JobSettings s = level(8);
        s.advanced = true;
        s.rate_mode = jobs::RateMode::CBR;
        s.video_bitrate_kbps = 3000;
        const probe::MediaInfo m = source(1920, 1080, 25.0, 0);
        QTest::newRow("CBR: bitrate, ceiling and buffer, no effort flags")
            << m << s << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libsvtav1 -pix_fmt yuv420p -b:v 3000k -maxrate 3000k "
                              "-bufsize 6000k -g 200 %3")
                   .arg(head(), META, mp4_tail);
        // VBR gives a bare -b:v with no ceiling, and x265 keeps its -tag:v hvc1.
        s.rate_mode = jobs::RateMode::VBR;
        QTest::newRow("VBR with HEVC keeps the encoder's extra")
            << m << s << "hevc_x265" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libx265 -pix_fmt yuv420p -tag:v hvc1 -b:v 3000k -g 200 %3")
                   .arg(head(), META, mp4_tail);

        // The ladder's 2500 kb/s replaces the settings' 3000. Its 1500 kb/s ceiling is not emitted
        // for this software encoder. HIGH effort yields preset 3 plus film-grain=6 for SVT-AV1.
        CommandOptions ladder;
        ladder.two_pass_vbr_kbps = 2500;
        ladder.maxrate_kbps = 1500;
        ladder.effort = jobs::Effort::HIGH;
        QTest::newRow("ladder two-pass wins over VBR, takes no ceiling")
            << m << s << "svt_av1" << 28 << ladder << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libsvtav1 -pix_fmt yuv420p -b:v 2500k -preset 3 "
                              "-svtav1-params tune=0:film-grain=6 -g 200 %3")
                   .arg(head(), META, mp4_tail);
        // HIGH effort maps to the x265 preset slow.
        QTest::newRow("ladder two-pass with x265")
            << m << level(8) << "hevc_x265" << 28 << ladder << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libx265 -pix_fmt yuv420p -tag:v hvc1 -b:v 2500k "
                              "-preset slow -g 200 %3")
                   .arg(head(), META, mp4_tail);
        // NVENC keeps constant-quality VBR at cq 30 with -b:v 0 and ignores the 2500. It does use
        // the ceiling, with a buffer of twice 1500.
        QTest::newRow("a hardware encoder ignores the two-pass bitrate")
            << m << level(8) << "av1_nvenc" << 30 << ladder << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v av1_nvenc -pix_fmt yuv420p -rc vbr -cq 30 -b:v 0 "
                              "-preset p6 -tune hq -maxrate 1500k -bufsize 3000k -g 200 %3")
                   .arg(head(), META, mp4_tail);
    }

    {
        const probe::MediaInfo m = source(1920, 1080, 25.0, 0);
        CommandOptions o;
        o.maxrate_kbps = 1500;
        o.ten_bit = true;
        o.effort = jobs::Effort::FAST;
        // The p of 70 is expected to come out as -crf 55 for SVT-AV1. FAST effort gives preset 8,
        // and the ceiling goes into -svtav1-params as mbr rather than -maxrate.
        QTest::newRow("SVT-AV1 carries its ceiling in its parameters")
            << m << level(8) << "svt_av1" << 70 << o << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libsvtav1 -pix_fmt yuv420p10le -crf 55 -preset 8 "
                              "-svtav1-params tune=0:mbr=1500k -g 200 %3")
                   .arg(head(), META, mp4_tail);
        // x265 keeps the p of 24 unchanged as its CRF and takes the ceiling as -maxrate plus a
        // doubled -bufsize.
        QTest::newRow("x265 gets -maxrate and -bufsize")
            << m << level(8) << "hevc_x265" << 24 << o << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libx265 -pix_fmt yuv420p10le -tag:v hvc1 -crf 24 "
                              "-preset fast -maxrate 1500k -bufsize 3000k -g 200 %3")
                   .arg(head(), META, mp4_tail);

        jobs::JobSettings ten = level(8);
        ten.pix_fmt_10bit = true;
        QTest::newRow("10-bit from the settings")
            << m << ten << "svt_av1" << 28 << CommandOptions{} << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v libsvtav1 -pix_fmt yuv420p10le -crf 28 -preset 6 "
                              "-svtav1-params tune=0 -g 200 %3")
                   .arg(head(), META, mp4_tail);
        // An explicit ten_bit = false in the options wins over pix_fmt_10bit in the settings.
        CommandOptions eight;
        eight.ten_bit = false;
        QTest::newRow("the 10-bit argument overrides the settings")
            << m << ten << "svt_av1" << 28 << eight << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 200 %4").arg(head(), META, svt, mp4_tail);

        // Hardware-decoding arguments are placed before -i through head().
        CommandOptions hw;
        hw.hwaccel_args = {QStringLiteral("-hwaccel"), QStringLiteral("cuda")};
        QTest::newRow("hardware decoding before the input")
            << m << level(8) << "svt_av1" << 28 << hw << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 200 %4")
                   .arg(head(QStringLiteral("-hwaccel cuda")), META, svt, mp4_tail);
        // With a hardware encoder the hwaccel arguments are left out; NVENC HEVC at this effort
        // uses preset p5.
        QTest::newRow("no hardware decoding for a hardware encoder")
            << m << level(8) << "hevc_nvenc" << 30 << hw << "/out/r.mp4"
            << QStringLiteral("%1 %2 -fps_mode passthrough -c:v hevc_nvenc -pix_fmt yuv420p -tag:v hvc1 -rc vbr -cq 30 "
                              "-b:v 0 -preset p5 -tune hq -g 200 %3")
                   .arg(head(), META, mp4_tail);
        // 25 fps times 2 s gives -g 50, and the MKV output has no faststart flag.
        jobs::JobSettings mkv = level(8);
        mkv.container = jobs::Container::MKV;
        mkv.keyint_seconds = 2;
        QTest::newRow("mkv: no faststart")
            << m << mkv << "svt_av1" << 28 << CommandOptions{} << "/out/r.mkv"
            << QStringLiteral("%1 %2 -fps_mode passthrough %3 -g 50 %4 /out/r.mkv").arg(head(), META, svt, TAIL);
    }

    {
        jobs::JobSettings s = level(8);
        s.effort = jobs::Effort::MAX;
        // An 8K source is limited to 3840 wide with an even height. MAX effort is clamped, so
        // SVT-AV1 shows the same preset 6 as at default effort.
        QTest::newRow("above 4K: capped size, max effort becomes balanced")
            << source(7680, 4320, 25.0, 0) << s << "svt_av1" << 28 << CommandOptions{}
            << "/out/r.mp4"
            << QStringLiteral("%1 %2 -vf scale=min(3840\\,iw):-2 -fps_mode passthrough %3 -g 200 %4")
                   .arg(head(), META, svt, mp4_tail);
        CommandOptions o;
        o.scale_height = 1080;
        // A tall source is limited by its height first, then by the requested 1080. The -2 widths
        // keep both results even, so no separate even fix is added.
        QTest::newRow("above 4K with an extra downscale: both filters, no even fix")
            << source(4321, 7681, 25.0, 0) << level(8) << "svt_av1" << 28 << o << "/out/r.mp4"
            << QStringLiteral("%1 %2 -vf scale=-2:min(3840\\,ih),scale=-2:min(1080\\,ih) -fps_mode passthrough %3 -g 200 %4")
                   .arg(head(), META, svt, mp4_tail);
    }
}

// Runs build_command on each row and checks the result word by word.
void TestEncoderArgs::command()
{
    QFETCH(probe::MediaInfo, media);
    QFETCH(jobs::JobSettings, settings);
    QFETCH(QString, encoder);
    QFETCH(int, p);
    QFETCH(CommandOptions, options);
    QFETCH(QString, out);
    QFETCH(QString, expected);

    const QStringList got = encoder::build_command(media, settings, spec(encoder.toLatin1().constData()),
                                                   p, out, options);
    // The joined comparison shows a readable diff on failure. The list comparison that follows
    // also catches words that merge or split differently.
    QCOMPARE(got.join(QLatin1Char(' ')), words(expected).join(QLatin1Char(' ')));
    QCOMPARE(got, words(expected));
}

// The OS goes through an int column and is cast back to tools::Os; only Windows uses nul as its
// null device.
void TestEncoderArgs::twoPassCommands_data()
{
    QTest::addColumn<int>("os");
    QTest::addColumn<QString>("nullDevice");
    QTest::newRow("linux") << int(tools::Os::Other) << "/dev/null";
    QTest::newRow("macos") << int(tools::Os::MacOS) << "/dev/null";
    QTest::newRow("windows") << int(tools::Os::Windows) << "nul";
}

void TestEncoderArgs::twoPassCommands()
{
    QFETCH(int, os);
    QFETCH(QString, nullDevice);

    jobs::JobSettings s = level(8);
    s.advanced = true;
    s.rate_mode = jobs::RateMode::CBR;
    s.video_bitrate_kbps = 3000;
    s.two_pass = true;
    const probe::MediaInfo m = source(1920, 1080, 25.0, 1);
    const QStringList cmd =
        encoder::build_command(m, s, spec("svt_av1"), 28, QStringLiteral("/out/r.mp4"));
    // The pass-log base joins a directory with the name built from the two numbers; the exact
    // expected string pins that format.
    const QString base = QStringLiteral("/tmp/x/") + encoder::passlog_name(4242, 28);
    QCOMPARE(base, QStringLiteral("/tmp/x/glonch2p_4242_28"));

    // The part of the single command shared by both passes: everything before the progress flags
    // and the output path.
    const QString front = QStringLiteral("%1 %2 -fps_mode passthrough -c:v libsvtav1 -pix_fmt yuv420p -b:v 3000k "
                                         "-maxrate 3000k -bufsize 6000k -g 200 -c:a:0 aac -b:a:0 128k "
                                         "-movflags +faststart")
                              .arg(head(), META);
    const QList<encoder::Pass> passes =
        encoder::make_passes(cmd, true, base, static_cast<tools::Os>(os));
    QCOMPARE(passes.size(), 2);
    // Pass 1 drops audio and subtitles, writes through the null muxer to the OS null device, and
    // re-adds the progress flags after the pass options.
    QCOMPARE(passes[0].args,
             words(QStringLiteral("%1 -pass 1 -passlogfile %2 -an -sn -progress pipe:1 -nostats "
                                  "-f null %3")
                       .arg(front, base, nullDevice)));
    // Pass 2 writes the real output and shares the same pass-log base, so it reads what pass 1
    // wrote.
    QCOMPARE(passes[1].args,
             words(QStringLiteral("%1 -pass 2 -passlogfile %2 -progress pipe:1 -nostats /out/r.mp4")
                       .arg(front, base)));
    // Pass 1 fills the first half with no bytes; pass 2 the second half.
    QCOMPARE(passes[0].offset, 0.0);
    QCOMPARE(passes[0].scale, 0.5);
    QVERIFY(!passes[0].report_bytes);
    QCOMPARE(passes[1].offset, 0.5);
    QCOMPARE(passes[1].scale, 0.5);
    QVERIFY(passes[1].report_bytes);

    // Without two passes the command is returned untouched as one pass covering the whole progress
    // range.
    const QList<encoder::Pass> single =
        encoder::make_passes(cmd, false, base, static_cast<tools::Os>(os));
    QCOMPARE(single.size(), 1);
    QCOMPARE(single[0].args, cmd);
    QCOMPARE(single[0].offset, 0.0);
    QCOMPARE(single[0].scale, 1.0);
}

// Two passes only for software encoders, and only with CBR or VBR plus the settings flag, or with
// a ladder bitrate. CRF ignores the flag, and hardware encoders never get two passes.
void TestEncoderArgs::passCount_data()
{
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<QString>("rateMode");
    QTest::addColumn<bool>("settingsTwoPass");
    QTest::addColumn<int>("ladderKbps");
    QTest::addColumn<bool>("twoPasses");

    QTest::newRow("CBR two-pass, software") << "svt_av1" << "CBR" << true << 0 << true;
    QTest::newRow("VBR two-pass, x265") << "hevc_x265" << "VBR" << true << 0 << true;
    QTest::newRow("VBR two-pass, hardware") << "av1_nvenc" << "VBR" << true << 0 << false;
    QTest::newRow("two-pass flag with CRF") << "svt_av1" << "CRF" << true << 0 << false;
    QTest::newRow("VBR without the flag") << "svt_av1" << "VBR" << false << 0 << false;
    QTest::newRow("ladder bitrate, software") << "svt_av1" << "CRF" << false << 2500 << true;
    QTest::newRow("ladder bitrate, hardware") << "hevc_qsv" << "CRF" << false << 2500 << false;
}

void TestEncoderArgs::passCount()
{
    QFETCH(QString, encoder);
    QFETCH(QString, rateMode);
    QFETCH(bool, settingsTwoPass);
    QFETCH(int, ladderKbps);
    QFETCH(bool, twoPasses);

    jobs::JobSettings s;
    // The name is dereferenced unchecked, so every row must use a known rate-mode name.
    s.rate_mode = *jobs::rate_mode_from_name(rateMode);
    s.two_pass = settingsTwoPass;
    QCOMPARE(encoder::runs_two_passes(s, spec(encoder.toLatin1().constData()), ladderKbps), twoPasses);
}

// The interval is the rate times the seconds, rounded half to even. 2.5 × 5 = 12.5 gives 12, 2.5 ×
// 7 = 17.5 gives 18, and a retimed 480 counts as 240, so 240 × 8 = 1920. A product of 0 is raised
// to 1.
void TestEncoderArgs::keyframeInterval_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("interval");

    QTest::newRow("29.97 x 8") << 30000.0 / 1001.0 << 8 << 240;
    QTest::newRow("25 x 8") << 25.0 << 8 << 200;
    QTest::newRow("retimed 480 uses 240") << 480.0 << 8 << 1920;
    QTest::newRow("half rounds to even (down)") << 2.5 << 5 << 12;
    QTest::newRow("half rounds to even (up)") << 2.5 << 7 << 18;
    QTest::newRow("never below 1") << 25.0 << 0 << 1;
}

void TestEncoderArgs::keyframeInterval()
{
    QFETCH(double, fps);
    QFETCH(int, seconds);
    QFETCH(int, interval);
    jobs::JobSettings s;
    s.keyint_seconds = seconds;
    // The plan carries the output rate, which is what makes the retimed 480 fps row use 240.
    const probe::EncodePlan plan = probe::build_encode_plan(source(640, 360, fps));
    QCOMPARE(encoder::keyframe_interval(plan, s), interval);
}

// Only HIGH and MAX are lowered above 4K, both to BALANCED; FAST and BALANCED pass through
// unchanged.
void TestEncoderArgs::effortClampAbove4K_data()
{
    QTest::addColumn<jobs::Effort>("effort");
    QTest::addColumn<jobs::Effort>("below4K");
    QTest::addColumn<jobs::Effort>("above4K");

    QTest::newRow("fast") << jobs::Effort::FAST << jobs::Effort::FAST << jobs::Effort::FAST;
    QTest::newRow("balanced") << jobs::Effort::BALANCED << jobs::Effort::BALANCED << jobs::Effort::BALANCED;
    QTest::newRow("high") << jobs::Effort::HIGH << jobs::Effort::HIGH << jobs::Effort::BALANCED;
    QTest::newRow("max") << jobs::Effort::MAX << jobs::Effort::MAX << jobs::Effort::BALANCED;
}

void TestEncoderArgs::effortClampAbove4K()
{
    QFETCH(jobs::Effort, effort);
    QFETCH(jobs::Effort, below4K);
    QFETCH(jobs::Effort, above4K);
    // 3840×2160 is not above 4K, while 4096×4096 is.
    QCOMPARE(encoder::clamp_effort(effort, probe::build_encode_plan(source(3840, 2160, 25.0))),
             below4K);
    QCOMPARE(encoder::clamp_effort(effort, probe::build_encode_plan(source(4096, 4096, 25.0))),
             above4K);

    // Every encoder follows the clamp, x265 included.
    CommandOptions o;
    o.effort = effort;
    const QStringList cmd = encoder::build_command(source(7680, 4320, 25.0, 0), level(8),
                                                   spec("hevc_x265"), 26, QStringLiteral("/o.mp4"), o);
    // After the clamp, x265 shows fast for FAST and medium for every other effort.
    const QString x265_preset = above4K == jobs::Effort::FAST ? QStringLiteral("fast")
                                                                 : QStringLiteral("medium");
    QCOMPARE(cmd.at(cmd.indexOf(QStringLiteral("-preset")) + 1), x265_preset);
}

// A source named pipe:0 and an output starting with a dash are both made absolute against the
// current directory. ffmpeg then reads them as file paths, not as a protocol or an option.
void TestEncoderArgs::relativePathsCannotPassForOptions()
{
    probe::MediaInfo m = source(640, 360, 25.0, 0);
    m.path = QStringLiteral("pipe:0");
    const QStringList cmd =
        encoder::build_command(m, level(8), spec("svt_av1"), 28, QStringLiteral("-evil.mp4"));
    const QString here = QDir::currentPath();
    QCOMPARE(cmd.at(cmd.indexOf(QStringLiteral("-i")) + 1), here + QStringLiteral("/pipe:0"));
    QCOMPARE(cmd.last(), here + QStringLiteral("/-evil.mp4"));
}

void TestEncoderArgs::outputDuration()
{
    probe::MediaInfo m = source(640, 360, 480.0);
    m.duration = 2.0;
    // The 480 fps source is slowed to 240, so 2 s of input plays for 4 s. At 60 fps there is no
    // retime and the duration stays 2 s.
    QCOMPARE(encoder::output_duration(m, probe::build_encode_plan(m)), 4.0);
    m.fps = 60.0;
    QCOMPARE(encoder::output_duration(m, probe::build_encode_plan(m)), 2.0);
}

// The note names the lower-cased source format and the target, and lists only the changes that
// apply. No note appears when the source is already 4:2:0 at or below the target depth, or when
// the pixel format is empty.
void TestEncoderArgs::pixelFormatNote_data()
{
    QTest::addColumn<QString>("pixFmt");
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<std::optional<QString>>("note");

    const auto note = [](const char *text) {
        return std::optional<QString>(QString::fromUtf8(text));
    };
    QTest::newRow("4:4:4 10-bit to 8-bit")
        << "yuv444p10le" << false
        << note("Source pixel format (yuv444p10le) isn't directly encodable; converting to yuv420p "
                "(chroma 4:4:4→4:2:0, 10-bit→8-bit).");
    QTest::newRow("4:2:2 8-bit to 10-bit")
        << "yuv422p" << true
        << note("Source pixel format (yuv422p) isn't directly encodable; converting to yuv420p10le "
                "(chroma 4:2:2→4:2:0).");
    QTest::newRow("12-bit to 10-bit, name lower-cased")
        << "YUV420P12LE" << true
        << note("Source pixel format (yuv420p12le) isn't directly encodable; converting to "
                "yuv420p10le (12-bit→10-bit).");
    QTest::newRow("p010 to 8-bit")
        << "p010le" << false
        << note("Source pixel format (p010le) isn't directly encodable; converting to yuv420p "
                "(10-bit→8-bit).");
    QTest::newRow("plain 4:2:0") << "yuv420p" << false << std::optional<QString>();
    QTest::newRow("10-bit kept") << "yuv420p10le" << true << std::optional<QString>();
    QTest::newRow("8-bit raised") << "yuv420p" << true << std::optional<QString>();
    QTest::newRow("no pixel format") << "" << false << std::optional<QString>();
}

void TestEncoderArgs::pixelFormatNote()
{
    QFETCH(QString, pixFmt);
    QFETCH(bool, tenBit);
    QFETCH(std::optional<QString>, note);
    probe::MediaInfo m = source(640, 360, 25.0);
    m.pix_fmt = pixFmt;
    QCOMPARE(encoder::pixel_format_note(m, tenBit), note);
}

void TestEncoderArgs::progress_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<double>("elapsed");
    QTest::addColumn<int>("reports");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<double>("eta");
    QTest::addColumn<qint64>("bytes");

    // The fraction is 5 / 20 = 0.25, and the estimate is the 15 s remaining divided by the speed
    // 2.5, giving 6 s.
    QTest::newRow("speed gives the estimate")
        << 20.0 << QStringList{"out_time_us=5000000", "speed=2.5x", "progress=continue"} << 1.0
        << 1 << 0.25 << 6.0 << qint64(0);
    // 1% done after 3 s has no speed to use, and the estimate is still reported as unknown (-1).
    QTest::newRow("no usable speed, early: unknown")
        << 100.0 << QStringList{"out_time_us=1000000", "speed=N/A", "progress=continue"} << 3.0
        << 1 << 0.01 << -1.0 << qint64(0);
    // Without a speed the estimate comes from elapsed time: 10 s × (1 − 0.5) / 0.5 = 10 s.
    QTest::newRow("no usable speed, halfway after 10 s")
        << 100.0 << QStringList{"speed=N/A", "out_time_us=50000000", "progress=continue"} << 10.0
        << 1 << 0.5 << 10.0 << qint64(0);
    // out_time_ms is read as microseconds, so 2.5 s of 10 gives 0.25, and 1 s × 0.75 / 0.25 = 3 s.
    // total_size supplies the byte count.
    QTest::newRow("out_time_ms also carries microseconds")
        << 10.0 << QStringList{"out_time_ms=2500000", "total_size=4096", "progress=continue"}
        << 1.0 << 1 << 0.25 << 3.0 << qint64(4096);
    // 12 s of a 10 s duration is capped at 0.999, and the estimate is clamped to 0.
    QTest::newRow("capped below completion, estimate not negative")
        << 10.0 << QStringList{"out_time_us=12000000", "speed=1.5x", "progress=end"} << 1.0 << 1
        << 0.999 << 0.0 << qint64(0);
    // The negative and the smaller positions are ignored, so the position stays at 4 s: 0.4 done,
    // and 4 s × 0.6 / 0.4 = 6 s.
    QTest::newRow("position never goes back")
        << 10.0
        << QStringList{"out_time_us=4000000", "progress=continue", "out_time_us=-9223372036854775807",
                       "out_time_us=1000000", "progress=continue"}
        << 4.0 << 2 << 0.4 << 6.0 << qint64(0);
    // Unparsable speeds keep 2x, so the 10 s remaining takes 5 s.
    QTest::newRow("a bad speed keeps the previous one")
        << 20.0 << QStringList{"speed=2x", "speed=fast", "speed=", "out_time_us=10000000",
                               "progress=continue"}
        << 1.0 << 1 << 0.5 << 5.0 << qint64(0);
    // A zero duration gives a fraction of 0 and an unknown estimate instead of a division by zero.
    QTest::newRow("zero duration")
        << 0.0 << QStringList{"out_time_us=10000000", "progress=continue"} << 5.0 << 1 << 0.0
        << -1.0 << qint64(0);
    // Only the final well-formed out_time_us and total_size count: 2 of 10 s gives 0.2, then 1 s ×
    // 0.8 / 0.2 = 4 s and 777 bytes.
    QTest::newRow("garbage is ignored")
        << 10.0
        << QStringList{"", "=", "====", "no equals sign", "out_time_us=12abc", "out_time_us=1.5e6",
                       "out_time_us=", "total_size=N/A", "total_size=-", "speed=nanx",
                       "speed=infx", "frame=12", "\xef\xbf\xbd=\xef\xbf\xbd",
                       "out_time_us=99999999999999999999999", "out_time_us=2000000",
                       "total_size=777", "progress=continue"}
        << 1.0 << 1 << 0.2 << 4.0 << qint64(777);
    // Keys and values are trimmed before they are matched.
    QTest::newRow("spaces around key and value")
        << 10.0 << QStringList{" out_time_us = 5000000 ", "speed= 1x", "progress =end"} << 1.0
        << 1 << 0.5 << 5.0 << qint64(0);
    // A bare progress line without = does not end a block, so nothing is reported.
    QTest::newRow("no block end, no report")
        << 10.0 << QStringList{"out_time_us=5000000", "speed=1x", "progress"} << 1.0 << 0 << 0.0
        << 0.0 << qint64(0);
}

void TestEncoderArgs::progress()
{
    QFETCH(double, duration);
    QFETCH(QStringList, lines);
    QFETCH(double, elapsed);
    QFETCH(int, reports);
    QFETCH(double, fraction);
    QFETCH(double, eta);
    QFETCH(qint64, bytes);

    encoder::ProgressParser parser(duration);
    int count = 0;
    encoder::ProgressReport last;
    for (const QString &line : lines) {
        // feed returns a report only for a line that ends a block; other lines just update the
        // parser's state.
        if (const auto report = parser.feed(line, elapsed)) {
            ++count;
            last = *report;
        }
    }
    QCOMPARE(count, reports);
    if (reports == 0)
        return;
    // The values are compared within 1e-9 rather than with QCOMPARE, and the message prints the
    // actual value.
    QVERIFY2(qAbs(last.fraction - fraction) < 1e-9, qPrintable(QString::number(last.fraction)));
    QVERIFY2(qAbs(last.eta_seconds - eta) < 1e-9, qPrintable(QString::number(last.eta_seconds)));
    QCOMPARE(last.bytes, bytes);
}

void TestEncoderArgs::lineSplitter_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("lines");

    // A partial line is held back until a later chunk completes it.
    QTest::newRow("a line split across reads")
        << QList<QByteArray>{"out_ti", "me_us=5", "\nprogress=con", "tinue\n"}
        << QStringList{"out_time_us=5", "progress=continue"};
    // A lone CR ends a line just as LF and CRLF do, and blank or whitespace-only lines are
    // dropped.
    QTest::newRow("CR, CRLF and blank lines")
        << QList<QByteArray>{"a\r\nb\rc\n\n  \n", "d  \t\n"} << QStringList{"a", "b", "c", "d"};
    QTest::newRow("leading blanks kept, trailing removed")
        << QList<QByteArray>{"  Stream #0:0: Video  \n"} << QStringList{"  Stream #0:0: Video"};
    QTest::newRow("unfinished last line comes out at the end")
        << QList<QByteArray>{"first\nsecond"} << QStringList{"first", "second"};
    // A multibyte character split across two chunks is reassembled, and invalid bytes become the
    // replacement character.
    QTest::newRow("bad UTF-8 replaced, split multibyte character joined")
        << QList<QByteArray>{"caf\xc3", "\xa9 \xff!\n"}
        << QStringList{QString::fromUtf8("café \xef\xbf\xbd!")};
}

void TestEncoderArgs::lineSplitter()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, lines);
    encoder::LineSplitter splitter;
    QStringList got;
    const auto collect = [&](const QString &line) { got << line; };
    for (const QByteArray &chunk : chunks)
        splitter.feed(chunk, collect);
    // finish flushes a last line that has no newline, which feed alone would keep holding.
    splitter.finish(collect);
    QCOMPARE(got, lines);
}

QTEST_GUILESS_MAIN(TestEncoderArgs)
#include "tst_encoder_args.moc"
