#pragma once

#include "duvudado/engine/audio.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <functional>
#include <optional>

class QProcess;

// The final, whole-file encode of one source: the ffmpeg command line, the
// child process with its progress, cancellation, and the retries when
// hardware decoding or subtitle conversion makes ffmpeg fail.
namespace duvudado::encoder {

// The caller's cancel check said stop. The partial output is already removed.
class EncodeCancelled : public CancelledFailure
{
public:
    using CancelledFailure::CancelledFailure;
};

// ffmpeg ran and exited non-zero. The message is its last non-empty error
// line. This is the only failure the attempt sequence retries.
class FfmpegFailed : public Failure
{
public:
    FfmpegFailed(QString message, int exit_code) : Failure(std::move(message)), m_exit_code(exit_code) {}
    int exit_code() const noexcept { return m_exit_code; }

private:
    int m_exit_code;
};

// The highest quality level that gets the light denoise filter.
inline constexpr int DENOISE_MAX_SLIDER = 3;
inline const QString DENOISE_FILTER = QStringLiteral("hqdn3d=1.5:1.5:6:6");
// An output below this size after a clean exit is a broken file.
inline constexpr qint64 MIN_OUTPUT_BYTES = 1024;
// How long a child asked to terminate may take before it is killed, and how
// long its output is still collected after it has gone.
inline constexpr int TERMINATE_GRACE_MS = 5000;
// Progress never claims completion before ffmpeg has exited.
inline constexpr double MAX_PROGRESS_FRACTION = 0.999;
// Below this fraction an estimate from the elapsed time alone is noise.
inline constexpr double ETA_MIN_FRACTION = 0.02;

inline const QString NOT_CREATED_MESSAGE = QStringLiteral("Output file was not created correctly.");
inline const QString GENERIC_FFMPEG_ERROR = QStringLiteral("FFmpeg exited with an error.");
inline const QString HWACCEL_RETRY_LOG =
    QStringLiteral("hwaccel decode attempt failed; retrying without hwaccel");

// (fraction 0..1, estimated seconds left or -1 when unknown, bytes written)
using EncodeProgressFn = std::function<void(double fraction, double eta_seconds, qint64 bytes)>;
// Receives the live child when each ffmpeg run starts and nullptr when it has
// ended. The pointer is only for processId() (pause and resume act on the id);
// the object belongs to the encoding thread.
using ProcFn = std::function<void(QProcess *child)>;

// Everything of encode() after the output path; all optional.
struct EncodeOptions
{
    EncodeProgressFn progress_cb;
    CancelFn cancel_cb;
    LogFn log_cb;
    std::optional<int> scale_height;   // extra downscale: highest frame height
    std::optional<int> maxrate_kbps;   // rate ceiling of a quality-targeted encode
    std::optional<jobs::Effort> effort;  // absent: the settings' effective effort
    std::optional<bool> ten_bit;       // absent: the settings' 10-bit flag
    int two_pass_vbr_kbps = 0;         // non-zero: ladder two-pass at this bitrate
    bool use_hwaccel = false;          // try hardware decoding first
    ProcFn proc_cb;
};

// What a successful encode wrote besides the video.
struct EncodeOutcome
{
    // The source's subtitle tracks went into the output (false when it had
    // none, or when only the attempt without them succeeded).
    bool subtitles_kept = false;
};

// Encodes the source into out_path (overwritten). Fails with EncodeCancelled,
// FfmpegFailed after every retry, Failure(NOT_CREATED_MESSAGE) for a missing or
// tiny output, or FileNotFoundFailure when ffmpeg cannot be found. A partial
// output of 1024 bytes or more left by a final failed attempt stays for the
// caller to remove. Between attempts the output is emptied, not removed, so a
// name the caller reserved stays its own.
EncodeOutcome encode(const probe::MediaInfo &media, const jobs::JobSettings &settings,
                     const codecs::EncoderSpec &spec, int p, const QString &out_path,
                     const EncodeOptions &options = {});

// ---- The command line, as pure functions of their inputs ----

// The settings' container, except that HEVC cannot go into WebM: "mkv" then.
QString output_container(const jobs::JobSettings &settings, const codecs::EncoderSpec &spec);
// Simple quality mode: neither advanced nor size-target.
bool simple_quality_mode(const jobs::JobSettings &settings);
// The quality level handed to the audio rules: only in simple quality mode.
std::optional<int> audio_slider(const jobs::JobSettings &settings);
// The audio decisions' view of a run's settings, for estimating its output.
audio::AudioRules audio_rules(const jobs::JobSettings &settings, const codecs::EncoderSpec &spec);
// SVT-AV1 preset number of an effort (fast 8, balanced 6, high 3, max 2; else 6).
int svt_preset_number(jobs::Effort effort);
// Above 4K an effort slower than the plan allows becomes BALANCED.
jobs::Effort clamp_effort(jobs::Effort effort, const probe::EncodePlan &plan);
// keyint_fps x keyint_seconds, rounded half to even, at least 1.
int keyframe_interval(const probe::EncodePlan &plan, const jobs::JobSettings &settings);
// The output's duration: the source's, stretched when the plan retimes.
double output_duration(const probe::MediaInfo &media, const probe::EncodePlan &plan);
// Whether the encode keeps exactly the source's frames: the plan neither
// retimes nor forces a constant rate. The frames then pass through as they
// are (no frame is added to fill a gap at the start, none is dropped).
bool keeps_source_frames(const probe::EncodePlan &plan);
// A ladder two-pass: a two-pass bitrate is given and the encoder is software.
bool is_ladder_two_pass(const codecs::EncoderSpec &spec, int two_pass_vbr_kbps);
// Whether the encode runs two passes (never with a hardware encoder).
bool runs_two_passes(const jobs::JobSettings &settings, const codecs::EncoderSpec &spec,
                     int two_pass_vbr_kbps);

// The note logged before the first attempt when the source's pixel format has
// to be converted (chroma subsampling or bit depth); none otherwise.
std::optional<QString> pixel_format_note(const probe::MediaInfo &media, bool ten_bit);

struct CommandOptions
{
    QString ffmpeg = QStringLiteral("ffmpeg");
    std::optional<int> scale_height;
    std::optional<int> maxrate_kbps;
    std::optional<jobs::Effort> effort;
    std::optional<bool> ten_bit;
    int two_pass_vbr_kbps = 0;
    bool with_subtitles = true;
    QStringList hwaccel_args;  // placed before the input, software encoders only
};

// The single-pass command (the ladder two-pass form when that applies), from
// the program path to the output path.
QStringList build_command(const probe::MediaInfo &media, const jobs::JobSettings &settings,
                          const codecs::EncoderSpec &spec, int p, const QString &out_path,
                          const CommandOptions &options = {});

// One ffmpeg run of an attempt, and how its progress maps onto the encode's.
struct Pass
{
    QStringList args;
    double offset = 0.0;        // reported fraction = offset + fraction x scale
    double scale = 1.0;
    bool report_bytes = true;   // pass 1 writes nothing worth counting
};

// "nul" on Windows, "/dev/null" elsewhere.
QString null_device(tools::Os os);
// "glonch2p_{pid}_{p}".
QString passlog_name(qint64 pid, int p);
// One pass, or the two passes cut from the command before "-progress".
QList<Pass> make_passes(const QStringList &command, bool two_pass, const QString &passlog_base,
                        tools::Os os);

// ---- Running ffmpeg ----

struct ProgressReport
{
    double fraction = 0.0;
    double eta_seconds = -1.0;
    qint64 bytes = 0;
};

// Turns ffmpeg's -progress lines into reports, one per block. Constant work
// per line; only the latest position, speed and size are kept.
class ProgressParser
{
public:
    explicit ProgressParser(double duration) : m_duration(duration) {}
    // One trimmed line; a report when the line closes a block ("progress=").
    std::optional<ProgressReport> feed(QStringView line, double elapsed_seconds);
    qint64 bytes() const { return m_bytes; }
    double position() const { return m_position; }

private:
    double m_duration;
    double m_position = 0.0;
    double m_speed = 0.0;
    qint64 m_bytes = 0;
};

// Cuts a byte stream into lines at "\n" or "\r", keeping an unfinished line
// until the rest of it arrives. Lines come out decoded (bad UTF-8 replaced)
// with trailing white space removed; blank lines are dropped.
class LineSplitter
{
public:
    template <typename F> void feed(const QByteArray &bytes, F &&on_line)
    {
        m_pending.append(bytes);
        qsizetype start = 0;
        for (qsizetype i = m_scanned; i < m_pending.size(); ++i) {
            const char c = m_pending.at(i);
            if (c == '\n' || c == '\r') {
                emit_line(start, i - start, on_line);
                start = i + 1;
            }
        }
        m_pending.remove(0, start);
        m_scanned = m_pending.size();
    }
    // The unfinished last line, once the stream has ended.
    template <typename F> void finish(F &&on_line)
    {
        emit_line(0, m_pending.size(), on_line);
        m_pending.clear();
        m_scanned = 0;
    }

private:
    template <typename F> void emit_line(qsizetype from, qsizetype length, F &on_line)
    {
        QString line = QString::fromUtf8(m_pending.constData() + from, length);
        qsizetype end = line.size();
        while (end > 0 && line.at(end - 1).isSpace())
            --end;
        if (end == 0)
            return;
        line.truncate(end);
        on_line(line);
    }
    QByteArray m_pending;
    qsizetype m_scanned = 0;
};

struct RunCallbacks
{
    EncodeProgressFn progress_cb;
    CancelFn cancel_cb;
    LogFn log_cb;
    ProcFn proc_cb;
};

// Runs one ffmpeg pass with progress; `duration` is the output's duration.
// Returns the error lines it printed. Fails with EncodeCancelled (child ended
// first), FfmpegFailed for a non-zero exit, Failure when it cannot start.
QStringList run_pass(const Pass &pass, double duration, const RunCallbacks &callbacks);

} // namespace duvudado::encoder
