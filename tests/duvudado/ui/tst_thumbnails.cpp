#include "duvudado/engine/run_session.h"
#include "duvudado/ui/thumbnails.h"
#include "duvudado/ui/widgets/file_queue.h"

#include "testkit.h"
#include "ui_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QScopeGuard>
#include <QSet>
#include <QtTest>

#include <algorithm>

using namespace duvudado;

// The file list's pictures, made from real clips off the window thread.
class TestThumbnails : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
    }

    void picturesArriveBesideTheirRows()
    {
        testkit::ClipSpec spec;
        spec.rate = QStringLiteral("24000/1001");
        const QString clip = testkit::makeClip(spec);
        const QString missing = testkit::workDir() + QStringLiteral("/missing.mp4");
        run::RunSession session;
        const auto missingJob = std::make_shared<jobs::FileJob>(missing);
        const auto clipJob = std::make_shared<jobs::FileJob>(clip);
        session.add_jobs({missingJob, clipJob});
        widgets::FileQueue queue(session.model());
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        thumbnails::QueueThumbnails pictures(&queue);
        pictures.request(missingJob->id, missing);
        pictures.request(clipJob->id, clip);
        const auto decoration = [&queue](int row) {
            return queue.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        };
        const QSize box = queue.iconSize();
        const auto centre = [&decoration, box](int row) {
            return decoration(row).pixmap(box).toImage().pixelColor(box.width() / 2, box.height() / 2);
        };
        // Every row has its room from the start; the picture fills it later.
        QVERIFY(!decoration(1).isNull());
        QTRY_VERIFY(centre(1).alpha() > 0);
        // The file that has no picture keeps an empty place in line.
        QVERIFY(!decoration(0).isNull());
        QCOMPARE(centre(0).alpha(), 0);
    }

    // A long list: nothing but the rows in view is decoded, at most
    // MAX_DECODES at a time, and a row scrolled into view gets its picture
    // then. ffmpeg is held at a gate, so what was asked for can be counted
    // before anything is answered.
    void onlyRowsInViewAreDecoded()
    {
        testkit::ClipSpec spec;
        spec.rate = QStringLiteral("30000/1001");
        const QString clip = testkit::makeClip(spec);
        const QString dir = testkit::workDir() + QStringLiteral("/many");
        QVERIFY(QDir().mkpath(dir));
        constexpr int ROWS = 300;
        worker::JobList rows;
        QList<std::pair<qint64, QString>> files;
        for (int i = 0; i < ROWS; ++i) {
            const QString path = dir + QStringLiteral("/video %1.mkv").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(QFileInfo::exists(path) || QFile::link(clip, path));
            rows.append(std::make_shared<jobs::FileJob>(path));
            files.append({rows.last()->id, path});
        }
        testkit::FakeTools fakes;
        const QString gate = fakes.stateDir() + QStringLiteral("/go");
        fakes.setScript(QStringLiteral("ffmpeg"),
                        QStringLiteral("while [ ! -f \"$FAKE_STATE_DIR/go\" ]; do sleep 0.02; done\nreal_tool \"$@\"\n"));
        run::RunSession session;
        widgets::FileQueue queue(session.model());
        queue.resize(420, 220);
        session.add_jobs(rows);
        queue.show();
        QVERIFY(QTest::qWaitForWindowExposed(&queue));
        thumbnails::QueueThumbnails pictures(&queue);
        // Opened last, so it is the first thing undone: no decode is left
        // waiting at the gate while the pictures wait for their decodes.
        const auto open = qScopeGuard([&gate] {
            QFile go(gate);
            (void)go.open(QIODevice::WriteOnly);
        });
        pictures.request(files);

        QTRY_COMPARE(fakes.calls(QStringLiteral("ffmpeg")).size(), thumbnails::MAX_DECODES);
        QCOMPARE(pictures.waiting(), ROWS - thumbnails::MAX_DECODES);

        const auto inView = [&queue] {
            QSet<int> shown;
            for (int row = 0; row < queue.model()->rowCount(); ++row)
                if (queue.visualRect(queue.model()->index(row, 0)).intersects(queue.viewport()->rect()))
                    shown.insert(row);
            return shown;
        };
        const QSet<int> first = inView();
        QVERIFY2(first.size() > thumbnails::MAX_DECODES && first.size() < 40, qPrintable(QString::number(first.size())));
        const auto pictured = [&queue](int row) {
            const QIcon icon = queue.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
            const QSize box = queue.iconSize();
            return !icon.isNull() && icon.pixmap(box).toImage().pixelColor(box.width() / 2, box.height() / 2).alpha() > 0;
        };
        const auto asked = [&fakes, &files] {
            QSet<int> rows;
            const QStringList calls = fakes.calls(QStringLiteral("ffmpeg"));
            for (int i = 0; i < files.size(); ++i)
                for (const QString &call : calls)
                    if (call.contains(files.at(i).second))
                        rows.insert(i);
            return rows;
        };
        const auto allPictured = [&pictured](const QSet<int> &rows) {
            return std::all_of(rows.cbegin(), rows.cend(), pictured);
        };

        // The first picture gives every row its height: rows that were at
        // the bottom edge may leave the view, and are then not asked for.
        QFile go(gate);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(allPictured(inView()), 60000);
        QVERIFY(asked().contains(inView()));
        QVERIFY(first.contains(asked()));
        QCOMPARE(pictures.waiting(), ROWS - int(asked().size()));

        queue.scrollToBottom();
        QTRY_VERIFY_WITH_TIMEOUT(allPictured(inView()), 60000);
        const QSet<int> last = inView();
        QVERIFY(last.contains(ROWS - 1));
        QVERIFY(asked().contains(last));
        QVERIFY((first + last).contains(asked()));
        QVERIFY(!pictured(ROWS / 2));
    }
};

QTEST_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
