/*
 * Sorts user-supplied paths into videos and rejects on one worker thread, and reports back on the
 * object's own thread through queued calls. classify() counts a request as busy and queues run().
 * run() expands folders with media_files::scan_folder and de-duplicates the paths, dropped files
 * first. It then checks each candidate and sends found batches, looking counts and a final
 * classified summary. m_left is shared by all requests, so looking reports what is still pending
 * across them. The destructor sets m_cancel, drops queued requests and waits for the running one.
 */
#include "duvudado/engine/drop_classifier.h"

#include "duvudado/engine/media_files.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

namespace duvudado::drop_classifier {

DropClassifier::DropClassifier(QObject *parent)
    : QObject(parent)
{
    // One request at a time, in the order they came, so that videos are
    // listed in the order the user handed them over.
    m_pool.setMaxThreadCount(1);
}

DropClassifier::~DropClassifier()
{
    // Set first, so a run already underway returns at its next check instead of working through
    // its whole list.
    m_cancel = true;
    // clear() discards queued runs that never started; waitForDone() then blocks until the running
    // one returns, so run() never touches members after destruction.
    m_pool.clear();
    m_pool.waitForDone();
}

void DropClassifier::classify(const QStringList &paths, const QString &tag)
{
    // m_busy rises here on the caller's thread and falls only in the last queued call of run(),
    // which runs on this object's thread.
    ++m_busy;
    m_pool.start([this, paths, tag] { run(paths, tag); });
}

void DropClassifier::run(const QStringList &paths, const QString &tag)
{
    struct Candidate
    {
        QString path;
        bool from_folder = false;
    };
    Summary summary;
    QList<Candidate> loose;
    QStringList folder_videos;
    for (const QString &path : paths) {
        if (m_cancel)
            return;
        const QFileInfo info(path);
        if (info.isDir()) {
            summary.had_folder = true;
            folder_videos += media_files::scan_folder(path);
        } else if (info.isFile()) {
            loose.append({path, false});
        }
    }
    summary.folder_video_count = static_cast<int>(folder_videos.size());
    QList<Candidate> candidates;
    QSet<QString> seen;
    // First occurrence wins: a file both dropped and found in a scanned folder stays a loose
    // candidate (from_folder false), so it is probed rather than trusted by extension.
    const auto add = [&](const Candidate &c) {
        if (seen.contains(c.path))
            return;
        seen.insert(c.path);
        candidates.append(c);
    };
    for (const Candidate &c : std::as_const(loose))
        add(c);
    for (const QString &path : std::as_const(folder_videos))
        add({path, true});

    // Added up front, so the first looking signal already counts every candidate of this request.
    m_left += static_cast<int>(candidates.size());
    const auto post_left = [this] {
        const int left = m_left;
        // The count is captured when posting, so each signal carries the value of that moment, not
        // of delivery.
        QMetaObject::invokeMethod(this, [this, left] { emit looking(left); }, Qt::QueuedConnection);
    };
    post_left();

    QList<FoundVideo> batch;
    QElapsedTimer since;
    since.start();
    // The batch is copied into the queued lambda before it is cleared; the timer restarts even
    // when nothing was sent, so BATCH_MS counts from the last flush attempt.
    const auto flush = [&] {
        if (!batch.isEmpty()) {
            QMetaObject::invokeMethod(
                this, [this, batch, tag] { emit found(batch, tag); }, Qt::QueuedConnection);
            batch.clear();
            post_left();
        }
        since.restart();
    };
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (m_cancel) {
            // Removes the candidates not yet visited, the current one included, so m_left keeps no
            // count from a request that stopped.
            m_left -= static_cast<int>(candidates.size() - i);
            return;
        }
        const Candidate &c = candidates.at(i);
        const QFileInfo info(c.path);
        // A folder's files are chosen by their extension; a dropped file
        // without a known one is probed, here and only here.
        if (info.isFile() && (c.from_folder || media_files::_is_video(c.path)))
            batch.append({c.path, info.size()});
        else if (!c.from_folder && info.isFile())
            summary.rejected.append(c.path);
        --m_left;
        // Example: 250 quickly found videos go out as 100 and 100 here, and the last 50 in the
        // final flush.
        if (batch.size() >= BATCH_VIDEOS || since.elapsed() >= BATCH_MS)
            flush();
    }
    flush();
    const int left = m_left;
    QMetaObject::invokeMethod(
        this,
        [this, summary, tag, left] {
            --m_busy;
            emit looking(left);
            emit classified(summary, tag);
        },
        Qt::QueuedConnection);
}

} // namespace duvudado::drop_classifier
