/*
 * Checks how audio options for an ffmpeg command line are chosen. copy_safe decides whether a
 * codec may be stream-copied into a container. audio_args turns a probed MediaInfo, a mode, a
 * fallback codec, a bitrate in kbps, an optional quality slider and a container into per-stream
 * options. The helpers build one-track descriptions inside a fixed ten-second media shell. words
 * lets expected results be written as command-line text. The tables pin the thresholds: which
 * slider levels pass audio through, when a bitrate is low enough to copy, and when sample rates
 * above 48 kHz are capped.
 */
#include "duvudado/engine/audio.h"

#include <QtTest>

using namespace duvudado;

namespace {

// Only codec, bitrate in bits per second (0 in the rows means unknown) and sample rate are set;
// every other field keeps the struct's default.
probe::AudioTrack track(const QString &codec, qint64 bitrate, int sample_rate = 48000)
{
    probe::AudioTrack t;
    t.codec = codec;
    t.bitrate = bitrate;
    t.sample_rate = sample_rate;
    return t;
}

probe::MediaInfo media_with(const QList<probe::AudioTrack> &tracks)
{
    probe::MediaInfo m;
    m.path = QStringLiteral("/videos/source.mkv");
    m.duration = 10.0;
    m.fps = 25.0;
    m.audio = tracks;
    return m;
}

QStringList words(const char *text)
{
    // Splitting on spaces with SkipEmptyParts turns an expected command fragment into the argument
    // list audio_args returns, with no empty entries.
    return QString::fromLatin1(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

} // namespace

// Declaring these metatypes lets the optional slider and the track lists travel through QTest data
// columns.
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(duvudado::probe::AudioTrack)

class TestAudio : public QObject
{
    Q_OBJECT

private slots:
    void copySafe_data();
    void copySafe();
    void audioArgs_data();
    void audioArgs();
    void mixedTracksUseOutputStreamIndices();
};

void TestAudio::copySafe_data()
{
    QTest::addColumn<QString>("codec");
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("safe");

    // mp4 takes aac and eac3 but not opus, flac or PCM. mov also takes PCM and alac. mkv and webm
    // accept every codec tried, even truehd and flac.
    QTest::newRow("aac into mp4") << "aac" << "mp4" << true;
    QTest::newRow("eac3 into mp4") << "eac3" << "mp4" << true;
    QTest::newRow("opus into mp4") << "opus" << "mp4" << false;
    QTest::newRow("flac into mp4") << "flac" << "mp4" << false;
    QTest::newRow("pcm into mp4") << "pcm_s16le" << "mp4" << false;
    QTest::newRow("pcm into mov") << "pcm_s16le" << "mov" << true;
    QTest::newRow("pcm_f32le into mov") << "pcm_f32le" << "mov" << true;
    QTest::newRow("alac into mov") << "alac" << "mov" << true;
    QTest::newRow("vorbis into mov") << "vorbis" << "mov" << false;
    QTest::newRow("anything into mkv") << "truehd" << "mkv" << true;
    QTest::newRow("anything into webm") << "flac" << "webm" << true;
    QTest::newRow("empty codec into mp4") << "" << "mp4" << false;
}

void TestAudio::copySafe()
{
    QFETCH(QString, codec);
    QFETCH(QString, container);
    QFETCH(bool, safe);
    QCOMPARE(audio::copy_safe(codec, container), safe);
}

void TestAudio::audioArgs_data()
{
    QTest::addColumn<QList<probe::AudioTrack>>("tracks");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<int>("bitrate");
    QTest::addColumn<std::optional<int>>("slider");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QStringList>("expected");

    using Tracks = QList<probe::AudioTrack>;
    const std::optional<int> none;
    const QString mp4 = QStringLiteral("mp4");
    const QString mkv = QStringLiteral("mkv");
    const QString mov = QStringLiteral("mov");
    const QString aac = QStringLiteral("aac");

    // With no tracks, every mode yields an empty list, even copy mode, which otherwise emits its
    // single -c:a copy.
    for (const char *mode : {"auto", "copy", "encode"}) {
        QTest::addRow("no audio, mode %s", mode)
            << Tracks{} << QString::fromLatin1(mode) << aac << 128 << std::optional<int>(8) << mp4
            << QStringList();
    }
    // Copy mode gives one stream-wide option instead of per-track ones, whatever the codecs and
    // the slider.
    QTest::newRow("copy mode, three tracks: one option for all")
        << Tracks{track("opus", 0), track("flac", 900000), track("ac3", 640000)} << "copy" << aac
        << 128 << std::optional<int>(3) << mp4 << words("-c:a copy");
    // At levels 7 and 8 in auto mode, a track the container accepts passes through at any bitrate.
    // One it cannot hold is re-encoded to aac at 192k instead of the 128 given.
    QTest::newRow("level 8, mp4, AC-3 640k passes through")
        << Tracks{track("ac3", 640000)} << "auto" << aac << 128 << std::optional<int>(8) << mp4
        << words("-c:a:0 copy");
    QTest::newRow("level 8, mp4, Opus cannot go into mp4")
        << Tracks{track("opus", 96000)} << "auto" << aac << 128 << std::optional<int>(8) << mp4
        << words("-c:a:0 aac -b:a:0 192k");
    QTest::newRow("level 8, mp4, FLAC at 96 kHz")
        << Tracks{track("flac", 0, 96000)} << "auto" << aac << 128 << std::optional<int>(8) << mp4
        << words("-c:a:0 aac -b:a:0 192k -ar:a:0 48000");
    QTest::newRow("level 7 is the first pass-through level")
        << Tracks{track("ac3", 640000)} << "auto" << aac << 128 << std::optional<int>(7) << mp4
        << words("-c:a:0 copy");
    // Below level 7, the same 640k AC-3 track is re-encoded at the given 128k.
    QTest::newRow("level 6, mp4, AC-3 640k is re-encoded")
        << Tracks{track("ac3", 640000)} << "auto" << aac << 128 << std::optional<int>(6) << mp4
        << words("-c:a:0 aac -b:a:0 128k");
    // At level 5 the copy cutoff is 192k, and mkv or webm re-encode to libopus instead of the
    // given aac. A track of exactly 192000 is re-encoded, so the test is strictly below.
    QTest::newRow("level 5, mkv, AAC 160k is below 192k")
        << Tracks{track("aac", 160000)} << "auto" << aac << 128 << std::optional<int>(5) << mkv
        << words("-c:a:0 copy");
    QTest::newRow("level 5, mkv, AC-3 448k becomes Opus")
        << Tracks{track("ac3", 448000)} << "auto" << aac << 128 << std::optional<int>(5) << mkv
        << words("-c:a:0 libopus -b:a:0 128k");
    QTest::newRow("level 5, mkv, exactly 192k is not below the cutoff")
        << Tracks{track("aac", 192000)} << "auto" << aac << 128 << std::optional<int>(5) << mkv
        << words("-c:a:0 libopus -b:a:0 128k");
    QTest::newRow("level 5, webm allows Opus too")
        << Tracks{track("ac3", 448000)} << "auto" << aac << 128 << std::optional<int>(5) << "webm"
        << words("-c:a:0 libopus -b:a:0 128k");
    // Without a slider, the cutoff is the given bitrate: 160k is re-encoded and 127k is copied.
    QTest::newRow("no slider, mp4, AAC 160k is not below 128k")
        << Tracks{track("aac", 160000)} << "auto" << aac << 128 << none << mp4
        << words("-c:a:0 aac -b:a:0 128k");
    QTest::newRow("no slider, mp4, AAC 127k is copied")
        << Tracks{track("aac", 127000)} << "auto" << aac << 128 << none << mp4
        << words("-c:a:0 copy");
    // For a bitrate of 0, aac into mp4 and vorbis into mkv are copied, while ac3 into mp4 is
    // re-encoded.
    QTest::newRow("no slider, mp4, AAC of unknown bitrate")
        << Tracks{track("aac", 0)} << "auto" << aac << 128 << none << mp4
        << words("-c:a:0 copy");
    QTest::newRow("no slider, mp4, AC-3 of unknown bitrate is re-encoded")
        << Tracks{track("ac3", 0)} << "auto" << aac << 128 << none << mp4
        << words("-c:a:0 aac -b:a:0 128k");
    QTest::newRow("no slider, mkv, Vorbis of unknown bitrate")
        << Tracks{track("vorbis", 0)} << "auto" << aac << 128 << none << mkv
        << words("-c:a:0 copy");
    // PCM is copy-safe into mov, yet at 1536k it is above the 128k cutoff, so it is re-encoded.
    QTest::newRow("no slider, mov, pcm_s16le at 1536k is re-encoded")
        << Tracks{track("pcm_s16le", 1536000)} << "auto" << aac << 128 << none << mov
        << words("-c:a:0 aac -b:a:0 128k");
    // Every re-encode of a track above 48 kHz adds -ar 48000, in auto and encode mode alike. A
    // track at exactly 48 kHz gets no -ar.
    QTest::newRow("auto re-encode of a 96 kHz track caps the sample rate")
        << Tracks{track("pcm_s24le", 4608000, 96000)} << "auto" << aac << 128 << none << mkv
        << words("-c:a:0 libopus -b:a:0 128k -ar:a:0 48000");
    // Encode mode applies the given codec and bitrate to every track and ignores the slider.
    QTest::newRow("encode mode, libmp3lame 192k, every track")
        << Tracks{track("aac", 96000), track("opus", 0), track("ac3", 640000)} << "encode"
        << "libmp3lame" << 192 << std::optional<int>(9) << mp4
        << words("-c:a:0 libmp3lame -b:a:0 192k -c:a:1 libmp3lame -b:a:1 192k "
                 "-c:a:2 libmp3lame -b:a:2 192k");
    QTest::newRow("encode mode keeps the sample-rate cap")
        << Tracks{track("flac", 0, 192000)} << "encode" << "libopus" << 96 << none << mkv
        << words("-c:a:0 libopus -b:a:0 96k -ar:a:0 48000");
    QTest::newRow("48 kHz exactly is not capped")
        << Tracks{track("flac", 0, 48000)} << "encode" << aac << 128 << none << mp4
        << words("-c:a:0 aac -b:a:0 128k");
}

void TestAudio::audioArgs()
{
    QFETCH(QList<probe::AudioTrack>, tracks);
    QFETCH(QString, mode);
    QFETCH(QString, codec);
    QFETCH(int, bitrate);
    QFETCH(std::optional<int>, slider);
    QFETCH(QString, container);
    QFETCH(QStringList, expected);

    // The result of from_name is dereferenced directly, so each row's mode text must be a name it
    // recognizes.
    QCOMPARE(audio::audio_args(media_with(tracks), *jobs::from_name<jobs::AudioMode>(mode), codec, bitrate, slider,
                               container),
             expected);
}

void TestAudio::mixedTracksUseOutputStreamIndices()
{
    // The track's own stream index in the source (here 3 and 5) must not leak
    // into the per-output-stream options.
    probe::AudioTrack first = track("ac3", 640000);
    first.index = 3;
    probe::AudioTrack second = track("opus", 128000, 96000);
    second.index = 5;
    const probe::MediaInfo media = media_with({first, second});

    // At level 8 the AC-3 track is copied, while the Opus track is re-encoded to aac at 192k and
    // capped to 48 kHz. Each is addressed by its output position, 0 and 1.
    QCOMPARE(audio::audio_args(media, jobs::AudioMode::AUTO, QStringLiteral("aac"), 128, 8,
                               QStringLiteral("mp4")),
             words("-c:a:0 copy -c:a:1 aac -b:a:1 192k -ar:a:1 48000"));
    // The defaults: auto, aac, 128k, no slider, mp4.
    QCOMPARE(audio::audio_args(media),
             words("-c:a:0 aac -b:a:0 128k -c:a:1 aac -b:a:1 128k -ar:a:1 48000"));
}

QTEST_GUILESS_MAIN(TestAudio)
#include "tst_audio.moc"
