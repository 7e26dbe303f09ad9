#pragma once

#include "duvudado/engine/errors.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

// What ffprobe says about a source file, and the per-file plan that adapts
// sources the encoders cannot take as they are.
namespace duvudado::probe {

// Highest source frame rate encoded without retiming (SVT-AV1's limit).
inline constexpr int SVTAV1_MAX_FPS = 240;
// Output frame rate of a retimed source.
inline constexpr double RETIME_TARGET_FPS = 240.0;
// Longest output side; larger sources are scaled down to it.
inline constexpr int MAX_OUTPUT_DIM = 3840;
// Slowest SVT-AV1 preset number allowed for a source above 4K.
inline constexpr int MIN_PRESET_OVER_4K = 5;

// Time limits of the ffprobe runs, in seconds.
inline constexpr double PROBE_TIMEOUT_S = 60.0;
inline constexpr double HAS_VIDEO_TIMEOUT_S = 30.0;
inline constexpr double TIMESTAMPS_TIMEOUT_S = 20.0;

// ffprobe answered, but its report is not JSON we can read.
class ProbeReportFailure : public Failure
{
public:
    using Failure::Failure;
};

struct AudioTrack
{
    int index = 0;          // stream index as ffprobe numbers it
    QString codec;          // ffprobe codec name
    qint64 bitrate = 0;     // bits per second; 0 when unknown
    int channels = 2;
    int sample_rate = 48000;
    QString language;       // empty when untagged
    double duration = 0.0;  // seconds; 0 when unknown (then the video's length)

    bool operator==(const AudioTrack &) const = default;
};

struct MediaInfo
{
    QString path;
    qint64 size = 0;        // bytes
    double duration = 0.0;  // seconds; > 0 in every record probe() returns
    QString vcodec;
    int width = 0;
    int height = 0;
    double fps = 0.0;       // never 0 in a record probe() returns
    qint64 vbitrate = 0;    // video bits per second; 0 when unknown
    QString pix_fmt = QStringLiteral("yuv420p");
    QList<AudioTrack> audio;
    bool has_subtitles = false;
    int subtitle_streams = 0;   // how many; the output check counts them too
    bool is_cfr = true;

    // 12, 10 or 8, from the pixel-format name.
    int bit_depth() const;
    bool is_ten_bit() const { return bit_depth() >= 10; }
};

// Bit depth of a pixel-format name (8 when empty or unknown).
int bit_depth_of(const QString &pix_fmt);

// Runs ffprobe on the file. Fails with Failure carrying one of:
//   "File could not be read. It may be corrupted or unsupported."
//   "No video track was found in this file."
//   "Could not determine the video duration."
// and with ProbeReportFailure, TimeoutFailure or FileNotFoundFailure (no
// ffprobe) for the other ways the run can go wrong.
MediaInfo probe(const QString &path);

// Whether the file holds a video stream (cover pictures excluded) with a
// duration or frames. Never fails: any failure answers false.
bool has_video_stream(const QString &path);

// Builds a MediaInfo from ffprobe's JSON report, without running anything but
// the timestamp query (called only for high-rate sources whose header rates
// nearly agree). Fails like probe() for a missing video stream or duration and
// with ProbeReportFailure for bytes that are not a JSON object.
MediaInfo media_info_from_report(const QString &path, const QByteArray &report,
                                 const std::function<std::optional<bool>()> &timestamps_cfr);

// Frame-rate rule: avg_frame_rate, then r_frame_rate, each used when it is a
// "num/den" with a non-zero denominator and a quotient strictly between 0 and
// 1000; otherwise 30.0.
double _fps(const QJsonObject &stream);
// "num/den" → quotient; a zero denominator, missing or unreadable text → 0.0.
double _parse_rate(const QJsonValue &value);

// Constant-frame-rate decision from the header rates; asks the timestamp
// query only for a source above 240 fps whose rates agree within 2 %.
bool _decide_cfr(double r_rate, double avg_rate,
                 const std::function<std::optional<bool>()> &timestamps_cfr);
// Verdict from the packet timestamps ffprobe printed (one per line), or none
// when there are too few to judge.
std::optional<bool> _cfr_from_timestamps(const QByteArray &csv);
// Runs the timestamp query on the file's first two seconds; none on failure.
std::optional<bool> _timestamps_cfr(const QString &path);

// How one source is adapted. Built once per file; both the analysis and the
// final encode read it, so samples are measured as the final encode runs.
struct EncodePlan
{
    bool retime = false;                  // above 240 fps: slow motion at 240
    double out_fps = 30.0;
    std::optional<QString> setpts_vf;     // stretches the timestamps
    std::optional<QString> audio_atempo;  // slows the audio by the same factor
    bool drop_audio = false;              // no tempo chain reaches the factor
    bool force_cfr = false;
    std::optional<QString> cap_vf;        // scales the longest side to 3840
    std::optional<int> min_preset;
    bool force_even = false;              // odd width or height

    // Frame rate the keyframe interval is based on.
    double keyint_fps() const { return out_fps; }
    // Output size after the size cap (even sides), or (w, h) without a cap.
    std::pair<int, int> delivered_dims(int w, int h) const;

    bool operator==(const EncodePlan &) const = default;
};

// Pure: the same source always gives the same plan.
EncodePlan build_encode_plan(const MediaInfo &media);

// Chain of atempo stages for a slow-down factor, or none when the factor is
// absent, not in (0, 1), or out of reach of eight halving stages.
std::optional<QString> _atempo_chain(std::optional<double> factor);

} // namespace duvudado::probe
