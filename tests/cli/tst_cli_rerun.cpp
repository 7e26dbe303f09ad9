#include "duvudado/engine/history.h"

#include "testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// Running `duvudado` again over what it already did: the outputs beside the
// sources are not taken as new sources, every source done before is reported
// as already done and left alone, and the lifetime totals do not grow. Also
// the analysis cache shared by two homes.
class TestCliRerun : public QObject
{
    Q_OBJECT

private:
    struct Run
    {
        int code = -1;
        QList<QJsonObject> events;
        QByteArray err;
    };

    static Run run(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment())
    {
        const testkit::ProgramRun ran =
            testkit::runToEnd(QStringLiteral(DUVUDADO_CLI_PROGRAM), QStringList{"--json"} + args, env, 300000);
        Run r;
        r.code = ran.code;
        r.err = ran.err;
        for (const QByteArray &line : ran.out.split('\n'))
            if (!line.isEmpty())
                r.events.append(QJsonDocument::fromJson(line).object());
        return r;
    }

    static QList<QJsonObject> ofKind(const QList<QJsonObject> &events, const QString &kind)
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events)
            if (e.value("event").toString() == kind)
                out.append(e);
        return out;
    }

    // Every file of the folder (below it too) with a digest of its content.
    static QMap<QString, QByteArray> snapshot(const QString &dir)
    {
        QMap<QString, QByteArray> files;
        const QDir root(dir);
        for (const QString &name : root.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            QFile f(root.filePath(name));
            if (f.open(QIODevice::ReadOnly))
                files.insert(name, QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256));
        }
        return files;
    }

    static qint64 storedTotalFiles()
    {
        QSettings store(qEnvironmentVariable("XDG_CONFIG_HOME") + "/VazudUduzedar/VazudUduzedar.conf",
                        QSettings::IniFormat);
        return store.value("stats/total_files").toLongLong();
    }

    // Lossless clips, several times the size of what the encoder makes.
    static QString clip(const QString &rate)
    {
        testkit::ClipSpec spec;
        spec.width = 160;
        spec.height = 90;
        spec.seconds = 1.0;
        spec.rate = rate;
        spec.videoCodec = QStringLiteral("ffv1");
        return testkit::makeClip(spec);
    }

    static void fillFolder(const QString &dir, const QStringList &rates)
    {
        for (qsizetype i = 0; i < rates.size(); ++i)
            QVERIFY(QFile::copy(clip(rates[i]), dir + QStringLiteral("/clip%1.mkv").arg(i + 1)));
    }

    // One pass over the folder: one run, or one run per shard as a job array.
    static QList<Run> pass(const QStringList &args, int shards)
    {
        QList<Run> runs;
        if (shards == 0)
            return {run(args)};
        for (int k = 1; k <= shards; ++k)
            runs.append(run(QStringList{"--shard", QStringLiteral("%1/%2").arg(k).arg(shards)} + args));
        return runs;
    }

    static QList<QJsonObject> allEvents(const QList<Run> &runs, const QString &kind)
    {
        QList<QJsonObject> out;
        for (const Run &r : runs)
            out += ofKind(r.events, kind);
        return out;
    }

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // A quality run as a person starts it; and, with a fixed quality that
    // needs no analysis (quicker), a job array of two shards.
    void secondRunDoesNothing_data()
    {
        QTest::addColumn<QStringList>("settings");
        QTest::addColumn<QString>("ending");
        QTest::addColumn<int>("shards");
        QTest::newRow("one run") << QStringList{"-q", "3"} << "_glonched-Q3" << 0;
        QTest::newRow("a job array submitted again")
            << QStringList{"--encoder", "hevc_x265", "--cq", "30"} << "_glonched-hevc-cq30" << 2;
    }
    void secondRunDoesNothing()
    {
        QFETCH(QStringList, settings);
        QFETCH(QString, ending);
        QFETCH(int, shards);
        QTemporaryDir folder;
        fillFolder(folder.path(), {"24000/1001", "25"});
        const QStringList args = settings + QStringList{"--small-saving", "keep", folder.path()};

        const QList<Run> first = pass(args, shards);
        for (const Run &r : first)
            QVERIFY2(r.code == 0, r.err.constData());
        const QList<QJsonObject> made = allEvents(first, "file_done");
        QCOMPARE(made.size(), 2);
        const QMap<QString, QByteArray> after = snapshot(folder.path());
        QCOMPARE(after.keys(),
                 (QStringList{"clip1.mkv", "clip1" + ending + ".mp4", "clip2.mkv", "clip2" + ending + ".mp4"}));
        const qint64 files = storedTotalFiles();
        const duvudado::history::Totals totals = duvudado::history::totals();

        const QList<Run> second = pass(args, shards);
        QMap<QString, QString> reported; // source -> output
        int alreadyDone = 0;
        for (const Run &r : second) {
            QVERIFY2(r.code == 0, r.err.constData());
            for (const QJsonObject &status : ofKind(r.events, "status")) {
                QCOMPARE(status.value("status").toString(), QStringLiteral("ALREADY_DONE"));
                reported.insert(status.value("path").toString(), status.value("output").toString());
            }
            const QJsonObject last = r.events.constLast();
            QCOMPARE(last.value("event").toString(), QStringLiteral("all_done"));
            QCOMPARE(last.value("done").toInt(), 0);
            alreadyDone += last.value("already_done").toInt();
        }
        QCOMPARE(alreadyDone, 2);
        QVERIFY(allEvents(second, "phase").isEmpty()); // no work at all
        for (const QJsonObject &done : made)
            QCOMPARE(reported.value(done.value("path").toString()), done.value("output").toString());
        QCOMPARE(reported.size(), 2);

        QCOMPARE(snapshot(folder.path()), after);
        QCOMPARE(storedTotalFiles(), files);
        QCOMPARE(duvudado::history::totals().files, totals.files);

        // On the terminal, such a run reads as done, not as a failure.
        if (shards == 0) {
            const testkit::ProgramRun human = testkit::runToEnd(QStringLiteral(DUVUDADO_CLI_PROGRAM), args,
                                                                QProcessEnvironment::systemEnvironment(), 300000);
            QCOMPARE(human.code, 0);
            QVERIFY2(human.out.contains("All 2 videos were already done"), human.out.constData());
            QVERIFY2(!human.out.contains("no videos were glonched"), human.out.constData());
        }
        // A dry run says the same before anything runs: which files are
        // done (with their outputs) and which would run, and how many.
        QVERIFY(QFile::copy(folder.path() + "/clip1.mkv", folder.path() + "/clip3.mkv"));
        const Run dry = run(QStringList{"--dry-run"} + args);
        QCOMPARE(dry.code, 0);
        QCOMPARE(dry.events.size(), 1);
        const QJsonArray already = dry.events[0].value("already_done").toArray();
        QCOMPARE(already.size(), 2);
        for (const QJsonValue &v : already)
            QCOMPARE(v.toObject().value("output").toString(), reported.value(v.toObject().value("path").toString()));
        QCOMPARE(dry.events[0].value("to_run").toArray(), QJsonArray{folder.path() + "/clip3.mkv"});
        QCOMPARE(dry.events[0].value("files").toArray().size(), 3);
        const testkit::ProgramRun human = testkit::runToEnd(QStringLiteral(DUVUDADO_CLI_PROGRAM),
                                                            QStringList{"--dry-run"} + args,
                                                            QProcessEnvironment::systemEnvironment(), 60000);
        QVERIFY(human.out.contains("Already done (2), left alone (use --force to redo):\n"));
        QVERIFY(human.out.contains("Would run (1):\n  " + (folder.path() + "/clip3.mkv\n").toUtf8()));
        QFile::remove(folder.path() + "/clip3.mkv");
    }

    // --force does the work again, beside the first output, but the source
    // stays one source in the lifetime totals.
    void forceRedoesWithoutCountingTwice()
    {
        QTemporaryDir folder;
        fillFolder(folder.path(), {"30000/1001"});
        const QStringList args{"--encoder", "hevc_x265", "--cq", "34", "--small-saving", "keep", folder.path()};
        QCOMPARE(run(args).code, 0);
        const qint64 files = storedTotalFiles();
        const qint64 historyFiles = duvudado::history::totals().files;
        const qsizetype entries = duvudado::history::entries().size();

        const Run forced = run(QStringList{"--force"} + args);
        QVERIFY2(forced.code == 0, forced.err.constData());
        QCOMPARE(ofKind(forced.events, "file_done").size(), 1);
        QCOMPARE(forced.events.constLast().value("already_done").toInt(), 0);
        QCOMPARE(snapshot(folder.path()).keys(),
                 (QStringList{"clip1.mkv", "clip1_glonched-hevc-cq34.mp4", "clip1_glonched-hevc-cq34_2.mp4"}));
        QCOMPARE(storedTotalFiles(), files);
        QCOMPARE(duvudado::history::totals().files, historyFiles);
        QCOMPARE(duvudado::history::entries().size(), entries + 1); // the redo is in the history
    }

    // Two users (or two machines) with homes of their own share one cache
    // folder, one by the environment variable, one by the option: what the
    // first finished, the second knows as done; what it measured, the
    // second reads.
    void twoHomesShareOneCache()
    {
        QTemporaryDir shared;
        QTemporaryDir out;
        const QString source = clip("25");
        const auto home = [](const QTemporaryDir &dir) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("HOME", dir.path());
            env.insert("XDG_CONFIG_HOME", dir.path() + "/.config");
            env.insert("XDG_DATA_HOME", dir.path() + "/.local/share");
            env.insert("XDG_CACHE_HOME", dir.path() + "/.cache");
            return env;
        };
        const auto cacheHits = [](const Run &r) {
            int hits = 0;
            for (const QJsonObject &log : ofKind(r.events, "log"))
                hits += log.value("text").toString().startsWith("ladder cache hit") ? 1 : 0;
            return hits;
        };

        QTemporaryDir homeA;
        QProcessEnvironment envA = home(homeA);
        envA.insert("DUVUDADO_CACHE_DIR", shared.path());
        const Run first = run({"-v", "-q", "5", "-o", out.path() + "/a", source}, envA);
        QVERIFY2(first.code == 0, first.err.constData());
        QCOMPARE(cacheHits(first), 0);

        QVERIFY(QFileInfo(shared.path() + "/store").isDir());
        const QList<QJsonObject> made = ofKind(first.events, "file_done");
        QCOMPARE(made.size(), 1);

        // The second home, the same run: the first home's output is there,
        // so the file is already done, with no work at all.
        QTemporaryDir homeB;
        const Run again = run({"-q", "5", "--cache-dir", shared.path(), "-o", out.path() + "/a", source}, home(homeB));
        QVERIFY2(again.code == 0, again.err.constData());
        const QList<QJsonObject> statuses = ofKind(again.events, "status");
        QCOMPARE(statuses.size(), 1);
        QCOMPARE(statuses[0].value("status").toString(), QStringLiteral("ALREADY_DONE"));
        QCOMPARE(statuses[0].value("output").toString(), made[0].value("output").toString());
        QVERIFY(ofKind(again.events, "phase").isEmpty());
        QCOMPARE(again.events.constLast().value("already_done").toInt(), 1);

        // Another output folder is another run: the measured ladder is read.
        const Run second = run({"-v", "-q", "5", "--cache-dir", shared.path(), "-o", out.path() + "/b", source},
                               home(homeB));
        QVERIFY2(second.code == 0, second.err.constData());
        QCOMPARE(cacheHits(second), 1);

        // Only the cache is shared: each home keeps its own history.
        for (const QTemporaryDir *dir : {&homeA, &homeB}) {
            QVERIFY(!QFileInfo::exists(dir->path() + "/.config/VazudUduzedar/store"));
            QVERIFY(QFileInfo::exists(dir->path() + "/.config/VazudUduzedar/history.jsonl"));
        }
    }
};

QTEST_GUILESS_MAIN(TestCliRerun)
#include "tst_cli_rerun.moc"
