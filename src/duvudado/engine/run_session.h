#pragma once

#include "duvudado/engine/batch_eta.h"
#include "duvudado/engine/drop_classifier.h"
#include "duvudado/engine/job_list_model.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/store_file.h"
#include "duvudado/engine/worker.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLockFile>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <optional>

namespace duvudado::watch {
class WatchFolder;
}

// One run of the program, whatever front end shows it: the list of files and
// its lock, the worker's life (start, a new worker for files queued after the
// last one looked, pause, resume, skip, stop), the run's totals, the watch
// folder's intake and the questions the run asks. The window, the command
// line and the tests are its clients: they call it and listen to it, and
// none of them keeps a list of its own or touches the worker. Everything but
// the worker runs on the thread the session lives on. It also keeps the
// batch's time left, so every front end shows the same number.
namespace duvudado::run {

// What a run (or, over the restarts for late files, a whole batch) ended with.
struct Totals
{
    qint64 saved = 0;
    int done = 0;
    int skipped = 0;
    int errored = 0;

    int ended() const { return done + skipped + errored; }
};

// A start of a run: its settings and whether it is a test-mode run.
struct RunRequest
{
    jobs::JobSettings settings;
    bool test_mode = false;
    // Held before the first file until resumed.
    bool paused = false;
};

// One file of a saved queue.
struct SavedJob
{
    QString path;
    jobs::FileStatus status = jobs::FileStatus::READY;
    QString message;
    QString output_path;
    bool from_watch = false;
    QString watch_root;
    QString output_dir_override;
};

// What a session writes on every change, so a crash, a kill or a reboot
// loses nothing: the run's settings (those of the last run started) and
// every file with its status.
struct SavedQueue
{
    jobs::JobSettings settings;
    bool test_mode = false;
    QList<SavedJob> jobs;

    // The files that were neither finished nor removed.
    QList<SavedJob> unfinished() const;
};

// The settings as stored in a saved queue, and back; a missing or unreadable
// key keeps the default, so a reader of an older file keeps working.
QJsonObject settings_to_json(const jobs::JobSettings &settings);
jobs::JobSettings settings_from_json(const QJsonObject &object);

// The queue's whole file; with `ids` (the session's job ids, one per job, in
// order) and a `generation`, the base a journal beside it adds to.
QByteArray queue_to_json(const SavedQueue &queue, const QList<qint64> &ids = {}, qint64 generation = 0);
// The queue of `path`, with the changes of its journal ("{path}.journal")
// applied when the journal belongs to it. Nothing when the file is missing,
// unreadable or not a queue.
std::optional<SavedQueue> read_queue(const QString &path);
// The journal beside a saved queue.
QString queue_journal_path(const QString &path);
// Removes a saved queue and its journal.
void remove_queue(const QString &path);

// Keeps a saved queue on disk from a thread of its own by what changed: each
// change is one line appended to a journal beside the queue's file, and the
// whole file is written again only when the journal has grown as large as
// it (or once the first time), so a change costs the same in a list of
// thousands of files as in a list of one. The queue's file keeps the layout
// an older reader knows; the journal's first line names the file's
// generation, so a journal left from before a rewrite is never applied to
// the rewritten file. With nothing left to do, both files go. Changes land in
// the order they were made; a caller never waits for the disk but in flush.
class QueueJournal
{
public:
    // Told of a failed write, on the writer's thread.
    using ErrorFn = std::function<void(const QString &error)>;

    // The journal is rewritten into the file once it is this large, or as
    // large as the file, whichever is more.
    static constexpr qint64 COMPACT_MIN_BYTES = 65536;

    explicit QueueJournal(ErrorFn on_error = {});
    // Writes what is still waiting before it goes.
    ~QueueJournal();
    Q_DISABLE_COPY_MOVE(QueueJournal)

    // From now on `path` holds `queue`, whose jobs have the session's `ids`;
    // written whole at once. An empty path stops writing.
    void begin(const QString &path, const SavedQueue &queue, const QList<qint64> &ids);
    void add(qint64 id, const SavedJob &job);
    // A job's status, message and output path changed.
    void set(qint64 id, const SavedJob &job);
    void remove(const QList<qint64> &ids);
    void order(const QList<qint64> &ids);
    void settings(const jobs::JobSettings &settings, bool test_mode);
    // Returns once everything asked for so far is on disk.
    void flush();
    // Whether `begin` gave it a file.
    bool writing() const { return m_begun; }
    // How many times the whole file was written since the last begin.
    qint64 rewrites() const;

    // What the writer's thread knows of the queue on disk.
    struct State;

private:
    void post(std::function<void(State &)> change);
    void drain();

    ErrorFn m_onError;
    std::unique_ptr<State> m_state;
    bool m_begun = false;
    mutable QMutex m_lock;
    QWaitCondition m_idle;
    QList<std::function<void(State &)>> m_pending;
    bool m_busy = false;
    QThreadPool m_thread;
};

// The window's saved queue in the configuration folder.
QString window_queue_path();
// Where the command line keeps one saved queue per batch.
QString batch_queue_dir();
// A fresh file name for a new batch's queue.
QString new_batch_queue_path();
// The newest saved batch whose process is gone (no live process holds its
// lock), or empty.
QString last_interrupted_batch();

// Gets an interrupted file ready to be run again: a file whose encode was
// running when the process died has its half-written output removed - in
// Replace mode (`replace`) only the temporary files beside the final name,
// which may already be a finished result. Nothing is removed when the source
// is gone (a Replace run may have finished it), and never the source itself
// nor a finished file's output. The removed paths, for the log.
QStringList remove_half_output(const SavedJob &job, bool replace);

class RunSession : public QObject
{
    Q_OBJECT

public:
    // `clock` times the files for the batch's time left (tests pass their own).
    explicit RunSession(QObject *parent = nullptr, batch_eta::Clock clock = batch_eta::steady_clock());
    // A run still going is stopped and waited for (the encode removes its
    // partial output); the saved queue stays for the next start.
    ~RunSession() override;
    Q_DISABLE_COPY_MOVE(RunSession)

    // ---- The list ----

    // Adds each file not listed yet, READY, or QUEUED when a run is going
    // (it joins that run). A watch file (`from_watch`) gets the watch
    // fields; a finished namesake of it does not count as listed. The ids of
    // the new jobs, in order.
    QList<qint64> add_files(const QStringList &paths, bool from_watch = false);
    // The same for files already looked into elsewhere, with the sizes found
    // there: nothing is read from disk, so a caller on the window's thread
    // never waits on a slow drive.
    QList<qint64> add_found(const QList<drop_classifier::FoundVideo> &videos);
    // Adds jobs as they are made, status included, without looking for
    // duplicates (a file may be listed twice on purpose).
    void add_jobs(const worker::JobList &jobs);
    // Takes a file out. A file waiting in the run is cancelled ("Removed"),
    // the active one stops at its next check and the run goes on; any other
    // file leaves the list at once, so it can never run, and its row goes
    // from the model too - or, with `keep_row`, stays there as leaving until
    // `release` (a front end that shows it go). False when the id is unknown.
    bool remove(qint64 job_id, bool keep_row = false);
    // The model's leaving row of a removed file goes.
    void release(qint64 job_id);
    // Moves a file so that it comes before `before_id` (last for 0 or an id
    // not listed); the model's rows move alike.
    void move(qint64 job_id, qint64 before_id);
    // Drops every file that is neither waiting nor being worked on; their ids.
    QList<qint64> clear_finished();

    // The list as a table for views, read on this session's thread.
    JobListModel *model() { return &m_model; }
    const JobListModel *model() const { return &m_model; }

    // The list itself (the jobs are shared with the worker: read their
    // changing fields through `snapshot` or `copy_of`).
    worker::JobList jobs() const;
    // Every job's fields as they are now, in list order, read under the lock.
    QList<jobs::FileJob> snapshot() const;
    worker::JobPtr find(qint64 job_id) const;
    // The job's fields as they are now, read under the lock.
    std::optional<jobs::FileJob> copy_of(qint64 job_id) const;
    // Copies of these jobs, in this order; unknown ids are left out.
    QList<jobs::FileJob> copies_of(const QList<qint64> &job_ids) const;
    std::optional<jobs::FileStatus> status_of(qint64 job_id) const;
    // Whether any file is READY or QUEUED.
    bool has_pending() const;

    // ---- The run ----

    // Queues every READY file and starts a worker over the list; the queued
    // files are not reported one by one (`runStarted` says it). False (and
    // nothing changes) while a run is going or when nothing waits.
    bool start(const RunRequest &request);
    // Ends the run: the active file goes back to the queue at its next check
    // (its partial output removed) and nothing else starts.
    void stop();
    void pause();
    void resume();
    bool is_paused() const { return m_paused; }
    bool is_running() const { return m_worker != nullptr; }
    bool stop_requested() const { return m_stop; }
    // The settings of the current (or last) run.
    const jobs::JobSettings &settings() const { return m_request.settings; }
    bool test_mode() const { return m_request.test_mode; }
    // The totals of the current (or last) run so far.
    Totals totals() const { return m_totals; }
    qint64 active_job_id() const { return m_active; }

    // Waits up to `ms` for a stopped run's worker to end; true when it has.
    bool wait_for_end(int ms);

    // ---- Questions ----

    // With nobody there to answer (a service, a command line without a
    // terminal), a question is answered at once: the file is skipped and its
    // original kept, and the log says so. Otherwise `decisionNeeded` asks a
    // front end, which answers later through `answer`.
    void set_unattended(bool unattended) { m_unattended = unattended; }
    bool unattended() const { return m_unattended; }
    // The answer to the question about `job_id`; an answer to a question no
    // longer asked (the run ended, the file was removed) is ignored.
    void answer(qint64 job_id, bool proceed);
    // The file a question waits about, or 0.
    qint64 question_job() const { return m_question; }

    // ---- The batch's time left ----

    // Measures the amount of video of each file a run takes (a probe per
    // file, on a thread of its own), which the time left needs; off until
    // turned on, as a front end that never shows it need not pay for the
    // probes.
    void set_time_left_tracking(bool on);
    bool time_left_tracking() const { return m_workMeter != nullptr; }
    // Seconds until every waiting and running file is done, from the rates
    // this machine measured on the files it finished; absent before there is
    // such a measurement (and while a file's amount of video is not known).
    std::optional<double> seconds_left() const { return m_eta.seconds_left(); }

    // ---- The watch folder ----

    // Feeds the files the watch folder reports into the list as watch files
    // and starts a run with `request`'s answer when none is going (no answer:
    // no run). Such a run never replaces originals: the watch folder files
    // them in "Done" instead. Every status goes back to the watch folder.
    void attach_watch(watch::WatchFolder *folder, std::function<std::optional<RunRequest>()> request);
    // Starts the run the watch folder's files could not start when they
    // came (the request said no, as while FFmpeg was missing): when no run
    // is active and a watch file waits. False when nothing started.
    bool start_waiting_watch_run();

    // ---- The saved queue ----

    // Saves the queue to `path` on every change from now on, holding
    // "{path}.lock" while this session owns it; what is there now stays until
    // the first change (it may still be restored). False when another live
    // process owns it (nothing is saved then). An empty path stops.
    bool set_queue_file(const QString &path);
    // Writes the whole queue now; with nothing left to do, removes the file.
    // The write itself happens on a thread of its own, as every save does.
    void save_queue();
    // Returns once every save asked for so far is on disk.
    void flush_queue() { m_queueWriter.flush(); }
    // How many times the queue's whole file was written (the rest are
    // journal lines), for a look at what a long batch costs.
    qint64 queue_rewrites() const { return m_queueWriter.rewrites(); }
    QString queue_file() const { return m_queueFile; }
    // Adds a saved queue's unfinished files (READY), after removing what
    // their interrupted encodes left half written; the ids added.
    QList<qint64> restore(const SavedQueue &queue);

signals:
    void jobsAdded(const QList<qint64> &ids);
    // The words travel as messages: each front end shows them in its
    // language, and stores their English.
    void statusChanged(qint64 jobId, duvudado::jobs::FileStatus status, const duvudado::Message &message);
    void phaseChanged(qint64 jobId, const duvudado::Message &text);
    void progressChanged(qint64 jobId, double fraction, const duvudado::Message &timeText,
                         const duvudado::Message &sizeText);
    void decisionNeeded(qint64 jobId, const duvudado::Message &question);
    void fileDone(qint64 jobId, qint64 savedBytes, const QString &outputPath, const duvudado::Message &disposition);
    void logLine(jobs::LogLevel level, const duvudado::Message &line);
    void pausedChanged(bool paused);
    void runStarted();
    // The run has ended (after any restarts for late files); `stopped` when
    // it ended by a stop.
    void runFinished(qint64 saved, int done, int skipped, int errored, bool stopped);
    // A file's amount of video became known, which may change the time left
    // between two reports of the run.
    void workMeasured(qint64 jobId);

private:
    // A file to add, with its size when it is already known.
    struct Candidate
    {
        QString path;
        std::optional<qint64> size;
    };
    QList<qint64> add_candidates(const QList<Candidate> &files, bool from_watch);
    void launch();
    void onWorkerStatus(qint64 jobId, jobs::FileStatus status, const Message &message);
    void onWorkerDecision(qint64 jobId, const Message &question);
    void onWorkerAllDone(qint64 saved, int done, int skipped, int errored);
    void onWorkerFinished();
    void onWatchFiles(const QStringList &paths);
    void onWorkerProgress(qint64 jobId, double fraction, const Message &timeText, const Message &sizeText);
    void onWorkerFileDone(qint64 jobId, qint64 savedBytes, const QString &outputPath, const Message &disposition);
    // The saved queue learns what changed; the first change after
    // set_queue_file writes it whole. The job fields are read under the
    // list's lock, so journalSet is callable from the worker's thread.
    void journalBegin();
    void journalAdd(const worker::JobList &jobs);
    void journalSet(qint64 jobId);
    void journalRemove(const QList<qint64> &ids);
    void journalOrder();
    void journalSettings();
    // New files join the batch's time left (only those still to be worked on).
    void trackNew(const QList<qint64> &ids);
    // Asks for the amount of video of each file of the run not asked for yet.
    void measureWork();

    // The list, shared with the worker; the lock guards it and the fields
    // of each job worker::GlonchWorker names. They live apart so that a
    // worker that would not stop can keep them after the session is gone.
    struct Shared
    {
        worker::JobList jobs;
        QMutex lock;
    };
    std::unique_ptr<Shared> m_shared = std::make_unique<Shared>();
    worker::JobList &m_jobs = m_shared->jobs;
    QMutex &m_lock = m_shared->lock;
    // The same jobs by id, under the same lock: a report about one file
    // finds it at once however long the list.
    QHash<qint64, worker::JobPtr> m_byId;
    // The list's rows for views; it follows m_jobs, plus the leaving rows.
    JobListModel m_model{m_shared->lock};

    std::unique_ptr<worker::GlonchWorker> m_worker;
    RunRequest m_request;
    Totals m_totals;
    bool m_stop = false;
    bool m_paused = false;
    qint64 m_active = 0;
    qint64 m_question = 0;
    bool m_unattended = false;

    QPointer<watch::WatchFolder> m_watch;
    std::function<std::optional<RunRequest>()> m_watchRequest;

    QString m_queueFile;
    std::unique_ptr<QLockFile> m_queueLock;
    // Declared after the lock so that it is gone (its last write on disk)
    // before the lock is let go.
    QueueJournal m_queueWriter;

    batch_eta::BatchEta m_eta;
    std::unique_ptr<batch_eta::WorkMeter> m_workMeter;
    QSet<qint64> m_workAsked;
};

} // namespace duvudado::run
