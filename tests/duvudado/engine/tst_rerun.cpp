// Whether an earlier run already made the output a run would make: decided
// from the store's records and the files on disk, never from names alone,
// and without reading a file the store saw unchanged.

#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/rerun.h"
#include "duvudado/engine/store.h"

#include "testkit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace duvudado;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// Sets a file's time back, as for a file that has sat in a library.
void age(const QString &path, int seconds = 3600)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)
        || !f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime))
        qFatal("cannot age %s", qPrintable(path));
}

// What the worker records once the output of `source` is kept; the source's
// key read (and the source seen) before the output was made.
bool recordDone(const QString &source, const QString &sourceKey, const QString &output, const jobs::JobSettings &s)
{
    rerun::FinishedFile done;
    done.source = source;
    done.source_key = sourceKey;
    done.source_stat = store::file_stat(source);
    done.source_read_at_ns = store::now_ns();
    done.output = output;
    done.output_key = cache::file_key(output);
    done.settings_key = jobs::output_settings_key(s);
    return rerun::record_done(done);
}

// Bytes this process has read through system calls so far; absent off Linux.
std::optional<qint64> bytesRead()
{
    QFile io(QStringLiteral("/proc/self/io"));
    if (!io.open(QIODevice::ReadOnly))
        return std::nullopt;
    for (const QByteArray &line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return std::nullopt;
}

} // namespace

class TestRerun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // A store of its own for each case, as a new cache folder would be.
    void init()
    {
        m_cache = std::make_unique<QTemporaryDir>();
        QVERIFY(cache::set_cache_dir(m_cache->path()));
    }
    void cleanup() { cache::set_cache_dir(QString()); }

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
        QTest::newRow("output touched, same content") << "touch output" << true << true;
        QTest::newRow("new content under the old name") << "rewrite source" << false << false;
        QTest::newRow("source touched, same content") << "touch source" << true << true;
        QTest::newRow("source renamed") << "rename source" << false << false;
        QTest::newRow("another level") << "level 4" << false << false;
        QTest::newRow("same level, other small-saving rule") << "keep small" << true << true;
        QTest::newRow("another output folder") << "output folder" << false << true;
        QTest::newRow("another home sharing the folder") << "other home" << true << true;
        QTest::newRow("the store cleared") << "clear" << false << false;
    }
    void decide()
    {
        QFETCH(QString, change);
        QFETCH(bool, done);
        QFETCH(bool, counted);
        QTemporaryDir dir;
        QString source = dir.filePath("clip.mkv");
        const QString output = dir.filePath("clip_glonched-Q3.mp4");
        writeFile(source, QByteArray(5000, 's'));
        age(source);
        writeFile(output, QByteArray(1200, 'o'));
        jobs::JobSettings s;
        s.slider = 3;
        QVERIFY(!recordDone(source, cache::file_key(source), output, s));

        if (change == "delete output") {
            QFile::remove(output);
        } else if (change == "rewrite output") {
            writeFile(output, QByteArray(1200, 'x'));
        } else if (change == "grow output") {
            writeFile(output, QByteArray(1300, 'o'));
        } else if (change == "touch output") {
            age(output, 7200);
        } else if (change == "rewrite source") {
            writeFile(source, QByteArray(5000, 't'));
        } else if (change == "touch source") {
            writeFile(source, QByteArray(5000, 's'));
        } else if (change == "rename source") {
            QVERIFY(QFile::rename(source, dir.filePath("renamed.mkv")));
            source = dir.filePath("renamed.mkv");
        } else if (change == "level 4") {
            s.slider = 4;
        } else if (change == "keep small") {
            s.small_saving_action = jobs::SmallSavingAction::KEEP;
        } else if (change == "output folder") {
            s.output_dir = dir.filePath("elsewhere");
        } else if (change == "other home") {
            qputenv("XDG_CONFIG_HOME", (dir.path() + "/other-home").toUtf8());
        } else if (change == "clear") {
            QCOMPARE(cache::clear_all().done, 1);
        }
        const QByteArray home = testkit::isolatedHome().toUtf8() + "/.config";
        const auto restore = qScopeGuard([home] { qputenv("XDG_CONFIG_HOME", home); });

        const rerun::Decision d = rerun::already_done(source, s);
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
        const std::optional<store::FileStat> seen = store::file_stat(original);
        writeFile(original, QByteArray(1200, 'o')); // the output took its place
        jobs::JobSettings s;
        s.replace_original = true;
        rerun::FinishedFile finished{original, originalKey, seen, store::now_ns(), original,
                                     cache::file_key(original), jobs::output_settings_key(s)};
        QVERIFY(!rerun::record_done(finished));
        const rerun::Decision d = rerun::already_done(original, s);
        QVERIFY(d.done_output);
        QCOMPARE(*d.done_output, QFileInfo(original).absoluteFilePath());

        // Without Replace mode it is a different run.
        s.replace_original = false;
        QVERIFY(!rerun::already_done(original, s).done_output);
        // The same source finished again (a forced redo) was counted before.
        s.replace_original = true;
        QVERIFY(rerun::record_done(finished));
    }

    // The issue this store mends: the history keeps its newest 5000 entries,
    // and a file finished before 5001 later ones is still known as done.
    void stillDoneAfter5001LaterFiles()
    {
        QTemporaryDir dir;
        const QString source = dir.filePath("first.mkv");
        const QString output = dir.filePath("first_glonched-Q5.mp4");
        writeFile(source, QByteArray(3000, 'f'));
        writeFile(output, QByteArray(900, 'o'));
        jobs::JobSettings s;
        recordDone(source, cache::file_key(source), output, s);
        history::record({{QStringLiteral("name"), QStringLiteral("first.mkv")}, {QStringLiteral("status"), QStringLiteral("done")}});
        // A batch of 5001 unreadable files after it.
        for (int i = 0; i < history::MAX_ENTRIES + 1; ++i)
            history::record({{QStringLiteral("name"), QStringLiteral("broken%1.mp4").arg(i)},
                             {QStringLiteral("status"), QStringLiteral("error")}});
        const QList<QJsonObject> kept = history::entries();
        QCOMPARE(kept.size(), history::MAX_ENTRIES);
        QCOMPARE(kept.last().value("name").toString(), QStringLiteral("broken1.mp4"));

        const rerun::Decision d = rerun::already_done(source, s);
        QVERIFY(d.done_output);
        QCOMPARE(*d.done_output, QFileInfo(output).absoluteFilePath());
        history::clear();
    }

    // A file the store saw unchanged is known without reading it; a file
    // it never saw under these settings costs one lookup; a changed time
    // means reading it, as before.
    void unchangedFileIsNotRead()
    {
        if (!bytesRead())
            QSKIP("needs /proc/self/io");
        QTemporaryDir dir;
        const QString source = dir.filePath("big.mkv");
        const QString output = dir.filePath("big_glonched-Q5.mp4");
        QByteArray content(9 * 1048576, 'b');
        content[100] = 'x';
        writeFile(source, content);
        writeFile(output, QByteArray(70000, 'o'));
        age(source);
        jobs::JobSettings s;
        recordDone(source, cache::file_key(source), output, s);

        qint64 before = *bytesRead();
        QVERIFY(rerun::already_done(source, s).done_output);
        QVERIFY2(*bytesRead() - before < 65536, qPrintable(QString::number(*bytesRead() - before)));

        const QString stranger = dir.filePath("stranger.mkv");
        writeFile(stranger, content);
        before = *bytesRead();
        QVERIFY(!rerun::already_done(stranger, s).done_output);
        QVERIFY(*bytesRead() - before < 65536);

        age(source, 7200); // another time: read again, still the same content
        before = *bytesRead();
        QVERIFY(rerun::already_done(source, s).done_output);
        QVERIFY(*bytesRead() - before >= 2 * cache::CHUNK);
    }

    // Entries of the history a version before the store wrote are carried
    // into the store once, so what was done then is still done.
    void historyOfAnEarlierVersionIsCarriedOver_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<bool>("done");
        QTest::newRow("done, with the keys") << "keyed" << true;
        QTest::newRow("done, from before the keys") << "old" << false;
        QTest::newRow("skipped") << "skipped" << false;
    }
    void historyOfAnEarlierVersionIsCarriedOver()
    {
        QFETCH(QString, entry);
        QFETCH(bool, done);
        QTemporaryDir dir;
        const QString source = dir.filePath("clip.mkv");
        const QString output = dir.filePath("clip_glonched-Q3.mp4");
        writeFile(source, QByteArray(5000, 's'));
        writeFile(output, QByteArray(1200, 'o'));
        jobs::JobSettings s;
        s.slider = 3;
        history::Entry e{{QStringLiteral("name"), QStringLiteral("clip.mkv")},
                         {QStringLiteral("original_bytes"), 5000},
                         {QStringLiteral("status"), entry == "skipped" ? QStringLiteral("skipped") : QStringLiteral("done")}};
        if (entry != "old") {
            e.append({history::SOURCE_KEY, cache::file_key(source)});
            e.append({history::SETTINGS_KEY, jobs::output_settings_key(s)});
            e.append({history::OUTPUT_NAME, QStringLiteral("clip_glonched-Q3.mp4")});
            e.append({history::OUTPUT_BYTES, 1200});
            e.append({history::OUTPUT_KEY, cache::file_key(output)});
        }
        history::record(e);
        const auto forget = qScopeGuard([] { history::clear(); });
        QCOMPARE(rerun::already_done(source, s).done_output.has_value(), done);
        QCOMPARE(store::count().done, done ? 1 : 0);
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

private:
    std::unique_ptr<QTemporaryDir> m_cache;
};

QTEST_GUILESS_MAIN(TestRerun)
#include "tst_rerun.moc"
