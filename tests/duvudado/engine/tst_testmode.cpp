// The test-mode run and its report: the report's layout from chosen rows,
// and a real run of all twenty renders on a tiny clip.

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/testmode.h"
#include "duvudado/engine/tools.h"
#include "duvudado/engine/worker.h"

#include "testkit.h"
#include "worker_harness.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace duvudado;
using namespace duvudado::testmode;
using harness::Run;

// Registers RenderRow with Qt's meta-type system, so reportChecks_data can use QList<RenderRow> as
// a column type and QFETCH can read it back.
Q_DECLARE_METATYPE(duvudado::testmode::RenderRow)

namespace {

// Created in initTestCase and deleted in cleanupTestCase. TMPDIR points at it, so the runs'
// temporary files land here, where cleanup() looks for leftovers after each test.
QTemporaryDir *g_tmp = nullptr;

// Builds a ladder of `levels` rungs for the svt_av1 encoder. Each rung's numbers follow from its
// level, and `verified` sets the flags of both tracks. For example, level 3 gets p = pmax − 8,
// p_extra = pmax − 7, sample_bytes 3000, est_size 330000 and score 0.915. It relies on
// find_encoder finding svt_av1, which initTestCase checks is available.
analysis::Ladder ladderOf(int levels, bool verified)
{
    const auto svt = codecs::find_encoder(QStringLiteral("svt_av1"));
    analysis::Ladder ladder;
    ladder.metric = QStringLiteral("SSIM");
    ladder.ceiling = 0.995;
    ladder.pmin = svt->pmin;
    ladder.pmax = svt->pmax;
    for (int level = 1; level <= levels; ++level) {
        analysis::LadderRung rung;
        rung.slider = level;
        // p falls by 4 per level from pmax, so higher levels get lower p. With ten levels, Q10
        // sits at pmax − 36.
        rung.p = svt->pmax - 4 * (level - 1);
        rung.p_extra = rung.p + 1;
        rung.effort = jobs::Effort::FAST;
        rung.effort_extra = jobs::Effort::FAST;
        rung.sample_bytes = 1000 * level;
        rung.est_size = 300000 + 10000 * level;
        rung.est_size_extra = rung.est_size;
        // Score grows by 0.005 per level, from 0.905 at Q1 (the value the ladder table prints for
        // Q1) to 0.95 at Q10.
        rung.score = 0.9 + level * 0.005;
        rung.score_extra = rung.score;
        rung.verified = verified;
        rung.verified_extra = verified;
        // Rungs are keyed by level, not by index, so rungs[10] is Q10 and rungs[4] is Q4.
        ladder.rungs.insert(level, rung);
    }
    // A build confirms the extra track only with a curve of its own.
    analysis::SparseCurve curve;
    curve.pmin = svt->pmin;
    curve.pmax = svt->pmax;
    // Two points span the encoder's whole p range, from pmin to pmax. The same curve serves both
    // tracks, which gives the extra track the curve of its own it needs.
    curve.points = {{svt->pmin, 40000.0, 0.995}, {svt->pmax, 2000.0, 0.9}};
    ladder.curve = curve;
    ladder.curve_extra = curve;
    return ladder;
}

// Builds one report row whose path follows the render naming: Q<level>, with a trailing "+" on the
// extra track. Level 3 extra gives ".../clip_testglonch_Q3+.mkv". Score defaults to 0.97 and
// full_score to none, so only rows a test changes carry a true-4K value.
RenderRow row(int level, bool extra, qint64 size, std::optional<double> score = 0.97,
              std::optional<double> full = std::nullopt)
{
    RenderRow r;
    r.level = level;
    r.extra = extra;
    r.path = QStringLiteral("/out/clip_testglonch_Q%1%2.mkv").arg(level).arg(extra ? "+" : "");
    r.size = size;
    r.score = score;
    r.full_score = full;
    return r;
}

// Twenty rows whose sizes rise with the level; extra renders are smaller.
QList<RenderRow> goodRows()
{
    QList<RenderRow> rows;
    // Plain rows come first at indices 0–9 and extra rows at 10–19, which reportChecks_data
    // indexes into. Plain sizes are 100000 × level bytes and extra sizes 5000 less, so level 2
    // gives 200000 plain and 195000 extra.
    for (bool extra : {false, true})
        for (int level = 1; level <= 10; ++level)
            rows << row(level, extra, 100000 * level - (extra ? 5000 : 0));
    return rows;
}

// Report input for a 16:9 clip of the given height; width = height × 16 / 9, so 720 gives 1280.
// Size 3 × 1048576 bytes prints as 3.00 MB and 12.34 s prints as 12.3s. The extra label is SVT-AV1
// only when extraKey is svt_av1, otherwise x265. The ladder is ten verified rungs.
ReportInput input(int height, const QList<RenderRow> &rows, const QString &extraKey = QStringLiteral("svt_av1"))
{
    ReportInput in;
    in.name = QStringLiteral("clip.mkv");
    in.size = 3 * 1048576;
    in.width = height * 16 / 9;
    in.height = height;
    in.duration = 12.34;
    in.plain_label = QStringLiteral("SVT-AV1");
    in.plain_key = QStringLiteral("svt_av1");
    in.extra_label = extraKey == QLatin1String("svt_av1") ? QStringLiteral("SVT-AV1") : QStringLiteral("x265");
    in.extra_key = extraKey;
    in.metric = QStringLiteral("VMAF");
    // A fixed timestamp lets the Generated line be compared exactly.
    in.generated = QDateTime(QDate(2024, 5, 1), QTime(13, 45, 12));
    in.ladder = ladderOf(10, true);
    in.rows = rows;
    return in;
}

// Reads the whole file as UTF-8. A file that cannot be opened gives an empty string, not a
// failure.
QString fileText(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

} // namespace

// The report tests build a ReportInput by hand and call report_lines or build_report. The run
// tests drive a real worker through harness::Run on a one-second clip.
// secondRunNumbersRendersAndAStopKeepsThem reuses the folder rendersEveryLevelOnBothTracks leaves
// behind, so the slots must run in their declared order.
class TestTestMode : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void reportHeadAndLadder();
    void reportForA1080Source();
    void reportFor4kSource();
    void reportChecks_data();
    void reportChecks();

    void rendersEveryLevelOnBothTracks();
    void secondRunNumbersRendersAndAStopKeepsThem();
    void unverifiedStoredLadderIsRebuilt();

private:
    // Set as soon as rendersEveryLevelOnBothTracks has made its source. It stays empty if that
    // test never got that far, and the second run then skips.
    QString m_matrixFolder;   // the folder of the full render matrix
};

void TestTestMode::initTestCase()
{
    g_tmp = new QTemporaryDir(QDir::tempPath() + QStringLiteral("/tst_testmode-XXXXXX"));
    QVERIFY(g_tmp->isValid());
    // Exported before isolateEnvironment runs, so the test process and the children it starts
    // share this temporary folder.
    qputenv("TMPDIR", g_tmp->path().toUtf8());
    testkit::isolateEnvironment();
    // A failing check in initTestCase stops every test function of the class, not just one.
    QVERIFY(codecs::available_encoders().contains(QStringLiteral("svt_av1")));
}

void TestTestMode::cleanup()
{
    // After every test, any entry of the temporary folder that harness::leftovers reports fails
    // that test, with the names listed one per line.
    const QStringList bad = harness::leftovers(harness::listing(g_tmp->path()));
    QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
}

void TestTestMode::cleanupTestCase()
{
    delete g_tmp;
}

// Sets the top rung of a 720p input so its ladder row uses every column and note: scaled height,
// maxrate, downshift, clamp, an unverified extra track, a zero size and a 0–100 score. Then it
// checks the head, the ladder table and the end of the report.
void TestTestMode::reportHeadAndLadder()
{
    // A second encoder key (hevc_x265) differs from the plain key, so the head gets a second
    // Encoder line.
    ReportInput in = input(720, goodRows(), QStringLiteral("hevc_x265"));
    analysis::LadderRung &top = in.ladder.rungs[10];
    top.scale_height = 576;
    top.maxrate_kbps = 1101;
    top.downshifted = true;
    top.clamped = true;
    top.verified_extra = false;
    top.est_size = 0;
    // Printed with three decimals as 97.250, the same format that gives 0.905 for Q1.
    top.score = 97.25;
    const QStringList lines = report_lines(in);

    QCOMPARE(lines.mid(0, 10), (QStringList{
        QStringLiteral("Vazud Uduzedar — TEST MODE log"),
        QString(48, QLatin1Char('=')),
        QStringLiteral("File:      clip.mkv"),
        QStringLiteral("Original:  3.00 MB (1280x720, 12.3s)"),
        QStringLiteral("Encoder:   SVT-AV1 (svt_av1) [normal effort]"),
        QStringLiteral("           x265 (hevc_x265) [extra effort -- routed to the software encoder for this output format]"),
        QStringLiteral("Metric:    VMAF (measured vs. true source)"),
        QStringLiteral("Generated: 2024-05-01 13:45:12"),
        QString(),
        QStringLiteral("Analysis (what the quality ladder decided)"),
    }));
    QCOMPARE(lines.at(10), QString(42, QLatin1Char('-')));
    QCOMPARE(lines.at(11), QStringLiteral("  Scoring: source is 720p → quality judged at native resolution."));
    // The line at index 12 is not compared. The heading is 60 characters wide and the rule under
    // it is two spaces plus 58 dashes.
    const QString heading = lines.at(13);
    QCOMPARE(heading, QStringLiteral("  Level      Res   MaxRate  Pred.score  Est.size(MB)   Notes"));
    QCOMPARE(heading.size(), 60);
    QCOMPARE(lines.at(14), QStringLiteral("  ") + QString(58, QLatin1Char('-')));
    // Q1 has no scale height or maxrate, so it prints "source" and a dash. est_size 310000 bytes /
    // 1048576 ≈ 0.296 prints as 0.30. Empty notes leave the trailing spaces.
    QCOMPARE(lines.at(15), QStringLiteral("  Q1      source         —       0.905          0.30   "));
    // Q10's zero est_size prints 0.00. The notes join downshifted and clamped, and add the
    // predicted note because verified_extra was set false.
    QCOMPARE(lines.at(24), QStringLiteral("  Q10       576p     1101k      97.250          0.00   downshifted, clamped (source "
                                          "can't reach this target), predicted (not yet verified with real test encodes)"));
    QCOMPARE(lines.at(25), QString());

    // Only one encoder: no second encoder line.
    const QStringList same = report_lines(input(720, goodRows()));
    QVERIFY(same.at(5).startsWith(QStringLiteral("Metric:")));

    const QString text = build_report(in);
    // build_report's text ends with the guide's last sentence followed by a blank line.
    QVERIFY(text.endsWith(QStringLiteral("marked 'already well compressed' rather than grown.\n\n")));
}

// At 1080p the scoring stays native. With no full_score values, the render table has no true-4K
// column and its heading is 47 characters wide.
void TestTestMode::reportForA1080Source()
{
    const QStringList lines = report_lines(input(1080, goodRows()));
    QVERIFY(lines.contains(QStringLiteral("  Scoring: source is 1080p → quality judged at native resolution.")));
    const qsizetype head = lines.indexOf(QStringLiteral("Level   Effort       Size (MB)     Score   File"));
    QVERIFY(head > 0);
    QCOMPARE(lines.at(head).size(), 47);
    QCOMPARE(lines.at(head + 1), QString(47, QLatin1Char('-')));
    // Plain rows fill head+2 to head+11, so head+12 is Q1 extra. 100000 bytes / 1048576 ≈ 0.095
    // prints as 0.10, and 95000 bytes ≈ 0.091 prints as 0.09.
    QCOMPARE(lines.at(head + 2), QStringLiteral("Q1      normal            0.10    0.9700   clip_testglonch_Q1.mkv"));
    QCOMPARE(lines.at(head + 12), QStringLiteral("Q1      extra             0.09    0.9700   clip_testglonch_Q1+.mkv"));
    // No line mentions both true-4K and Top levels, and the divergence warning is absent.
    QVERIFY(lines.filter(QStringLiteral("true-4K")).filter(QStringLiteral("Top levels")).isEmpty());
    QVERIFY(!lines.contains(QStringLiteral("  -- if they diverge, the file looks worse at real 4K than the fast score suggests.")));
}

void TestTestMode::reportFor4kSource()
{
    QList<RenderRow> rows = goodRows();
    // Levels 8–10 on both tracks get a full score of 97.0. The exception is Q9 extra at 93.5, the
    // only value below the 94.000 floor the report prints.
    for (RenderRow &r : rows) {
        if (r.level >= 8)
            r.full_score = r.level == 9 && r.extra ? 93.5 : 97.0;
    }
    // rows[2] is Q3 plain. Its missing score must print n/a in the Score column.
    rows[2].score.reset();   // a failed score shows as n/a
    const QStringList lines = report_lines(input(2160, rows));
    QVERIFY(lines.contains(QStringLiteral(
        "  Scoring: source is 2160p (4K-class) → quality judged at 1440p using the 4K VMAF model.")));
    // The true-4K column widens the heading by ten characters, from 47 to 57.
    const qsizetype head = lines.indexOf(QStringLiteral("Level   Effort       Size (MB)     Score   true-4K   File"));
    QVERIFY(head > 0);
    QCOMPARE(lines.at(head).size(), 57);
    // Rows below level 8 have no full_score and print a dash in true-4K. Q2's 200000 bytes ≈ 0.191
    // prints as 0.19, and Q8's 800000 ≈ 0.763 prints as 0.76.
    QCOMPARE(lines.at(head + 3), QStringLiteral("Q2      normal            0.19    0.9700         —   clip_testglonch_Q2.mkv"));
    QCOMPARE(lines.at(head + 4), QStringLiteral("Q3      normal            0.29       n/a         —   clip_testglonch_Q3.mkv"));
    QCOMPARE(lines.at(head + 9), QStringLiteral("Q8      normal            0.76    0.9700   97.0000   clip_testglonch_Q8.mkv"));
    QVERIFY(lines.contains(QStringLiteral("  'Score' is judged at 1440p (fast); 'true-4K' is the honest full-resolution "
                                          "score for the top levels")));
    QVERIFY(lines.contains(QStringLiteral("  Q9+: true-4K VMAF 93.500 is BELOW the faithfulness floor 94.000 — this "
                                          "level may look soft at real 4K on this source.")));
    // Exactly one warning line (Q9+) appears, and the summary answers NO.
    QCOMPARE(lines.filter(QStringLiteral("is BELOW the faithfulness floor")).size(), 1);
    QVERIFY(lines.contains(QStringLiteral("  Top levels faithful at true 4K: NO — see above")));
}

void TestTestMode::reportChecks_data()
{
    // Each row pairs a rows list with the exact lines expected between the Checks rule and the
    // blank line before the guide heading.
    QTest::addColumn<QList<RenderRow>>("rows");
    QTest::addColumn<QStringList>("expected");   // lines of the Checks section, in order

    QTest::newRow("all good") << goodRows()
                              << QStringList{QStringLiteral("  Q1–Q10 all unique size (normal effort): YES"),
                                             QStringLiteral("  Q1–Q10 all unique size (extra effort): YES"),
                                             QStringLiteral("  Size increases Q1→Q10 (normal effort): YES"),
                                             QStringLiteral("  Size increases Q1→Q10 (extra effort): YES"),
                                             QStringLiteral("  Extra effort never bigger than normal: YES")};

    QList<RenderRow> collided = goodRows();
    // Q3 plain becomes 500000 bytes, the same as Q5; 500000 / 1048576 ≈ 0.477 prints as 0.48 MB.
    // This breaks both uniqueness and the rising order, but on the plain track only.
    collided[2].size = collided[4].size;   // Q3 plain weighs what Q5 plain does
    QTest::newRow("collision") << collided
                               << QStringList{QStringLiteral("  Q1–Q10 all unique size (normal effort): NO — collision!"),
                                              QStringLiteral("    0.48 MB shared by: Q3, Q5"),
                                              QStringLiteral("  Q1–Q10 all unique size (extra effort): YES"),
                                              QStringLiteral("  Size increases Q1→Q10 (normal effort): NO"),
                                              QStringLiteral("  Size increases Q1→Q10 (extra effort): YES"),
                                              QStringLiteral("  Extra effort never bigger than normal: YES")};

    QList<RenderRow> bigger = goodRows();
    // Index 10 + k is the extra row of level k + 1. Q4 extra becomes 420000 bytes against 400000
    // plain, which prints as 0.40 > 0.38. Q2 and Q7 become equal to their plain rows, which is not
    // "bigger" and shows only in the matched note. The extra track still rises: 95000, 200000,
    // 295000, 420000, 495000, and so on.
    bigger[10 + 3].size = bigger[3].size + 20000;   // Q4 extra above Q4 plain
    bigger[10 + 1].size = bigger[1].size;           // Q2 equal
    bigger[10 + 6].size = bigger[6].size;           // Q7 equal
    QTest::newRow("extra bigger and equal")
        << bigger
        << QStringList{QStringLiteral("  Q1–Q10 all unique size (normal effort): YES"),
                       QStringLiteral("  Q1–Q10 all unique size (extra effort): YES"),
                       QStringLiteral("  Size increases Q1→Q10 (normal effort): YES"),
                       QStringLiteral("  Size increases Q1→Q10 (extra effort): YES"),
                       QStringLiteral("    Q4: extra effort BIGGER (0.40 > 0.38 MB) — should not happen"),
                       QStringLiteral("  Extra effort never bigger than normal: NO — see above"),
                       QStringLiteral("  (Extra effort matched normal effort — no smaller file was possible — at: Q2, Q7)")};
}

void TestTestMode::reportChecks()
{
    QFETCH(QList<RenderRow>, rows);
    QFETCH(QStringList, expected);
    const QStringList lines = report_lines(input(720, rows));
    // The section is found by its heading. The compared lines run from start + 2 to end − 2, that
    // is end − start − 3 lines, because a blank line comes before the guide heading.
    const qsizetype start = lines.indexOf(QStringLiteral("Checks"));
    QVERIFY(start > 0);
    QCOMPARE(lines.at(start - 1), QString());
    QCOMPARE(lines.at(start + 1), QStringLiteral("------"));
    const qsizetype end = lines.indexOf(QStringLiteral("How to read this log (self-test guide)"));
    QCOMPARE(lines.mid(start + 2, end - start - 3), expected);
    QCOMPARE(lines.at(end - 1), QString());
    QCOMPARE(lines.at(end + 1), QString(38, QLatin1Char('-')));
}

// A real run on a one-second clip with a verified ladder already stored. It checks that all 20
// renders exist, that the report lists each with its size, the progress fractions, and the history
// entry.
void TestTestMode::rendersEveryLevelOnBothTracks()
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    // A private copy named matrix.mkv in its own folder. That folder ends up holding the source,
    // 20 renders and the report, hence the count of 1 + 20 + 1 below.
    const QString source = testkit::privateCopy(testkit::makeClip(spec), QStringLiteral("matrix.mkv"));
    const QString folder = QFileInfo(source).path();
    m_matrixFolder = folder;
    // A fully verified ladder of this ffmpeg's metric is already stored, so
    // the run goes straight to the renders.
    analysis::Ladder stored = ladderOf(10, true);
    // The stored metric must be the one this ffmpeg can score: VMAF when libvmaf is present,
    // otherwise SSIM. The check that no rebuild message appears shows the stored entry was used.
    stored.metric = tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
    cache::store_ladder(cache::file_key(source), QStringLiteral("svt_av1"), false, stored.as_dict(),
                        QStringLiteral("matrix.mkv"), worker::ladder_geometry(160, 90, 25.0));
    const qsizetype historyBefore = history::entries().size();

    jobs::JobSettings s;
    s.container = jobs::Container::MKV;
    Run run;
    const auto job = run.add(source);
    run.start(s, true);
    // Waits up to 240 s for the run to finish. On failure, the next check prints the full log.
    QVERIFY(run.finish(240000));
    QVERIFY2(run.all() && run.all()->done == 1, qPrintable(run.allLog()));
    QVERIFY(run.technical().filter(QStringLiteral("rebuilding the full verified ladder")).isEmpty());

    const QString report = folder + QStringLiteral("/testmode_log.txt");
    QCOMPARE(run.files().size(), 1);
    // Test mode saves nothing, so the single file record reports 0 saved bytes and points at the
    // report, not at a render.
    QCOMPARE(run.files().first().saved, qint64(0));
    QCOMPARE(run.files().first().path, report);
    QCOMPARE(run.files().first().disposition, QStringLiteral("Test mode rendered 20 files. See testmode_log.txt."));
    QCOMPARE(run.messageOf(job), QStringLiteral("Test mode: rendered 20 files"));
    QVERIFY(run.friendly().contains(QStringLiteral("TEST MODE complete — wrote ") + report));
    QVERIFY(run.phases().contains(QStringLiteral("Test mode: glonching Q10 (extra effort)")));
    QVERIFY(run.phases().contains(QStringLiteral("Test mode: glonching Q1 (normal)")));

    // Every render is on disk, and the report lists each with its size.
    const QString text = fileText(report);
    const QStringList lines = text.split(QLatin1Char('\n'));
    QCOMPARE(harness::listing(folder).size(), 1 + 20 + 1);
    for (bool extra : {false, true}) {
        for (int level = 1; level <= 10; ++level) {
            const QString name = QStringLiteral("matrix_testglonch_Q%1%2.mkv").arg(level).arg(extra ? "+" : "");
            const QString path = folder + QLatin1Char('/') + name;
            QVERIFY2(QFileInfo::exists(path), qPrintable(name));
            // Three spaces plus the file name match the File column. Each render must appear in
            // exactly one table row.
            const QStringList rowLines = lines.filter(QStringLiteral("   ") + name);
            QCOMPARE(rowLines.size(), 1);
            // The size column is bytes / 1048576 to two decimals, right-justified in 12
            // characters, after the level padded to 8 and the effort padded to 10. This is the
            // same layout as "Q1      normal            0.10" in the 1080p test.
            const QString size = QString::number(QFileInfo(path).size() / 1048576.0, 'f', 2);
            QVERIFY2(rowLines.first().startsWith(QStringLiteral("Q%1").arg(level).leftJustified(8)
                                                 + (extra ? QStringLiteral("extra") : QStringLiteral("normal")).leftJustified(10)
                                                 + size.rightJustified(12)),
                     qPrintable(rowLines.first()));
            // Each render was scored against the source.
            QVERIFY2(!rowLines.first().contains(QStringLiteral("n/a")), qPrintable(rowLines.first()));
        }
    }
    QVERIFY(text.startsWith(QStringLiteral("Vazud Uduzedar — TEST MODE log\n")));
    // The clip is 90 lines high, so it is scored at native resolution, and no true-4K summary may
    // appear.
    QVERIFY(lines.contains(QStringLiteral("  Scoring: source is 90p → quality judged at native resolution.")));
    QCOMPARE(lines.filter(QStringLiteral("  Q1–Q10 all unique size (")).size(), 2);
    QVERIFY(!lines.contains(QStringLiteral("  Top levels faithful at true 4K: YES")));
    // The friendly log has one "TEST Q" line per render, 20 in all.
    QCOMPARE(run.friendly().filter(QStringLiteral("TEST Q")).size(), 20);

    // Progress runs through the twenty renders once.
    QVERIFY(!run.fractions().isEmpty());
    // Negative fractions are skipped. The rest must never drop by more than 1e-9, must stay at or
    // below 1, and must end above 0.9.
    double last = -1.0;
    const QList<double> fractions = run.fractions();
    for (double f : fractions) {
        if (f < 0.0)
            continue;
        QVERIFY(f >= last - 1e-9);
        QVERIFY(f <= 1.0);
        last = f;
    }
    QVERIFY(last > 0.9);

    // Relies on entries() putting this run's entry first. The run adds exactly one entry, marked
    // done with 0 saved bytes.
    QList<QJsonObject> all = history::entries();
    QCOMPARE(all.size() - historyBefore, 1);
    QCOMPARE(all.first().value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    QCOMPARE(all.first().value(QStringLiteral("saved_bytes")).toInteger(), 0);
}

// Renders the same source a second time in the same folder, where the first run's renders still
// exist. The new files are numbered _2, and a stop is requested once Q2 has begun.
void TestTestMode::secondRunNumbersRendersAndAStopKeepsThem()
{
    // Runs after the full matrix above, in the same folder.
    const QString folder = m_matrixFolder;
    const QString source = folder + QStringLiteral("/matrix.mkv");
    if (folder.isEmpty() || !QFileInfo::exists(folder + QStringLiteral("/testmode_log.txt")))
        QSKIP("needs the full matrix of rendersEveryLevelOnBothTracks");
    const QString reportBefore = fileText(folder + QStringLiteral("/testmode_log.txt"));

    jobs::JobSettings s;
    s.container = jobs::Container::MKV;
    Run run;
    const auto job = run.add(source);
    run.start(s, true);
    // The trailing space limits the match to Q2's own line. Waits up to 60 s.
    QTRY_VERIFY_WITH_TIMEOUT(!run.friendly().filter(QStringLiteral("TEST Q2 ")).isEmpty(), 60000);
    run.session.stop();
    QVERIFY(run.finish(30000));

    // A stopped job goes back to QUEUED. Removing a job, as in the last test, gives CANCELLED
    // instead.
    QCOMPARE(run.statusOf(job), jobs::FileStatus::QUEUED);
    // Q2's render was already running when the stop came, and it finished and stayed on disk along
    // with Q1's.
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/matrix_testglonch_Q1_2.mkv")));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/matrix_testglonch_Q2_2.mkv")));
    // The stop came between renders: nothing half-written, no new report.
    QCOMPARE(fileText(folder + QStringLiteral("/testmode_log.txt")), reportBefore);
    QVERIFY(run.files().isEmpty());
    // No other _2 file may exist. Q3_2 is allowed here, but the check after the loop requires it
    // to be absent.
    for (const QString &name : harness::listing(folder)) {
        if (name.contains(QStringLiteral("_2.mkv")))
            QVERIFY2(name == QStringLiteral("matrix_testglonch_Q1_2.mkv") || name == QStringLiteral("matrix_testglonch_Q2_2.mkv")
                         || name == QStringLiteral("matrix_testglonch_Q3_2.mkv"),
                     qPrintable(name));
    }
    QVERIFY(!QFileInfo::exists(folder + QStringLiteral("/matrix_testglonch_Q3_2.mkv")));
}

// One unverified extra rung in a stored ladder makes test mode rebuild the whole ladder before any
// render. The test removes the job as soon as the rebuild is announced.
void TestTestMode::unverifiedStoredLadderIsRebuilt()
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.extraVideoFilter = QStringLiteral("hflip");   // content of its own, so a cache entry of its own
    const QString source = testkit::privateCopy(testkit::makeClip(spec), QStringLiteral("estimated.mkv"));
    analysis::Ladder ladder = ladderOf(10, true);
    // Keyed by level, so this marks Q4 extra as unverified.
    ladder.rungs[4].verified_extra = false;
    cache::store_ladder(cache::file_key(source), QStringLiteral("svt_av1"), false, ladder.as_dict(),
                        QStringLiteral("estimated.mkv"), worker::ladder_geometry(160, 90, 25.0));

    jobs::JobSettings s;
    s.container = jobs::Container::MKV;
    Run run;
    const auto job = run.add(source);
    run.start(s, true);
    QTRY_VERIFY_WITH_TIMEOUT(run.technical().contains(QStringLiteral(
                                 "test mode: cached ladder has estimated (unverified) levels -- rebuilding the full "
                                 "verified ladder for the test matrix.")),
                             30000);
    // The rebuild comes before any render; stop it there.
    run.session.remove(job->id);
    QVERIFY(run.finish(60000));
    QCOMPARE(run.statusOf(job), jobs::FileStatus::CANCELLED);
    QVERIFY(run.friendly().filter(QStringLiteral("TEST Q")).isEmpty());
    QCOMPARE(harness::listing(QFileInfo(source).path()), QStringList{QStringLiteral("estimated.mkv")});
}

QTEST_GUILESS_MAIN(TestTestMode)
#include "tst_testmode.moc"
