#include "duvudado/ui/thumbnails.h"

#include "duvudado/engine/frames.h"
#include "duvudado/ui/widgets/file_queue.h"

#include <QFutureWatcher>
#include <QImage>
#include <QtConcurrent/QtConcurrentRun>

namespace duvudado::thumbnails {

QueueThumbnails::QueueThumbnails(widgets::FileQueue *queue, QObject *parent)
    : QObject(parent), m_queue(queue), m_source(new frames::FrameSource(this))
{
    connect(m_source, &frames::FrameSource::thumbnailReady, this,
            [this](int request, const QString &, const QString &png) {
                const qint64 job = m_jobs.take(request);
                // Reading even a small picture is left to a pool thread: the
                // window thread only paints.
                auto *watcher = new QFutureWatcher<QImage>(this);
                connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher, job] {
                    const QImage picture = watcher->result();
                    watcher->deleteLater();
                    if (m_queue)
                        m_queue->set_thumbnail(job, picture);
                });
                watcher->setFuture(QtConcurrent::run([png] { return QImage(png); }));
            });
    connect(m_source, &frames::FrameSource::failed, this,
            [this](int request, const QString &) { m_jobs.remove(request); });
}

void QueueThumbnails::request(qint64 job, const QString &path)
{
    m_jobs.insert(m_source->request_thumbnail(path), job);
}

} // namespace duvudado::thumbnails
