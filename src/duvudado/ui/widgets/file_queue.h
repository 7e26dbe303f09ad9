#pragma once

#include "duvudado/engine/jobs.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QList>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <optional>

// The list of queued files below the drop zone: name, size, status, a
// "Compare" link on a row whose result can be set beside its original, and a
// remove button per row. A view over a model, so hundreds of files cost no
// widget each. It shows what the window tells it and reports what the user
// did; the window owns the jobs.
namespace duvudado::widgets {

using jobs::FileStatus;

// The status column's English text of a status.
QString status_source(FileStatus status);
// The palette colour of a status, from the active palette.
QColor _status_color(FileStatus status);

struct QueueEntry
{
    qint64 id = 0;
    QString name;
    qint64 size = 0;
};

class FileQueueModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column { NameColumn = 0, SizeColumn, StatusColumn, CompareColumn, RemoveColumn, ColumnCount };
    static constexpr int JobIdRole = Qt::UserRole + 1;
    static constexpr int FadingRole = Qt::UserRole + 2;
    static const char *const MIME_TYPE;

    explicit FileQueueModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    Qt::DropActions supportedDropActions() const override;
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QModelIndexList &indexes) const override;
    // The job id a row drag of this very list carries, or none for anything
    // else (another list, another running copy of the program).
    std::optional<qint64> draggedId(const QMimeData *mime) const;

    void append(const QList<QueueEntry> &entries);
    // Row of a job, or -1.
    int rowOf(qint64 id) const;
    qint64 idAt(int row) const;
    FileStatus statusAt(int row) const;
    bool movable(int row) const;
    bool fading(int row) const;
    // Index of the first movable row (the row count when none is).
    int firstMovableRow() const;
    void setStatus(int row, FileStatus status, const QString &message);
    // The small picture beside the row's name; `blank` (of the same size)
    // stands beside the names of rows without one from then on.
    void setThumbnail(int row, const QIcon &picture, const QIcon &blank);
    void setBlankThumbnail(const QIcon &blank);
    // A done row whose original and result both stay: it offers "Compare".
    // Any later status takes the offer back.
    void setComparable(int row, bool comparable);
    bool comparable(int row) const;
    QString statusText(int row) const;
    void removeRowAt(int row);
    void clearAll();
    // Moves one row so that it lands before `destination` (0..rowCount).
    bool moveRowTo(int row, int destination);
    QList<qint64> order() const;

    // The fade of a row: a token that changes per fade, so a late timer of an
    // earlier fade never touches a new row of the same id.
    quint64 startFade(int row);
    quint64 fadeToken(int row) const;
    // Step n of the fade (0..9): the row's text colour is that far to the
    // background.
    void setFadeStep(int row, int step);
    // The text colour of a fading row at its step, from the active palette.
    QColor fadeColor(int row) const;

    // Re-reads every text and colour (language or theme change).
    void refreshAll();

private:
    struct Row
    {
        qint64 id = 0;
        QString name;
        qint64 size = 0;
        FileStatus status = FileStatus::READY;
        QString message;
        QIcon thumbnail;
        bool comparable = false;
        bool fading = false;
        int fadeStep = -1;
        quint64 fadeToken = 0;
    };
    QList<Row> m_rows;
    QIcon m_blankThumbnail;
    quint64 m_nextToken = 1;
    // Marks this model's row drags; a drag from elsewhere never moves a row.
    QByteArray m_dragOwner;
};

// Paints the remove glyph in the last column; the rest is Qt's own item look.
class FileQueueDelegate final : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    // The row whose remove glyph is under the mouse (-1 for none).
    void setHoverRow(int row) { m_hoverRow = row; }
    int hoverRow() const { return m_hoverRow; }

private:
    int m_hoverRow = -1;
};

class FileQueue final : public QTreeView
{
    Q_OBJECT
public:
    static constexpr int HOLD_MS = 1800;
    static constexpr int FADE_MS = 500;
    static constexpr int FADE_STEPS = 10;

    explicit FileQueue(QWidget *parent = nullptr);

    void add_job(qint64 jobId, const QString &name, qint64 size);
    // Many rows at once (one model update).
    void add_jobs(const QList<QueueEntry> &entries);
    void remove_job(qint64 jobId);
    void fade_and_remove(qint64 jobId);
    void set_status(qint64 jobId, FileStatus status, const QString &message = QString());
    // A picture from the start of the job's video, shown beside its name.
    void set_thumbnail(qint64 jobId, const QImage &picture);
    // Pictures are on their way: every row takes its room for one now, so
    // the rows do not grow when the first arrives.
    void reserve_thumbnails();
    // The row offers "Compare" (a click, or Return on the row, asks for it).
    void set_comparable(qint64 jobId, bool comparable);
    bool is_comparable(qint64 jobId) const;
    void set_reorder_enabled(bool enabled);
    bool is_reorder_enabled() const { return m_reorder; }
    QList<qint64> current_order() const;
    // Removes every row and forgets every id, status and message.
    void clear();
    void refresh_theme();
    void retranslate();

    int count() const { return m_model->rowCount(); }
    FileQueueModel *queueModel() const { return m_model; }
    // The status column's text and tool tip of a job's row (empty without one).
    QString statusText(qint64 jobId) const;
    QString statusToolTip(qint64 jobId) const;
    QColor statusColor(qint64 jobId) const;
    bool isFading(qint64 jobId) const;

signals:
    void removeRequested(qint64 jobId);
    void compareRequested(qint64 jobId);
    void orderChanged(const QList<qint64> &order);
    void fadeRemoved(qint64 jobId);
    void filesDropped(const QStringList &paths);

protected:
    void startDrag(Qt::DropActions supportedActions) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    // Where a drop at this point would put the dragged row, or -1 when it is
    // refused.
    int dropDestination(int row, const QPoint &pos) const;
    int draggedRow(const QMimeData *mime) const;
    bool moveRow(int row, int destination);
    int removeRowAt(const QPoint &pos) const;
    // The row whose "Compare" link is under `pos`, or -1.
    int compareRowAt(const QPoint &pos) const;
    void fadeStep(qint64 jobId, quint64 token, int step);
    // A clear picture of the icon box's size.
    QPixmap blankBox() const;

    FileQueueModel *m_model;
    FileQueueDelegate *m_delegate;
    bool m_reorder = true;
    int m_pressedRemove = -1;
};

} // namespace duvudado::widgets
