/*
 * Tests the jobs module of the engine. It covers job ids, including ids made from many threads at
 * once, and status names and groups. It also covers effort resolution, output suffix templates,
 * settings summaries and saved bytes, then output path choice and reservation on real temporary
 * folders, and finally size texts. Qt Test runs the slots in the order they are declared:
 * initTestCase first, then firstJobIdIsOneThenCounts, which needs the process-wide job id counter
 * untouched. The size tests swap the C and Qt locales and restore them before comparing.
 */
#include "duvudado/engine/errors.h"
#include "duvudado/engine/jobs.h"

#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <clocale>

using namespace duvudado::jobs;

namespace {

// Binary units: 500 * MiB is 524288000 bytes and GiB * 3 / 2 is 1610612736, which the size texts
// show as 500 MB and 1.5 GB.
constexpr qint64 MiB = 1048576;
constexpr qint64 GiB = 1024 * MiB;

// Opening write-only creates an empty file, or truncates one that exists. A failed QVERIFY2 here
// returns only from this helper, so the caller's test goes on after the failure is recorded.
void touch(const QString &path)
{
    QFile file(path);
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(path));
}

} // namespace

class TestJobs : public QObject
{
    Q_OBJECT

private slots:
    // Runs before every other slot, so no test sees the real user environment.
    void initTestCase() { testkit::isolateEnvironment(); }

    // Must stay the first test: nothing else in this process has made a job yet.
    void firstJobIdIsOneThenCounts();
    void jobIdsAreUniqueAcrossThreads();

    void statusNamesAndGroups();

    void effectiveEffort_data();
    void effectiveEffort();

    void resolvedSuffix_data();
    void resolvedSuffix();

    void settingsSummary_data();
    void settingsSummary();

    void jobNameAndSavedBytes_data();
    void jobNameAndSavedBytes();

    void uniqueOutputPathNumbersTakenNames();
    void uniqueOutputPathUsesOutputFolder();
    void uniqueOutputPathTreatsDanglingLinkAsTaken();
    void reservedNamesAreNeverShared();
    void reservingInAMissingFolderFails();
    void replaceTarget_data();
    void replaceTarget();

    void humanSize_data();
    void humanSize();
    void humanTargetSize_data();
    void humanTargetSize();
    void sizeTextsIgnoreTheLocale();
};

// Every FileJob draws from one counter for the whole process. Any test that runs earlier and
// builds a job would shift these expected values of 1, 2 and 3.
void TestJobs::firstJobIdIsOneThenCounts()
{
    const FileJob first(QStringLiteral("/videos/a.mp4"));
    const FileJob second(QStringLiteral("/videos/b.mp4"));
    const FileJob third(QStringLiteral("/videos/a.mp4"));
    QCOMPARE(first.id, 1);
    QCOMPARE(second.id, 2);
    QCOMPARE(third.id, 3);   // the same file again is still a new job
    QCOMPARE(first.status, FileStatus::READY);
}

// Eight threads each make 2000 jobs. If all 16000 ids are distinct and each thread's ids strictly
// increase, the counter hands out no id twice under contention.
void TestJobs::jobIdsAreUniqueAcrossThreads()
{
    constexpr int threads = 8;
    constexpr int perThread = 2000;
    QList<QFuture<QList<qint64>>> futures;
    for (int t = 0; t < threads; ++t) {
        // The lambda captures nothing; perThread is a constexpr and needs no capture.
        futures << QtConcurrent::run([] {
            QList<qint64> ids;
            for (int i = 0; i < perThread; ++i)
                ids << FileJob(QStringLiteral("x.mp4")).id;
            return ids;
        });
    }
    QSet<qint64> seen;
    for (auto &future : futures) {
        // result() blocks until that thread's 2000 ids are collected.
        const QList<qint64> ids = future.result();
        // Starts at 1 so that each id is compared with the one before it.
        for (qsizetype i = 1; i < ids.size(); ++i)
            QVERIFY(ids.at(i) > ids.at(i - 1));   // increasing within a thread
        for (const qint64 id : ids)
            seen.insert(id);
    }
    QCOMPARE(seen.size(), threads * perThread);
}

void TestJobs::statusNamesAndGroups()
{
    // The display text of each status. Its name is the same text in upper case, for example
    // "Glonching" and "GLONCHING".
    const QList<std::pair<FileStatus, QString>> expected = {
        {FileStatus::READY, QStringLiteral("Ready")},         {FileStatus::QUEUED, QStringLiteral("Queued")},
        {FileStatus::ANALYZING, QStringLiteral("Analyzing")}, {FileStatus::GLONCHING, QStringLiteral("Glonching")},
        {FileStatus::DONE, QStringLiteral("Done")},           {FileStatus::SKIPPED, QStringLiteral("Skipped")},
        {FileStatus::ERROR, QStringLiteral("Error")},         {FileStatus::CANCELLED, QStringLiteral("Cancelled")},
    };
    // A status added to ALL_STATUSES without a row here makes the counts differ and fails the
    // test.
    QCOMPARE(ALL_STATUSES().size(), expected.size());
    for (const auto &[status, text] : expected) {
        QCOMPARE(status_text(status), text);
        QCOMPARE(status_name(status), text.toUpper());
        // A name must read back as the status it came from.
        QCOMPARE(status_from_name(status_name(status)), std::optional<FileStatus>(status));
        QCOMPARE(is_pending(status), status == FileStatus::READY || status == FileStatus::QUEUED);
        QCOMPARE(is_working(status), status == FileStatus::ANALYZING || status == FileStatus::GLONCHING);
    }
    QVERIFY(!status_from_name(QStringLiteral("Ready")).has_value());   // names are upper case
    QVERIFY(!status_from_name(QString()).has_value());
}

void TestJobs::effectiveEffort_data()
{
    QTest::addColumn<Effort>("effort");
    QTest::addColumn<bool>("extra");
    QTest::addColumn<Effort>("expected");
    // AUTO resolves to BALANCED, or to HIGH with extra effort. FAST and MAX keep their value
    // whatever the extra flag says.
    QTest::newRow("auto") << Effort::AUTO << false << Effort::BALANCED;
    QTest::newRow("auto, extra effort") << Effort::AUTO << true << Effort::HIGH;
    QTest::newRow("fast, extra effort") << Effort::FAST << true << Effort::FAST;
    QTest::newRow("max") << Effort::MAX << false << Effort::MAX;
}

void TestJobs::effectiveEffort()
{
    QFETCH(Effort, effort);
    QFETCH(bool, extra);
    JobSettings s;
    s.effort = effort;
    s.extra_effort = extra;
    QTEST(s.effective_effort(), "expected");
}

namespace {
// A settings record changed by a small list of "field=value" edits, so each
// row of the tables below reads as the settings it describes.
JobSettings settingsFrom(const QString &edits)
{
    // The defaults are the starting point, so an empty edit string yields plain default settings.
    JobSettings s;
    // SkipEmptyParts drops empty pieces, so "" and a trailing ';' add no edit.
    for (const QString &edit : edits.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Without an '=', indexOf gives -1. left(-1) and mid(0) then both return the whole edit,
        // which reaches qFatal unless it happens to equal a key.
        const qsizetype eq = edit.indexOf(QLatin1Char('='));
        const QString key = edit.left(eq).trimmed();
        const QString value = edit.mid(eq + 1);
        // Only the exact text "1" turns a flag on; anything else, including an empty value, leaves
        // it off.
        const bool on = value == QStringLiteral("1");
        if (key == QStringLiteral("slider")) s.slider = value.toInt();
        else if (key == QStringLiteral("extra")) s.extra_effort = on;
        else if (key == QStringLiteral("size_mode")) s.size_target_mode = on;
        else if (key == QStringLiteral("target")) s.target_size_bytes = value.toLongLong();
        else if (key == QStringLiteral("smallest")) s.smallest_possible = on;
        else if (key == QStringLiteral("advanced")) s.advanced = on;
        else if (key == QStringLiteral("encoder")) s.encoder_key = value;
        else if (key == QStringLiteral("rate")) s.rate_mode = *rate_mode_from_name(value);
        else if (key == QStringLiteral("manual_q")) s.manual_q = value.toInt();
        else if (key == QStringLiteral("kbps")) s.video_bitrate_kbps = value.toInt();
        else if (key == QStringLiteral("two_pass")) s.two_pass = on;
        else if (key == QStringLiteral("max_height")) s.max_height = value.toInt();
        else if (key == QStringLiteral("ten_bit")) s.pix_fmt_10bit = on;
        else if (key == QStringLiteral("format")) s.output_format = output_format_from_text(value);
        else if (key == QStringLiteral("simple")) s.simple_suffix = value;
        else if (key == QStringLiteral("adv_suffix")) s.advanced_suffix = value;
        else qFatal("unknown edit %s", qPrintable(key));
    }
    // Any key not listed above aborts the test run through qFatal, so a typo in a table row cannot
    // pass silently.
    return s;
}
} // namespace

void TestJobs::resolvedSuffix_data()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("expected");
    // 500 * MiB written in decimal, so the target edit holds exactly 524288000.
    const QString mb500 = QString::number(500 * MiB);
    // The default settings give level 8, so "{Q}" becomes 8 in the rows below that leave the
    // slider alone.
    QTest::newRow("defaults") << "" << "_glonched-Q8";
    QTest::newRow("level 10") << "slider=10" << "_glonched-Q10";
    QTest::newRow("extra effort adds +") << "extra=1" << "_glonched-Q8+";
    QTest::newRow("500 MB target") << "size_mode=1;target=" + mb500 << "_glonched-500MB";
    QTest::newRow("size mode ignores the simple template")
        << "size_mode=1;target=" + mb500 + ";simple=_mine-{Q}" << "_glonched-500MB";
    QTest::newRow("1.5 GB target") << "size_mode=1;target=" + QString::number(GiB * 3 / 2) << "_glonched-1.5GB";
    QTest::newRow("smallest possible") << "size_mode=1;smallest=1;target=" + mb500 << "_glonched-smallest";
    QTest::newRow("advanced hevc cq28 720p")
        << "advanced=1;encoder=hevc_x265;rate=CRF_MANUAL;manual_q=28;max_height=720" << "_glonched-hevc-cq28-720p";
    QTest::newRow("advanced auto") << "advanced=1" << "_glonched-auto";
    QTest::newRow("advanced never gets +") << "advanced=1;extra=1;encoder=svt_av1" << "_glonched-av1";
    QTest::newRow("advanced vbr, 10 bit, two pass")
        << "advanced=1;encoder=av1_nvenc;rate=VBR;kbps=2500;ten_bit=1;two_pass=1" << "_glonched-av1-vbr2500k-10bit-2pass";
    QTest::newRow("unknown encoder key is its own family") << "advanced=1;encoder=mpeg4" << "_glonched-mpeg4";
    QTest::newRow("codec token, hevc") << "slider=6;format=HEVC;simple=_{codec}_x_Q{Q}--" << "_hevc_x_Q6";
    QTest::newRow("codec token, av1") << "simple=_{codec}" << "_av1";
    QTest::newRow("lower-case q") << "slider=3;simple=-q{q}" << "-q3";
    // {cq}, {br}, {res} and {size} are empty with these settings. The hyphens around them
    // collapse, leaving only "-Q8".
    QTest::newRow("empty tokens collapse hyphens") << "simple=_x-{cq}-{br}-{res}-{size}-Q{Q}" << "_x-Q8";
    QTest::newRow("br and res tokens") << "rate=CBR;kbps=900;max_height=480;simple=_{br}_{res}" << "_900k_480p";
    QTest::newRow("unknown token stays") << "simple=_{foo}-{Q}" << "_{foo}-8";
    QTest::newRow("empty simple template means default") << "simple=" << "_glonched-Q8";
    QTest::newRow("empty advanced template means default") << "advanced=1;adv_suffix=" << "_glonched-auto";
    // Every character is removed as forbidden. The empty result falls back to the bare default
    // "_glonched".
    QTest::newRow("only forbidden characters") << "simple=\\/:*?\"<>|" << "_glonched";
    QTest::newRow("only hyphens and underscores") << "simple=-_-_" << "_glonched";
    // The slashes and the colon are removed and {Q} becomes 8, so "/../x:{Q}" ends as "..x8" with
    // no folder part.
    QTest::newRow("slashes cannot leave the folder") << "simple=/../x:{Q}" << "..x8";
    // Trailing hyphens are stripped while ':' is still the last character, so nothing goes then.
    // Removing ':' afterwards leaves the hyphen: "_a-".
    QTest::newRow("trailing strip runs before the character removal")
        << "simple=_a-:" << "_a-";
}

void TestJobs::resolvedSuffix()
{
    QFETCH(QString, edits);
    // QTEST compares the result with this row's "expected" column.
    QTEST(settingsFrom(edits).resolved_suffix(), "expected");
}

void TestJobs::settingsSummary_data()
{
    QTest::addColumn<QString>("edits");
    QTest::addColumn<QString>("expected");
    QTest::newRow("quality, extra effort") << "extra=1" << "AV1, Quality 8, Extra effort";
    // The format text is given in lower case here and still shows as "HEVC".
    QTest::newRow("hevc size target") << "format=hevc;size_mode=1;target=" + QString::number(100 * MiB)
                                      << "HEVC, Size target 100MB";
    QTest::newRow("smallest possible") << "size_mode=1;smallest=1" << "AV1, Smallest possible size";
    // Without size mode the smallest flag has no effect, and the summary shows the quality level.
    QTest::newRow("smallest flag outside size mode is ignored") << "smallest=1;slider=4" << "AV1, Quality 4";
    QTest::newRow("advanced hevc") << "advanced=1;encoder=hevc_nvenc;rate=CRF_MANUAL;manual_q=28;max_height=720"
                                   << "Advanced HEVC, cq28-720p";
    QTest::newRow("advanced auto") << "advanced=1" << "Advanced auto";
    QTest::newRow("advanced svt, cbr, extra effort")
        << "advanced=1;encoder=svt_av1;rate=CBR;kbps=4000;extra=1" << "Advanced AV1, cbr4000k, Extra effort";
}

void TestJobs::settingsSummary()
{
    QFETCH(QString, edits);
    QTEST(settingsFrom(edits).settings_summary(), "expected");
}

void TestJobs::jobNameAndSavedBytes_data()
{
    QTest::addColumn<qint64>("original");
    QTest::addColumn<qint64>("result");
    QTest::addColumn<qint64>("saved");
    // Saved is the original size minus the result when the result is smaller. It is zero when the
    // result is larger and when either size is 0, that is, not known yet.
    QTest::newRow("smaller") << qint64(1000) << qint64(400) << qint64(600);
    QTest::newRow("result larger than source") << qint64(1000) << qint64(1500) << qint64(0);
    QTest::newRow("no result yet") << qint64(1000) << qint64(0) << qint64(0);
    QTest::newRow("source size unknown") << qint64(0) << qint64(400) << qint64(0);
}

void TestJobs::jobNameAndSavedBytes()
{
    QFETCH(qint64, original);
    QFETCH(qint64, result);
    FileJob job(QStringLiteral("/some/folder/holiday clip.mov"));
    job.original_size = original;
    job.new_size = result;
    // The name is the part after the last slash, spaces included.
    QCOMPARE(job.name(), QStringLiteral("holiday clip.mov"));
    QTEST(job.saved_bytes(), "saved");
}

void TestJobs::uniqueOutputPathNumbersTakenNames()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("clip.mov"));
    touch(src);
    // An empty output folder means the folder of the source.
    const QString first = unique_output_path(src, QString(), QStringLiteral("mp4"), QStringLiteral("_glonched-Q8"));
    QCOMPARE(first, dir.filePath(QStringLiteral("clip_glonched-Q8.mp4")));
    touch(first);
    const QString second = unique_output_path(src, QString(), QStringLiteral("mp4"), QStringLiteral("_glonched-Q8"));
    // Once the plain name exists, numbering starts at _2 and counts up past each taken name.
    QCOMPARE(second, dir.filePath(QStringLiteral("clip_glonched-Q8_2.mp4")));
    touch(second);
    QCOMPARE(unique_output_path(src, QString(), QStringLiteral("mp4"), QStringLiteral("_glonched-Q8")),
             dir.filePath(QStringLiteral("clip_glonched-Q8_3.mp4")));

    // Only the last extension goes; a percent sign in the name is not a placeholder.
    const QString odd = dir.filePath(QStringLiteral("a%1.b%2.mkv"));
    // Only ".mkv" goes; "a%1.b%2" stays as it is. The name must never pass through QString::arg,
    // which would fill in %1 and %2.
    touch(dir.filePath(QStringLiteral("a%1.b%2_x.webm")));
    QCOMPARE(unique_output_path(odd, QString(), QStringLiteral("webm"), QStringLiteral("_x")),
             dir.filePath(QStringLiteral("a%1.b%2_x_2.webm")));
}

void TestJobs::uniqueOutputPathUsesOutputFolder()
{
    QTemporaryDir srcDir;
    QTemporaryDir outDir;
    const QString src = srcDir.filePath(QStringLiteral("clip.mov"));
    // This file blocks the name only beside the source. The choice must look in the output folder,
    // so the plain name is still free.
    touch(srcDir.filePath(QStringLiteral("clip_s.mkv")));   // taken next to the source only
    QCOMPARE(unique_output_path(src, outDir.path(), QStringLiteral("mkv"), QStringLiteral("_s")),
             QDir(outDir.path()).filePath(QStringLiteral("clip_s.mkv")));
}

void TestJobs::reservedNamesAreNeverShared()
{
    // Eight runs choose a name for the same source at the same moment; each
    // gets its own, already created, and a dangling link is passed over.
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("clip.mov"));
    // Creates a symbolic link named clip_g.mp4 whose target does not exist.
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("nowhere/x")), dir.filePath(QStringLiteral("clip_g.mp4"))));
    QList<QFuture<QString>> runs;
    for (int i = 0; i < 8; ++i)
        runs << QtConcurrent::run([src] { return reserve_output_path(src, QString(), QStringLiteral("mp4"), QStringLiteral("_g")); });
    QSet<QString> names;
    for (QFuture<QString> &run : runs) {
        const QString name = run.result();
        // Each returned path is a real, empty file, created by the reservation itself.
        QVERIFY(QFileInfo(name).isFile());
        QCOMPARE(QFileInfo(name).size(), 0);
        names.insert(QFileInfo(name).fileName());
    }
    QSet<QString> expected;
    // The link takes the plain name, so eight reservations share _2 to _9, one each.
    for (int n = 2; n <= 9; ++n)
        expected.insert(QStringLiteral("clip_g_%1.mp4").arg(n));
    QCOMPARE(names, expected);
    // The reservations created nothing through the dangling link.
    QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("nowhere/x"))));
}

void TestJobs::reservingInAMissingFolderFails()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("clip.mov"));
    const QString missing = dir.filePath(QStringLiteral("gone"));
    try {
        reserve_output_path(src, missing, QStringLiteral("mkv"), QStringLiteral("_g"));
        // Reached only if the reservation returned instead of throwing duvudado::Failure.
        QFAIL("a name was reserved in a folder that does not exist");
    } catch (const duvudado::Failure &failure) {
        QVERIFY2(failure.message().startsWith(QStringLiteral("Could not create the output file ")),
                 qPrintable(failure.message()));
    }
}

// QFileInfo::exists follows links and is false for a dangling one, so the check for a taken name
// has to see the link itself.
void TestJobs::uniqueOutputPathTreatsDanglingLinkAsTaken()
{
    QTemporaryDir dir;
    const QString src = dir.filePath(QStringLiteral("clip.mov"));
    const QString elsewhere = dir.filePath(QStringLiteral("not-there/victim.txt"));
    QVERIFY(QFile::link(elsewhere, dir.filePath(QStringLiteral("clip_g.mp4"))));
    // The link holds the plain name, so numbering starts at _2.
    QCOMPARE(unique_output_path(src, QString(), QStringLiteral("mp4"), QStringLiteral("_g")),
             dir.filePath(QStringLiteral("clip_g_2.mp4")));
}

void TestJobs::replaceTarget_data()
{
    QTest::addColumn<QString>("src");
    QTest::addColumn<QString>("outDir");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("expected");
    // replace_target swaps the last extension for the container, or appends one when there is
    // none. A non-empty output folder takes the place of the source's folder.
    QTest::newRow("same folder") << "/v/clip.mov" << "" << "mp4" << "/v/clip.mp4";
    // Here the target is the source path itself.
    QTest::newRow("already that extension") << "/v/clip.mp4" << "" << "mp4" << "/v/clip.mp4";
    QTest::newRow("output folder") << "/v/clip.mov" << "/out" << "mkv" << "/out/clip.mkv";
    QTest::newRow("dots in the name") << "/v/my.trip.2019.avi" << "" << "webm" << "/v/my.trip.2019.webm";
    QTest::newRow("no extension") << "/v/clip" << "" << "mp4" << "/v/clip.mp4";
}

void TestJobs::replaceTarget()
{
    QFETCH(QString, src);
    QFETCH(QString, outDir);
    QFETCH(QString, container);
    QTEST(replace_target(src, outDir, container), "expected");
}

void TestJobs::humanSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    // Below 1024 the count is in bytes. KB are rounded to whole numbers: 1536 gives 2 KB, and MiB
    // - 1 gives 1024 KB. MB and larger units show one decimal.
    QTest::newRow("0") << qint64(0) << "0 B";
    QTest::newRow("1023") << qint64(1023) << "1023 B";
    QTest::newRow("1024") << qint64(1024) << "1 KB";
    QTest::newRow("1536") << qint64(1536) << "2 KB";
    QTest::newRow("just under a MB") << qint64(MiB - 1) << "1024 KB";
    QTest::newRow("1 MB") << MiB << "1.0 MB";
    QTest::newRow("1.5 GB") << GiB * 3 / 2 << "1.5 GB";
    QTest::newRow("1 TB") << GiB * 1024 << "1.0 TB";
    // TB is the largest unit: 2^51 bytes is 2048 TB rather than 2 of any larger unit.
    QTest::newRow("stops at TB") << GiB * 1024 * 2048 << "2048.0 TB";
}

void TestJobs::humanSize()
{
    QFETCH(qint64, bytes);
    QTEST(human_size(bytes), "expected");
}

void TestJobs::humanTargetSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("expected");
    // Target sizes drop a ".0", so 500 MB and 1 MB have no decimal, while 1.5 GB keeps one.
    QTest::newRow("500 MB") << 500 * MiB << "500 MB";
    QTest::newRow("1.5 GB") << GiB * 3 / 2 << "1.5 GB";
    QTest::newRow("1 MB") << MiB << "1 MB";
    QTest::newRow("1.5 KB") << qint64(1536) << "1.5 KB";
    QTest::newRow("bytes") << qint64(700) << "700 B";
    // 2 GiB + 1 byte rounds to 2.0 and prints as "2 GB".
    QTest::newRow("a byte over 2 GB") << 2 * GiB + 1 << "2 GB";
    // 250.3 * MiB is 262458572.8, truncated to 262458572 bytes, which still prints as 250.3 MB.
    QTest::newRow("250.3 MB") << qint64(250.3 * MiB) << "250.3 MB";
}

void TestJobs::humanTargetSize()
{
    QFETCH(qint64, bytes);
    QTEST(human_target_size(bytes), "expected");
}

void TestJobs::sizeTextsIgnoreTheLocale()
{
    // A decimal comma would end up in output file names and the history. Qt's
    // default locale is always switched; the C library's only where the machine
    // has a locale with a decimal comma.
    const QByteArray previous = std::setlocale(LC_NUMERIC, nullptr);
    // Takes the first of these names the machine accepts. If none is installed, the C library
    // keeps its current numeric locale.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name))
            break;
    }
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QString size = human_size(GiB * 3 / 2);
    const QString target = human_target_size(GiB * 3 / 2);
    // Both locales are restored before comparing. A failing QCOMPARE returns at once and would
    // otherwise leave them switched for the rest of the run.
    std::setlocale(LC_NUMERIC, previous.constData());
    QLocale::setDefault(QLocale::c());
    QCOMPARE(size, QStringLiteral("1.5 GB"));
    QCOMPARE(target, QStringLiteral("1.5 GB"));
}

// Generates a main that runs TestJobs with a QCoreApplication and no GUI.
QTEST_GUILESS_MAIN(TestJobs)
#include "tst_jobs.moc"
