#pragma once

#include "duvudado/engine/file_run.h"

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/store.h"
#include "duvudado/engine/tools.h"
#include "duvudado/message.h"

#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QWaitCondition>

#include <atomic>
#include <memory>
#include <optional>

class QProcess;

// The one background thread of a run: it takes queued jobs from the run
// session's shared list one after another, runs the per-file pipeline (or the test
// mode) on each, records the outcome in the history and reports everything
// back through queued signals. Pause freezes the running ffmpeg child in place.
namespace duvudado::worker {

using JobPtr = std::shared_ptr<jobs::FileJob>;
// The window's job list. The worker holds the jobs by shared pointer, so a
// job the window drops from the list mid-run stays valid until it is done.
using JobList = QList<JobPtr>;

// How often the pause boundary looks again (it is also woken at once).
inline constexpr int PAUSE_POLL_MS = 200;

// Friendly words for a failure message.
Message _friendly_error(const QString &message);

// The history entry of one processed job. `status` is "done", "skipped" or
// "error"; `summary` is the run's settings summary ("" when it failed);
// `output_key` the kept output's content key when the caller read it already
// (it is read here otherwise).
history::Entry history_entry(const jobs::FileJob &job, const QString &message, const jobs::JobSettings &settings,
                             const QString &summary, const QString &status, qint64 saved,
                             const QString &output_key = QString());

class GlonchWorker : public QThread, private tools::ChildControl
{
    Q_OBJECT

public:
    GlonchWorker(JobList &jobs, QMutex &jobs_lock, jobs::JobSettings settings, bool test_mode = false,
                 QObject *parent = nullptr);
    ~GlonchWorker() override;
    Q_DISABLE_COPY_MOVE(GlonchWorker)

    // ---- Control, from the window's thread ----

    // Stops the run: the active job goes back to the queue at its next check
    // and no further job starts. A suspended child is let go so it can stop.
    void cancel();
    // A queued job is cancelled at once; the active job stops at its next
    // check and the run goes on with the next one.
    void skip_job(qint64 job_id);
    // The answer to the pending question: true encodes, false skips the file.
    void answer_decision(bool proceed);
    void pause();
    void resume_pause();
    bool is_paused() const;

    const jobs::JobSettings &settings() const { return m_settings; }
    bool test_mode() const { return m_test_mode; }

signals:
    void phaseChanged(qint64 job_id, const duvudado::Message &text);
    void progressChanged(qint64 job_id, double fraction, const duvudado::Message &time_text,
                         const duvudado::Message &size_text);
    void statusChanged(qint64 job_id, duvudado::jobs::FileStatus status, const duvudado::Message &message);
    void decisionNeeded(qint64 job_id, const duvudado::Message &question);
    void fileDone(qint64 job_id, qint64 saved_bytes, const QString &output_path, const duvudado::Message &disposition);
    void allDone(qint64 total_saved, int done, int skipped, int errored);
    void logLine(jobs::LogLevel level, const duvudado::Message &line);
    void pausedChanged(bool paused);

protected:
    void run() override;

private:
    // ---- Operations of the pipeline and the test mode ----

    // True when the run is cancelled or this job is being skipped.
    bool is_cancelled(const jobs::FileJob &job) const;
    // Raises the cancellation failure when is_cancelled.
    void check_cancel(const jobs::FileJob &job) const;
    CancelFn cancel_fn(const jobs::FileJob &job) const;
    // The encoder's proc_cb: remembers the live child (or none) and freezes a
    // child that starts while a pause is requested.
    void set_active_proc(QProcess *child);
    // Holds while a pause is requested and the run is not cancelled.
    void wait_for_unpause();
    // Asks the window and waits for the answer; cancellation (or a skip of
    // this job) raises the cancellation failure.
    bool ask(const jobs::FileJob &job, const Message &question);
    void mark(jobs::FileJob &job, jobs::FileStatus status, const Message &message,
              jobs::FailureKind failure = jobs::FailureKind::NONE);
    void log_line(jobs::LogLevel level, const Message &line);
    // A line kept as it is (the technical log's records).
    void log_line(jobs::LogLevel level, const QString &line);
    LogFn technical_log();
    void phase(const jobs::FileJob &job, const Message &text);
    void progress(const jobs::FileJob &job, double fraction, const Message &time_text = {},
                  const Message &size_text = {});
    // Writes job fields that the window may read, under the shared lock.
    template <typename F> void update_job(F &&change)
    {
        QMutexLocker locker(&m_jobs_lock);
        change();
    }

    void startup_lines();
    // How the source looked when its content key was read, and when.
    struct SourceSeen
    {
        std::optional<store::FileStat> stat;
        qint64 read_at_ns = 0;
    };
    // The history entry and, for a kept output, the store's record of it.
    void record_history(const jobs::FileJob &job, const QString &status, qint64 saved,
                        const SourceSeen &seen);
    JobPtr next_job();

    // The per-file pipeline (FileRun) with the real tools; the saved bytes,
    // or none for a skipped file.
    std::optional<qint64> process_one(jobs::FileJob &job);
    // The diagnostic run of every level on both tracks; always 0.
    qint64 process_test_mode(jobs::FileJob &job);

    JobList &m_jobs;
    // The front end's lock over the job list it shares with this thread. Held
    // for: the list itself (the front end adds and removes jobs while the run
    // goes on; next_job and skip_job walk it), and every field of a job that
    // either side writes while the run goes on: status and message (mark,
    // skip_job), original_size, new_size, output_path and the level, metric
    // and score of a done file (the pipeline and the test mode, through
    // update_job, FileRun's `locked` hook). Read those fields under it too,
    // as record_history and FileRun's last step do. path, id and the watch
    // fields are set before a job is queued and never change after.
    QMutex &m_jobs_lock;
    const jobs::JobSettings m_settings;
    const bool m_test_mode;

    std::atomic<bool> m_cancel{false};
    std::atomic<qint64> m_skip_id{0}; // 0: none (job ids start at 1)
    std::atomic<qint64> m_active_job_id{0};
    std::atomic<bool> m_paused{false};

    // The question gate. m_decision_lock guards m_answer.
    QMutex m_decision_lock;
    QWaitCondition m_decision_cond;
    std::optional<bool> m_answer;

    // The pause machinery. Every ffmpeg the active job has running (the
    // encode, or up to four analysis children at once) is known by its
    // process id only: the QProcess objects belong to other threads.
    // m_pause_lock guards the three fields below it.
    mutable QMutex m_pause_lock;
    QWaitCondition m_pause_cond;
    QHash<qint64, bool> m_children; // process id -> suspended
    qint64 m_encode_pid = 0; // the child handed over by the encoder
    bool m_pause_requested = false;

    // The job's stop: the run is cancelled or the active job is removed.
    bool stopping() const;
    // Releases the suspended children so a stop or skip can take effect.
    void release_suspended_children();

    // tools::ChildControl, for the children the job's analyses start.
    void child_started(qint64 pid) override;
    void child_ended(qint64 pid) override;
    bool stop_requested() const override;
    bool suspended(qint64 pid) const override;
};

} // namespace duvudado::worker
