#include "cli/batch_run.h"

#include "cli/human_display.h"
#include "cli/interrupts.h"
#include "cli/json_events.h"

#include "duvudado/i18n.h"
#include "duvudado/settings.h"

#include <QEventLoop>
#include <QFileInfo>
#include <QSocketNotifier>

#include <csignal>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace duvudado::cli {


namespace {

bool is_terminal(std::FILE *stream)
{
#ifdef Q_OS_WIN
    return _isatty(_fileno(stream)) != 0;
#else
    return ::isatty(::fileno(stream)) != 0;
#endif
}

QString fill(QString text, const char *key, const QString &value)
{
    return text.replace(QLatin1Char('{') + QLatin1String(key) + QLatin1Char('}'), value);
}

void write_out(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

BatchRun::BatchRun(const CliOptions &options, const jobs::JobSettings &settings,
                   const Inputs &inputs, settings::AppSettings &store, ControlSignals &control,
                   bool can_prompt, QObject *parent)
    : QObject(parent), m_options(options), m_settings(settings), m_inputs(inputs),
      m_store(store), m_signals(control), m_can_prompt(can_prompt)
{
    const bool live = !options.json && is_terminal(stdout);
    // The question goes where a person reads it: the terminal's standard
    // output, unless that carries JSON or goes to a file.
    m_question_out = live ? stdout : stderr;
    if (!options.json)
        m_display = std::make_unique<HumanDisplay>(stdout, live, options.verbose);
}

BatchRun::~BatchRun()
{
    if (m_worker && m_worker->isRunning()) {
        m_worker->cancel();
        m_worker->wait();
    }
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

QString BatchRun::path_of(qint64 job) const
{
    for (const worker::JobPtr &j : m_jobs)
        if (j->id == job)
            return j->path;
    return {};
}

int BatchRun::exec()
{
    for (const RejectedPath &r : m_inputs.rejected) {
        if (m_options.json)
            emit_json(json_events::rejected(r.path, r.reason, r.message));
        else
            say(QStringLiteral("✗ ") + r.message);
    }
    if (m_inputs.videos.isEmpty()) {
        const int code = m_inputs.rejected.isEmpty() ? EXIT_OK : EXIT_FAILED;
        if (m_options.json)
            emit_json(json_events::all_done(0, 0, 0, 0, static_cast<int>(m_inputs.rejected.size()),
                                            false, code));
        else
            say(i18n::tr(QStringLiteral("No video files found.")));
        return code;
    }

    for (const QString &path : m_inputs.videos) {
        auto job = std::make_shared<jobs::FileJob>(path);
        job->status = jobs::FileStatus::QUEUED;
        if (m_display)
            m_display->add_job(job->id, job->name());
        m_jobs.append(job);
    }

    if (m_options.test_mode)
        on_log(worker::LOG_FRIENDLY,
               i18n::tr(QStringLiteral("Test mode is ON — every quality level will be rendered with and "
                                 "without extra effort, and a testmode_log.txt will be written.")));

    m_worker = std::make_unique<worker::GlonchWorker>(m_jobs, m_jobs_lock, m_settings,
                                                       m_options.test_mode);
    using W = worker::GlonchWorker;
    connect(m_worker.get(), &W::sig_phase, this, &BatchRun::on_phase, Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_progress, this, &BatchRun::on_progress, Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_status, this, &BatchRun::on_status, Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_decision_needed, this, &BatchRun::on_decision,
            Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_file_done, this, &BatchRun::on_file_done,
            Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_all_done, this, &BatchRun::on_all_done, Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_log, this, &BatchRun::on_log, Qt::QueuedConnection);
    connect(m_worker.get(), &W::sig_paused, this, &BatchRun::on_paused, Qt::QueuedConnection);
    connect(&m_signals, &ControlSignals::stopRequested, this, &BatchRun::on_stop);
    connect(&m_signals, &ControlSignals::pauseRequested, this, &BatchRun::on_pause);
    connect(&m_signals, &ControlSignals::resumeRequested, this, &BatchRun::on_resume);

    QEventLoop loop;
    // Queued, so it comes after the worker's last report (sig_all_done).
    connect(m_worker.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    m_worker->start();
    loop.exec();
    m_worker->wait();
    return m_exit_code;
}

void BatchRun::on_phase(qint64 job, const QString &text)
{
    // As in the window: an advanced run shows the plain words, not the
    // quality label of a level it does not use.
    QString shown = text;
    if (m_settings.advanced && text.startsWith(QLatin1String("Glonching your video")))
        shown = i18n::tr(QStringLiteral("Glonching your video"));
    if (m_options.json)
        emit_json(json_events::phase(job, path_of(job), shown));
    else
        m_display->phase(job, shown);
}

void BatchRun::on_progress(qint64 job, double fraction, const QString &eta, const QString &size)
{
    if (m_options.json)
        emit_json(json_events::progress(job, path_of(job), fraction, eta, size));
    else
        m_display->progress(job, fraction, eta, size);
}

void BatchRun::on_status(qint64 job, const QString &status, const QString &message)
{
    if (m_options.json)
        emit_json(json_events::status(job, path_of(job), status, message));
    else
        m_display->status(job, status, message);
}

void BatchRun::on_decision(qint64 job, const QString &question)
{
    m_question_job = job;
    m_question = question;
    if (!m_can_prompt || m_stop_signal) {
        answer(false);
        return;
    }
    if (m_display)
        m_display->release_line();
    const QString text = QStringLiteral("\n") + i18n::tr(QStringLiteral("Not worth compressing?")) +
                         QLatin1Char('\n') + question + QLatin1Char('\n') +
                         QStringLiteral("  1) ") + i18n::tr(QStringLiteral("Skip this file")) +
                         QLatin1Char('\n') + QStringLiteral("  2) ") +
                         i18n::tr(QStringLiteral("Glonch anyway")) + QLatin1Char('\n') +
                         QStringLiteral("[1/2, default 1]: ");
    write_out(m_question_out, text.toUtf8());
    m_answer_buffer.clear();
    m_stdin = std::make_unique<QSocketNotifier>(0, QSocketNotifier::Read);
    connect(m_stdin.get(), &QSocketNotifier::activated, this, &BatchRun::read_answer);
}

void BatchRun::read_answer()
{
#ifndef Q_OS_WIN
    char buf[256];
    const auto n = ::read(0, buf, sizeof buf);
    if (n > 0) {
        m_answer_buffer.append(buf, n);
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
    m_stdin.reset();
    const qint64 job = m_question_job;
    m_question_job = 0;
    if (!job)
        return;
    if (m_options.json)
        emit_json(json_events::decision(job, path_of(job), m_question,
                                        proceed ? QStringLiteral("proceed")
                                                : QStringLiteral("skip")));
    if (m_worker)
        m_worker->answer_decision(proceed);
}

void BatchRun::on_file_done(qint64 job, qint64 saved, const QString &output,
                            const QString &disposition)
{
    // Like the window: every finished file counts, a test-mode file with 0.
    m_store.add_savings(saved);
    m_last_disposition = disposition;
    if (m_options.json)
        emit_json(json_events::file_done(job, path_of(job), saved, output, disposition));
    else
        m_display->file_done(job, saved, output, disposition);
}

void BatchRun::on_all_done(qint64 total_saved, int done, int skipped, int errored)
{
    const int rejected = static_cast<int>(m_inputs.rejected.size());
    if (m_stop_signal)
        m_exit_code = m_stop_signal == SIGTERM ? EXIT_TERMINATED : EXIT_INTERRUPTED;
    else if (errored > 0 || rejected > 0)
        m_exit_code = EXIT_FAILED;
    else
        m_exit_code = EXIT_OK;

    if (m_options.json) {
        emit_json(json_events::all_done(total_saved, done, skipped, errored, rejected,
                                        m_stop_signal != 0, m_exit_code));
        return;
    }
    m_display->release_line();
    for (const QString &line : summary_lines(total_saved, done, skipped, errored))
        m_display->line(line);
}

QStringList BatchRun::summary_lines(qint64 total_saved, int done, int skipped, int errored) const
{
    QStringList lines{QString()};
    const int rejected = static_cast<int>(m_inputs.rejected.size());
    if (m_stop_signal && done + skipped + errored == 0) {
        lines.append(QStringLiteral("Stopped — no file was finished."));
    } else {
        if (done == 1)
            lines.append(fill(fill(i18n::tr(QStringLiteral("All done! You saved {size} across {n} "
                                                     "video. 🎉")),
                                   "size", jobs::human_size(total_saved)),
                              "n", QString::number(done)));
        else if (done > 1)
            lines.append(fill(fill(i18n::tr(QStringLiteral("All done! You saved {size} across {n} "
                                                     "videos. 🎉")),
                                   "size", jobs::human_size(total_saved)),
                              "n", QString::number(done)));
        else
            lines.append(i18n::tr(QStringLiteral("Finished — no videos were glonched.")));
        QStringList sub;
        if (!m_last_disposition.isEmpty())
            sub.append(m_last_disposition);
        if (skipped > 0)
            sub.append(fill(i18n::tr(QStringLiteral("{n} skipped (not worth compressing)")), "n",
                            QString::number(skipped)));
        if (errored > 0)
            sub.append(QStringLiteral("%1 had an error (see above)").arg(errored));
        if (!sub.isEmpty())
            lines.append(sub.join(QStringLiteral(" · ")));
    }
    if (rejected > 0)
        lines.append(QStringLiteral("%1 path(s) could not be used (missing or not a video)")
                         .arg(rejected));
    if (m_stop_signal) {
        int left = 0;
        {
            QMutexLocker locker(const_cast<QMutex *>(&m_jobs_lock));
            for (const worker::JobPtr &j : m_jobs)
                left += j->status == jobs::FileStatus::QUEUED ? 1 : 0;
        }
        if (left > 0)
            lines.append(QStringLiteral("Stopped: %1 file(s) not processed; originals untouched.")
                             .arg(left));
    }
    const qint64 files = m_store.total_files();
    if (files > 0) {
        const QString tmpl =
            files == 1 ? i18n::tr(QStringLiteral("💾 Total space saved: {size} across {count} video"))
                       : i18n::tr(QStringLiteral("💾 Total space saved: {size} across {count} videos"));
        lines.append(fill(fill(tmpl, "size", jobs::human_size(m_store.total_saved_bytes())),
                          "count", QString::number(files)));
    }
    return lines;
}

void BatchRun::on_log(const QString &level, const QString &line)
{
    if (m_options.json) {
        if (level == worker::LOG_FRIENDLY || m_options.verbose)
            emit_json(json_events::log(level, line));
        return;
    }
    m_display->log(level, line);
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
    if (!m_worker)
        return;
    if (m_stop_signal) {
        say(QStringLiteral("Still stopping — waiting for the current step to end…"));
        return;
    }
    m_stop_signal = signal_number;
    say(QStringLiteral("Stopping… the current file's partial output is removed; originals are "
                       "untouched."));
    m_stdin.reset();
    m_question_job = 0;
    m_worker->cancel();
}

void BatchRun::on_pause()
{
    if (m_worker && !m_stop_signal)
        m_worker->pause();
}

void BatchRun::on_resume()
{
    if (m_worker)
        m_worker->resume_pause();
}

} // namespace duvudado::cli
