#include "duvudado/engine/store_file.h"

#include <QSaveFile>

namespace duvudado::store_file {

FileLock::FileLock(const QString &path, int wait_ms)
    : m_lock(path + QStringLiteral(".lock"))
{
    m_held = m_lock.tryLock(wait_ms);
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
