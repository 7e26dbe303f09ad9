#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Where in a file its result scored lowest. The whole-file check of a short
// source scores every frame of the real result against the real original
// anyway; the metric is asked to write those per-frame scores to a log on the
// way, and the log is read back into one score per second of video. No extra
// decode is spent on it. Other sources keep the scores their reference
// windows got at the chosen recipe (the ladder build measured them anyway).
namespace duvudado::score_windows {

// A scored stretch of a file, in seconds of the source.
struct ScoredWindow
{
    double start = 0.0;
    double length = 0.0;
    double score = 0.0;

    friend bool operator==(const ScoredWindow &, const ScoredWindow &) = default;
};

// Length of one window, seconds: short enough that its middle shows the
// stretch that scored low, long enough that a single odd frame does not decide.
inline constexpr double WINDOW_SECONDS = 1.0;

// One frame's score; `frame` counts from 0 in the order the metric met them.
struct FrameScore
{
    qint64 frame = 0;
    double score = 0.0;
};

// The metric filter ("ssim" or "libvmaf=…") told to write its per-frame log to
// `path` (SSIM's stats file, libvmaf's JSON log). The path is escaped for a
// filter option inside a filter graph. An empty path leaves the filter as is.
QString with_frame_log(const QString &metric, bool use_vmaf, const QString &path);

// The per-frame scores of such a log, in the order written; lines or entries
// that do not read are passed over.
QList<FrameScore> parse_frame_log(const QByteArray &log, bool use_vmaf);

// Frames at `fps` gathered into windows of `window_s` seconds, each scored by
// the mean of its frames, in time order. The last window ends with its last
// frame. Empty without a frame rate.
QList<ScoredWindow> windows_of(const QList<FrameScore> &frames, double fps,
                               double window_s = WINDOW_SECONDS);

// Reads and gathers a log file; empty when it is missing or holds no score
// (a record that never fails: the moments then fall back to even spacing).
QList<ScoredWindow> read_frame_log(const QString &path, bool use_vmaf, double fps);

} // namespace duvudado::score_windows
