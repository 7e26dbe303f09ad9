#include "duvudado/engine/audio.h"

#include <QHash>
#include <QSet>

namespace duvudado::audio {

namespace {

const QHash<QString, QSet<QString>> &copy_lists()
{
    static const QHash<QString, QSet<QString>> lists = [] {
        const QSet<QString> mp4 = {QStringLiteral("aac"),  QStringLiteral("ac3"),
                                   QStringLiteral("dts"),  QStringLiteral("mp2"),
                                   QStringLiteral("mp3"),  QStringLiteral("alac"),
                                   QStringLiteral("eac3")};
        QSet<QString> mov = mp4;
        mov.unite({QStringLiteral("pcm_f32le"), QStringLiteral("pcm_s16be"),
                   QStringLiteral("pcm_s16le"), QStringLiteral("pcm_s24be"),
                   QStringLiteral("pcm_s24le"), QStringLiteral("pcm_s32le")});
        return QHash<QString, QSet<QString>>{{QStringLiteral("mp4"), mp4},
                                             {QStringLiteral("mov"), mov}};
    }();
    return lists;
}

// Codecs whose streams are cheap enough to keep when their bitrate is unknown.
bool copy_when_bitrate_unknown(const QString &codec)
{
    static const QSet<QString> codecs = {QStringLiteral("aac"), QStringLiteral("opus"),
                                         QStringLiteral("vorbis"), QStringLiteral("mp3")};
    return codecs.contains(codec);
}

void append_reencode(QStringList &args, int i, const QString &codec, int kbps,
                     const probe::AudioTrack &track)
{
    const QString n = QString::number(i);
    args << QStringLiteral("-c:a:") + n << codec << QStringLiteral("-b:a:") + n
         << QStringLiteral("%1k").arg(kbps);
    if (track.sample_rate > MAX_SAMPLE_RATE)
        args << QStringLiteral("-ar:a:") + n << QString::number(MAX_SAMPLE_RATE);
}

void append_copy(QStringList &args, int i)
{
    args << QStringLiteral("-c:a:") + QString::number(i) << QStringLiteral("copy");
}

} // namespace

bool copy_safe(const QString &codec, const QString &container)
{
    const auto it = copy_lists().constFind(container);
    return it == copy_lists().constEnd() || it->contains(codec);
}

QStringList audio_args(const probe::MediaInfo &media, const QString &mode, const QString &codec,
                       int bitrate_kbps, std::optional<int> slider, const QString &container)
{
    QStringList args;
    if (media.audio.isEmpty())
        return args;
    if (mode == QLatin1String("copy"))
        return {QStringLiteral("-c:a"), QStringLiteral("copy")};

    const bool encode_all = mode == QLatin1String("encode");
    const bool passthrough = slider.has_value() && *slider >= PASSTHROUGH_MIN_SLIDER;
    const bool opus_ok =
        container == QLatin1String("webm") || container == QLatin1String("mkv");
    const qint64 cutoff = slider.has_value() ? HIGH_BITRATE_CUTOFF : AAC_CUTOFF;

    for (int i = 0; i < media.audio.size(); ++i) {
        const probe::AudioTrack &track = media.audio.at(i);
        if (encode_all) {
            append_reencode(args, i, codec, bitrate_kbps, track);
            continue;
        }
        // Any mode other than copy and encode follows the automatic rules.
        const bool may_copy = copy_safe(track.codec, container);
        if (passthrough) {
            if (may_copy)
                append_copy(args, i);
            else
                append_reencode(args, i, QStringLiteral("aac"), PASSTHROUGH_REENCODE_KBPS, track);
            continue;
        }
        const bool small_enough = track.bitrate > 0 && track.bitrate < cutoff;
        const bool unknown_but_light =
            track.bitrate == 0 && copy_when_bitrate_unknown(track.codec);
        if (may_copy && (small_enough || unknown_but_light))
            append_copy(args, i);
        else
            append_reencode(args, i, opus_ok ? QStringLiteral("libopus") : QStringLiteral("aac"),
                            AUTO_REENCODE_KBPS, track);
    }
    return args;
}

} // namespace duvudado::audio
