/*
 * Tests FileQueue, a list view over a RunSession's job model. It covers columns, status texts and
 * colours, reordering by drag and by keyboard with started rows kept on top, external file drops,
 * the fade of removed rows, the Compare link, thumbnails, the progress bar, and behaviour with
 * thousands of rows. The Listed fixture owns a session and a queue connected as the window
 * connects them: moveRequested reaches RunSession::move and fadeRemoved reaches release. This lets
 * each test read the order both from the queue and from the session. Tests change job fields
 * directly and then call touch, or emit dataChanged, the way a run's reports reach the queue. init
 * and cleanup reset the theme and the language, which are global.
 */
#include "duvudado/engine/run_session.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/file_queue.h"

#include "ui_helpers.h"

#include <QDragEnterEvent>
#include <QHeaderView>
#include <QIcon>
#include <QMimeData>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QtTest>

#include <memory>

using namespace duvudado;
using namespace duvudado::widgets;
using jobs::FileStatus;

// Registration lets FileStatus serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(duvudado::jobs::FileStatus)

namespace {

// A file queue over a run session's list, wired as the window wires it: a
// moved row is moved in the session, a removed file leaves it with its row
// shown leaving, and a faded row is let go.
struct Listed
{
    // The session is declared before the queue, so it is built first and the queue receives a live
    // model. Members are destroyed in reverse order, so the queue goes before the session.
    run::RunSession session;
    FileQueue queue{session.model()};
    // Ids are kept in the order the files were added. Row numbers in order() and in the test data
    // refer to this original order, not to the current one.
    QList<qint64> ids;

    Listed()
    {
        // Without these two connections, accepted moves and finished fades would leave the session
        // unchanged, and the order checks against session.model() would fail.
        QObject::connect(&queue, &FileQueue::moveRequested, &session, &run::RunSession::move);
        QObject::connect(&queue, &FileQueue::fadeRemoved, &session, &run::RunSession::release);
    }

    // A file listed in this status; its id.
    qint64 add(const QString &name, qint64 size, FileStatus status = FileStatus::READY, const Message &message = {})
    {
        // Adds the file as a one-element batch, then applies the status and message, and returns
        // its id.
        addMany({{name, size}});
        set(ids.last(), status, message);
        return ids.last();
    }
    void addMany(const QList<std::pair<QString, qint64>> &files)
    {
        worker::JobList jobs;
        for (const auto &[name, size] : files) {
            // Every job gets a path under /videos/, while the File column shows only the name.
            // original_size feeds the Size column.
            auto job = std::make_shared<jobs::FileJob>(QStringLiteral("/videos/") + name);
            job->original_size = size;
            jobs.append(job);
            ids.append(job->id);
        }
        // All jobs go in through one add_jobs call, which hundredsOfRows relies on for a single
        // rowsInserted.
        session.add_jobs(jobs);
    }
    // The file's status changes, as a run's report would change it.
    void set(qint64 id, FileStatus status, const Message &message = {})
    {
        // find hands back the session's own job, so writing to it changes what the model reads.
        // touch then reports the row as changed. The id must be listed in the session.
        const worker::JobPtr job = session.find(id);
        job->status = status;
        job->message = message;
        session.model()->touch(id);
    }
    // Removed as the window removes a file: out of the list, its row fading.
    void remove(qint64 id)
    {
        // The session drops the job first, and only then is the fade started. fadeThenRemove shows
        // that fade_out on a row still listed does nothing, so the reverse order would run no
        // fade.
        session.remove(id, true);
        queue.fade_out(id);
    }
    QList<qint64> order(std::initializer_list<int> rows) const
    {
        // For example, order({0, 2, 3, 1}) gives ids[0], ids[2], ids[3], ids[1].
        QList<qint64> out;
        for (int row : rows)
            out.append(ids.at(row));
        return out;
    }
};

// Four rows: the first started, the others waiting.
void fillRunningQueue(Listed &l)
{
    // Per statusTextAndColour, only READY and QUEUED rows can be dragged, so row 0 (ANALYZING) is
    // fixed in place and rows 1 to 3 can move.
    l.add(QStringLiteral("a.mp4"), 1000, FileStatus::ANALYZING);
    l.add(QStringLiteral("b.mp4"), 2000, FileStatus::QUEUED);
    l.add(QStringLiteral("c.mp4"), 3000, FileStatus::QUEUED);
    l.add(QStringLiteral("d.mp4"), 4000);
}

QPoint rowPoint(FileQueue &queue, int row, bool lowerHalf)
{
    // The point sits 2 px inside the row's top or bottom edge, at the centre of its width. The top
    // half drops above the row and the lower half drops below it.
    const QRect r = queue.visualRect(queue.model()->index(row, 0));
    return QPoint(r.center().x(), lowerHalf ? r.bottom() - 2 : r.top() + 2);
}

// An internal move as a drag of that row does it: enter, then drop at `at`
// (viewport coordinates). Returns whether the drop was accepted.
bool dropRow(FileQueue &queue, int row, const QPoint &at)
{
    // The current index is set to the dragged row, and the mime data comes from the queue's own
    // model, which together make the drag look like one started inside this view.
    queue.setCurrentIndex(queue.model()->index(row, 0));
    std::unique_ptr<QMimeData> mime(queue.model()->mimeData({queue.model()->index(row, 0)}));
    QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(queue.viewport(), &enter);
    QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(queue.viewport(), &drop);
    return drop.isAccepted();
}

QList<int> rows(std::initializer_list<int> list)
{
    // Turns a brace list into a QList<int> so it can be used as a test data value.
    return QList<int>(list);
}

} // namespace

class TestFileQueue : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { uitest::useFusion(); }
    void init() { uitest::applyTheme(false); }
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    void columnsAndNewRows()
    {
        Listed l;
        FileQueue &queue = l.queue;
        // There are five columns: File, Size and Status, then two untitled ones, the Compare and
        // Remove columns.
        QCOMPARE(queue.model()->columnCount(), 5);
        QCOMPARE(queue.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File"));
        QCOMPARE(queue.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(queue.model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Status"));
        QCOMPARE(queue.model()->headerData(FileQueueModel::CompareColumn, Qt::Horizontal).toString(), QString());
        QCOMPARE(queue.model()->headerData(FileQueueModel::RemoveColumn, Qt::Horizontal).toString(), QString());
        // The Size and Remove columns have fixed widths. With the last section not stretched, the
        // Remove column stays at 30 px.
        QCOMPARE(queue.header()->sectionSize(1), 80);
        QCOMPARE(queue.header()->sectionSize(FileQueueModel::RemoveColumn), 30);
        QVERIFY(!queue.header()->stretchLastSection());
        QCOMPARE(queue.minimumHeight(), 130);

        // 1572864 bytes is 1.5 MiB. The size cell is compared with human_size rather than a
        // literal, so the test follows that function's formatting.
        const qint64 id = l.add(QStringLiteral("Birthday.mp4"), 1572864);
        QCOMPARE(queue.count(), 1);
        const QModelIndex name = queue.model()->index(0, 0);
        QCOMPARE(name.data().toString(), QStringLiteral("Birthday.mp4"));
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), QStringLiteral("Birthday.mp4"));
        QCOMPARE(queue.model()->index(0, 1).data().toString(), jobs::human_size(1572864));
        QCOMPARE(queue.statusText(id), QStringLiteral("Ready"));
        QCOMPARE(queue.statusColor(id), QColor(theme::LIGHT.TEXT_SOFT));
        QCOMPARE(queue.model()->index(0, FileQueueModel::RemoveColumn).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Remove this video from the list"));
        // A row can be dragged but cannot be dropped on, so moves land between rows and never onto
        // one.
        QVERIFY(queue.model()->flags(name) & Qt::ItemIsDragEnabled);
        QVERIFY(!(queue.model()->flags(name) & Qt::ItemIsDropEnabled));
        QCOMPARE(queue.model()->index(0, 0).data(FileQueueModel::JobIdRole).toLongLong(), id);
    }

    void statusTextAndColour_data()
    {
        QTest::addColumn<FileStatus>("status");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("toolTip");
        QTest::addColumn<bool>("draggable");
        const theme::Palette &p = theme::LIGHT;
        // A message replaces the default text for QUEUED rows and is prefixed with "✓" for DONE
        // rows. For SKIPPED and ERROR rows, the cell shows only the word and the message becomes
        // the tooltip. Only READY and QUEUED rows are draggable.
        QTest::newRow("ready") << FileStatus::READY << "" << "Ready" << p.TEXT_SOFT << "" << true;
        QTest::newRow("queued") << FileStatus::QUEUED << "" << "Waiting…" << p.TEXT_SOFT << "" << true;
        QTest::newRow("queued with message") << FileStatus::QUEUED << "Analyzing…" << "Analyzing…" << p.TEXT_SOFT << "" << true;
        QTest::newRow("analyzing") << FileStatus::ANALYZING << "" << "Analyzing…" << p.ACCENT << "" << false;
        QTest::newRow("glonching") << FileStatus::GLONCHING << "" << "Glonching…" << p.ACCENT << "" << false;
        QTest::newRow("done") << FileStatus::DONE << "" << "✓ Done" << p.GOOD << "" << false;
        QTest::newRow("done with message") << FileStatus::DONE << "Saved 12.0 MB (40% smaller)"
                                           << "✓ Saved 12.0 MB (40% smaller)" << p.GOOD << "" << false;
        QTest::newRow("skipped with reason") << FileStatus::SKIPPED << "Skipped — not worth compressing" << "Skipped"
                                             << p.WARN << "Skipped — not worth compressing" << false;
        QTest::newRow("error with reason") << FileStatus::ERROR << "Couldn't read this file" << "Error" << p.BAD
                                           << "Couldn't read this file" << false;
        QTest::newRow("error without reason") << FileStatus::ERROR << "" << "Error" << p.BAD << "" << false;
        QTest::newRow("removed") << FileStatus::CANCELLED << "" << "Removed" << p.TEXT_SOFT << "" << false;
    }
    void statusTextAndColour()
    {
        QFETCH(FileStatus, status);
        QFETCH(QString, message);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        QFETCH(QString, toolTip);
        QFETCH(bool, draggable);
        Listed l;
        FileQueue &queue = l.queue;
        // An empty message string stands for no message, so the default text for the status shows.
        const qint64 id = l.add(QStringLiteral("a.mp4"), 10, status, Message(message));
        QCOMPARE(queue.statusText(id), text);
        QCOMPARE(queue.statusColor(id), QColor(colour));
        QCOMPARE(queue.statusToolTip(id), toolTip);
        QCOMPARE(bool(queue.model()->flags(queue.model()->index(0, 0)) & Qt::ItemIsDragEnabled), draggable);
    }

    // The run's words and the table's texts follow the language, the values
    // inside stay as they came, and the job keeps its English; colours follow
    // the theme.
    void languageAndThemeSwitch()
    {
        Listed l;
        FileQueue &queue = l.queue;
        // The template's {size} and {pct} placeholders are filled from the map. After the switch
        // to Chinese, the template is translated but the values stay "1.0 MB" and "50".
        const qint64 done = l.add(QStringLiteral("a.mp4"), 10, FileStatus::DONE,
                                  Message(QStringLiteral("Saved {size} ({pct}% smaller)"),
                                          {{"size", QStringLiteral("1.0 MB")}, {"pct", QStringLiteral("50")}}));
        const qint64 waiting = l.add(QStringLiteral("b.mp4"), 10, FileStatus::QUEUED);
        const qint64 ready = l.add(QStringLiteral("c.mp4"), 10);
        const qint64 skipped = l.add(QStringLiteral("d.mp4"), 10, FileStatus::SKIPPED,
                                     Message(QStringLiteral("Skipped — not worth compressing")));
        QCOMPARE(queue.statusText(done), QStringLiteral("✓ Saved 1.0 MB (50% smaller)"));
        i18n::set_language(QStringLiteral("zh"));
        queue.retranslate();
        QCOMPARE(queue.statusText(done), QStringLiteral("✓ 已节省 1.0 MB（缩小 50%）"));
        QCOMPARE(queue.statusToolTip(skipped), QStringLiteral("已跳过——不值得压缩"));
        // The stored job keeps its English text whatever language the queue currently shows.
        QCOMPARE(l.session.copy_of(done)->message.english(), QStringLiteral("Saved 1.0 MB (50% smaller)"));
        QCOMPARE(queue.statusText(waiting), i18n::tr(QStringLiteral("Waiting…")));
        QVERIFY(queue.statusText(waiting) != QStringLiteral("Waiting…"));
        QCOMPARE(queue.statusText(ready), i18n::tr(QStringLiteral("Ready")));
        // Each of the first three header titles must differ from its English title after
        // retranslate.
        for (int section = 0; section < 3; ++section)
            QVERIFY(queue.model()->headerData(section, Qt::Horizontal).toString()
                    != QStringList({"File", "Size", "Status"}).at(section));
        QCOMPARE(queue.model()->index(0, FileQueueModel::RemoveColumn).data(Qt::ToolTipRole).toString(),
                 i18n::tr(QStringLiteral("Remove this video from the list")));

        // After the dark theme is applied, refresh_theme must recolour the existing rows from the
        // DARK palette.
        uitest::applyTheme(true);
        queue.refresh_theme();
        QCOMPARE(queue.statusColor(done), QColor(theme::DARK.GOOD));
        QCOMPARE(queue.statusColor(ready), QColor(theme::DARK.TEXT_SOFT));
    }

    // Rows of started jobs stay on top; waiting rows move among themselves.
    void reorderByDrag_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("targetRow");
        QTest::addColumn<bool>("lowerHalf");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<int>>("order"); // the rows as they were
        // order lists the original row numbers in the resulting order. Row 3 dropped on the lower
        // half of row 1 lands after it, giving 0, 1, 3, 2; dropped on the upper half it lands
        // before it, giving 0, 3, 1, 2. A drop above or onto the ANALYZING row 0, and any drag of
        // row 0 itself, is refused and the order stays unchanged.
        QTest::newRow("waiting row between waiting rows") << 3 << 1 << true << true << rows({0, 1, 3, 2});
        QTest::newRow("waiting row to the first waiting place") << 3 << 1 << false << true << rows({0, 3, 1, 2});
        QTest::newRow("waiting row down to the end") << 1 << 3 << true << true << rows({0, 2, 3, 1});
        QTest::newRow("waiting row above the analysed one") << 3 << 0 << false << false << rows({0, 1, 2, 3});
        QTest::newRow("waiting row onto the lower half of the analysed one") << 2 << 0 << true << false << rows({0, 1, 2, 3});
        QTest::newRow("the analysed row itself") << 0 << 3 << true << false << rows({0, 1, 2, 3});
    }
    void reorderByDrag()
    {
        QFETCH(int, row);
        QFETCH(int, targetRow);
        QFETCH(bool, lowerHalf);
        QFETCH(bool, accepted);
        QFETCH(QList<int>, order);
        Listed l;
        FileQueue &queue = l.queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(l);
        const qint64 dragged = l.ids.at(row);
        QSignalSpy changed(&queue, &FileQueue::moveRequested);
        QCOMPARE(dropRow(queue, row, rowPoint(queue, targetRow, lowerHalf)), accepted);
        QList<qint64> expected;
        for (int was : std::as_const(order))
            expected.append(l.ids.at(was));
        // The queue and the session must agree on the order, which shows that moveRequested
        // reached RunSession::move. A refused drop emits nothing.
        QCOMPARE(queue.current_order(), expected);
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        // The session's list follows, and the moved row stays the current one.
        QCOMPARE(l.session.model()->order(), expected);
        if (accepted)
            QCOMPARE(queue.currentIndex().data(FileQueueModel::JobIdRole).toLongLong(), dragged);
        // Every row can still be removed after the move.
        QSignalSpy removed(&queue, &FileQueue::removeRequested);
        // The remove cell of each row is clicked in turn. removeRequested is not connected to the
        // session, so no row leaves, and row r still holds expected[r]. This checks that the
        // remove cells follow the moved rows.
        for (int r = 0; r < queue.count(); ++r) {
            const QRect cell = queue.visualRect(queue.model()->index(r, FileQueueModel::RemoveColumn));
            QTest::mouseClick(queue.viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(removed.count(), 4);
        for (int r = 0; r < 4; ++r)
            QCOMPARE(removed.at(r).at(0).toLongLong(), expected.at(r));
    }

    void droppingBelowTheLastRowAppends()
    {
        Listed l;
        FileQueue &queue = l.queue;
        queue.resize(500, 400);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(l);
        const QRect last = queue.visualRect(queue.model()->index(3, 0));
        // The drop point is 40 px below the last row, on empty viewport. Row 1 goes to the end of
        // the list, and the session's last job is the moved one.
        QVERIFY(dropRow(queue, 1, QPoint(last.center().x(), last.bottom() + 40)));
        QCOMPARE(queue.current_order(), l.order({0, 2, 3, 1}));
        QCOMPARE(l.session.jobs().last()->id, l.ids.at(1));
    }

    void reorderOffRefusesMoves()
    {
        Listed l;
        FileQueue &queue = l.queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(l);
        // With reordering off, dragging is disabled and a drop moves nothing. Turning it back on
        // must restore InternalMove, not just enable dragging.
        queue.set_reorder_enabled(false);
        QVERIFY(!queue.dragEnabled());
        QSignalSpy changed(&queue, &FileQueue::moveRequested);
        dropRow(queue, 3, rowPoint(queue, 1, true));
        QCOMPARE(queue.current_order(), l.ids);
        QCOMPARE(changed.count(), 0);
        queue.set_reorder_enabled(true);
        QCOMPARE(queue.dragDropMode(), QAbstractItemView::InternalMove);
    }

    // Files dragged in from outside are handed on unfiltered, after the drop.
    // Row drags of another list (or another running copy) never move rows.
    void foreignRowDragsAreRefused()
    {
        Listed l;
        Listed otherList;
        FileQueue &queue = l.queue;
        FileQueue &other = otherList.queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(l);
        fillRunningQueue(otherList);
        queue.setCurrentIndex(queue.model()->index(3, 0));
        // The mime data describes row 3 of the other list, while this view's current index is also
        // row 3. The enter is refused anyway, so the view does not go by its own current index
        // when judging a row drag.
        std::unique_ptr<QMimeData> mime(other.model()->mimeData({other.model()->index(3, 0)}));
        QDragEnterEvent enter(rowPoint(queue, 1, true), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue.viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(rowPoint(queue, 1, true), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue.viewport(), &drop);
        QCOMPARE(queue.current_order(), l.ids);
    }

    void externalFilesAreHandedOn()
    {
        Listed l;
        FileQueue &queue = l.queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        queue.set_reorder_enabled(false);
        QMimeData mime;
        // A local video, a remote URL and a local text file are dropped. Only local paths are
        // handed on, and the text file is kept. Reordering is off here to show that outside files
        // are still accepted.
        mime.setUrls({QUrl::fromLocalFile(QStringLiteral("/v/a.mov")), QUrl(QStringLiteral("https://example.com/b.mp4")),
                      QUrl::fromLocalFile(QStringLiteral("/v/notes.txt"))});
        QSignalSpy dropped(&queue, &FileQueue::filesDropped);
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue.viewport(), &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue.viewport(), &drop);
        QVERIFY(drop.isAccepted());
        QCOMPARE(dropped.count(), 0);
        QTRY_COMPARE(dropped.count(), 1);
        QCOMPARE(dropped.at(0).at(0).toStringList(), (QStringList{"/v/a.mov", "/v/notes.txt"}));
    }

    void keyboardRemovesAndMoves()
    {
        Listed l;
        FileQueue &queue = l.queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(l);
        QVERIFY(queue.focusPolicy() & Qt::TabFocus);
        // The queue takes focus by Tab but not by a click.
        QVERIFY(!(queue.focusPolicy() & Qt::ClickFocus));
        queue.setFocus(Qt::TabFocusReason);
        QSignalSpy changed(&queue, &FileQueue::moveRequested);
        QSignalSpy removed(&queue, &FileQueue::removeRequested);

        queue.setCurrentIndex(queue.model()->index(3, 0));
        // Ctrl+Up moves the current row up one place: from row 3 to above c, then to above b, then
        // it stops below the ANALYZING row 0. The refused third move emits nothing, so two moves
        // are counted.
        QTest::keyClick(&queue, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), l.order({0, 1, 3, 2}));
        QTest::keyClick(&queue, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), l.order({0, 3, 1, 2}));
        // Never above the row being analysed.
        QTest::keyClick(&queue, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), l.order({0, 3, 1, 2}));
        QCOMPARE(changed.count(), 2);
        QTest::keyClick(&queue, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), l.order({0, 1, 3, 2}));
        // The started row does not move.
        queue.setCurrentIndex(queue.model()->index(0, 0));
        QTest::keyClick(&queue, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), l.order({0, 1, 3, 2}));

        QTest::keyClick(&queue, Qt::Key_Delete);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toLongLong(), l.ids.at(0));
    }

    // A removed file leaves the list at once; its row says "Removed", fades
    // from 1800 ms on, and goes when the fade asks it to (fadeRemoved).
    void fadeThenRemove()
    {
        Listed l;
        FileQueue &queue = l.queue;
        const qint64 id = l.add(QStringLiteral("a.mp4"), 10, FileStatus::QUEUED);
        const qint64 kept = l.add(QStringLiteral("b.mp4"), 10);
        QSignalSpy gone(&queue, &FileQueue::fadeRemoved);
        QElapsedTimer clock;
        clock.start();
        // Removal goes through Listed::remove. The session's list shrinks to one job at once,
        // while the queue keeps showing the row until the fade ends.
        l.remove(id);
        queue.fade_out(id); // a second call runs no second fade
        queue.fade_out(kept); // a row still listed does not fade
        QVERIFY(!queue.isFading(kept));
        QCOMPARE(l.session.jobs().size(), 1);
        QCOMPARE(queue.statusText(id), QStringLiteral("Removed"));
        QVERIFY(queue.isFading(id));
        // A fading row can no longer be dragged.
        QVERIFY(!(queue.model()->flags(queue.model()->index(0, 0)) & Qt::ItemIsDragEnabled));
        // The remove glyph no longer reacts.
        QVERIFY(queue.model()->index(0, FileQueueModel::RemoveColumn).data(Qt::ToolTipRole).toString().isEmpty());

        // Mid-fade the text colour lies between the status colour and the card.
        QTRY_VERIFY_WITH_TIMEOUT(queue.model()->index(0, 0).data(Qt::ForegroundRole).isValid(), 3000);
        // ForegroundRole becomes valid only once the fade starts after HOLD_MS. The 50 ms slack
        // allows for timer granularity.
        QVERIFY(clock.elapsed() >= FileQueue::HOLD_MS - 50);
        const QColor mid = queue.model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>();
        // A mid-fade colour different from the starting TEXT_SOFT shows the colour actually
        // changes during the fade.
        QVERIFY(mid != QColor(theme::LIGHT.TEXT_SOFT));

        // fadeRemoved fires once, carrying the id, after HOLD_MS plus FADE_MS. The release
        // connection then drops the row. Waiting another 300 ms shows no second emission.
        QVERIFY(gone.wait(3000));
        QCOMPARE(gone.count(), 1);
        QCOMPARE(gone.at(0).at(0).toLongLong(), id);
        QVERIFY(clock.elapsed() >= FileQueue::HOLD_MS + FileQueue::FADE_MS);
        QCOMPARE(queue.current_order(), QList<qint64>{kept});
        QVERIFY(!gone.wait(300));
        QCOMPARE(gone.count(), 1);
    }

    // The fade follows its file, not a row number: rows above it may go
    // meanwhile (the finished ones cleared), and the right row still fades
    // and asks to go.
    void fadeFollowsItsFileWhenRowsAboveGo()
    {
        Listed l;
        FileQueue &queue = l.queue;
        // The DONE row sits above the leaving row. clear_finished removes it, so the leaving row
        // shifts from row 1 to row 0 mid-fade. The faded colour must appear on row 0 and not on
        // row 1, and the signal must carry the leaving id.
        l.add(QStringLiteral("done.mp4"), 10, FileStatus::DONE, Message(QStringLiteral("Saved")));
        const qint64 leaving = l.add(QStringLiteral("leaving.mp4"), 10);
        const qint64 kept = l.add(QStringLiteral("kept.mp4"), 10);
        QSignalSpy gone(&queue, &FileQueue::fadeRemoved);
        l.remove(leaving);
        QCOMPARE(l.session.clear_finished().size(), 1);
        QCOMPARE(queue.current_order(), (QList<qint64>{leaving, kept}));
        QVERIFY(queue.isFading(leaving));
        QTRY_VERIFY_WITH_TIMEOUT(queue.model()->index(0, 0).data(Qt::ForegroundRole).isValid(), 3000);
        QVERIFY(!queue.model()->index(1, 0).data(Qt::ForegroundRole).isValid());
        QVERIFY(gone.wait(3000));
        QCOMPARE(gone.at(0).at(0).toLongLong(), leaving);
        QCOMPARE(queue.current_order(), QList<qint64>{kept});
        QCOMPARE(queue.statusText(kept), QStringLiteral("Ready"));
    }

    // A done row whose result stays offers "Compare": a click on the link or
    // Return on the row asks for it; no other row offers it, and a later
    // status takes the offer back.
    void compareLinkOnDoneRows()
    {
        Listed l;
        FileQueue &queue = l.queue;
        queue.resize(600, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(l);
        // Row 3 (d.mp4, READY) becomes DONE, and row 1 stays QUEUED. set_comparable is ignored for
        // a row that is not DONE.
        const qint64 done = l.ids.at(3);
        const qint64 waiting = l.ids.at(1);
        l.set(done, FileStatus::DONE, Message(QStringLiteral("Saved 1.0 MB (50% smaller)")));
        queue.set_comparable(done, true);
        queue.set_comparable(waiting, true); // waiting: nothing to compare yet
        QVERIFY(queue.is_comparable(done));
        QVERIFY(!queue.is_comparable(waiting));
        const QModelIndex link = queue.model()->index(3, FileQueueModel::CompareColumn);
        QCOMPARE(link.data().toString(), QStringLiteral("Compare"));
        QCOMPARE(link.data(Qt::ToolTipRole).toString(), QStringLiteral("See the original and the result side by side"));
        QVERIFY(queue.model()->index(1, FileQueueModel::CompareColumn).data().toString().isEmpty());
        QVERIFY(queue.visualRect(link).width() > 0);

        QSignalSpy wanted(&queue, &FileQueue::compareRequested);
        // A click in the waiting row's empty Compare cell emits nothing. Return emits only for a
        // comparable current row.
        QTest::mouseClick(queue.viewport(), Qt::LeftButton, {},
                          queue.visualRect(queue.model()->index(1, FileQueueModel::CompareColumn)).center());
        QVERIFY(wanted.isEmpty());
        QTest::mouseClick(queue.viewport(), Qt::LeftButton, {}, queue.visualRect(link).center());
        QCOMPARE(wanted.count(), 1);
        QCOMPARE(wanted.at(0).at(0).toLongLong(), done);
        queue.setFocus(Qt::TabFocusReason);
        queue.setCurrentIndex(queue.model()->index(3, 0));
        QTest::keyClick(&queue, Qt::Key_Return);
        QCOMPARE(wanted.count(), 2);
        queue.setCurrentIndex(queue.model()->index(1, 0));
        QTest::keyClick(&queue, Qt::Key_Return);
        QCOMPARE(wanted.count(), 2);

        i18n::set_language(QStringLiteral("zh"));
        queue.retranslate();
        QCOMPARE(link.data().toString(), i18n::tr(QStringLiteral("Compare")));
        QVERIFY(link.data().toString() != QStringLiteral("Compare"));

        // Taken back by a later status, and not given back by the next DONE.
        QSignalSpy changed(queue.model(), &QAbstractItemModel::dataChanged);
        // A later status clears comparability and the link text, and emits dataChanged so the cell
        // repaints. The next DONE does not bring it back, so set_comparable must be called again.
        l.set(done, FileStatus::QUEUED);
        QVERIFY(!queue.is_comparable(done));
        QVERIFY(link.data().toString().isEmpty());
        QVERIFY(!changed.isEmpty());
        l.set(done, FileStatus::DONE, Message(QStringLiteral("Saved 1.0 MB (50% smaller)")));
        QVERIFY(!queue.is_comparable(done));
    }

    // A picture beside the name, centred in one box whatever its shape, and
    // the same room kept beside rows still without one.
    void thumbnailsBesideTheNames()
    {
        Listed l;
        FileQueue &queue = l.queue;
        const qint64 wideId = l.add(QStringLiteral("wide.mp4"), 1);
        const qint64 tallId = l.add(QStringLiteral("tall.mov"), 2);
        l.add(QStringLiteral("later.mkv"), 3);
        const auto decoration = [&queue](int row, int column = 0) {
            return queue.model()->index(row, column).data(Qt::DecorationRole).value<QIcon>();
        };
        QVERIFY(decoration(0).isNull());
        // One image is portrait (72×128) and one landscape (128×72). set_thumbnail with an id that
        // no job has is ignored.
        QImage tall(72, 128, QImage::Format_RGB32);
        tall.fill(Qt::red);
        queue.set_thumbnail(tallId, tall);
        queue.set_thumbnail(-1, tall); // no such job: nothing happens
        QImage wide(128, 72, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        queue.set_thumbnail(wideId, wide);

        const QSize box = queue.iconSize();
        // The icon renders at exactly iconSize. The tall image keeps its aspect ratio, so it is
        // centred with transparent bands at the sides, while the wide image reaches the side edges
        // and pixel 1 is blue. A row with no picture gets a transparent icon of the same size, and
        // the Size column gets no decoration.
        const QImage tallShown = decoration(1).pixmap(box).toImage();
        QCOMPARE(tallShown.size(), box);
        // Red in the middle, clear at the sides: kept upright and centred.
        QCOMPARE(tallShown.pixelColor(box.width() / 2, box.height() / 2), QColor(Qt::red));
        QCOMPARE(tallShown.pixelColor(1, box.height() / 2).alpha(), 0);
        QCOMPARE(decoration(0).pixmap(box).toImage().pixelColor(1, box.height() / 2), QColor(Qt::blue));
        // The third row keeps the room, empty.
        QVERIFY(!decoration(2).isNull());
        QCOMPARE(decoration(2).pixmap(box).toImage().pixelColor(box.width() / 2, box.height() / 2).alpha(), 0);
        QVERIFY(decoration(1, 1).isNull()); // only beside the name
    }

    // Rows take their room for a picture when pictures are on their way, so
    // the list does not jump when the first one arrives.
    void roomForPicturesBeforeTheyArrive()
    {
        Listed l;
        FileQueue &queue = l.queue;
        l.add(QStringLiteral("first.mp4"), 1);
        queue.resize(400, 200);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        const auto decorated = [&queue](int row) {
            return !queue.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull();
        };
        const auto rowHeight = [&queue] { return queue.visualRect(queue.model()->index(0, 0)).height(); };
        QVERIFY(!decorated(0));
        // reserve_thumbnails gives existing rows, and rows added later, an empty icon. Row height
        // grows to the icon height at once, and a real picture arriving later leaves the height
        // unchanged.
        queue.reserve_thumbnails();
        QVERIFY(decorated(0));
        QTRY_VERIFY(rowHeight() >= queue.iconSize().height());
        const int reserved = rowHeight();
        // A row added later takes the room too.
        const qint64 second = l.add(QStringLiteral("second.mp4"), 2);
        QVERIFY(decorated(1));
        QImage picture(128, 72, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        queue.set_thumbnail(second, picture);
        QCoreApplication::processEvents();
        QCOMPARE(rowHeight(), reserved);
    }

    // Hundreds of files, one model update, and no widget per row; a new
    // status repaints its row's status and "Compare" cells, nothing more.
    void hundredsOfRows()
    {
        Listed l;
        FileQueue &queue = l.queue;
        QList<std::pair<QString, qint64>> files;
        // The 600 jobs arrive through one add_jobs call and must produce one rowsInserted and no
        // reset. No QPushButton children means the rows carry no button widgets.
        for (int i = 0; i < 600; ++i)
            files.append({QStringLiteral("clip %1.mp4").arg(i), 1000 + i});
        QSignalSpy inserted(queue.model(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(queue.model(), &QAbstractItemModel::modelReset);
        l.addMany(files);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(queue.count(), 600);
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        QVERIFY(queue.findChildren<QPushButton *>().isEmpty());

        QSignalSpy changed(queue.model(), &QAbstractItemModel::dataChanged);
        // The job is changed directly and only the session's status cell for row 599 is reported.
        // The queue passes this on as one dataChanged from its Status column to its Compare column
        // on that row.
        const worker::JobPtr last = l.session.find(l.ids.last());
        last->status = FileStatus::DONE;
        last->message = Message(QStringLiteral("Saved"));
        // As the session passes on a run's report.
        emit l.session.model()->dataChanged(l.session.model()->index(599, run::JobListModel::StatusColumn),
                                            l.session.model()->index(599, run::JobListModel::StatusColumn));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), queue.model()->index(599, FileQueueModel::StatusColumn));
        QCOMPARE(changed.at(0).at(1).toModelIndex(), queue.model()->index(599, FileQueueModel::CompareColumn));
        QCOMPARE(queue.statusText(l.ids.last()), QStringLiteral("✓ Saved"));
        QCOMPARE(queue.current_order().size(), 600);
        QCOMPARE(reset.count(), 0);
    }

    // A file at work shows how far its encode is under its status, as a
    // thin bar filled from the left; a report repaints that one cell, and a
    // file no longer at work has no bar.
    void workingRowShowsItsProgress()
    {
        Listed l;
        FileQueue &queue = l.queue;
        l.add(QStringLiteral("waiting.mp4"), 10, FileStatus::QUEUED);
        const qint64 working = l.add(QStringLiteral("working.mp4"), 20, FileStatus::GLONCHING);
        queue.resize(600, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        const QModelIndex status = queue.model()->index(1, FileQueueModel::StatusColumn);
        // A row has no ProgressRole value until its first progress report.
        QVERIFY(!status.data(FileQueueModel::ProgressRole).isValid());

        QSignalSpy changed(queue.model(), &QAbstractItemModel::dataChanged);
        // set_progress emits one dataChanged limited to the status cell and to ProgressRole alone.
        // The QUEUED row gets no value.
        l.session.model()->set_progress(working, 0.5);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex(), status);
        QCOMPARE(changed.at(0).at(1).toModelIndex(), status);
        QCOMPARE(changed.at(0).at(2).value<QList<int>>(), QList<int>{FileQueueModel::ProgressRole});
        QCOMPARE(status.data(FileQueueModel::ProgressRole).toDouble(), 0.5);
        QVERIFY(!queue.model()->index(0, FileQueueModel::StatusColumn).data(FileQueueModel::ProgressRole).isValid());

        // The bar's colour a quarter of the way along, and three quarters.
        const QColor accent = theme::color(&theme::Palette::ACCENT);
        // Grabs the viewport and samples a pixel just above the bottom of the status cell, inside
        // the bar's height, at the given fraction of the cell's width. At progress 0.5, the
        // quarter point is accent-coloured and the three-quarter point is not.
        const auto barAt = [&queue, &status](double along) {
            const QRect cell = queue.visualRect(status);
            const QImage shot = queue.viewport()->grab().toImage();
            const int y = cell.bottom() - FileQueueDelegate::progressHeight() / 2 - 1;
            return shot.pixelColor(cell.left() + int(cell.width() * along), y);
        };
        // QTRY is used because the repaint happens only after the event loop runs.
        QTRY_COMPARE(barAt(0.25), accent);
        QVERIFY(barAt(0.75) != accent);

        l.set(working, FileStatus::DONE, Message(QStringLiteral("Saved")));
        // After DONE is reported, the progress value is cleared and the bar is no longer painted.
        l.session.model()->status_reported(working, FileStatus::DONE);
        QVERIFY(!status.data(FileQueueModel::ProgressRole).isValid());
        QTRY_VERIFY(barAt(0.25) != accent);
    }

    // The status column follows the rows in view; every resize of a long list
    // measures those few rows, not the whole list.
    void longListsMeasureOnlyTheRowsInView()
    {
        // Counts sizeHint calls to measure layout work. The counter is mutable because sizeHint is
        // const.
        struct CountingDelegate : QStyledItemDelegate
        {
            mutable int hints = 0;
            QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
            {
                ++hints;
                return QStyledItemDelegate::sizeHint(option, index);
            }
        };
        Listed l;
        FileQueue &queue = l.queue;
        CountingDelegate counting;
        queue.setItemDelegate(&counting);
        QList<std::pair<QString, qint64>> files;
        for (int i = 0; i < 2000; ++i)
            files.append({QStringLiteral("clip %1.mp4").arg(i), 1000 + i});
        l.addMany(files);
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        // The status column's width before any long text sits in a row in view.
        const int narrow = queue.header()->sectionSize(FileQueueModel::StatusColumn);
        // A long result in view widens the column.
        l.set(l.ids.first(), FileStatus::DONE, Message::verbatim(QStringLiteral("Saved 1.2 MB (42% smaller), a long result text")));
        QTRY_VERIFY(queue.header()->sectionSize(FileQueueModel::StatusColumn) > narrow);

        // The counter is reset so only the ten resizes below are counted. Each resize is processed
        // before the next one.
        counting.hints = 0;
        for (int step = 0; step < 10; ++step) {
            queue.resize(500 + step * 7, 300 + step * 5);
            QCoreApplication::processEvents();
        }
        QVERIFY(counting.hints > 0);
        // Ten resizes of a list with about a dozen rows in view; measuring
        // the list instead costs thousands of calls per resize.
        QVERIFY2(counting.hints < 2000, qPrintable(QString::number(counting.hints)));
    }
};

QTEST_MAIN(TestFileQueue)
#include "tst_file_queue.moc"
