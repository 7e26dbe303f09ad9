#include "duvudado/engine/frames.h"

#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdlib>

using namespace duvudado;

// Drives `duvudado compare` as a person would, over tiny clips made here.
class TestCliCompare : public QObject
{
    Q_OBJECT

private:
    using Run = testkit::ProgramRun;

    QTemporaryDir m_dir;
    QString m_turned;   // 160 × 90 stored, shown upright as 90 × 160
    QString m_result;   // an HEVC result of it, already upright and smaller
    QString m_junk;

    Run run(const QStringList &args)
    {
        return testkit::runToEnd(QStringLiteral(DUVUDADO_CLI_PROGRAM), QStringList{QStringLiteral("compare")} + args,
                                 QProcessEnvironment::systemEnvironment(), 120000);
    }

    QString make(const QString &name, const QStringList &args)
    {
        const QString path = m_dir.filePath(name);
        QByteArray err;
        if (testkit::runProgram(testkit::realFfmpeg(), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + args + QStringList{path}, nullptr, &err) != 0)
            qFatal("could not make %s: %s", qPrintable(name), err.constData());
        return path;
    }

    // A picture's pixels as RGB bytes, rows top to bottom.
    static QByteArray rgb(const QString &png)
    {
        QByteArray out;
        testkit::runProgram(testkit::realFfmpeg(),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), png,
                             QStringLiteral("-f"), QStringLiteral("rawvideo"), QStringLiteral("-pix_fmt"),
                             QStringLiteral("rgb24"), QStringLiteral("-")},
                            &out);
        return out;
    }

    // The mean difference of the colour values of two runs of pixels.
    static double meanDifference(const QByteArray &a, const QByteArray &b)
    {
        if (a.size() != b.size() || a.isEmpty())
            return 256.0;
        qint64 sum = 0;
        for (qsizetype i = 0; i < a.size(); ++i)
            sum += std::abs(int(quint8(a[i])) - int(quint8(b[i])));
        return double(sum) / double(a.size());
    }

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        QVERIFY(m_dir.isValid());
        const QString stored = make(QStringLiteral("stored.mp4"),
                                    {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("testsrc2=s=160x90:r=30000/1001:d=3"), QStringLiteral("-c:v"),
                                     QStringLiteral("libx264"), QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")});
        // A phone's way: the picture stored sideways, a display matrix to turn it.
        m_turned = make(QStringLiteral("turned.mp4"),
                        {QStringLiteral("-i"), stored, QStringLiteral("-c"), QStringLiteral("copy"),
                         QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90")});
        // The result the program would write: turned upright, scaled down, HEVC.
        m_result = make(QStringLiteral("turned_result.mkv"),
                        {QStringLiteral("-i"), m_turned, QStringLiteral("-vf"),
                         QStringLiteral("scale=46:80,hue=s=0"), QStringLiteral("-c:v"), QStringLiteral("libx265"),
                         QStringLiteral("-x265-params"), QStringLiteral("log-level=error")});
        m_junk = m_dir.filePath(QStringLiteral("notes.mp4"));
        QFile junk(m_junk);
        QVERIFY(junk.open(QIODevice::WriteOnly));
        junk.write("not a video");
    }

    void writesTheSplitPictureUpright()
    {
        const QString png = m_dir.filePath(QStringLiteral("split.png"));
        const Run r = run({m_turned, m_result, QStringLiteral("--at"), QStringLiteral("0:01.5"),
                           QStringLiteral("-o"), png});
        QVERIFY2(r.code == 0, r.err.constData());
        QCOMPARE(r.out.trimmed(), png.toUtf8());
        QFile file(png);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QSize size = frames::png_size(file.readAll());
        QCOMPARE(size, QSize(90, 160));
        QVERIFY(!QFileInfo::exists(png + QStringLiteral(".part.png")));

        // Left of the line: the original as shown; right of it: the result at
        // the original's size; between: the light line.
        const frames::FramePair pair = frames::frame_pair(m_turned, m_result, 1.5);
        const QByteArray split = rgb(png);
        const QByteArray left = rgb(pair.original_png);
        const QByteArray right = rgb(pair.output_png);
        QCOMPARE(split.size(), qsizetype(90 * 160 * 3));
        QCOMPARE(left.size(), split.size());
        QCOMPARE(right.size(), split.size());
        // Each side is a half of its own frame; the two frames are converted
        // and scaled by filter chains of their own, so colour edges differ by
        // rounding while the picture is the same.
        const int stride = 90 * 3;
        const int line_x = 90 / 2 - 1;
        QByteArray splitLeft, splitRight, origLeft, resultRight, resultLeft;
        for (int y = 0; y < 160; ++y) {
            const qsizetype row = qsizetype(y) * stride;
            const qsizetype rightAt = row + (line_x + 2) * 3;
            const qsizetype rightWidth = stride - (line_x + 2) * 3;
            splitLeft += split.mid(row, line_x * 3);
            origLeft += left.mid(row, line_x * 3);
            resultLeft += right.mid(row, line_x * 3);
            splitRight += split.mid(rightAt, rightWidth);
            resultRight += right.mid(rightAt, rightWidth);
            QVERIFY(quint8(split.at(row + line_x * 3)) > 220); // the light line
        }
        QVERIFY(meanDifference(splitLeft, origLeft) < 4.0);
        QVERIFY(meanDifference(splitRight, resultRight) < 4.0);
        // The colourful original and the grey result are far apart.
        QVERIFY(meanDifference(origLeft, resultLeft) > 20.0);

        // Without --at, the middle of the original; an existing picture is replaced.
        const Run middle = run({m_turned, m_result, QStringLiteral("-o"), png});
        QVERIFY2(middle.code == 0, middle.err.constData());
    }

    void refusesWhatItCannotShow_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        const QString png = QStringLiteral("@PNG@");
        const QString missing = QStringLiteral("/nonexistent/holiday.mov");
        QTest::newRow("missing original") << QStringList{missing, QStringLiteral("@RESULT@"), QStringLiteral("-o"), png}
                                          << 1 << QStringLiteral("The file “%1” does not exist.").arg(missing);
        QTest::newRow("missing result") << QStringList{QStringLiteral("@TURNED@"), missing, QStringLiteral("-o"), png}
                                        << 1 << QStringLiteral("The file “%1” does not exist.").arg(missing);
        QTest::newRow("result is not a video") << QStringList{QStringLiteral("@TURNED@"), QStringLiteral("@JUNK@"), QStringLiteral("-o"), png}
                                               << 1 << QStringLiteral("could not be read as a video");
        QTest::newRow("original is not a video") << QStringList{QStringLiteral("@JUNK@"), QStringLiteral("@RESULT@"), QStringLiteral("-o"), png}
                                                 << 1 << QStringLiteral("could not be read as a video");
        QTest::newRow("past the end") << QStringList{QStringLiteral("@TURNED@"), QStringLiteral("@RESULT@"), QStringLiteral("--at"), QStringLiteral("40"), QStringLiteral("-o"), png}
                                      << 1 << QStringLiteral("the video is shorter");
        QTest::newRow("no picture named") << QStringList{QStringLiteral("@TURNED@"), QStringLiteral("@RESULT@")}
                                          << 2 << QStringLiteral("-o FILE.png");
        QTest::newRow("one file") << QStringList{QStringLiteral("@TURNED@"), QStringLiteral("-o"), png}
                                  << 2 << QStringLiteral("the original and the result");
        QTest::newRow("unreadable time") << QStringList{QStringLiteral("@TURNED@"), QStringLiteral("@RESULT@"), QStringLiteral("--at"), QStringLiteral("soon"), QStringLiteral("-o"), png}
                                         << 2 << QStringLiteral("“soon” is not a time");
        QTest::newRow("unknown option") << QStringList{QStringLiteral("@TURNED@"), QStringLiteral("@RESULT@"), QStringLiteral("-q"), QStringLiteral("5")}
                                        << 2 << QStringLiteral("Try 'duvudado compare --help'");
    }

    void refusesWhatItCannotShow()
    {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString png = m_dir.filePath(QStringLiteral("refused.png"));
        for (QString &a : args) {
            a.replace(QStringLiteral("@PNG@"), png);
            a.replace(QStringLiteral("@TURNED@"), m_turned);
            a.replace(QStringLiteral("@RESULT@"), m_result);
            a.replace(QStringLiteral("@JUNK@"), m_junk);
        }
        const Run r = run(args);
        QCOMPARE(r.code, code);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
        QVERIFY(r.out.isEmpty());
        QVERIFY(!QFileInfo::exists(png));
        QVERIFY(!QFileInfo::exists(png + QStringLiteral(".part.png")));
    }

    void helpNamesTheCommand()
    {
        const Run help = run({QStringLiteral("--help")});
        QCOMPARE(help.code, 0);
        for (const char *word : {"ORIGINAL", "OUTPUT", "--at", "-o"})
            QVERIFY2(help.out.contains(word), word);
        QProcess main;
        main.start(QStringLiteral(DUVUDADO_CLI_PROGRAM), {QStringLiteral("--help")});
        QVERIFY(main.waitForFinished(30000));
        QVERIFY(main.readAllStandardOutput().contains("duvudado compare ORIGINAL OUTPUT"));
    }
};

QTEST_GUILESS_MAIN(TestCliCompare)
#include "tst_cli_compare.moc"
