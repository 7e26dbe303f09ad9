#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <utility>

namespace duvudado::frames {
class FrameSource;
}
namespace duvudado::widgets {
class FileQueue;
}

// The small pictures of the file list: each file's first second, made by the
// frame source off the window thread (and cached), shown beside its row.
// Only rows in view are pictured, a few decodes at a time: a folder of
// thousands of files would otherwise start thousands of ffmpeg runs the
// moment it lands, for rows nobody sees. Scrolling brings the rest.
namespace duvudado::thumbnails {

// Decodes asked for at once.
inline constexpr int MAX_DECODES = 2;

class QueueThumbnails final : public QObject
{
    Q_OBJECT
public:
    explicit QueueThumbnails(widgets::FileQueue *queue, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(QueueThumbnails)

    // Notes the file of a job; its picture is made once its row is in view
    // and appears when it is made. A file without a picture (not decodable)
    // keeps an empty place.
    void request(qint64 job, const QString &path);
    void request(const QList<std::pair<qint64, QString>> &jobs);

    // Files noted and not yet asked for.
    int waiting() const { return int(m_waiting.size()); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Asks for the pictures of waiting rows in view, up to MAX_DECODES at
    // once; called on the next turn of the event loop, once however many
    // reasons there were.
    void schedule();
    void ask_visible();
    void forget_removed();

    QPointer<widgets::FileQueue> m_queue;
    frames::FrameSource *m_source;
    QHash<qint64, QString> m_waiting;  // job → path
    QHash<int, qint64> m_jobs;         // request → job
    bool m_scheduled = false;
};

} // namespace duvudado::thumbnails
