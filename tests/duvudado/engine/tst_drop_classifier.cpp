// Looking into handed-over paths off the caller's thread: which are videos,
// in which order, what is reported, in batches, each file probed once.

#include "duvudado/engine/drop_classifier.h"

#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QtTest>

using namespace duvudado;
using drop_classifier::DropClassifier;
using drop_classifier::FoundVideo;
using drop_classifier::Summary;

namespace {

// Creates the parent folders first, because QFile cannot open a file inside a missing directory.
// The contents are not a real video, yet the rows below still expect such files with video
// extensions to be found.
void touch(const QString &path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // QVERIFY returns only from this helper on failure, so the calling test keeps running and
    // fails later on its own checks.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not really a video");
}

// Everything one request gave back.
struct Outcome
{
    // Keeps each found emission exactly as delivered, so a test can check the size of every batch;
    // found holds the same paths flattened in arrival order.
    QList<QList<FoundVideo>> batches;
    QStringList found;
    Summary summary;
    // Every count emitted by looking, in order. The tests expect the first to be the number of
    // files still to look into and the last to be 0.
    QList<int> looking;
    // Set only by classified, so it stays false if the wait below times out.
    bool finished = false;
};

// Sends one request with a fixed tag and waits for its classified signal. The connections hang on
// a local context object, which is destroyed when the helper returns and so removes them. The
// lambdas therefore never write into out after this call ends, and a second call on the same
// classifier starts with clean connections.
Outcome classify(DropClassifier &classifier, const QStringList &paths)
{
    Outcome out;
    // Every found emission must carry this tag back, which proves reports are tied to their
    // request.
    const QString tag = QStringLiteral("tag");
    QObject context;
    QObject::connect(&classifier, &DropClassifier::found, &context,
                     [&out, tag](const QList<FoundVideo> &videos, const QString &t) {
                         QCOMPARE(t, tag);
                         out.batches.append(videos);
                         for (const FoundVideo &v : videos) {
                             // Each reported size must equal the size on disk, so the size comes
                             // from the file itself and not from a default.
                             QCOMPARE(v.size, QFileInfo(v.path).size());
                             out.found.append(v.path);
                         }
                     });
    QObject::connect(&classifier, &DropClassifier::looking, &context, [&out](int n) { out.looking.append(n); });
    // The tag passed with classified is ignored here; only found checks it.
    QObject::connect(&classifier, &DropClassifier::classified, &context, [&out](const Summary &s, const QString &) {
        out.summary = s;
        out.finished = true;
    });
    // The work is done elsewhere, and its results arrive through the event loop, which only
    // qWaitFor spins. The check that follows therefore sees nothing yet unless the answer was
    // delivered synchronously inside the call.
    classifier.classify(paths, tag);
    // Nothing is looked into on the caller's thread.
    if (out.finished || !out.found.isEmpty())
        qWarning("the request was answered before the call returned");
    (void)QTest::qWaitFor([&out] { return out.finished; }, 60000);
    // After the 60 s timeout finished stays false, and the caller's QVERIFY(out.finished) reports
    // the failure.
    return out;
}

} // namespace

// Each slot builds its own files in a QTemporaryDir, which is removed when the slot's scope ends.
class TestDropClassifier : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test slot.
    void initTestCase() { testkit::isolateEnvironment(); }

    // Dropped files first, in the order given, then the folders' videos in
    // the engine's order; a path given twice counts once; the folder count
    // includes repeats; only dropped files are reported as not videos.
    void whatAPathListAmountsTo_data()
    {
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("found");
        QTest::addColumn<bool>("hadFolder");
        QTest::addColumn<int>("folderVideos");
        QTest::addColumn<QStringList>("rejected");
        // Both a.mkv and the upper-case b.MP4 count. Files at the folder's own level come before
        // sub/c.mov. The non-video notes.txt and readme.md inside the folder are not reported as
        // rejected.
        QTest::newRow("a folder, in order") << QStringList{"Holiday"}
                                            << QStringList{"Holiday/a.mkv", "Holiday/b.MP4", "Holiday/sub/c.mov"}
                                            << true << 3 << QStringList{};
        // A folder sets had_folder even when it yields no videos, and its notes.txt is still not
        // rejected.
        QTest::newRow("a folder without videos") << QStringList{"empty"} << QStringList{} << true << 0 << QStringList{};
        // c.mov comes first as a dropped file and is not repeated when Holiday is scanned. The
        // folder count is nevertheless 3, because it includes the repeat.
        QTest::newRow("a file again in its folder")
            << QStringList{"Holiday/sub/c.mov", "Holiday"}
            << QStringList{"Holiday/sub/c.mov", "Holiday/a.mkv", "Holiday/b.MP4"} << true << 3 << QStringList{};
        // The second a.mkv is dropped as a duplicate. gone.mp4 does not exist and appears neither
        // as found nor as rejected. Only the dropped notes.txt is rejected.
        QTest::newRow("files twice, missing, not videos")
            << QStringList{"Holiday/a.mkv", "gone.mp4", "Holiday/notes.txt", "Holiday/a.mkv"}
            << QStringList{"Holiday/a.mkv"} << false << 0 << QStringList{"Holiday/notes.txt"};
        // camera.dat holds a real clip under a non-video name and is still found, so the contents
        // are probed rather than the extension alone deciding.
        QTest::newRow("a video under a strange name") << QStringList{"camera.dat", "Holiday/notes.txt"}
                                                      << QStringList{"camera.dat"} << false << 0
                                                      << QStringList{"Holiday/notes.txt"};
    }
    void whatAPathListAmountsTo()
    {
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, found);
        QFETCH(bool, hadFolder);
        QFETCH(int, folderVideos);
        QFETCH(QStringList, rejected);
        QTemporaryDir dir;
        // b.MP4 is created before a.mkv, so the expected a-then-b order cannot come from creation
        // order.
        for (const char *name : {"Holiday/b.MP4", "Holiday/a.mkv", "Holiday/notes.txt", "Holiday/sub/c.mov",
                                 "Holiday/sub/readme.md", "empty/notes.txt"})
            touch(dir.filePath(QString::fromLatin1(name)));
        testkit::ClipSpec spec;
        spec.rate = QStringLiteral("30000/1001");
        spec.seconds = 0.5;
        // The copy puts a genuine clip under a .dat name for the "strange name" row; a failed copy
        // stops the row here.
        QVERIFY(QFile::copy(testkit::makeClip(spec), dir.filePath(QStringLiteral("camera.dat"))));
        // Turns the rows' relative names into paths inside the temporary directory, so the data
        // rows stay short and machine-independent.
        const auto full = [&dir](const QStringList &names) {
            QStringList out;
            for (const QString &n : names)
                out.append(dir.filePath(n));
            return out;
        };

        // A fresh classifier for each row, so busy() and earlier requests cannot leak between
        // rows.
        DropClassifier classifier;
        const Outcome out = classify(classifier, full(dropped));
        QVERIFY(out.finished);
        QCOMPARE(out.found, full(found));
        QCOMPARE(out.summary.had_folder, hadFolder);
        QCOMPARE(out.summary.folder_video_count, folderVideos);
        QCOMPARE(out.summary.rejected, full(rejected));
        // The final looking count must reach 0 once the request is done.
        QCOMPARE(out.looking.last(), 0);
        // No request is left pending after classified has been received.
        QCOMPARE(classifier.busy(), 0);
    }

    // A large folder comes in small batches, in order, with the count of
    // files still to look into going down to nothing.
    void aLargeFolderComesInBatches()
    {
        QTemporaryDir dir;
        QStringList expected;
        // Spreads 450 files over three subfolders by i % 3. Numbers are zero-padded to three
        // digits, so name order matches numeric order; for example, i = 7 gives
        // tree/1/clip007.mp4.
        for (int i = 0; i < 450; ++i) {
            const QString path = dir.filePath(QStringLiteral("tree/%1/clip%2.mp4").arg(i % 3).arg(i, 3, 10, QLatin1Char('0')));
            touch(path);
        }
        // The expected order is folder 0 in full (0, 3, … 447), then folder 1, then folder 2.
        // Within each folder the 150 files are in name order, not interleaved in creation order.
        for (int folder = 0; folder < 3; ++folder)
            for (int i = folder; i < 450; i += 3)
                expected.append(dir.filePath(QStringLiteral("tree/%1/clip%2.mp4").arg(folder).arg(i, 3, 10, QLatin1Char('0'))));
        DropClassifier classifier;
        const Outcome out = classify(classifier, {dir.filePath(QStringLiteral("tree"))});
        QCOMPARE(out.found, expected);
        // At least five batches, none larger than BATCH_VIDEOS, so the 450 results cannot arrive
        // in a single emission.
        QVERIFY(out.batches.size() >= 5);
        for (const QList<FoundVideo> &batch : out.batches)
            QVERIFY(batch.size() <= drop_classifier::BATCH_VIDEOS);
        // The first count is the whole folder, so it is counted before the first batch is
        // reported.
        QCOMPARE(out.looking.first(), 450);
        QCOMPARE(out.looking.last(), 0);
        QCOMPARE(out.summary.folder_video_count, 450);
    }

    // Requests are answered one after the other, in the order made.
    void requestsKeepTheirOrder()
    {
        QTemporaryDir dir;
        touch(dir.filePath(QStringLiteral("a.mkv")));
        touch(dir.filePath(QStringLiteral("b.mkv")));
        DropClassifier classifier;
        QStringList tags;
        connect(&classifier, &DropClassifier::found, this,
                [&tags](const QList<FoundVideo> &, const QString &tag) { tags.append(tag); });
        classifier.classify({dir.filePath(QStringLiteral("a.mkv"))}, QStringLiteral("first"));
        classifier.classify({dir.filePath(QStringLiteral("b.mkv"))}, QStringLiteral("second"));
        // Both requests count as busy as soon as the calls return, before either has been
        // answered.
        QCOMPARE(classifier.busy(), 2);
        // QTRY_COMPARE spins the event loop until both requests finish or its default timeout runs
        // out.
        QTRY_COMPARE(classifier.busy(), 0);
        // Found reports arrive in the order the requests were made, even though each request is a
        // separate call.
        QCOMPARE(tags, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    }
};

// Runs with a QCoreApplication, which supplies the event loop without a GUI.
QTEST_GUILESS_MAIN(TestDropClassifier)
#include "tst_drop_classifier.moc"
