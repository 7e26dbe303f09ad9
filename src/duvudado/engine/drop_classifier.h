#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>

#include <atomic>

// Looks into paths the user handed over (a drop, the file picker, the
// program's arguments, the watch folder) off the caller's thread: folders are
// searched, files without a known extension are probed, and every file is
// looked into once. The videos come back in batches as they are found, so a
// window can list them while the rest is still being looked into.
namespace duvudado::drop_classifier {

// A video found, with its size when it was looked into.
struct FoundVideo
{
    QString path;
    qint64 size = 0;
};

// What one request amounted to, once every path was looked into: whether a
// folder was among the paths, how many videos the folders held (repeats
// included), and the files that are not videos.
struct Summary
{
    bool had_folder = false;
    int folder_video_count = 0;
    QStringList rejected;
};

// Batches hold at most this many videos, and are sent at least this often
// while videos are being found, so a receiver on a window thread takes them
// in small bites.
inline constexpr int BATCH_VIDEOS = 100;
inline constexpr int BATCH_MS = 100;

class DropClassifier final : public QObject
{
    Q_OBJECT

public:
    explicit DropClassifier(QObject *parent = nullptr);
    // Stops looking and waits for the file being looked into.
    ~DropClassifier() override;
    Q_DISABLE_COPY_MOVE(DropClassifier)

    // Looks into `paths` after any earlier request. Dropped files come first
    // in the order given, then the folders' videos; a path given twice counts
    // once. Paths that are neither a file nor a folder are ignored. `tag`
    // comes back with every signal of the request.
    void classify(const QStringList &paths, const QString &tag = QString());

    // Requests not finished yet.
    int busy() const { return m_busy; }

signals:
    // Files of all requests still to be looked into (0 when none is known).
    void looking(int files);
    void found(const QList<duvudado::drop_classifier::FoundVideo> &videos, const QString &tag);
    void classified(const duvudado::drop_classifier::Summary &summary, const QString &tag);

private:
    void run(const QStringList &paths, const QString &tag);

    QThreadPool m_pool;
    std::atomic<bool> m_cancel{false};
    std::atomic<int> m_left{0};
    int m_busy = 0;
};

} // namespace duvudado::drop_classifier
