/*
 * Builds and runs the ffmpeg command for a final encode, with progress, cancellation and retries.
 * encode() fixes the shared inputs in an Attempt. Each Attempt::run builds the command with
 * build_command, splits it with make_passes into one or two passes and runs them with run_pass.
 * run_pass drains both pipes through LineSplitter and feeds standard output to ProgressParser. It
 * turns a cancel into EncodeCancelled and a non-zero exit into FfmpegFailed. encode() retries
 * FfmpegFailed without hardware decoding, then without subtitles, and rejects outputs below
 * MIN_OUTPUT_BYTES.
 */
#include "duvudado/engine/encoder.h"

#include "duvudado/engine/audio.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace duvudado::encoder {

namespace {

// How long one wait for output may block before the loop looks again.
constexpr int POLL_MS = 200;

// Compared with output_container's result to choose the audio codec, the subtitle codec and the
// MP4-only flags.
const QString MP4 = QStringLiteral("mp4");
const QString MKV = QStringLiteral("mkv");
const QString WEBM = QStringLiteral("webm");

// Only exact halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4, -2.5 gives -2; any other
// value rounds as std::round does.
double round_half_even(double x)
{
    const double r = std::round(x);
    if (std::fabs(x - std::trunc(x)) == 0.5)
        return 2.0 * std::round(x / 2.0);
    return r;
}

// Zero and negatives count as absent, so a 0 scale height or maxrate adds no filter and no
// ceiling.
std::optional<int> positive(std::optional<int> value)
{
    if (value && *value > 0)
        return value;
    return std::nullopt;
}

// Example: 2500 gives "2500k".
QString kbps(qint64 value)
{
    return QStringLiteral("%1k").arg(value);
}

// ffmpeg reads a relative name that looks like an option ("-x.mp4") or a
// protocol ("pipe:1", "http:...") as exactly that. Absolute paths carry
// neither meaning, so relative ones are anchored at the working folder.
QString file_arg(const QString &path)
{
    // Empty strings and absolute paths pass through unchanged.
    if (path.isEmpty() || !QDir::isRelativePath(path))
        return path;
    return QFileInfo(path).absoluteFilePath();
}

void log_line(const LogFn &log_cb, const QString &line)
{
    if (log_cb)
        log_cb(line);
}

qint64 file_size(const QString &path)
{
    const QFileInfo info(path);
    // -1 stands for a missing path or one that is not a file, so callers can tell it from an empty
    // file.
    return info.isFile() ? info.size() : -1;
}

void remove_output(const QString &path)
{
    QFile::remove(path);
}

// Drops what a failed attempt wrote but keeps the (empty) file: while the name
// exists no other process can take it before the next attempt writes there.
void clear_output(const QString &path)
{
    QFile file(path);
    if (file.exists())
        file.resize(0);
}

// Only an existing file under MIN_OUTPUT_BYTES goes; a larger partial output stays for the caller
// to remove.
void remove_output_if_small(const QString &path)
{
    const qint64 size = file_size(path);
    if (size >= 0 && size < MIN_OUTPUT_BYTES)
        QFile::remove(path);
}

// Publishes the child to the caller while it runs; whatever way the run
// ends, a child still running is killed and the caller told it has gone.
class ChildGuard
{
public:
    ChildGuard(QProcess &process, const ProcFn &proc_cb) : m_process(process), m_proc_cb(proc_cb)
    {
        if (m_proc_cb)
            m_proc_cb(&m_process);
    }
    ~ChildGuard() { release(); }
    Q_DISABLE_COPY_MOVE(ChildGuard)

    void release()
    {
        // Runs at most once, whether called before a throw or by the destructor during unwinding.
        if (m_released)
            return;
        m_released = true;
        // The kill is followed by a wait bounded by TERMINATE_GRACE_MS, so release never blocks
        // indefinitely on a child that will not die.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(TERMINATE_GRACE_MS);
        }
        // proc_cb hears nullptr only after the child has ended or the bounded wait ran out.
        if (m_proc_cb)
            m_proc_cb(nullptr);
    }

private:
    QProcess &m_process;
    // Held by reference: the callbacks object must outlive the guard, as RunCallbacks does in
    // run_pass.
    const ProcFn &m_proc_cb;
    bool m_released = false;
};

// Asks the child to stop, gives it the short grace of a stop, then kills it:
// the partial output is thrown away anyway, and a stop must not wait on an
// ffmpeg that has stalled or ignores the request.
void end_child(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The state check also covers a child that ended although waitForFinished returned false.
    if (process.waitForFinished(tools::STOP_GRACE_MS) || process.state() == QProcess::NotRunning)
        return;
    process.kill();
    process.waitForFinished(TERMINATE_GRACE_MS);
}

// Accepts only an optional leading minus followed by ASCII digits, so "12.5", "N/A", "+3" and a
// lone "-" are refused before toLongLong. A value too large for qint64 fails through ok and leaves
// *out untouched.
bool whole_number(QStringView text, qint64 *out)
{
    if (text.isEmpty())
        return false;
    qsizetype i = text.front() == u'-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text.at(j) < u'0' || text.at(j) > u'9')
            return false;
    }
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (ok)
        *out = value;
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------
// The command line

QString output_container(const jobs::JobSettings &settings, const codecs::EncoderSpec &spec)
{
    // Only the HEVC-in-WebM pair changes (to MKV); every other pair keeps the settings' container.
    if (spec.codec == QLatin1String("hevc") && settings.container == jobs::Container::WEBM)
        return MKV;
    return jobs::name_of(settings.container);
}

bool simple_quality_mode(const jobs::JobSettings &settings)
{
    return !settings.advanced && !settings.size_target_mode;
}

std::optional<int> audio_slider(const jobs::JobSettings &settings)
{
    // Advanced and size-target modes hand the audio rules no slider.
    if (simple_quality_mode(settings))
        return settings.slider;
    return std::nullopt;
}

audio::AudioRules audio_rules(const jobs::JobSettings &settings, const codecs::EncoderSpec &spec)
{
    return {settings.audio_mode, jobs::name_of(settings.audio_codec), settings.audio_bitrate_kbps,
            audio_slider(settings), output_container(settings, spec)};
}

// Lower preset numbers are slower; clamp_effort compares against the plan's minimum on this scale.
int svt_preset_number(jobs::Effort effort)
{
    switch (effort) {
    case jobs::Effort::FAST: return 8;
    case jobs::Effort::HIGH: return 3;
    case jobs::Effort::MAX: return 2;
    case jobs::Effort::AUTO:
    case jobs::Effort::BALANCED: break;
    }
    return 6;
}

jobs::Effort clamp_effort(jobs::Effort effort, const probe::EncodePlan &plan)
{
    // Example: with min_preset 4, HIGH (3) and MAX (2) fall below it and become BALANCED (6); FAST
    // (8) stays. Without a min_preset every effort passes.
    if (plan.min_preset && svt_preset_number(effort) < *plan.min_preset)
        return jobs::Effort::BALANCED;
    return effort;
}

int keyframe_interval(const probe::EncodePlan &plan, const jobs::JobSettings &settings)
{
    // Example: keyint_fps 29.97 and keyint_seconds 10 give 299.7, so 300; a product below 0.5
    // rounds to 0 and is raised to 1.
    const double frames = round_half_even(plan.keyint_fps() * settings.keyint_seconds);
    return std::max(1, static_cast<int>(frames));
}

double output_duration(const probe::MediaInfo &media, const probe::EncodePlan &plan)
{
    // Example: 10 s at 50 fps retimed to 25 fps gives 20 s, the duration run_pass measures
    // progress against.
    if (plan.retime && plan.out_fps > 0)
        return media.duration * media.fps / plan.out_fps;
    return media.duration;
}

bool keeps_source_frames(const probe::EncodePlan &plan)
{
    return !plan.retime && !plan.force_cfr;
}

bool is_ladder_two_pass(const codecs::EncoderSpec &spec, int two_pass_vbr_kbps)
{
    // Zero means no ladder bitrate; hardware encoders never take the ladder path.
    return two_pass_vbr_kbps != 0 && !spec.hardware;
}

bool runs_two_passes(const jobs::JobSettings &settings, const codecs::EncoderSpec &spec,
                     int two_pass_vbr_kbps)
{
    // Hardware wins even when settings.two_pass is set.
    if (spec.hardware)
        return false;
    return is_ladder_two_pass(spec, two_pass_vbr_kbps)
           || (settings.two_pass && jobs::is_video_bitrate_mode(settings.rate_mode));
}

std::optional<QString> pixel_format_note(const probe::MediaInfo &media, bool ten_bit)
{
    // Lowercased so the substring checks below match any case.
    const QString source = media.pix_fmt.toLower();
    if (source.isEmpty())
        return std::nullopt;
    const QChar arrow(0x2192);
    QStringList changes;
    // 4:4:4 is tested before 4:2:2, so at most one chroma change is noted.
    if (source.contains(QLatin1String("444")))
        changes << QStringLiteral("chroma 4:4:4") + arrow + QStringLiteral("4:2:0");
    else if (source.contains(QLatin1String("422")))
        changes << QStringLiteral("chroma 4:2:2") + arrow + QStringLiteral("4:2:0");
    const int source_bits = probe::bit_depth_of(source);
    const int output_bits = ten_bit ? 10 : 8;
    // Example: when bit_depth_of gives 12 and ten_bit is false, "12-bit→8-bit" is added; a source
    // at or below the output depth adds nothing.
    if (source_bits > output_bits)
        changes << QStringLiteral("%1-bit").arg(source_bits) + arrow
                       + QStringLiteral("%1-bit").arg(output_bits);
    if (changes.isEmpty())
        return std::nullopt;
    const QString output = ten_bit ? QStringLiteral("yuv420p10le") : QStringLiteral("yuv420p");
    return QStringLiteral("Source pixel format (%1) isn't directly encodable; converting to %2 (%3).")
        .arg(source, output, changes.join(QStringLiteral(", ")));
}

QStringList build_command(const probe::MediaInfo &media, const jobs::JobSettings &settings,
                          const codecs::EncoderSpec &spec, int p, const QString &out_path,
                          const CommandOptions &options)
{
    // The plan is rebuilt from the media on every call, so the command depends only on the
    // arguments.
    const probe::EncodePlan plan = probe::build_encode_plan(media);
    const QString container = output_container(settings, spec);
    // Option values override the settings; encode() always fills ten_bit, so its note and this
    // command use the same depth.
    const bool ten_bit = options.ten_bit.value_or(settings.pix_fmt_10bit);
    const jobs::Effort effort =
        clamp_effort(options.effort.value_or(settings.effective_effort()), plan);
    const std::optional<int> scale_height = positive(options.scale_height);
    // Subtitles are mapped only when the attempt asks for them and the source has some.
    const bool subtitles = options.with_subtitles && media.has_subtitles;

    QStringList args{options.ffmpeg, QStringLiteral("-y"), QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"), QStringLiteral("info")};
    // Hardware-decode arguments go before -i and only with software encoders.
    if (!spec.hardware)
        args << options.hwaccel_args;
    // Only the first video stream is taken; the "?" makes the audio and subtitle maps optional, so
    // a source without them does not fail.
    args << QStringLiteral("-i") << file_arg(media.path) << QStringLiteral("-map")
         << QStringLiteral("0:v:0") << QStringLiteral("-map") << QStringLiteral("0:a?");
    if (subtitles)
        args << QStringLiteral("-map") << QStringLiteral("0:s?");
    args << QStringLiteral("-map_metadata") << QStringLiteral("0") << QStringLiteral("-map_chapters")
         << QStringLiteral("0");

    // Filter order: the plan's setpts, the denoise, the plan's cap, the extra downscale. The
    // even-size scale runs only when neither scaling filter does, since those already yield valid
    // sizes.
    QStringList filters;
    if (plan.setpts_vf)
        filters << *plan.setpts_vf;
    if (simple_quality_mode(settings) && settings.slider <= DENOISE_MAX_SLIDER)
        filters << DENOISE_FILTER;
    if (plan.cap_vf)
        filters << *plan.cap_vf;
    // min(H,ih) never upscales, and width -2 keeps the aspect with an even width; the backslash
    // keeps the comma from splitting the filter chain.
    if (scale_height)
        filters << QStringLiteral("scale=-2:min(%1\\,ih)").arg(*scale_height);
    if (!plan.cap_vf && !scale_height && plan.force_even)
        filters << QStringLiteral("scale=trunc(iw/2)*2:trunc(ih/2)*2");
    if (!filters.isEmpty())
        args << QStringLiteral("-vf") << filters.join(QLatin1Char(','));

    if (plan.retime)
        args << QStringLiteral("-r") << QString::number(plan.out_fps, 'f', 6);
    if (plan.force_cfr)
        args << QStringLiteral("-fps_mode") << QStringLiteral("cfr");
    else if (keeps_source_frames(plan))
        // ffmpeg's default for MP4 duplicates frames to fill a late video
        // start (and drops frames it thinks too early): every later frame
        // would then sit one place off its source frame.
        args << QStringLiteral("-fps_mode") << QStringLiteral("passthrough");

    const QString pix_fmt = ten_bit ? spec.pix10 : spec.pix8;
    // The ladder bitrate wins, then the settings' bitrate modes; otherwise the encoder's own
    // quality arguments at level p, with the optional maxrate.
    if (is_ladder_two_pass(spec, options.two_pass_vbr_kbps)) {
        args << QStringLiteral("-c:v") << spec.ffmpeg_name << QStringLiteral("-pix_fmt") << pix_fmt
             << spec.extra << QStringLiteral("-b:v") << kbps(options.two_pass_vbr_kbps)
             << spec.two_pass_effort_args(effort);
    } else if (jobs::is_video_bitrate_mode(settings.rate_mode)) {
        args << QStringLiteral("-c:v") << spec.ffmpeg_name << QStringLiteral("-pix_fmt") << pix_fmt
             << spec.extra << QStringLiteral("-b:v") << kbps(settings.video_bitrate_kbps);
        // CBR pins the ceiling at the bitrate with a buffer of twice it: 3000 gives -maxrate 3000k
        // -bufsize 6000k; 2LL keeps the product in 64 bits.
        if (settings.rate_mode == jobs::RateMode::CBR)
            args << QStringLiteral("-maxrate") << kbps(settings.video_bitrate_kbps)
                 << QStringLiteral("-bufsize") << kbps(2LL * settings.video_bitrate_kbps);
    } else {
        args << spec.video_args(p, effort, ten_bit, positive(options.maxrate_kbps));
    }

    args << QStringLiteral("-g") << QString::number(keyframe_interval(plan, settings));

    if (plan.retime) {
        // A retimed source keeps audio only when the plan keeps it and supplies an atempo filter;
        // otherwise -an drops it.
        if (plan.drop_audio || media.audio.isEmpty() || !plan.audio_atempo) {
            args << QStringLiteral("-an");
        } else {
            // Retimed audio is always re-encoded, Opus for WebM and AAC otherwise, at
            // audio::retimed_kbps of the set bitrate.
            const int bitrate = audio::retimed_kbps(settings.audio_bitrate_kbps);
            args << QStringLiteral("-filter:a") << *plan.audio_atempo << QStringLiteral("-c:a")
                 << (container == WEBM ? QStringLiteral("libopus") : QStringLiteral("aac"))
                 << QStringLiteral("-b:a") << kbps(bitrate);
        }
    } else if (container == WEBM) {
        // WebM always re-encodes audio to Opus at the set bitrate; other containers follow
        // audio::audio_args.
        args << QStringLiteral("-c:a") << QStringLiteral("libopus") << QStringLiteral("-b:a")
             << kbps(settings.audio_bitrate_kbps);
    } else {
        args << audio::audio_args(media, settings.audio_mode, jobs::name_of(settings.audio_codec),
                                  settings.audio_bitrate_kbps, audio_slider(settings), container);
    }

    if (subtitles) {
        // MP4 gets mov_text and WebM gets WebVTT; any other container copies the tracks. A failed
        // conversion surfaces as FfmpegFailed, which encode() retries without subtitles.
        const QString codec = container == MP4    ? QStringLiteral("mov_text")
                              : container == WEBM ? QStringLiteral("webvtt")
                                                  : QStringLiteral("copy");
        args << QStringLiteral("-c:s") << codec;
    }
    if (container == MP4)
        args << QStringLiteral("-movflags") << QStringLiteral("+faststart");
    // These last four arguments are where make_passes cuts, so they must stay at the end.
    args << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats")
         << file_arg(out_path);
    return args;
}

QString null_device(tools::Os os)
{
    return os == tools::Os::Windows ? QStringLiteral("nul") : QStringLiteral("/dev/null");
}

QString passlog_name(qint64 pid, int p)
{
    // The pid and p both go into the name, so runs differing in either get different names.
    return QStringLiteral("glonch2p_%1_%2").arg(pid).arg(p);
}

QList<Pass> make_passes(const QStringList &command, bool two_pass, const QString &passlog_base,
                        tools::Os os)
{
    // A single pass covers the whole 0..1 range and reports bytes.
    if (!two_pass)
        return {Pass{command, 0.0, 1.0, true}};

    // The command always ends with "-progress pipe:1 -nostats {output}".
    const qsizetype cut = command.size() - 4;
    Q_ASSERT(cut > 0 && command.at(cut) == QLatin1String("-progress"));
    // head is everything before "-progress"; tail is the four closing arguments with the output
    // path.
    const QStringList head = command.mid(0, cut);
    const QStringList tail = command.mid(cut);

    // Pass 1 drops audio and subtitles and writes to the null muxer on the null device, so it
    // produces only the pass log; it maps onto 0..0.5 with bytes hidden.
    QStringList first = head;
    first << QStringLiteral("-pass") << QStringLiteral("1") << QStringLiteral("-passlogfile")
          << passlog_base << QStringLiteral("-an") << QStringLiteral("-sn")
          << QStringLiteral("-progress") << QStringLiteral("pipe:1") << QStringLiteral("-nostats")
          << QStringLiteral("-f") << QStringLiteral("null") << null_device(os);
    // Pass 2 reads the same log and ends with the original tail, writing the real output over
    // 0.5..1.
    QStringList second = head;
    second << QStringLiteral("-pass") << QStringLiteral("2") << QStringLiteral("-passlogfile")
           << passlog_base << tail;
    return {Pass{first, 0.0, 0.5, false}, Pass{second, 0.5, 0.5, true}};
}

// ---------------------------------------------------------------------------
// Running ffmpeg

std::optional<ProgressReport> ProgressParser::feed(QStringView line, double elapsed_seconds)
{
    // Lines without '=' produce nothing.
    const qsizetype eq = line.indexOf(u'=');
    if (eq < 0)
        return std::nullopt;
    const QStringView key = line.left(eq).trimmed();
    const QStringView value = line.mid(eq + 1).trimmed();

    // The position only moves forward, so a smaller or repeated value never sets progress back.
    if (key == u"out_time_us" || key == u"out_time_ms") {
        // Both keys carry microseconds.
        qint64 us = 0;
        if (whole_number(value, &us))
            m_position = std::max(m_position, static_cast<double>(us) / 1000000.0);
    } else if (key == u"total_size") {
        qint64 bytes = 0;
        if (whole_number(value, &bytes))
            m_bytes = bytes;
    } else if (key == u"speed") {
        // "1.5x" gives 1.5; "N/A" fails the conversion and the last good speed stays.
        QStringView number = value;
        if (number.endsWith(u'x'))
            number.chop(1);
        bool ok = false;
        const double speed = number.toDouble(&ok);
        if (ok && std::isfinite(speed))
            m_speed = speed;
    } else if (key == u"progress") {
        ProgressReport report;
        report.bytes = m_bytes;
        // Example: duration 100, position 40, speed 2 gives fraction 0.4 and 30 s left. With no
        // speed, 60 s elapsed at 0.4 gives 60/0.4 - 60 = 90 s.
        report.fraction =
            m_duration > 0 ? std::min(MAX_PROGRESS_FRACTION, m_position / m_duration) : 0.0;
        if (m_speed > 0)
            report.eta_seconds = std::max(0.0, (m_duration - m_position) / m_speed);
        else if (report.fraction > ETA_MIN_FRACTION)
            report.eta_seconds = elapsed_seconds / report.fraction - elapsed_seconds;
        else
            report.eta_seconds = -1.0;
        return report;
    }
    return std::nullopt;
}

QStringList run_pass(const Pass &pass, double duration, const RunCallbacks &callbacks)
{
    Q_ASSERT(!pass.args.isEmpty());
    // Logged by joining with spaces, without quoting.
    log_line(callbacks.log_cb, QStringLiteral("$ ") + pass.args.join(QLatin1Char(' ')));

    QProcess process;
    process.setProgram(pass.args.first());
    process.setArguments(pass.args.mid(1));
    // ffmpeg polls standard input for keys; an empty input keeps it quiet.
    process.setStandardInputFile(QProcess::nullDevice());
    tools::set_up_child(process);
    process.start(QIODevice::ReadOnly);
    // -1 waits without a limit. A start failure is a plain Failure, which encode() does not retry.
    if (!process.waitForStarted(-1)) {
        throw Failure(QStringLiteral("Could not start %1: %2")
                          .arg(pass.args.first(), process.errorString()));
    }
    QElapsedTimer clock;
    clock.start();
    // Created only after a successful start; from here every exit path kills a live child and
    // tells proc_cb nullptr.
    ChildGuard guard(process, callbacks.proc_cb);

    QStringList errors;
    LineSplitter err_lines;
    LineSplitter out_lines;
    ProgressParser parser(duration);
    bool cancelled = false;

    const auto on_error_line = [&](const QString &line) {
        errors << line;
        log_line(callbacks.log_cb, line);
    };
    // cancel_cb is checked before each line, and once a cancel is seen the remaining lines are
    // ignored.
    const auto on_output_line = [&](const QString &raw) {
        if (cancelled)
            return;
        if (callbacks.cancel_cb && callbacks.cancel_cb()) {
            cancelled = true;
            return;
        }
        const std::optional<ProgressReport> report =
            parser.feed(QStringView(raw).trimmed(), clock.elapsed() / 1000.0);
        if (report && callbacks.progress_cb) {
            // Example: pass 2 at fraction 0.4 reports 0.5 + 0.4 × 0.5 = 0.7.
            callbacks.progress_cb(pass.offset + report->fraction * pass.scale, report->eta_seconds,
                                  pass.report_bytes ? report->bytes : 0);
        }
    };
    const auto drain = [&] {
        err_lines.feed(process.readAllStandardError(), on_error_line);
        out_lines.feed(process.readAllStandardOutput(), on_output_line);
    };

    while (!cancelled && process.state() != QProcess::NotRunning) {
        // Both pipes are emptied while waiting, so a chatty standard error
        // never stalls the child behind a full pipe.
        if (!process.waitForReadyRead(POLL_MS) && process.state() != QProcess::NotRunning) {
            // Returns at once when standard output is already closed; wait
            // on the exit instead so the loop does not spin.
            process.waitForFinished(POLL_MS);
        }
        drain();
        // A quiet or stalled ffmpeg prints nothing, so the stop is looked at
        // on every wake, not only with each progress line.
        if (!cancelled && callbacks.cancel_cb && callbacks.cancel_cb())
            cancelled = true;
    }
    // On cancel the child is ended and its remaining error output is logged; standard output is
    // not read again.
    if (cancelled) {
        end_child(process);
        err_lines.feed(process.readAllStandardError(), on_error_line);
        err_lines.finish(on_error_line);
        guard.release();
        throw EncodeCancelled();
    }
    // After a normal exit both pipes are read to the end and the unfinished last lines flushed; a
    // cancel seen while flushing still throws.
    drain();
    out_lines.finish(on_output_line);
    err_lines.finish(on_error_line);
    if (cancelled) {
        guard.release();
        throw EncodeCancelled();
    }
    guard.release();

    // Crashes map to negatives: a positive exit code is negated and anything else becomes -1, so a
    // crash never reads as success.
    const int code = process.exitStatus() == QProcess::CrashExit
                         ? (process.exitCode() > 0 ? -process.exitCode() : -1)
                         : process.exitCode();
    if (code != 0) {
        log_line(callbacks.log_cb, QStringLiteral("ffmpeg exited with code %1").arg(code));
        QString reason;
        // Walks back to the last line that is non-empty after trimming.
        for (auto it = errors.crbegin(); it != errors.crend() && reason.isEmpty(); ++it)
            reason = it->trimmed();
        throw FfmpegFailed(reason.isEmpty() ? GENERIC_FFMPEG_ERROR : reason, code);
    }
    log_line(callbacks.log_cb, QStringLiteral("ffmpeg finished (exit 0), wrote %1 MB")
                                   .arg(QString::number(parser.bytes() / 1048576.0, 'f', 1)));
    return errors;
}

// ---------------------------------------------------------------------------
// The attempt sequence

namespace {

// Holds references to encode()'s arguments, so it must not outlive that call.
struct Attempt
{
    const probe::MediaInfo &media;
    const jobs::JobSettings &settings;
    const codecs::EncoderSpec &spec;
    int p;
    const QString &out_path;
    const EncodeOptions &options;
    CommandOptions command;
    bool two_pass;
    QString passlog_base;
    double duration;

    void run(bool with_subtitles, const QStringList &hwaccel_args, EncodeOutcome &outcome) const
    {
        // Each attempt copies the shared options and changes only subtitles and hardware decoding.
        CommandOptions opts = command;
        opts.with_subtitles = with_subtitles;
        opts.hwaccel_args = hwaccel_args;
        const QStringList cmd = build_command(media, settings, spec, p, out_path, opts);
        const RunCallbacks callbacks{options.progress_cb, options.cancel_cb, options.log_cb,
                                     options.proc_cb};
        // A failing pass throws, so later passes are skipped.
        for (const Pass &pass : make_passes(cmd, two_pass, passlog_base, tools::current_os()))
            run_pass(pass, duration, callbacks);
        // Set only after every pass succeeded, so the last successful attempt decides it.
        outcome.subtitles_kept = with_subtitles && media.has_subtitles;
    }
};

} // namespace

EncodeOutcome encode(const probe::MediaInfo &media, const jobs::JobSettings &settings,
                     const codecs::EncoderSpec &spec, int p, const QString &out_path,
                     const EncodeOptions &options)
{
    // Not finding ffmpeg at all is final: no attempt, no retry.
    const QString ffmpeg = tools::ffmpeg_path();
    const bool ten_bit = options.ten_bit.value_or(settings.pix_fmt_10bit);
    if (options.log_cb) {
        // Logged once, before the first attempt, not again on retries.
        if (const std::optional<QString> note = pixel_format_note(media, ten_bit))
            options.log_cb(*note);
    }

    const QStringList hwaccel_args =
        options.use_hwaccel && !spec.hardware ? codecs::hwaccel_decode_flag() : QStringList();
    // Without arguments to drop, a retry "without hardware decoding" would run
    // the very same command again.
    const bool hwaccel_on = !hwaccel_args.isEmpty();

    // Decided once; every attempt runs the same number of passes with the same log base.
    const bool two_pass = runs_two_passes(settings, spec, options.two_pass_vbr_kbps);
    // The pass-log lives in a folder of its own, so nothing else on the
    // machine can plant files under its predictable name, and every file
    // ffmpeg writes next to it goes when the folder does.
    std::optional<QTemporaryDir> passlog_dir;
    QString passlog_base;
    if (two_pass) {
        // QTemporaryDir replaces the XXXXXX and removes the folder with its contents when
        // passlog_dir is destroyed, on return or throw.
        passlog_dir.emplace(QDir(QDir::tempPath()).filePath(QStringLiteral("glonch2p-XXXXXX")));
        if (!passlog_dir->isValid())
            throw Failure(QStringLiteral("Could not create a temporary folder for the two-pass log: %1")
                              .arg(passlog_dir->errorString()));
        passlog_base = QDir(passlog_dir->path())
                           .filePath(passlog_name(QCoreApplication::applicationPid(), p));
    }

    CommandOptions command;
    command.ffmpeg = ffmpeg;
    command.scale_height = options.scale_height;
    command.maxrate_kbps = options.maxrate_kbps;
    command.effort = options.effort;
    command.ten_bit = ten_bit;
    command.two_pass_vbr_kbps = options.two_pass_vbr_kbps;
    // output_duration gets its own plan; build_command rebuilds the same plan from the same media.
    const Attempt attempt{media,   settings, spec,         p,
                          out_path, options, command,     two_pass,
                          passlog_base, output_duration(media, probe::build_encode_plan(media))};

    EncodeOutcome outcome;
    // A cancelled attempt never leaves its partial output behind, whichever
    // attempt it was.
    const auto cancellable = [&](bool with_subtitles, const QStringList &hw) {
        try {
            attempt.run(with_subtitles, hw, outcome);
        } catch (const EncodeCancelled &) {
            remove_output(out_path);
            throw;
        }
    };
    // After a failure without hardware decoding: once more without subtitles
    // when the source has any, else the failure stands.
    const auto after_plain_failure = [&] {
        if (media.has_subtitles) {
            // A failure of this subtitle-less retry propagates from here as the final
            // FfmpegFailed.
            clear_output(out_path);
            cancellable(false, {});
            return;
        }
        remove_output_if_small(out_path);
        throw;
    };

    // Order with hardware decoding: hardware with subtitles, software with subtitles, software
    // without; without it: with subtitles, then without. The subtitle-less retry only runs when
    // the source has subtitles.
    try {
        cancellable(true, hwaccel_args);
    } catch (const FfmpegFailed &) {
        if (hwaccel_on) {
            log_line(options.log_cb, HWACCEL_RETRY_LOG);
            clear_output(out_path);
            try {
                cancellable(true, {});
            } catch (const FfmpegFailed &) {
                after_plain_failure();
            }
        } else {
            after_plain_failure();
        }
    }

    // Even after a clean exit, a missing output (-1) or a tiny one is removed and reported as
    // NOT_CREATED_MESSAGE.
    const qint64 size = file_size(out_path);
    if (size < MIN_OUTPUT_BYTES) {
        remove_output(out_path);
        throw Failure(NOT_CREATED_MESSAGE);
    }
    return outcome;
}

} // namespace duvudado::encoder
