#pragma once

// Drives a real GlonchWorker from the test's event loop: a shared job list
// and lock as the window holds them, every signal recorded, answers to
// questions given from the event loop as the window would.

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <functional>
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

struct AllDone
{
    qint64 saved = 0;
    int done = 0;
    int skipped = 0;
    int errored = 0;
};

class Run
{
public:
    JobList jobs;
    QMutex lock;
    std::unique_ptr<GlonchWorker> worker;

    QList<StatusEvent> statuses;
    QList<FileDone> files;
    std::optional<AllDone> all;
    QStringList friendly;
    QStringList technical;
    QStringList phases;
    QList<QPair<qint64, QString>> questions;
    QList<bool> pausedSignals;
    QList<double> fractions;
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

    void start(const JobSettings &settings, bool testMode = false)
    {
        worker = std::make_unique<GlonchWorker>(jobs, lock, settings, testMode);
        GlonchWorker *w = worker.get();
        QObject::connect(w, &GlonchWorker::sig_status, w,
                         [this](qint64 id, const QString &s, const QString &m) { statuses << StatusEvent{id, s, m}; });
        QObject::connect(w, &GlonchWorker::sig_file_done, w,
                         [this](qint64 id, qint64 saved, const QString &p, const QString &d) {
                             files << FileDone{id, saved, p, d};
                         });
        QObject::connect(w, &GlonchWorker::sig_all_done, w,
                         [this](qint64 saved, int d, int s, int e) { all = AllDone{saved, d, s, e}; });
        QObject::connect(w, &GlonchWorker::sig_log, w, [this](const QString &level, const QString &line) {
            (level == duvudado::worker::LOG_FRIENDLY ? friendly : technical) << line;
        });
        QObject::connect(w, &GlonchWorker::sig_phase, w,
                         [this](qint64, const QString &text) { phases << text; });
        QObject::connect(w, &GlonchWorker::sig_progress, w,
                         [this](qint64, double f, const QString &, const QString &) { fractions << f; });
        QObject::connect(w, &GlonchWorker::sig_paused, w, [this](bool p) { pausedSignals << p; });
        QObject::connect(w, &GlonchWorker::sig_decision_needed, w, [this, w](qint64 id, const QString &q) {
            questions << qMakePair(id, q);
            if (answer) {
                if (const auto a = answer(id, q))
                    w->answer_decision(*a);
            }
        });
        w->start();
    }

    // Runs the event loop until the run has ended (signal delivered and the
    // thread gone).
    bool finish(int timeoutMs = 120000)
    {
        QElapsedTimer timer;
        timer.start();
        while ((!all || worker->isRunning()) && timer.elapsed() < timeoutMs)
            QTest::qWait(20);
        QCoreApplication::processEvents();
        return all.has_value() && !worker->isRunning();
    }

    QList<StatusEvent> statusesOf(qint64 id) const
    {
        QList<StatusEvent> out;
        for (const StatusEvent &e : statuses)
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

    QString allLog() const { return (friendly + technical).join(QLatin1Char('\n')); }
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
