/*
 * Gathers every ending this program gives its outputs and drops from a list any video named with
 * one, leaving the matching rule to the watch folder.
 */
#include "duvudado/engine/rerun.h"

#include "duvudado/engine/watch_folder.h"

#include <QFileInfo>

namespace duvudado::rerun {

QStringList output_suffixes(const jobs::JobSettings &settings)
{
    QStringList suffixes = watch::simple_output_suffixes(settings.simple_suffix);
    suffixes.append(settings.resolved_suffix());
    // The run's own suffix may already be one of the simple ones.
    suffixes.removeDuplicates();
    return suffixes;
}

bool is_own_output(const QString &path, const QStringList &suffixes)
{
    return watch::looks_like_output(QFileInfo(path).fileName(), suffixes);
}

QStringList without_own_outputs(const QStringList &videos, const QStringList &suffixes)
{
    QStringList kept;
    for (const QString &video : videos)
        if (!is_own_output(video, suffixes))
            kept.append(video);
    return kept;
}

} // namespace duvudado::rerun
