// Whether an earlier run already made the output a run would make: decided
// from history entries and the files on disk, never from names alone.

#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/rerun.h"

#include "testkit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace duvudado;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A history entry as the worker records a kept output.
QJsonObject doneEntry(const QString &source, const QString &output, const jobs::JobSettings &s,
                      const QString &sourceKey)
{
    return {{"name", QFileInfo(source).fileName()},
            {"status", "done"},
            {history::SOURCE_KEY, sourceKey},
            {history::SETTINGS_KEY, jobs::output_settings_key(s)},
            {history::OUTPUT_NAME, QFileInfo(output).fileName()},
            {history::OUTPUT_BYTES, QFileInfo(output).size()},
            {history::OUTPUT_KEY, cache::file_key(output)}};
}

} // namespace

class TestRerun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // Each row changes one thing after a run made clip_glonched-Q3.mp4 from
    // clip.mkv, then asks about clip.mkv again.
    void decide_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("done");
        QTest::addColumn<bool>("counted");
        QTest::newRow("nothing") << "" << true << true;
        QTest::newRow("output deleted") << "delete output" << false << true;
        QTest::newRow("output rewritten, same size") << "rewrite output" << false << true;
        QTest::newRow("output grew") << "grow output" << false << true;
        QTest::newRow("new content under the old name") << "rewrite source" << false << false;
        QTest::newRow("another level") << "level 4" << false << false;
        QTest::newRow("same level, other small-saving rule") << "keep small" << true << true;
        QTest::newRow("another output folder") << "output folder" << false << true;
        QTest::newRow("entry of an older history") << "old entry" << false << false;
        QTest::newRow("entry of a skipped file") << "skipped entry" << false << false;
    }
    void decide()
    {
        QFETCH(QString, change);
        QFETCH(bool, done);
        QFETCH(bool, counted);
        QTemporaryDir dir;
        const QString source = dir.filePath("clip.mkv");
        const QString output = dir.filePath("clip_glonched-Q3.mp4");
        writeFile(source, QByteArray(5000, 's'));
        writeFile(output, QByteArray(1200, 'o'));
        jobs::JobSettings s;
        s.slider = 3;
        QJsonObject entry = doneEntry(source, output, s, cache::file_key(source));

        if (change == "delete output")
            QFile::remove(output);
        else if (change == "rewrite output")
            writeFile(output, QByteArray(1200, 'x'));
        else if (change == "grow output")
            writeFile(output, QByteArray(1300, 'o'));
        else if (change == "rewrite source")
            writeFile(source, QByteArray(5000, 't'));
        else if (change == "level 4")
            s.slider = 4;
        else if (change == "keep small")
            s.small_saving_action = jobs::SmallSavingAction::KEEP;
        else if (change == "output folder")
            s.output_dir = dir.filePath("elsewhere");
        else if (change == "old entry")
            for (const QString &key : {history::SOURCE_KEY, history::SETTINGS_KEY, history::OUTPUT_NAME,
                                       history::OUTPUT_BYTES, history::OUTPUT_KEY})
                entry.remove(key);
        else if (change == "skipped entry")
            entry.insert("status", "skipped");

        const rerun::Decision d = rerun::DoneIndex({entry}).decide(source, s);
        QCOMPARE(d.done_output.has_value(), done);
        if (done)
            QCOMPARE(*d.done_output, QFileInfo(output).absoluteFilePath());
        QCOMPARE(d.counted_before, counted);
    }

    // After Replace mode the output holds the original's name: the file
    // found there is itself the recorded output, and is done.
    void replacedOriginalIsDone()
    {
        QTemporaryDir dir;
        const QString original = dir.filePath("clip.mp4");
        writeFile(original, QByteArray(5000, 's'));
        const QString originalKey = cache::file_key(original);
        writeFile(original, QByteArray(1200, 'o')); // the output took its place
        jobs::JobSettings s;
        s.replace_original = true;
        const rerun::DoneIndex index({doneEntry(original, original, s, originalKey)});
        const rerun::Decision d = index.decide(original, s);
        QVERIFY(d.done_output);
        QCOMPARE(*d.done_output, QFileInfo(original).absoluteFilePath());

        // Without Replace mode it is a different run.
        s.replace_original = false;
        QVERIFY(!index.decide(original, s).done_output);
    }

    void ownOutputsAreNotSources_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("own");
        QTest::newRow("source") << "holiday.mkv" << false;
        QTest::newRow("this run's output") << "holiday_glonched-Q3.mp4" << true;
        QTest::newRow("numbered output") << "holiday_glonched-Q3_2.mp4" << true;
        QTest::newRow("own ending without _glonched") << "holiday-small-Q5.mkv" << true;
        QTest::newRow("own ending at another level") << "holiday-small-Q9+.mp4" << true;
        QTest::newRow("Replace mode's temporary file") << "holiday.glonching-tmp.mp4" << true;
    }
    void ownOutputsAreNotSources()
    {
        QFETCH(QString, name);
        QFETCH(bool, own);
        jobs::JobSettings s;
        s.simple_suffix = "-small-Q{Q}";
        s.slider = 5;
        const QStringList suffixes = rerun::output_suffixes(s);
        QCOMPARE(rerun::is_own_output("/videos/" + name, suffixes), own);
        QCOMPARE(rerun::without_own_outputs({"/videos/" + name}, suffixes).isEmpty(), own);
    }

    // The settings key changes with what shapes the output, and only with it.
    void settingsKey_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("same");
        QTest::newRow("small-saving rule") << "small" << true;
        QTest::newRow("output folder") << "folder" << true;
        QTest::newRow("level") << "level" << false;
        QTest::newRow("format") << "format" << false;
        QTest::newRow("extra effort") << "extra" << false;
        QTest::newRow("size target") << "size" << false;
        QTest::newRow("replace") << "replace" << false;
        QTest::newRow("advanced panel, unused in a simple run") << "unused advanced" << true;
        QTest::newRow("advanced run") << "advanced" << false;
    }
    void settingsKey()
    {
        QFETCH(QString, change);
        QFETCH(bool, same);
        const jobs::JobSettings base;
        jobs::JobSettings s;
        if (change == "small")
            s.small_saving_action = jobs::SmallSavingAction::SKIP;
        else if (change == "folder")
            s.output_dir = "/elsewhere";
        else if (change == "level")
            s.slider = 7;
        else if (change == "format")
            s.output_format = jobs::OutputFormat::HEVC;
        else if (change == "extra")
            s.extra_effort = true;
        else if (change == "size") {
            s.size_target_mode = true;
            s.target_size_bytes = 100 * 1048576;
        } else if (change == "replace")
            s.replace_original = true;
        else if (change == "unused advanced")
            s.manual_q = 22;
        else if (change == "advanced")
            s.advanced = true;
        QCOMPARE(jobs::output_settings_key(s) == jobs::output_settings_key(base), same);
    }
};

QTEST_GUILESS_MAIN(TestRerun)
#include "tst_rerun.moc"
