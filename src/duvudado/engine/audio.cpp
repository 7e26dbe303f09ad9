/*
 * Decides, track by track, whether source audio is copied or re-encoded, and writes the matching
 * ffmpeg arguments. copy_safe checks codecs against the fixed lists for mp4 and mov. track_outputs
 * applies the audio mode, the slider's pass-through tier and the bitrate cutoffs. audio_args and
 * reencode_args turn those decisions into per-stream -c:a:N and -b:a:N flags. possible_reencodes
 * lists the distinct re-encodes across every slider level so they can be measured, and
 * written_kbps looks up those measured rates.
 */
#include "duvudado/engine/audio.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace duvudado::audio {

namespace {

const QHash<QString, QSet<QString>> &copy_lists()
{
    // Built once, on the first call, by an immediately invoked lambda.
    static const QHash<QString, QSet<QString>> lists = [] {
        const QSet<QString> mp4 = {QStringLiteral("aac"),  QStringLiteral("ac3"),
                                   QStringLiteral("dts"),  QStringLiteral("mp2"),
                                   QStringLiteral("mp3"),  QStringLiteral("alac"),
                                   QStringLiteral("eac3")};
        // mov accepts everything mp4 does, plus raw PCM.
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
    // Only sources above the cap are resampled: a 96000 Hz track gets -ar 48000, while a 44100 Hz
    // track keeps its rate.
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
    // Containers missing from the table, such as mkv or webm, accept any codec.
    return it == copy_lists().constEnd() || it->contains(codec);
}

QList<TrackOutput> track_outputs(const probe::MediaInfo &media, const AudioRules &rules)
{
    QList<TrackOutput> out;
    const bool copy_all = rules.mode == jobs::AudioMode::COPY;
    const bool encode_all = rules.mode == jobs::AudioMode::ENCODE;
    const bool passthrough = rules.slider.has_value() && *rules.slider >= PASSTHROUGH_MIN_SLIDER;
    // When a slider is given, the copy cutoff rises from 128000 to 192000 bit/s.
    const qint64 cutoff = rules.slider.has_value() ? HIGH_BITRATE_CUTOFF : AAC_CUTOFF;
    const bool opus_ok = rules.container == QLatin1String("webm")
                         || rules.container == QLatin1String("mkv");
    // Opus is chosen only for webm and mkv outside the pass-through tier; every other case falls
    // back to aac.
    const QString automatic = passthrough || !opus_ok ? QStringLiteral("aac") : QStringLiteral("libopus");
    const TrackOutput copied{true, 0, {}};
    for (const probe::AudioTrack &track : media.audio) {
        // COPY mode copies every track without checking copy_safe.
        if (copy_all) {
            out << copied;
            continue;
        }
        // ENCODE re-encodes every track with the settings' codec and bitrate.
        if (encode_all) {
            out << TrackOutput{false, rules.bitrate_kbps, rules.codec};
            continue;
        }
        const bool may_copy = copy_safe(track.codec, rules.container);
        if (passthrough) {
            // The pass-through tier copies whatever the container accepts, whatever its bitrate.
            out << (may_copy ? copied : TrackOutput{false, PASSTHROUGH_REENCODE_KBPS, automatic});
            continue;
        }
        // With a slider, a 160000 bit/s aac track in mp4 is copied; without one, the 128000 cutoff
        // sends it to a re-encode at 128.
        const bool small_enough = track.bitrate > 0 && track.bitrate < cutoff;
        const bool unknown_but_light =
            track.bitrate == 0 && copy_when_bitrate_unknown(track.codec);
        out << (may_copy && (small_enough || unknown_but_light)
                    ? copied
                    : TrackOutput{false, AUTO_REENCODE_KBPS, automatic});
    }
    return out;
}

QStringList reencode_args(int output_index, const TrackOutput &output, const probe::AudioTrack &track)
{
    QStringList args;
    append_reencode(args, output_index, output.codec, output.kbps, track);
    return args;
}

std::optional<double> written_kbps(const WrittenRates &rates, int track, const QString &codec, int kbps)
{
    for (const WrittenRate &rate : rates) {
        if (rate.track == track && rate.codec == codec && rate.kbps == kbps)
            return rate.written_kbps;
    }
    return std::nullopt;
}

QList<std::pair<int, TrackOutput>> possible_reencodes(const probe::MediaInfo &media,
                                                      const AudioRules &rules)
{
    QList<AudioRules> variants;
    if (rules.slider) {
        // Running levels 1 to 10 covers both tiers, below and from PASSTHROUGH_MIN_SLIDER.
        for (int level = 1; level <= 10; ++level) {
            AudioRules at = rules;
            at.slider = level;
            variants << at;
        }
    } else {
        variants << rules;
    }
    QList<std::pair<int, TrackOutput>> found;
    for (const AudioRules &at : std::as_const(variants)) {
        const QList<TrackOutput> outputs = track_outputs(media, at);
        for (int i = 0; i < outputs.size(); ++i) {
            const TrackOutput &o = outputs.at(i);
            // Duplicates are matched by track index, codec and kbps. Levels 1 to 6, which all give
            // libopus at 128 for track 0, add a single pair.
            const bool seen = std::any_of(found.cbegin(), found.cend(), [&](const auto &f) {
                return f.first == i && f.second.codec == o.codec && f.second.kbps == o.kbps;
            });
            if (!o.copy && !seen)
                found.append({i, o});
        }
    }
    return found;
}

int retimed_kbps(int bitrate_kbps)
{
    // An unset bitrate of 0 becomes 160, and anything lower is raised to 96; for example, 64
    // becomes 96.
    return std::max(RETIMED_MIN_KBPS, bitrate_kbps == 0 ? RETIMED_DEFAULT_KBPS : bitrate_kbps);
}

QStringList audio_args(const probe::MediaInfo &media, jobs::AudioMode mode, const QString &codec,
                       int bitrate_kbps, std::optional<int> slider, const QString &container)
{
    QStringList args;
    if (media.audio.isEmpty())
        return args;
    // COPY needs a single flag for all streams, so no per-track decisions are made.
    if (mode == jobs::AudioMode::COPY)
        return {QStringLiteral("-c:a"), QStringLiteral("copy")};

    const AudioRules rules{mode, codec, bitrate_kbps, slider, container};
    const QList<TrackOutput> outputs = track_outputs(media, rules);
    // track_outputs returns one entry per MediaInfo::audio track in the same order, so index i
    // addresses both lists.
    for (int i = 0; i < media.audio.size(); ++i) {
        const TrackOutput &o = outputs.at(i);
        if (o.copy)
            append_copy(args, i);
        else
            append_reencode(args, i, o.codec, o.kbps, media.audio.at(i));
    }
    return args;
}

} // namespace duvudado::audio
