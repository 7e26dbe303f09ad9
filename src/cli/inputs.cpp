#include "cli/inputs.h"

#include "duvudado/engine/media_files.h"

#include <QDir>
#include <QFileInfo>

namespace duvudado::cli {

Inputs collect_inputs(const QStringList &paths, const std::function<bool()> &stop)
{
    Inputs in;
    QStringList found;
    for (const QString &given : paths) {
        if (stop && stop()) {
            in.interrupted = true;
            break;
        }
        const QString path = QDir::cleanPath(QFileInfo(given).absoluteFilePath());
        const QFileInfo info(path);
        if (!info.exists()) {
            in.rejected.append({given, QStringLiteral("not_found"),
                                QStringLiteral("“%1” does not exist.").arg(given)});
            continue;
        }
        if (info.isDir()) {
            const QStringList videos = media_files::scan_folder(path);
            in.found_in_folders += static_cast<int>(videos.size());
            found.append(videos);
            continue;
        }
        if (media_files::_is_video(path)) {
            found.append(path);
            continue;
        }
        in.rejected.append({given, QStringLiteral("not_video"),
                            QStringLiteral("“%1” doesn't look like a video file we can read.")
                                .arg(given)});
    }
    in.videos = media_files::remove_duplicates(found);
    return in;
}

} // namespace duvudado::cli
