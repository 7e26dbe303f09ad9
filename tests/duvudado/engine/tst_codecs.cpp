/*
 * Tests the encoder catalogue and encoder selection: the nine catalogue entries and their fields,
 * the ffmpeg arguments each entry builds for a quality value and an effort, slider fallback
 * values, the default-encoder rules per codec and operating system, trial encodes and detection,
 * and the choice of hardware decoding. Detection is remembered per process, so each test that
 * installs a fake ffmpeg calls forget_detection before starting and, through a scope guard, again
 * on leaving, and no other test sees the fake's answer. Some tests use the machine's real ffmpeg
 * and expect exactly svt_av1 and hevc_x265 to work there.
 */
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/errors.h"

#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QScopeGuard>
#include <QtTest>

#include <latch>
#include <stdexcept>

using namespace duvudado;
using namespace duvudado::codecs;

using OptInt = std::optional<int>;
using OptString = std::optional<QString>;
// Registered so that optionals and tools::Os can serve as QTest data columns.
Q_DECLARE_METATYPE(OptInt)
Q_DECLARE_METATYPE(OptString)
Q_DECLARE_METATYPE(tools::Os)

namespace {

// Lets expected argument lists be written as one line; SkipEmptyParts turns repeated spaces into
// nothing rather than empty words.
QStringList words(const QString &line)
{
    return line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

EncoderSpecPtr entry(const QString &key)
{
    // An unknown key ends the run with qFatal rather than returning a null pointer to the test.
    const EncoderSpecPtr spec = find_encoder(key);
    if (!spec)
        qFatal("no catalogue entry %s", qPrintable(key));
    return spec;
}

// A fake ffmpeg whose listing names every catalogue encoder and whose trial
// encodes succeed only for the names given. Each call takes a moment and marks
// itself busy, so that overlapping calls are caught.
QString fakeFfmpegScript(const QStringList &working)
{
    QString script = QStringLiteral(
        "if ! mkdir \"$FAKE_STATE_DIR/busy\" 2>/dev/null; then echo overlap >> \"$FAKE_STATE_DIR/overlap\"; fi\n"
        "sleep 0.05\n"
        "rmdir \"$FAKE_STATE_DIR/busy\" 2>/dev/null\n"
        "case \" $* \" in\n"
        "  *\" -encoders \"*) echo ' V..... libsvtav1 av1_nvenc av1_qsv av1_amf hevc_videotoolbox libx265 hevc_nvenc hevc_qsv hevc_amf'; exit 0;;\n");
    for (const QString &name : working)
        script += QStringLiteral("  *\" -c:v %1 \"*) exit 0;;\n").arg(name);
    script += QStringLiteral("esac\nexit 1\n");
    return script;
}

} // namespace

class TestCodecs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    void catalogue_data();
    void catalogue();

    void videoArgs_data();
    void videoArgs();
    void twoPassEffortArgs_data();
    void twoPassEffortArgs();
    void unresolvedEffortIsRefused();

    void sliderFallbackP_data();
    void sliderFallbackP();

    void defaultEncoderChoice_data();
    void defaultEncoderChoice();

    void trialEncode();

    // Against the real ffmpeg of the machine.
    void detectionOnThisMachine();
    void resolveAndEffectiveEncoder();

    // With a fake ffmpeg.
    void detectionRunsOnceForManyThreads();
    void prewarmReturnsAtOnceAndDetectsOnce();
    void detectionWithoutFfmpegFindsNothing();
    void detectionWithFailingListingFindsNothing();

    // Hardware decoding.
    void chooseHwaccelArgs_data();
    void chooseHwaccelArgs();
    void headingOnlyGivesNoDecodeFlag();
};

// Row tags are the entries' positions in ENCODERS(), which catalogue() reads back with toInt, so
// the rows must stay in catalogue order.
void TestCodecs::catalogue_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("ffmpegName");
    QTest::addColumn<QString>("codec");
    QTest::addColumn<bool>("hardware");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("pmin");
    QTest::addColumn<int>("pmax");
    QTest::addColumn<QString>("pix10");
    QTest::addColumn<QString>("extra");
    QTest::addColumn<QString>("family");
    QTest::newRow("0") << "svt_av1" << "libsvtav1" << "av1" << false << "AV1 — software" << 16 << 55 << "yuv420p10le" << "" << "SvtAv1";
    QTest::newRow("1") << "av1_nvenc" << "av1_nvenc" << "av1" << true << "AV1 — NVIDIA hardware (fast)" << 20 << 48 << "yuv420p10le" << "" << "Nvenc";
    QTest::newRow("2") << "av1_qsv" << "av1_qsv" << "av1" << true << "AV1 — Intel hardware (fast)" << 20 << 45 << "p010le" << "" << "Qsv";
    QTest::newRow("3") << "av1_amf" << "av1_amf" << "av1" << true << "AV1 — AMD hardware (fast)" << 20 << 48 << "yuv420p10le" << "" << "Amf";
    QTest::newRow("4") << "hevc_vt" << "hevc_videotoolbox" << "hevc" << true << "HEVC — Apple hardware (fast)" << 25 << 75 << "p010le" << "-tag:v hvc1" << "VideoToolbox";
    QTest::newRow("5") << "hevc_x265" << "libx265" << "hevc" << false << "HEVC — software (more compatible)" << 16 << 38 << "yuv420p10le" << "-tag:v hvc1" << "X265";
    QTest::newRow("6") << "hevc_nvenc" << "hevc_nvenc" << "hevc" << true << "HEVC — NVIDIA hardware (fast)" << 20 << 48 << "p010le" << "-tag:v hvc1" << "Nvenc";
    QTest::newRow("7") << "hevc_qsv" << "hevc_qsv" << "hevc" << true << "HEVC — Intel hardware (fast)" << 20 << 45 << "p010le" << "-tag:v hvc1" << "Qsv";
    QTest::newRow("8") << "hevc_amf" << "hevc_amf" << "hevc" << true << "HEVC — AMD hardware (fast)" << 20 << 48 << "p010le" << "-tag:v hvc1" << "Amf";
}

void TestCodecs::catalogue()
{
    // Nine entries, one per row of catalogue_data.
    QCOMPARE(ENCODERS().size(), 9);
    const int position = QString::fromLatin1(QTest::currentDataTag()).toInt();
    const EncoderSpecPtr spec = ENCODERS().at(position);
    QTEST(spec->key, "key");
    QTEST(spec->ffmpeg_name, "ffmpegName");
    QTEST(spec->codec, "codec");
    QTEST(spec->hardware, "hardware");
    QTEST(spec->label, "label");
    QTEST(spec->pmin, "pmin");
    QTEST(spec->pmax, "pmax");
    QCOMPARE(spec->pix8, QStringLiteral("yuv420p"));
    QTEST(spec->pix10, "pix10");
    QTEST(spec->extra.join(QLatin1Char(' ')), "extra");
    // find_encoder returns the same shared pointer that the catalogue holds, not a copy.
    QCOMPARE(find_encoder(spec->key), spec);

    QFETCH(QString, family);
    const EncoderSpec *raw = spec.get();
    // The entry's class is found by trying each subclass in turn; "?" means none of them matched.
    const QString actual = dynamic_cast<const SvtAv1 *>(raw)         ? QStringLiteral("SvtAv1")
                           : dynamic_cast<const Nvenc *>(raw)        ? QStringLiteral("Nvenc")
                           : dynamic_cast<const Qsv *>(raw)          ? QStringLiteral("Qsv")
                           : dynamic_cast<const Amf *>(raw)          ? QStringLiteral("Amf")
                           : dynamic_cast<const VideoToolbox *>(raw) ? QStringLiteral("VideoToolbox")
                           : dynamic_cast<const X265 *>(raw)         ? QStringLiteral("X265")
                                                                     : QStringLiteral("?");
    QCOMPARE(actual, family);
}

void TestCodecs::videoArgs_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("p");
    QTest::addColumn<jobs::Effort>("effort");
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<OptInt>("ceiling");
    QTest::addColumn<bool>("noGrain");
    QTest::addColumn<QString>("expected");
    const OptInt none;
    // p is clamped to the entry's pmin..pmax before use: svt_av1's range is 16..55, so 70 becomes
    // 55 and 3 becomes 16. In the later rows, hevc_qsv turns 10 into 20 and hevc_x265 turns 45
    // into 38.
    QTest::newRow("svt clamps 70 to 55") << "svt_av1" << 70 << jobs::Effort::BALANCED << false << none << false
        << "-c:v libsvtav1 -pix_fmt yuv420p -crf 55 -preset 6 -svtav1-params tune=0";
    QTest::newRow("svt clamps 3 to 16") << "svt_av1" << 3 << jobs::Effort::FAST << false << none << false
        << "-c:v libsvtav1 -pix_fmt yuv420p -crf 16 -preset 8 -svtav1-params tune=0";
    // For svt_av1, film grain is added at HIGH and MAX unless noGrain is set. Its presets run FAST
    // 8, BALANCED 6, HIGH 3 and MAX 2.
    QTest::newRow("svt high, grain suppressed") << "svt_av1" << 30 << jobs::Effort::HIGH << false << none << true
        << "-c:v libsvtav1 -pix_fmt yuv420p -crf 30 -preset 3 -svtav1-params tune=0";
    QTest::newRow("svt high adds grain") << "svt_av1" << 30 << jobs::Effort::HIGH << true << none << false
        << "-c:v libsvtav1 -pix_fmt yuv420p10le -crf 30 -preset 3 -svtav1-params tune=0:film-grain=6";
    // svt_av1 puts the ceiling into its params as mbr; the other entries use -maxrate and a
    // -bufsize of twice that value, so 2000k gives 4000k.
    QTest::newRow("svt max keeps its ceiling in its params") << "svt_av1" << 40 << jobs::Effort::MAX << false << OptInt(1500) << false
        << "-c:v libsvtav1 -pix_fmt yuv420p -crf 40 -preset 2 -svtav1-params tune=0:film-grain=6:mbr=1500k";
    QTest::newRow("vt max 10-bit ceiling") << "hevc_vt" << 40 << jobs::Effort::MAX << true << OptInt(2000) << false
        << "-c:v hevc_videotoolbox -pix_fmt p010le -tag:v hvc1 -q:v 60 -prio_speed 0 -maxrate 2000k -bufsize 4000k";
    QTest::newRow("vt balanced has no effort flags") << "hevc_vt" << 50 << jobs::Effort::BALANCED << false << none << false
        << "-c:v hevc_videotoolbox -pix_fmt yuv420p -tag:v hvc1 -q:v 50";
    QTest::newRow("nvenc balanced") << "av1_nvenc" << 30 << jobs::Effort::BALANCED << false << none << false
        << "-c:v av1_nvenc -pix_fmt yuv420p -rc vbr -cq 30 -b:v 0 -preset p5 -tune hq";
    QTest::newRow("hevc nvenc max ceiling") << "hevc_nvenc" << 48 << jobs::Effort::MAX << true << OptInt(700) << false
        << "-c:v hevc_nvenc -pix_fmt p010le -tag:v hvc1 -rc vbr -cq 48 -b:v 0 -preset p7 -tune hq -maxrate 700k -bufsize 1400k";
    QTest::newRow("qsv clamps low, fast, ceiling") << "hevc_qsv" << 10 << jobs::Effort::FAST << false << OptInt(800) << false
        << "-c:v hevc_qsv -pix_fmt yuv420p -tag:v hvc1 -global_quality 20 -b:v 0 -preset fast -maxrate 800k -bufsize 1600k";
    QTest::newRow("qsv max") << "av1_qsv" << 33 << jobs::Effort::MAX << true << none << false
        << "-c:v av1_qsv -pix_fmt p010le -global_quality 33 -b:v 0 -preset veryslow";
    QTest::newRow("amf high") << "av1_amf" << 30 << jobs::Effort::HIGH << true << none << false
        << "-c:v av1_amf -pix_fmt yuv420p10le -rc cqp -qp_i 30 -qp_p 30 -quality quality";
    QTest::newRow("amf fast") << "hevc_amf" << 25 << jobs::Effort::FAST << false << none << false
        << "-c:v hevc_amf -pix_fmt yuv420p -tag:v hvc1 -rc cqp -qp_i 25 -qp_p 25 -quality speed";
    QTest::newRow("x265 clamps, slower, ceiling") << "hevc_x265" << 45 << jobs::Effort::MAX << true << OptInt(1000) << false
        << "-c:v libx265 -pix_fmt yuv420p10le -tag:v hvc1 -crf 38 -preset slower -maxrate 1000k -bufsize 2000k";
    QTest::newRow("x265 high ignores grain") << "hevc_x265" << 28 << jobs::Effort::HIGH << false << none << false
        << "-c:v libx265 -pix_fmt yuv420p -tag:v hvc1 -crf 28 -preset slow";
}

void TestCodecs::videoArgs()
{
    QFETCH(QString, key);
    QFETCH(int, p);
    QFETCH(jobs::Effort, effort);
    QFETCH(bool, tenBit);
    QFETCH(OptInt, ceiling);
    QFETCH(bool, noGrain);
    QFETCH(QString, expected);
    // Compares the whole argument list, so both order and content must match.
    QCOMPARE(entry(key)->video_args(p, effort, tenBit, ceiling, noGrain), words(expected));
}

void TestCodecs::twoPassEffortArgs_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<jobs::Effort>("effort");
    QTest::addColumn<bool>("noGrain");
    QTest::addColumn<QString>("expected");
    // Only the effort part of the arguments, as used by two-pass encodes. NVENC gives p4 at FAST
    // here, against p5 at BALANCED and p7 at MAX in videoArgs.
    QTest::newRow("svt balanced") << "svt_av1" << jobs::Effort::BALANCED << false << "-preset 6 -svtav1-params tune=0";
    QTest::newRow("svt max") << "svt_av1" << jobs::Effort::MAX << false << "-preset 2 -svtav1-params tune=0:film-grain=6";
    QTest::newRow("svt high, no grain") << "svt_av1" << jobs::Effort::HIGH << true << "-preset 3 -svtav1-params tune=0";
    QTest::newRow("x265 slow") << "hevc_x265" << jobs::Effort::HIGH << false << "-preset slow";
    QTest::newRow("nvenc") << "av1_nvenc" << jobs::Effort::FAST << false << "-preset p4 -tune hq";
    QTest::newRow("vt max") << "hevc_vt" << jobs::Effort::MAX << false << "-prio_speed 0";
    QTest::newRow("amf balanced") << "av1_amf" << jobs::Effort::BALANCED << false << "-quality balanced";
}

void TestCodecs::twoPassEffortArgs()
{
    QFETCH(QString, key);
    QFETCH(jobs::Effort, effort);
    QFETCH(bool, noGrain);
    QFETCH(QString, expected);
    QCOMPARE(entry(key)->two_pass_effort_args(effort, noGrain), words(expected));
}

void TestCodecs::unresolvedEffortIsRefused()
{
    for (const EncoderSpecPtr &spec : ENCODERS()) {
        // Effort::AUTO must be resolved before arguments are built; every catalogue entry refuses
        // it with std::invalid_argument.
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, spec->video_args(30, jobs::Effort::AUTO, false));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, spec->two_pass_effort_args(jobs::Effort::AUTO));
    }
}

void TestCodecs::sliderFallbackP_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<int>>("levels10to1");
    // The lists run from level 10 down to level 1, so sliderFallbackP reads level L at index 10 -
    // L; for svt_av1, level 10 gives 22 and level 1 gives 48.
    const QList<int> svt = {22, 25, 28, 31, 33, 35, 38, 41, 44, 48};
    const QList<int> nvencAmf = {24, 26, 29, 31, 32, 34, 36, 38, 40, 43};
    const QList<int> qsv = {24, 26, 28, 30, 31, 32, 34, 36, 38, 40};   // 29.5 → 30, 40.5 → 40
    const QList<int> vt = {32, 36, 40, 44, 47, 50, 53, 57, 61, 66};
    const QList<int> x265 = {19, 21, 23, 24, 26, 27, 28, 30, 32, 34};
    QTest::newRow("svt_av1") << "svt_av1" << svt;
    QTest::newRow("av1_nvenc") << "av1_nvenc" << nvencAmf;
    QTest::newRow("hevc_nvenc") << "hevc_nvenc" << nvencAmf;
    QTest::newRow("av1_amf") << "av1_amf" << nvencAmf;
    QTest::newRow("hevc_amf") << "hevc_amf" << nvencAmf;
    QTest::newRow("av1_qsv") << "av1_qsv" << qsv;
    QTest::newRow("hevc_qsv") << "hevc_qsv" << qsv;
    QTest::newRow("hevc_vt") << "hevc_vt" << vt;
    QTest::newRow("hevc_x265") << "hevc_x265" << x265;
}

void TestCodecs::sliderFallbackP()
{
    QFETCH(QString, key);
    QFETCH(QList<int>, levels10to1);
    const EncoderSpecPtr spec = entry(key);
    for (int level = 10; level >= 1; --level)
        QCOMPARE(slider_fallback_p(*spec, level), levels10to1.at(10 - level));
    // Levels outside 1..10 throw std::out_of_range.
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, slider_fallback_p(*spec, 0));
    QVERIFY_THROWS_EXCEPTION(std::out_of_range, slider_fallback_p(*spec, 11));
}

void TestCodecs::defaultEncoderChoice_data()
{
    QTest::addColumn<OptString>("codec");
    QTest::addColumn<QStringList>("working");
    QTest::addColumn<tools::Os>("os");
    QTest::addColumn<QString>("expected");
    const OptString none;
    const OptString av1(QStringLiteral("av1"));
    const OptString hevc(QStringLiteral("hevc"));
    const QStringList nothing;
    const QStringList soft = {"svt_av1", "hevc_x265"};
    // With nothing working, the software encoder of the asked codec is chosen, or svt_av1 when no
    // codec is asked. Without an asked codec, HEVC hardware is passed over (hevc_nvenc on Windows
    // still gives svt_av1), while AV1 hardware comes before svt_av1. On macOS, hevc_vt comes
    // first, hevc_x265 beats svt_av1, and AV1 hardware is ignored; elsewhere hevc_nvenc comes
    // before hevc_vt.
    QTest::newRow("nothing works, hevc") << hevc << nothing << tools::Os::Other << "hevc_x265";
    QTest::newRow("nothing works, av1") << av1 << nothing << tools::Os::Windows << "svt_av1";
    QTest::newRow("nothing works, no codec") << none << nothing << tools::Os::MacOS << "svt_av1";
    QTest::newRow("windows nvenc hevc, no codec") << none << QStringList{"svt_av1", "hevc_nvenc"} << tools::Os::Windows << "svt_av1";
    QTest::newRow("windows nvenc hevc, hevc") << hevc << QStringList{"svt_av1", "hevc_nvenc"} << tools::Os::Windows << "hevc_nvenc";
    QTest::newRow("software only, no codec") << none << soft << tools::Os::Other << "svt_av1";
    QTest::newRow("x265 only, no codec") << none << QStringList{"hevc_x265"} << tools::Os::Other << "hevc_x265";
    QTest::newRow("av1 hardware first") << av1 << QStringList{"svt_av1", "av1_qsv", "av1_amf"} << tools::Os::Other << "av1_qsv";
    QTest::newRow("hevc: nvenc before vt elsewhere") << hevc << QStringList{"hevc_vt", "hevc_nvenc"} << tools::Os::Other << "hevc_nvenc";
    QTest::newRow("hevc: vt first on macOS") << hevc << QStringList{"hevc_vt", "hevc_nvenc"} << tools::Os::MacOS << "hevc_vt";
    QTest::newRow("macOS, no codec") << none << QStringList{"svt_av1", "hevc_vt", "hevc_x265"} << tools::Os::MacOS << "hevc_vt";
    QTest::newRow("macOS prefers x265 to svt") << none << soft << tools::Os::MacOS << "hevc_x265";
    QTest::newRow("macOS ignores av1 hardware") << none << QStringList{"av1_nvenc"} << tools::Os::MacOS << "svt_av1";
    QTest::newRow("no codec, av1 hardware first") << none << QStringList{"svt_av1", "hevc_x265", "av1_amf", "hevc_nvenc"} << tools::Os::Windows << "av1_amf";
}

void TestCodecs::defaultEncoderChoice()
{
    QFETCH(OptString, codec);
    QFETCH(QStringList, working);
    QFETCH(tools::Os, os);
    // QTEST compares the chosen key against the row's expected column.
    QTEST(choose_default_encoder_key(codec, working, os), "expected");
}

void TestCodecs::trialEncode()
{
    // Every expected value equals that entry's level 5 value in sliderFallbackP_data; for example,
    // svt_av1 gives 35 and hevc_vt gives 50.
    const QList<std::pair<QString, int>> expected = {
        {"svt_av1", 35}, {"av1_nvenc", 34}, {"av1_qsv", 32},   {"av1_amf", 34},  {"hevc_vt", 50},
        {"hevc_x265", 27}, {"hevc_nvenc", 34}, {"hevc_qsv", 32}, {"hevc_amf", 34},
    };
    for (const auto &[key, p] : expected)
        QCOMPARE(trial_p(*entry(key)), p);
    // The trial encodes two frames of a generated 192x108 black clip and sends the output to the
    // null muxer.
    QCOMPARE(trial_encode_args(*entry(QStringLiteral("hevc_x265"))),
             words(QStringLiteral("-hide_banner -loglevel error -f lavfi -i color=black:s=192x108:d=0.2:r=10 "
                                  "-frames:v 2 -an -c:v libx265 -pix_fmt yuv420p -tag:v hvc1 -crf 27 "
                                  "-preset fast -f null -")));
}

void TestCodecs::detectionOnThisMachine()
{
    // The test machines have the software encoders and no usable GPU encoder,
    // whatever the ffmpeg build lists.
    QElapsedTimer timer;
    timer.start();
    // The first call runs detection with the real ffmpeg, which can take seconds.
    const QStringList working = available_encoders();
    QCOMPARE(working, (QStringList{QStringLiteral("svt_av1"), QStringLiteral("hevc_x265")}));
    QVERIFY2(timer.elapsed() < 60000, "detection should take seconds");
    // The answer is kept: the second ask costs nothing.
    timer.restart();
    QCOMPARE(available_encoders(), working);
    // Under 50 ms shows that the second call reuses the remembered answer instead of running
    // detection again.
    QVERIFY(timer.elapsed() < 50);
    QCOMPARE(default_encoder_key(), QStringLiteral("svt_av1"));
    QCOMPARE(default_encoder_key(QStringLiteral("hevc")), QStringLiteral("hevc_x265"));
}

void TestCodecs::resolveAndEffectiveEncoder()
{
    // Uses the machine's detection: svt_av1 and hevc_x265 work.
    QCOMPARE(resolve(QStringLiteral("auto"))->key, QStringLiteral("svt_av1"));
    // Unknown and empty keys resolve like "auto", to the default encoder.
    QCOMPARE(resolve(QStringLiteral("no_such_encoder"))->key, QStringLiteral("svt_av1"));
    QCOMPARE(resolve(QString())->key, QStringLiteral("svt_av1"));
    // A catalogue key is taken as asked, working or not.
    QCOMPARE(resolve(QStringLiteral("hevc_nvenc"))->key, QStringLiteral("hevc_nvenc"));
    QCOMPARE(resolve(QStringLiteral("hevc_x265"))->key, QStringLiteral("hevc_x265"));

    // With the flag true, the asked key gives way to the default for the named codec, or to
    // svt_av1 when no codec is named. With it false, the asked key stands even against a different
    // codec, while "auto" still gives svt_av1 even when hevc is named.
    QCOMPARE(effective_encoder_key(QStringLiteral("av1_nvenc"), true, QStringLiteral("hevc")),
             QStringLiteral("hevc_x265"));
    QCOMPARE(effective_encoder_key(QStringLiteral("hevc_vt"), true), QStringLiteral("svt_av1"));
    QCOMPARE(effective_encoder_key(QStringLiteral("hevc_vt"), true, QStringLiteral("av1")),
             QStringLiteral("svt_av1"));
    QCOMPARE(effective_encoder_key(QStringLiteral("hevc_vt"), false, QStringLiteral("av1")),
             QStringLiteral("hevc_vt"));
    QCOMPARE(effective_encoder_key(QStringLiteral("auto"), false, QStringLiteral("hevc")),
             QStringLiteral("svt_av1"));
    QCOMPARE(effective_encoder_spec(QStringLiteral("hevc_qsv"), false)->key, QStringLiteral("hevc_qsv"));
}

void TestCodecs::detectionRunsOnceForManyThreads()
{
    testkit::FakeTools fake;
    forget_detection();
    const auto forgetFakeAnswer = qScopeGuard([] { forget_detection(); });
    fake.setScript(QStringLiteral("ffmpeg"), fakeFfmpegScript({QStringLiteral("libsvtav1"),
                                                               QStringLiteral("hevc_nvenc")}));
    constexpr int threads = 8;
    // The latch releases all eight tasks at once, so they ask for detection at the same moment.
    std::latch start(threads);
    QList<QFuture<QStringList>> futures;
    // A dedicated pool with eight threads lets all eight tasks run together; with fewer threads,
    // arrive_and_wait would block forever.
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    for (int i = 0; i < threads; ++i) {
        futures << QtConcurrent::run(&pool, [&start] {
            start.arrive_and_wait();
            return available_encoders();
        });
    }
    for (auto &future : futures)
        QCOMPARE(future.result(), (QStringList{QStringLiteral("svt_av1"), QStringLiteral("hevc_nvenc")}));

    // One listing and one trial per catalogue entry, never two at a time.
    const QStringList calls = fake.calls(QStringLiteral("ffmpeg"));
    // One listing followed by one trial for each catalogue entry, in catalogue order from
    // libsvtav1 to hevc_amf.
    QCOMPARE(calls.size(), 1 + ENCODERS().size());
    QCOMPARE(calls.first(), QStringLiteral("-hide_banner -encoders"));
    QVERIFY(calls.at(1).contains(QStringLiteral("-c:v libsvtav1")));
    QVERIFY(calls.last().contains(QStringLiteral("-c:v hevc_amf")));
    QVERIFY2(!QFile::exists(fake.stateDir() + QStringLiteral("/overlap")), "two ffmpeg calls overlapped");

    // Defaults now see the fake's answer.
    QCOMPARE(default_encoder_key(QStringLiteral("hevc")), QStringLiteral("hevc_nvenc"));
    // The call count is unchanged, so default_encoder_key used the remembered answer.
    QCOMPARE(calls.size(), fake.calls(QStringLiteral("ffmpeg")).size());
}

void TestCodecs::prewarmReturnsAtOnceAndDetectsOnce()
{
    testkit::FakeTools fake;
    forget_detection();
    const auto forgetFakeAnswer = qScopeGuard([] { forget_detection(); });
    fake.setScript(QStringLiteral("ffmpeg"), fakeFfmpegScript({QStringLiteral("libx265")}));
    QElapsedTimer timer;
    timer.start();
    // Starts detection in the background and returns at once.
    prewarm_detection();
    // Ten fake calls of at least 50 ms each: returning this fast means it did not wait.
    QVERIFY(timer.elapsed() < 1000);
    QCOMPARE(available_encoders(), QStringList{QStringLiteral("hevc_x265")});
    QVERIFY(timer.elapsed() >= 450);   // the caller waited for the running detection
    // The waiting call joined the running detection instead of starting another: still ten calls
    // in total.
    QCOMPARE(fake.calls(QStringLiteral("ffmpeg")).size(), 1 + ENCODERS().size());
}

void TestCodecs::detectionWithoutFfmpegFindsNothing()
{
    QTemporaryDir empty;
    const QByteArray oldPath = qgetenv("PATH");
    // A PATH holding only an empty folder means no ffmpeg can be found; forget_cached_answers
    // makes the tools be looked up again under this PATH.
    qputenv("PATH", QFile::encodeName(empty.path()));
    tools::forget_cached_answers();
    forget_detection();
    const auto forgetAnswer = qScopeGuard([] { forget_detection(); });
    const QStringList working = available_encoders();
    const QString hevc = default_encoder_key(QStringLiteral("hevc"));
    const QString autoKey = resolve(QStringLiteral("auto"))->key;
    // PATH is restored before any check, so a failing check cannot leave it changed for later
    // tests.
    qputenv("PATH", oldPath);
    tools::forget_cached_answers();
    QVERIFY(working.isEmpty());
    // Even with no working encoders, the defaults still name the software encoders.
    QCOMPARE(hevc, QStringLiteral("hevc_x265"));
    QCOMPARE(autoKey, QStringLiteral("svt_av1"));
}

void TestCodecs::detectionWithFailingListingFindsNothing()
{
    testkit::FakeTools fake;
    forget_detection();
    const auto forgetFakeAnswer = qScopeGuard([] { forget_detection(); });
    // The fake's listing call exits with status 1.
    fake.setExit(QStringLiteral("ffmpeg"), 1);
    QVERIFY(available_encoders().isEmpty());
    // Nothing listed, so no trial encode was tried.
    QCOMPARE(fake.calls(QStringLiteral("ffmpeg")).size(), 1);
}

void TestCodecs::chooseHwaccelArgs_data()
{
    QTest::addColumn<QStringList>("methods");
    QTest::addColumn<QStringList>("encoders");
    QTest::addColumn<bool>("encodersFail");
    QTest::addColumn<int>("os");
    QTest::addColumn<QStringList>("expected");

    // The operating system is passed through an int column and turned back into tools::Os in the
    // test.
    const int win = int(tools::Os::Windows), mac = int(tools::Os::MacOS), other = int(tools::Os::Other);
    const QStringList cuda{"-hwaccel", "cuda"};
    const QStringList d3d{"-hwaccel", "d3d11va"};
    const QStringList vt{"-hwaccel", "videotoolbox"};
    const QStringList none;
    const QStringList nv{"svt_av1", "av1_nvenc"};
    const QStringList hevcNv{"hevc_nvenc"};
    const QStringList soft{"svt_av1", "x265"};

    // cuda wins whenever av1_nvenc or hevc_nvenc works, ahead of d3d11va and videotoolbox. Without
    // NVENC, Windows takes d3d11va, macOS videotoolbox and other systems cuda. d3d11va off
    // Windows, videotoolbox off macOS, and vaapi or vdpau give no flag. When detection throws, the
    // choice is made as if no NVENC worked.
    QTest::newRow("no methods") << none << nv << false << win << none;
    QTest::newRow("cuda with av1_nvenc") << QStringList{"cuda"} << nv << false << other << cuda;
    QTest::newRow("cuda with hevc_nvenc beats d3d11va")
        << QStringList{"d3d11va", "cuda"} << hevcNv << false << win << cuda;
    QTest::newRow("cuda with nvenc beats videotoolbox")
        << QStringList{"videotoolbox", "cuda"} << nv << false << mac << cuda;
    QTest::newRow("windows without nvenc: d3d11va")
        << QStringList{"cuda", "d3d11va"} << soft << false << win << d3d;
    QTest::newRow("linux without nvenc: cuda") << QStringList{"cuda", "d3d11va"} << soft << false << other << cuda;
    QTest::newRow("mac: videotoolbox") << QStringList{"cuda", "videotoolbox"} << soft << false << mac << vt;
    QTest::newRow("videotoolbox off mac") << QStringList{"videotoolbox"} << soft << false << other << none;
    QTest::newRow("d3d11va off windows") << QStringList{"d3d11va"} << soft << false << mac << none;
    QTest::newRow("only vaapi") << QStringList{"vaapi", "vdpau"} << nv << false << other << none;
    QTest::newRow("encoder list fails, windows") << QStringList{"cuda", "d3d11va"} << nv << true << win << d3d;
    QTest::newRow("encoder list fails, linux") << QStringList{"cuda"} << nv << true << other << cuda;
}

void TestCodecs::chooseHwaccelArgs()
{
    QFETCH(QStringList, methods);
    QFETCH(QStringList, encoders);
    QFETCH(bool, encodersFail);
    QFETCH(int, os);
    QFETCH(QStringList, expected);

    int asked = 0;
    // Counts how often detection is asked for, and throws a Failure instead of answering in the
    // rows that simulate failing detection.
    const auto working = [&]() -> QStringList {
        ++asked;
        if (encodersFail)
            throw Failure(QStringLiteral("detection failed"));
        return encoders;
    };
    QCOMPARE(choose_hwaccel_args(methods, working, tools::Os(os)), expected);
    // Detection is only waited for when the answer can depend on it.
    QCOMPARE(asked, methods.contains(QLatin1String("cuda")) ? 1 : 0);
}

void TestCodecs::headingOnlyGivesNoDecodeFlag()
{
    // The listing is remembered per process: this test's fake answers only
    // while it is installed.
    tools::forget_cached_answers();
    const auto forgetFakeAnswer = qScopeGuard([] { tools::forget_cached_answers(); });
    testkit::FakeTools fakes;
    // The fake prints only the listing's heading and no method.
    fakes.setStdout(QStringLiteral("ffmpeg"), "Hardware acceleration methods:\n");
    QCOMPARE(hwaccel_decode_flag(), QStringList());
    // Exactly one ffmpeg call, the hwaccels listing.
    QCOMPARE(fakes.calls(QStringLiteral("ffmpeg")), QStringList{"-hide_banner -hwaccels"});
}

// Runs with a QCoreApplication, without a GUI.
QTEST_GUILESS_MAIN(TestCodecs)
#include "tst_codecs.moc"
