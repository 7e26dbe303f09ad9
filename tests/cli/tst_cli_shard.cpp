#include "testkit.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

// One library split between several runs of the real `duvudado`, as a batch
// scheduler starts them: the split seen through --dry-run, the shard taken
// from a scheduler's variables, and two runs sharing one output folder.
class TestCliShard : public QObject
{
    Q_OBJECT

private:
    using Run = testkit::ProgramRun;

    QString m_program;

    static QString program()
    {
        return QStringLiteral(DUVUDADO_CLI_PROGRAM);
    }

    // `environment`: "NAME=value" entries added to this process's own.
    static QProcessEnvironment environmentWith(const QStringList &environment)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &pair : environment)
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));
        return env;
    }

    Run run(const QStringList &args, const QStringList &environment = {})
    {
        return testkit::runToEnd(m_program, args, environmentWith(environment), 60000);
    }

    static QList<QJsonObject> jsonLines(const QByteArray &out)
    {
        QList<QJsonObject> events;
        for (const QByteArray &line : out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonDocument doc = QJsonDocument::fromJson(line);
            if (!doc.isObject()) {
                qWarning() << "not a JSON object line:" << line;
                return {};
            }
            events.append(doc.object());
        }
        return events;
    }

    static QList<QJsonObject> ofKind(const QList<QJsonObject> &events, const QString &kind)
    {
        QList<QJsonObject> out;
        for (const QJsonObject &e : events)
            if (e.value(QStringLiteral("event")).toString() == kind)
                out.append(e);
        return out;
    }

    // Empty files with video names are enough for a listing: only unknown
    // extensions are probed.
    static bool touch(const QString &path)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        return f.open(QIODevice::WriteOnly);
    }

    // Relative paths of the library used by the listings; every shard of
    // three gets some of them.
    static QStringList library()
    {
        return {"a.mp4",           "b.mkv",           "Trips/2019/c.mov", "Trips/2019/d.mp4",
                "Trips/e.webm",    "Birthdays/f.mp4", "Birthdays/g.mp4",  "h.avi",
                "i.mts",           "Zoo/j.mp4",       "Zoo/k.mp4",        "l.m4v"};
    }

    // The files of one dry run, relative to `root`.
    QStringList listed(const QString &root, const QStringList &options,
                       const QStringList &environment = {}, QJsonObject *shard = nullptr)
    {
        const Run r = run(QStringList{"--dry-run", "--json"} + options + QStringList{root},
                          environment);
        if (r.code != 0) {
            qWarning() << r.code << r.err;
            return {QStringLiteral("<failed>")};
        }
        const QList<QJsonObject> events = jsonLines(r.out);
        if (events.size() != 1)
            return {QStringLiteral("<not one line>")};
        if (shard)
            *shard = events[0].value("shard").toObject();
        QStringList files;
        for (const QJsonValue &v : events[0].value("files").toArray())
            files.append(QDir(root).relativeFilePath(v.toString()));
        return files;
    }

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        m_program = program();
        QVERIFY2(QFileInfo(m_program).isExecutable(),
                 qPrintable(QStringLiteral("build the duvudado target first: ") + m_program));
    }

    // The same library under two mount points: each shard lists the same
    // files under both, and the three shards together list the library once.
    void dryRunSplitsALibrary()
    {
        QTemporaryDir dir;
        const QStringList mounts{dir.path() + "/mnt/nas/library", dir.path() + "/media/share/library"};
        for (const QString &mount : mounts)
            for (const QString &file : library())
                QVERIFY(touch(mount + QLatin1Char('/') + file));

        QList<QStringList> shards;
        for (int k = 1; k <= 3; ++k) {
            QJsonObject shard;
            const QStringList files = listed(mounts[0], {"--shard", QStringLiteral("%1/3").arg(k)}, {}, &shard);
            QVERIFY2(!files.isEmpty(), qPrintable(QStringLiteral("shard %1 is empty").arg(k)));
            QCOMPARE(shard.value("index").toInt(), k);
            QCOMPARE(shard.value("count").toInt(), 3);
            QCOMPARE(shard.value("source").toString(), QStringLiteral("--shard"));
            QCOMPARE(shard.value("taken").toInt(), files.size());
            QCOMPARE(shard.value("found").toInt(), library().size());
            QCOMPARE(listed(mounts[1], {"--shard", QStringLiteral("%1/3").arg(k)}), files);
            shards.append(files);
        }
        QStringList all;
        for (const QStringList &files : std::as_const(shards))
            all += files;
        QCOMPARE(QSet<QString>(all.cbegin(), all.cend()).size(), all.size());
        const QStringList whole = library();
        QCOMPARE(QSet<QString>(all.cbegin(), all.cend()), QSet<QString>(whole.cbegin(), whole.cend()));

        // Without a shard: the whole library, and no shard in the listing.
        QJsonObject none;
        QCOMPARE(listed(mounts[0], {}, {}, &none).size(), library().size());
        QVERIFY(none.isEmpty());

        // For a person, the shard comes first.
        const Run human = run({"--dry-run", "--shard", "2/3", mounts[0]});
        QCOMPARE(human.code, 0);
        QCOMPARE(QString::fromUtf8(human.out).section('\n', 0, 0),
                 QStringLiteral("Shard 2/3, from --shard 2/3: %1 of the 12 videos found.")
                     .arg(shards[1].size()));
    }

    // A scheduler's task variables choose the same shard as --shard would.
    void shardFromScheduler_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("sameAs");
        QTest::addColumn<QString>("source");
        QTest::newRow("Slurm array 0-2") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=3",
                           "SLURM_ARRAY_TASK_MIN=0", "SLURM_ARRAY_TASK_MAX=2"}
            << "2/3" << "SLURM_ARRAY_TASK_ID";
        QTest::newRow("Slurm array 1-3") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=3",
                           "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_MAX=3"}
            << "1/3" << "SLURM_ARRAY_TASK_ID";
        QTest::newRow("Kubernetes Indexed Job") << QStringList{"--shard-count", "3"}
            << QStringList{"JOB_COMPLETION_INDEX=2"} << "3/3" << "JOB_COMPLETION_INDEX";
        QTest::newRow("--shard 1/1 takes everything") << QStringList{"--shard", "1/1"}
            << QStringList{"JOB_COMPLETION_INDEX=2"} << "1/1" << "--shard";
    }
    void shardFromScheduler()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, environment);
        QFETCH(QString, sameAs);
        QFETCH(QString, source);
        QTemporaryDir dir;
        for (const QString &file : library())
            QVERIFY(touch(dir.path() + QLatin1Char('/') + file));
        QJsonObject shard;
        const QStringList files = listed(dir.path(), options, environment, &shard);
        QCOMPARE(files, listed(dir.path(), {"--shard", sameAs}));
        QCOMPARE(shard.value("source").toString(), source);
        QCOMPARE(QStringLiteral("%1/%2").arg(shard.value("index").toInt()).arg(shard.value("count").toInt()),
                 sameAs);
    }

    // A task that cannot tell its shard stops before anything is done.
    void schedulerVariablesThatCannotBeRead()
    {
        QTemporaryDir dir;
        QVERIFY(touch(dir.path() + "/clip.mkv"));
        Run r = run({"--json", dir.path()}, {"JOB_COMPLETION_INDEX=1"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("--shard-count N"), r.err.constData());
        QVERIFY(r.out.isEmpty());
        r = run({"--json", dir.path()}, {"SLURM_ARRAY_TASK_ID=7", "SLURM_ARRAY_TASK_COUNT=3",
                                         "SLURM_ARRAY_TASK_MIN=1", "SLURM_ARRAY_TASK_MAX=9"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("evenly spaced"), r.err.constData());
        // A watched folder is never split, whatever the scheduler says.
        r = run({"--watch", dir.path(), "--shard", "1/2"});
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.contains("--shard cannot be combined with --watch"), r.err.constData());
    }

    // A shard that holds none of the videos is a run with nothing to do:
    // it says which shard it took first, and succeeds.
    void emptyShard_data()
    {
        QTest::addColumn<bool>("json");
        QTest::newRow("display") << false;
        QTest::newRow("json") << true;
    }
    void emptyShard()
    {
        QFETCH(bool, json);
        QTemporaryDir dir;
        QVERIFY(touch(dir.path() + "/clip.mkv")); // in shard 3 of 3
        const Run r = run(json ? QStringList{"--json", "--shard", "1/3", dir.path()}
                               : QStringList{"--shard", "1/3", dir.path()});
        QCOMPARE(r.code, 0);
        if (!json) {
            const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.value(0), QStringLiteral("Shard 1/3, from --shard 1/3: 0 of the 1 videos found."));
            QVERIFY2(r.out.contains("No video of this shard"), r.out.constData());
            return;
        }
        const QList<QJsonObject> events = jsonLines(r.out);
        QCOMPARE(events.size(), 2);
        QCOMPARE(events[0].value("event").toString(), QStringLiteral("shard"));
        QCOMPARE(events[0].value("taken").toInt(), 0);
        QCOMPARE(events[0].value("found").toInt(), 1);
        QCOMPARE(events[1].value("event").toString(), QStringLiteral("all_done"));
        QCOMPARE(events[1].value("exit_code").toInt(), 0);
        QCOMPARE(events[1].value("done").toInt(), 0);
    }

    // Two runs of one library, each with its own home as on its own machine,
    // one told its shard by Slurm and one by Kubernetes, writing into one
    // output folder. All four files share a name, and the first file of each
    // shard is the same clip, so both runs look for a free output name at
    // the same moment: every file must still be done once, into a name of
    // its own.
    void twoRunsShareAnOutputFolder()
    {
        testkit::ClipSpec spec;
        spec.seconds = 1.0;
        spec.videoCodec = QStringLiteral("ffv1");
        spec.rate = QStringLiteral("24000/1001");
        const QString film = testkit::makeClip(spec);
        spec.rate = QStringLiteral("30000/1001");
        const QString video = testkit::makeClip(spec);

        QTemporaryDir dir;
        const QString lib = dir.path() + "/library";
        const QString out = dir.path() + "/shrunk";
        // day1 and day3 are shard 1 of 2, day2 and day4 shard 2.
        const QStringList sources{lib + "/day1/clip.mkv", lib + "/day2/clip.mkv",
                                  lib + "/day3/clip.mkv", lib + "/day4/clip.mkv"};
        for (int i = 0; i < sources.size(); ++i) {
            QVERIFY(QDir().mkpath(QFileInfo(sources[i]).absolutePath()));
            QVERIFY(QFile::copy(i < 2 ? film : video, sources[i]));
        }

        const QStringList quick{"--json", "--encoder", "svt_av1", "--cq", "50", "--effort", "fast",
                                "--container", "mkv", "-o", out};
        struct Task
        {
            QStringList options;
            QStringList environment;
            QString source;
            int index;
        };
        const QList<Task> tasks{
            {{}, {"SLURM_ARRAY_TASK_ID=0", "SLURM_ARRAY_TASK_COUNT=2", "SLURM_ARRAY_TASK_MIN=0",
                  "SLURM_ARRAY_TASK_MAX=1"}, "SLURM_ARRAY_TASK_ID", 1},
            {{"--shard-count", "2"}, {"JOB_COMPLETION_INDEX=1"}, "JOB_COMPLETION_INDEX", 2},
        };
        std::vector<std::unique_ptr<QProcess>> processes;
        std::vector<std::unique_ptr<QTemporaryDir>> ownHomes;
        for (const Task &task : tasks) {
            ownHomes.push_back(std::make_unique<QTemporaryDir>());
            const QString home = ownHomes.back()->path();
            QStringList environment = task.environment;
            environment << "HOME=" + home << "XDG_CONFIG_HOME=" + home + "/.config"
                        << "XDG_DATA_HOME=" + home + "/.local/share"
                        << "XDG_CACHE_HOME=" + home + "/.cache";
            auto p = std::make_unique<QProcess>();
            p->setProcessEnvironment(environmentWith(environment));
            p->start(m_program, quick + task.options + QStringList{lib});
            QVERIFY(p->waitForStarted());
            p->closeWriteChannel();
            processes.push_back(std::move(p));
        }

        QStringList doneSources;
        QStringList outputs;
        for (size_t i = 0; i < processes.size(); ++i) {
            QProcess &p = *processes[i];
            QVERIFY(p.waitForFinished(240000));
            const QByteArray stdoutBytes = p.readAllStandardOutput();
            QCOMPARE(p.exitStatus(), QProcess::NormalExit);
            QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
            const QList<QJsonObject> events = jsonLines(stdoutBytes);
            QVERIFY2(events.size() > 2, stdoutBytes.constData());

            const QJsonObject first = events.constFirst();
            QCOMPARE(first.value("event").toString(), QStringLiteral("shard"));
            QCOMPARE(first.value("source").toString(), tasks[i].source);
            QCOMPARE(first.value("index").toInt(), tasks[i].index);
            QCOMPARE(first.value("count").toInt(), 2);
            QCOMPARE(first.value("found").toInt(), 4);
            QCOMPARE(first.value("taken").toInt(), 2);

            for (const QJsonObject &done : ofKind(events, "file_done")) {
                doneSources.append(done.value("path").toString());
                outputs.append(done.value("output").toString());
            }
            const QJsonObject last = events.constLast();
            QCOMPARE(last.value("event").toString(), QStringLiteral("all_done"));
            QCOMPARE(last.value("done").toInt(), 2);
            QCOMPARE(last.value("errored").toInt(), 0);
        }

        // Every file once, by one of the runs.
        QStringList sortedSources = doneSources;
        sortedSources.sort();
        QCOMPARE(sortedSources, sources);
        // Four results under four names, each a whole video smaller than its
        // original.
        QCOMPARE(QSet<QString>(outputs.cbegin(), outputs.cend()).size(), 4);
        QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 4);
        for (int i = 0; i < outputs.size(); ++i) {
            QCOMPARE(QFileInfo(outputs[i]).absolutePath(), out);
            const QJsonObject probe = QJsonDocument::fromJson(testkit::probeJson(outputs[i])).object();
            QVERIFY2(probe.value("format").toObject().value("duration").toString().toDouble() > 0.5,
                     qPrintable(outputs[i]));
            QVERIFY(QFileInfo(outputs[i]).size() < QFileInfo(doneSources[i]).size());
        }
    }
};

QTEST_GUILESS_MAIN(TestCliShard)
#include "tst_cli_shard.moc"
