/*
 * Runs a command-line batch or folder watch on a run session and turns the session's signals into
 * JSON lines on standard output or into lines of a HumanDisplay. exec first connects the session
 * and the control signals. It then either hands over to exec_watch, or reports shard, rejected and
 * already-done paths, adds the remaining files and spins a local QEventLoop that on_run_finished
 * quits. Decision questions are printed and answered from standard input through a
 * QSocketNotifier, while stop, pause and resume signals are passed on to the session. resume_from
 * must come before exec, and the exit code is kept in m_exit_code.
 */
#include "cli/batch_run.h"

#include "cli/human_display.h"
#include "cli/interrupts.h"
#include "cli/json_events.h"

#include "duvudado/engine/rerun.h"
#include "duvudado/engine/run_report.h"
#include "duvudado/engine/run_setup.h"
#include "duvudado/engine/watch_folder.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"

#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>

#include <algorithm>
#include <csignal>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace duvudado::cli {


namespace {

// Uses each platform's own isatty call; the constructor uses it to decide whether output is live.
bool is_terminal(std::FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

// Flushes every write, so a reader on a pipe gets each JSON line or question as soon as it is
// written.
void write_out(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

// Always goes to standard error, prefixed with the program name, whatever the output mode.
void print_error(const QString &text)
{
    write_out(stderr, (QStringLiteral("duvudado: ") + text + QLatin1Char('\n')).toUtf8());
}

} // namespace

BatchRun::BatchRun(const CliOptions &options, const jobs::JobSettings &settings,
                   const Inputs &inputs, settings::AppSettings &store, ControlSignals &control,
                   bool can_prompt, QObject *parent)
    : QObject(parent), m_options(options), m_settings(settings), m_inputs(inputs),
      m_store(store), m_signals(control), m_can_prompt(can_prompt)
{
    // live means a person watches a terminal. m_display exists only without --json, so each
    // handler that calls m_display-> without a check does so only in its non-JSON branch.
    const bool live = !options.json && is_terminal(stdout);
    // The question goes where a person reads it: the terminal's standard
    // output, unless that carries JSON or goes to a file.
    m_question_out = live ? stdout : stderr;
    if (!options.json)
        m_display = std::make_unique<HumanDisplay>(stdout, live, options.verbose, nullptr,
                                                   [this] { return m_session.seconds_left(); });
    // Only the live line shows the batch's time left: no probes for it otherwise.
    m_session.set_time_left_tracking(live);
    // Without a terminal nobody answers: a question must not hold the run.
    m_session.set_unattended(!can_prompt);
}

// The session stops a run still going and waits for it.
BatchRun::~BatchRun() = default;

// Must come before exec: exec then restores this queue instead of filtering the inputs, and
// removes the saved file once its jobs are restored.
void BatchRun::resume_from(const run::SavedQueue &queue, const QString &path)
{
    m_resume = queue;
    m_resume_path = path;
}

// Called once, at the start of exec, so every signal from the session or from the control signals
// is handled from the first file on.
void BatchRun::connect_session()
{
    using run::RunSession;
    connect(&m_session, &RunSession::jobsAdded, this, &BatchRun::on_jobs_added);
    connect(&m_session, &RunSession::phaseChanged, this, &BatchRun::on_phase);
    connect(&m_session, &RunSession::progressChanged, this, &BatchRun::on_progress);
    connect(&m_session, &RunSession::statusChanged, this, &BatchRun::on_status);
    connect(&m_session, &RunSession::decisionNeeded, this, &BatchRun::on_decision);
    connect(&m_session, &RunSession::fileDone, this, &BatchRun::on_file_done);
    connect(&m_session, &RunSession::logLine, this, &BatchRun::on_log);
    connect(&m_session, &RunSession::pausedChanged, this, &BatchRun::on_paused);
    connect(&m_session, &RunSession::runFinished, this, &BatchRun::on_run_finished);
    connect(&m_signals, &ControlSignals::stopRequested, this, &BatchRun::on_stop);
    connect(&m_signals, &ControlSignals::pauseRequested, this, &BatchRun::on_pause);
    connect(&m_signals, &ControlSignals::resumeRequested, this, &BatchRun::on_resume);
}

void BatchRun::emit_json(const QJsonObject &event)
{
    write_out(stdout, json_events::line(event));
}

void BatchRun::say(const QString &text)
{
    if (m_display)
        m_display->line(text);
}

// Gives an empty string when the session no longer knows the job.
QString BatchRun::path_of(qint64 job) const
{
    const worker::JobPtr found = m_session.find(job);
    return found ? found->path : QString();
}

int BatchRun::exec()
{
    connect_session();
    // With a watch folder, exec_watch takes over and none of the one-shot steps below run.
    if (!m_options.watch_dir.isEmpty()) {
        m_watch = std::make_unique<watch::WatchFolder>();
        return exec_watch();
    }
    // First of all, so that each scheduler's log shows which part it took.
    if (m_inputs.shard) {
        const int taken = static_cast<int>(m_inputs.videos.size());
        if (m_options.json)
            emit_json(json_events::shard(*m_inputs.shard, taken, m_inputs.found_before_shard));
        else
            say(shard::describe(*m_inputs.shard, taken, m_inputs.found_before_shard));
    }
    for (const RejectedPath &r : m_inputs.rejected) {
        if (m_options.json)
            emit_json(json_events::rejected(r.path, r.reason, r.message));
        else
            say(QStringLiteral("✗ ") + r.message);
    }
    // When nothing is left to run, the exit code is OK only if no path was rejected, so a command
    // line whose every path was rejected ends in EXIT_FAILED. A resumed queue always goes on.
    if (m_inputs.videos.isEmpty() && !m_resume) {
        const int code = m_inputs.rejected.isEmpty() ? EXIT_OK : EXIT_FAILED;
        if (m_options.json)
            emit_json(json_events::all_done(0, 0, 0, 0, static_cast<int>(m_inputs.rejected.size()),
                                            false, code));
        else if (m_inputs.shard && m_inputs.found_before_shard > 0)
            say(QStringLiteral("No video of this shard: nothing to do."));
        else
            say(i18n::tr(QStringLiteral("No video files found.")));
        return code;
    }

    // Saved from the start: a batch killed at any point can be finished.
    if (!m_session.set_queue_file(run::new_batch_queue_path()))
        on_log(worker::LOG_TECHNICAL,
               Message::verbatim(QStringLiteral("could not lock a queue file; this batch cannot be resumed")));
    if (m_resume) {
        m_session.restore(*m_resume);
        run::remove_queue(m_resume_path);
    } else {
        // What an earlier run already did, here or on any machine sharing
        // the cache folder, is reported and left alone.
        QStringList videos;
        QSet<QString> counted_before;
        for (const QString &path : m_inputs.videos) {
            // Test mode skips the check with an empty Decision, so every file is rendered again. A
            // file done before is reported and dropped unless --force is given; a file whose
            // savings were counted before is remembered by its path.
            const rerun::Decision earlier =
                m_options.test_mode ? rerun::Decision{} : rerun::already_done(path, m_settings);
            if (earlier.done_output && !m_options.force) {
                report_already_done(jobs::FileJob(path), *earlier.done_output);
                continue;
            }
            if (earlier.counted_before)
                counted_before.insert(path);
            videos.append(path);
        }
        // The new ids are matched back to those paths, so on_file_done does not add the savings a
        // second time for a source redone with --force.
        for (qint64 id : m_session.add_files(videos))
            if (counted_before.contains(path_of(id)))
                m_counted_before.insert(id);
    }

    if (m_options.test_mode)
        on_log(worker::LOG_FRIENDLY,
               Message(QStringLiteral("Test mode is ON — every quality level will be rendered with and "
                                      "without extra effort, and a testmode_log.txt will be written.")));

    QEventLoop loop;
    // m_loop is set before start so on_run_finished can quit the loop, and cleared afterwards
    // because the loop lives only here. When start fails, on_run_finished runs at once with zeros,
    // so the exit code and the summary are still produced.
    m_loop = &loop;
    if (m_session.start(run::RunRequest{m_settings, m_options.test_mode}))
        loop.exec();
    else
        on_run_finished(0, 0, 0, 0, false);
    m_loop = nullptr;
    return m_exit_code;
}

void BatchRun::report_already_done(const jobs::FileJob &job, const QString &output)
{
    // Counted for the summary lines and for the already_done field of the final JSON event.
    ++m_already_done;
    const QString message = i18n::tr(QStringLiteral("Already done"));
    if (m_options.json) {
        QJsonObject event = json_events::status(job.id, job.path, QStringLiteral("ALREADY_DONE"),
                                                message);
        event.insert(QStringLiteral("output"), output);
        emit_json(event);
    } else {
        say(QStringLiteral("✓ %1 — %2: %3").arg(job.name(), message, output));
    }
}

void BatchRun::on_jobs_added(const QList<qint64> &ids)
{
    for (qint64 id : ids) {
        const worker::JobPtr job = m_session.find(id);
        // Jobs the session no longer knows are skipped.
        if (!job)
            continue;
        if (m_display)
            m_display->add_job(job->id, job->name());
        if (watching() && m_options.json)
            emit_json(json_events::watch(QStringLiteral("queued"),
                                         {{QStringLiteral("job"), job->id},
                                          {QStringLiteral("path"), job->path}}));
    }
}

// ------------------------------------------------------------------ watching

int BatchRun::exec_watch()
{
    using watch::WatchFolder;
    connect(m_watch.get(), &WatchFolder::stateChanged, this, &BatchRun::on_watch_state);
    connect(m_watch.get(), &WatchFolder::logLine, this, &BatchRun::on_watch_log);
    connect(m_watch.get(), &WatchFolder::originalMoved, this, &BatchRun::on_watch_moved);
    // Nobody sits at a watching command line; once stopping, nothing new starts.
    m_session.set_unattended(true);
    // The callback gives each new batch its request. Once a stop signal has come or the folder has
    // failed, it returns nothing, so no further batch starts. Test mode is always off here.
    m_session.attach_watch(m_watch.get(), [this]() -> std::optional<run::RunRequest> {
        if (m_stop_signal || m_watch_failed)
            return std::nullopt;
        return run::RunRequest{m_settings, false};
    });

    // Files named like this run's outputs, or like those of any simple run
    // with its name template, are never taken.
    m_watch->set_output_suffixes(rerun::output_suffixes(m_settings));
    m_watch->configure(true, m_options.watch_dir);
    // Only the Off state is reported here, because other failures were already printed by
    // on_watch_state. JSON output then gets a final event with zero counts and EXIT_FAILED.
    if (!m_watch->is_armed()) {
        // A failed set-up has been reported by on_watch_state.
        if (m_watch->state() == watch::WatchFolder::State::Off)
            print_error(QStringLiteral("the watch folder “%1” is not a folder.")
                            .arg(m_options.watch_dir));
        if (m_options.json)
            emit_json(json_events::all_done(0, 0, 0, 0, 0, false, EXIT_FAILED));
        return EXIT_FAILED;
    }

    const QString folder = m_watch->folder();
    const watch::Subdirs sub = watch::watch_subdirs(folder);
    if (m_options.json)
        emit_json(json_events::watch(QStringLiteral("armed"),
                                     {{QStringLiteral("folder"), folder},
                                      {QStringLiteral("outputs"), sub.outputs},
                                      {QStringLiteral("done"), sub.done},
                                      {QStringLiteral("settings"), json_events::settings(m_settings)}}));
    else
        say(QStringLiteral("Watching %1 — new videos are processed into %2, originals then move "
                           "to %3. Ctrl-C stops.")
                .arg(folder, sub.outputs, sub.done));

    QEventLoop loop;
    m_loop = &loop;
    // Runs until finish_watch quits it, after a stop signal or a folder failure, once no batch is
    // in progress.
    loop.exec();
    m_loop = nullptr;

    // SIGTERM gives EXIT_TERMINATED, and any other signal, such as SIGINT, gives EXIT_INTERRUPTED.
    if (m_stop_signal)
        m_exit_code = m_stop_signal == SIGTERM ? EXIT_TERMINATED : EXIT_INTERRUPTED;
    else
        m_exit_code = EXIT_FAILED; // watching ended on its own: the folder failed
    if (m_options.json) {
        // The counts are the sums that on_run_finished kept over every batch since watching began.
        emit_json(json_events::all_done(m_session_saved, m_session_done, m_session_skipped,
                                        m_session_errored, 0, m_stop_signal != 0, m_exit_code));
    } else {
        if (m_display)
            m_display->release_line();
        say(QStringLiteral("Stopped watching %1: %2 done, %3 skipped, %4 failed since the start.")
                .arg(folder)
                .arg(m_session_done)
                .arg(m_session_skipped)
                .arg(m_session_errored));
    }
    return m_exit_code;
}

void BatchRun::on_watch_state()
{
    using State = watch::WatchFolder::State;
    const State state = m_watch->state();
    // Only a failed set-up or a lost folder ends watching; every other state passes without
    // effect.
    if (state != State::SetupFailed && state != State::Lost)
        return;
    // Makes the request callback refuse any further batch.
    m_watch_failed = true;
    const QString message = i18n::tr(state == State::SetupFailed ? watch::SETUP_FAILED_MESSAGE
                                                                 : watch::FOLDER_LOST_MESSAGE);
    // On standard error in every mode: a service's journal keeps it.
    print_error(message + QStringLiteral(" (") + m_watch->last_error() + QLatin1Char(')'));
    if (m_options.json)
        emit_json(json_events::watch(QStringLiteral("stopped"),
                                     {{QStringLiteral("reason"), m_watch->last_error()},
                                      {QStringLiteral("message"), message}}));
    // While a batch is still running, on_run_finished calls finish_watch when that batch ends.
    if (!m_session.is_running())
        finish_watch();
}

void BatchRun::on_watch_log(jobs::LogLevel, const Message &line)
{
    // Everything about the folder matters on a server, verbose or not.
    if (m_options.json)
        emit_json(json_events::watch(QStringLiteral("log"), {{QStringLiteral("text"), line.english()}}));
    else
        say(i18n::shown(line));
}

void BatchRun::on_watch_moved(const QString &source, const QString &destination)
{
    if (m_options.json)
        emit_json(json_events::watch(QStringLiteral("moved"),
                                     {{QStringLiteral("path"), source},
                                      {QStringLiteral("to"), destination}}));
}

void BatchRun::finish_watch()
{
    // Quits only while a loop exists and no batch runs; a running batch calls this again from
    // on_run_finished.
    if (m_loop && !m_session.is_running())
        m_loop->quit();
}

// The events keep the words they always had: a file's phase, progress,
// status and question in the chosen language, log lines and dispositions in
// English.
void BatchRun::on_phase(qint64 job, const Message &text)
{
    // run_setup decides from the advanced flag how the phase is worded. The non-JSON branch uses
    // m_display directly, since it always exists without --json.
    const Message shown = run_setup::shown_phase(text, m_settings.advanced);
    if (m_options.json)
        emit_json(json_events::phase(job, path_of(job), i18n::shown(shown)));
    else
        m_display->phase(job, i18n::shown(shown));
}

void BatchRun::on_progress(qint64 job, double fraction, const Message &eta, const Message &size)
{
    if (m_options.json)
        emit_json(json_events::progress(job, path_of(job), fraction, i18n::shown(eta), i18n::shown(size)));
    else
        m_display->progress(job, fraction, i18n::shown(eta), i18n::shown(size));
}

void BatchRun::on_status(qint64 job, jobs::FileStatus status, const Message &message)
{
    // The events write the member's name.
    if (m_options.json)
        emit_json(json_events::status(job, path_of(job), jobs::status_name(status), i18n::shown(message)));
    else
        m_display->status(job, status, i18n::shown(message));
}

void BatchRun::on_decision(qint64 job, const Message &question)
{
    // The job and the question are stored first, because answer reads them. Without a terminal to
    // answer, or while stopping, the file is skipped at once.
    m_question_job = job;
    m_question = question;
    if (!m_can_prompt || m_stop_signal) {
        answer(false);
        return;
    }
    if (m_display)
        m_display->release_line();
    const QString text = QStringLiteral("\n") + i18n::tr(QStringLiteral("Not worth compressing?")) +
                         QLatin1Char('\n') + i18n::shown(question) + QLatin1Char('\n') +
                         QStringLiteral("  1) ") + i18n::tr(QStringLiteral("Skip this file")) +
                         QLatin1Char('\n') + QStringLiteral("  2) ") +
                         i18n::tr(QStringLiteral("Glonch anyway")) + QLatin1Char('\n') +
                         QStringLiteral("[1/2, default 1]: ");
    write_out(m_question_out, text.toUtf8());
    m_answer_buffer.clear();
    // read_answer runs whenever standard input, descriptor 0, becomes readable; answer drops the
    // notifier again.
    m_stdin = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    connect(m_stdin.get(), &QSocketNotifier::activated, this, &BatchRun::read_answer);
}

// On Windows the reading block is compiled out, so every question there is skipped.
void BatchRun::read_answer()
{
#ifndef Q_OS_WIN
    char buf[256];
    const auto n = ::read(0, buf, sizeof buf);
    if (n > 0) {
        m_answer_buffer.append(buf, n);
        // Input accumulates until a newline arrives. The reply is trimmed and lower-cased, so "
        // Yes" proceeds. Only 2, g, y and yes proceed; anything else, an empty line included,
        // takes the default of skipping.
        const qsizetype nl = m_answer_buffer.indexOf('\n');
        if (nl < 0)
            return;
        const QByteArray reply = m_answer_buffer.left(nl).trimmed().toLower();
        answer(reply == "2" || reply == "g" || reply == "y" || reply == "yes");
        return;
    }
#endif
    // End of input (or no way to read it): nobody can answer, so skip.
    answer(false);
}

void BatchRun::answer(bool proceed)
{
    // The notifier is dropped first, so no more input is read for this question. A zero job means
    // the question was already answered or on_stop cancelled it, and nothing is sent to the
    // session.
    m_stdin.reset();
    const qint64 job = m_question_job;
    m_question_job = 0;
    if (!job)
        return;
    if (m_options.json)
        emit_json(json_events::decision(job, path_of(job), i18n::shown(m_question),
                                        proceed ? QStringLiteral("proceed")
                                                : QStringLiteral("skip")));
    m_session.answer(job, proceed);
}

void BatchRun::on_file_done(qint64 job, qint64 saved, const QString &output,
                            const Message &disposition)
{
    // Like the window: every finished file counts, a test-mode file with 0;
    // a source redone with the same settings (--force) was counted before.
    if (!m_counted_before.contains(job))
        m_store.add_savings(saved);
    // Kept for the sub line of the summary.
    m_last_disposition = disposition;
    if (m_options.json)
        emit_json(json_events::file_done(job, path_of(job), saved, output, disposition.english()));
    else
        m_display->file_done(job, saved, output, i18n::shown(disposition));
}

void BatchRun::on_run_finished(qint64 total_saved, int done, int skipped, int errored, bool)
{
    // While watching, each batch adds to the totals, JSON gets batch_done, and a person sees a
    // summary only if a file was finished or a stop is under way. clear_finished drops finished
    // jobs, and the loop goes on unless stopping or failed.
    if (watching()) {
        m_session_saved += total_saved;
        m_session_done += done;
        m_session_skipped += skipped;
        m_session_errored += errored;
        if (m_options.json) {
            emit_json(json_events::batch_done(total_saved, done, skipped, errored));
        } else if (done + skipped + errored > 0 || m_stop_signal) {
            m_display->release_line();
            for (const QString &line : summary_lines(total_saved, done, skipped, errored))
                m_display->line(line);
        }
        m_last_disposition = Message();
        // Finished files leave the list; the session has already gone on
        // with any file queued after its worker last looked.
        m_session.clear_finished();
        if (m_stop_signal || m_watch_failed)
            finish_watch();
        return;
    }
    // The loop quits first; its exec returns only after this handler has finished, so the exit
    // code below is set in time.
    if (m_loop)
        m_loop->quit();
    const int rejected = static_cast<int>(m_inputs.rejected.size());
    // A stop signal outranks everything, then any error or rejected path: three files done and one
    // rejected path give EXIT_FAILED.
    if (m_stop_signal)
        m_exit_code = m_stop_signal == SIGTERM ? EXIT_TERMINATED : EXIT_INTERRUPTED;
    else if (errored > 0 || rejected > 0)
        m_exit_code = EXIT_FAILED;
    else
        m_exit_code = EXIT_OK;

    if (m_options.json) {
        QJsonObject event = json_events::all_done(total_saved, done, skipped, errored, rejected,
                                                  m_stop_signal != 0, m_exit_code);
        event.insert(QStringLiteral("already_done"), m_already_done);
        emit_json(event);
        return;
    }
    m_display->release_line();
    for (const QString &line : summary_lines(total_saved, done, skipped, errored))
        m_display->line(line);
}

QStringList BatchRun::summary_lines(qint64 total_saved, int done, int skipped, int errored) const
{
    // Starts with an empty line, leaving a gap before the summary.
    QStringList lines{QString()};
    const int rejected = static_cast<int>(m_inputs.rejected.size());
    // A stop before any file finished replaces the headline and its details.
    if (m_stop_signal && done + skipped + errored == 0) {
        lines.append(QStringLiteral("Stopped — no file was finished."));
    } else {
        lines.append(
            i18n::shown(run_report::headline(run_report::Tally{total_saved, done, skipped, errored, m_already_done})));
        QStringList sub;
        if (!m_last_disposition.isEmpty())
            sub.append(i18n::shown(m_last_disposition));
        if (skipped > 0)
            sub.append(i18n::fill(i18n::tr(QStringLiteral("{n} skipped (not worth compressing)")),
                                  {{"n", QString::number(skipped)}}));
        if (errored > 0)
            sub.append(QStringLiteral("%1 had an error (see above)").arg(errored));
        if (!sub.isEmpty())
            lines.append(sub.join(QStringLiteral(" · ")));
    }
    if (m_already_done > 0)
        lines.append(QStringLiteral("%1 already done by an earlier run (use --force to redo)")
                         .arg(m_already_done));
    if (rejected > 0)
        lines.append(QStringLiteral("%1 path(s) could not be used (missing or not a video)")
                         .arg(rejected));
    // After a stop, the files still queued are counted as not processed.
    if (m_stop_signal) {
        int left = 0;
        for (const jobs::FileJob &j : m_session.snapshot())
            left += j.status == jobs::FileStatus::QUEUED ? 1 : 0;
        if (left > 0)
            lines.append(QStringLiteral("Stopped: %1 file(s) not processed; originals untouched.")
                             .arg(left));
    }
    // The totals come from the settings store that on_file_done feeds through add_savings, and the
    // template's noun follows the count.
    const qint64 files = m_store.total_files();
    if (files > 0) {
        const QString tmpl =
            files == 1 ? i18n::tr(QStringLiteral("💾 Total space saved: {size} across {count} video"))
                       : i18n::tr(QStringLiteral("💾 Total space saved: {size} across {count} videos"));
        lines.append(i18n::fill(
            tmpl, {{"size", jobs::human_size(m_store.total_saved_bytes())}, {"count", QString::number(files)}}));
    }
    return lines;
}

void BatchRun::on_log(jobs::LogLevel level, const Message &line)
{
    // JSON keeps friendly lines always and other levels only with --verbose; the display gets
    // every line together with its level.
    if (m_options.json) {
        if (level == worker::LOG_FRIENDLY || m_options.verbose)
            emit_json(json_events::log(level, line.english()));
        return;
    }
    m_display->log(level, i18n::shown(line));
}

void BatchRun::on_paused(bool paused)
{
    if (m_options.json)
        emit_json(json_events::paused(paused));
    else
        m_display->paused(paused);
}

void BatchRun::on_stop(int signal_number)
{
    // On the first stop while watching, the folder is disarmed so no new file is taken. With no
    // batch running, the signal is recorded and watching ends at once; with a batch running, that
    // batch is stopped like any run below.
    if (watching() && !m_stop_signal) {
        m_watch->disarm();
        if (!m_session.is_running()) {
            m_stop_signal = signal_number;
            finish_watch();
            return;
        }
    }
    // There is nothing to stop when no run is going.
    if (!m_session.is_running())
        return;
    // A repeated signal only reports that stopping is already under way.
    if (m_stop_signal) {
        say(QStringLiteral("Still stopping — waiting for the current step to end…"));
        return;
    }
    m_stop_signal = signal_number;
    say(QStringLiteral("Stopping… the current file's partial output is removed; originals are "
                       "untouched."));
    // A pending question is cancelled: the notifier goes and the job is cleared, so a late reply
    // is ignored. The session then stops.
    m_stdin.reset();
    m_question_job = 0;
    m_session.stop();
}

void BatchRun::on_pause()
{
    // Ignored once a stop has begun; resuming is always passed on.
    if (!m_stop_signal)
        m_session.pause();
}

void BatchRun::on_resume()
{
    m_session.resume();
}

} // namespace duvudado::cli
