/*
 * Gets per-frame quality scores out of a metric filter's log and turns them into per-second
 * windows. with_frame_log adds the log option to the filter string. parse_frame_log reads either
 * libvmaf's JSON or SSIM's stats text into frame scores counted from 0. windows_of averages
 * consecutive frames that share a window index. read_frame_log chains a file read with those two
 * steps.
 */
#include "duvudado/engine/score_windows.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <cmath>

namespace duvudado::score_windows {

namespace {

// A value inside a filter option, then that option inside a filter graph:
// ffmpeg unescapes twice, so a Windows path's drive colon and backslashes
// survive only when escaped for both.
QString escape_for_graph(const QString &value)
{
    // First pass escapes for the option level, second pass for the graph level. Example: C:\a
    // becomes C\:\\a after the first pass, then C\\:\\\\a after the second.
    QString option;
    for (const QChar c : value) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('\'') || c == QLatin1Char(':'))
            option += QLatin1Char('\\');
        option += c;
    }
    QString graph;
    for (const QChar c : std::as_const(option)) {
        if (QStringLiteral("\\'[],;").contains(c))
            graph += QLatin1Char('\\');
        graph += c;
    }
    return graph;
}

} // namespace

QString with_frame_log(const QString &metric, bool use_vmaf, const QString &path)
{
    if (path.isEmpty())
        return metric;
    const QString value = escape_for_graph(path);
    // libvmaf's string already carries options, so the log options follow a colon; plain "ssim"
    // takes its first option after "=".
    if (use_vmaf)
        return metric + QStringLiteral(":log_fmt=json:log_path=") + value;
    return metric + QStringLiteral("=stats_file=") + value;
}

QList<FrameScore> parse_frame_log(const QByteArray &log, bool use_vmaf)
{
    QList<FrameScore> frames;
    if (use_vmaf) {
        // Unreadable JSON or a missing "frames" array yields an empty list.
        const QJsonArray entries = QJsonDocument::fromJson(log).object().value(QStringLiteral("frames")).toArray();
        for (const QJsonValue &entry : entries) {
            const QJsonObject o = entry.toObject();
            const QJsonValue n = o.value(QStringLiteral("frameNum"));
            const QJsonValue v = o.value(QStringLiteral("metrics")).toObject().value(QStringLiteral("vmaf"));
            if (n.isDouble() && v.isDouble())
                frames.append({qint64(n.toDouble()), v.toDouble()});
        }
        return frames;
    }
    // "n:1 Y:0.99 U:0.98 V:0.98 All:0.987 (18.9)", counted from 1.
    static const QRegularExpression line(QStringLiteral("^n:(\\d+)\\s.*\\bAll:([0-9.]+)"));
    for (const QByteArray &raw : log.split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromLatin1(raw));
        if (!m.hasMatch())
            continue;
        bool ok_n = false;
        bool ok_v = false;
        const qint64 n = m.captured(1).toLongLong(&ok_n);
        const double v = m.captured(2).toDouble(&ok_v);
        if (ok_n && ok_v && n >= 1)
            frames.append({n - 1, v});
    }
    return frames;
}

QList<ScoredWindow> windows_of(const QList<FrameScore> &frames, double fps, double window_s)
{
    QList<ScoredWindow> windows;
    // Written as negations so NaN is rejected along with zero and negative values.
    if (!(fps > 0.0) || !(window_s > 0.0))
        return windows;
    qint64 current = -1;
    double sum = 0.0;
    int count = 0;
    double last_end = 0.0;
    // Only the file's last window may be cut short: a window further in is
    // a whole one even when the metric skipped its last frames.
    const auto close = [&](bool last) {
        if (count == 0)
            return;
        const double start = double(current) * window_s;
        // Example: frames 0 to 44 at 30 fps give last_end = 44/30 + 1/30 = 1.5. The final window
        // then starts at 1.0 with length 0.5.
        windows.append({start, last ? std::min(window_s, last_end - start) : window_s, sum / count});
    };
    for (const FrameScore &f : frames) {
        const double at = double(f.frame) / fps;
        // The small epsilon keeps a frame sitting exactly on a boundary from rounding into the
        // window before it. Example: frame 30 at 30 fps gives at = 1.0 and index 1.
        const qint64 index = qint64(std::floor(at / window_s + 1e-9));
        if (index != current) {
            // On the first frame count is 0, so nothing is closed.
            close(false);
            current = index;
            sum = 0.0;
            count = 0;
        }
        sum += f.score;
        ++count;
        last_end = at + 1.0 / fps;
    }
    close(true);
    return windows;
}

QList<ScoredWindow> read_frame_log(const QString &path, bool use_vmaf, double fps)
{
    QFile file(path);
    // An empty path or a file that cannot be opened yields no windows.
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return {};
    return windows_of(parse_frame_log(file.readAll(), use_vmaf), fps);
}

} // namespace duvudado::score_windows
