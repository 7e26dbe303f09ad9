/*
 * Presents the session's file jobs as a flat Qt table: each row holds a shared job pointer plus
 * its own leaving flag and progress fraction, so nothing of a file is copied. data() answers
 * fields fixed at creation without locking and takes the shared mutex only for the fields a run
 * writes. The mutators append, leave, release, move and drop keep m_rows and an id-to-row hash in
 * step. Any removal or move marks the hash stale, and the next row_of rebuilds it. touch,
 * touch_statuses, set_progress and status_reported only emit dataChanged, for whole rows or for
 * status cells.
 */
#include "duvudado/engine/job_list_model.h"

#include <QMutexLocker>

namespace duvudado::run {

using jobs::FileStatus;

JobListModel::JobListModel(QMutex &lock, QObject *parent)
    : QAbstractTableModel(parent)
    , m_lock(lock)
{}

int JobListModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: only the invisible root has rows, and a valid parent (a cell) has none.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int JobListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant JobListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    const Row &row = m_rows.at(index.row());
    const jobs::FileJob &job = *row.job;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return job.name();
        case SizeColumn:
            // Goes through OriginalSizeRole so that this run-written field is read under the lock
            // below.
            return data(index, OriginalSizeRole);
        case StatusColumn:
            // Goes through StatusRole, so a leaving row shows CANCELLED's name instead of the
            // job's own status.
            return jobs::status_name(data(index, StatusRole).value<FileStatus>());
        default:
            return {};
        }
    case JobIdRole:
        return job.id;
    case PathRole:
        return job.path;
    case FromWatchRole:
        return job.from_watch;
    case LeavingRole:
        return row.leaving;
    case ProgressRole:
        // A negative progress means none; an invalid QVariant lets views treat progress as absent.
        return row.progress >= 0.0 ? QVariant(row.progress) : QVariant();
    default:
        break;
    }
    // The fields a run writes, read under the lock it writes them under.
    QMutexLocker locker(&m_lock);
    switch (role) {
    case StatusRole:
        // A leaving row always reads as CANCELLED with an empty message, whatever the job itself
        // still holds.
        return QVariant::fromValue(row.leaving ? FileStatus::CANCELLED : job.status);
    case MessageRole:
        return QVariant::fromValue(row.leaving ? Message() : job.message);
    case OriginalSizeRole:
        return job.original_size;
    case NewSizeRole:
        return job.new_size;
    case OutputPathRole:
        return job.output_path;
    default:
        return {};
    }
}

int JobListModel::row_of(qint64 job_id) const
{
    // Rebuilt only after rows went or moved: a report about one file of a
    // long list then costs a lookup, not a walk through the list.
    if (m_rowIndexStale) {
        // The rebuild maps each id to its current row index.
        m_rowIndex.clear();
        m_rowIndex.reserve(m_rows.size());
        for (qsizetype i = 0; i < m_rows.size(); ++i)
            m_rowIndex.insert(m_rows.at(i).job->id, static_cast<int>(i));
        m_rowIndexStale = false;
    }
    return m_rowIndex.value(job_id, -1);
}

qint64 JobListModel::id_at(int row) const
{
    // The row must be in range; there is no bounds check here.
    return m_rows.at(row).job->id;
}

FileStatus JobListModel::status_at(int row) const
{
    // Uses data() so that a leaving row reads CANCELLED and the status is read under the lock.
    return data(index(row, StatusColumn), StatusRole).value<FileStatus>();
}

bool JobListModel::leaving(int row) const
{
    return m_rows.at(row).leaving;
}

QList<qint64> JobListModel::order() const
{
    QList<qint64> out;
    out.reserve(m_rows.size());
    for (const Row &row : m_rows)
        out.append(row.job->id);
    return out;
}

void JobListModel::touch(qint64 job_id)
{
    const int row = row_of(job_id);
    if (row >= 0)
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

void JobListModel::append(const worker::JobList &jobs)
{
    // Returns early so that beginInsertRows never gets an inverted range.
    if (jobs.isEmpty())
        return;
    const int first = static_cast<int>(m_rows.size());
    // Example: with 5 rows and 3 new jobs, rows 5 to 7 are inserted.
    beginInsertRows({}, first, first + static_cast<int>(jobs.size()) - 1);
    for (const worker::JobPtr &job : jobs) {
        // While the hash is fresh it is extended in place; once it is stale it is left for row_of
        // to rebuild.
        if (!m_rowIndexStale && !m_rowIndex.contains(job->id))
            m_rowIndex.insert(job->id, static_cast<int>(m_rows.size()));
        else
            m_rowIndexStale = true; // a job listed twice: the first row wins
        m_rows.append(Row{job});
    }
    endInsertRows();
}

void JobListModel::leave(qint64 job_id, bool keep)
{
    const int row = row_of(job_id);
    if (row < 0)
        return;
    if (!keep) {
        beginRemoveRows({}, row, row);
        m_rows.removeAt(row);
        m_rowIndexStale = true;
        endRemoveRows();
        return;
    }
    m_rows[row].leaving = true;
    // A leaving row shows no progress, and set_progress ignores it from then on.
    m_rows[row].progress = -1.0;
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

bool JobListModel::release(qint64 job_id)
{
    const int row = row_of(job_id);
    // Only a row already marked leaving can be released; a listed row gives false.
    if (row < 0 || !m_rows.at(row).leaving)
        return false;
    beginRemoveRows({}, row, row);
    m_rows.removeAt(row);
    m_rowIndexStale = true;
    endRemoveRows();
    return true;
}

bool JobListModel::move(qint64 job_id, qint64 before_id)
{
    const int row = row_of(job_id);
    if (row < 0)
        return false;
    const int before = row_of(before_id);
    const int destination = before < 0 ? static_cast<int>(m_rows.size()) : before;
    // Qt's destination is the row the moved row lands before, numbered before the move: row and
    // row + 1 both leave it where it is.
    if (destination == row || destination == row + 1)
        return false;
    if (!beginMoveRows({}, row, row, {}, destination))
        return false;
    // QList::move takes the final index, so a move downward loses one. Example: row 1 before row 4
    // gives destination 4, and the row ends at index 3.
    m_rows.move(row, destination > row ? destination - 1 : destination);
    m_rowIndexStale = true;
    endMoveRows();
    return true;
}

void JobListModel::drop(const QSet<qint64> &job_ids)
{
    // From the end, so the rows still to go keep their numbers.
    int row = static_cast<int>(m_rows.size()) - 1;
    while (row >= 0) {
        if (!job_ids.contains(m_rows.at(row).job->id)) {
            --row;
            continue;
        }
        const int last = row;
        // Widens the block upward while the row above is also to go. Example: dropping rows 2, 3
        // and 5 removes 5..5, then 2..3.
        while (row > 0 && job_ids.contains(m_rows.at(row - 1).job->id))
            --row;
        beginRemoveRows({}, row, last);
        m_rows.remove(row, last - row + 1);
        m_rowIndexStale = true;
        endRemoveRows();
        // Continues with the row just above the removed block.
        --row;
    }
}

void JobListModel::touch_statuses(const QSet<qint64> &job_ids)
{
    // One signal per run of adjacent rows: a start of thousands of files
    // repaints once, not once per file.
    int row = 0;
    const int rows = static_cast<int>(m_rows.size());
    while (row < rows) {
        if (!job_ids.contains(m_rows.at(row).job->id)) {
            ++row;
            continue;
        }
        const int first = row;
        while (row + 1 < rows && job_ids.contains(m_rows.at(row + 1).job->id))
            ++row;
        emit dataChanged(status_cell(first), status_cell(row));
        ++row;
    }
}

void JobListModel::set_progress(qint64 job_id, double fraction)
{
    const int row = row_of(job_id);
    // Negative fractions are ignored, and so are rows already leaving.
    if (row < 0 || m_rows.at(row).leaving || fraction < 0.0)
        return;
    m_rows[row].progress = fraction;
    emit dataChanged(status_cell(row), status_cell(row), {ProgressRole});
}

void JobListModel::status_reported(qint64 job_id, FileStatus status)
{
    const int row = row_of(job_id);
    if (row < 0)
        return;
    // Once a status is neither ANALYZING nor GLONCHING the progress is cleared; the cell repaints
    // either way.
    if (!jobs::is_working(status))
        m_rows[row].progress = -1.0;
    emit dataChanged(status_cell(row), status_cell(row));
}

worker::JobList JobListModel::listed() const
{
    worker::JobList out;
    out.reserve(m_rows.size());
    for (const Row &row : m_rows)
        if (!row.leaving)
            out.append(row.job);
    return out;
}

} // namespace duvudado::run
