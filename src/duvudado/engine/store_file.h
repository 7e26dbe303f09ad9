#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QMutex>
#include <QString>
#include <QThreadPool>
#include <QWaitCondition>

#include <functional>
#include <optional>

// What the analysis cache and the history share: files in the configuration
// folder that any process of the user (the window, the command line) may load,
// change and save at the same moment.
namespace duvudado::store_file {

// How long a load-modify-save waits for another process to finish its own.
inline constexpr int LOCK_WAIT_MS = 10000;

// How often a waiting FileLock looks again.
inline constexpr int LOCK_POLL_MS = 100;
// A lock another machine left is taken over once it is this old by the
// clock of the folder it is in (a network share's server): no
// load-modify-save holds it nearly this long, and the machines' own clocks
// need not agree.
inline constexpr int FOREIGN_STALE_MS = 60000;

// Holds "{path}.lock" beside a file for one whole load-modify-save, so two
// processes never interleave theirs, also on different machines sharing the
// folder. The lock of a process that died on this machine is taken over at
// once, one that names no owner after the wait, one of another machine after
// FOREIGN_STALE_MS. Threads of one process serialise with a mutex of their
// own first: the lock file is per process.
class FileLock
{
public:
    explicit FileLock(const QString &path, int wait_ms = LOCK_WAIT_MS);
    Q_DISABLE_COPY_MOVE(FileLock)
    // False when another process held it for longer than the wait.
    bool held() const { return m_held; }

private:
    QLockFile m_lock;
    bool m_held = false;
};

// Writes the whole file through a temporary file of a unique name beside it,
// flushed to disk, that replaces the file in one step: a reader (or a crash)
// sees the old content or the new, never a mix. On failure the previous file
// is untouched and the reason is returned; empty on success.
QString write_whole(const QString &path, const QByteArray &bytes);

// Keeps one file up to date from a thread of its own, so a caller that
// changes what it holds many times a second never waits for the disk. Each
// `post` hands over how to make the new content (made on the writer's thread,
// so the caller pays for a snapshot only); a content not written yet when a
// newer one comes is dropped, so what lands is always the latest, and writes
// land in the order they were posted. Content that is absent removes the file.
class LatestWriter
{
public:
    using Content = std::function<std::optional<QByteArray>()>;
    // Told of a failed write, on the writer's thread.
    using ErrorFn = std::function<void(const QString &path, const QString &error)>;

    explicit LatestWriter(ErrorFn on_error = {});
    // Writes what is still waiting before it goes.
    ~LatestWriter();
    Q_DISABLE_COPY_MOVE(LatestWriter)

    void post(const QString &path, Content content);
    // Returns once everything posted so far is on disk.
    void flush();

private:
    void drain();

    ErrorFn m_onError;
    QMutex m_lock;
    QWaitCondition m_idle;
    std::optional<std::pair<QString, Content>> m_pending;
    bool m_busy = false;
    QThreadPool m_thread;
};

} // namespace duvudado::store_file
