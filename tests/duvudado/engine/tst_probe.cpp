/*
 * Checks the probe module from three sides: the pure rules (bit depth from a pixel format name,
 * frame-rate choice, rate parsing, the constant-rate decision and the timestamp verdict), fed with
 * hand-made JSON or CSV; the encode plan built from a MediaInfo; and probe() end to end. The
 * end-to-end tests first run the real ffprobe on clips made by testkit, then a fake ffprobe whose
 * script or stdout each test sets. Fake-tool tests also read back the argument lines the fake
 * recorded, so they pin the exact command lines probe issues. Tests that change PATH or the
 * working directory put them back with scope guards.
 */
#include "duvudado/engine/probe.h"

#include "duvudado/engine/tools.h"
#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

using duvudado::Failure;
using namespace duvudado::probe;

using OptInt = std::optional<int>;
using OptString = std::optional<QString>;
using OptBool = std::optional<bool>;
// QTest::addColumn and QFETCH can only carry registered types, so the optional types used as data
// columns are declared here.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(OptBool)

namespace {

// The three Failure messages that probe() raises. Tests compare them exactly, so any change in
// wording must be made here as well.
const QString MSG_UNREADABLE = QStringLiteral("File could not be read. It may be corrupted or unsupported.");
const QString MSG_NO_VIDEO = QStringLiteral("No video track was found in this file.");
const QString MSG_NO_DURATION = QStringLiteral("Could not determine the video duration.");

// Relies on DUVUDADO_FIXTURES_DIR being a string literal macro, so that it joins "/" at compile
// time. The name is appended unchanged.
QString fixture(const QString &name)
{
    return QStringLiteral(DUVUDADO_FIXTURES_DIR "/") + name;
}

// Wraps text in single quotes for a POSIX shell and turns each embedded quote into '\'' (close,
// escaped quote, reopen). For example, it's becomes 'it'\''s'. This lets fake scripts cat fixture
// paths that contain spaces or quotes.
QString shellQuoted(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
}

// The message of the Failure that probe() raises, or "" when it succeeds.
QString probeFailure(const QString &path)
{
    // Only Failure and types derived from it are caught. Any other exception escapes and fails the
    // calling test.
    try {
        probe(path);
    } catch (const Failure &failure) {
        return failure.message();
    }
    return QString();
}

// Text that is not valid JSON, or a top-level array, yields an empty QJsonObject. The rule tests
// then see missing fields rather than a parse error.
QJsonObject jsonObject(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A file the fake's report can belong to (its size on disk is a fallback).
QString someFile(const QTemporaryDir &dir, qint64 bytes = 1234)
{
    // The file is always source.mov inside dir, filled with bytes copies of 'x', so its size is
    // known (for example 4321) for the tests that check the size fallback. If the open fails, the
    // path is still returned.
    const QString path = dir.filePath(QStringLiteral("source.mov"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(QByteArray(bytes, 'x'));
    return path;
}

} // namespace

// QtTest runs the private slots in declaration order, and each foo_data slot supplies the rows for
// the slot foo that follows it.
class TestProbe : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before the first test slot, so every test below sees the environment that testkit
    // sets up.
    void initTestCase() { testkit::isolateEnvironment(); }

    // Rules.
    void bitDepth_data();
    void bitDepth();
    void frameRateRule_data();
    void frameRateRule();
    void parseRate_data();
    void parseRate();
    void constantRateDecision_data();
    void constantRateDecision();
    void timestampVerdict_data();
    void timestampVerdict();

    // The plan.
    void encodePlan_data();
    void encodePlan();
    void deliveredDims_data();
    void deliveredDims();
    void atempoChain_data();
    void atempoChain();

    // The real ffprobe on clips made here.
    void clipWithTwoAudioTracksAndSubtitles();
    void audioWithCoverHasNoVideo();
    void oddSizedClip();
    void tenBitClip();
    void ntscRateClip();
    void nameThatLooksLikeAnOption();
    void badInput_data();
    void badInput();

    // A fake ffprobe for reports lavfi cannot make.
    void fakeReportIsReadExactly();
    void ratesUnknown();
    void ntscHeaderMismatchIsVariable();
    void slowMotionDecidedByTimestamps_data();
    void slowMotionDecidedByTimestamps();
    void reportThatIsNotJson_data();
    void reportThatIsNotJson();
    void missingDurations_data();
    void missingDurations();
    void badUtf8InTagsIsReplaced();
    void withoutFfprobe();
};

// ------------------------------------------------------------------ rules

void TestProbe::bitDepth_data()
{
    QTest::addColumn<QString>("pixFmt");
    QTest::addColumn<int>("depth");
    QTest::newRow("yuv420p") << "yuv420p" << 8;
    // An empty name, like any name without a recognised depth, counts as 8 bits.
    QTest::newRow("empty") << "" << 8;
    QTest::newRow("gray") << "gray" << 8;
    QTest::newRow("nv12") << "nv12" << 8;
    QTest::newRow("p010le") << "p010le" << 10;
    QTest::newRow("yuv420p10le") << "yuv420p10le" << 10;
    QTest::newRow("yuv422p10be") << "yuv422p10be" << 10;
    // Case does not matter: the upper-case name still reads as 10 bits.
    QTest::newRow("upper case") << "YUV420P10LE" << 10;
    QTest::newRow("yuv444p12le") << "yuv444p12le" << 12;
    QTest::newRow("gray12be") << "gray12be" << 12;
    // Only 10 and 12 are recognised as higher depths, so a 16-bit format falls back to 8.
    QTest::newRow("16 bit counts as 8") << "yuv444p16le" << 8;
}

void TestProbe::bitDepth()
{
    QFETCH(QString, pixFmt);
    QFETCH(int, depth);
    MediaInfo info;
    info.pix_fmt = pixFmt;
    QCOMPARE(info.bit_depth(), depth);
    // is_ten_bit is expected to hold for every depth of 10 or more, so 12-bit formats count too.
    QCOMPARE(info.is_ten_bit(), depth >= 10);
}

void TestProbe::frameRateRule_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<double>("fps");
    // Together the rows give the rule. The average rate is preferred, the header rate is used when
    // the average is unusable, and 30 is used when neither is usable. A rate is unusable when it
    // is zero, negative, not a number, lacks exactly one slash, or is 1000 or more.
    QTest::newRow("average unknown") << QByteArray(R"({"avg_frame_rate":"0/0","r_frame_rate":"25/1"})") << 25.0;
    QTest::newRow("both unknown") << QByteArray(R"({"avg_frame_rate":"0/0","r_frame_rate":"0/0"})") << 30.0;
    QTest::newRow("both missing") << QByteArray(R"({})") << 30.0;
    QTest::newRow("ntsc") << QByteArray(R"({"avg_frame_rate":"30000/1001","r_frame_rate":"30/1"})") << 30000.0 / 1001.0;
    QTest::newRow("average preferred") << QByteArray(R"({"avg_frame_rate":"24/1","r_frame_rate":"48/1"})") << 24.0;
    QTest::newRow("1000 is too high") << QByteArray(R"({"avg_frame_rate":"1000/1","r_frame_rate":"1000/1"})") << 30.0;
    QTest::newRow("999 passes") << QByteArray(R"({"avg_frame_rate":"999/1"})") << 999.0;
    // 90000 is also skipped, even though one row shows that 999 passes.
    QTest::newRow("90000 timebase rate skipped") << QByteArray(R"({"avg_frame_rate":"90000/1","r_frame_rate":"50/1"})") << 50.0;
    QTest::newRow("negative skipped") << QByteArray(R"({"avg_frame_rate":"-25/1","r_frame_rate":"24/1"})") << 24.0;
    QTest::newRow("not a number") << QByteArray(R"({"avg_frame_rate":"abc/1","r_frame_rate":"24/1"})") << 24.0;
    QTest::newRow("two slashes") << QByteArray(R"({"avg_frame_rate":"1/2/3","r_frame_rate":"60/1"})") << 60.0;
    QTest::newRow("no slash") << QByteArray(R"({"avg_frame_rate":"25","r_frame_rate":"N/A"})") << 30.0;
}

void TestProbe::frameRateRule()
{
    QFETCH(QByteArray, stream);
    QFETCH(double, fps);
    // _fps takes the whole stream object and reads both rate fields itself.
    QCOMPARE(_fps(jsonObject(stream.constData())), fps);
}

void TestProbe::parseRate_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<double>("rate");
    // Only a JSON string of the form num/den is parsed. 0/0, a missing key, an empty string,
    // non-numeric parts and a bare JSON number all give 0.
    QTest::newRow("480") << QByteArray(R"({"r":"480/1"})") << 480.0;
    QTest::newRow("ntsc") << QByteArray(R"({"r":"30000/1001"})") << 30000.0 / 1001.0;
    QTest::newRow("0/0") << QByteArray(R"({"r":"0/0"})") << 0.0;
    QTest::newRow("missing") << QByteArray(R"({})") << 0.0;
    QTest::newRow("garbage") << QByteArray(R"({"r":"x/y"})") << 0.0;
    QTest::newRow("empty") << QByteArray(R"({"r":""})") << 0.0;
    QTest::newRow("number, not text") << QByteArray(R"({"r":25})") << 0.0;
}

void TestProbe::parseRate()
{
    QFETCH(QByteArray, stream);
    QFETCH(double, rate);
    QCOMPARE(_parse_rate(jsonObject(stream.constData()).value(QStringLiteral("r"))), rate);
}

void TestProbe::constantRateDecision_data()
{
    QTest::addColumn<double>("rRate");
    QTest::addColumn<double>("avgRate");
    QTest::addColumn<OptBool>("timestamps");
    QTest::addColumn<bool>("asksTimestamps");
    QTest::addColumn<bool>("cfr");
    const OptBool noAnswer;
    // The rows show the decision. If either rate is 0 it counts as unknown and the stream is
    // constant. Rates within 0.01 of each other are constant. Otherwise the timestamps are asked
    // only when the header rate is above 240 and the two rates are within 2 percent of each other;
    // exactly 2 percent, as in 500 against 490, still asks. When asked, true means constant, while
    // false or no answer means variable.
    QTest::newRow("average unknown") << 25.0 << 0.0 << noAnswer << false << true;
    QTest::newRow("header unknown") << 0.0 << 25.0 << noAnswer << false << true;
    QTest::newRow("equal") << 25.0 << 25.0 << noAnswer << false << true;
    QTest::newRow("within 0.01") << 50.0 << 49.995 << noAnswer << false << true;
    QTest::newRow("ntsc vs 30") << 30.0 << 30000.0 / 1001.0 << noAnswer << false << false;
    QTest::newRow("480 slow-mo, even packets") << 480.0 << 480.5 << OptBool(true) << true << true;
    QTest::newRow("480 slow-mo, timestamp run failed") << 480.0 << 480.5 << noAnswer << true << false;
    QTest::newRow("480 slow-mo, uneven packets") << 480.0 << 480.5 << OptBool(false) << true << false;
    QTest::newRow("480 vs 500: too far apart to ask") << 480.0 << 500.0 << OptBool(true) << false << false;
    QTest::newRow("exactly 2 percent apart") << 500.0 << 490.0 << OptBool(true) << true << true;
    QTest::newRow("240 is not above the limit") << 240.0 << 239.5 << OptBool(true) << false << false;
    QTest::newRow("just above 240") << 240.5 << 240.0 << OptBool(true) << true << true;
}

void TestProbe::constantRateDecision()
{
    QFETCH(double, rRate);
    QFETCH(double, avgRate);
    QFETCH(OptBool, timestamps);
    QFETCH(bool, asksTimestamps);
    int asked = 0;
    // The callback counts its invocations, so the test proves _decide_cfr asks for timestamps
    // exactly once when needed and never otherwise.
    const bool cfr = _decide_cfr(rRate, avgRate, [&] {
        ++asked;
        return timestamps;
    });
    QCOMPARE(asked, asksTimestamps ? 1 : 0);
    QTEST(cfr, "cfr");
}

void TestProbe::timestampVerdict_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<OptBool>("verdict");
    const OptBool none;
    // Builds count stamps spaced step apart, one per line with six decimals. For example, even(3,
    // 0.01) gives "0.000000\n0.010000\n0.020000\n".
    auto even = [](int count, double step) {
        QByteArray out;
        for (int i = 0; i < count; ++i)
            out += QByteArray::number(i * step, 'f', 6) + "\n";
        return out;
    };
    // Sorted, these eight stamps step evenly by about 1/480 s, so the verdict only holds if the
    // stamps are ordered before the gaps are compared. The trailing comma on each line must also
    // be tolerated.
    QTest::newRow("even, out of order, trailing commas")
        << QByteArray("0.000000,\n0.006250,\n0.002083,\n0.004167,\n0.008333,\n0.014583,\n0.010417,\n0.012500,\n")
        << OptBool(true);
    QTest::newRow("even 480") << even(20, 1.0 / 480) << OptBool(true);
    QTest::newRow("junk and blank lines skipped")
        << QByteArray("\nN/A\n") + even(10, 0.01) + QByteArray("  \nfoo\n") << OptBool(true);
    // Seven evenly spaced stamps give no verdict at all, rather than a false one.
    QTest::newRow("seven stamps are too few") << even(7, 0.01) << none;
    // After duplicates are dropped, eight stamps leave six distinct values and five gaps, which is
    // too few. Nine stamps in the next row leave seven values and are enough.
    QTest::newRow("duplicates leave five gaps")
        << QByteArray("0\n0\n0.1\n0.1\n0.2\n0.3\n0.4\n0.5\n") << none;
    QTest::newRow("duplicates drop out")
        << QByteArray("0\n0\n0.1\n0.1\n0.2\n0.3\n0.4\n0.5\n0.6\n") << OptBool(true);
    // Nine equal stamps collapse to a single value, so there are no gaps and no verdict.
    QTest::newRow("all the same") << QByteArray("1\n1\n1\n1\n1\n1\n1\n1\n1\n") << none;
    // The gaps alternate between 0.01 and 0.02, which is enough data to give a definite "not
    // constant" verdict.
    QTest::newRow("alternating gaps")
        << QByteArray("0\n0.01\n0.03\n0.04\n0.06\n0.07\n0.09\n0.10\n0.12\n") << OptBool(false);
    QTest::newRow("nothing") << QByteArray() << none;
}

void TestProbe::timestampVerdict()
{
    QFETCH(QByteArray, csv);
    // QTEST compares the returned optional directly against the verdict column, so an empty result
    // must match the empty rows.
    QTEST(_cfr_from_timestamps(csv), "verdict");
}

// ------------------------------------------------------------------- plan

void TestProbe::encodePlan_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("cfr");
    QTest::addColumn<bool>("retime");
    QTest::addColumn<double>("outFps");
    QTest::addColumn<OptString>("setpts");
    QTest::addColumn<OptString>("atempo");
    QTest::addColumn<bool>("dropAudio");
    QTest::addColumn<OptString>("capVf");
    QTest::addColumn<OptInt>("minPreset");
    QTest::addColumn<bool>("forceEven");
    const OptString none;
    const OptInt noPreset;
    const double ntsc = 30000.0 / 1001.0;
    // The comma inside min() is escaped with a backslash for the ffmpeg filter syntax, and -2
    // keeps the aspect ratio with an even size. Landscape caps the width and portrait caps the
    // height.
    const OptString landscapeCap(QStringLiteral("scale=min(3840\\,iw):-2"));
    const OptString portraitCap(QStringLiteral("scale=-2:min(3840\\,ih)"));
    QTest::newRow("1080p 29.97 constant") << ntsc << 1920 << 1080 << true << false << ntsc << none << none << false << none << noPreset << false;
    // An fps of 0 is planned as 30, with no retiming.
    QTest::newRow("fps 0") << 0.0 << 1920 << 1080 << true << false << 30.0 << none << none << false << none << noPreset << false;
    QTest::newRow("exactly 240") << 240.0 << 1920 << 1080 << true << false << 240.0 << none << none << false << none << noPreset << false;
    // Above 240 fps the plan retimes to 240. setpts multiplies by fps/240 (480 gives 2.0) and
    // atempo slows the audio by 240/fps (0.5).
    QTest::newRow("480 portrait variable") << 480.0 << 1080 << 1920 << false << true << 240.0
        << OptString("setpts=2.000000*PTS") << OptString("atempo=0.500000") << false << none << noPreset << false;
    // Here 240/1000 = 0.24 is too slow for one atempo stage, so it is split into 0.5 × 0.5 × 0.96.
    QTest::newRow("1000 fps") << 1000.0 << 1280 << 720 << true << true << 240.0
        << OptString("setpts=4.166667*PTS") << OptString("atempo=0.500000,atempo=0.500000,atempo=0.960000")
        << false << none << noPreset << false;
    // 240/200000 = 0.0012 is beyond what the atempo chain allows, so no chain is built and the
    // audio is dropped instead.
    QTest::newRow("200000 fps") << 200000.0 << 640 << 360 << true << true << 240.0
        << OptString("setpts=833.333333*PTS") << none << true << none << noPreset << false;
    // When the larger side is above 3840, the plan adds a cap filter and raises the minimum preset
    // to 5.
    QTest::newRow("7680x4320") << 30.0 << 7680 << 4320 << true << false << 30.0 << none << none << false << landscapeCap << OptInt(5) << false;
    QTest::newRow("4320x7680 portrait") << 30.0 << 4320 << 7680 << true << false << 30.0 << none << none << false << portraitCap << OptInt(5) << false;
    // A square frame takes the landscape form of the cap.
    QTest::newRow("square above 4K") << 30.0 << 4000 << 4000 << true << false << 30.0 << none << none << false << landscapeCap << OptInt(5) << false;
    QTest::newRow("3840x2160 exactly") << 25.0 << 3840 << 2160 << true << false << 25.0 << none << none << false << none << noPreset << false;
    // An odd width or height sets force_even, while sizes at or below 3840 get no cap.
    QTest::newRow("1919x1080") << 25.0 << 1919 << 1080 << true << false << 25.0 << none << none << false << none << noPreset << true;
    QTest::newRow("1920x1081") << 25.0 << 1920 << 1081 << true << false << 25.0 << none << none << false << none << noPreset << true;
    // A size of 0 × 0 counts as unknown and sets no cap and no evenness flag.
    QTest::newRow("unknown size") << 25.0 << 0 << 0 << true << false << 25.0 << none << none << false << none << noPreset << false;
    // Retiming, cap and evenness combine independently: 300/240 gives setpts 1.25 and atempo 0.8.
    QTest::newRow("odd 8K, 300 fps, all at once") << 300.0 << 7681 << 4320 << false << true << 240.0
        << OptString("setpts=1.250000*PTS") << OptString("atempo=0.800000") << false << landscapeCap << OptInt(5) << true;
}

void TestProbe::encodePlan()
{
    QFETCH(double, fps);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, cfr);
    QFETCH(double, outFps);
    MediaInfo media;
    media.fps = fps;
    media.width = width;
    media.height = height;
    media.is_cfr = cfr;
    const EncodePlan plan = build_encode_plan(media);
    QTEST(plan.retime, "retime");
    QCOMPARE(plan.out_fps, outFps);
    QCOMPARE(plan.keyint_fps(), outFps);
    QTEST(plan.setpts_vf, "setpts");
    QTEST(plan.audio_atempo, "atempo");
    QTEST(plan.drop_audio, "dropAudio");
    // force_cfr is checked as the exact inverse of is_cfr in every row, not taken from a column.
    QCOMPARE(plan.force_cfr, !cfr);
    QTEST(plan.cap_vf, "capVf");
    QTEST(plan.min_preset, "minPreset");
    QTEST(plan.force_even, "forceEven");
    // A second call on the same media must give an equal plan, compared with EncodePlan's
    // operator==.
    QVERIFY(build_encode_plan(media) == plan);   // pure
}

void TestProbe::deliveredDims_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("outWidth");
    QTest::addColumn<int>("outHeight");
    // delivered_dims scales the larger side to 3840 and the other by the same ratio, keeping it
    // even. For example, DCI 4096 × 2160 gives 2160 × 3840 / 4096 = 2025, delivered as 2024.
    QTest::newRow("8K") << 7680 << 4320 << 3840 << 2160;
    QTest::newRow("8K portrait") << 4320 << 7680 << 2160 << 3840;
    QTest::newRow("DCI 4K") << 4096 << 2160 << 3840 << 2024;
    // 2881 × 3840 / 5121 ≈ 2160.3, delivered as 2160.
    QTest::newRow("odd 5K") << 5121 << 2881 << 3840 << 2160;
    QTest::newRow("1080p untouched") << 1920 << 1080 << 1920 << 1080;
    // Without a cap the sizes pass through unchanged, even though the plan sets force_even for
    // them.
    QTest::newRow("odd untouched without a cap") << 1919 << 1079 << 1919 << 1079;
}

void TestProbe::deliveredDims()
{
    QFETCH(int, width);
    QFETCH(int, height);
    MediaInfo media;
    media.fps = 30.0;
    media.width = width;
    media.height = height;
    const EncodePlan plan = build_encode_plan(media);
    const auto [w, h] = plan.delivered_dims(width, height);
    QTEST(w, "outWidth");
    QTEST(h, "outHeight");
    // Sizes the caller does not know pass through.
    QCOMPARE(plan.delivered_dims(0, height), std::make_pair(0, height));
}

void TestProbe::atempoChain_data()
{
    QTest::addColumn<OptString>("factorText");   // absent: no factor
    QTest::addColumn<OptString>("chain");
    const OptString none;
    QTest::newRow("absent") << none << none;
    // A factor of 0 or less, exactly 1, or above 1 gives no chain. Only slow-downs strictly
    // between 0 and 1 are chained.
    QTest::newRow("0") << OptString("0") << none;
    QTest::newRow("negative") << OptString("-0.5") << none;
    QTest::newRow("1.0") << OptString("1") << none;
    QTest::newRow("speed-up") << OptString("1.5") << none;
    // Each stage is at most a halving: the factor is split into stages of 0.5 followed by one
    // remainder stage.
    QTest::newRow("480 fps") << OptString("0.5") << OptString("atempo=0.500000");
    QTest::newRow("960 fps") << OptString("0.25") << OptString("atempo=0.500000,atempo=0.500000");
    QTest::newRow("1000 fps") << OptString("0.24") << OptString("atempo=0.500000,atempo=0.500000,atempo=0.960000");
    QTest::newRow("slight") << OptString("0.999") << OptString("atempo=0.999000");
    // 0.001953125 is 0.5 to the ninth power, the smallest factor that still gets a chain.
    QTest::newRow("122880 fps: nine stages")
        << OptString("0.001953125") << OptString(QStringList(9, QStringLiteral("atempo=0.500000")).join(QLatin1Char(',')));
    // 0.0019 would need a tenth stage, so it gets no chain at all, matching the dropped audio at
    // 200000 fps.
    QTest::newRow("beyond eight halvings") << OptString("0.0019") << none;
}

void TestProbe::atempoChain()
{
    QFETCH(OptString, factorText);
    std::optional<double> factor;
    // A missing column value leaves factor empty, and that empty optional is passed to
    // _atempo_chain as well.
    if (factorText)
        factor = factorText->toDouble();
    QTEST(_atempo_chain(factor), "chain");
}

// --------------------------------------------------------------- real ffprobe

void TestProbe::clipWithTwoAudioTracksAndSubtitles()
{
    testkit::ClipSpec spec;
    spec.audioTracks = 2;
    spec.subtitles = true;
    // The assertions below imply the testkit clip defaults: 160 × 90 H.264 at 25 fps in yuv420p,
    // about 2 seconds long, with mono 48 kHz AAC audio.
    const QString path = testkit::makeClip(spec);
    const MediaInfo info = probe(path);
    QCOMPARE(info.path, path);
    QCOMPARE(info.vcodec, QStringLiteral("h264"));
    QCOMPARE(info.width, 160);
    QCOMPARE(info.height, 90);
    QCOMPARE(info.fps, 25.0);
    QVERIFY(info.is_cfr);
    QCOMPARE(info.pix_fmt, QStringLiteral("yuv420p"));
    QVERIFY(!info.is_ten_bit());
    // The duration is compared within 0.1 s, because the container's duration need not be exactly
    // 2.0.
    QVERIFY2(qAbs(info.duration - 2.0) < 0.1, qPrintable(QString::number(info.duration)));
    // The size is expected to equal the file's size on disk.
    QCOMPARE(info.size, QFileInfo(path).size());
    QVERIFY(info.has_subtitles);
    QCOMPARE(info.audio.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const AudioTrack &track = info.audio.at(i);
        // Audio track indices are stream indices: video is stream 0, so the audio tracks are 1 and
        // 2.
        QCOMPARE(track.index, i + 1);
        QCOMPARE(track.codec, QStringLiteral("aac"));
        QCOMPARE(track.channels, 1);
        QCOMPARE(track.sample_rate, 48000);
    }
    QVERIFY(has_video_stream(path));
}

void TestProbe::audioWithCoverHasNoVideo()
{
    const QString path = testkit::makeAudioWithCover();
    // The cover picture in this audio file is not counted as video, so probe reports the no-video
    // message.
    QCOMPARE(probeFailure(path), MSG_NO_VIDEO);
    QVERIFY(!has_video_stream(path));
}

void TestProbe::oddSizedClip()
{
    testkit::ClipSpec spec;
    spec.width = 161;
    spec.height = 91;
    spec.source = QStringLiteral("testsrc");
    // ffv1 accepts the odd 161 × 91 size, so the probe sees an odd frame.
    spec.videoCodec = QStringLiteral("ffv1");
    spec.seconds = 1.0;
    const MediaInfo info = probe(testkit::makeClip(spec));
    QCOMPARE(info.width, 161);
    QCOMPARE(info.height, 91);
    QVERIFY(info.audio.isEmpty());
    QVERIFY(!info.has_subtitles);
    const EncodePlan plan = build_encode_plan(info);
    QVERIFY(plan.force_even);
    // An odd size below 3840 only forces evenness; no cap filter is added.
    QVERIFY(!plan.cap_vf);
}

void TestProbe::tenBitClip()
{
    testkit::ClipSpec spec;
    spec.tenBit = true;
    spec.seconds = 1.0;
    const MediaInfo info = probe(testkit::makeClip(spec));
    QCOMPARE(info.pix_fmt, QStringLiteral("yuv420p10le"));
    QCOMPARE(info.bit_depth(), 10);
    QVERIFY(info.is_ten_bit());
}

void TestProbe::ntscRateClip()
{
    testkit::ClipSpec spec;
    spec.rate = QStringLiteral("30000/1001");
    spec.seconds = 1.0;
    spec.container = QStringLiteral("mp4");
    const MediaInfo info = probe(testkit::makeClip(spec));
    // The rate stays the exact fraction 30000/1001, and keyint_fps passes it on unrounded.
    QCOMPARE(info.fps, 30000.0 / 1001.0);
    QVERIFY(info.is_cfr);
    QCOMPARE(build_encode_plan(info).keyint_fps(), 30000.0 / 1001.0);
}

void TestProbe::nameThatLooksLikeAnOption()
{
    // A relative file name starting with "-" must still be read as a file.
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    // A private copy of the clip whose relative name begins with a dash.
    const QString copy = testkit::privateCopy(testkit::makeClip(spec), QStringLiteral("-report.mkv"));
    const QString previous = QDir::currentPath();
    // Changing into the copy's folder lets the bare relative name resolve.
    QVERIFY(QDir::setCurrent(QFileInfo(copy).absolutePath()));
    // The working directory is restored even when a check fails and returns early from the test.
    const auto restore = qScopeGuard([&] { QDir::setCurrent(previous); });
    const MediaInfo info = probe(QStringLiteral("-report.mkv"));
    // info.path keeps the name exactly as it was passed, without resolving it.
    QCOMPARE(info.path, QStringLiteral("-report.mkv"));
    QCOMPARE(info.width, 160);
    QVERIFY(has_video_stream(QStringLiteral("-report.mkv")));
    // ffprobe's -report option would have left a log file behind.
    QCOMPARE(QDir().entryList({QStringLiteral("ffprobe-*.log")}, QDir::Files), QStringList());
}

void TestProbe::badInput_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing file") << "missing";
    QTest::newRow("not media") << "text";
    QTest::newRow("empty file") << "empty";
    QTest::newRow("truncated mp4") << "truncated";
    QTest::newRow("folder") << "folder";
}

void TestProbe::badInput()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // For the missing kind, nothing is written, so this path never exists inside the new empty
    // directory.
    QString path = dir.filePath(QStringLiteral("input.mp4"));
    if (kind == QStringLiteral("text")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("This is a shopping list, not a video.\nMilk\nEggs\n");
    } else if (kind == QStringLiteral("empty")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else if (kind == QStringLiteral("truncated")) {
        testkit::ClipSpec spec;
        spec.container = QStringLiteral("mp4");
        spec.audioTracks = 1;
        // A valid mp4 with audio is copied, then cut to a third of its size so that its structure
        // is broken.
        path = testkit::privateCopy(testkit::makeClip(spec));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(file.size() / 3));
    } else if (kind == QStringLiteral("folder")) {
        // For the folder kind, the directory itself is passed as the input.
        path = dir.path();
    }
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(probeFailure(path), MSG_UNREADABLE);
    QVERIFY(!has_video_stream(path));
    // Each bad input must be rejected within 30 seconds, so a hang shows up as a failure.
    QVERIFY(timer.elapsed() < 30000);
}

// --------------------------------------------------------------- fake ffprobe

void TestProbe::fakeReportIsReadExactly()
{
    // A DVD rip: a cover picture listed before the video, an average rate the
    // container does not know, audio without the usual fields (one track has
    // its rate and length only in Matroska's statistics tags; the other
    // stops before the video), no size.
    QTemporaryDir dir;
    const QString path = someFile(dir, 4321);
    testkit::FakeTools fake;
    // The fake ffprobe ignores its arguments and prints the fixture JSON.
    fake.setScript(QStringLiteral("ffprobe"), QStringLiteral("cat ") + shellQuoted(fixture(QStringLiteral("probe_avg_rate_unknown.json"))));
    const MediaInfo info = probe(path);
    // calls() gives one line of space-joined arguments per run. Exactly one run means probe issued
    // no packet-timestamp query for this 25 fps stream.
    QCOMPARE(fake.calls(QStringLiteral("ffprobe")),
             QStringList{QStringLiteral("-v error -print_format json -show_format -show_streams ") + path});
    QCOMPARE(info.vcodec, QStringLiteral("mpeg2video"));   // not the cover picture
    QCOMPARE(info.width, 720);
    QCOMPARE(info.height, 576);
    QCOMPARE(info.fps, 25.0);
    QVERIFY(info.is_cfr);
    QCOMPARE(info.vbitrate, 5200000);
    QCOMPARE(info.duration, 12.48);
    QCOMPARE(info.size, 4321);   // from the disk: the report has none
    QVERIFY(info.has_subtitles);
    QCOMPARE(info.audio.size(), 2);
    // The AudioTrack values are listed in member order. The first track takes its 10.24 s length
    // from its statistics tags.
    QCOMPARE(info.audio.at(0), (AudioTrack{2, QStringLiteral("ac3"), 448000, 2, 48000, QStringLiteral("eng"), 10.24}));
    QCOMPARE(info.audio.at(1), (AudioTrack{3, QStringLiteral("mp2"), 192000, 2, 44100, QString(), 12.0}));
    QVERIFY(has_video_stream(path));
}

void TestProbe::ratesUnknown()
{
    QTemporaryDir dir;
    const QString path = someFile(dir);
    testkit::FakeTools fake;
    fake.setScript(QStringLiteral("ffprobe"), QStringLiteral("cat ") + shellQuoted(fixture(QStringLiteral("probe_rates_unknown.json"))));
    const MediaInfo info = probe(path);
    // With both rates unknown, probe falls back to 30 fps and treats the stream as constant.
    QCOMPARE(info.fps, 30.0);
    QVERIFY(info.is_cfr);
    QCOMPARE(info.duration, 2.0);   // from the stream: the container has none
    QCOMPARE(info.size, 4608000);   // the container's size wins over the disk's
    QCOMPARE(info.pix_fmt, QStringLiteral("yuv420p"));
    QCOMPARE(info.vcodec, QStringLiteral("rawvideo"));
    QVERIFY(info.audio.isEmpty());
}

void TestProbe::ntscHeaderMismatchIsVariable()
{
    QTemporaryDir dir;
    const QString path = someFile(dir);
    testkit::FakeTools fake;
    fake.setScript(QStringLiteral("ffprobe"), QStringLiteral("cat ") + shellQuoted(fixture(QStringLiteral("probe_ntsc_vfr.json"))));
    const MediaInfo info = probe(path);
    QCOMPARE(info.fps, 30000.0 / 1001.0);
    QVERIFY(!info.is_cfr);
    QVERIFY(info.is_ten_bit());
    QCOMPARE(fake.calls(QStringLiteral("ffprobe")).size(), 1);   // below 240 fps: no packet run
    // A variable-rate stream makes the plan force a constant output rate.
    QVERIFY(build_encode_plan(info).force_cfr);
}

void TestProbe::slowMotionDecidedByTimestamps_data()
{
    QTest::addColumn<QString>("packets");   // shell body answering the packet query
    QTest::addColumn<bool>("cfr");
    QTest::newRow("even packets") << QStringLiteral("cat ") + shellQuoted(fixture(QStringLiteral("probe_slowmo_480_even.csv"))) << true;
    QTest::newRow("jittery packets") << QStringLiteral("cat ") + shellQuoted(fixture(QStringLiteral("probe_slowmo_480_jittery.csv"))) << false;
    // A packet query that exits with an error gives no answer, so the stream is treated as
    // variable.
    QTest::newRow("packet run fails") << QStringLiteral("echo 'Invalid data' >&2; exit 1") << false;
    // Three stamps are too few for a verdict, which also leads to variable.
    QTest::newRow("too few packets") << QStringLiteral("printf '0.0\\n0.1\\n0.2\\n'") << false;
}

void TestProbe::slowMotionDecidedByTimestamps()
{
    QFETCH(QString, packets);
    QTemporaryDir dir;
    const QString path = someFile(dir);
    testkit::FakeTools fake;
    // The fake dispatches on all its arguments. A call that contains the word packet=pts_time runs
    // the row's body, and any other call prints the JSON fixture. The spaces padded around $* let
    // the pattern match that word anywhere, including first or last.
    fake.setScript(QStringLiteral("ffprobe"),
                   QStringLiteral("case \" $* \" in\n"
                                  "  *\" packet=pts_time \"*) %1;;\n"
                                  "  *) cat %2;;\n"
                                  "esac\n")
                       .arg(packets, shellQuoted(fixture(QStringLiteral("probe_slowmo_480.json")))));
    const MediaInfo info = probe(path);
    // 480.5 comes from the average rate, which is preferred over the header.
    QCOMPARE(info.fps, 480.5);
    QTEST(info.is_cfr, "cfr");
    const QStringList calls = fake.calls(QStringLiteral("ffprobe"));
    QCOMPARE(calls.size(), 2);
    // The second call reads packet timestamps from the first video stream over the opening two
    // seconds only, printed one per line without a prefix.
    QCOMPARE(calls.at(1), QStringLiteral("-v error -select_streams v:0 -read_intervals %+2 "
                                         "-show_entries packet=pts_time -of csv=p=0 ") + path);

    const EncodePlan plan = build_encode_plan(info);
    // Retiming happens whatever the timestamp verdict, because the rate is above 240.
    QVERIFY(plan.retime);
    QCOMPARE(plan.force_cfr, !info.is_cfr);
}

void TestProbe::reportThatIsNotJson_data()
{
    QTest::addColumn<QByteArray>("report");
    // Empty output, cut-off JSON, plain text and a top-level array must all raise
    // ProbeReportFailure rather than a generic message.
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut off") << QByteArray("{\n    \"streams\": [\n        {\n            \"index\": 0,");
    QTest::newRow("text") << QByteArray("Segmentation fault\n");
    QTest::newRow("array") << QByteArray("[1, 2, 3]");
}

void TestProbe::reportThatIsNotJson()
{
    QFETCH(QByteArray, report);
    QTemporaryDir dir;
    const QString path = someFile(dir);
    testkit::FakeTools fake;
    fake.setStdout(QStringLiteral("ffprobe"), report);
    QVERIFY_THROWS_EXCEPTION(ProbeReportFailure, probe(path));
    // has_video_stream answers false for the same bad report instead of throwing.
    QVERIFY(!has_video_stream(path));
}

void TestProbe::missingDurations_data()
{
    // Reports of a video stream whose container gives no duration.
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QString>("probeMessage");   // "" when probe succeeds
    QTest::addColumn<bool>("hasVideo");
    const auto report = [](const char *streamFields) {
        return QByteArray(R"({"format":{"format_name":"h264"},"streams":[{"codec_type":"video","width":64,"height":64,)")
               + streamFields + "}]}";
    };
    // With no usable duration anywhere, probe fails in every row except "stream duration".
    // has_video_stream is still true when a positive whole frame count is reported, either as text
    // or as a number.
    QTest::newRow("120 frames") << report(R"("nb_frames":"120")") << MSG_NO_DURATION << true;
    QTest::newRow("counted frames") << report(R"("nb_read_frames":"5")") << MSG_NO_DURATION << true;
    QTest::newRow("frames as a number") << report(R"("nb_frames":120)") << MSG_NO_DURATION << true;
    QTest::newRow("no frames") << report(R"("nb_frames":"0")") << MSG_NO_DURATION << false;
    QTest::newRow("frames not a whole number") << report(R"("nb_frames":"1.5")") << MSG_NO_DURATION << false;
    QTest::newRow("nothing at all") << report(R"("codec_name":"h264")") << MSG_NO_DURATION << false;
    // The stream's own duration is enough for probe to succeed, even with a frame count of 0.
    QTest::newRow("stream duration") << report(R"("duration":"4.5","nb_frames":"0")") << QString() << true;
    QTest::newRow("durations unreadable") << report(R"("duration":"N/A")") << MSG_NO_DURATION << false;
    QTest::newRow("zero duration") << report(R"("duration":"0.000000")") << MSG_NO_DURATION << false;
    // With no streams at all, the no-video message wins even though the container gives a
    // duration.
    QTest::newRow("no streams") << QByteArray(R"({"format":{"duration":"3.0"}})") << MSG_NO_VIDEO << false;
    QTest::newRow("nothing") << QByteArray("{}") << MSG_NO_VIDEO << false;
}

void TestProbe::missingDurations()
{
    QFETCH(QByteArray, report);
    QFETCH(QString, probeMessage);
    QTemporaryDir dir;
    const QString path = someFile(dir);
    testkit::FakeTools fake;
    fake.setStdout(QStringLiteral("ffprobe"), report);
    // In the success row, probeMessage is empty, matching the empty QString that probeFailure
    // returns.
    QCOMPARE(probeFailure(path), probeMessage);
    QTEST(has_video_stream(path), "hasVideo");
}

void TestProbe::badUtf8InTagsIsReplaced()
{
    QTemporaryDir dir;
    const QString path = someFile(dir);
    testkit::FakeTools fake;
    fake.setStdout(QStringLiteral("ffprobe"),
                   QByteArray(R"({"format":{"duration":"1.0"},"streams":[{"codec_type":"video","avg_frame_rate":"24/1"},)"
                              R"({"codec_type":"audio","index":1,"tags":{"language":"e)")
                       + QByteArray("\xff\xfe") + QByteArray(R"(n"}}]})"));
    const MediaInfo info = probe(path);
    // The bare video stream with only an average rate, plus the container's duration, is enough
    // for probe to succeed.
    QCOMPARE(info.fps, 24.0);
    QCOMPARE(info.audio.size(), 1);
    QCOMPARE(info.audio.at(0).language, QStringLiteral("e\uFFFD\uFFFDn"));
}

void TestProbe::withoutFfprobe()
{
    QTemporaryDir empty;
    QTemporaryDir dir;
    const QString path = someFile(dir);
    const QByteArray oldPath = qgetenv("PATH");
    // PATH points at an empty directory, so no ffprobe can be found. The cached tool answers are
    // cleared so that an earlier lookup cannot hide this.
    qputenv("PATH", QFile::encodeName(empty.path()));
    duvudado::tools::forget_cached_answers();
    // The guard restores PATH and clears the cache again, so later tests find the real tools.
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", oldPath);
        duvudado::tools::forget_cached_answers();
    });
    // probe raises FileNotFoundFailure here, while has_video_stream reports false and
    // _timestamps_cfr returns no value instead of throwing.
    QVERIFY_THROWS_EXCEPTION(duvudado::FileNotFoundFailure, probe(path));
    QVERIFY(!has_video_stream(path));
    QVERIFY(!_timestamps_cfr(path).has_value());
}

// Runs the tests under a QCoreApplication with no GUI. The .moc include is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestProbe)
#include "tst_probe.moc"
