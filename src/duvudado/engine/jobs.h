#pragma once

#include "duvudado/choice_defaults.h"
#include "duvudado/choices.h"
#include "duvudado/enum_names.h"
#include "duvudado/engine/score_windows.h"
#include "duvudado/message.h"
#include "duvudado/suffix_templates.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The records the window and the worker share (the settings of a run, one
// queued file and its status) and the rules for naming output files.
namespace duvudado::jobs {

Q_NAMESPACE

// Windows' headers define ERROR as a macro; keep it away from the member name.
#pragma push_macro("ERROR")
#undef ERROR

enum class FileStatus {
    READY,      // in the list, not yet part of a run
    QUEUED,     // waiting for the worker
    ANALYZING,  // being probed and analysed
    GLONCHING,  // being encoded
    DONE,       // finished, smaller copy kept
    SKIPPED,    // finished without output
    ERROR,      // failed
    CANCELLED,  // removed from the run
};
// Carried by signals as itself (queued across threads too), never as a name.
Q_ENUM_NS(FileStatus)

// What a failed file failed of, kept beside its words: a rule (a watch folder
// keeps the original of a file that failed on a full disk) reads the kind,
// never the words.
enum class FailureKind {
    NONE,
    OUT_OF_SPACE, // the disk filled up
    UNREADABLE,   // the source is damaged or no video
    OTHER,
};
Q_ENUM_NS(FailureKind)

// The kind a failure's English message tells of.
FailureKind failure_kind(const QString &message);

// How an advanced run sets the video's rate: the quality ladder's own choice
// (CRF), a quality value the user gave (CRF_MANUAL), or a bit rate, variable
// or constant (VBR, CBR).
enum class RateMode { CRF, CRF_MANUAL, VBR, CBR };
Q_ENUM_NS(RateMode)

// The names a saved queue and a result's key store.
inline constexpr enum_names::Entry<RateMode> RATE_MODE_NAMES[] = {
    {RateMode::CRF, "CRF"}, {RateMode::CRF_MANUAL, "CRF_MANUAL"}, {RateMode::VBR, "VBR"}, {RateMode::CBR, "CBR"}};
QString rate_mode_name(RateMode mode);
std::optional<RateMode> rate_mode_from_name(const QString &name);
// VBR and CBR: the user gave a bit rate.
bool is_video_bitrate_mode(RateMode mode);

// Which log a line is for: FRIENDLY lines (plain words) go to both logs,
// TECHNICAL ones only to the technical log.
enum class LogLevel { FRIENDLY, TECHNICAL };
Q_ENUM_NS(LogLevel)

// The names `--json` events give the levels.
inline constexpr enum_names::Entry<LogLevel> LOG_LEVEL_NAMES[] = {{LogLevel::FRIENDLY, "friendly"},
                                                                  {LogLevel::TECHNICAL, "technical"}};
constexpr std::span<const enum_names::Entry<LogLevel>> names_table(LogLevel) { return LOG_LEVEL_NAMES; }

#pragma pop_macro("ERROR")

// Every member, in declaration order.
const QList<FileStatus> &ALL_STATUSES();
// Not processed yet: READY, QUEUED.
const QList<FileStatus> &PENDING();
// Being worked on: ANALYZING, GLONCHING.
const QList<FileStatus> &WORKING();
bool is_pending(FileStatus status);
bool is_working(FileStatus status);

// The member name ("READY"), where a status is stored or written out.
QString status_name(FileStatus status);
// The member's text value ("Ready").
QString status_text(FileStatus status);
// The member with this name, or none.
std::optional<FileStatus> status_from_name(const QString &name);

inline const QString DEFAULT_SUFFIX = DEFAULT_SIMPLE_SUFFIX;

// The settings a run was started with.
struct JobSettings
{
    int slider = defaults::LEVEL;
    bool extra_effort = false;
    bool replace_original = false;
    QString output_dir;                  // empty: next to the source
    bool size_target_mode = false;
    qint64 target_size_bytes = 0;
    bool smallest_possible = false;
    bool advanced = false;
    QString encoder_key = QStringLiteral("auto");
    RateMode rate_mode = RateMode::CRF;
    int manual_q = defaults::CQ;
    int video_bitrate_kbps = defaults::VIDEO_BITRATE_KBPS;
    bool two_pass = false;
    int max_height = 0;                  // 0 keeps the resolution
    Effort effort = defaults::EFFORT;
    bool pix_fmt_10bit = false;
    int keyint_seconds = defaults::KEYINT_SECONDS;
    Container container = defaults::CONTAINER;
    AudioMode audio_mode = defaults::AUDIO_MODE;
    AudioCodec audio_codec = defaults::AUDIO_CODEC;
    int audio_bitrate_kbps = defaults::AUDIO_BITRATE_KBPS;
    QString simple_suffix = DEFAULT_SIMPLE_SUFFIX;
    QString advanced_suffix = DEFAULT_ADVANCED_SUFFIX;
    int small_saving_threshold = defaults::SMALL_SAVING_THRESHOLD;
    SmallSavingAction small_saving_action = defaults::SMALL_SAVING_ACTION;
    OutputFormat output_format = defaults::OUTPUT_FORMAT;

    // The effort the encoders get: the effort itself, or for AUTO HIGH with
    // extra effort, else BALANCED.
    Effort effective_effort() const;
    // The filename ending of this run's outputs.
    QString resolved_suffix() const;
    // One line describing the run, for the history.
    QString settings_summary() const;
    // The advanced summary tag, for example "hevc-cq28-720p".
    QString summary_tag() const;
    // The value of one template token ("Q", "codec", ...), or none for a name
    // that is not a token.
    std::optional<QString> token_value(const QString &token) const;
};

// A short fingerprint of what shapes an output: the mode and its level or
// target, the format or the advanced choices, extra effort, Replace mode and
// the name ending. Two runs with the same key make the same output from the
// same source. Choices that only decide whether to keep a result (the
// small-saving rule) or where it goes (the output folder) are not in it.
QString output_settings_key(const JobSettings &settings);

// "hevc" for hevc_* keys, "av1" for av1_* and svt_av1, otherwise the key.
QString encoder_family(const QString &encoder_key);

// One file in the list. The front end's jobs lock guards status, message,
// original_size, new_size and output_path while a run goes on (the worker's
// m_jobs_lock lists who writes them); the id is taken from a process-wide
// atomic counter, so jobs may be created on any thread.
struct FileJob
{
    explicit FileJob(QString path);

    QString path;
    qint64 id;                   // 1 for the first job of the process, never reused
    FileStatus status = FileStatus::READY;
    // Set with an ERROR status, NONE with any other.
    FailureKind failure = FailureKind::NONE;
    qint64 original_size = 0;
    qint64 new_size = 0;
    // The run's last words about the file (kept in English where stored).
    Message message;
    QString output_path;
    bool from_watch = false;
    QString output_dir_override; // takes precedence over the run's output_dir
    QString watch_root;
    // The source's content key (cache::file_key), read before its output is
    // made, so the history can tie the output to it even after Replace mode.
    QString source_key;
    // What the chosen recipe promised, for a look at the result once the file
    // is done: its quality level (0 when the run chose by size or by hand),
    // and the metric with its score (empty and 0 when nothing was measured).
    int level = 0;
    QString metric;
    double score = 0.0;
    // Where the chosen recipe scored what, for a look where it did worst: each
    // second of the result when the run scored it frame by frame (a short
    // source confirmed on its own encode), else the reference windows the
    // recipe was measured on (read from the ladder cache on a later run);
    // empty where nothing was measured at that recipe (manual, size target,
    // an entry stored before windows were kept).
    QList<score_windows::ScoredWindow> score_windows;

    // The file name of path, without folders.
    QString name() const;
    // original_size - new_size, never below 0; 0 unless both are known.
    qint64 saved_bytes() const;
};

// "{base}{suffix}.{container}" in out_dir (or the source's folder when empty),
// numbered "_2", "_3" ... until the name is free.
QString unique_output_path(const QString &src, const QString &out_dir, const QString &container,
                           const QString &suffix = DEFAULT_SUFFIX);
// Creates `path` as an empty file, but only when nothing is there yet (not
// even a dangling link): from then on the name is this process's own, and an
// ffmpeg told to overwrite it overwrites nothing of anyone else's. False when
// the name is taken; Failure when the folder refuses new files.
bool reserve_name(const QString &path);
// The name unique_output_path would give, reserved as it is chosen: two runs
// at once (in one process or two) never end up writing the same file.
QString reserve_output_path(const QString &src, const QString &out_dir, const QString &container,
                            const QString &suffix = DEFAULT_SUFFIX);
// "{base}.{container}" in out_dir (or the source's folder): the original's
// name with the new extension.
QString replace_target(const QString &src, const QString &out_dir, const QString &container);

// "1023 B", "2 KB", "1.0 MB", "1.5 GB" (1 KB = 1024 B).
QString human_size(qint64 bytes);
// Like human_size, but whole values without decimals: "500 MB", "1.5 GB".
QString human_target_size(qint64 bytes);

} // namespace duvudado::jobs
