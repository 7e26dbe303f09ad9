/*
 * Draws the file queue's row pictures on demand. request() stores paths under job ids in
 * m_waiting, and every event that can bring rows into view goes through schedule(), which merges
 * them into one ask_visible() call on the next event-loop turn. ask_visible() walks the rows on
 * screen and hands their waiting paths to the frame source, keeping request id → job in m_jobs,
 * with at most MAX_DECODES in flight. Each answer, picture or failure, frees a slot and schedules
 * again, so decoding moves a couple of rows at a time. A finished file is read into a QImage on a
 * pool thread and handed to the queue on the window thread.
 */
#include "duvudado/ui/thumbnails.h"

#include "duvudado/engine/frames.h"
#include "duvudado/ui/widgets/file_queue.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QImage>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

namespace duvudado::thumbnails {

QueueThumbnails::QueueThumbnails(widgets::FileQueue *queue, QObject *parent)
    : QObject(parent), m_queue(queue), m_source(new frames::FrameSource(this))
{
    queue->reserve_thumbnails();
    connect(m_source, &frames::FrameSource::thumbnailReady, this,
            [this](int request, const QString &, const QString &png) {
                // take removes the request's entry in every case; an unknown request gives job 0,
                // QHash's default value.
                const qint64 job = m_jobs.take(request);
                // The slot frees as soon as the frame source answers, so the next rows are asked
                // for while this picture is still being read.
                schedule();
                // Reading even a small picture is left to a pool thread: the
                // window thread only paints.
                auto *watcher = new QFutureWatcher<QImage>(this);
                // The queue is held by a QPointer, so if it is destroyed while the image loads,
                // the picture is dropped.
                connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, job] {
                    const QImage picture = watcher->result();
                    watcher->deleteLater();
                    if (m_queue)
                        m_queue->set_thumbnail(job, picture);
                });
                watcher->setFuture(QtConcurrent::run([png] { return QImage(png); }));
            });
    // A failed decode only frees its slot; the job does not go back into m_waiting, so it is never
    // asked for again and its row keeps an empty place.
    connect(m_source, &frames::FrameSource::failed, this, [this](int request, const QString &) {
        m_jobs.remove(request);
        schedule();
    });

    // Whatever can bring a row into view.
    QAbstractItemModel *model = queue->model();
    connect(queue->verticalScrollBar(), &QScrollBar::valueChanged, this, &QueueThumbnails::schedule);
    connect(model, &QAbstractItemModel::rowsInserted, this, &QueueThumbnails::schedule);
    connect(model, &QAbstractItemModel::rowsMoved, this, &QueueThumbnails::schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, &QueueThumbnails::schedule);
    // Removal and reset first drop waiting paths whose jobs are no longer listed, so they are
    // never decoded.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] {
        forget_removed();
        schedule();
    });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        forget_removed();
        schedule();
    });
    // Both the queue and its viewport report Show and Resize, either of which can change what rows
    // are in view.
    queue->installEventFilter(this);
    queue->viewport()->installEventFilter(this);
}

void QueueThumbnails::request(qint64 job, const QString &path)
{
    m_waiting.insert(job, path);
    schedule();
}

void QueueThumbnails::request(const QList<std::pair<qint64, QString>> &jobs)
{
    for (const auto &[job, path] : jobs)
        m_waiting.insert(job, path);
    schedule();
}

bool QueueThumbnails::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Resize)
        schedule();
    // The filter only watches; every event continues to its target.
    return QObject::eventFilter(watched, event);
}

void QueueThumbnails::schedule()
{
    // Any number of calls in one event-loop turn lead to one ask_visible(). The flag clears just
    // before that call runs, so a call made during it schedules another turn.
    if (m_scheduled)
        return;
    m_scheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_scheduled = false;
        ask_visible();
    });
}

void QueueThumbnails::ask_visible()
{
    // Nothing to do with no waiting files, no free slot, or a hidden queue.
    if (!m_queue || m_waiting.isEmpty() || m_jobs.size() >= MAX_DECODES || !m_queue->isVisible())
        return;
    const widgets::FileQueueModel *model = m_queue->queueModel();
    const int height = m_queue->viewport()->height();
    // The row at the viewport's top-left starts the walk; if that point hits no row, the walk
    // starts at row 0.
    const QModelIndex top = m_queue->indexAt(QPoint(0, 0));
    for (int row = top.isValid() ? top.row() : 0; row < model->rowCount() && m_jobs.size() < MAX_DECODES; ++row) {
        const QRect rect = m_queue->visualRect(model->index(row, 0));
        // The first row whose top lies at or past the viewport's height ends the walk.
        if (rect.top() >= height)
            break;
        if (rect.bottom() < 0)
            continue;
        const qint64 job = model->idAt(row);
        const auto it = m_waiting.constFind(job);
        if (it == m_waiting.cend())
            continue;
        // The frame source's request id is the key its answers come back with.
        m_jobs.insert(m_source->request_thumbnail(it.value()), job);
        m_waiting.erase(it);
    }
}

void QueueThumbnails::forget_removed()
{
    if (!m_queue || m_waiting.isEmpty())
        return;
    const widgets::FileQueueModel *model = m_queue->queueModel();
    // Set of the ids still listed; any waiting job not in it is dropped.
    QSet<qint64> listed;
    listed.reserve(model->rowCount());
    for (int row = 0; row < model->rowCount(); ++row)
        listed.insert(model->idAt(row));
    m_waiting.removeIf([&listed](QHash<qint64, QString>::iterator it) { return !listed.contains(it.key()); });
}

} // namespace duvudado::thumbnails
