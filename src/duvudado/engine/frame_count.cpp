/*
 * Counts the packets of a file's first video stream with one ffprobe run that reads but does not
 * decode, and pulls the stream's frame rate and the container's duration out of the JSON report.
 * count_args builds the command, parse_count reads the report, and count_video joins the two and
 * turns every failure into an empty result.
 */
#include "duvudado/engine/frame_count.h"

#include "duvudado/engine/tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <exception>

namespace duvudado::frame_count {

namespace {

std::optional<double> positive_number(const QJsonValue &value)
{
    // Accepts a JSON number or a numeric string. Zero, negative, non-finite or non-numeric values
    // all count as absent.
    bool ok = value.isDouble();
    const double number = ok ? value.toDouble() : value.toString().toDouble(&ok);
    if (!ok || !std::isfinite(number) || number <= 0.0)
        return std::nullopt;
    return number;
}

} // namespace

QStringList count_args(const QString &path)
{
    return {QStringLiteral("-v"),
            QStringLiteral("error"),
            QStringLiteral("-select_streams"),
            QStringLiteral("v:0"),
            QStringLiteral("-count_packets"),
            QStringLiteral("-show_entries"),
            QStringLiteral("stream=nb_read_packets,avg_frame_rate,r_frame_rate:format=duration"),
            QStringLiteral("-of"),
            QStringLiteral("json"),
            path};
}

double rate_value(const QString &rate)
{
    const qsizetype slash = rate.indexOf(QLatin1Char('/'));
    bool ok = false;
    if (slash < 0) {
        const double v = rate.toDouble(&ok);
        return ok && std::isfinite(v) && v > 0.0 ? v : 0.0;
    }
    const double num = rate.left(slash).toDouble(&ok);
    if (!ok)
        return 0.0;
    const double den = rate.mid(slash + 1).toDouble(&ok);
    // A zero denominator such as "0/0" yields 0 instead of infinity; "30000/1001", for example,
    // gives about 29.97.
    if (!ok || den == 0.0)
        return 0.0;
    const double v = num / den;
    return std::isfinite(v) && v > 0.0 ? v : 0.0;
}

std::optional<VideoCount> parse_count(const QByteArray &json)
{
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    if (!doc.isObject())
        return std::nullopt;
    const QJsonObject root = doc.object();
    // A missing or empty streams array gives an empty object here, so packets is absent and the
    // whole result is empty.
    const QJsonObject stream = root.value(QStringLiteral("streams")).toArray().at(0).toObject();
    const std::optional<double> packets = positive_number(stream.value(QStringLiteral("nb_read_packets")));
    if (!packets)
        return std::nullopt;
    VideoCount count;
    count.packets = qint64(*packets);
    // The average rate describes the frames actually stored; the "real" base
    // rate is the fallback for containers that leave the average unset.
    for (const char *key : {"avg_frame_rate", "r_frame_rate"}) {
        const QString text = stream.value(QLatin1String(key)).toString();
        if (rate_value(text) > 0.0) {
            count.rate = text;
            break;
        }
    }
    // Duration stays absent when the format section lacks it or it is not positive. The rate stays
    // empty when neither rate is usable.
    count.duration = positive_number(
        root.value(QStringLiteral("format")).toObject().value(QStringLiteral("duration")));
    return count;
}

std::optional<VideoCount> count_video(const QString &path)
{
    try {
        QStringList command{tools::ffprobe_path()};
        command << count_args(path);
        tools::RunOptions options;
        options.timeout_s = COUNT_TIMEOUT_S;
        const tools::RunResult result = tools::run(command, options);
        if (result.exit_code != 0)
            return std::nullopt;
        return parse_count(result.out);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace duvudado::frame_count
