#pragma once

// Drives a real GlonchWorker from the test's event loop: a shared job list
// and lock as the window holds them, every signal recorded by a QSignalSpy,
// answers to questions given from the event loop as the window would.

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <map>
#include <string>
#include <memory>
#include <optional>

namespace harness {

using duvudado::jobs::FileJob;
using duvudado::jobs::FileStatus;
using duvudado::jobs::JobSettings;
using duvudado::worker::GlonchWorker;
using duvudado::worker::JobList;
using duvudado::worker::JobPtr;

struct StatusEvent
{
    qint64 id;
    QString status;
    QString message;
};

struct FileDone
{
    qint64 id;
    qint64 saved;
    QString path;
    QString disposition;
};

// One progress report with the phase shown when it came.
struct ProgressEvent
{
    QString phase;
    double fraction = 0.0;
    QString time_text;
};

struct AllDone
{
    qint64 saved = 0;
    int done = 0;
    int skipped = 0;
    int errored = 0;
};

// The worker's signals, passed on in the test's thread. The worker emits from
// its own thread and QSignalSpy records where a signal is emitted, so the
// spies listen here, where the queued connections deliver.
class WorkerEcho : public QObject
{
    Q_OBJECT

public:
    explicit WorkerEcho(GlonchWorker *worker)
    {
        connect(worker, &GlonchWorker::sig_phase, this, &WorkerEcho::sig_phase);
        connect(worker, &GlonchWorker::sig_progress, this, &WorkerEcho::sig_progress);
        connect(worker, &GlonchWorker::sig_status, this, &WorkerEcho::sig_status);
        connect(worker, &GlonchWorker::sig_decision_needed, this, &WorkerEcho::sig_decision_needed);
        connect(worker, &GlonchWorker::sig_file_done, this, &WorkerEcho::sig_file_done);
        connect(worker, &GlonchWorker::sig_all_done, this, &WorkerEcho::sig_all_done);
        connect(worker, &GlonchWorker::sig_log, this, &WorkerEcho::sig_log);
        connect(worker, &GlonchWorker::sig_paused, this, &WorkerEcho::sig_paused);
    }

signals:
    void sig_phase(qint64 job_id, const QString &text);
    void sig_progress(qint64 job_id, double fraction, const QString &time_text, const QString &size_text);
    void sig_status(qint64 job_id, const QString &status, const QString &message);
    void sig_decision_needed(qint64 job_id, const QString &question);
    void sig_file_done(qint64 job_id, qint64 saved_bytes, const QString &output_path, const QString &disposition);
    void sig_all_done(qint64 total_saved, int done, int skipped, int errored);
    void sig_log(const QString &level, const QString &line);
    void sig_paused(bool paused);
};

class Run
{
public:
    JobList jobs;
    QMutex lock;
    std::unique_ptr<GlonchWorker> worker;
    std::unique_ptr<WorkerEcho> echo;
    // Called (on the test's thread) for each question; the answer is sent back.
    std::function<std::optional<bool>(qint64, const QString &)> answer;

    JobPtr add(const QString &path, FileStatus status = FileStatus::QUEUED)
    {
        auto job = std::make_shared<FileJob>(path);
        job->status = status;
        QMutexLocker locker(&lock);
        jobs << job;
        return job;
    }

    // The worker with its signals recorded, not started yet: a test can act
    // on it (pause it, say) before its thread runs.
    void prepare(const JobSettings &settings, bool testMode = false)
    {
        worker = std::make_unique<GlonchWorker>(jobs, lock, settings, testMode);
        echo = std::make_unique<WorkerEcho>(worker.get());
        WorkerEcho *e = echo.get();
        m_spies.clear();
        m_spies.emplace("status", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_status));
        m_spies.emplace("file_done", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_file_done));
        m_spies.emplace("all_done", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_all_done));
        m_spies.emplace("log", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_log));
        m_spies.emplace("phase", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_phase));
        m_spies.emplace("progress", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_progress));
        m_spies.emplace("paused", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_paused));
        m_spies.emplace("question", std::make_unique<QSignalSpy>(e, &WorkerEcho::sig_decision_needed));
        m_timeline.clear();
        m_shownPhase.clear();
        QObject::connect(e, &WorkerEcho::sig_phase, e, [this](qint64, const QString &text) { m_shownPhase = text; });
        QObject::connect(e, &WorkerEcho::sig_progress, e,
                         [this](qint64, double fraction, const QString &time_text, const QString &) {
                             m_timeline << ProgressEvent{m_shownPhase, fraction, time_text};
                         });
        // The window's part: answer each question as it comes.
        GlonchWorker *w = worker.get();
        QObject::connect(e, &WorkerEcho::sig_decision_needed, e, [this, w](qint64 id, const QString &q) {
            if (answer) {
                if (const auto a = answer(id, q))
                    w->answer_decision(*a);
            }
        });
    }

    void start(const JobSettings &settings, bool testMode = false)
    {
        prepare(settings, testMode);
        worker->start();
    }

    // Runs the event loop until the run has ended (signal delivered and the
    // thread gone).
    bool finish(int timeoutMs = 120000)
    {
        const bool ended =
            QTest::qWaitFor([this] { return all().has_value() && !worker->isRunning(); }, timeoutMs);
        QCoreApplication::processEvents();
        return ended && all().has_value();
    }

    // ---- What the worker reported so far, in order ----

    QList<StatusEvent> statuses() const
    {
        QList<StatusEvent> out;
        for (const QList<QVariant> &a : spy("status"))
            out << StatusEvent{a.at(0).toLongLong(), a.at(1).toString(), a.at(2).toString()};
        return out;
    }

    QList<FileDone> files() const
    {
        QList<FileDone> out;
        for (const QList<QVariant> &a : spy("file_done"))
            out << FileDone{a.at(0).toLongLong(), a.at(1).toLongLong(), a.at(2).toString(), a.at(3).toString()};
        return out;
    }

    std::optional<AllDone> all() const
    {
        const QSignalSpy &done = spy("all_done");
        if (done.isEmpty())
            return std::nullopt;
        const QList<QVariant> &a = done.last();
        return AllDone{a.at(0).toLongLong(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt()};
    }

    QStringList friendly() const { return logLines(true); }
    QStringList technical() const { return logLines(false); }

    QStringList phases() const
    {
        QStringList out;
        for (const QList<QVariant> &a : spy("phase"))
            out << a.at(1).toString();
        return out;
    }

    QList<QPair<qint64, QString>> questions() const
    {
        QList<QPair<qint64, QString>> out;
        for (const QList<QVariant> &a : spy("question"))
            out << qMakePair(a.at(0).toLongLong(), a.at(1).toString());
        return out;
    }

    QList<bool> pausedSignals() const
    {
        QList<bool> out;
        for (const QList<QVariant> &a : spy("paused"))
            out << a.at(0).toBool();
        return out;
    }

    // Progress fractions of every job, or of one.
    QList<double> fractions(std::optional<qint64> id = std::nullopt) const
    {
        QList<double> out;
        for (const QList<QVariant> &a : spy("progress"))
            if (!id || a.at(0).toLongLong() == *id)
                out << a.at(1).toDouble();
        return out;
    }

    // Every progress report in order, with the phase it was shown under.
    const QList<ProgressEvent> &timeline() const { return m_timeline; }

    QList<StatusEvent> statusesOf(qint64 id) const
    {
        QList<StatusEvent> out;
        for (const StatusEvent &e : statuses())
            if (e.id == id)
                out << e;
        return out;
    }

    std::optional<StatusEvent> lastStatus(qint64 id) const
    {
        const auto list = statusesOf(id);
        if (list.isEmpty())
            return std::nullopt;
        return list.last();
    }

    FileStatus statusOf(const JobPtr &job)
    {
        QMutexLocker locker(&lock);
        return job->status;
    }

    QString messageOf(const JobPtr &job)
    {
        QMutexLocker locker(&lock);
        return job->message;
    }

    QString allLog() const { return (friendly() + technical()).join(QLatin1Char('\n')); }

private:
    const QSignalSpy &spy(const char *name) const { return *m_spies.at(name); }

    QStringList logLines(bool friendlyLevel) const
    {
        QStringList out;
        for (const QList<QVariant> &a : spy("log"))
            if ((a.at(0).toString() == duvudado::worker::LOG_FRIENDLY) == friendlyLevel)
                out << a.at(1).toString();
        return out;
    }

    std::map<std::string, std::unique_ptr<QSignalSpy>> m_spies;
    QList<ProgressEvent> m_timeline;
    QString m_shownPhase;
};

// Every file under `folder`, relative, sorted.
inline QStringList listing(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    out.sort();
    return out;
}

// Names a run must never leave behind: analysis folders, pass logs and
// Replace mode's temporary outputs.
inline QStringList leftovers(const QStringList &entries)
{
    QStringList bad;
    for (const QString &entry : entries) {
        const QString name = QFileInfo(entry).fileName();
        if (name.startsWith(QLatin1String("glonch_ladder_")) || name.startsWith(QLatin1String("glonch_sizetgt_"))
            || name.startsWith(QLatin1String("glonch_whole_"))
            || name.startsWith(QLatin1String("glonch2p_")) || name.contains(QLatin1String(".glonching-tmp")))
            bad << entry;
    }
    return bad;
}

// History entries newest first, with the given name.
inline QList<QJsonObject> historyOf(const QString &name)
{
    QList<QJsonObject> out;
    for (const QJsonObject &e : duvudado::history::entries())
        if (e.value(QStringLiteral("name")).toString() == name)
            out << e;
    return out;
}

} // namespace harness
