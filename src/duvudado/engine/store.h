#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

// The content-keyed store in the cache folder: measured ladders, the records
// of finished files and what finds them again, for every run, every home
// and every machine that shares the folder. One small file per entry, in
// 256 subfolders by the first two hex digits of its name, as a compiler cache
// keeps its entries on a share: an entry is written whole to a temporary file
// and renamed into place, so a reader sees the old entry or the new one and
// nothing takes a lock around the store. A damaged entry reads as absent and
// costs only itself. The store is kept under a size bound by a cleanup that
// runs apart from lookups and removes the least recently used entries first.
// The layout is written down in docs/store.md.
namespace duvudado::store {

// The folder inside the cache folder.
inline constexpr char STORE_DIR_NAME[] = "store";
// Every entry file counts as whole blocks of this size towards the bound: a
// small file takes at least one block on disk.
inline constexpr qint64 BLOCK_BYTES = 4096;
inline constexpr qint64 DEFAULT_MAX_BYTES = 2048LL * 1048576;
// Stores between two looks at the store's size, per process.
inline constexpr int CHECK_EVERY = 64;
// A cleanup removes entries until the store is at most this share of the bound.
inline constexpr double CLEAN_TO = 0.9;
// A hit on an entry older than this marks it used again (one write a day at
// most), so the cleanup removes what nobody asks for first.
inline constexpr qint64 TOUCH_AFTER_SECS = 86400;
// Temporary files this old were left by a writer that died.
inline constexpr qint64 STALE_TEMP_SECS = 3600;

// What an entry is; it ends the entry's file name, so the store can be
// counted by kind without reading it.
enum class Kind {
    Ladder, // a measured ladder ("ladder")
    Done, // the record of a finished file ("done")
    Name, // the name index of finished files and their quick look ("name")
    Mark, // the store's own notes, such as a carried-over older file ("mark")
};

QString kind_name(Kind kind);

// The bound on the store's size, for this process (from the settings, which
// the front ends read); 0 or less restores the default.
void set_max_bytes(qint64 bytes);
qint64 max_bytes();

// The store's folder under folders::cache_dir(), created with any missing
// parents. Throws Failure when it cannot be created.
QString root();

// The entry's file below `root`: "{hh}/{hash}.{kind}", hash being the SHA-256
// of the key's UTF-8 text in lowercase hex and hh its first two digits.
QString entry_path(const QString &root, Kind kind, const QString &key);

// The entry's data, or absent when there is none, or it is damaged, or the
// store cannot be read. Never throws.
std::optional<QJsonObject> get(Kind kind, const QString &key);

// Writes the entry, replacing any of the same key, and sets its time to
// `stored_at` (seconds since the epoch) when given, else now. Returns an
// empty text on success, else why it failed (the store stays as it was).
// Throws Failure when the store's folder cannot be created.
QString put(Kind kind, const QString &key, const QJsonObject &data, std::optional<double> stored_at = std::nullopt);

// Removes one entry; false when there was none or it could not go.
bool remove(Kind kind, const QString &key);

struct Counts
{
    int ladders = 0;
    int done = 0;
    int other = 0;
    qint64 bytes = 0; // in whole blocks

    int entries() const { return ladders + done + other; }
};

// How much the store holds (one listing of every subfolder).
Counts count();

// Removes every entry; what was removed. Throws Failure when the folder
// cannot be created or some entry could not be removed.
Counts clear();

struct Cleanup
{
    int removed = 0;
    qint64 bytes_before = 0;
    qint64 bytes_after = 0;
};

// Brings the store under the bound now, least recently used entries first,
// and removes temporary files writers left behind. The usual way is the
// automatic one: every CHECK_EVERY stores a pool thread estimates the size
// from one subfolder and cleans when it is over.
Cleanup cleanup();

// Returns once no automatic cleanup is running or waiting.
void wait_for_cleanup();

// What a front end needs to recognise a file without reading it: its size,
// its modification time and its identity on its file system (inode or file
// index). Absent when the file cannot be looked at.
struct FileStat
{
    qint64 size = 0;
    qint64 mtime_ns = 0;
    QString file_id;

    bool operator==(const FileStat &) const = default;
};

std::optional<FileStat> file_stat(const QString &path);

// Nanoseconds since the epoch.
qint64 now_ns();

// Whether a file seen with `stat` and read at `read_at_ns` may later be
// recognised by its size and time alone: a time so recent that a write in
// the same tick of a coarse file-system clock could follow is not trusted.
bool stat_trusted(const FileStat &stat, qint64 read_at_ns);

} // namespace duvudado::store
