#pragma once

#include <QJsonObject>
#include <QString>
#include <QtGlobal>

#include "duvudado/engine/folders.h"
#include "duvudado/engine/store.h"

#include <optional>

// Remembers finished analyses across runs, keyed by a fingerprint of the
// source's content, as entries of the content-keyed store (store.h) in the
// configuration folder or in a folder shared by several machines
// (cache_dir). A lookup reads one small file and a store writes one, whatever
// the store holds. The single-file cache of earlier versions is carried over
// into the store the first time the store is used, then set aside.
namespace duvudado::cache {

inline constexpr qint64 CHUNK = 4194304;  // bytes hashed at each end of a file
// The ladder records' layout. Version 8 differs only in lacking the rungs'
// whole-file mark, which then reads as absent.
inline constexpr int CACHE_VERSION = 9;
inline constexpr int CACHE_OLDEST_READABLE_VERSION = 8;

// The single file of earlier versions, and the name it gets once carried over.
inline constexpr char CACHE_FILE_NAME[] = "analysis_cache.json";
inline constexpr char CARRIED_SUFFIX[] = ".carried-over";

// Where the cache and the configuration live (folders.h), under the names
// every caller knows.
using folders::CACHE_DIR_ENV;
using folders::cache_dir;
using folders::config_dir;
using folders::set_cache_dir;

// Path of the older single cache file in the cache folder (creates its
// folder like cache_dir()).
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

// The stored ladder record (the ladder map plus "name" and "ts"), if any; a
// damaged or unreadable entry reads as absent.
std::optional<QJsonObject> lookup_ladder(const QString &file_key, const QString &encoder_key,
                                         bool ten_bit, const QString &geom = QString());

// Stores a copy of `ladder` with "name" and "ts" added, replacing any entry of
// the same key. Throws Failure when the cache folder cannot be created; a
// failed write leaves the previous entry as it was.
void store_ladder(const QString &file_key, const QString &encoder_key, bool ten_bit,
                  const QJsonObject &ladder, const QString &name = QString(),
                  const QString &geom = QString());

// Empties the store (ladders and the records of finished files, after
// carrying over an older cache file so that it goes too); what it held.
// Throws Failure when the cache folder cannot be created or an entry cannot
// be removed.
store::Counts clear_all();

// Carries the older single cache file of the cache folder over into the
// store once: its valid entries that the store lacks are stored with their
// own time, and the file is renamed with CARRIED_SUFFIX so it is not read
// again. Never throws; a file that cannot be renamed is read again next time.
void carry_over_old_cache();

// The older file's entries as it would have loaded them: {"version": 9,
// "entries": {...}} from a version 8 or 9 file; anything else gives no
// entries, and a damaged entry is left out alone.
QJsonObject _load_old(const QString &path);

} // namespace duvudado::cache
