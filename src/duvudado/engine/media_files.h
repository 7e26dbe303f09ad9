#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// Which files count as videos, and how a folder is turned into a list of them.
// Shared by everything that takes files from the user: the window's drop zone
// and file picker, the watch folder and the command-line front end.
namespace duvudado::media_files {

// The accepted file extensions, lower case with the leading dot (39 entries).
const QSet<QString> &VIDEO_EXTS();

// The file picker's filter: the same extensions, the common ones first, then
// "All files".
QString video_file_filter();

// The extension of a file name: the part from its last dot, lower case; empty
// when the name has no dot.
QString extension_of(const QString &path);

// Whether the file's extension is one of VIDEO_EXTS (nothing is read).
bool has_video_extension(const QString &path);

// The video test: a known extension, or else ffprobe finds a video stream in
// the file. Never fails; any failure of the probe counts as "not a video".
bool _is_video(const QString &path);

// Every file with a known video extension below `folder`: the folder itself
// first, then each subfolder top-down (subfolders in name order). The paths
// found in one folder are sorted as plain strings and appended folder by
// folder. Symbolic links to folders are not followed; folders that cannot be
// read are skipped. Nothing is probed.
QStringList scan_folder(const QString &folder);

// The list without repeated entries, keeping each first occurrence.
QStringList remove_duplicates(const QStringList &paths);

} // namespace duvudado::media_files
