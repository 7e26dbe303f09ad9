#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include <optional>

// Remembers finished analyses across runs, keyed by a fingerprint of the
// source's content, in one JSON file in the configuration folder, or in a
// folder shared by several machines (cache_dir). Every change is a whole
// load-modify-save under a lock file that works on a network share, written
// through a temporary file that replaces the old one in one step.
namespace duvudado::cache {

inline constexpr qint64 CHUNK = 4194304;  // bytes hashed at each end of a file
inline constexpr int CACHE_VERSION = 8;
inline constexpr int MAX_ENTRIES = 4000;

inline constexpr char CACHE_FILE_NAME[] = "analysis_cache.json";

// The per-user configuration folder ("VazudUduzedar" inside the first
// non-empty of APPDATA, XDG_CONFIG_HOME, ~/.config), created with any missing
// parents on every call. Throws Failure when it cannot be created.
QString config_dir();

// Names a folder of its own for the cache, such as one on a network share
// that several machines or users read and write together.
inline constexpr char CACHE_DIR_ENV[] = "DUVUDADO_CACHE_DIR";

// Makes `dir` the cache's folder for the rest of the process (over
// DUVUDADO_CACHE_DIR), creating it; false when it cannot be created. An
// empty `dir` goes back to the usual rule.
bool set_cache_dir(const QString &dir);

// The cache's folder: the one set by set_cache_dir, else DUVUDADO_CACHE_DIR
// when it is set and not empty, else config_dir(); created with any missing
// parents on every call. Throws Failure when it cannot be created.
QString cache_dir();

// Path of the cache file (creates its folder like cache_dir()).
QString cache_file_path();

// SHA-256 (64 lowercase hex digits) over the size as decimal text, the first
// 4 MiB and, for files above 8 MiB, the last 4 MiB. Absent on any read failure.
std::optional<QString> partial_hash(const QString &path);

// "h:{hash}", else "m:{absolute path}:{size}:{mtime seconds}", else
// "p:{absolute path}". Never fails.
QString file_key(const QString &path);

// "L2|{file key}|{encoder key}|{1 for 10-bit, else 0}" plus "|{geom}" when the
// geometry text is not empty.
QString _ladder_key(const QString &file_key, const QString &encoder_key, bool ten_bit,
                    const QString &geom = QString());

// The stored ladder record (the ladder map plus "name" and "ts"), if any.
std::optional<QJsonObject> lookup_ladder(const QString &file_key, const QString &encoder_key,
                                         bool ten_bit, const QString &geom = QString());

// Stores a copy of `ladder` with "name" and "ts" added, replacing any entry of
// the same key. Throws Failure when the configuration folder cannot be created;
// a failed write (or another process holding the cache for too long) leaves
// the previous file as it was.
void store_ladder(const QString &file_key, const QString &encoder_key, bool ten_bit,
                  const QJsonObject &ladder, const QString &name = QString(),
                  const QString &geom = QString());

// Empties the cache; returns how many entries it held (0 for a missing or
// invalid file). Throws Failure when the configuration folder cannot be created,
// another process holds the cache for too long or the emptied file cannot be
// written.
int clear_all();

// The whole cache as loaded: {"version": 8, "entries": {...}}; a missing,
// unreadable or invalid file gives an empty version-8 cache; damaged entries
// are left out.
QJsonObject _load();
// Caps the entries (oldest "ts" first) and replaces the file atomically. The
// caller holds the cache's locks.
void _save(QJsonObject data);

// The exact bytes written to the file: one line of JSON, ASCII only.
QByteArray _serialise(const QJsonObject &data);

} // namespace duvudado::cache
