/*
 * Builds the list of videos to process from the command-line paths, then can narrow it to one
 * shard. collect_inputs walks the paths in order and turns each into a cleaned absolute path. A
 * folder is expanded through the media scan, with the program's own outputs removed; a single file
 * is kept if it passes the video test; anything else is recorded as rejected, with a reason and a
 * message. The result keeps two parallel lists, videos and their sharding keys at the same index,
 * and take_shard filters both together.
 */
#include "cli/inputs.h"

#include "duvudado/engine/media_files.h"
#include "duvudado/engine/rerun.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace duvudado::cli {

Inputs collect_inputs(const QStringList &paths, const std::function<bool()> &stop,
                      const QStringList &output_suffixes)
{
    Inputs in;
    QStringList found;
    QHash<QString, QString> key_of;
    // Every occurrence goes into found, duplicates included; only the key map keeps the first. A
    // file given by name after a folder that holds it keeps the folder-relative key.
    auto add = [&](const QString &video, const QString &argument, bool is_folder) {
        found.append(video);
        // Named after the first path it was found under, as the run keeps
        // that occurrence.
        if (!key_of.contains(video))
            key_of.insert(video, shard::relative_key(argument, is_folder, video));
    };
    for (const QString &given : paths) {
        // Checked only between paths, not during a folder scan. After a stop, the videos found so
        // far are still deduplicated and returned.
        if (stop && stop()) {
            in.interrupted = true;
            break;
        }
        // Relative paths resolve against the working directory, but rejection messages quote the
        // path as given.
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QFileInfo info(path);
        if (!info.exists()) {
            in.rejected.append({given, QStringLiteral("not_found"),
                                QStringLiteral("“%1” does not exist.").arg(given)});
            continue;
        }
        if (info.isDir()) {
            const QStringList videos =
                rerun::without_own_outputs(media_files::scan_folder(path), output_suffixes);
            // Counted before duplicates are removed, so this can exceed the final number of
            // videos.
            in.found_in_folders += static_cast<int>(videos.size());
            for (const QString &video : videos)
                add(video, path, true);
            continue;
        }
        if (media_files::_is_video(path)) {
            add(path, path, false);
            continue;
        }
        in.rejected.append({given, QStringLiteral("not_video"),
                            QStringLiteral("“%1” doesn't look like a video file we can read.")
                                .arg(given)});
    }
    in.videos = media_files::remove_duplicates(found);
    // Keys are filled in the same order as the deduplicated videos, so index i of keys names index
    // i of videos.
    for (const QString &video : std::as_const(in.videos))
        in.keys.append(key_of.value(video));
    return in;
}

Inputs take_shard(const Inputs &inputs, const shard::Selection &selection)
{
    // The copy carries over rejected paths, the folder count and the interrupted flag unchanged.
    Inputs out = inputs;
    out.videos.clear();
    out.keys.clear();
    out.shard = selection;
    out.found_before_shard = static_cast<int>(inputs.videos.size());
    for (qsizetype i = 0; i < inputs.videos.size(); ++i) {
        // shard_of maps a key to one of `count` shards. A video stays only when that shard is the
        // selected index, and its key stays with it.
        if (shard::shard_of(inputs.keys.value(i), selection.shard.count) == selection.shard.index) {
            out.videos.append(inputs.videos[i]);
            out.keys.append(inputs.keys[i]);
        }
    }
    return out;
}

} // namespace duvudado::cli
