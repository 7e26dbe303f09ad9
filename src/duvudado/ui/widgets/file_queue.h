#pragma once

#include "duvudado/engine/job_list_model.h"
#include "duvudado/engine/jobs.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QSet>
#include <QStyledItemDelegate>
#include <QTreeView>

#include <optional>

// The list of queued files below the drop zone: name, size, status, a
// "Compare" link on a row whose result can be set beside its original, and a
// remove button per row. A view over the run session's own model of its
// list, so hundreds of files cost no widget each and no copy of any file. It
// reports what the user did; the window hands that to the session.
namespace duvudado::widgets {

using jobs::FileStatus;

// The status column's English text of a status.
QString status_source(FileStatus status);
// The palette colour of a status, from the active palette.
QColor status_color(FileStatus status);

// What the window shows of the session's rows: the words in the active
// language, the colours of the active look, the pictures, the "Compare" offer
// and the fade of a leaving row. Rows, their order and every field of a file
// are the session model's, followed signal for signal.
class FileQueueModel final : public QAbstractTableModel
{
    Q_OBJECT
public:
    // The session's columns at their places (a report of a cell is passed
    // on as the same cell), then this list's own.
    enum Column {
        NameColumn = run::JobListModel::NameColumn,
        SizeColumn = run::JobListModel::SizeColumn,
        StatusColumn = run::JobListModel::StatusColumn,
        CompareColumn = run::JobListModel::ColumnCount,
        RemoveColumn,
        ColumnCount
    };
    static constexpr int JobIdRole = run::JobListModel::JobIdRole;
    // The status cell of a file at work: how far its encode is (0..1).
    static constexpr int ProgressRole = run::JobListModel::ProgressRole;
    static constexpr int FadingRole = run::JobListModel::LeavingRole + 1;
    static const char *const MIME_TYPE;

    explicit FileQueueModel(run::JobListModel *jobs, QObject *parent = nullptr);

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

    // Row of a job, or -1.
    int rowOf(qint64 id) const;
    qint64 idAt(int row) const;
    FileStatus statusAt(int row) const;
    bool movable(int row) const;
    // The row's file was removed: it shows "Removed" until its row goes.
    bool fading(int row) const;
    // Index of the first movable row (the row count when none is).
    int firstMovableRow() const;
    // The small picture beside the row's name; `blank` (of the same size)
    // stands beside the names of rows without one from then on.
    void setThumbnail(int row, const QIcon &picture, const QIcon &blank);
    void setBlankThumbnail(const QIcon &blank);
    // A done row whose original and result both stay: it offers "Compare".
    // Any later status takes the offer back.
    void setComparable(int row, bool comparable);
    bool comparable(int row) const;
    QString statusText(int row) const;
    QList<qint64> order() const;

    // Step n of a leaving row's fade (0..9): its text colour is that far to
    // the background.
    void setFadeStep(int row, int step);
    // The text colour of a fading row at its step, from the active palette.
    QColor fadeColor(int row) const;

    // Re-reads every text and colour (language or theme change).
    void refreshAll();

private:
    // What the session's rows do, done here with this model's columns.
    void sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    void sourceRowsAboutToBeRemoved(const QModelIndex &parent, int first, int last);

    run::JobListModel *m_jobs;
    // The window's own state of a row, by job id: ids are never reused, and
    // a row's entries go with the row.
    QHash<qint64, QIcon> m_thumbnails;
    QSet<qint64> m_comparable;
    QHash<qint64, int> m_fadeSteps;
    QIcon m_blankThumbnail;
    // Marks this model's row drags; a drag from elsewhere never moves a row.
    QByteArray m_dragOwner;
};

// Paints the remove glyph in the last column and a working file's progress
// under its status; the rest is Qt's own item look.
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
public:
    // The progress bar's thickness, in pixels of the active text size.
    static int progressHeight();

private:
    static void paintProgress(QPainter *painter, const QRect &cell, double fraction);

    int m_hoverRow = -1;
};

class FileQueue final : public QTreeView
{
    Q_OBJECT
public:
    static constexpr int HOLD_MS = 1800;
    static constexpr int FADE_MS = 500;
    static constexpr int FADE_STEPS = 10;

    // A view of `jobs`, which outlives it.
    explicit FileQueue(run::JobListModel *jobs, QWidget *parent = nullptr);

    // The row of a removed file (kept by the session as leaving) shows
    // "Removed", holds, fades, and then asks to go (fadeRemoved).
    void fade_out(qint64 jobId);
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
    // The user moved a row: it should come before `beforeId` (0: last).
    void moveRequested(qint64 jobId, qint64 beforeId);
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
    void moveRow(int row, int destination);
    int removeRowAt(const QPoint &pos) const;
    // The row whose "Compare" link is under `pos`, or -1.
    int compareRowAt(const QPoint &pos) const;
    void fadeStep(qint64 jobId, int step);
    // A clear picture of the icon box's size.
    QPixmap blankBox() const;

    FileQueueModel *m_model;
    FileQueueDelegate *m_delegate;
    bool m_reorder = true;
    // The job whose remove glyph the mouse went down on (0: none); by id, as
    // rows may come and go before the button is let go.
    qint64 m_pressedRemove = 0;
    // Leaving rows whose fade has begun.
    QSet<qint64> m_fading;
};

} // namespace duvudado::widgets
