#include "duvudado/engine/media_files.h"

#include "duvudado/engine/probe.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace duvudado::media_files {

namespace {

// In the order a person looks for them in the picker: the common ones first.
const char *const EXTENSIONS[] = {
    "mp4",  "mkv",  "mov",  "avi",    "m4v",   "wmv",   "flv",   "webm",  "mpg",  "mpeg", "ts",  "m2ts", "mts",
    "3gp",  "vob",  "ogv",  "mxf",    "r3d",   "braw",  "prores", "dnxhd", "dnxhr", "avchd", "m2v", "mpe",  "m4p",
    "divx", "rm",   "rmvb", "asf",    "f4v",   "mpv",   "mp2",   "mkv3d", "dav",  "insv", "360", "gif",  "apng",
};

} // namespace

const QSet<QString> &VIDEO_EXTS()
{
    static const QSet<QString> exts = [] {
        QSet<QString> out;
        for (const char *ext : EXTENSIONS)
            out.insert(QLatin1Char('.') + QLatin1String(ext));
        return out;
    }();
    return exts;
}

QString video_file_filter()
{
    QStringList patterns;
    for (const char *ext : EXTENSIONS)
        patterns.append(QStringLiteral("*.") + QLatin1String(ext));
    return QStringLiteral("Videos (") + patterns.join(QLatin1Char(' ')) + QStringLiteral(");;All files (*)");
}

QString extension_of(const QString &path)
{
    // Only the file name counts: a dot in a folder name is no extension.
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 0)
        return {};
    return name.mid(dot).toLower();
}

bool has_video_extension(const QString &path)
{
    return VIDEO_EXTS().contains(extension_of(path));
}

bool _is_video(const QString &path)
{
    if (has_video_extension(path))
        return true;
    try {
        return probe::has_video_stream(path);
    } catch (...) {
        return false;
    }
}

namespace {

void scan_into(const QString &folder, QStringList &out)
{
    const QDir dir(folder);
    // Hidden and system entries too: a broken link with a video extension is
    // still named like a video, and the run reports it as unreadable.
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                          QDir::Name);
    QStringList files;
    QStringList subfolders;
    for (const QFileInfo &entry : entries) {
        const QString path = dir.filePath(entry.fileName());
        if (entry.isDir()) {
            if (!entry.isSymLink())
                subfolders.append(path);
            continue;
        }
        if (has_video_extension(entry.fileName()))
            files.append(path);
    }
    std::sort(files.begin(), files.end());
    out.append(files);
    std::sort(subfolders.begin(), subfolders.end());
    for (const QString &sub : std::as_const(subfolders))
        scan_into(sub, out);
}

} // namespace

QStringList scan_folder(const QString &folder)
{
    QStringList out;
    scan_into(QDir::cleanPath(folder), out);
    return out;
}

QStringList remove_duplicates(const QStringList &paths)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &p : paths) {
        if (seen.contains(p))
            continue;
        seen.insert(p);
        out.append(p);
    }
    return out;
}

} // namespace duvudado::media_files
