/*
 * Shows the session's job list as a table with name, size, status, compare and remove columns,
 * plus a thumbnail beside each name. FileQueueModel follows run::JobListModel row for row, relays
 * its insert, remove, move and reset signals, and keeps per-job extras keyed by job id:
 * thumbnails, compare offers and fade steps. FileQueueDelegate paints the underlined compare link,
 * a progress bar under a working row's status, and the remove glyph. FileQueue, the view, takes
 * file drops from outside, reorders waiting rows by drag or Ctrl+arrows, and runs a timed fade for
 * leaving rows. It never changes the session itself: it emits requests such as moveRequested,
 * removeRequested, compareRequested, filesDropped and fadeRemoved.
 */
#include "duvudado/ui/widgets/file_queue.h"

#include "duvudado/engine/job_list_model.h"
#include "duvudado/i18n.h"
#include "duvudado/message.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHeaderView>
#include <QIODevice>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace duvudado::widgets {

using theme::Palette;

namespace {

// Kept as source text and passed through i18n::tr each time data() is asked, so a language change
// shows on the next repaint.
const char REMOVE_TIP[] = "Remove this video from the list";
const char COMPARE[] = "Compare";
const char COMPARE_TIP[] = "See the original and the result side by side";

// Keeps only URLs that map to local files: a non-local URL gives an empty toLocalFile and is
// skipped. Null data or data without URLs gives an empty list.
QStringList local_paths(const QMimeData *mime)
{
    QStringList out;
    if (!mime || !mime->hasUrls())
        return out;
    const QList<QUrl> urls = mime->urls();
    for (const QUrl &url : urls) {
        const QString path = url.toLocalFile();
        if (!path.isEmpty())
            out.append(path);
    }
    return out;
}

// Files from outside, as opposed to a row being moved within the list.
bool is_external(const QMimeData *mime)
{
    // A drag that carries only non-local URLs counts as not external here, so it falls through to
    // the row-drag checks and is refused there.
    return !local_paths(mime).isEmpty();
}

} // namespace

// Untranslated source text for each status; callers pass it through i18n::tr. The final return
// covers a value outside the listed cases.
QString status_source(FileStatus status)
{
    switch (status) {
    case FileStatus::READY: return QStringLiteral("Ready");
    case FileStatus::QUEUED: return QStringLiteral("Waiting…");
    case FileStatus::ANALYZING: return QStringLiteral("Analyzing…");
    case FileStatus::GLONCHING: return QStringLiteral("Glonching…");
    case FileStatus::DONE: return QStringLiteral("✓ Done");
    case FileStatus::SKIPPED: return QStringLiteral("Skipped");
    case FileStatus::ERROR: return QStringLiteral("Error");
    case FileStatus::CANCELLED: return QStringLiteral("Removed");
    }
    return {};
}

// Both working states take the accent colour and each outcome has its own palette colour. Ready,
// waiting and removed fall through to the soft text colour.
QColor status_color(FileStatus status)
{
    switch (status) {
    case FileStatus::ANALYZING:
    case FileStatus::GLONCHING: return theme::color(&Palette::ACCENT);
    case FileStatus::DONE: return theme::color(&Palette::GOOD);
    case FileStatus::SKIPPED: return theme::color(&Palette::WARN);
    case FileStatus::ERROR: return theme::color(&Palette::BAD);
    case FileStatus::READY:
    case FileStatus::QUEUED:
    case FileStatus::CANCELLED: break;
    }
    return theme::color(&Palette::TEXT_SOFT);
}

// --- FileQueueModel ----------------------------------------------------------------------------

const char *const FileQueueModel::MIME_TYPE = "application/x-vazud-uduzedar-queue-row";

// m_dragOwner joins the process id and this model's address in hex, so draggedId accepts only
// payloads this very model wrote and refuses a row dragged in from another window or process.
FileQueueModel::FileQueueModel(run::JobListModel *jobs, QObject *parent)
    : QAbstractTableModel(parent)
    , m_jobs(jobs)
    , m_dragOwner(QByteArray::number(QCoreApplication::applicationPid()) + ':'
                  + QByteArray::number(reinterpret_cast<quintptr>(this), 16))
{
    using M = QAbstractItemModel;
    // Row for row and in the same order: the session's rows are this
    // model's rows, only the columns differ.
    connect(jobs, &M::rowsAboutToBeInserted, this,
            [this](const QModelIndex &, int first, int last) { beginInsertRows({}, first, last); });
    connect(jobs, &M::rowsInserted, this, [this] { endInsertRows(); });
    // Goes through a member rather than a lambda because the extras must be dropped while the ids
    // of the leaving rows can still be read.
    connect(jobs, &M::rowsAboutToBeRemoved, this, &FileQueueModel::sourceRowsAboutToBeRemoved);
    connect(jobs, &M::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(jobs, &M::rowsAboutToBeMoved, this,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                beginMoveRows({}, first, last, {}, destination);
            });
    connect(jobs, &M::rowsMoved, this, [this] { endMoveRows(); });
    connect(jobs, &M::modelAboutToBeReset, this, [this] { beginResetModel(); });
    // On reset every id-keyed extra is cleared before endResetModel, because the old ids may be
    // gone. The blank thumbnail is kept, so the name column keeps its icon space.
    connect(jobs, &M::modelReset, this, [this] {
        m_thumbnails.clear();
        m_comparable.clear();
        m_fadeSteps.clear();
        endResetModel();
    });
    // Column layouts differ, so source changes are translated in sourceDataChanged rather than
    // passed on as they are.
    connect(jobs, &M::dataChanged, this, &FileQueueModel::sourceDataChanged);
}

void FileQueueModel::sourceRowsAboutToBeRemoved(const QModelIndex &, int first, int last)
{
    // The ids must be read now: after the source has removed these rows, idAt could no longer find
    // them.
    for (int row = first; row <= last; ++row) {
        const qint64 id = idAt(row);
        m_thumbnails.remove(id);
        m_comparable.remove(id);
        m_fadeSteps.remove(id);
    }
    beginRemoveRows({}, first, last);
}

void FileQueueModel::sourceDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                                       const QList<int> &roles)
{
    // Only the thin bar under the status moves.
    if (roles == QList<int>{run::JobListModel::ProgressRole}) {
        // Only the status cell is repainted, and only for ProgressRole. For example, source rows 3
        // to 5 give three single-cell signals.
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            emit dataChanged(index(row, StatusColumn), index(row, StatusColumn), {ProgressRole});
        return;
    }
    // Otherwise the source's column range is used from its first column onward.
    const int first = topLeft.column();
    int last = bottomRight.column();
    // Any change that reaches the source's status column widens to the compare column, so the link
    // appears or disappears along with the status.
    if (last >= run::JobListModel::StatusColumn) {
        // A new status takes back the "Compare" offer of a row no longer done.
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
            if (statusAt(row) != FileStatus::DONE || fading(row))
                m_comparable.remove(idAt(row));
        last = CompareColumn;
    }
    // A row that starts leaving loses its remove glyph too.
    if (first == 0 && bottomRight.column() == run::JobListModel::ColumnCount - 1)
        last = ColumnCount - 1;
    // No roles are passed, so views fetch every role of these cells again.
    emit dataChanged(index(topLeft.row(), first), index(bottomRight.row(), last));
}

int FileQueueModel::rowCount(const QModelIndex &parent) const
{
    // A flat table: only the invisible root has rows, and every row count comes from the source.
    return parent.isValid() ? 0 : m_jobs->rowCount();
}

int FileQueueModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QString FileQueueModel::statusText(int row) const
{
    // A done row with a message shows "✓ " and the message, and a waiting row with a message shows
    // the message alone. Every other case shows the translated status label.
    const FileStatus status = statusAt(row);
    const QString message = i18n::shown(
        m_jobs->index(row, run::JobListModel::StatusColumn).data(run::JobListModel::MessageRole).value<Message>());
    if (status == FileStatus::DONE && !message.isEmpty())
        return QStringLiteral("✓ ") + message;
    if (status == FileStatus::QUEUED && !message.isEmpty())
        return message;
    return i18n::tr(status_source(status));
}

QColor FileQueueModel::fadeColor(int row) const
{
    const QColor start = status_color(FileStatus::CANCELLED);
    const QColor end = theme::color(&Palette::CARD);
    // A row with no stored step counts as step -1, which gives t = 0, the starting colour. Step s
    // gives t = (s+1)/10: step 4 is halfway and step 9 reaches the card colour.
    const double t = (m_fadeSteps.value(idAt(row), -1) + 1) / static_cast<double>(10);
    const auto mix = [t](int a, int b) { return static_cast<int>(a + (b - a) * t); };
    return QColor(mix(start.red(), end.red()), mix(start.green(), end.green()), mix(start.blue(), end.blue()));
}

QVariant FileQueueModel::data(const QModelIndex &index, int role) const
{
    // Refuses an index left over from before the rows shrank.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    using J = run::JobListModel;
    const int row = index.row();
    const qint64 id = idAt(row);
    const bool leaving = fading(row);
    // Per-job fields other than the name are read from the source's status-column cell, using the
    // given role.
    const auto source = [this, row](int field) { return m_jobs->index(row, J::StatusColumn).data(field); };
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn: return m_jobs->index(row, J::NameColumn).data();
        case SizeColumn: return jobs::human_size(source(J::OriginalSizeRole).toLongLong());
        case StatusColumn: return statusText(row);
        case CompareColumn: return comparable(row) ? i18n::tr(QString::fromUtf8(COMPARE)) : QString();
        default: return {};
        }
    case Qt::DecorationRole:
        // Once pictures are shown, a row still without one keeps the space,
        // so the names stay in one column.
        if (index.column() != NameColumn)
            return {};
        // A row's own picture if it has one, or else the shared blank once any blank is set.
        // Before that, no icon at all.
        if (const auto it = m_thumbnails.constFind(id); it != m_thumbnails.cend())
            return *it;
        if (!m_blankThumbnail.isNull())
            return m_blankThumbnail;
        return {};
    case Qt::ToolTipRole:
        if (index.column() == NameColumn)
            return m_jobs->index(row, J::NameColumn).data();
        if (index.column() == StatusColumn) {
            const FileStatus status = statusAt(row);
            // Only errors and skips carry an explanation in the tooltip. Other statuses, or an
            // empty message, give none.
            if (status == FileStatus::ERROR || status == FileStatus::SKIPPED) {
                const QString message = i18n::shown(source(J::MessageRole).value<Message>());
                if (!message.isEmpty())
                    return message;
            }
            return {};
        }
        // A leaving row gets no remove tooltip, since clicks on its glyph are ignored in
        // removeRowAt.
        if (index.column() == RemoveColumn && !leaving)
            return i18n::tr(QString::fromUtf8(REMOVE_TIP));
        if (index.column() == CompareColumn && comparable(row))
            return i18n::tr(QString::fromUtf8(COMPARE_TIP));
        return {};
    case Qt::AccessibleTextRole:
        // Screen readers get the remove text even for a leaving row, and every other column falls
        // back to its display text.
        if (index.column() == RemoveColumn)
            return i18n::tr(QString::fromUtf8(REMOVE_TIP));
        if (index.column() == CompareColumn && comparable(row))
            return i18n::tr(QString::fromUtf8(COMPARE_TIP));
        return data(index, Qt::DisplayRole);
    case Qt::ForegroundRole:
        // Once a fade step is stored, every column of a leaving row takes the fade colour. A
        // leaving row whose fade has not begun keeps its normal colours.
        if (leaving && m_fadeSteps.contains(id))
            return fadeColor(row);
        if (index.column() == StatusColumn)
            return status_color(statusAt(row));
        if (index.column() == CompareColumn)
            return theme::color(&Palette::ACCENT);
        return {};
    case Qt::TextAlignmentRole:
        if (index.column() == RemoveColumn)
            return int(Qt::AlignCenter);
        return int(Qt::AlignLeft | Qt::AlignVCenter);
    case JobIdRole: return id;
    case FadingRole: return leaving;
    case ProgressRole:
        // An invalid value tells the delegate to paint a plain status cell. Only the status cell
        // of a working row that is not leaving has a bar.
        if (index.column() != StatusColumn || leaving || !jobs::is_working(statusAt(row)))
            return {};
        return source(J::ProgressRole);
    default: return {};
    }
}

QVariant FileQueueModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case NameColumn: return i18n::tr(QStringLiteral("File"));
    case SizeColumn: return i18n::tr(QStringLiteral("Size"));
    case StatusColumn: return i18n::tr(QStringLiteral("Status"));
    default: return QString();
    }
}

Qt::ItemFlags FileQueueModel::flags(const QModelIndex &index) const
{
    // Rows are never drop targets: a moved row lands between rows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Only waiting rows that are not leaving can be picked up.
    if (movable(index.row()))
        f |= Qt::ItemIsDragEnabled;
    return f;
}

Qt::DropActions FileQueueModel::supportedDropActions() const
{
    // Move only. File drops from outside are handled in FileQueue's drag events, not by the model.
    return Qt::MoveAction;
}

QStringList FileQueueModel::mimeTypes() const
{
    return {QString::fromLatin1(MIME_TYPE)};
}

// The payload is the owner bytes followed by the job id of the first name-column index. With no
// such index only the owner is written, and draggedId's read of the id then fails.
QMimeData *FileQueueModel::mimeData(const QModelIndexList &indexes) const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << m_dragOwner;
    for (const QModelIndex &index : indexes) {
        if (index.isValid() && index.column() == NameColumn) {
            out << idAt(index.row());
            break; // one row at a time: the list has single selection
        }
    }
    auto *mime = new QMimeData;
    mime->setData(QString::fromLatin1(MIME_TYPE), bytes);
    return mime;
}

std::optional<qint64> FileQueueModel::draggedId(const QMimeData *mime) const
{
    if (!mime || !mime->hasFormat(QString::fromLatin1(MIME_TYPE)))
        return std::nullopt;
    QDataStream in(mime->data(QString::fromLatin1(MIME_TYPE)));
    QByteArray owner;
    qint64 id = 0;
    in >> owner >> id;
    // Refuses a short payload, which leaves the stream status not Ok, and one written by another
    // model instance.
    if (in.status() != QDataStream::Ok || owner != m_dragOwner)
        return std::nullopt;
    return id;
}

int FileQueueModel::rowOf(qint64 id) const
{
    return m_jobs->row_of(id);
}

qint64 FileQueueModel::idAt(int row) const
{
    return m_jobs->id_at(row);
}

FileStatus FileQueueModel::statusAt(int row) const
{
    return m_jobs->status_at(row);
}

bool FileQueueModel::movable(int row) const
{
    // Movable means pending by jobs::is_pending and not leaving. Drags, drops and Ctrl+arrows all
    // test this.
    return !fading(row) && jobs::is_pending(statusAt(row));
}

bool FileQueueModel::fading(int row) const
{
    return m_jobs->leaving(row);
}

// Gives rowCount when no row is movable, so comparisons against it still work. For example, if
// rows 0 to 2 have started and row 3 waits, the result is 3.
int FileQueueModel::firstMovableRow() const
{
    const int rows = rowCount();
    for (int i = 0; i < rows; ++i) {
        if (movable(i))
            return i;
    }
    return rows;
}

// On the first picture the blank is set too, and that call's signal covers every row, this one
// included, so no second signal is sent.
void FileQueueModel::setThumbnail(int row, const QIcon &picture, const QIcon &blank)
{
    m_thumbnails.insert(idAt(row), picture);
    if (m_blankThumbnail.isNull()) {
        setBlankThumbnail(blank);
        return;
    }
    emit dataChanged(index(row, NameColumn), index(row, NameColumn), {Qt::DecorationRole});
}

// Only the first blank is kept; later calls, including from set_thumbnail, change nothing.
void FileQueueModel::setBlankThumbnail(const QIcon &blank)
{
    if (!m_blankThumbnail.isNull())
        return;
    m_blankThumbnail = blank;
    if (rowCount() > 0)
        emit dataChanged(index(0, NameColumn), index(rowCount() - 1, NameColumn), {Qt::DecorationRole});
}

// An offer is kept only for a done row that is not leaving; any other call clears it.
// sourceDataChanged also takes it back when the status later changes.
void FileQueueModel::setComparable(int row, bool comparable)
{
    const qint64 id = idAt(row);
    if (comparable && statusAt(row) == FileStatus::DONE && !fading(row))
        m_comparable.insert(id);
    else
        m_comparable.remove(id);
    emit dataChanged(index(row, CompareColumn), index(row, CompareColumn));
}

bool FileQueueModel::comparable(int row) const
{
    return !fading(row) && m_comparable.contains(idAt(row));
}

QList<qint64> FileQueueModel::order() const
{
    return m_jobs->order();
}

// Stored by job id, so the step follows the row if it moves. The whole row's foreground repaints
// because fadeColor applies to every column.
void FileQueueModel::setFadeStep(int row, int step)
{
    m_fadeSteps.insert(idAt(row), step);
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1), {Qt::ForegroundRole});
}

// Colours and texts are all worked out in data(), so signalling every cell and the header is
// enough for a theme or language change.
void FileQueueModel::refreshAll()
{
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    emit headerDataChanged(Qt::Horizontal, 0, ColumnCount - 1);
}

// --- FileQueueDelegate -----------------------------------------------------------------------------

void FileQueueDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    if (index.column() == FileQueueModel::CompareColumn) {
        // A link, as a link looks, in the list's own font.
        QStyleOptionViewItem opt(option);
        opt.font.setUnderline(true);
        // The underline goes on a copy, so other columns keep the list's plain font.
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    if (index.column() == FileQueueModel::StatusColumn) {
        const QVariant progress = index.data(FileQueueModel::ProgressRole);
        if (!progress.isValid()) {
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The background is drawn first and the text after it, moved up by half of bar height plus
        // one: a 3 px bar moves the text up 2 px. The clip keeps the moved text inside its own
        // cell.
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const QWidget *widget = option.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, widget);
        // The text steps up to make room for the bar under it, within its own cell.
        painter->save();
        painter->setClipRect(option.rect, Qt::IntersectClip);
        opt.rect.translate(0, -(progressHeight() + 1) / 2);
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
        painter->restore();
        // The fraction is clamped, so a value outside 0 to 1 cannot draw past the track.
        paintProgress(painter, option.rect, std::clamp(progress.toDouble(), 0.0, 1.0));
        return;
    }
    if (index.column() != FileQueueModel::RemoveColumn) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // The cell's background (selection) without text, then the glyph.
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    opt.text.clear();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    // The item is drawn with its text cleared, so selection and hover backgrounds match the other
    // cells.
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool fading = index.data(FileQueueModel::FadingRole).toBool();
    QColor glyph;
    const QVariant fadeColour = index.data(Qt::ForegroundRole);
    // Glyph colour in order: the fade colour once the fade has begun, disabled while leaving
    // before that, the bad colour under the pointer, and the soft text colour otherwise.
    if (fading && fadeColour.isValid())
        glyph = fadeColour.value<QColor>();
    else if (fading)
        glyph = theme::color(&Palette::DISABLED_TEXT);
    else if (index.row() == m_hoverRow)
        glyph = theme::color(&Palette::BAD);
    else
        glyph = theme::color(&Palette::TEXT_SOFT);

    painter->save();
    QFont f = option.font;
    f.setPixelSize(theme::scaled_px(14));
    f.setBold(true);
    painter->setFont(f);
    painter->setPen(glyph);
    painter->drawText(option.rect, Qt::AlignCenter, QStringLiteral("✕"));
    painter->restore();
}

int FileQueueDelegate::progressHeight()
{
    // At least 2 px, even where the scaled 3 px would come out smaller.
    return std::max(2, theme::scaled_px(3));
}

void FileQueueDelegate::paintProgress(QPainter *painter, const QRect &cell, double fraction)
{
    // Along the bottom of the cell, below the text, inset like the text.
    const int height = progressHeight();
    const int inset = theme::scaled_px(4);
    // For a 100 px wide cell with a 4 px inset the track is 92 px wide. A cell narrower than two
    // insets gives zero width, and nothing is drawn.
    const QRectF track(cell.left() + inset, cell.bottom() - height - 1, std::max(0, cell.width() - 2 * inset), height);
    if (track.width() <= 0)
        return;
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(theme::color(&Palette::BORDER));
    painter->drawRoundedRect(track, height / 2.0, height / 2.0);
    QRectF done = track;
    // The filled part is the same rounded shape, cut to the fraction of the track's width.
    done.setWidth(track.width() * fraction);
    painter->setBrush(theme::color(&Palette::ACCENT));
    painter->drawRoundedRect(done, height / 2.0, height / 2.0);
    painter->restore();
}

// --- FileQueue ------------------------------------------------------------------------------------

FileQueue::FileQueue(run::JobListModel *jobs, QWidget *parent)
    : QTreeView(parent)
    , m_model(new FileQueueModel(jobs, this))
    , m_delegate(new FileQueueDelegate(this))
{
    setObjectName(QStringLiteral("FileQueue"));
    setModel(m_model);
    setItemDelegate(m_delegate);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // Single selection matches mimeData's one-row payload and the keyboard actions, which all act
    // on the current row.
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    // Reachable by Tab for the keyboard (Delete removes, Ctrl+arrows move),
    // but a click never pulls focus away from the rest of the window.
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(130);
    // A thumbnail a little taller than the text, in the video's usual shape.
    setIconSize(QSize(theme::scaled_px(40), theme::scaled_px(22)));
    // Tracking without a pressed button lets mouseMoveEvent light the remove glyph and change the
    // cursor.
    setMouseTracking(true);
    setDropIndicatorShown(true);
    setAcceptDrops(true);
    // Drag events arrive on the viewport, so it must accept drops as well as the view.
    viewport()->setAcceptDrops(true);

    QHeaderView *h = header();
    h->setStretchLastSection(false);
    h->setSectionResizeMode(FileQueueModel::NameColumn, QHeaderView::Stretch);
    h->setSectionResizeMode(FileQueueModel::SizeColumn, QHeaderView::Interactive);
    // A starting width that the user can still drag.
    h->resizeSection(FileQueueModel::SizeColumn, 80);
    h->setSectionResizeMode(FileQueueModel::StatusColumn, QHeaderView::ResizeToContents);
    h->setSectionResizeMode(FileQueueModel::CompareColumn, QHeaderView::ResizeToContents);
    // Sized from the rows in view only. By default the header measures the
    // text of a thousand rows on every geometry change, and the window's
    // grow animation makes one each frame: a 2,000-file folder froze the
    // window for a quarter of a second.
    h->setResizeContentsPrecision(0);
    h->setSectionResizeMode(FileQueueModel::RemoveColumn, QHeaderView::Fixed);
    // Fixed to fit the single glyph that paint() centres in the cell.
    h->resizeSection(FileQueueModel::RemoveColumn, 30);
    h->setSectionsMovable(false);

    // Sets the drag mode and also turns drops back on; see set_reorder_enabled.
    set_reorder_enabled(true);
    setAccessibleName(i18n::tr(QStringLiteral("Files to glonch")));
}

void FileQueue::set_thumbnail(qint64 jobId, const QImage &picture)
{
    const int row = m_model->rowOf(jobId);
    // Unknown jobs, such as rows already removed, and null pictures are ignored.
    if (row < 0 || picture.isNull())
        return;
    // Centred in the view's icon box, so that a tall phone picture and a wide
    // one leave the names in line.
    const QPixmap blank = blankBox();
    QPixmap box = blank;
    {
        QPainter painter(&box);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        // The picture is fitted inside the icon box keeping its shape. With a 40×22 box, a
        // 1080×1920 picture is drawn at about 12.4×22, centred.
        const QSizeF shown = QSizeF(picture.size()).scaled(QSizeF(iconSize()), Qt::KeepAspectRatio);
        QRectF target(QPointF(0, 0), shown);
        target.moveCenter(QRectF(QPointF(0, 0), QSizeF(iconSize())).center());
        painter.drawImage(target, picture);
    }
    m_model->setThumbnail(row, QIcon(box), QIcon(blank));
}

QPixmap FileQueue::blankBox() const
{
    const qreal dpr = devicePixelRatioF();
    // Sized in device pixels and marked with the ratio, so thumbnails stay sharp on high-density
    // screens. The transparent fill makes the blank show nothing.
    QPixmap box(iconSize() * dpr);
    box.setDevicePixelRatio(dpr);
    box.fill(Qt::transparent);
    return box;
}

void FileQueue::reserve_thumbnails()
{
    // Reserves the icon space before any picture arrives. It does nothing once a blank is set.
    m_model->setBlankThumbnail(QIcon(blankBox()));
}

void FileQueue::set_comparable(qint64 jobId, bool comparable)
{
    const int row = m_model->rowOf(jobId);
    if (row >= 0)
        m_model->setComparable(row, comparable);
}

bool FileQueue::is_comparable(qint64 jobId) const
{
    const int row = m_model->rowOf(jobId);
    return row >= 0 && m_model->comparable(row);
}

void FileQueue::fade_out(qint64 jobId)
{
    // Only rows the session already marks as leaving fade. m_fading holds the jobs whose timer
    // chain is running.
    const int row = m_model->rowOf(jobId);
    // One fade per leaving row: a second call starts no second one.
    if (row < 0 || !m_model->fading(row) || m_fading.contains(jobId))
        return;
    m_fading.insert(jobId);
    // The row holds for HOLD_MS before the first step.
    QTimer::singleShot(HOLD_MS, this, [this, jobId] { fadeStep(jobId, 0); });
}

void FileQueue::fadeStep(qint64 jobId, int step)
{
    const int row = m_model->rowOf(jobId);
    // Gone meanwhile: nothing left to fade or to ask for.
    if (row < 0 || !m_model->fading(row)) {
        m_fading.remove(jobId);
        return;
    }
    // After the last step the owner is asked to drop the row, and the row itself is left in place
    // here.
    if (step >= FADE_STEPS) {
        m_fading.remove(jobId);
        emit fadeRemoved(jobId);
        return;
    }
    m_model->setFadeStep(row, step);
    // Never under 1 ms, even if FADE_STEPS is larger than FADE_MS.
    const int interval = std::max(1, FADE_MS / FADE_STEPS);
    QTimer::singleShot(interval, this, [this, jobId, step] { fadeStep(jobId, step + 1); });
}

void FileQueue::set_reorder_enabled(bool enabled)
{
    m_reorder = enabled;
    setDragEnabled(enabled);
    // NoDragDrop also turns off drops in QAbstractItemView, which is why drops are switched back
    // on right after.
    setDragDropMode(enabled ? QAbstractItemView::InternalMove : QAbstractItemView::NoDragDrop);
    // Files from outside are welcome either way.
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
}

QList<qint64> FileQueue::current_order() const
{
    return m_model->order();
}

void FileQueue::refresh_theme()
{
    m_model->refreshAll();
    viewport()->update();
}

void FileQueue::retranslate()
{
    setAccessibleName(i18n::tr(QStringLiteral("Files to glonch")));
    m_model->refreshAll();
    viewport()->update();
}

QString FileQueue::statusText(qint64 jobId) const
{
    const int row = m_model->rowOf(jobId);
    // Each of these id-based getters gives an empty or default value for an unknown job.
    return row < 0 ? QString() : m_model->statusText(row);
}

QString FileQueue::statusToolTip(qint64 jobId) const
{
    const int row = m_model->rowOf(jobId);
    return row < 0 ? QString()
                   : m_model->data(m_model->index(row, FileQueueModel::StatusColumn), Qt::ToolTipRole).toString();
}

QColor FileQueue::statusColor(qint64 jobId) const
{
    const int row = m_model->rowOf(jobId);
    return row < 0
               ? QColor()
               : m_model->data(m_model->index(row, FileQueueModel::StatusColumn), Qt::ForegroundRole).value<QColor>();
}

bool FileQueue::isFading(qint64 jobId) const
{
    const int row = m_model->rowOf(jobId);
    return row >= 0 && m_model->fading(row);
}

// --- Reordering ----------------------------------------------------------------------------------------

int FileQueue::draggedRow(const QMimeData *mime) const
{
    const std::optional<qint64> id = m_model->draggedId(mime);
    // -1 for data this model did not write or for a job no longer listed.
    return id ? m_model->rowOf(*id) : -1;
}

int FileQueue::dropDestination(int row, const QPoint &pos) const
{
    // Returns the insertion row the moved row should land before, or -1 to refuse.
    if (row < 0 || !m_model->movable(row))
        return -1;
    const QModelIndex under = indexAt(pos);
    const int rows = m_model->rowCount();
    const int target = under.isValid() ? under.row() : rows;
    // Rows of started or finished jobs stay pinned above the waiting ones.
    if (target < m_model->firstMovableRow())
        return -1;
    // The lower half of a row means after it: the lower half of row 5 gives 6, and empty space
    // below the rows gives rowCount.
    if (under.isValid() && pos.y() >= visualRect(under).center().y())
        return target + 1;
    return target;
}

void FileQueue::moveRow(int row, int destination)
{
    // Landing before itself or before the next row leaves the order as it is.
    if (destination == row || destination == row + 1)
        return;
    // The session moves the row; the current row goes with it.
    emit moveRequested(m_model->idAt(row), destination < count() ? m_model->idAt(destination) : 0);
}

void FileQueue::startDrag(Qt::DropActions)
{
    // Uses the current row rather than the indexes Qt offers, and drags nothing if that row cannot
    // move.
    const QModelIndex current = currentIndex();
    if (!current.isValid() || !m_model->movable(current.row()))
        return;
    auto *drag = new QDrag(this);
    drag->setMimeData(m_model->mimeData({m_model->index(current.row(), 0)}));
    // The drop moves the row itself; nothing is removed after the drag.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

void FileQueue::dragEnterEvent(QDragEnterEvent *event)
{
    // Files from outside are taken as a copy whether reordering is on or not.
    if (is_external(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    // Row drags are taken only when reordering is on and the payload came from this model.
    if (!m_reorder || draggedRow(event->mimeData()) < 0) {
        event->ignore();
        return;
    }
    // The base call comes first for its drag state and indicator, then the action is set to a
    // move.
    QTreeView::dragEnterEvent(event);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FileQueue::dragMoveEvent(QDragMoveEvent *event)
{
    if (is_external(event->mimeData())) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    if (!m_reorder) {
        event->ignore();
        return;
    }
    // Qt's own handling draws the drop indicator and scrolls near the edges.
    QTreeView::dragMoveEvent(event);
    // A refused place is ignored, so the cursor shows no drop there.
    if (dropDestination(draggedRow(event->mimeData()), event->position().toPoint()) < 0) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void FileQueue::dropEvent(QDropEvent *event)
{
    const QStringList paths = local_paths(event->mimeData());
    if (!paths.isEmpty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        // Emitted on the next pass of the event loop, so the window's handling runs after this
        // drop event has returned.
        QTimer::singleShot(0, this, [this, paths] { emit filesDropped(paths); });
        return;
    }
    const int row = draggedRow(event->mimeData());
    const int destination = m_reorder ? dropDestination(row, event->position().toPoint()) : -1;
    if (destination < 0) {
        event->ignore();
    } else {
        moveRow(row, destination);
        // Accepted as a copy: the drag's source must not remove anything.
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }
    // What Qt's own drop does afterwards: no indicator, no auto-scroll.
    stopAutoScroll();
    // Leaves the dragging state that the base drag handlers entered.
    setState(NoState);
    viewport()->update();
}

// --- The remove glyph and the keyboard ---------------------------------------------------------

int FileQueue::removeRowAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    // -1 outside the remove column and on leaving rows, whose glyph cannot be clicked.
    if (!index.isValid() || index.column() != FileQueueModel::RemoveColumn || m_model->fading(index.row()))
        return -1;
    return index.row();
}

int FileQueue::compareRowAt(const QPoint &pos) const
{
    const QModelIndex index = indexAt(pos);
    if (!index.isValid() || index.column() != FileQueueModel::CompareColumn || !m_model->comparable(index.row()))
        return -1;
    return index.row();
}

void FileQueue::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int row = removeRowAt(event->position().toPoint());
        if (row >= 0) {
            // The job id is stored rather than the row, so a row moving between press and release
            // cannot redirect the removal.
            m_pressedRemove = m_model->idAt(row);
            event->accept();
            return;
        }
    }
    // Any other press clears a pending remove click.
    m_pressedRemove = 0;
    QTreeView::mousePressEvent(event);
}

void FileQueue::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton && m_pressedRemove != 0) {
        const int row = removeRowAt(event->position().toPoint());
        const qint64 pressed = m_pressedRemove;
        m_pressedRemove = 0;
        // The removal is asked for only when the release lands on the same job's glyph, so
        // pressing and then sliding off cancels it.
        if (row >= 0 && m_model->idAt(row) == pressed)
            emit removeRequested(pressed);
        event->accept();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
    // The base release runs first, so the row is also current when the compare request goes out.
    if (event->button() == Qt::LeftButton) {
        const int row = compareRowAt(event->position().toPoint());
        if (row >= 0)
            emit compareRequested(m_model->idAt(row));
    }
}

void FileQueue::mouseMoveEvent(QMouseEvent *event)
{
    const int hover = removeRowAt(event->position().toPoint());
    // Repaints only when the hovered glyph changes, not on every movement.
    if (hover != m_delegate->hoverRow()) {
        m_delegate->setHoverRow(hover);
        viewport()->update();
    }
    const bool link = hover >= 0 || compareRowAt(event->position().toPoint()) >= 0;
    viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::ArrowCursor);
    // While a remove press is held, the base handler is skipped, so no drag or rubber-band
    // selection starts.
    if (m_pressedRemove != 0)
        return;
    QTreeView::mouseMoveEvent(event);
}

void FileQueue::leaveEvent(QEvent *event)
{
    // The hover glyph and hand cursor are cleared when the pointer leaves the view.
    if (m_delegate->hoverRow() >= 0) {
        m_delegate->setHoverRow(-1);
        viewport()->setCursor(Qt::ArrowCursor);
        viewport()->update();
    }
    QTreeView::leaveEvent(event);
}

void FileQueue::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    if (current.isValid()) {
        const int row = current.row();
        // Delete and Backspace do nothing special on a leaving row and go to the base handler.
        if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && !m_model->fading(row)) {
            emit removeRequested(m_model->idAt(row));
            return;
        }
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && m_model->comparable(row)) {
            emit compareRequested(m_model->idAt(row));
            return;
        }
        if (m_reorder && (event->modifiers() & Qt::ControlModifier)
            && (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down)) {
            // The same rule as a drag: only waiting rows move, and never above
            // a row that has started.
            if (m_model->movable(row)) {
                // Destinations are insertion rows, so down is row+2: row 4 goes to 6 and lands
                // after row 5, because row+1 would not move it. Up is row-1, allowed only down to
                // firstMovableRow.
                const int destination = event->key() == Qt::Key_Up ? row - 1 : row + 2;
                if (destination >= m_model->firstMovableRow() && destination <= m_model->rowCount())
                    moveRow(row, destination);
            }
            // Ctrl+Up and Ctrl+Down are used up even when no move happens, so they never move the
            // current row either.
            return;
        }
    }
    QTreeView::keyPressEvent(event);
}

bool FileQueue::event(QEvent *event)
{
    const bool handled = QTreeView::event(event);
    // The focus ring is drawn after the base paint, on the view itself and inset by 1 px, so it
    // sits above the frame.
    if (event->type() == QEvent::Paint && hasFocus()) {
        QPainter p(this);
        draw_focus_ring(p, QRectF(rect()).adjusted(1, 1, -1, -1), 10);
    }
    return handled;
}

} // namespace duvudado::widgets
