#pragma once

// Drives a real run through a RunSession from the test's event loop, as the
// window does: every signal recorded by a QSignalSpy, answers to questions
// given from the event loop by a script.

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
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
using duvudado::run::RunSession;
using duvudado::worker::JobList;
using duvudado::worker::JobPtr;

struct StatusEvent
{
    qint64 id;
    QString status; // the member name, as the tests compare it
    QString message; // English, as stored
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
    bool stopped = false;
};

class Run
{
public:
    RunSession session;
    // Called (on the test's thread) for each question; the answer is sent back.
    std::function<std::optional<bool>(qint64, const QString &)> answer;

    Run()
    {
        RunSession *s = &session;
        m_spies.emplace("status", std::make_unique<QSignalSpy>(s, &RunSession::statusChanged));
        m_spies.emplace("file_done", std::make_unique<QSignalSpy>(s, &RunSession::fileDone));
        m_spies.emplace("all_done", std::make_unique<QSignalSpy>(s, &RunSession::runFinished));
        m_spies.emplace("log", std::make_unique<QSignalSpy>(s, &RunSession::logLine));
        m_spies.emplace("phase", std::make_unique<QSignalSpy>(s, &RunSession::phaseChanged));
        m_spies.emplace("progress", std::make_unique<QSignalSpy>(s, &RunSession::progressChanged));
        m_spies.emplace("paused", std::make_unique<QSignalSpy>(s, &RunSession::pausedChanged));
        m_spies.emplace("question", std::make_unique<QSignalSpy>(s, &RunSession::decisionNeeded));
        QObject::connect(s, &RunSession::phaseChanged, s,
                         [this](qint64, const duvudado::Message &text) { m_shownPhase = text.english(); });
        QObject::connect(s, &RunSession::progressChanged, s,
                         [this](qint64, double fraction, const duvudado::Message &time_text, const duvudado::Message &) {
                             m_timeline << ProgressEvent{m_shownPhase, fraction, time_text.english()};
                         });
        // The front end's part: answer each question as it comes.
        QObject::connect(s, &RunSession::decisionNeeded, s, [this](qint64 id, const duvudado::Message &q) {
            if (answer) {
                if (const auto a = answer(id, q.english()))
                    session.answer(id, *a);
            }
        });
    }

    // A job with this status, listed as it is (the same file may be listed twice).
    JobPtr add(const QString &path, FileStatus status = FileStatus::QUEUED)
    {
        auto job = std::make_shared<FileJob>(path);
        job->status = status;
        session.add_jobs({job});
        return job;
    }

    // Starts the run; `paused` holds it before the first file until resumed.
    void start(const JobSettings &settings, bool testMode = false, bool paused = false)
    {
        duvudado::run::RunRequest request{settings, testMode, paused};
        QVERIFY(session.start(request));
    }

    // Runs the event loop until the run has ended.
    bool finish(int timeoutMs = 120000)
    {
        const bool ended = QTest::qWaitFor([this] { return all().has_value() && !session.is_running(); }, timeoutMs);
        QCoreApplication::processEvents();
        return ended && all().has_value();
    }

    // ---- What the worker reported so far, in order ----

    QList<StatusEvent> statuses() const
    {
        QList<StatusEvent> out;
        for (const QList<QVariant> &a : spy("status"))
            out << StatusEvent{a.at(0).toLongLong(), duvudado::jobs::status_name(a.at(1).value<FileStatus>()),
                               a.at(2).toString()};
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
        return AllDone{a.at(0).toLongLong(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt(), a.at(4).toBool()};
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

    // Read under the session's lock; a job no longer listed reads as it was left.
    FileJob fieldsOf(const JobPtr &job) const
    {
        if (const std::optional<FileJob> listed = session.copy_of(job->id))
            return *listed;
        return *job;
    }
    FileStatus statusOf(const JobPtr &job) const { return fieldsOf(job).status; }
    QString messageOf(const JobPtr &job) const { return fieldsOf(job).message.english(); }

    QString allLog() const { return (friendly() + technical()).join(QLatin1Char('\n')); }

private:
    const QSignalSpy &spy(const char *name) const { return *m_spies.at(name); }

    QStringList logLines(bool friendlyLevel) const
    {
        QStringList out;
        for (const QList<QVariant> &a : spy("log"))
            if ((a.at(0).value<duvudado::jobs::LogLevel>() == duvudado::worker::LOG_FRIENDLY) == friendlyLevel)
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
