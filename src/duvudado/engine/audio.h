#pragma once

#include "duvudado/choices.h"
#include "duvudado/engine/probe.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// Track-by-track audio decisions for the normal encode into MP4, MKV or MOV:
// copy a stream unchanged or re-encode it, and with which codec and bitrate.
// WebM outputs and retimed sources have fixed rules of their own in the
// encoder. Every source audio stream is mapped in stream order, so output
// audio stream N is MediaInfo::audio[N].
namespace duvudado::audio {

// Bits per second; below this a track is copied when no quality level is given.
inline constexpr qint64 AAC_CUTOFF = 128000;
// Bits per second; below this a track is copied when a quality level is given.
inline constexpr qint64 HIGH_BITRATE_CUTOFF = 192000;
// From this quality level up, every track is passed through.
inline constexpr int PASSTHROUGH_MIN_SLIDER = 7;

// Bitrate and sample-rate ceiling of a re-encoded track in the pass-through tier.
inline constexpr int PASSTHROUGH_REENCODE_KBPS = 192;
// Bitrate of a re-encoded track under the automatic rules otherwise.
inline constexpr int AUTO_REENCODE_KBPS = 128;
inline constexpr int MAX_SAMPLE_RATE = 48000;

// Bitrate floor, and bitrate when the settings name none, of the audio of a
// slowed-down (retimed) source, which is always re-encoded.
inline constexpr int RETIMED_MIN_KBPS = 96;
inline constexpr int RETIMED_DEFAULT_KBPS = 160;

// True when the codec may be stream-copied into the container: mp4 and mov
// hold a fixed list of codecs, every other container takes anything.
bool copy_safe(const QString &codec, const QString &container);

// What the audio decisions read: the settings' audio mode, codec and bitrate,
// the quality level when the slider drives the run, and the output container.
struct AudioRules
{
    jobs::AudioMode mode = jobs::AudioMode::AUTO;
    QString codec = QStringLiteral("aac"); // ffmpeg's encoder, for ENCODE
    int bitrate_kbps = 128;
    std::optional<int> slider;
    QString container = QStringLiteral("mp4");
};

// One output track of the normal encode: copied, or re-encoded with codec at kbps.
struct TrackOutput
{
    bool copy = false;
    int kbps = 0;
    QString codec;   // the encoder's name; empty when copied
};

// Each source track's fate in the normal encode (the tracks audio_args
// writes), in MediaInfo::audio order.
QList<TrackOutput> track_outputs(const probe::MediaInfo &media, const AudioRules &rules);

// The encode arguments of one re-encoded track, written as output stream
// `output_index`.
QStringList reencode_args(int output_index, const TrackOutput &output, const probe::AudioTrack &track);

// What re-encoding a source track really writes. Encoders spend far less than
// their nominal rate on quiet, mono or low-rate sound, so a size estimate
// that counted the nominal rate would promise too small a saving.
struct WrittenRate
{
    int track = 0;              // index into MediaInfo::audio
    QString codec;
    int kbps = 0;               // the nominal rate asked for
    double written_kbps = 0.0;  // what the encoder wrote

    friend bool operator==(const WrittenRate &, const WrittenRate &) = default;
};
using WrittenRates = QList<WrittenRate>;

// The measured rate of the track's re-encode with that codec at that nominal
// rate; absent when it was not measured.
std::optional<double> written_kbps(const WrittenRates &rates, int track, const QString &codec, int kbps);

// Every distinct re-encode the rules make of each track, at every quality
// level when the rules follow the slider: (track, output) pairs.
QList<std::pair<int, TrackOutput>> possible_reencodes(const probe::MediaInfo &media,
                                                      const AudioRules &rules);

// The bitrate of a retimed source's audio for the settings' bitrate.
int retimed_kbps(int bitrate_kbps);

// ffmpeg arguments for the audio of one output. ENCODE uses `codec` (ffmpeg's
// encoder name) at `bitrate_kbps`; `slider` is the quality level when the run
// is driven by the quality slider, absent otherwise.
QStringList audio_args(const probe::MediaInfo &media,
                       jobs::AudioMode mode = jobs::AudioMode::AUTO,
                       const QString &codec = QStringLiteral("aac"), int bitrate_kbps = 128,
                       std::optional<int> slider = std::nullopt,
                       const QString &container = QStringLiteral("mp4"));

} // namespace duvudado::audio
