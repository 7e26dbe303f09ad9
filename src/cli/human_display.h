#pragma once

#include "duvudado/engine/jobs.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <optional>

// What a person sees while `duvudado` runs. On a terminal the file being
// worked on has one live line (progress bar, percentage, phase, time left,
// size so far) that is redrawn in place and replaced by the file's result
// when it ends; elsewhere (a pipe, a log file) everything is written as plain
// lines, progress in steps of ten per cent. The live line also carries the
// whole batch's time left, as the run session works it out.
namespace duvudado::cli {

class HumanDisplay : public QObject
{
    Q_OBJECT

public:
    // Asked at each redraw: the batch's seconds left, when known.
    using TimeLeft = std::function<std::optional<double>()>;

    HumanDisplay(std::FILE *out, bool live, bool verbose, QObject *parent = nullptr, TimeLeft time_left = {});
    ~HumanDisplay() override;
    Q_DISABLE_COPY_MOVE(HumanDisplay)

    // The display name of a job, for every later line about it.
    void add_job(qint64 job, const QString &name);

    void phase(qint64 job, const QString &text);
    void progress(qint64 job, double fraction, const QString &eta, const QString &size);
    void status(qint64 job, jobs::FileStatus status, const QString &message);
    void file_done(qint64 job, qint64 saved, const QString &output, const QString &disposition);
    void log(jobs::LogLevel level, const QString &text);
    void paused(bool paused);
    // A line of its own (warnings, notes, the summary), kept above the live line.
    void line(const QString &text);
    // Clears the live line so that something else (a question) may use the
    // terminal; the next report draws it again.
    void release_line();

    // The text of a progress bar of `width` cells for a fraction (below 0:
    // busy, drawn as a block moving with `tick`).
    static QString bar(double fraction, int width, int tick);

private:
    struct Live
    {
        qint64 job = 0;
        QString phase;
        double fraction = -1.0;
        QString eta;
        QString size;
        int plain_step = -1; // last ten-per-cent step printed in plain mode
    };

    void redraw();
    void write_raw(const QString &text);
    QString name_of(qint64 job) const;
    Live &live_for(qint64 job);
    int terminal_width() const;

    std::FILE *m_out;
    bool m_live;
    bool m_verbose;
    bool m_drawn = false; // a live line is on screen
    bool m_paused = false;
    int m_tick = 0;
    Live m_current;
    QHash<qint64, QString> m_names;
    TimeLeft m_time_left;
    QHash<qint64, QString> m_done_messages;
    QTimer m_spinner;
    QElapsedTimer m_last_draw;
};

} // namespace duvudado::cli
