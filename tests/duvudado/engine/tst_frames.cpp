/*
 * Qt Test checks for the frame functions: single-frame decoding, paired frames for an original and
 * its result, thumbnails, the asynchronous FrameSource, time parsing and the choice of moments
 * from scored windows. The clips are made by the real ffmpeg in the work directory and reused
 * whenever the file already exists, so many rows and tests share one clip. initTestCase isolates
 * the environment before any other slot runs. Decoded frames are PNG bytes, measured with png_size
 * or compared byte for byte with frames the real ffmpeg decodes itself.
 */
#include "duvudado/engine/frames.h"

#include "duvudado/engine/errors.h"
#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using duvudado::Failure;
using namespace duvudado::frames;

// The metatype lets ScoredWindow, and so QList<ScoredWindow>, travel in QVariant, which the data
// column of chosenMoments needs.
Q_DECLARE_METATYPE(duvudado::frames::ScoredWindow)

namespace {

// Makes a clip with the real ffmpeg from a test pattern of `source_size`
// cut to `size` (an odd size is kept: the crop is done in 4:4:4) and encoded
// with `codec_args`; `rotation` writes a display matrix into the container.
QString makeVideo(const QString &name, QSize size, const QString &rate,
                  const QStringList &codec_args, int rotation = 0)
{
    const QString dir = testkit::workDir() + QStringLiteral("/frames");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    // The file name is the only cache key: every caller that passes the same name must pass the
    // same size, rate, codec and rotation, because the first call decides the contents.
    if (QFileInfo::exists(path))
        return path;
    // The test pattern is rounded up to even sizes and then cropped, e.g. a size of 161x91 gives a
    // 162x92 source cropped back to 161x91.
    const QSize source((size.width() + 1) / 2 * 2, (size.height() + 1) / 2 * 2);
    QStringList args{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                     QStringLiteral("testsrc2=s=%1x%2:r=%3:d=2")
                         .arg(source.width()).arg(source.height()).arg(rate),
                     QStringLiteral("-vf"),
                     QStringLiteral("format=yuv444p,crop=%1:%2:0:0").arg(size.width()).arg(size.height())};
    args += codec_args;
    // ffmpeg writes a display matrix only when it copies the stream.
    const QString encoded = rotation != 0 ? path + QStringLiteral(".upright.mp4") : path;
    args << encoded;
    QByteArray err;
    // stdout is not wanted and stderr is kept for the message; qFatal ends the whole run, since a
    // clip that could not be made would spoil every later check.
    if (testkit::runProgram(testkit::realFfmpeg(), args, nullptr, &err) != 0)
        qFatal("could not make %s: %s", qPrintable(name), err.constData());
    if (rotation != 0
        && testkit::runProgram(testkit::realFfmpeg(),
                               {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                                QStringLiteral("-i"), encoded, QStringLiteral("-c"), QStringLiteral("copy"),
                                QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=%1").arg(rotation), path},
                               nullptr, &err) != 0)
        qFatal("could not turn %s: %s", qPrintable(name), err.constData());
    return path;
}

// The same stream as `plain`, copied with a display matrix turning it a
// quarter: the pixels stored are identical, only their showing differs.
QString turnedCopy(const QString &plain)
{
    // The path is fixed whatever `plain` is: the first clip passed decides the contents, and every
    // caller here passes plain.mp4.
    const QString path = testkit::workDir() + QStringLiteral("/frames/turned.mp4");
    if (QFileInfo::exists(path))
        return path;
    QByteArray err;
    if (testkit::runProgram(testkit::realFfmpeg(),
                            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"),
                             QStringLiteral("-i"), plain, QStringLiteral("-c"), QStringLiteral("copy"),
                             QStringLiteral("-metadata:s:v:0"), QStringLiteral("rotate=90"), path},
                            nullptr, &err) != 0)
        qFatal("could not make turned.mp4: %s", err.constData());
    return path;
}

// 4:4:4 keeps full chroma, which is why the odd 161x91 original is encoded with it rather than
// with the 4:2:0 lists below.
const QStringList H264_444{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                           QStringLiteral("-pix_fmt"), QStringLiteral("yuv444p")};
const QStringList H264{QStringLiteral("-c:v"), QStringLiteral("libx264"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
const QStringList HEVC{QStringLiteral("-c:v"), QStringLiteral("libx265"),
                       QStringLiteral("-x265-params"), QStringLiteral("log-level=error"),
                       QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
const QStringList AV1_SVT{QStringLiteral("-c:v"), QStringLiteral("libsvtav1"),
                          QStringLiteral("-preset"), QStringLiteral("12"),
                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};
// SVT-AV1 takes even sizes only; libaom also writes odd ones.
const QStringList AV1_AOM{QStringLiteral("-c:v"), QStringLiteral("libaom-av1"),
                          QStringLiteral("-cpu-used"), QStringLiteral("8"),
                          QStringLiteral("-pix_fmt"), QStringLiteral("yuv420p")};

// A frame as the real ffmpeg decodes it with a filter of the test's choosing.
QByteArray decodeWith(const QString &path, double at, const QString &filter)
{
    // `-ss` before `-i` seeks in the input, and one frame is written as PNG to stdout, the same
    // format as decode_frame's result, so the two can be compared byte for byte.
    QByteArray out;
    testkit::runProgram(testkit::realFfmpeg(),
                        {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-ss"),
                         QString::number(at, 'f', 3), QStringLiteral("-i"), path,
                         QStringLiteral("-frames:v"), QStringLiteral("1"), QStringLiteral("-vf"),
                         filter, QStringLiteral("-f"), QStringLiteral("image2pipe"),
                         QStringLiteral("-c:v"), QStringLiteral("png"), QStringLiteral("-")},
                        &out);
    return out;
}

// Gives the Failure's message, or an empty string when the call returns normally; a call that
// succeeds therefore fails any startsWith check against a non-empty expected message.
QString failureOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const Failure &failure) {
        return failure.message();
    }
    return {};
}

} // namespace

class TestFrames : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rotatedVideoStandsUpright();
    void pairLinesUp_data();
    void pairLinesUp();
    void pairIsCachedUntilAFileChanges();
    void unreadableFiles_data();
    void unreadableFiles();
    void thumbnailOfShortAndLongClips();
    void sourceAnswersOffTheCallingThread();
    void parseTime_data();
    void parseTime();
    void chosenMoments_data();
    void chosenMoments();
};

void TestFrames::initTestCase()
{
    // Runs once before every other slot, so all the tests and the clip helpers work inside the
    // isolated environment.
    testkit::isolateEnvironment();
}

void TestFrames::rotatedVideoStandsUpright()
{
    const QString plain = makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264);
    const QString turned = turnedCopy(plain);
    // The stored pixels are 160x90; the display matrix turns them, so the decoded PNG is expected
    // to be 90x160.
    const QByteArray frame = decode_frame(turned, 1.0);
    QCOMPARE(png_size(frame), QSize(90, 160));
    // The display matrix of "rotate=90" turns the picture a quarter
    // counter-clockwise: exactly the stored frame transposed that way.
    QCOMPARE(frame, decodeWith(plain, 1.0, QStringLiteral("transpose=cclock,format=rgb24")));
    // The opposite quarter turn must give different bytes, so the check above really tells the two
    // directions apart.
    QVERIFY(frame != decodeWith(plain, 1.0, QStringLiteral("transpose=clock,format=rgb24")));
}

void TestFrames::pairLinesUp_data()
{
    QTest::addColumn<QString>("original");
    QTest::addColumn<QString>("output");
    // `upright` is the original's size as shown, which both PNGs of the pair must have whatever
    // the result's own size or rotation is.
    QTest::addColumn<QSize>("upright");
    QTest::newRow("odd original, HEVC result at an even size")
        << makeVideo(QStringLiteral("odd.mkv"), {161, 91}, QStringLiteral("30000/1001"), H264_444)
        << makeVideo(QStringLiteral("odd_result.mkv"), {160, 90}, QStringLiteral("30000/1001"), HEVC)
        << QSize(161, 91);
    QTest::newRow("odd original, odd AV1 result")
        << makeVideo(QStringLiteral("odd.mkv"), {161, 91}, QStringLiteral("30000/1001"), H264_444)
        << makeVideo(QStringLiteral("odd_av1.mkv"), {161, 91}, QStringLiteral("30000/1001"), AV1_AOM)
        << QSize(161, 91);
    QTest::newRow("rotated phone original, upright AV1 result")
        << turnedCopy(makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264))
        << makeVideo(QStringLiteral("upright_av1.mkv"), {90, 160}, QStringLiteral("24000/1001"), AV1_SVT)
        << QSize(90, 160);
    // The result is stored at 80x46 and shown at 46x80, yet both frames must come out at the
    // original's upright 90x160.
    QTest::newRow("both rotated, HEVC result scaled down")
        << turnedCopy(makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264))
        << makeVideo(QStringLiteral("turned_small.mp4"), {80, 46}, QStringLiteral("25"), HEVC, 90)
        << QSize(90, 160);
    // A 270 turn of a 160x90 stream also shows as 90x160, and the odd 91x161 AV1 result must still
    // be brought to that size.
    QTest::newRow("rotated the other way, odd AV1 result")
        << makeVideo(QStringLiteral("turned_back.mp4"), {160, 90}, QStringLiteral("24000/1001"), H264, 270)
        << makeVideo(QStringLiteral("odd_upright_av1.mkv"), {91, 161}, QStringLiteral("24000/1001"), AV1_AOM)
        << QSize(90, 160);
}

void TestFrames::pairLinesUp()
{
    QFETCH(QString, original);
    QFETCH(QString, output);
    QFETCH(QSize, upright);
    const FramePair pair = frame_pair(original, output, 0.5);
    QCOMPARE(pair.size, upright);
    QFile left(pair.original_png);
    QFile right(pair.output_png);
    QVERIFY(left.open(QIODevice::ReadOnly));
    QVERIFY(right.open(QIODevice::ReadOnly));
    QCOMPARE(png_size(left.readAll()), upright);
    QCOMPARE(png_size(right.readAll()), upright);
}

void TestFrames::pairIsCachedUntilAFileChanges()
{
    // Private copies keep the shared cached clips intact when the result is appended to below.
    const QString original = testkit::privateCopy(
        makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264));
    const QString output = testkit::privateCopy(
        makeVideo(QStringLiteral("odd_result.mkv"), {160, 90}, QStringLiteral("30000/1001"), HEVC));
    const FramePair first = frame_pair(original, output, 1.0);
    // The pair's PNGs must live under cache_dir().
    QVERIFY(first.original_png.startsWith(cache_dir()));
    // A second decode would rewrite the files: the cache must answer instead.
    const QDateTime stamp = QFileInfo(first.output_png).lastModified();
    const FramePair again = frame_pair(original, output, 1.0);
    QCOMPARE(again.output_png, first.output_png);
    QCOMPARE(again.size, first.size);
    QCOMPARE(QFileInfo(again.output_png).lastModified(), stamp);

    // The result is rewritten: its frames are new ones.
    QFile file(output);
    QVERIFY(file.open(QIODevice::Append));
    // Sixteen zero bytes change the result file's size, and the pair must then be made afresh at a
    // new path.
    file.write(QByteArray(16, '\0'));
    file.close();
    const FramePair changed = frame_pair(original, output, 1.0);
    QVERIFY(changed.output_png != first.output_png);
    QVERIFY(QFileInfo::exists(changed.output_png));
}

void TestFrames::unreadableFiles_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<double>("at");
    QTest::addColumn<QString>("message");
    const QString dir = testkit::workDir();
    QFile junk(dir + QStringLiteral("/junk.mp4"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    // The junk file is rewritten on every run, so its contents are always the same text.
    junk.write("this is not a video at all");
    junk.close();
    const QString clip = makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264);
    // The expected messages use typographic quotes and are only prefixes: the real message may go
    // on with more detail.
    QTest::newRow("missing") << dir + QStringLiteral("/nothing_here.mp4") << 1.0
                             << QStringLiteral("The file “%1” does not exist.").arg(dir + QStringLiteral("/nothing_here.mp4"));
    QTest::newRow("a folder") << dir << 1.0 << QStringLiteral("The file “%1” cannot be read.").arg(dir);
    QTest::newRow("not a video") << junk.fileName() << 1.0
                                 << QStringLiteral("“%1” could not be read as a video").arg(junk.fileName());
    // Each clip from makeVideo lasts 2 s, so 30 s lies past its end.
    QTest::newRow("past the end") << clip << 30.0
                                  << QStringLiteral("“%1” has no picture at 30.0 s: the video is shorter.").arg(clip);
}

void TestFrames::unreadableFiles()
{
    QFETCH(QString, path);
    QFETCH(double, at);
    QFETCH(QString, message);
    // The second call is only there to show the actual message when the check fails.
    QVERIFY2(failureOf([&] { decode_frame(path, at); }).startsWith(message),
             qPrintable(failureOf([&] { decode_frame(path, at); })));
    const QString good = makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264);
    // A fault in the result file must be reported with the same message as the same fault met by
    // decode_frame.
    QVERIFY(failureOf([&] { frame_pair(good, path, at); }).startsWith(message));
}

void TestFrames::thumbnailOfShortAndLongClips()
{
    // A clip shorter than the thumbnail's moment gives its first frame.
    const QString brief = makeVideo(QStringLiteral("brief.mkv"), {160, 90}, QStringLiteral("25"),
                                    H264 + QStringList{QStringLiteral("-t"), QStringLiteral("0.4")});
    const QString turned = turnedCopy(makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264));
    for (const QString &path : {brief, turned}) {
        const QString png = thumbnail(path);
        QFile file(png);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(png_size(file.readAll()).height(), THUMBNAIL_HEIGHT);
        // A second call must give the same path, i.e. the thumbnail is cached.
        QCOMPARE(thumbnail(path), png);
    }
    QFile file(thumbnail(turned));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The turned clip stores 160x90 but shows 90x160, so at THUMBNAIL_HEIGHT high it must be
    // narrower than it is high.
    QVERIFY(png_size(file.readAll()).width() < THUMBNAIL_HEIGHT); // upright: taller than wide
}

void TestFrames::sourceAnswersOffTheCallingThread()
{
    const QString original = makeVideo(QStringLiteral("plain.mp4"), {160, 90}, QStringLiteral("25"), H264);
    const QString output = makeVideo(QStringLiteral("odd_result.mkv"), {160, 90}, QStringLiteral("30000/1001"), HEVC);
    FrameSource source;
    QSignalSpy pairs(&source, &FrameSource::pairReady);
    QSignalSpy thumbs(&source, &FrameSource::thumbnailReady);
    QSignalSpy failures(&source, &FrameSource::failed);
    // All three requests are made before any waiting; each call returns an id that the matching
    // signal carries back as its first argument.
    const int good = source.request_pair(original, output, 1.5);
    const int bad = source.request_pair(original, original + QStringLiteral(".missing"), 1.5);
    const int thumb = source.request_thumbnail(original);
    // Only neighbouring ids are compared, which is enough to tell the three answers apart here.
    QVERIFY(good != bad && bad != thumb);
    // QTRY_COMPARE keeps the event loop running until the signal arrives or the default timeout
    // passes.
    QTRY_COMPARE(pairs.size(), 1);
    QTRY_COMPARE(failures.size(), 1);
    QTRY_COMPARE(thumbs.size(), 1);
    QCOMPARE(pairs.at(0).at(0).toInt(), good);
    // pairReady carries the id and then the FramePair, whose `at` must echo the requested 1.5 s.
    const auto pair = pairs.at(0).at(1).value<FramePair>();
    QCOMPARE(pair.size, QSize(160, 90));
    QCOMPARE(pair.at, 1.5);
    QCOMPARE(failures.at(0).at(0).toInt(), bad);
    QVERIFY(failures.at(0).at(1).toString().contains(QStringLiteral("does not exist")));
    // thumbnailReady carries the id, the clip's path and then the PNG's path, which must exist.
    QCOMPARE(thumbs.at(0).at(0).toInt(), thumb);
    QCOMPARE(thumbs.at(0).at(1).toString(), original);
    QVERIFY(QFileInfo::exists(thumbs.at(0).at(2).toString()));
}

void TestFrames::parseTime_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("seconds");
    // -1.0 is the value expected for every text that is rejected.
    QTest::newRow("seconds") << "90" << 90.0;
    QTest::newRow("fraction") << "12.5" << 12.5;
    QTest::newRow("minutes") << "1:30" << 90.0;
    // 1 h + 2 min + 3.5 s = 3600 + 120 + 3.5 = 3723.5.
    QTest::newRow("hours") << "1:02:03.5" << 3723.5;
    QTest::newRow("blank around") << " 0:05 " << 5.0;
    // A bare "90" is accepted, but inside the colon forms a field of 60 or more is rejected.
    QTest::newRow("sixty seconds in a minute form") << "1:60" << -1.0;
    QTest::newRow("sixty minutes in an hour form") << "1:60:00" << -1.0;
    QTest::newRow("negative") << "-3" << -1.0;
    QTest::newRow("words") << "soon" << -1.0;
    QTest::newRow("empty") << "" << -1.0;
}

void TestFrames::parseTime()
{
    QFETCH(QString, text);
    QFETCH(double, seconds);
    QCOMPARE(parse_time(text), seconds);
}

void TestFrames::chosenMoments_data()
{
    QTest::addColumn<double>("duration");
    QTest::addColumn<QList<ScoredWindow>>("scores");
    QTest::addColumn<int>("count");
    QTest::addColumn<QList<double>>("expected");
    // With no scores the duration is split into equal parts and their middles taken: 100 / 4 = 25,
    // giving 12.5, 37.5, 62.5 and 87.5.
    QTest::newRow("no scores: evenly spaced") << 100.0 << QList<ScoredWindow>{} << 4
                                              << QList<double>{12.5, 37.5, 62.5, 87.5};
    // Judging by the expected values, a moment is a window's start plus half its length: {40, 4}
    // gives 42. The two lowest scores are 91.5 and 93.0, so the moments are 42 and 72, in time
    // order.
    QTest::newRow("lowest scores, in time order")
        << 100.0
        << QList<ScoredWindow>{{10, 4, 95.0}, {40, 4, 91.5}, {70, 4, 93.0}, {90, 4, 97.0}} << 2
        << QList<double>{42.0, 72.0};
    // By score: 10 is taken, 11, which borders it, is passed over, 12 and 50 are taken, giving
    // 10.5, 12.5 and 50.5.
    QTest::newRow("a bad scene does not take every place")
        << 100.0 << QList<ScoredWindow>{{10, 1, 0.90}, {11, 1, 0.91}, {12, 1, 0.92}, {50, 1, 0.95}, {80, 1, 0.97}}
        << 3 << QList<double>{10.5, 12.5, 50.5};
    // After 10 and 40 only the neighbour 11 is left, so it is taken, and the result is still in
    // time order: 10.5, 11.5, 40.5.
    QTest::newRow("neighbours fill in when nothing else is left")
        << 100.0 << QList<ScoredWindow>{{10, 1, 0.90}, {11, 1, 0.91}, {40, 1, 0.99}} << 3
        << QList<double>{10.5, 11.5, 40.5};
    // Only one moment comes back; the remaining places are not filled with evenly spaced ones.
    QTest::newRow("fewer windows than asked")
        << 100.0 << QList<ScoredWindow>{{20, 2, 90.0}} << 3 << QList<double>{21.0};
    // The middle of {9, 4} would be 11, past the 10 s duration, so it is held to 10.
    QTest::newRow("a window past the end is held to it")
        << 10.0 << QList<ScoredWindow>{{9, 4, 90.0}} << 1 << QList<double>{10.0};
    // A zero duration gives no moments even when three are asked for.
    QTest::newRow("no duration") << 0.0 << QList<ScoredWindow>{} << 3 << QList<double>{};
}

void TestFrames::chosenMoments()
{
    QFETCH(double, duration);
    QFETCH(QList<ScoredWindow>, scores);
    QFETCH(int, count);
    QFETCH(QList<double>, expected);
    // The expected values are exact halves, so the lists can be compared exactly.
    QCOMPARE(chosen_moments(duration, scores, count), expected);
}

// A QCoreApplication without a GUI is enough and gives the event loop that the QTRY waits run.
QTEST_GUILESS_MAIN(TestFrames)
#include "tst_frames.moc"
