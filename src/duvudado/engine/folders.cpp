/*
 * Resolves and creates the engine's two folders. config_dir picks a base from the environment or
 * the home folder, and cache_dir prefers a process-wide folder set through set_cache_dir, then
 * DUVUDADO_CACHE_DIR, then the configuration folder. The override is the only shared state, and
 * one mutex guards it.
 */
#include "duvudado/engine/folders.h"

#include "duvudado/appinfo.h"
#include "duvudado/engine/errors.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace duvudado::folders {

namespace {

// The folder given by set_cache_dir, empty when none was.
QMutex g_dir_lock;
QString g_cache_dir;

} // namespace

QString config_dir()
{
    QString base = qEnvironmentVariable("APPDATA");
    if (base.isEmpty())
        base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty())
        base = QDir(QDir::homePath()).filePath(QStringLiteral(".config"));
    const QString dir = QDir(base).filePath(appinfo::ORG_NAME);
    if (!QDir().mkpath(dir))
        throw Failure(
            QStringLiteral("Could not create the configuration folder %1.").arg(QDir::toNativeSeparators(dir)));
    return dir;
}

bool set_cache_dir(const QString &dir)
{
    // A relative dir is resolved against the current working directory and stored absolute. The
    // folder is created before the lock is taken, and on failure the previous setting stays.
    const QString absolute = dir.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
    if (!absolute.isEmpty() && !QDir().mkpath(absolute))
        return false;
    const QMutexLocker locker(&g_dir_lock);
    g_cache_dir = absolute;
    return true;
}

QString cache_dir()
{
    QString dir;
    {
        const QMutexLocker locker(&g_dir_lock);
        dir = g_cache_dir;
    }
    if (dir.isEmpty())
        dir = qEnvironmentVariable(CACHE_DIR_ENV);
    if (dir.isEmpty())
        return config_dir();
    if (!QDir().mkpath(dir))
        throw Failure(
            QStringLiteral("Could not create the analysis cache folder %1.").arg(QDir::toNativeSeparators(dir)));
    return dir;
}

} // namespace duvudado::folders
