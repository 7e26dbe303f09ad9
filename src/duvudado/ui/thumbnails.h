#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

namespace duvudado::frames {
class FrameSource;
}
namespace duvudado::widgets {
class FileQueue;
}

// The small pictures of the file list: each file's first second, made by the
// frame source off the window thread (and cached), shown beside its row.
namespace duvudado::thumbnails {

class QueueThumbnails final : public QObject
{
    Q_OBJECT
public:
    explicit QueueThumbnails(widgets::FileQueue *queue, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(QueueThumbnails)

    // Asks for the picture of a job's file; it appears when it is made. A
    // file without a picture (not decodable) keeps an empty place.
    void request(qint64 job, const QString &path);

private:
    QPointer<widgets::FileQueue> m_queue;
    frames::FrameSource *m_source;
    QHash<int, qint64> m_jobs; // request → job
};

} // namespace duvudado::thumbnails
