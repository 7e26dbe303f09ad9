#include "duvudado/engine/score_windows.h"

#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/frames.h"
#include "duvudado/engine/probe.h"

#include "testkit.h"

#include <QDir>
#include <QtTest>

using namespace duvudado;
using score_windows::FrameScore;
using score_windows::ScoredWindow;

Q_DECLARE_METATYPE(FrameScore)
Q_DECLARE_METATYPE(ScoredWindow)

namespace duvudado::score_windows {
// For QCOMPARE's messages.
char *toString(const ScoredWindow &w)
{
    return qstrdup(QStringLiteral("{start %1, length %2, score %3}")
                       .arg(w.start).arg(w.length).arg(w.score).toUtf8().constData());
}
} // namespace duvudado::score_windows

// Where a result scored lowest: the metric's own per-frame log, written by
// the scoring pass that measures the whole result, read back into seconds.
class TestScoreWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // A real clip and a copy of it blurred for one second: the log, written
    // to a folder whose name ffmpeg's graph syntax would otherwise cut up,
    // puts the one low second where the blur is, at every frame rate.
    void lowestSecondIsWhereTheDamageIs_data()
    {
        QTest::addColumn<QString>("rate");
        QTest::newRow("24000/1001") << QStringLiteral("24000/1001");
        QTest::newRow("30000/1001") << QStringLiteral("30000/1001");
        QTest::newRow("25") << QStringLiteral("25");
    }

    void lowestSecondIsWhereTheDamageIs()
    {
        QFETCH(QString, rate);
        testkit::ClipSpec spec;
        spec.seconds = 4.0;
        spec.rate = rate;
        spec.videoCodec = QStringLiteral("ffv1");
        const QString original = testkit::makeClip(spec);
        spec.extraVideoFilter = QStringLiteral("boxblur=6:enable='between(t,2,2.99)'");
        const QString damaged = testkit::makeClip(spec);

        const QString dir = testkit::workDir() + QStringLiteral("/it's [a], b;c:d\\e");
        QVERIFY(QDir().mkpath(dir));
        const QString log = dir + QStringLiteral("/frames.log");
        QFile::remove(log);
        const double overall = analysis::_score(original, damaged, false, {}, true, std::nullopt,
                                                std::nullopt, std::nullopt, log);

        const double fps = probe::probe(original).fps;
        const QList<ScoredWindow> windows = score_windows::read_frame_log(log, false, fps);
        QCOMPARE(windows.size(), 4);
        for (int i = 0; i < windows.size(); ++i) {
            QCOMPARE(windows.at(i).start, double(i));
            if (i == 2)
                QVERIFY2(windows.at(i).score < 0.99, qPrintable(QString::number(windows.at(i).score)));
            else
                QVERIFY2(windows.at(i).score > 0.999, qPrintable(QString::number(windows.at(i).score)));
        }
        // The same measurement as the one score the run keeps: its mean.
        const QList<FrameScore> frames =
            score_windows::parse_frame_log([&log] {
                QFile f(log);
                return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
            }(), false);
        QCOMPARE(frames.size(), qsizetype(std::round(4.0 * fps)));
        double sum = 0.0;
        for (const FrameScore &f : frames)
            sum += f.score;
        QVERIFY(std::abs(sum / double(frames.size()) - overall) < 1e-4);
        // The compare view's first moment is in the blurred second.
        QCOMPARE(frames::chosen_moments(4.0, windows, 1), QList<double>{2.5});
    }

    // Both metrics' logs: SSIM's stats file counts frames from 1, libvmaf's
    // JSON log from 0 and lists only the frames it scored.
    void logsOfBothMetrics_data()
    {
        QTest::addColumn<QByteArray>("log");
        QTest::addColumn<bool>("vmaf");
        QTest::addColumn<QList<qint64>>("frames");
        QTest::addColumn<QList<double>>("scores");
        QTest::newRow("ssim stats file")
            << QByteArray("n:1 Y:0.991 U:0.990 V:0.992 All:0.9913 (20.6)\n"
                          "n:2 Y:0.951 U:0.960 V:0.962 All:0.9542 (13.4)\n"
                          "n:3 Y:1.000 U:1.000 V:1.000 All:1.000000 (inf)\n")
            << false << QList<qint64>{0, 1, 2} << QList<double>{0.9913, 0.9542, 1.0};
        QTest::newRow("ssim: broken lines are passed over")
            << QByteArray("n:1 Y:0.9 All:0.95 (13.0)\ngarbage\nn:x All:0.5\n\nn:3 Y:0.9 All:0.97 (15.2)")
            << false << QList<qint64>{0, 2} << QList<double>{0.95, 0.97};
        QTest::newRow("libvmaf json, subsampled")
            << QByteArray(R"({"version":"2.3.1","fps":40.1,"frames":[)"
                          R"({"frameNum":0,"metrics":{"integer_motion":0.0,"vmaf":97.4}},)"
                          R"({"frameNum":3,"metrics":{"integer_motion":2.1,"vmaf":88.25}},)"
                          R"({"frameNum":6,"metrics":{"integer_motion":1.9}}],)"
                          R"("pooled_metrics":{"vmaf":{"min":88.25,"mean":92.8}}})")
            << true << QList<qint64>{0, 3} << QList<double>{97.4, 88.25};
        QTest::newRow("libvmaf: not json") << QByteArray("<VMAF version=\"2\"/>") << true << QList<qint64>{}
                                           << QList<double>{};
        QTest::newRow("empty") << QByteArray() << false << QList<qint64>{} << QList<double>{};
    }

    void logsOfBothMetrics()
    {
        QFETCH(QByteArray, log);
        QFETCH(bool, vmaf);
        QFETCH(QList<qint64>, frames);
        QFETCH(QList<double>, scores);
        QList<qint64> gotFrames;
        QList<double> gotScores;
        for (const FrameScore &f : score_windows::parse_frame_log(log, vmaf)) {
            gotFrames << f.frame;
            gotScores << f.score;
        }
        QCOMPARE(gotFrames, frames);
        QCOMPARE(gotScores, scores);
    }

    // Frames to seconds at NTSC rates, where a second does not hold a whole
    // number of frames, and the ends of the list.
    void framesGatheredIntoSeconds_data()
    {
        QTest::addColumn<QList<FrameScore>>("frames");
        QTest::addColumn<double>("fps");
        QTest::addColumn<QList<ScoredWindow>>("windows");
        // Frame 29 lies at 0.968 s, frame 30 at 1.001 s.
        QTest::newRow("30000/1001: the second's edge")
            << QList<FrameScore>{{28, 0.9}, {29, 0.7}, {30, 0.5}, {31, 0.3}} << 30000.0 / 1001.0
            << QList<ScoredWindow>{{0, 1.0, 0.8}, {1, 32 * 1001.0 / 30000.0 - 1.0, 0.4}};
        // Frame 23 lies at 0.959 s, frame 24 at 1.001 s.
        QTest::newRow("24000/1001: every third frame, as libvmaf subsamples")
            << QList<FrameScore>{{0, 90}, {3, 92}, {21, 94}, {24, 80}, {45, 70}} << 24000.0 / 1001.0
            << QList<ScoredWindow>{{0, 1.0, 92}, {1, 46 * 1001.0 / 24000.0 - 1.0, 75}};
        QTest::newRow("a second without frames is left out")
            << QList<FrameScore>{{0, 0.9}, {60, 0.8}} << 25.0
            << QList<ScoredWindow>{{0, 1.0, 0.9}, {2, 0.44, 0.8}};
        QTest::newRow("no frame rate") << QList<FrameScore>{{0, 0.9}} << 0.0 << QList<ScoredWindow>{};
        QTest::newRow("no frames") << QList<FrameScore>{} << 25.0 << QList<ScoredWindow>{};
    }

    void framesGatheredIntoSeconds()
    {
        QFETCH(QList<FrameScore>, frames);
        QFETCH(double, fps);
        QFETCH(QList<ScoredWindow>, windows);
        const QList<ScoredWindow> got = score_windows::windows_of(frames, fps);
        QCOMPARE(got.size(), windows.size());
        for (qsizetype i = 0; i < got.size(); ++i) {
            QCOMPARE(got.at(i).start, windows.at(i).start);
            QVERIFY2(qFuzzyCompare(got.at(i).length, windows.at(i).length), qPrintable(toString(got.at(i))));
            QVERIFY2(qFuzzyCompare(got.at(i).score, windows.at(i).score), qPrintable(toString(got.at(i))));
        }
    }

    // A log that was never written (the folder could not be made, ffmpeg
    // stopped early) gives no windows, and the moments fall back to even
    // spacing.
    void missingLogFallsBackToEvenMoments()
    {
        const QList<ScoredWindow> none =
            score_windows::read_frame_log(testkit::workDir() + QStringLiteral("/never-written.log"), false, 25.0);
        QVERIFY(none.isEmpty());
        QCOMPARE(frames::chosen_moments(8.0, none, 4), (QList<double>{1.0, 3.0, 5.0, 7.0}));
    }
};

QTEST_GUILESS_MAIN(TestScoreWindows)
#include "tst_score_windows.moc"
