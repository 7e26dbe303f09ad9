#pragma once

#include "duvudado/engine/done_records.h"
#include "duvudado/engine/jobs.h"

#include <QString>
#include <QStringList>

// Running over the same files again does nothing twice. A front end asks,
// before it queues a file, whether an earlier run already made the output
// these settings would make (already_done, done_records.h); and a folder
// scan asks here whether a file is one of our own outputs, so it is never
// taken as a new source.
namespace duvudado::rerun {

// The endings this run gives its outputs, and every ending a simple run can
// give under its name template (every level, both formats, with and without
// extra effort): a file named like any of them is ours.
QStringList output_suffixes(const jobs::JobSettings &settings);

// Whether the file's name says it is something this program wrote (the watch
// folder's rule).
bool is_own_output(const QString &path, const QStringList &suffixes);

// The videos without those named like our own outputs, in their order.
QStringList without_own_outputs(const QStringList &videos, const QStringList &suffixes);

} // namespace duvudado::rerun
