#include "duvudado/engine/audio.h"

#include <QHash>
#include <QSet>

#include <algorithm>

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

QList<TrackOutput> track_outputs(const probe::MediaInfo &media, const AudioRules &rules)
{
    QList<TrackOutput> out;
    const bool copy_all = rules.mode == QLatin1String("copy");
    const bool encode_all = rules.mode == QLatin1String("encode");
    const bool passthrough = rules.slider.has_value() && *rules.slider >= PASSTHROUGH_MIN_SLIDER;
    const qint64 cutoff = rules.slider.has_value() ? HIGH_BITRATE_CUTOFF : AAC_CUTOFF;
    for (const probe::AudioTrack &track : media.audio) {
        if (copy_all) {
            out << TrackOutput{true, 0};
            continue;
        }
        if (encode_all) {
            out << TrackOutput{false, rules.bitrate_kbps};
            continue;
        }
        // Any mode other than copy and encode follows the automatic rules.
        const bool may_copy = copy_safe(track.codec, rules.container);
        if (passthrough) {
            out << (may_copy ? TrackOutput{true, 0} : TrackOutput{false, PASSTHROUGH_REENCODE_KBPS});
            continue;
        }
        const bool small_enough = track.bitrate > 0 && track.bitrate < cutoff;
        const bool unknown_but_light =
            track.bitrate == 0 && copy_when_bitrate_unknown(track.codec);
        out << (may_copy && (small_enough || unknown_but_light) ? TrackOutput{true, 0}
                                                                : TrackOutput{false, AUTO_REENCODE_KBPS});
    }
    return out;
}

int retimed_kbps(int bitrate_kbps)
{
    return std::max(RETIMED_MIN_KBPS, bitrate_kbps == 0 ? RETIMED_DEFAULT_KBPS : bitrate_kbps);
}

QStringList audio_args(const probe::MediaInfo &media, const QString &mode, const QString &codec,
                       int bitrate_kbps, std::optional<int> slider, const QString &container)
{
    QStringList args;
    if (media.audio.isEmpty())
        return args;
    if (mode == QLatin1String("copy"))
        return {QStringLiteral("-c:a"), QStringLiteral("copy")};

    const AudioRules rules{mode, codec, bitrate_kbps, slider, container};
    const QList<TrackOutput> outputs = track_outputs(media, rules);
    const bool encode_all = mode == QLatin1String("encode");
    const bool passthrough = slider.has_value() && *slider >= PASSTHROUGH_MIN_SLIDER;
    const bool opus_ok =
        container == QLatin1String("webm") || container == QLatin1String("mkv");
    for (int i = 0; i < media.audio.size(); ++i) {
        const TrackOutput &o = outputs.at(i);
        if (o.copy) {
            append_copy(args, i);
            continue;
        }
        const QString with = encode_all    ? codec
                             : passthrough ? QStringLiteral("aac")
                             : opus_ok     ? QStringLiteral("libopus")
                                           : QStringLiteral("aac");
        append_reencode(args, i, with, o.kbps, media.audio.at(i));
    }
    return args;
}

} // namespace duvudado::audio
