/*
 * Runs ffprobe on a source file, reads its JSON report into a MediaInfo record, and derives from
 * that record an EncodePlan for adapting the source. probe() runs the report command, and
 * media_info_from_report then takes the first video stream that is not a cover picture. From the
 * report it fills duration, size, audio tracks and subtitle counts, then settles the frame rate
 * and constant-rate verdict. The packet-timestamp query runs only through the callback that
 * _decide_cfr may invoke. has_video_stream reuses the same command and parsing but turns every
 * exception into false. build_encode_plan reads only MediaInfo fields and runs nothing.
 */
#include "duvudado/engine/probe.h"

#include "duvudado/engine/tools.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <charconv>
#include <numeric>

namespace duvudado::probe {

namespace {

// Failure carries these texts, and the header's comment on probe() repeats them word for word, so
// the two must change together.
const QString MSG_UNREADABLE = QStringLiteral("File could not be read. It may be corrupted or unsupported.");
const QString MSG_NO_VIDEO = QStringLiteral("No video track was found in this file.");
const QString MSG_NO_DURATION = QStringLiteral("Could not determine the video duration.");

// ffprobe takes its input as a bare argument, so a relative name that starts
// with "-" would be read as an option and one with a "name:" prefix as a
// protocol. An absolute path is neither.
QString input_argument(const QString &path)
{
    // A relative name such as "-x.mp4" becomes "<current dir>/-x.mp4", which no longer starts with
    // "-".
    return QFileInfo(path).absoluteFilePath();
}

QStringList report_command(const QString &path)
{
    // "-v error" limits logging to errors, so the captured output holds the JSON with the
    // container section ("format") and the per-stream array that both readers below expect.
    return {tools::ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error"),
            QStringLiteral("-print_format"), QStringLiteral("json"), QStringLiteral("-show_format"),
            QStringLiteral("-show_streams"), input_argument(path)};
}

// ffprobe writes most numbers as JSON strings ("2.000000", "128000"); accept
// both forms. Missing or unreadable values give none.
std::optional<double> read_number(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double number = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(number))
            return number;
    }
    return std::nullopt;
}

qint64 read_int(const QJsonValue &value, qint64 fallback)
{
    // Integer text is tried first so large counts stay exact; "2.5" fails here and falls through
    // to read_number, giving 2 by truncation.
    if (value.isString()) {
        bool ok = false;
        const qint64 number = value.toString().trimmed().toLongLong(&ok);
        if (ok)
            return number;
    }
    if (const std::optional<double> number = read_number(value))
        return static_cast<qint64>(*number);
    return fallback;
}

QString read_text(const QJsonValue &value)
{
    // Numbers, null and missing values all give an empty string.
    return value.isString() ? value.toString() : QString();
}

QJsonObject parse_report(const QByteArray &report)
{
    // Bad UTF-8 is replaced rather than refused, as ffprobe passes through
    // whatever bytes the file's tags hold.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QString::fromUtf8(report).toUtf8(), &error);
    // A top-level array or scalar is refused as well, since every caller reads fields of the root
    // object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw ProbeReportFailure(QStringLiteral("ffprobe returned a report that is not valid JSON."));
    return document.object();
}

// The first video stream that is not a cover picture.
std::optional<QJsonObject> video_stream(const QJsonArray &streams)
{
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        if (stream.value(QStringLiteral("codec_type")).toString() != QStringLiteral("video"))
            continue;
        const QJsonValue attached =
            stream.value(QStringLiteral("disposition")).toObject().value(QStringLiteral("attached_pic"));
        // A missing disposition reads as 0, so the stream counts as real video; ffprobe's JSON
        // number 1 goes through read_number.
        if (read_int(attached, 0) == 1)
            continue;
        return stream;
    }
    return std::nullopt;
}

// The container's duration, else the stream's, else 0.
double duration_of(const QJsonObject &format, const QJsonObject &stream)
{
    // A container duration of "N/A" fails read_number, so the stream's own duration is tried next;
    // the 0 fallback lets callers reject the file.
    if (const auto d = read_number(format.value(QStringLiteral("duration"))))
        return *d;
    if (const auto d = read_number(stream.value(QStringLiteral("duration"))))
        return *d;
    return 0.0;
}

// A tag by its name, or by the name with a language ending ("BPS-eng"), as
// different muxers write it.
QJsonValue tag_value(const QJsonObject &tags, const QString &name)
{
    // The exact key wins. Otherwise the first key in the object's order that starts with the name
    // plus "-" is used, so "BPS-eng" matches "BPS" but "BPSX" does not.
    if (tags.contains(name))
        return tags.value(name);
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        if (it.key().startsWith(name + QLatin1Char('-')))
            return it.value();
    }
    return {};
}

// Seconds of a clock text "HH:MM:SS.fraction"; 0 when it is not one.
double clock_seconds(const QString &text)
{
    // Example: "00:01:30.500000000" gives 0*3600 + 1*60 + 30.5 = 90.5; a bare "90.5" has one part
    // and gives 0.
    const QStringList parts = text.trimmed().split(QLatin1Char(':'));
    if (parts.size() != 3)
        return 0.0;
    bool ok_h = false, ok_m = false, ok_s = false;
    const double h = parts.at(0).toDouble(&ok_h);
    const double m = parts.at(1).toDouble(&ok_m);
    const double s = parts.at(2).toDouble(&ok_s);
    if (!ok_h || !ok_m || !ok_s || h < 0 || m < 0 || s < 0)
        return 0.0;
    return h * 3600.0 + m * 60.0 + s;
}

// Filter arguments need a decimal point whatever the user's locale.
QString six_decimals(double value)
{
    char buffer[400];
    // Fixed notation with six decimals, such as 0.125 → "0.125000"; the buffer holds even the
    // longest finite double written this way.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    // to_chars writes no terminator, so the length comes from the returned end pointer.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

} // namespace

// ------------------------------------------------------------------ MediaInfo

int bit_depth_of(const QString &pix_fmt)
{
    // Lower-casing lets "P010" match too. 12-bit names are checked before 10-bit ones:
    // "yuv420p12le" → 12, "p010le" → 10, "yuv420p" → 8.
    const QString name = pix_fmt.toLower();
    if (name.contains(QStringLiteral("12le")) || name.contains(QStringLiteral("12be")))
        return 12;
    if (name.contains(QStringLiteral("10le")) || name.contains(QStringLiteral("10be"))
        || name.contains(QStringLiteral("p010")))
        return 10;
    return 8;
}

int MediaInfo::bit_depth() const
{
    return bit_depth_of(pix_fmt);
}

// ----------------------------------------------------------------- rate rules

double _fps(const QJsonObject &stream)
{
    // avg_frame_rate is tried before r_frame_rate. A missing or null rate becomes "0/1", which
    // gives 0, fails the range check and moves on. Example: "30000/1001" → 29.97. The 30.0
    // fallback is why probed fps is never 0.
    for (const QString &key : {QStringLiteral("avg_frame_rate"), QStringLiteral("r_frame_rate")}) {
        const QJsonValue value = stream.value(key);
        const QString text = value.isUndefined() || value.isNull() ? QStringLiteral("0/1") : read_text(value);
        const QStringList parts = text.split(QLatin1Char('/'));
        if (parts.size() != 2)
            continue;
        bool ok_num = false;
        bool ok_den = false;
        const double num = parts.at(0).trimmed().toDouble(&ok_num);
        const double den = parts.at(1).trimmed().toDouble(&ok_den);
        if (!ok_num || !ok_den || den == 0.0)
            continue;
        const double rate = num / den;
        if (rate > 0.0 && rate < 1000.0)
            return rate;
    }
    return 30.0;
}

double _parse_rate(const QJsonValue &value)
{
    // Missing text splits into one part and gives 0.0. Unlike _fps there is no range check, so the
    // raw quotient is returned.
    const QStringList parts = read_text(value).split(QLatin1Char('/'));
    if (parts.size() != 2)
        return 0.0;
    bool ok_num = false;
    bool ok_den = false;
    const double num = parts.at(0).trimmed().toDouble(&ok_num);
    const double den = parts.at(1).trimmed().toDouble(&ok_den);
    if (!ok_num || !ok_den || den == 0.0)
        return 0.0;
    const double rate = num / den;
    return std::isfinite(rate) ? rate : 0.0;
}

bool _decide_cfr(double r_rate, double avg_rate,
                 const std::function<std::optional<bool>()> &timestamps_cfr)
{
    // Unknown header rates count as constant rate.
    if (avg_rate <= 0.0 || r_rate <= 0.0)
        return true;
    const double gap = std::abs(avg_rate - r_rate);
    if (gap <= 0.01)
        return true;
    // Above SVT-AV1's limit a near miss between the header rates decides
    // whether the source is retimed with forced CFR, so look at the packets.
    const double hi = std::max(avg_rate, r_rate);
    // Example: r 250, avg 249 gives gap 1 ≤ 0.02*250 = 5 with hi 250 > 240, so the packets are
    // asked. r 30, avg 29.5 returns false without asking. A null callback or no answer also gives
    // false.
    if (hi > SVTAV1_MAX_FPS && gap <= 0.02 * hi && timestamps_cfr) {
        if (const std::optional<bool> answer = timestamps_cfr())
            return *answer;
    }
    return false;
}

std::optional<bool> _cfr_from_timestamps(const QByteArray &csv)
{
    QList<double> stamps;
    for (const QByteArray &raw : csv.split('\n')) {
        QByteArray line = raw.trimmed();
        // A line such as "0.016667," loses its trailing commas; blank and unreadable lines are
        // skipped.
        while (line.endsWith(','))
            line.chop(1);
        if (line.isEmpty())
            continue;
        bool ok = false;
        const double t = line.toDouble(&ok);
        if (ok && std::isfinite(t))
            stamps << t;
    }
    // Packets come in decode order, and with reordered frames their times are not monotonic, so
    // sorting makes each difference a gap between neighbouring presentation times.
    std::sort(stamps.begin(), stamps.end());
    if (stamps.size() < 8)
        return std::nullopt;

    QList<double> diffs;
    for (qsizetype i = 1; i < stamps.size(); ++i) {
        const double d = stamps.at(i) - stamps.at(i - 1);
        // Duplicate stamps give zero gaps and are left out.
        if (d > 0.0)
            diffs << d;
    }
    if (diffs.size() < 6)
        return std::nullopt;

    const double n = static_cast<double>(diffs.size());
    const double mean = std::accumulate(diffs.cbegin(), diffs.cend(), 0.0) / n;
    if (mean <= 0.0)
        return std::nullopt;
    double squares = 0.0;
    for (const double d : std::as_const(diffs))
        squares += (d - mean) * (d - mean);
    // Standard deviation over mean of the gaps. Gaps all 1/240 give 0, so constant. Alternating
    // 1/240 and 1/120 give mean 0.00625 and deviation 0.00208, a spread of 0.33, so not constant.
    const double spread = std::sqrt(squares / n) / mean;
    return spread < 0.05;
}

std::optional<bool> _timestamps_cfr(const QString &path)
{
    try {
        tools::RunOptions options;
        options.timeout_s = TIMESTAMPS_TIMEOUT_S;
        // "%+2" reads only the first two seconds, and "csv=p=0" prints bare pts_time values, one
        // per packet, for the first video stream.
        const tools::RunResult result = tools::run(
            {tools::ffprobe_path(), QStringLiteral("-v"), QStringLiteral("error"),
             QStringLiteral("-select_streams"), QStringLiteral("v:0"), QStringLiteral("-read_intervals"),
             QStringLiteral("%+2"), QStringLiteral("-show_entries"), QStringLiteral("packet=pts_time"),
             QStringLiteral("-of"), QStringLiteral("csv=p=0"), input_argument(path)},
            options);
        if (result.exit_code != 0)
            return std::nullopt;
        return _cfr_from_timestamps(result.out);
    } catch (const CancelledFailure &) {
        // Cancellation is rethrown so stopping a job is not turned into a missing verdict. Other
        // standard exceptions give none, which _decide_cfr treats as not constant.
        throw;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------------- probe

MediaInfo media_info_from_report(const QString &path, const QByteArray &report,
                                 const std::function<std::optional<bool>()> &timestamps_cfr)
{
    const QJsonObject root = parse_report(report);
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();

    const std::optional<QJsonObject> found = video_stream(streams);
    if (!found)
        throw Failure(MSG_NO_VIDEO);
    const QJsonObject &video = *found;

    MediaInfo info;
    info.path = path;
    info.duration = duration_of(format, video);
    // A zero duration from duration_of lands here.
    if (!(info.duration > 0.0))
        throw Failure(MSG_NO_DURATION);

    info.size = read_int(format.value(QStringLiteral("size")), -1);
    // -1 marks a missing container size; the size on disk is used instead.
    if (info.size < 0)
        info.size = QFileInfo(path).size();

    // Subtitle streams are counted across the whole file. Every audio stream becomes a track, in
    // report order.
    for (const QJsonValue &value : streams) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QStringLiteral("subtitle")) {
            info.has_subtitles = true;
            ++info.subtitle_streams;
        }
        if (type != QStringLiteral("audio"))
            continue;
        AudioTrack track;
        track.index = static_cast<int>(read_int(stream.value(QStringLiteral("index")), 0));
        track.codec = read_text(stream.value(QStringLiteral("codec_name")));
        const QJsonObject tags = stream.value(QStringLiteral("tags")).toObject();
        track.bitrate = read_int(stream.value(QStringLiteral("bit_rate")), 0);
        // Matroska keeps both in the statistics tags its muxers write.
        if (track.bitrate <= 0)
            track.bitrate = std::max<qint64>(0, read_int(tag_value(tags, QStringLiteral("BPS")), 0));
        track.duration = read_number(stream.value(QStringLiteral("duration"))).value_or(0.0);
        if (!(track.duration > 0.0))
            track.duration = clock_seconds(tag_value(tags, QStringLiteral("DURATION")).toString());
        track.channels = static_cast<int>(read_int(stream.value(QStringLiteral("channels")), 0));
        // A missing or non-positive channel count becomes stereo. A missing sample rate gives
        // 48000, but a present 0 stays 0.
        if (track.channels <= 0)
            track.channels = 2;
        track.sample_rate = static_cast<int>(read_int(stream.value(QStringLiteral("sample_rate")), 48000));
        track.language = read_text(tags.value(QStringLiteral("language")));
        info.audio << track;
    }

    info.vcodec = read_text(video.value(QStringLiteral("codec_name")));
    info.width = static_cast<int>(read_int(video.value(QStringLiteral("width")), 0));
    info.height = static_cast<int>(read_int(video.value(QStringLiteral("height")), 0));
    info.vbitrate = read_int(video.value(QStringLiteral("bit_rate")), 0);
    const QString pix_fmt = read_text(video.value(QStringLiteral("pix_fmt")));
    // Without a pixel format the record keeps its yuv420p default, so bit_depth() reports 8.
    if (!pix_fmt.isEmpty())
        info.pix_fmt = pix_fmt;
    info.fps = _fps(video);
    // The rates are parsed again here without _fps's range rule, so the verdict sees the raw
    // header quotients.
    info.is_cfr = _decide_cfr(_parse_rate(video.value(QStringLiteral("r_frame_rate"))),
                              _parse_rate(video.value(QStringLiteral("avg_frame_rate"))),
                              timestamps_cfr);
    return info;
}

MediaInfo probe(const QString &path)
{
    tools::RunOptions options;
    options.timeout_s = PROBE_TIMEOUT_S;
    const tools::RunResult result = tools::run(report_command(path), options);
    if (result.exit_code != 0)
        throw Failure(MSG_UNREADABLE);
    // The lambda holds path by reference. That is valid because media_info_from_report calls it,
    // if at all, before probe returns.
    return media_info_from_report(path, result.out, [&path] { return _timestamps_cfr(path); });
}

bool has_video_stream(const QString &path)
{
    try {
        tools::RunOptions options;
        options.timeout_s = HAS_VIDEO_TIMEOUT_S;
        const tools::RunResult result = tools::run(report_command(path), options);
        if (result.exit_code != 0)
            return false;
        const QJsonObject root = parse_report(result.out);
        const std::optional<QJsonObject> video =
            video_stream(root.value(QStringLiteral("streams")).toArray());
        if (!video)
            return false;
        // A positive duration settles the answer without looking at frame counts.
        if (duration_of(root.value(QStringLiteral("format")).toObject(), *video) > 0.0)
            return true;
        // No duration but frames counted: a still-frame stream or a container
        // that does not record its length.
        QJsonValue frames = video->value(QStringLiteral("nb_frames"));
        // nb_read_frames is tried only when nb_frames is missing or null.
        if (frames.isUndefined() || frames.isNull())
            frames = video->value(QStringLiteral("nb_read_frames"));
        if (frames.isDouble())
            return frames.toDouble() >= 1.0 && frames.toDouble() == std::floor(frames.toDouble());
        bool whole = false;
        const qint64 count = read_text(frames).trimmed().toLongLong(&whole);
        return whole && count > 0;
    } catch (...) {
        return false;
    }
}

// ----------------------------------------------------------------------- plan

std::optional<QString> _atempo_chain(std::optional<double> factor)
{
    // Absent, zero, negative or NaN factors are refused, and so are factors of 1 or more.
    if (!factor || !(*factor > 0.0) || *factor >= 1.0)
        return std::nullopt;
    // One atempo stage accepts 0.5..100, so slower factors take halving stages.
    QList<double> stages;
    double f = *factor;
    // Example: 960 fps gives 0.25, which becomes stages 0.5 and 0.5. A factor below 1/512 is still
    // under 0.5 after eight halvings, and the range check below then refuses it.
    while (f < 0.5 && stages.size() < 8) {
        stages << 0.5;
        f *= 2.0;
    }
    stages << f;
    QStringList parts;
    for (const double stage : std::as_const(stages)) {
        if (stage < 0.5 || stage > 100.0)
            return std::nullopt;
        parts << QStringLiteral("atempo=") + six_decimals(stage);
    }
    return parts.join(QLatin1Char(','));
}

EncodePlan build_encode_plan(const MediaInfo &media)
{
    const double fps = media.fps;
    const int w = media.width;
    const int h = media.height;

    EncodePlan plan;
    // Exactly 240 fps is not retimed. The 30 fallback covers a record built with fps 0.
    plan.retime = fps > SVTAV1_MAX_FPS;
    plan.out_fps = plan.retime ? RETIME_TARGET_FPS : (fps > 0.0 ? fps : 30.0);
    if (plan.retime) {
        // Every frame is kept and played at 240 fps: slow motion, with the
        // audio slowed by the same factor where a tempo chain can reach it.
        plan.setpts_vf = QStringLiteral("setpts=") + six_decimals(fps / RETIME_TARGET_FPS)
                         + QStringLiteral("*PTS");
        plan.audio_atempo = _atempo_chain(RETIME_TARGET_FPS / fps);
        plan.drop_audio = !plan.audio_atempo.has_value();
    }
    plan.force_cfr = !media.is_cfr;
    // Sides of 0 mean unknown size and skip the cap. Landscape and square sources cap the width,
    // portrait ones the height. The -2 keeps the aspect ratio with an even other side.
    if (w > 0 && h > 0 && std::max(w, h) > MAX_OUTPUT_DIM) {
        // The backslash keeps the comma inside min() from splitting the filter chain.
        plan.cap_vf = w >= h ? QStringLiteral("scale=min(3840\\,iw):-2")
                             : QStringLiteral("scale=-2:min(3840\\,ih)");
        plan.min_preset = MIN_PRESET_OVER_4K;
    }
    // An odd side is flagged whether or not the cap also applies.
    plan.force_even = (w != 0 && w % 2 != 0) || (h != 0 && h % 2 != 0);
    return plan;
}

std::pair<int, int> EncodePlan::delivered_dims(int w, int h) const
{
    if (!cap_vf || w == 0 || h == 0)
        return {w, h};
    // Example: 7680x4320 gives scale 0.5 and 3840x2160. A side that rounds to an odd number loses
    // one, so both delivered sides are even.
    const double scale = static_cast<double>(MAX_OUTPUT_DIM) / std::max(w, h);
    int out_w = static_cast<int>(std::nearbyint(w * scale));
    int out_h = static_cast<int>(std::nearbyint(h * scale));
    if (out_w % 2 != 0)
        out_w -= 1;
    if (out_h % 2 != 0)
        out_h -= 1;
    return {out_w, out_h};
}

} // namespace duvudado::probe
