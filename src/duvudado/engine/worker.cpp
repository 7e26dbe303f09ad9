/*
 * Runs a run's jobs one at a time on the worker thread. run() takes each queued job through
 * next_job under the shared job lock, reads the source's stat and content key, and runs FileRun
 * (or the test mode) while a ScopedChildControl routes every ffmpeg child through child_started
 * and child_ended. It then writes the history and store records. The window's thread reaches the
 * worker only through cancel, skip_job, pause, resume_pause and answer_decision, which touch
 * atomics and the two lock/condition pairs, while the pipeline polls stopping or is_cancelled and
 * waits on those conditions. Results leave only as signals.
 */
#include "duvudado/engine/worker.h"

#include "duvudado/appinfo.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/file_run.h"
#include "duvudado/engine/done_records.h"
#include "duvudado/engine/store.h"
#include "duvudado/engine/suspend.h"
#include "duvudado/engine/system.h"
#include "duvudado/engine/tools.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QProcess>

#include <cmath>
#include <exception>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

namespace duvudado::worker {

using jobs::FileJob;
using jobs::FileStatus;

Message _friendly_error(const QString &message)
{
    // OUT_OF_SPACE and UNREADABLE each get their own text; NONE and OTHER leave the switch and
    // share the generic text below.
    switch (jobs::failure_kind(message)) {
    case jobs::FailureKind::OUT_OF_SPACE:
        return Message(QStringLiteral("Not enough free space to create the output file. Free up space and try again."));
    case jobs::FailureKind::UNREADABLE:
        return Message(QStringLiteral("Couldn't read this file — it may be corrupted or not a supported "
                                      "video. Your original is untouched."));
    case jobs::FailureKind::NONE:
    case jobs::FailureKind::OTHER:
        break;
    }
    return Message(QStringLiteral("Something went wrong while glonching this file. Your original is untouched."));
}

history::Entry history_entry(const FileJob &job, const QString &message, const jobs::JobSettings &settings,
                             const QString &summary, const QString &status, qint64 saved,
                             const QString &output_key)
{
    const qint64 original = job.original_size;
    // Example: saved 250 of original 1000 gives 25.0. A zero on either side gives 0.0, so an
    // unknown original size never divides by zero.
    const double pct = (saved != 0 && original != 0) ? saved * 100.0 / original : 0.0;
    QJsonArray messages;
    if (!message.isEmpty())
        messages.append(message);
    // final_bytes is the new size only for "done"; skipped and errored entries record 0 whatever
    // new_size holds.
    history::Entry entry{
        {QStringLiteral("name"), job.name()},
        {QStringLiteral("original_bytes"), original},
        {QStringLiteral("final_bytes"), status == QLatin1String("done") ? job.new_size : qint64(0)},
        {QStringLiteral("saved_bytes"), saved},
        {QStringLiteral("pct"), pct},
        {QStringLiteral("level_or_target"), settings.slider},
        {QStringLiteral("settings"), summary},
        {QStringLiteral("messages"), messages},
        {QStringLiteral("status"), status},
        {QStringLiteral("from_watch"), job.from_watch},
    };
    // A kept output is recorded by content, for a person or a program that
    // reads the history; a later run learns it is done from the store.
    const QFileInfo output(job.output_path);
    // The content fields are added only when the job is done, its source key was read (never in
    // test mode) and the output still exists as a file. A caller's already-read output_key is
    // reused so the file is not hashed twice.
    if (status == QLatin1String("done") && !job.source_key.isEmpty() && output.isFile()) {
        entry.append({history::SOURCE_KEY, job.source_key});
        entry.append({history::SETTINGS_KEY, jobs::output_settings_key(settings)});
        entry.append({history::OUTPUT_NAME, output.fileName()});
        entry.append({history::OUTPUT_BYTES, output.size()});
        entry.append({history::OUTPUT_KEY, output_key.isEmpty() ? cache::file_key(job.output_path) : output_key});
    }
    return entry;
}

// ---------------------------------------------------------------------------

GlonchWorker::GlonchWorker(JobList &jobs, QMutex &jobs_lock, jobs::JobSettings settings, bool test_mode,
                           QObject *parent)
    : QThread(parent)
    , m_jobs(jobs)
    , m_jobs_lock(jobs_lock)
    , m_settings(std::move(settings))
    , m_test_mode(test_mode)
{}

GlonchWorker::~GlonchWorker()
{
    // A worker dropped mid-run must not leave its thread (or a frozen child)
    // behind.
    if (isRunning()) {
        cancel();
        wait();
    }
}

bool GlonchWorker::stopping() const
{
    const qint64 active = m_active_job_id.load();
    // The active != 0 test matters between jobs: both ids are then 0, and 0 == 0 must not read as
    // a skip.
    return m_cancel.load() || (active != 0 && m_skip_id.load() == active);
}

void GlonchWorker::release_suspended_children()
{
    QMutexLocker locker(&m_pause_lock);
    // Only children marked suspended are resumed and unmarked. m_pause_requested is left as it is,
    // so after a skip the loop still holds at wait_for_unpause before the next job.
    for (auto it = m_children.begin(); it != m_children.end(); ++it) {
        if (it.value()) {
            suspend::resume_process(it.key());
            it.value() = false;
        }
    }
    m_pause_cond.wakeAll();
}

void GlonchWorker::child_started(qint64 pid)
{
    if (pid <= 0)
        return;
    QMutexLocker locker(&m_pause_lock);
    // A child that starts while a pause is requested is frozen at once, so a
    // pause between two children also catches the next one.
    const bool freeze = m_pause_requested && !stopping();
    // The pid is recorded as suspended only when suspension succeeded. A refused freeze stays
    // false, so a later pause() tries it again.
    m_children.insert(pid, freeze && suspend::suspend_process(pid));
}

void GlonchWorker::child_ended(qint64 pid)
{
    QMutexLocker locker(&m_pause_lock);
    m_children.remove(pid);
}

bool GlonchWorker::stop_requested() const
{
    return stopping();
}

bool GlonchWorker::suspended(qint64 pid) const
{
    QMutexLocker locker(&m_pause_lock);
    return m_children.value(pid, false);
}

void GlonchWorker::cancel()
{
    m_cancel.store(true);
    {
        QMutexLocker locker(&m_decision_lock);
        m_decision_cond.wakeAll();
    }
    // A frozen child cannot be asked to end; let it run on just long enough
    // to be ended (and the encode to remove its partial output).
    release_suspended_children();
}

void GlonchWorker::skip_job(qint64 job_id)
{
    bool cancelled_queued = false;
    {
        QMutexLocker locker(&m_jobs_lock);
        for (const JobPtr &job : std::as_const(m_jobs)) {
            // The active-id test keeps this loop off the job being picked or run, whose status may
            // still read QUEUED until the pipeline changes it.
            if (job && job->id == job_id && job->status == FileStatus::QUEUED && m_active_job_id.load() != job_id) {
                job->status = FileStatus::CANCELLED;
                job->message = Message(QStringLiteral("Removed"));
                cancelled_queued = true;
                break;
            }
        }
        // Only the active job is remembered: a stray id (a finished job) must
        // not displace a removal of the active one that is still pending.
        if (!cancelled_queued && m_active_job_id.load() == job_id)
            m_skip_id.store(job_id);
    }
    if (cancelled_queued) {
        // Emitted after the lock is released, since a directly connected slot could take the same
        // lock.
        emit statusChanged(job_id, FileStatus::CANCELLED, Message(QStringLiteral("Removed")));
        return;
    }
    if (m_active_job_id.load() == job_id) {
        {
            QMutexLocker locker(&m_decision_lock);
            // Wakes a pending ask(), which then sees is_cancelled for this job and throws
            // CancelledFailure instead of waiting for an answer.
            m_decision_cond.wakeAll();
        }
        // The job's frozen children must run on to be ended.
        release_suspended_children();
    }
}

void GlonchWorker::answer_decision(bool proceed)
{
    QMutexLocker locker(&m_decision_lock);
    // ask() clears m_answer before emitting its question, so only an answer given after the
    // question reaches it.
    m_answer = proceed;
    m_decision_cond.wakeAll();
}

void GlonchWorker::pause()
{
    bool refused = false;
    {
        // Suspension happens under the lock: a stop arriving at the same
        // moment must find the child either not yet frozen or already frozen,
        // never frozen behind its back.
        QMutexLocker locker(&m_pause_lock);
        m_pause_requested = true;
        // While stopping, nothing new is frozen. The request flag still stays set, so the run
        // holds before its next job.
        if (!stopping()) {
            for (auto it = m_children.begin(); it != m_children.end(); ++it) {
                if (it.value())
                    continue;
                it.value() = suspend::suspend_process(it.key());
                // refused only changes the log line below. The worker still reports itself paused,
                // and the refused child runs on until the next boundary.
                refused = refused || !it.value();
            }
        }
    }
    m_paused.store(true);
    emit pausedChanged(true);
    if (refused)
        log_line(LOG_TECHNICAL, QStringLiteral("pause: could not suspend the running ffmpeg process directly -- will "
                                               "pause at the next process boundary instead."));
}

void GlonchWorker::resume_pause()
{
    {
        QMutexLocker locker(&m_pause_lock);
        m_pause_requested = false;
        // Every entry ends unmarked, and only the ones that were suspended are resumed, so a child
        // that refused to freeze is not sent a resume.
        for (auto it = m_children.begin(); it != m_children.end(); ++it) {
            if (it.value())
                suspend::resume_process(it.key());
            it.value() = false;
        }
        m_pause_cond.wakeAll();
    }
    m_paused.store(false);
    emit pausedChanged(false);
}

bool GlonchWorker::is_paused() const
{
    return m_paused.load();
}

// ---- Operations for the pipeline ------------------------------------------

bool GlonchWorker::is_cancelled(const FileJob &job) const
{
    // Unlike stopping(), this needs no active-id test because job ids start at 1, so a reset skip
    // id of 0 never matches.
    return m_cancel.load() || m_skip_id.load() == job.id;
}

void GlonchWorker::check_cancel(const FileJob &job) const
{
    if (is_cancelled(job))
        throw CancelledFailure();
}

CancelFn GlonchWorker::cancel_fn(const FileJob &job) const
{
    const qint64 id = job.id;
    // The lambda captures the id by value and the worker by pointer, so it must not outlive the
    // worker.
    return [this, id] { return m_cancel.load() || m_skip_id.load() == id; };
}

void GlonchWorker::set_active_proc(QProcess *child)
{
    // processId() is read here, on the thread that owns the child.
    const qint64 pid = child ? child->processId() : 0;
    qint64 ended = 0;
    {
        QMutexLocker locker(&m_pause_lock);
        ended = m_encode_pid;
        m_encode_pid = pid;
    }
    // Handing over the same pid again neither removes nor re-adds it, so its suspended flag
    // survives.
    if (ended > 0 && ended != pid)
        child_ended(ended);
    if (pid > 0)
        child_started(pid);
}

void GlonchWorker::wait_for_unpause()
{
    QMutexLocker locker(&m_pause_lock);
    // The timed wait rechecks every PAUSE_POLL_MS even without a wake. Only a cancel breaks the
    // hold; a skip does not.
    while (m_pause_requested && !m_cancel.load())
        m_pause_cond.wait(&m_pause_lock, PAUSE_POLL_MS);
}

bool GlonchWorker::ask(const FileJob &job, const Message &question)
{
    {
        QMutexLocker locker(&m_decision_lock);
        m_answer.reset();
    }
    emit decisionNeeded(job.id, question);
    QMutexLocker locker(&m_decision_lock);
    // Looping covers spurious wakes. Cancellation is checked after the loop and wins even when an
    // answer arrived at the same moment.
    while (!m_answer && !is_cancelled(job))
        m_decision_cond.wait(&m_decision_lock);
    if (is_cancelled(job))
        throw CancelledFailure();
    const bool proceed = *m_answer;
    // Cleared after reading so the next ask() starts without an answer.
    m_answer.reset();
    return proceed;
}

void GlonchWorker::mark(FileJob &job, FileStatus status, const Message &message, jobs::FailureKind failure)
{
    {
        QMutexLocker locker(&m_jobs_lock);
        // Written under the shared lock because the window reads these fields while the run goes
        // on. The signal is emitted after the lock is released.
        job.status = status;
        job.message = message;
        job.failure = failure;
    }
    emit statusChanged(job.id, status, message);
}

void GlonchWorker::log_line(jobs::LogLevel level, const Message &line)
{
    emit logLine(level, line);
}

void GlonchWorker::log_line(jobs::LogLevel level, const QString &line)
{
    emit logLine(level, Message::verbatim(line));
}

LogFn GlonchWorker::technical_log()
{
    return [this](const QString &line) { emit logLine(LOG_TECHNICAL, Message::verbatim(line)); };
}

void GlonchWorker::phase(const FileJob &job, const Message &text)
{
    emit phaseChanged(job.id, text);
}

void GlonchWorker::progress(const FileJob &job, double fraction, const Message &time_text, const Message &size_text)
{
    emit progressChanged(job.id, fraction, time_text, size_text);
}

std::optional<qint64> GlonchWorker::process_one(FileJob &job)
{
    FileRunHooks hooks;
    const qint64 id = job.id;
    hooks.status = [this, id](FileStatus status, const Message &message) { emit statusChanged(id, status, message); };
    // These hooks hold the job by reference. That stays valid because run() keeps the job's shared
    // pointer for the whole call.
    hooks.phase = [this, &job](const Message &text) { phase(job, text); };
    hooks.progress = [this, &job](double fraction, const Message &time_text, const Message &size_text) {
        progress(job, fraction, time_text, size_text);
    };
    hooks.log = [this](jobs::LogLevel level, const Message &line) { log_line(level, line); };
    hooks.ask = [this, &job](const Message &question) { return ask(job, question); };
    // FileRun's writes to job fields the window reads go through update_job, taking m_jobs_lock
    // around each change.
    hooks.locked = [this](const std::function<void()> &change) { update_job(change); };
    hooks.active_process = [this](QProcess *child) { set_active_proc(child); };
    hooks.cancel = cancel_fn(job);
    hooks.done = [this, id](qint64 saved, const QString &output_path, const Message &disposition) {
        emit fileDone(id, saved, output_path, disposition);
    };
    // The run's result is the saved byte count, or none when the file was skipped; exceptions
    // propagate to run().
    FileRun run(job, m_settings, real_file_run_tools(), std::move(hooks));
    return run.run();
}

// ---- The run ---------------------------------------------------------------

void GlonchWorker::startup_lines()
{
    // A probe that throws costs only these log lines; the run still starts.
    try {
        QStringList lines;
        lines << QStringLiteral("%1 v%2 starting run").arg(appinfo::APP_TITLE, appinfo::VERSION);
        lines << QStringLiteral("system: ") + system::system_summary();
        const QStringList working = codecs::available_encoders();
        QStringList hardware;
        for (const QString &key : working) {
            const codecs::EncoderSpecPtr spec = codecs::find_encoder(key);
            if (spec && spec->hardware)
                hardware << key;
        }
        lines << QStringLiteral("encoders available: ")
                     + (working.isEmpty() ? QStringLiteral("none") : working.join(QStringLiteral(", ")));
        lines << QStringLiteral("hardware acceleration: ")
                     + (hardware.isEmpty() ? QStringLiteral("none detected (software only)")
                                           : hardware.join(QStringLiteral(", ")));
        lines << QStringLiteral("quality metric: ")
                     + (tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM"));
        for (const QString &line : std::as_const(lines))
            log_line(LOG_TECHNICAL, line);
    } catch (const Failure &error) {
        log_line(LOG_TECHNICAL, QStringLiteral("startup detail probe failed: ") + error.message());
    } catch (const std::exception &error) {
        log_line(LOG_TECHNICAL, QStringLiteral("startup detail probe failed: ") + QString::fromUtf8(error.what()));
    }
}

void GlonchWorker::record_history(const FileJob &job, const QString &status, qint64 saved, const SourceSeen &seen)
{
    try {
        // The record of a kept output goes to the store first, which says
        // whether this source was counted under these settings before.
        QString output_key;
        bool counted_before = false;
        // The store is written first so its answer, whether this source was counted under these
        // settings before, can go to history::record. The output's key read here is reused by
        // history_entry.
        if (status == QLatin1String("done") && !job.source_key.isEmpty() && QFileInfo(job.output_path).isFile()) {
            output_key = cache::file_key(job.output_path);
            counted_before = rerun::record_done(rerun::FinishedFile{job.path, job.source_key, seen.stat,
                                                                    seen.read_at_ns, job.output_path, output_key,
                                                                    jobs::output_settings_key(m_settings)});
        }
        QString message;
        {
            // message is read under the shared lock because skip_job and the pipeline write it
            // from other threads.
            QMutexLocker locker(&m_jobs_lock);
            message = job.message.english();
        }
        QString summary;
        try {
            summary = m_settings.settings_summary();
        } catch (...) {
            summary.clear();
        }
        history::record(history_entry(job, message, m_settings, summary, status, saved, output_key), technical_log(),
                        counted_before);
    } catch (const std::exception &error) {
        log_line(LOG_TECHNICAL,
                 QStringLiteral("history wiring failed (non-fatal): ") + QString::fromUtf8(error.what()));
    } catch (...) {
        log_line(LOG_TECHNICAL, QStringLiteral("history wiring failed (non-fatal): unknown error"));
    }
}

JobPtr GlonchWorker::next_job()
{
    // The job becomes the active one under the same lock that skip_job takes,
    // so a removal racing with the pick is never mistaken for a queued job.
    QMutexLocker locker(&m_jobs_lock);
    for (const JobPtr &job : std::as_const(m_jobs)) {
        // The first queued job in list order wins. Resetting m_skip_id here keeps an earlier job's
        // skip from stopping this one.
        if (job && job->status == FileStatus::QUEUED) {
            m_skip_id.store(0);
            m_active_job_id.store(job->id);
            return job;
        }
    }
    return nullptr;
}

void GlonchWorker::run()
{
    int done = 0;
    int skipped = 0;
    int errored = 0;
    qint64 total_saved = 0;

    startup_lines();

    // The loop ends on a cancel or when no queued job is left. Jobs queued while it runs are
    // picked up, since the list is walked afresh each time.
    while (!m_cancel.load()) {
        wait_for_unpause();
        if (m_cancel.load())
            break;
        const JobPtr job = next_job();
        if (!job)
            break;

        // The failure message (absent when the job did not fail).
        std::optional<QString> failure;
        SourceSeen seen;
        try {
            // Test mode reads no stat or content key, so its history entries never carry the
            // content fields.
            if (!m_test_mode) {
                seen.stat = store::file_stat(job->path);
                seen.read_at_ns = store::now_ns();
                job->source_key = cache::file_key(job->path);
            }
            // Every ffmpeg the job starts answers to its stop and pause.
            const tools::ScopedChildControl supervised(this);
            std::optional<qint64> saved;
            if (m_test_mode)
                saved = process_test_mode(*job);
            else
                saved = process_one(*job);
            if (saved) {
                ++done;
                total_saved += *saved;
                record_history(*job, QStringLiteral("done"), *saved, seen);
            } else {
                ++skipped;
                record_history(*job, QStringLiteral("skipped"), 0, seen);
            }
        } catch (const CancelledFailure &) {
            // A skip of this job marks it removed. A run-wide cancel puts it back as queued and
            // "Ready", and neither case counts toward done, skipped or errored.
            if (m_skip_id.load() == job->id)
                mark(*job, FileStatus::CANCELLED, Message(QStringLiteral("Removed")));
            else
                mark(*job, FileStatus::QUEUED, Message(QStringLiteral("Ready")));
        } catch (const Failure &error) {
            failure = error.message();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("unknown error");
        }
        // Each failure is counted once and gets a friendly status with its failure kind, a
        // friendly and a technical log line, and an "error" history entry.
        if (failure) {
            ++errored;
            const Message friendly = _friendly_error(*failure);
            mark(*job, FileStatus::ERROR, friendly, jobs::failure_kind(*failure));
            log_line(LOG_FRIENDLY, Message(QStringLiteral("Error on “{name}”: {err}"), {{"name", job->name()}, {"err", friendly}}));
            log_line(LOG_TECHNICAL, QStringLiteral("exception on %1: %2").arg(job->name(), *failure));
            record_history(*job, QStringLiteral("error"), 0, seen);
        }
        {
            QMutexLocker locker(&m_pause_lock);
            // The child table and encode pid are emptied after every job, so a leftover pid can
            // never be frozen or resumed during the next one.
            m_children.clear();
            m_encode_pid = 0;
        }
        // Cleared last, so stopping() is false between jobs and a skip_job of this finished id is
        // ignored.
        m_active_job_id.store(0);
    }

    // Sent on every exit, cancelled or not, with the totals of the jobs that reached an outcome.
    emit allDone(total_saved, done, skipped, errored);
}

} // namespace duvudado::worker
