#pragma once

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
    QList<RejectedPath> rejected;  // paths that cannot be used, in order
    int found_in_folders = 0;      // videos found in folders, before duplicates were removed
    bool interrupted = false;      // a stop was asked for while looking
};

// In the order given: a folder contributes every video below it (scanned as a
// folder dropped on the window is), a file is taken when the video test
// accepts it, anything else is rejected. `stop` is asked between paths.
Inputs collect_inputs(const QStringList &paths, const std::function<bool()> &stop = {});

} // namespace duvudado::cli
