#pragma once

#include "duvudado/engine/jobs.h"
#include "duvudado/engine/worker.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QSet>

namespace duvudado::run {

class RunSession;

// The run session's files as a table that views read: one row per file of
// the list, in the list's order, and the row of a file just removed for as
// long as the front end that removed it keeps showing it leaving. Numbers and
// states only, by roles: words, colours and pictures are the front end's.
// It reads the jobs themselves, so nothing of a file is copied: the fields a
// run changes are read under the list's lock. Only the session changes it,
// on its own thread; the worker's reports reach it relayed there, so views
// never hear a signal from the worker's thread.
class JobListModel final : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column {
        NameColumn = 0,
        SizeColumn,
        StatusColumn,
        ColumnCount
    };
    enum Role {
        JobIdRole = Qt::UserRole + 1,
        StatusRole, // jobs::FileStatus (CANCELLED for a leaving row)
        MessageRole, // the run's words about the file (a Message), as the worker gave them
        ProgressRole, // the encode's fraction (0..1) while one reports; absent otherwise
        OriginalSizeRole, // bytes
        NewSizeRole, // bytes, 0 until a result is kept
        OutputPathRole,
        PathRole,
        FromWatchRole,
        LeavingRole, // gone from the list, its row kept until the front end lets it go
    };
    Q_ENUM(Role)

    explicit JobListModel(QMutex &lock, QObject *parent = nullptr);
    Q_DISABLE_COPY_MOVE(JobListModel)

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display: the file's name, its size in bytes and its status's stored
    // name ("READY"); everything else by the roles above.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // Row of a job, or -1.
    int row_of(qint64 job_id) const;
    qint64 id_at(int row) const;
    jobs::FileStatus status_at(int row) const;
    bool leaving(int row) const;
    // The job ids in row order, leaving rows included.
    QList<qint64> order() const;

    // Tells the views that a job's fields changed: the session does so for
    // every report of a run; whoever writes a job's fields outside a run (a
    // gallery, a test) does it too.
    void touch(qint64 job_id);
    // A run's reports of a file, as the session passes them on (a gallery or
    // a test plays them the same way).
    void set_progress(qint64 job_id, double fraction);
    // A file's new status: its status cell changes, and a file no longer at
    // work has no progress left.
    void status_reported(qint64 job_id, jobs::FileStatus status);

private:
    friend class RunSession;

    struct Row
    {
        worker::JobPtr job;
        bool leaving = false;
        double progress = -1.0;
    };

    void append(const worker::JobList &jobs);
    // The job left the list: its row goes, or with `keep` stays as leaving.
    void leave(qint64 job_id, bool keep);
    // A leaving row goes; false when there is none for the id.
    bool release(qint64 job_id);
    // Moves a row so that it lands before `before_id`'s row (at the end for
    // an id without a row); false when nothing moved.
    bool move(qint64 job_id, qint64 before_id);
    // Takes out the rows of these jobs, one signal per run of adjacent rows.
    void drop(const QSet<qint64> &job_ids);
    // The status cells of these jobs changed (a run took them, for one).
    void touch_statuses(const QSet<qint64> &job_ids);
    // The jobs still listed (no leaving rows), in row order.
    worker::JobList listed() const;

    QModelIndex status_cell(int row) const { return index(row, StatusColumn); }

    QMutex &m_lock;
    QList<Row> m_rows;
    // Row of each job id, made again when rows went or moved.
    mutable QHash<qint64, int> m_rowIndex;
    mutable bool m_rowIndexStale = false;
};

} // namespace duvudado::run
