#include "duvudado/ui/thumbnails.h"
#include "duvudado/ui/widgets/file_queue.h"

#include "testkit.h"
#include "ui_helpers.h"

#include <QIcon>
#include <QtTest>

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
        widgets::FileQueue queue;
        queue.add_job(1, QStringLiteral("missing.mp4"), 1);
        queue.add_job(2, QStringLiteral("clip.mkv"), 2);
        thumbnails::QueueThumbnails pictures(&queue);
        pictures.request(1, testkit::workDir() + QStringLiteral("/missing.mp4"));
        pictures.request(2, clip);
        const auto decoration = [&queue](int row) {
            return queue.model()->index(row, 0).data(Qt::DecorationRole).value<QIcon>();
        };
        QTRY_VERIFY(!decoration(1).isNull());
        const QSize box = queue.iconSize();
        const QImage shown = decoration(1).pixmap(box).toImage();
        QVERIFY(shown.pixelColor(box.width() / 2, box.height() / 2).alpha() > 0);
        // The file that has no picture keeps an empty place in line.
        QVERIFY(!decoration(0).isNull());
        QCOMPARE(decoration(0).pixmap(box).toImage().pixelColor(box.width() / 2, box.height() / 2).alpha(), 0);
    }
};

QTEST_MAIN(TestThumbnails)
#include "tst_thumbnails.moc"
