#pragma once

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/result.h"
#include "duvudado/engine/analysis/size_target.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/output_check.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/score_windows.h"
#include "duvudado/engine/tools.h"
#include "duvudado/message.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QProcess;

// One file through the pipeline: probe and plan, recipe, the small-saving
// question, output name, encode, the check of the new file with the keep
// rule, and Replace. Everything that reads the source, measures, encodes or
// tells the time comes in as a part, so the decisions between the steps can be
// driven without ffmpeg or a thread; GlonchWorker passes the real parts.
namespace duvudado::worker {

inline constexpr jobs::LogLevel LOG_FRIENDLY = jobs::LogLevel::FRIENDLY;
inline constexpr jobs::LogLevel LOG_TECHNICAL = jobs::LogLevel::TECHNICAL;

// A result at or above this share of the original is not worth keeping.
inline constexpr double KEEP_RATIO = 0.98;
// Breath between "Analyzing…" and the analysis, so the line shows first.
inline constexpr int ANALYSIS_START_DELAY_MS = 200;

// "About 2 minutes left" and friends; absent or negative is unknown.
Message _eta_text(std::optional<double> seconds);

// "{width}x{height}|fps{rate}|ds1440": the cache geometry of a source, the rate
// rounded to three decimals in its shortest form with at least one decimal.
QString ladder_geometry(int width, int height, double fps);

// Whether two paths name the same file: the system's same-file test when both
// exist, otherwise the absolute paths compared after the system's case rule
// (Windows ignores case).
bool _same_path(const QString &a, const QString &b, tools::Os os = tools::current_os());

// "{final without extension}.glonching-tmp.{container}", or
// ".glonching-tmp{n}.{container}" for the first n = 2, 3 ... that is free.
QString replace_temp_path(const QString &final_path, const QString &container);
// The same name, reserved as it is chosen (jobs::reserve_name).
QString reserve_replace_temp_path(const QString &final_path, const QString &container);

// The tools a file's run works with. real_parts() gives the ones that run
// ffmpeg; a test replaces any of them.
struct FileRunTools
{
    std::function<probe::MediaInfo(const QString &path)> probe;
    // The verified ladder (analysis::build_verified_ladder).
    std::function<analysis::Ladder(const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
                                   jobs::Effort effort, bool ten_bit, const analysis::LadderBuildOptions &options)>
        build_ladder;
    // The size search (analysis::find_size_target_recipe).
    std::function<analysis::SizeTargetResult(const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
                                             qint64 target_bytes, jobs::Effort effort, bool ten_bit,
                                             const analysis::SizeTargetOptions &options)>
        size_target;
    // One whole-file encode (encoder::encode).
    std::function<encoder::EncodeOutcome(const probe::MediaInfo &media, const jobs::JobSettings &settings,
                                         const codecs::EncoderSpec &spec, int p, const QString &out_path,
                                         const encoder::EncodeOptions &options)>
        encode;
    // A whole-file encode scored against the whole source; each frame's score
    // goes to frame_log when it is not empty.
    std::function<double(const QString &source, const QString &output, bool use_vmaf, const LogFn &log, bool fast,
                         int source_height, const QString &frame_log)>
        score;
    // The check of a written file (output_check::verify_output with the
    // expectation for this source and plan); throws when it is not sound.
    std::function<output_check::ProbeFacts(const QString &path, const probe::MediaInfo &media,
                                           const probe::EncodePlan &plan, bool subtitles_kept, const LogFn &log)>
        check_output;
    // Moves a file to the trash; false with the reason otherwise.
    std::function<bool(const QString &path, QString *error)> trash;
    // The run's clock: milliseconds from any fixed start, and a short wait.
    std::function<qint64()> now_ms;
    std::function<void(int ms)> sleep_ms;
};
FileRunTools real_file_run_tools();

// How a file's run reports and asks. Every member may be left empty.
struct FileRunHooks
{
    // The job's status changed (the job's fields are already written).
    std::function<void(jobs::FileStatus status, const Message &message)> status;
    std::function<void(const Message &text)> phase;
    std::function<void(double fraction, const Message &time_text, const Message &size_text)> progress;
    std::function<void(jobs::LogLevel level, const Message &line)> log;
    // The user's answer: true encodes, false skips. Throws CancelledFailure
    // when the run stops while it waits.
    std::function<bool(const Message &question)> ask;
    // Runs a change to (or a read of) the job's shared fields under the lock
    // the front end reads them with; run directly when empty.
    std::function<void(const std::function<void()> &change)> locked;
    // The running encode's process, or none when it ended.
    std::function<void(QProcess *child)> active_process;
    // True when the job must stop.
    CancelFn cancel;
    // The file is done: bytes saved, the new file and what became of the original.
    std::function<void(qint64 saved, const QString &output_path, const Message &disposition)> done;
};

class FileRun
{
public:
    FileRun(jobs::FileJob &job, const jobs::JobSettings &settings, FileRunTools tools, FileRunHooks hooks);
    Q_DISABLE_COPY_MOVE(FileRun)

    // Runs every step; the saved bytes, or none for a skipped file. A
    // stop raises CancelledFailure, a failure Failure; either way the job's
    // output name is released and no written file is left behind.
    std::optional<qint64> run();

private:
    // What the steps hand on to each other: the recipe, names and results as
    // each step settles them.
    struct State
    {
        // The kind of run.
        bool manual = false;
        bool size_mode = false;
        bool smallest = false;

        // Probe and plan.
        codecs::EncoderSpecPtr spec;
        probe::MediaInfo media;
        probe::EncodePlan plan;

        // The recipe.
        int p = 0;
        jobs::Effort effort = jobs::Effort::BALANCED;
        bool ten_bit = false;
        std::optional<int> scale_height;
        std::optional<int> maxrate_kbps;
        int two_pass_kbps = 0;
        bool forced = false; // a small saving the user chose to keep
        jobs::JobSettings encode_settings;

        // Output names.
        QString container;
        QString folder;
        QString suffix;
        QString final_path; // the name the new file ends up with
        QString encode_target; // the name ffmpeg writes to

        // Quality mode: the file's ladder and the rung chosen from it.
        std::optional<analysis::Ladder> ladder;
        std::optional<analysis::AnalysisResult> chosen;
        // A short source whose own encode confirms the level: the ladder's rung
        // is only predicted. The tries are written to the reserved output name,
        // so the confirmed one is the new file.
        bool whole_file = false;
        bool whole_confirmed = false;
        // Where the chosen recipe scored what: the reference windows it was
        // measured on, or, once the file's own encode confirmed it, each second
        // of that encode read off the metric's own log.
        QList<score_windows::ScoredWindow> score_windows;

        // Encode, check and keep.
        encoder::EncodeOutcome outcome;
        qint64 new_size = 0;
        qint64 saved = 0;
        int subtitles_lost = 0;
        Message disposition;
        Message size_note;
    };

    // The steps, in order.
    void probe_and_plan();
    // False when the file is skipped for too small a saving.
    bool choose_recipe();
    void smallest_recipe();
    void size_target_recipe();
    void verified_ladder();
    analysis::LadderBuildOptions ladder_options(std::optional<analysis::Ladder> prior);
    void quality_recipe();
    // A short source confirmed by its own encode; false when it fell back.
    bool confirm_on_whole_file();
    bool small_saving_decision();
    // The output's name, taken (created empty) once; the encode writes to it.
    void reserve_name();
    void reserve_output();
    void encode();
    encoder::EncodeOptions encode_options(double score_share);
    // False when the new file was not worth keeping (it is removed).
    bool check_and_keep();
    void replace_original();
    qint64 finish();

    // Reporting, through the hooks.
    void mark(jobs::FileStatus status, const Message &message);
    void log(jobs::LogLevel level, const Message &line) const;
    // A line kept as it is (the technical log's records).
    void log(jobs::LogLevel level, const QString &line) const;
    void phase(const Message &text) const;
    void progress(double fraction, const Message &time_text = {}, const Message &size_text = {}) const;
    void check_cancel() const;
    void locked(const std::function<void()> &change) const;
    void set_active_process(QProcess *child) const;
    qint64 now_ms() const;

    jobs::FileJob &m_job;
    const jobs::JobSettings &m_settings;
    const FileRunTools m_tools;
    const FileRunHooks m_hooks;
    const QString m_name;
    const LogFn m_tech;
    State m_run;
};

// The ladder stored for the file, when one is stored, readable and scored
// with the metric this ffmpeg uses; each refusal goes to `log`. `found` says
// whether anything was stored at all.
std::optional<analysis::Ladder> stored_ladder(const QString &name, const QString &file_key, const QString &encoder_key,
                                              bool ten_bit, const QString &geometry, const LogFn &log,
                                              bool *found = nullptr);

} // namespace duvudado::worker
