/*
 * Builds the JSON objects of the machine-readable event stream and turns each into one line of
 * bytes. Per-job events start from a shared base of "event", "job" and "path" made by job_event,
 * and each builder adds its own fields. Run-wide events such as all_done, log, paused, rejected
 * and batch_done carry no job. Nothing is written here: callers pass each object to line() and
 * print the bytes. watch and shard start from a supplied or shared field set and insert "event"
 * afterwards, so that key always wins over a same-named field.
 */
#include "cli/json_events.h"

#include "duvudado/engine/run_session.h"

#include <QJsonDocument>

namespace duvudado::cli::json_events {

namespace {

QJsonObject job_event(const char *kind, qint64 job, const QString &path)
{
    // `kind` is always a literal from this file, read as Latin-1.
    return {{QStringLiteral("event"), QString::fromLatin1(kind)},
            {QStringLiteral("job"), job},
            {QStringLiteral("path"), path}};
}

} // namespace

QByteArray line(const QJsonObject &event)
{
    // Compact JSON has no line breaks inside it, so a reader can split the stream on '\n' and
    // parse each piece alone.
    return QJsonDocument(event).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject phase(qint64 job, const QString &path, const QString &text)
{
    QJsonObject o = job_event("phase", job, path);
    o.insert(QStringLiteral("text"), text);
    return o;
}

QJsonObject progress(qint64 job, const QString &path, double fraction, const QString &eta,
                     const QString &size)
{
    QJsonObject o = job_event("progress", job, path);
    // -1 stays -1: busy without a measure.
    o.insert(QStringLiteral("fraction"), fraction < 0.0 ? -1.0 : fraction);
    o.insert(QStringLiteral("eta"), eta);
    o.insert(QStringLiteral("size"), size);
    return o;
}

QJsonObject status(qint64 job, const QString &path, const QString &status,
                   const QString &message)
{
    QJsonObject o = job_event("status", job, path);
    o.insert(QStringLiteral("status"), status);
    o.insert(QStringLiteral("message"), message);
    return o;
}

QJsonObject decision(qint64 job, const QString &path, const QString &question,
                     const QString &answer)
{
    QJsonObject o = job_event("decision", job, path);
    o.insert(QStringLiteral("question"), question);
    o.insert(QStringLiteral("answer"), answer);
    return o;
}

QJsonObject file_done(qint64 job, const QString &path, qint64 saved_bytes,
                      const QString &output, const QString &disposition)
{
    QJsonObject o = job_event("file_done", job, path);
    o.insert(QStringLiteral("saved_bytes"), saved_bytes);
    o.insert(QStringLiteral("output"), output);
    o.insert(QStringLiteral("disposition"), disposition);
    return o;
}

QJsonObject all_done(qint64 saved_bytes, int done, int skipped, int errored, int rejected,
                     bool stopped, int exit_code)
{
    return {{QStringLiteral("event"), QStringLiteral("all_done")},
            {QStringLiteral("saved_bytes"), saved_bytes},
            {QStringLiteral("done"), done},
            {QStringLiteral("skipped"), skipped},
            {QStringLiteral("errored"), errored},
            {QStringLiteral("rejected"), rejected},
            {QStringLiteral("stopped"), stopped},
            {QStringLiteral("exit_code"), exit_code}};
}

QJsonObject log(jobs::LogLevel level, const QString &text)
{
    return {{QStringLiteral("event"), QStringLiteral("log")},
            {QStringLiteral("level"), jobs::name_of(level)},
            {QStringLiteral("text"), text}};
}

QJsonObject paused(bool paused)
{
    return {{QStringLiteral("event"), QStringLiteral("paused")},
            {QStringLiteral("paused"), paused}};
}

QJsonObject rejected(const QString &path, const QString &reason, const QString &message)
{
    return {{QStringLiteral("event"), QStringLiteral("rejected")},
            {QStringLiteral("path"), path},
            {QStringLiteral("reason"), reason},
            {QStringLiteral("message"), message}};
}

QJsonObject watch(const QString &action, const QJsonObject &fields)
{
    // "event" and "action" are inserted after the caller's fields, so they overwrite any keys of
    // the same names in `fields`.
    QJsonObject o = fields;
    o.insert(QStringLiteral("event"), QStringLiteral("watch"));
    o.insert(QStringLiteral("action"), action);
    return o;
}

QJsonObject batch_done(qint64 saved_bytes, int done, int skipped, int errored)
{
    return {{QStringLiteral("event"), QStringLiteral("batch_done")},
            {QStringLiteral("saved_bytes"), saved_bytes},
            {QStringLiteral("done"), done},
            {QStringLiteral("skipped"), skipped},
            {QStringLiteral("errored"), errored}};
}

QJsonObject shard_fields(const shard::Selection &selection, int taken, int found)
{
    // Shared by the shard event and the "shard" member of the dry-run object, so both show the
    // same keys.
    return {{QStringLiteral("index"), selection.shard.index},
            {QStringLiteral("count"), selection.shard.count},
            {QStringLiteral("source"), selection.source},
            {QStringLiteral("origin"), selection.origin},
            {QStringLiteral("taken"), taken},
            {QStringLiteral("found"), found}};
}

QJsonObject shard(const shard::Selection &selection, int taken, int found)
{
    // The same fields as shard_fields, plus the event name, make the first line of a sharded run.
    QJsonObject o = shard_fields(selection, taken, found);
    o.insert(QStringLiteral("event"), QStringLiteral("shard"));
    return o;
}

// Delegates to the run session's serialiser, so these keys match a saved queue's settings record.
QJsonObject settings(const jobs::JobSettings &s)
{
    // The same keys as a saved queue: one record of a run's settings.
    return run::settings_to_json(s);
}

} // namespace duvudado::cli::json_events
