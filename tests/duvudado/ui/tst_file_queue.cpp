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

Q_DECLARE_METATYPE(duvudado::jobs::FileStatus)

namespace {

// Four rows: the first started, the others waiting.
void fillRunningQueue(FileQueue &queue)
{
    queue.add_job(11, QStringLiteral("a.mp4"), 1000);
    queue.add_job(12, QStringLiteral("b.mp4"), 2000);
    queue.add_job(13, QStringLiteral("c.mp4"), 3000);
    queue.add_job(14, QStringLiteral("d.mp4"), 4000);
    queue.set_status(11, FileStatus::ANALYZING);
    queue.set_status(12, FileStatus::QUEUED);
    queue.set_status(13, FileStatus::QUEUED);
}

QPoint rowPoint(FileQueue &queue, int row, bool lowerHalf)
{
    const QRect r = queue.visualRect(queue.model()->index(row, 0));
    return QPoint(r.center().x(), lowerHalf ? r.bottom() - 2 : r.top() + 2);
}

// An internal move as a drag of that row does it: enter, then drop at `at`
// (viewport coordinates). Returns whether the drop was accepted.
bool dropRow(FileQueue &queue, int row, const QPoint &at)
{
    queue.setCurrentIndex(queue.model()->index(row, 0));
    std::unique_ptr<QMimeData> mime(queue.model()->mimeData({queue.model()->index(row, 0)}));
    QDragEnterEvent enter(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(queue.viewport(), &enter);
    QDropEvent drop(at, Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(queue.viewport(), &drop);
    return drop.isAccepted();
}

QList<qint64> ids(std::initializer_list<qint64> list)
{
    return QList<qint64>(list);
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
        FileQueue queue;
        QCOMPARE(queue.model()->columnCount(), 5);
        QCOMPARE(queue.model()->headerData(0, Qt::Horizontal).toString(), QStringLiteral("File"));
        QCOMPARE(queue.model()->headerData(1, Qt::Horizontal).toString(), QStringLiteral("Size"));
        QCOMPARE(queue.model()->headerData(2, Qt::Horizontal).toString(), QStringLiteral("Status"));
        QCOMPARE(queue.model()->headerData(FileQueueModel::CompareColumn, Qt::Horizontal).toString(), QString());
        QCOMPARE(queue.model()->headerData(FileQueueModel::RemoveColumn, Qt::Horizontal).toString(), QString());
        QCOMPARE(queue.header()->sectionSize(1), 80);
        QCOMPARE(queue.header()->sectionSize(FileQueueModel::RemoveColumn), 30);
        QVERIFY(!queue.header()->stretchLastSection());
        QCOMPARE(queue.minimumHeight(), 130);

        queue.add_job(7, QStringLiteral("Birthday.mp4"), 1572864);
        QCOMPARE(queue.count(), 1);
        const QModelIndex name = queue.model()->index(0, 0);
        QCOMPARE(name.data().toString(), QStringLiteral("Birthday.mp4"));
        QCOMPARE(name.data(Qt::ToolTipRole).toString(), QStringLiteral("Birthday.mp4"));
        QCOMPARE(queue.model()->index(0, 1).data().toString(), jobs::human_size(1572864));
        QCOMPARE(queue.statusText(7), QStringLiteral("Ready"));
        QCOMPARE(queue.statusColor(7), QColor(theme::LIGHT.TEXT_SOFT));
        QCOMPARE(queue.model()->index(0, FileQueueModel::RemoveColumn).data(Qt::ToolTipRole).toString(),
                 QStringLiteral("Remove this video from the list"));
        QVERIFY(queue.model()->flags(name) & Qt::ItemIsDragEnabled);
        QVERIFY(!(queue.model()->flags(name) & Qt::ItemIsDropEnabled));
        // The same id again does not make a second row.
        queue.add_job(7, QStringLiteral("other.mp4"), 1);
        QCOMPARE(queue.count(), 1);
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
        FileQueue queue;
        queue.add_job(1, QStringLiteral("a.mp4"), 10);
        queue.set_status(1, status, message);
        QCOMPARE(queue.statusText(1), text);
        QCOMPARE(queue.statusColor(1), QColor(colour));
        QCOMPARE(queue.statusToolTip(1), toolTip);
        QCOMPARE(bool(queue.model()->flags(queue.model()->index(0, 0)) & Qt::ItemIsDragEnabled), draggable);
        // An id without a row is ignored.
        queue.set_status(99, FileStatus::ERROR, QStringLiteral("x"));
        QCOMPARE(queue.count(), 1);
    }

    // The worker's own texts stay as they came; the table's texts follow the
    // language; colours follow the theme.
    void languageAndThemeSwitch()
    {
        FileQueue queue;
        queue.add_job(1, QStringLiteral("a.mp4"), 10);
        queue.add_job(2, QStringLiteral("b.mp4"), 10);
        queue.add_job(3, QStringLiteral("c.mp4"), 10);
        queue.set_status(1, FileStatus::DONE, QStringLiteral("Saved 1.0 MB (50% smaller)"));
        queue.set_status(2, FileStatus::QUEUED);
        i18n::set_language(QStringLiteral("zh"));
        queue.retranslate();
        QCOMPARE(queue.statusText(1), QStringLiteral("✓ Saved 1.0 MB (50% smaller)"));
        QCOMPARE(queue.statusText(2), i18n::tr(QStringLiteral("Waiting…")));
        QVERIFY(queue.statusText(2) != QStringLiteral("Waiting…"));
        QCOMPARE(queue.statusText(3), i18n::tr(QStringLiteral("Ready")));
        for (int section = 0; section < 3; ++section)
            QVERIFY(queue.model()->headerData(section, Qt::Horizontal).toString()
                    != QStringList({"File", "Size", "Status"}).at(section));
        QCOMPARE(queue.model()->index(0, FileQueueModel::RemoveColumn).data(Qt::ToolTipRole).toString(),
                 i18n::tr(QStringLiteral("Remove this video from the list")));

        uitest::applyTheme(true);
        queue.refresh_theme();
        QCOMPARE(queue.statusColor(1), QColor(theme::DARK.GOOD));
        QCOMPARE(queue.statusColor(3), QColor(theme::DARK.TEXT_SOFT));
    }

    // Rows of started jobs stay on top; waiting rows move among themselves.
    void reorderByDrag_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("targetRow");
        QTest::addColumn<bool>("lowerHalf");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QList<qint64>>("order");
        QTest::newRow("waiting row between waiting rows") << 3 << 1 << true << true << ids({11, 12, 14, 13});
        QTest::newRow("waiting row to the first waiting place") << 3 << 1 << false << true << ids({11, 14, 12, 13});
        QTest::newRow("waiting row down to the end") << 1 << 3 << true << true << ids({11, 13, 14, 12});
        QTest::newRow("waiting row above the analysed one") << 3 << 0 << false << false << ids({11, 12, 13, 14});
        QTest::newRow("waiting row onto the lower half of the analysed one") << 2 << 0 << true << false << ids({11, 12, 13, 14});
        QTest::newRow("the analysed row itself") << 0 << 3 << true << false << ids({11, 12, 13, 14});
    }
    void reorderByDrag()
    {
        QFETCH(int, row);
        QFETCH(int, targetRow);
        QFETCH(bool, lowerHalf);
        QFETCH(bool, accepted);
        QFETCH(QList<qint64>, order);
        FileQueue queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(queue);
        QSignalSpy changed(&queue, &FileQueue::orderChanged);
        QCOMPARE(dropRow(queue, row, rowPoint(queue, targetRow, lowerHalf)), accepted);
        QCOMPARE(queue.current_order(), order);
        QCOMPARE(changed.count(), accepted ? 1 : 0);
        if (accepted)
            QCOMPARE(changed.at(0).at(0).value<QList<qint64>>(), order);
        // Every row can still be removed after the move.
        QSignalSpy removed(&queue, &FileQueue::removeRequested);
        for (int r = 0; r < queue.count(); ++r) {
            const QRect cell = queue.visualRect(queue.model()->index(r, FileQueueModel::RemoveColumn));
            QTest::mouseClick(queue.viewport(), Qt::LeftButton, {}, cell.center());
        }
        QCOMPARE(removed.count(), 4);
        for (int r = 0; r < 4; ++r)
            QCOMPARE(removed.at(r).at(0).toLongLong(), order.at(r));
    }

    void droppingBelowTheLastRowAppends()
    {
        FileQueue queue;
        queue.resize(500, 400);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(queue);
        const QRect last = queue.visualRect(queue.model()->index(3, 0));
        QVERIFY(dropRow(queue, 1, QPoint(last.center().x(), last.bottom() + 40)));
        QCOMPARE(queue.current_order(), ids({11, 13, 14, 12}));
    }

    void reorderOffRefusesMoves()
    {
        FileQueue queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(queue);
        queue.set_reorder_enabled(false);
        QVERIFY(!queue.dragEnabled());
        QSignalSpy changed(&queue, &FileQueue::orderChanged);
        dropRow(queue, 3, rowPoint(queue, 1, true));
        QCOMPARE(queue.current_order(), ids({11, 12, 13, 14}));
        QCOMPARE(changed.count(), 0);
        queue.set_reorder_enabled(true);
        QCOMPARE(queue.dragDropMode(), QAbstractItemView::InternalMove);
    }

    // Files dragged in from outside are handed on unfiltered, after the drop.
    // Row drags of another list (or another running copy) never move rows.
    void foreignRowDragsAreRefused()
    {
        FileQueue queue;
        FileQueue other;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(queue);
        fillRunningQueue(other);
        queue.setCurrentIndex(queue.model()->index(3, 0));
        std::unique_ptr<QMimeData> mime(other.model()->mimeData({other.model()->index(3, 0)}));
        QDragEnterEvent enter(rowPoint(queue, 1, true), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue.viewport(), &enter);
        QVERIFY(!enter.isAccepted());
        QDropEvent drop(rowPoint(queue, 1, true), Qt::MoveAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(queue.viewport(), &drop);
        QCOMPARE(queue.current_order(), ids({11, 12, 13, 14}));
    }

    void externalFilesAreHandedOn()
    {
        FileQueue queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        queue.set_reorder_enabled(false);
        QMimeData mime;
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
        FileQueue queue;
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(queue);
        QVERIFY(queue.focusPolicy() & Qt::TabFocus);
        QVERIFY(!(queue.focusPolicy() & Qt::ClickFocus));
        queue.setFocus(Qt::TabFocusReason);
        QSignalSpy changed(&queue, &FileQueue::orderChanged);
        QSignalSpy removed(&queue, &FileQueue::removeRequested);

        queue.setCurrentIndex(queue.model()->index(3, 0));
        QTest::keyClick(&queue, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), ids({11, 12, 14, 13}));
        QTest::keyClick(&queue, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), ids({11, 14, 12, 13}));
        // Never above the row being analysed.
        QTest::keyClick(&queue, Qt::Key_Up, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), ids({11, 14, 12, 13}));
        QCOMPARE(changed.count(), 2);
        QTest::keyClick(&queue, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), ids({11, 12, 14, 13}));
        // The started row does not move.
        queue.setCurrentIndex(queue.model()->index(0, 0));
        QTest::keyClick(&queue, Qt::Key_Down, Qt::ControlModifier);
        QCOMPARE(queue.current_order(), ids({11, 12, 14, 13}));

        QTest::keyClick(&queue, Qt::Key_Delete);
        QCOMPARE(removed.count(), 1);
        QCOMPARE(removed.at(0).at(0).toLongLong(), 11);
    }

    // "Removed" at once, a fade from 1800 ms on, gone with fadeRemoved.
    void fadeThenRemove()
    {
        FileQueue queue;
        queue.add_job(1, QStringLiteral("a.mp4"), 10);
        queue.add_job(2, QStringLiteral("b.mp4"), 10);
        queue.set_status(1, FileStatus::QUEUED);
        QSignalSpy gone(&queue, &FileQueue::fadeRemoved);
        QElapsedTimer clock;
        clock.start();
        queue.fade_and_remove(1);
        queue.fade_and_remove(1); // a second call runs no second fade
        QCOMPARE(queue.statusText(1), QStringLiteral("Removed"));
        QVERIFY(queue.isFading(1));
        QVERIFY(!(queue.model()->flags(queue.model()->index(0, 0)) & Qt::ItemIsDragEnabled));
        // The remove glyph no longer reacts.
        QVERIFY(queue.model()->index(0, FileQueueModel::RemoveColumn).data(Qt::ToolTipRole).toString().isEmpty());

        // Mid-fade the text colour lies between the status colour and the card.
        QTRY_VERIFY_WITH_TIMEOUT(queue.model()->index(0, 0).data(Qt::ForegroundRole).isValid(), 3000);
        QVERIFY(clock.elapsed() >= FileQueue::HOLD_MS - 50);
        const QColor mid = queue.model()->index(0, 0).data(Qt::ForegroundRole).value<QColor>();
        QVERIFY(mid != QColor(theme::LIGHT.TEXT_SOFT));

        QVERIFY(gone.wait(3000));
        QCOMPARE(gone.count(), 1);
        QCOMPARE(gone.at(0).at(0).toLongLong(), 1);
        QVERIFY(clock.elapsed() >= FileQueue::HOLD_MS + FileQueue::FADE_MS);
        QCOMPARE(queue.current_order(), ids({2}));
        QVERIFY(!gone.wait(300));
        QCOMPARE(gone.count(), 1);
    }

    // Removing the row while it waits to fade cancels the fade: no signal,
    // and a new row of the same id is left alone.
    void removeDuringTheHoldCancelsTheFade()
    {
        FileQueue queue;
        queue.add_job(5, QStringLiteral("a.mp4"), 10);
        QSignalSpy gone(&queue, &FileQueue::fadeRemoved);
        queue.fade_and_remove(5);
        queue.remove_job(5);
        queue.remove_job(5); // harmless
        QCOMPARE(queue.count(), 0);
        queue.add_job(5, QStringLiteral("again.mp4"), 10);
        QVERIFY(!gone.wait(FileQueue::HOLD_MS + FileQueue::FADE_MS + 400));
        QCOMPARE(queue.count(), 1);
        QCOMPARE(queue.statusText(5), QStringLiteral("Ready"));
        QVERIFY(!queue.isFading(5));
    }

    void emptyingTheListForgetsEverything()
    {
        FileQueue queue;
        fillRunningQueue(queue);
        QSignalSpy gone(&queue, &FileQueue::fadeRemoved);
        queue.fade_and_remove(14);
        queue.clear();
        QCOMPARE(queue.count(), 0);
        QVERIFY(queue.current_order().isEmpty());
        QCOMPARE(queue.statusText(11), QString());
        queue.add_job(14, QStringLiteral("d.mp4"), 4);
        QVERIFY(!gone.wait(FileQueue::HOLD_MS + FileQueue::FADE_MS + 400));
        QCOMPARE(queue.count(), 1);
    }

    // A picture beside the name, centred in one box whatever its shape, and
    // the same room kept beside rows still without one.
    // A done row whose result stays offers "Compare": a click on the link or
    // Return on the row asks for it; no other row offers it, and a later
    // status takes the offer back.
    void compareLinkOnDoneRows()
    {
        FileQueue queue;
        queue.resize(600, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        fillRunningQueue(queue);
        queue.set_status(14, FileStatus::DONE, QStringLiteral("Saved 1.0 MB (50% smaller)"));
        queue.set_comparable(14, true);
        queue.set_comparable(12, true); // waiting: nothing to compare yet
        QVERIFY(queue.is_comparable(14));
        QVERIFY(!queue.is_comparable(12));
        const QModelIndex link = queue.model()->index(3, FileQueueModel::CompareColumn);
        QCOMPARE(link.data().toString(), QStringLiteral("Compare"));
        QCOMPARE(link.data(Qt::ToolTipRole).toString(), QStringLiteral("See the original and the result side by side"));
        QVERIFY(queue.model()->index(1, FileQueueModel::CompareColumn).data().toString().isEmpty());
        QVERIFY(queue.visualRect(link).width() > 0);

        QSignalSpy wanted(&queue, &FileQueue::compareRequested);
        QTest::mouseClick(queue.viewport(), Qt::LeftButton, {},
                          queue.visualRect(queue.model()->index(1, FileQueueModel::CompareColumn)).center());
        QVERIFY(wanted.isEmpty());
        QTest::mouseClick(queue.viewport(), Qt::LeftButton, {}, queue.visualRect(link).center());
        QCOMPARE(wanted.count(), 1);
        QCOMPARE(wanted.at(0).at(0).toLongLong(), 14);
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

        queue.set_status(14, FileStatus::QUEUED);
        QVERIFY(!queue.is_comparable(14));
        QVERIFY(link.data().toString().isEmpty());
    }

    void thumbnailsBesideTheNames()
    {
        FileQueue queue;
        queue.add_job(1, QStringLiteral("wide.mp4"), 1);
        queue.add_job(2, QStringLiteral("tall.mov"), 2);
        queue.add_job(3, QStringLiteral("later.mkv"), 3);
        const auto decoration = [&queue](int row, int column = 0) {
            return queue.model()->index(row, column).data(Qt::DecorationRole).value<QIcon>();
        };
        QVERIFY(decoration(0).isNull());
        QImage tall(72, 128, QImage::Format_RGB32);
        tall.fill(Qt::red);
        queue.set_thumbnail(2, tall);
        queue.set_thumbnail(99, tall); // no such job: nothing happens
        QImage wide(128, 72, QImage::Format_RGB32);
        wide.fill(Qt::blue);
        queue.set_thumbnail(1, wide);

        const QSize box = queue.iconSize();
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
        FileQueue queue;
        queue.add_job(1, QStringLiteral("first.mp4"), 1);
        queue.resize(400, 200);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        const auto decorated = [&queue](int row) {
            return !queue.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>().isNull();
        };
        const auto rowHeight = [&queue] { return queue.visualRect(queue.model()->index(0, 0)).height(); };
        QVERIFY(!decorated(0));
        queue.reserve_thumbnails();
        QVERIFY(decorated(0));
        QTRY_VERIFY(rowHeight() >= queue.iconSize().height());
        const int reserved = rowHeight();
        // A row added later takes the room too.
        queue.add_job(2, QStringLiteral("second.mp4"), 2);
        QVERIFY(decorated(1));
        QImage picture(128, 72, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        queue.set_thumbnail(2, picture);
        QCoreApplication::processEvents();
        QCOMPARE(rowHeight(), reserved);
    }

    // Hundreds of files, one model update, and no widget per row.
    void hundredsOfRows()
    {
        FileQueue queue;
        QList<QueueEntry> entries;
        for (int i = 0; i < 600; ++i)
            entries.append({i + 1, QStringLiteral("clip %1.mp4").arg(i), 1000 + i});
        QSignalSpy inserted(queue.model(), &QAbstractItemModel::rowsInserted);
        queue.add_jobs(entries);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(queue.count(), 600);
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        QVERIFY(queue.findChildren<QPushButton *>().isEmpty());
        queue.set_status(600, FileStatus::DONE, QStringLiteral("Saved"));
        QCOMPARE(queue.statusText(600), QStringLiteral("✓ Saved"));
        QCOMPARE(queue.current_order().size(), 600);
    }

    // The status column follows the rows in view; every resize of a long list
    // measures those few rows, not the whole list.
    void longListsMeasureOnlyTheRowsInView()
    {
        struct CountingDelegate : QStyledItemDelegate
        {
            mutable int hints = 0;
            QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
            {
                ++hints;
                return QStyledItemDelegate::sizeHint(option, index);
            }
        };
        FileQueue queue;
        CountingDelegate counting;
        queue.setItemDelegate(&counting);
        QList<QueueEntry> entries;
        for (int i = 0; i < 2000; ++i)
            entries.append({i + 1, QStringLiteral("clip %1.mp4").arg(i), 1000 + i});
        queue.add_jobs(entries);
        queue.resize(500, 300);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        const int narrow = queue.header()->sectionSize(FileQueueModel::StatusColumn);
        // A long result in view widens the column.
        queue.set_status(1, FileStatus::DONE, QStringLiteral("Saved 1.2 MB (42% smaller), a long result text"));
        QTRY_VERIFY(queue.header()->sectionSize(FileQueueModel::StatusColumn) > narrow);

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
