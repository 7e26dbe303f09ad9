#pragma once

#include "duvudado/engine/jobs.h"
#include "duvudado/engine/store.h"

#include <QString>

#include <optional>

// The records of finished files and the already-done rule that reads them.
// They rest on the content-keyed store (store.h), which every run, home and
// machine sharing the cache folder reads and writes: a finished file's record
// (the source's content key and the settings key -> the outputs' names,
// sizes and content keys) and a name index that finds the record from a
// file's name and size and, for a file unchanged since, its content key from
// its size, modification time and file id without reading it. The history is
// what a person reads; it decides nothing here.
namespace duvudado::rerun {

// The folder a run puts the output of `source` in.
QString output_folder(const QString &source, const jobs::JobSettings &settings);

struct Decision
{
    // The existing output of the same settings, when the source is already
    // done: nothing is to be done for it.
    std::optional<QString> done_output;
    // A file of this name and content was finished under these settings
    // before: a forced redo must not add to the lifetime totals again.
    bool counted_before = false;
};

// The already-done rule, the one call a front end makes per file before it
// queues it. Already done when a file of the same settings exists where this
// run would put the output, and the store recorded exactly that file (by
// content key and size) as the output of a source of this name and content;
// or when the source itself is such an output, as after Replace mode. A
// source of new content under an old name is not done. A file whose name and
// size the store never recorded under these settings is answered from one
// lookup without reading it; a file recorded and unchanged since (size,
// modification time, file id) is not read either; any other is read as
// cache::file_key reads it. Thread-safe, never throws, and reads a few small
// entries whatever the store holds.
Decision already_done(const QString &source, const jobs::JobSettings &settings);

// A finished file as the worker knows it once its output is kept.
struct FinishedFile
{
    QString source; // the source's path (gone after Replace mode)
    QString source_key; // its content key, read when the file started
    // The source as it was when its key was read, and when that was: an
    // unchanged source is later recognised from these alone.
    std::optional<store::FileStat> source_stat;
    qint64 source_read_at_ns = 0;
    QString output; // the kept output's path
    QString output_key; // its content key
    QString settings_key; // jobs::output_settings_key of the run
};

// Records a finished file in the store; whether the store had already
// counted a source of this content under these settings (a forced redo).
// Never throws: a store that cannot be written only forgets this file.
bool record_done(const FinishedFile &file) noexcept;

// Carries the "done" entries of the history (in the configuration folder)
// that a version before the store recorded into the store, once per store and
// home. Called by already_done and record_done; never throws.
void carry_over_history();

} // namespace duvudado::rerun
