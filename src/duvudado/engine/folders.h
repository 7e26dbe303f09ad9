#pragma once

#include <QString>

// The two folders the engine keeps its files in: the per-user configuration
// folder (history, saved queues) and the cache folder (the store), which may
// be one that several machines or users share.
namespace duvudado::folders {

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

} // namespace duvudado::folders
