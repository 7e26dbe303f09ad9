#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// How many frames a file's first video stream holds, counted from its packets
// without decoding anything. The scorer pairs frames by order only when both
// sides hold the same number; the output check compares the output with the
// source; the analysis takes the real length of a cut clip from here.
namespace duvudado::frame_count {

// A whole source is read once (no decoding): generous for large files on slow disks.
inline constexpr double COUNT_TIMEOUT_S = 600.0;

struct VideoCount
{
    qint64 packets = 0;              // packets of the first video stream
    QString rate;                    // "num/den" of the stream; empty when unknown
    std::optional<double> duration;  // seconds of the file; absent when unknown
};

// Arguments (program excluded) of the ffprobe run that counts.
QStringList count_args(const QString &path);
// ffprobe's JSON report of count_args; absent without a counted video stream.
std::optional<VideoCount> parse_count(const QByteArray &json);
// Counts with ffprobe; absent when the file has no video stream or ffprobe
// fails in any way (never throws).
std::optional<VideoCount> count_video(const QString &path);

// A "num/den" (or plain number) rate as a number; 0 when unusable.
double rate_value(const QString &rate);

} // namespace duvudado::frame_count
