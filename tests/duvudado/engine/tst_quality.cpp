/*
 * Checks the quality-level functions: each level's label, sentence, two score targets and two
 * tolerances, the refusal of levels outside 1 to 10, and the low-quality limits from resolve_lowq.
 * levelTable pins exact values row by row from levelTable_data. targetsAndTolerancesPerMetric
 * checks how neighbouring levels are ordered. resolveLowq compares the optional scale height and
 * bitrate ceiling against expected rows, with the empty optional meaning no limit.
 */
#include "duvudado/engine/quality.h"

#include <QtTest>

#include <stdexcept>

using namespace duvudado::quality;

using OptInt = std::optional<int>;
// Registers std::optional<int> with Qt's meta-type system so it can be a QTest data column and be
// compared by QTEST.
Q_DECLARE_METATYPE(OptInt)

class TestQuality : public QObject
{
    Q_OBJECT

private slots:
    void levelTable_data();
    void levelTable();
    void targetsAndTolerancesPerMetric();
    void outOfRangeLevelsAreRefused();

    void resolveLowq_data();
    void resolveLowq();
};

void TestQuality::levelTable_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("sentence");
    QTest::addColumn<double>("vmaf");
    QTest::addColumn<double>("ssim");
    QTest::addColumn<double>("vmafTol");
    QTest::addColumn<double>("ssimTol");
    // Rows run from level 10 down to 1. Targets fall and tolerances grow at each step, which
    // targetsAndTolerancesPerMetric checks as a rule.
    QTest::newRow("10") << 10 << "Matches original" << "Your video will be visually identical to the original." << 98.5 << 0.995 << 0.8 << 0.001;
    QTest::newRow("9") << 9 << "Nearly identical" << "Even side-by-side, you'd struggle to see any difference." << 97.5 << 0.9915 << 1.2 << 0.0014;
    QTest::newRow("8") << 8 << "Imperceptible difference" << "Your video will look essentially identical on any screen." << 96.5 << 0.989 << 1.8 << 0.0018;
    QTest::newRow("7") << 7 << "Excellent quality" << "Looks great everywhere — differences only visible if you go looking." << 95.5 << 0.987 << 2.8 << 0.003;
    QTest::newRow("6") << 6 << "Very good quality" << "Great for TVs, phones and computers. Small savings boost." << 92.3 << 0.986 << 4.5 << 0.0045;
    QTest::newRow("5") << 5 << "Good enough for everyday watching" << "Perfectly watchable, optimized for saving space." << 89.0 << 0.982 << 7.0 << 0.007;
    QTest::newRow("4") << 4 << "Decent quality" << "Fine for casual viewing. Fine detail may soften slightly." << 86.0 << 0.978 << 10.0 << 0.0105;
    QTest::newRow("3") << 3 << "Reduced quality, but still looks good" << "You may notice some softness." << 82.0 << 0.971 << 14.0 << 0.015;
    QTest::newRow("2") << 2 << "Strong compression" << "Clearly compressed, but the memories are preserved. Slight downscaling." << 77.0 << 0.963 << 19.0 << 0.0205;
    QTest::newRow("1") << 1 << "Maximum space saving" << "Smallest possible files. Quality takes a back seat. Downscaling applied." << 72.0 << 0.955 << 26.0 << 0.027;
}

void TestQuality::levelTable()
{
    QFETCH(int, level);
    QTEST(label(level), "label");
    QTEST(sentence(level), "sentence");
    // The bool argument picks the metric: true is checked against the vmaf column, false against
    // the ssim column.
    QTEST(target(level, true), "vmaf");
    QTEST(target(level, false), "ssim");
    QTEST(vmaf_delta(level), "vmafTol");
    QTEST(ssim_delta(level), "ssimTol");
}

void TestQuality::targetsAndTolerancesPerMetric()
{
    // A better level always demands a higher score and allows less slack.
    for (int level = 2; level <= 10; ++level) {
        // The comparisons are strict, so equal values at neighbouring levels fail too. Starting at
        // 2 keeps level - 1 inside 1..10.
        QVERIFY(target(level, true) > target(level - 1, true));
        QVERIFY(target(level, false) > target(level - 1, false));
        QVERIFY(vmaf_delta(level) < vmaf_delta(level - 1));
        QVERIFY(ssim_delta(level) < ssim_delta(level - 1));
    }
    // Ten entries, one for each level from 1 to 10.
    QCOMPARE(SLIDER_MAP().size(), 10);
}

void TestQuality::outOfRangeLevelsAreRefused()
{
    // 0 and 11 sit just outside the valid range, and -1 covers negatives.
    for (const int level : {0, 11, -1}) {
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, label(level));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, target(level, true));
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, vmaf_delta(level));
        // A valid 1080p size with audio, so only the level can cause the throw.
        QVERIFY_THROWS_EXCEPTION(std::out_of_range, resolve_lowq(level, 1920, 1080, true));
    }
}

void TestQuality::resolveLowq_data()
{
    QTest::addColumn<int>("level");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<bool>("audio");
    QTest::addColumn<OptInt>("scaleHeight");
    QTest::addColumn<OptInt>("maxrate");
    const OptInt none;
    // Levels 1 to 3 scale to 720, 900 and 1080 lines. Dropping audio raises the ceiling by 128
    // kbps: 555 to 683, 1101 to 1229, and 2057 to 2185.
    QTest::newRow("1 with audio, 1080p") << 1 << 1920 << 1080 << true << OptInt(720) << OptInt(555);
    QTest::newRow("1 without audio") << 1 << 1920 << 1080 << false << OptInt(720) << OptInt(683);
    // A portrait 1080x1920 frame is still scaled to 900, since its height of 1920 is what exceeds
    // the level's height.
    QTest::newRow("2 portrait compares the frame height") << 2 << 1080 << 1920 << true << OptInt(900) << OptInt(1101);
    QTest::newRow("2 without audio") << 2 << 1920 << 1080 << false << OptInt(900) << OptInt(1229);
    QTest::newRow("3 with audio, 4K") << 3 << 3840 << 2160 << true << OptInt(1080) << OptInt(2057);
    // A 720-line frame is already below level 3's 1080, so only the bitrate ceiling applies.
    QTest::newRow("3 at 720p: ceiling only") << 3 << 1280 << 720 << false << none << OptInt(2185);
    // A height equal to the level's height is not scaled, so only a strictly taller frame triggers
    // scaling.
    QTest::newRow("1 exactly 720 high: never scaled") << 1 << 1280 << 720 << true << none << OptInt(555);
    // From level 4 upward, neither limit is set.
    QTest::newRow("4 has no policy") << 4 << 3840 << 2160 << true << none << none;
    QTest::newRow("10 has no policy") << 10 << 3840 << 2160 << false << none << none;
    // A zero or negative dimension drops both limits, including the ceiling.
    QTest::newRow("unknown size") << 1 << 0 << 0 << true << none << none;
    QTest::newRow("unknown height") << 2 << 1920 << 0 << true << none << none;
    QTest::newRow("negative width") << 3 << -2 << 1080 << true << none << none;
}

void TestQuality::resolveLowq()
{
    QFETCH(int, level);
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(bool, audio);
    const LowqLimits limits = resolve_lowq(level, width, height, audio);
    QTEST(limits.scale_height, "scaleHeight");
    QTEST(limits.maxrate_kbps, "maxrate");
}

QTEST_GUILESS_MAIN(TestQuality)
#include "tst_quality.moc"
