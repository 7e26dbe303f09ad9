#pragma once

#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/audio.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/probe.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The audio part of a size estimate, measured instead of assumed: each
// re-encode the rules can make of a track is run on the source's audio alone
// (no video is decoded), and what the encoder wrote is the rate the estimate
// counts. A quiet mono track re-encoded "at 128 kbit/s" can write a third of
// that, which on a small old clip is most of the promised saving.
namespace duvudado::analysis {

// Up to this many seconds of source the whole track is encoded; a longer
// source is measured on the reference windows.
inline constexpr double WRITTEN_AUDIO_WHOLE_S = 90.0;
inline constexpr double WRITTEN_AUDIO_TIMEOUT_S = 120.0;

// ffmpeg arguments (without the program) that encode audio track `track` of
// `path` as `output` into nothing: the whole track when `windows` is empty,
// else only the windows, joined.
QStringList _written_audio_args(const QString &path, int track, const audio::TrackOutput &output,
                                const probe::AudioTrack &source, const SampleSet &windows);

// Bytes of audio and seconds encoded, read from ffmpeg's closing report;
// absent when the report lacks either.
struct WrittenAudioReport
{
    qint64 bytes = 0;
    double seconds = 0.0;
};
std::optional<WrittenAudioReport> _read_written_audio(const QByteArray &stderr_text);

// Measures every re-encode the rules can make of the source's tracks. Tracks
// that are copied, retimed sources and WebM outputs (whose audio follows
// rules of their own) are not measured; neither is a re-encode whose run
// fails, which the estimate then counts at its nominal rate. Raises only
// when the job is stopped.
audio::WrittenRates measure_written_audio(const probe::MediaInfo &media,
                                          const audio::AudioRules &rules, const SampleSet &windows,
                                          const LogFn &log = {});

} // namespace duvudado::analysis
