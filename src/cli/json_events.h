#pragma once

#include "cli/shard.h"
#include "duvudado/engine/jobs.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// The machine-readable event stream of `duvudado --json`: one JSON object per
// line on standard output, one per worker report, each naming its kind in
// "event".
namespace duvudado::cli::json_events {

// The object as one compact line, ending in a line break.
QByteArray line(const QJsonObject &event);

QJsonObject phase(qint64 job, const QString &path, const QString &text);
QJsonObject progress(qint64 job, const QString &path, double fraction, const QString &eta,
                     const QString &size);
QJsonObject status(qint64 job, const QString &path, const QString &status,
                   const QString &message);
// `answer` is "skip" or "proceed".
QJsonObject decision(qint64 job, const QString &path, const QString &question,
                     const QString &answer);
QJsonObject file_done(qint64 job, const QString &path, qint64 saved_bytes,
                      const QString &output, const QString &disposition);
QJsonObject all_done(qint64 saved_bytes, int done, int skipped, int errored, int rejected,
                     bool stopped, int exit_code);
QJsonObject log(jobs::LogLevel level, const QString &text);
QJsonObject paused(bool paused);
// A path given on the command line that is not used: `reason` is
// "not_found" or "not_video".
QJsonObject rejected(const QString &path, const QString &reason, const QString &message);

// A report of the watch folder: `action` is "armed", "queued", "moved",
// "stopped" or "log"; `fields` adds what the action is about.
QJsonObject watch(const QString &action, const QJsonObject &fields = {});
// The end of one run of the worker while watching (the session ends with
// all_done).
QJsonObject batch_done(qint64 saved_bytes, int done, int skipped, int errored);

// The shard a run takes: `index` of `count`, `source` (the option or the
// scheduler's variable), `origin` (how it was read), `taken` of `found`
// videos. As an event it is the first line of a sharded run.
QJsonObject shard_fields(const shard::Selection &selection, int taken, int found);
QJsonObject shard(const shard::Selection &selection, int taken, int found);

// Every field of the run's settings, under its own name.
QJsonObject settings(const jobs::JobSettings &s);

} // namespace duvudado::cli::json_events
