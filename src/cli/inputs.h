#pragma once

#include "cli/shard.h"

#include <QString>
#include <QStringList>

#include <functional>

// Turns the paths of the command line into the list of videos to process.
namespace duvudado::cli {

struct RejectedPath
{
    QString path;
    QString reason;  // "not_found" or "not_video"
    QString message; // one line for a person
};

struct Inputs
{
    QStringList videos;            // absolute paths, in order, each once
    QStringList keys;              // each video's name for sharding (shard::relative_key)
    QList<RejectedPath> rejected;  // paths that cannot be used, in order
    int found_in_folders = 0;      // videos found in folders, before duplicates were removed
    bool interrupted = false;      // a stop was asked for while looking
    // Set once a shard has been taken: which, and how many videos were found
    // in all before it.
    std::optional<shard::Selection> shard;
    int found_before_shard = 0;
};

// In the order given: a folder contributes every video below it (scanned as a
// folder dropped on the window is), a file is taken when the video test
// accepts it, anything else is rejected. `stop` is asked between paths.
// A video's name for sharding comes from the first path it was found under.
// A folder never contributes files named like our own outputs (a name ending
// in `output_suffixes`, or another name this program writes): an output
// beside its source is not a new source. A file given by name is taken.
Inputs collect_inputs(const QStringList &paths, const std::function<bool()> &stop = {},
                      const QStringList &output_suffixes = {});

// Keeps only the videos of the selected shard, in their order. Rejected paths
// stay: every run over the same paths reports them.
Inputs take_shard(const Inputs &inputs, const shard::Selection &selection);

} // namespace duvudado::cli
