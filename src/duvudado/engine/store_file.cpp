#include "duvudado/engine/store_file.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSaveFile>

namespace duvudado::store_file {

FileLock::FileLock(const QString &path, int wait_ms)
    : m_lock(path + QStringLiteral(".lock"))
{
    m_held = m_lock.tryLock(wait_ms);
    if (m_held || m_lock.error() != QLockFile::LockFailedError)
        return;
    // A process killed between creating the lock file and writing its owner
    // into it leaves a lock that names no one, which QLockFile would honour
    // until it ages out (half a minute), dropping every store meanwhile. One
    // that has stayed ownerless since before the wait began is abandoned.
    qint64 pid = 0;
    QString host;
    QString app;
    const QFileInfo file(path + QStringLiteral(".lock"));
    if (!m_lock.getLockInfo(&pid, &host, &app) && file.exists()
        && file.lastModified().msecsTo(QDateTime::currentDateTime()) >= wait_ms && m_lock.removeStaleLockFile())
        m_held = m_lock.tryLock(0);
}

QString write_whole(const QString &path, const QByteArray &bytes)
{
    QSaveFile out(path);
    // Unbuffered, so a write cut short (a full disk) shows in the count: a
    // buffered QSaveFile can lose that error at the flush and commit a file
    // cut short.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return out.errorString();
    if (out.write(bytes) != bytes.size()) {
        const QString error = out.error() != QFileDevice::NoError
                                  ? out.errorString()
                                  : QStringLiteral("only part of the file could be written");
        out.cancelWriting();
        return error;
    }
    if (!out.commit())
        return out.errorString();
    return {};
}

} // namespace duvudado::store_file
