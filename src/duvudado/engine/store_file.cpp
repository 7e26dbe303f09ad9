#include "duvudado/engine/store_file.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSysInfo>
#include <QTemporaryFile>

#include <algorithm>

namespace duvudado::store_file {

namespace {

// The time of the folder's own clock: the modification time of a file just
// written there. On a network share it is the server's time, against which
// the lock file's own time can be measured whatever this machine's clock
// says; the local clock when nothing can be written.
QDateTime folder_now(const QString &folder)
{
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".clock-XXXXXX")));
    if (probe.open() && probe.write("t", 1) == 1) {
        probe.close();
        const QDateTime written = QFileInfo(probe.fileName()).lastModified();
        if (written.isValid())
            return written;
    }
    return QDateTime::currentDateTime();
}

} // namespace

FileLock::FileLock(const QString &path, int wait_ms)
    : m_lock(path + QStringLiteral(".lock"))
{
    // QLockFile's age rule compares the lock file's time, which the machine
    // serving the folder sets, with this machine's clock: on a share between
    // machines whose clocks differ by more than its half minute, a live lock
    // would look stale and be broken. Age is judged below against the
    // folder's own clock instead; QLockFile still takes over, by itself, a
    // lock whose process died on this machine.
    m_lock.setStaleLockTime(0);
    const QFileInfo file(path + QStringLiteral(".lock"));
    QDeadlineTimer deadline(wait_ms);
    for (;;) {
        const qint64 left = std::max<qint64>(0, deadline.remainingTime());
        m_held = m_lock.tryLock(int(std::min<qint64>(left, LOCK_POLL_MS)));
        if (m_held || m_lock.error() != QLockFile::LockFailedError)
            return;
        qint64 pid = 0;
        QString host;
        QString app;
        const bool named = m_lock.getLockInfo(&pid, &host, &app);
        // A process killed between creating the lock file and writing its
        // owner into it leaves a lock that names no one; one that has stayed
        // so since before the wait began is abandoned. A lock of another
        // machine is abandoned when it is far older than any load-modify-save
        // takes: its process cannot be asked after from here.
        const bool elsewhere = named && !host.isEmpty() && host != QSysInfo::machineHostName();
        if (!named || elsewhere) {
            const qint64 limit = named ? FOREIGN_STALE_MS : wait_ms;
            const QDateTime written = file.exists() ? QFileInfo(file.filePath()).lastModified() : QDateTime();
            if (written.isValid() && written.msecsTo(folder_now(file.absolutePath())) >= limit
                && m_lock.removeStaleLockFile()) {
                m_held = m_lock.tryLock(0);
                if (m_held)
                    return;
            }
        }
        if (deadline.hasExpired())
            return;
    }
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

LatestWriter::LatestWriter(ErrorFn on_error)
    : m_onError(std::move(on_error))
{
    m_thread.setMaxThreadCount(1);
}

LatestWriter::~LatestWriter()
{
    flush();
}

void LatestWriter::post(const QString &path, Content content)
{
    QMutexLocker locker(&m_lock);
    m_pending.emplace(path, std::move(content));
    if (m_busy)
        return; // the running drain takes it next
    m_busy = true;
    m_thread.start([this] { drain(); });
}

void LatestWriter::flush()
{
    QMutexLocker locker(&m_lock);
    while (m_busy)
        m_idle.wait(&m_lock);
}

void LatestWriter::drain()
{
    for (;;) {
        std::pair<QString, Content> job;
        {
            QMutexLocker locker(&m_lock);
            if (!m_pending) {
                m_busy = false;
                m_idle.wakeAll();
                return;
            }
            job = std::move(*m_pending);
            m_pending.reset();
        }
        const std::optional<QByteArray> bytes = job.second();
        if (!bytes) {
            QFile::remove(job.first);
            continue;
        }
        const QString error = write_whole(job.first, *bytes);
        if (!error.isEmpty() && m_onError)
            m_onError(job.first, error);
    }
}

} // namespace duvudado::store_file
