/*
 * Checks a freshly encoded file against what its source and plan predict. expected_output and
 * source_video_packets build an Expectation from the source's probe and the encode plan.
 * verify_output runs ffprobe with probe_args and parses its JSON into ProbeFacts; only when the
 * file opens and holds video does it run an ffmpeg decode of the last seconds (tail_args), parsed
 * into TailFacts. judge compares all three in a fixed order and returns the first reason it finds.
 * verify_output logs a summary line, then throws OutputCheckFailure with that reason or returns
 * the probe's facts.
 */
#include "duvudado/engine/output_check.h"

#include "duvudado/engine/encoder.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/tools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace duvudado::output_check {

namespace {

// Accepts a JSON number or a numeric string, since ffprobe's report can give durations as text.
// Zero, negatives, NaN, infinity and unparsable text all yield nothing, so a bogus value never
// passes as a length.
std::optional<double> number_of(const QJsonValue &value)
{
    bool ok = false;
    const double number = value.isDouble() ? value.toDouble() : value.toString().toDouble(&ok);
    if (value.isDouble())
        ok = true;
    if (!ok || !std::isfinite(number) || number <= 0.0)
        return std::nullopt;
    return number;
}

QString seconds_text(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

// Writes the command line, then each non-blank line of its standard error, trimmed; without a log
// callback it does nothing.
void log_run(const LogFn &log, const QStringList &command, const tools::RunResult &result)
{
    if (!log)
        return;
    log(QStringLiteral("$ ") + command.join(QLatin1Char(' ')));
    const QString err = QString::fromUtf8(result.err).trimmed();
    if (!err.isEmpty()) {
        for (const QString &line : err.split(QLatin1Char('\n')))
            if (!line.trimmed().isEmpty())
                log(line.trimmed());
    }
}

} // namespace

Expectation expected_output(const probe::MediaInfo &media, const probe::EncodePlan &plan,
                            int subtitles, std::optional<qint64> source_video_packets)
{
    Expectation expect;
    // A packet count is expected only when the encoder keeps the source's frames; otherwise it
    // stays absent and judge skips the frame comparison.
    if (encoder::keeps_source_frames(plan))
        expect.video_packets = source_video_packets;
    expect.duration = media.duration;
    // A retimed output plays every source frame at out_fps, so its length stretches by the fps
    // ratio: 10 s at 480 fps retimed to 240 fps is expected to last 10 × 480 / 240 = 20 s. A zero
    // fps on either side keeps the source's duration instead of dividing by zero.
    if (plan.retime && plan.out_fps > 0.0 && media.fps > 0.0)
        expect.duration = media.duration * media.fps / plan.out_fps;
    expect.audio = !media.audio.isEmpty() && !(plan.retime && plan.drop_audio);
    expect.subtitles = subtitles;
    return expect;
}

std::optional<qint64> source_video_packets(const probe::MediaInfo &media,
                                           const probe::EncodePlan &plan)
{
    // Nothing is counted when the frames are not kept, since judge would never use the number; a
    // failed count also gives nothing.
    if (!encoder::keeps_source_frames(plan))
        return std::nullopt;
    const std::optional<frame_count::VideoCount> count = frame_count::count_video(media.path);
    if (!count)
        return std::nullopt;
    return count->packets;
}

ProbeFacts parse_probe_report(const QByteArray &json)
{
    ProbeFacts facts;
    const QJsonDocument doc = QJsonDocument::fromJson(json);
    // Output that is not a JSON object leaves readable false, which judge reports as a file that
    // could not be opened.
    if (!doc.isObject())
        return facts;
    const QJsonObject root = doc.object();
    const QJsonObject format = root.value(QStringLiteral("format")).toObject();
    if (format.isEmpty())
        return facts;
    facts.readable = true;
    facts.duration = number_of(format.value(QStringLiteral("duration")));
    std::optional<double> longest_stream;
    for (const QJsonValue &value : root.value(QStringLiteral("streams")).toArray()) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        // Cover art appears as a video stream with attached_pic set to 1. It neither counts as
        // video nor supplies the packet count.
        const bool cover = stream.value(QStringLiteral("disposition"))
                               .toObject()
                               .value(QStringLiteral("attached_pic"))
                               .toInt()
                           == 1;
        if (type == QLatin1String("video") && !cover) {
            // Only the first real video stream's count is kept. nb_read_packets is read as text;
            // when it does not parse, the count stays absent.
            if (!facts.has_video) {
                bool ok = false;
                const qint64 packets =
                    stream.value(QStringLiteral("nb_read_packets")).toString().toLongLong(&ok);
                if (ok)
                    facts.video_packets = packets;
            }
            facts.has_video = true;
        }
        else if (type == QLatin1String("audio"))
            facts.has_audio = true;
        else if (type == QLatin1String("subtitle"))
            ++facts.subtitles;
        // Streams of every type feed the longest-duration fallback, used only when the format
        // section has no usable duration.
        if (const auto d = number_of(stream.value(QStringLiteral("duration"))))
            longest_stream = std::max(longest_stream.value_or(0.0), *d);
    }
    if (!facts.duration)
        facts.duration = longest_stream;
    return facts;
}

// Every "key=value" line of every -progress block is read, and the largest frame and time values
// are kept. Lines without '=', or starting with it, are skipped. Both time keys are divided by a
// million, so 2500000 gives 2.5 s.
TailFacts parse_tail(int exit_code, const QByteArray &progress, const QByteArray &errors)
{
    TailFacts tail;
    tail.exit_code = exit_code;
    tail.errors = QString::fromUtf8(errors).trimmed();
    for (const QByteArray &raw : progress.split('\n')) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        if (eq <= 0)
            continue;
        const QByteArray key = line.left(eq);
        const QByteArray value = line.mid(eq + 1);
        bool ok = false;
        if (key == "frame") {
            const qint64 frames = value.toLongLong(&ok);
            if (ok)
                tail.frames = std::max(tail.frames, frames);
        } else if (key == "out_time_us" || key == "out_time_ms") {
            const qint64 us = value.toLongLong(&ok);
            if (ok)
                tail.span_s = std::max(tail.span_s, us / 1000000.0);
        }
    }
    return tail;
}

// -count_packets makes ffprobe fill nb_read_packets, which parse_probe_report reads for the first
// video stream.
QStringList probe_args(const QString &path)
{
    return {QStringLiteral("-v"),           QStringLiteral("error"),
            QStringLiteral("-print_format"), QStringLiteral("json"),
            QStringLiteral("-show_format"),  QStringLiteral("-show_streams"),
            QStringLiteral("-count_packets"), path};
}

// -sseof with a negative offset starts reading TAIL_SECONDS before the end. Only the first video
// stream is decoded into the null muxer. Progress goes to standard output and errors to standard
// error; verify_output passes both to parse_tail.
QStringList tail_args(const QString &path)
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"),
            QStringLiteral("-loglevel"),    QStringLiteral("error"),
            QStringLiteral("-sseof"),       QStringLiteral("-%1").arg(TAIL_SECONDS),
            QStringLiteral("-i"),           path,
            QStringLiteral("-map"),         QStringLiteral("0:v:0"),
            QStringLiteral("-f"),           QStringLiteral("null"),
            QStringLiteral("-progress"),    QStringLiteral("pipe:1"),
            QStringLiteral("-nostats"),     QStringLiteral("-")};
}

// The checks run in order: opens, has video, length, frame count, audio, subtitles, tail. The
// first that fails decides the message.
std::optional<QString> judge(const Expectation &expect, const ProbeFacts &facts,
                             const std::optional<TailFacts> &tail)
{
    if (!facts.readable)
        return QStringLiteral("The new file failed its final check: it could not be opened.");
    if (!facts.has_video)
        return QStringLiteral("The new file failed its final check: it holds no video stream.");
    if (expect.duration > 0.0) {
        // The slack is the larger of 2 s and 1%: a 600 s expectation accepts 594–606 s, a 60 s one
        // 58–62 s. An expected duration of zero skips the length check.
        const double slack = std::max(DURATION_SLACK_S, expect.duration * DURATION_SLACK_FRACTION);
        if (!facts.duration)
            return QStringLiteral("The new file failed its final check: its length is unknown "
                                  "(expected about %1 s).")
                .arg(seconds_text(expect.duration));
        if (std::abs(*facts.duration - expect.duration) > slack)
            return QStringLiteral("The new file failed its final check: it lasts %1 s instead of "
                                  "about %2 s.")
                .arg(seconds_text(*facts.duration), seconds_text(expect.duration));
    }
    // Frames are compared only when both counts are known, so a count that could not be taken
    // never fails the file.
    if (expect.video_packets && facts.video_packets && *facts.video_packets != *expect.video_packets)
        return QStringLiteral("The new file failed its final check: it holds %1 frames instead of "
                              "the source's %2.")
            .arg(*facts.video_packets)
            .arg(*expect.video_packets);
    if (expect.audio && !facts.has_audio)
        return QStringLiteral("The new file failed its final check: its audio is missing.");
    // Extra subtitle tracks pass; only fewer than expected fail.
    if (facts.subtitles < expect.subtitles)
        return QStringLiteral("The new file failed its final check: %1 of its %2 subtitle tracks are "
                              "missing.")
            .arg(expect.subtitles - facts.subtitles)
            .arg(expect.subtitles);
    if (tail) {
        // The window shrinks for clips shorter than TAIL_SECONDS. A 1.2 s clip needs 0.6 s of
        // decoded video, a long file 1.5 s.
        const double window = expect.duration > 0.0 ? std::min(TAIL_SECONDS, expect.duration)
                                                    : TAIL_SECONDS;
        const QString lowered = tail->errors.toLower();
        // These phrases in the decoder's errors mark a truncated file even when ffmpeg exits 0.
        const bool cut_short = lowered.contains(QLatin1String("partial file"))
                               || lowered.contains(QLatin1String("ended prematurely"));
        // A timed-out decode reaches here as a default TailFacts (exit -1, zero frames), so it
        // always fails.
        if (tail->exit_code != 0 || tail->frames <= 0 || cut_short
            || tail->span_s < window * TAIL_MIN_SHARE)
            return QStringLiteral("The new file failed its final check: its last seconds do not "
                                  "play (the file looks cut short).");
    }
    return std::nullopt;
}

ProbeFacts verify_output(const QString &path, const Expectation &expect, const LogFn &log)
{
    ProbeFacts facts;
    {
        QStringList command = probe_args(path);
        command.prepend(tools::ffprobe_path());
        tools::RunOptions options;
        options.timeout_s = PROBE_TIMEOUT_S;
        try {
            const tools::RunResult result = tools::run(command, options);
            // A nonzero exit is logged and leaves the facts unreadable; judge then reports that
            // the file could not be opened. Exceptions other than a timeout propagate to the
            // caller.
            if (result.exit_code == 0)
                facts = parse_probe_report(result.out);
            else
                log_run(log, command, result);
        } catch (const TimeoutFailure &error) {
            if (log)
                log(QStringLiteral("output check: ffprobe timed out: ") + error.message());
        }
    }
    std::optional<TailFacts> tail;
    // Without a readable file holding video, judge already fails, so the slower decode is skipped
    // and tail stays absent.
    if (facts.readable && facts.has_video) {
        QStringList command = tail_args(path);
        command.prepend(tools::ffmpeg_path());
        tools::RunOptions options;
        options.timeout_s = TAIL_TIMEOUT_S;
        try {
            const tools::RunResult result = tools::run(command, options);
            // Unlike the probe, the tail command is logged on success too, with its error lines,
            // which judge also scans.
            log_run(log, command, result);
            tail = parse_tail(result.exit_code, result.out, result.err);
        } catch (const TimeoutFailure &error) {
            if (log)
                log(QStringLiteral("output check: tail decode timed out: ") + error.message());
            tail = TailFacts{};
        }
    }
    const std::optional<QString> verdict = judge(expect, facts, tail);
    // The summary is logged before any throw, so the technical log shows the numbers behind a
    // failure.
    if (log) {
        const auto count_text = [](const std::optional<qint64> &n) {
            return n ? QString::number(*n) : QStringLiteral("?");
        };
        log(QStringLiteral("output check: %1 (length %2 s, expected %3 s; video %4, audio %5; "
                           "frames %6, expected %7%8)")
                .arg(verdict ? QStringLiteral("FAILED") : QStringLiteral("ok"),
                     facts.duration ? seconds_text(*facts.duration) : QStringLiteral("?"),
                     seconds_text(expect.duration),
                     facts.has_video ? QStringLiteral("yes") : QStringLiteral("no"),
                     facts.has_audio ? QStringLiteral("yes") : QStringLiteral("no"),
                     count_text(facts.video_packets),
                     expect.video_packets ? QString::number(*expect.video_packets)
                                          : QStringLiteral("any"),
                     tail ? QStringLiteral("; tail %1 frames over %2 s")
                                .arg(tail->frames)
                                .arg(QString::number(tail->span_s, 'f', 2))
                          : QString()));
    }
    if (verdict)
        throw OutputCheckFailure(*verdict);
    return facts;
}

} // namespace duvudado::output_check
