#pragma once

#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/probe.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The check every new file passes before it is kept: ffmpeg can exit 0 and
// still leave a file that is cut short or broken (a full disk, a killed
// process, a faulty driver), and such a file must never stand in for, let
// alone replace, the user's original. The check is cheap: one ffprobe and a
// decode of the last few seconds only.
namespace duvudado::output_check {

// Seconds at the end of the file that must decode into frames.
inline constexpr double TAIL_SECONDS = 3.0;
// The file may differ from the expected duration by the larger of these.
inline constexpr double DURATION_SLACK_S = 2.0;
inline constexpr double DURATION_SLACK_FRACTION = 0.01;
// Share of the tail window that must come out as decoded video.
inline constexpr double TAIL_MIN_SHARE = 0.5;

inline constexpr double PROBE_TIMEOUT_S = 60.0;
inline constexpr double TAIL_TIMEOUT_S = 120.0;

// The new file is not sound. The message names what is wrong, in words that
// never match the phrases the worker reads as "the source is unreadable".
class OutputCheckFailure : public Failure
{
public:
    using Failure::Failure;
};

// What a sound output of one encode looks like.
struct Expectation
{
    double duration = 0.0; // seconds of the output (a retimed source is stretched)
    bool audio = false;    // the source had audio that the command kept
    int subtitles = 0;     // subtitle tracks the command meant to keep
    // Video packets of the source, when the encode keeps exactly its frames:
    // the output must hold as many.
    std::optional<qint64> video_packets;
};

// The expectation for an encode of `media` under `plan` that meant to keep
// `subtitles` subtitle tracks; the source's video packet count is kept only
// when the plan keeps the source's frames.
Expectation expected_output(const probe::MediaInfo &media, const probe::EncodePlan &plan,
                            int subtitles = 0,
                            std::optional<qint64> source_video_packets = std::nullopt);
// The source's video packets (counted without decoding) when the plan keeps
// its frames; absent otherwise or when they cannot be counted.
std::optional<qint64> source_video_packets(const probe::MediaInfo &media,
                                           const probe::EncodePlan &plan);

// What ffprobe's JSON says about the output.
struct ProbeFacts
{
    bool readable = false;   // a JSON report with a format section
    bool has_video = false;  // a video stream that is not a cover picture
    bool has_audio = false;
    int subtitles = 0;       // subtitle streams
    std::optional<double> duration;
    std::optional<qint64> video_packets;  // of the first video stream that is not a cover
};
ProbeFacts parse_probe_report(const QByteArray &json);

// What decoding the last seconds gave.
struct TailFacts
{
    int exit_code = -1;
    qint64 frames = 0;       // frames decoded
    double span_s = 0.0;     // seconds of video decoded
    QString errors;          // the decoder's error lines
};
// Reads the "-progress" blocks (standard output) and error lines of a tail decode.
TailFacts parse_tail(int exit_code, const QByteArray &progress, const QByteArray &errors);

// Arguments (program excluded) of the probe and of the tail decode.
QStringList probe_args(const QString &path);
QStringList tail_args(const QString &path);

// The verdict: none when the output is sound, else the plain reason.
std::optional<QString> judge(const Expectation &expect, const ProbeFacts &facts,
                             const std::optional<TailFacts> &tail);

// Runs the probe and the tail decode and throws OutputCheckFailure with the
// reason when the file is not sound; returns what the probe found otherwise.
// Details go to the technical log.
ProbeFacts verify_output(const QString &path, const Expectation &expect, const LogFn &log = {});

} // namespace duvudado::output_check
