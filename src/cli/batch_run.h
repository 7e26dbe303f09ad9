#pragma once

#include "cli/inputs.h"
#include "cli/options.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_session.h"

#include <QObject>
#include <QSet>

#include <cstdio>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace duvudado::settings {
class AppSettings;
}

namespace duvudado::watch {
class WatchFolder;
}

class QEventLoop;

// One run of the command line over the collected videos: a run session as
// the window has one, with its reports shown on the terminal (or as JSON
// lines) instead of in the window. With --watch it instead runs until
// stopped, the session feeding the videos that the watch folder reports into
// one run after another. A batch saves its queue as it goes, so --resume can
// finish it after a crash.
namespace duvudado::cli {

class ControlSignals;
class HumanDisplay;

class BatchRun : public QObject
{
    Q_OBJECT

public:
    BatchRun(const CliOptions &options, const jobs::JobSettings &settings, const Inputs &inputs,
             settings::AppSettings &store, ControlSignals &control, bool can_prompt,
             QObject *parent = nullptr);
    ~BatchRun() override;
    Q_DISABLE_COPY_MOVE(BatchRun)

    // Reports the rejected paths, runs the worker over the videos until it
    // ends and returns the exit status. With --watch: watches until stopped.
    int exec();

    // Finishes this interrupted batch (read from `path`) instead of the
    // inputs; the old queue file goes once the new one is written.
    void resume_from(const run::SavedQueue &queue, const QString &path);

private:
    bool watching() const { return m_watch != nullptr; }
    int exec_watch();
    void connect_session();
    void on_jobs_added(const QList<qint64> &ids);
    void on_run_finished(qint64 total_saved, int done, int skipped, int errored, bool stopped);
    void report_already_done(const jobs::FileJob &job, const QString &output);
    void on_watch_state();
    void on_watch_log(jobs::LogLevel level, const Message &line);
    void on_watch_moved(const QString &source, const QString &destination);
    void finish_watch(); // ends the event loop once no worker is left

    void emit_json(const QJsonObject &event);
    void say(const QString &text); // a line for a person (not in JSON mode)
    QString path_of(qint64 job) const;

    // The events carry the English of the run's words; a person reads them
    // in the active language.
    void on_phase(qint64 job, const Message &text);
    void on_progress(qint64 job, double fraction, const Message &eta, const Message &size);
    void on_status(qint64 job, jobs::FileStatus status, const Message &message);
    void on_decision(qint64 job, const Message &question);
    void on_file_done(qint64 job, qint64 saved, const QString &output, const Message &disposition);
    void on_log(jobs::LogLevel level, const Message &line);
    void on_paused(bool paused);
    void on_stop(int signal_number);
    void on_pause();
    void on_resume();
    void read_answer();
    void answer(bool proceed);

    // The window's done view, as lines.
    QStringList summary_lines(qint64 total_saved, int done, int skipped, int errored) const;

    const CliOptions m_options;
    const jobs::JobSettings m_settings;
    const Inputs m_inputs;
    settings::AppSettings &m_store;
    ControlSignals &m_signals;
    const bool m_can_prompt;
    std::FILE *m_question_out;

    run::RunSession m_session;
    std::optional<run::SavedQueue> m_resume;
    QString m_resume_path;
    std::unique_ptr<HumanDisplay> m_display;

    std::unique_ptr<QSocketNotifier> m_stdin;
    QByteArray m_answer_buffer;
    qint64 m_question_job = 0;
    Message m_question;

    int m_stop_signal = 0;
    Message m_last_disposition;
    int m_exit_code = EXIT_OK;
    // Sources an earlier run already did: left alone, or (--force) redone
    // without counting them in the lifetime totals again.
    int m_already_done = 0;
    QSet<qint64> m_counted_before;

    // Watch mode.
    std::unique_ptr<watch::WatchFolder> m_watch;
    QEventLoop *m_loop = nullptr;
    bool m_watch_failed = false;
    qint64 m_session_saved = 0;
    int m_session_done = 0;
    int m_session_skipped = 0;
    int m_session_errored = 0;
};

} // namespace duvudado::cli
