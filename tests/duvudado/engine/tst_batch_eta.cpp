#include "duvudado/engine/batch_eta.h"

#include "duvudado/i18n.h"

#include <QtTest>

using namespace duvudado::batch_eta;

namespace {

// A clock the test moves by hand.
struct FakeClock
{
    qint64 now_ms = 1000;
    Clock clock()
    {
        return [this] { return now_ms; };
    }
    void advance(double seconds) { now_ms += qRound64(seconds * 1000.0); }
};

// A file worked on from start to end: so many seconds of analysis, then of encoding.
void workThrough(BatchEta &eta, FakeClock &t, qint64 id, double analysis_s, double encode_s)
{
    eta.begin_analysis(id);
    t.advance(analysis_s);
    eta.begin_encode(id);
    t.advance(encode_s);
    eta.finish(id);
}

// 1 megapixel-second: a 1000 × 1000 picture for one second.
constexpr double MPS = 1e6;

} // namespace

class TestBatchEta : public QObject
{
    Q_OBJECT

private slots:
    void pixelSecondsOfAFile_data();
    void pixelSecondsOfAFile();
    void timeText_data();
    void timeText();
    void absentUntilMeasured();
    void remainingFilesScaleWithTheirPixelSeconds();
    void ratesAreTheMeanOverFinishedFiles();
    void runningEncodeUsesItsOwnPace();
    void unknownWorkKeepsItAbsent();
    void stoppedFileKeepsAllItsWork();
    void failedEncodeMeasuresThePartDone();
    void unfinishedAnalysisIsNotMeasured();
};

void TestBatchEta::pixelSecondsOfAFile_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<double>("duration");
    QTest::addColumn<double>("expected");
    QTest::newRow("1080p minute") << 1920 << 1080 << 60.0 << 1920.0 * 1080.0 * 60.0;
    QTest::newRow("odd size") << 161 << 91 << 2.5 << 161.0 * 91.0 * 2.5;
    QTest::newRow("no width") << 0 << 1080 << 60.0 << 0.0;
    QTest::newRow("no duration") << 1920 << 1080 << 0.0 << 0.0;
}

void TestBatchEta::pixelSecondsOfAFile()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(double, duration);
    QFETCH(double, expected);
    QCOMPARE(pixel_seconds(width, height, duration), expected);
}

void TestBatchEta::timeText_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("seconds") << "en" << 42.0 << "All videos: less than a minute left";
    QTest::newRow("minutes") << "en" << 130.0 << "All videos: about 2 min left";
    QTest::newRow("just under an hour") << "en" << 3569.0 << "All videos: about 59 min left";
    QTest::newRow("rounds up to an hour") << "en" << 3590.0 << "All videos: about 1 h 0 min left";
    QTest::newRow("hours") << "en" << 3900.0 << "All videos: about 1 h 5 min left";
    QTest::newRow("Chinese") << "zh" << 3900.0 << "全部视频：大约还剩 1 小时 5 分钟";
}

void TestBatchEta::timeText()
{
    QFETCH(QString, language);
    QFETCH(double, seconds);
    QFETCH(QString, text);
    duvudado::i18n::set_language(language);
    const QString shown = duvudado::i18n::shown(batch_time_text(seconds));
    duvudado::i18n::set_language(QStringLiteral("en"));
    QCOMPARE(shown, text);
}

void TestBatchEta::absentUntilMeasured()
{
    FakeClock t;
    BatchEta eta(t.clock());
    QVERIFY(!eta.seconds_left());
    eta.add(1, 10 * MPS);
    eta.add(2, 10 * MPS);
    QVERIFY(!eta.seconds_left());
    eta.begin_analysis(1);
    t.advance(30);
    QVERIFY(!eta.seconds_left());
    // The analysis is measured, the encode not yet: still nothing to say.
    eta.begin_encode(1);
    QVERIFY(eta.analysis_rate());
    QCOMPARE(*eta.analysis_rate(), 3.0 / MPS);
    QVERIFY(!eta.encode_rate());
    QVERIFY(!eta.seconds_left());
    // Too little of the encode has passed to be a measure.
    t.advance(1);
    eta.encode_progress(1, MIN_LIVE_FRACTION / 2);
    QVERIFY(!eta.seconds_left());
}

void TestBatchEta::remainingFilesScaleWithTheirPixelSeconds()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2, 40 * MPS); // four times the picture
    eta.add(3, 5 * MPS);
    workThrough(eta, t, 1, 20, 50); // 2 and 5 s per megapixel-second
    QVERIFY(eta.seconds_left());
    QCOMPARE(*eta.seconds_left(), (40.0 + 5.0) * (2.0 + 5.0));

    // Half way through the second file's analysis, by its expected length.
    eta.begin_analysis(2);
    t.advance(40);
    QCOMPARE(*eta.seconds_left(), (80.0 - 40.0) + 40.0 * 5.0 + 5.0 * 7.0);
    // An analysis that overruns its expectation counts as nearly done, never negative.
    t.advance(100);
    QCOMPARE(*eta.seconds_left(), 40.0 * 5.0 + 5.0 * 7.0);
}

void TestBatchEta::ratesAreTheMeanOverFinishedFiles()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2, 30 * MPS);
    eta.add(3, 1 * MPS);
    workThrough(eta, t, 1, 10, 20); // 1 and 2 s per megapixel-second
    workThrough(eta, t, 2, 90, 20); // 3 and 0.67
    // Weighted by the amount of video: (10 + 90) / 40 and (20 + 20) / 40.
    QCOMPARE(*eta.analysis_rate(), 100.0 / (40 * MPS));
    QCOMPARE(*eta.encode_rate(), 40.0 / (40 * MPS));
    QCOMPARE(*eta.seconds_left(), 1.0 * (100.0 + 40.0) / 40.0);
}

void TestBatchEta::runningEncodeUsesItsOwnPace()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2, 20 * MPS);
    eta.begin_analysis(1);
    t.advance(10);
    eta.begin_encode(1);
    t.advance(30);
    eta.encode_progress(1, 0.25);
    // 30 s for a quarter: 90 s for the rest of this file; the next file at
    // the measured pace, 1 s analysis and 12 s encode per megapixel-second.
    QVERIFY(eta.encode_rate());
    QCOMPARE(*eta.encode_rate(), 30.0 / (2.5 * MPS));
    QCOMPARE(*eta.seconds_left(), 90.0 + 20.0 * (1.0 + 12.0));
}

void TestBatchEta::unknownWorkKeepsItAbsent()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2); // not probed yet
    workThrough(eta, t, 1, 10, 10);
    QVERIFY(!eta.seconds_left());
    eta.set_work(2, 10 * MPS);
    QVERIFY(eta.seconds_left());
    QCOMPARE(*eta.seconds_left(), 20.0);
    // A removed file is no work at all; with nothing left, nothing to show.
    eta.remove(2);
    QVERIFY(!eta.seconds_left());
}

void TestBatchEta::stoppedFileKeepsAllItsWork()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2, 10 * MPS);
    workThrough(eta, t, 1, 10, 10);
    eta.begin_analysis(2);
    t.advance(5);
    eta.requeue(2);
    // The half-done analysis is not measured and its work is all still ahead.
    QCOMPARE(*eta.analysis_rate(), 1.0 / MPS);
    QCOMPARE(*eta.seconds_left(), 20.0);
}

void TestBatchEta::failedEncodeMeasuresThePartDone()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2, 10 * MPS);
    eta.begin_analysis(1);
    t.advance(10);
    eta.begin_encode(1);
    t.advance(1); // not yet a live measure
    eta.encode_progress(1, 0.01);
    eta.finish(1, false);
    // A tenth of a megapixel-second in one second: 10 s per megapixel-second.
    QCOMPARE(*eta.encode_rate(), 10.0 / MPS);
    QCOMPARE(*eta.seconds_left(), 10.0 * (1.0 + 10.0));
}

void TestBatchEta::unfinishedAnalysisIsNotMeasured()
{
    FakeClock t;
    BatchEta eta(t.clock());
    eta.add(1, 10 * MPS);
    eta.add(2, 10 * MPS);
    eta.add(3, 10 * MPS);
    eta.begin_analysis(1);
    t.advance(3); // fails at once
    eta.finish(1, false);
    QVERIFY(!eta.analysis_rate());
    eta.begin_analysis(2);
    t.advance(40); // skipped after a whole analysis: that one counts
    eta.finish(2, true);
    QCOMPARE(*eta.analysis_rate(), 4.0 / MPS);
    QVERIFY(!eta.seconds_left()); // no encode measured yet
}

QTEST_GUILESS_MAIN(TestBatchEta)
#include "tst_batch_eta.moc"
