/*
 * Calls the shard rule and input collection directly, without running the program. relative_key
 * and shard_of are checked against shards worked out beforehand. take_shard is run over a 300-file
 * list, collect_inputs over overlapping arguments, and shard::choose over every mix of options and
 * scheduler variables, including its error messages. Each test builds its own data: fixed strings,
 * a temporary folder, or a QProcessEnvironment filled only from the row. No test depends on
 * another.
 */
#include "cli/inputs.h"
#include "cli/shard.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

using namespace duvudado::cli;

// The rule that splits a library between runs, and where a run's shard comes
// from. The expected shards were worked out apart from this code (SHA-256 of
// the UTF-8 relative path, first eight bytes big-endian, modulo N, plus one),
// so a change of hash, byte order or path form shows up here.
class TestShard : public QObject
{
    Q_OBJECT

private slots:
    void foundFileShard_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<bool>("isFolder");
        QTest::addColumn<QString>("video");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("expected");

        // The same file seen through two mounts of one share.
        QTest::newRow("mounted at /mnt") << "/mnt/nas/library" << true
            << "/mnt/nas/library/Holidays/2019/beach.mov" << 7 << "Holidays/2019/beach.mov" << 7;
        QTest::newRow("mounted at /Volumes") << "/Volumes/Media/library" << true
            << "/Volumes/Media/library/Holidays/2019/beach.mov" << 7 << "Holidays/2019/beach.mov" << 7;
        // The same key splits three ways into shard 2. Only the count changes the result, never
        // the mount.
        QTest::newRow("same file, 3 shards") << "/srv/library" << true
            << "/srv/library/Holidays/2019/beach.mov" << 3 << "Holidays/2019/beach.mov" << 2;
        // A file given itself is known by its name, wherever it lies.
        QTest::newRow("file argument") << "/home/ann/clips/clip.mp4" << false
            << "/home/ann/clips/clip.mp4" << 2 << "clip.mp4" << 2;
        QTest::newRow("file argument elsewhere") << "/media/usb/clip.mp4" << false
            << "/media/usb/clip.mp4" << 2 << "clip.mp4" << 2;
        QTest::newRow("file argument, 3 shards") << "/media/usb/clip.mp4" << false
            << "/media/usb/clip.mp4" << 3 << "clip.mp4" << 1;
        QTest::newRow("file argument, 4 shards") << "/media/usb/clip.mp4" << false
            << "/media/usb/clip.mp4" << 4 << "clip.mp4" << 2;
        // Even under "/" the key has no leading slash. With 1000 shards, the result tests the full
        // range of the modulo, not only small counts.
        QTest::newRow("folder at the root") << "/" << true << "/a.mkv" << 1000 << "a.mkv" << 106;
        // Any key gives shard 1 of 1, since the value modulo 1 is 0 and then one is added.
        QTest::newRow("one shard takes all") << "/srv" << true << "/srv/x/y.mp4" << 1 << "x/y.mp4" << 1;
        QTest::newRow("accents composed") << "/srv/lib" << true
            << QString::fromUtf8("/srv/lib/Vid\u00e9os/\u00e9t\u00e9 2021.mp4") << 5
            << QString::fromUtf8("Vid\u00e9os/\u00e9t\u00e9 2021.mp4") << 4;
        // A Mac may list the same name decomposed: still the same shard.
        QTest::newRow("accents decomposed") << "/Volumes/lib" << true
            << QString::fromUtf8("/Volumes/lib/Vide\u0301os/e\u0301te\u0301 2021.mp4") << 5
            << QString::fromUtf8("Vide\u0301os/e\u0301te\u0301 2021.mp4") << 4;
        QTest::newRow("not latin") << "/srv/lib" << true
            << QString::fromUtf8("/srv/lib/\u5bb6\u5ead/\u751f\u65e5.mkv") << 6
            << QString::fromUtf8("\u5bb6\u5ead/\u751f\u65e5.mkv") << 1;
    }
    void foundFileShard()
    {
        QFETCH(QString, argument);
        QFETCH(bool, isFolder);
        QFETCH(QString, video);
        QFETCH(int, count);
        QFETCH(QString, key);
        QFETCH(int, expected);
        // The key is checked first, so a wrong shard points at shard_of and not at how the key was
        // formed.
        const QString found = shard::relative_key(argument, isFolder, video);
        QCOMPARE(found, key);
        QCOMPARE(shard::shard_of(found, count), expected);
    }

    // Every file in exactly one shard, in the order of the whole list, and
    // no shard left empty by a hash that clumps.
    void shardsSplitTheList_data()
    {
        QTest::addColumn<int>("count");
        for (int n : {1, 2, 3, 7})
            QTest::addRow("%d shards", n) << n;
    }
    void shardsSplitTheList()
    {
        QFETCH(int, count);
        Inputs all;
        for (int i = 0; i < 300; ++i) {
            // For example, i = 37 gives "show/season 3/episode 37.mkv". That makes 30 seasons of
            // 10 files, each with its own key.
            const QString key = QStringLiteral("show/season %1/episode %2.mkv").arg(i / 10).arg(i);
            all.videos.append(QStringLiteral("/mnt/lib/") + key);
            all.keys.append(key);
        }
        // A single unusable path. Every shard must carry it along, so each run reports it.
        all.rejected.append({QStringLiteral("/mnt/gone"), QStringLiteral("not_found"), {}});

        QStringList seen;
        for (int k = 1; k <= count; ++k) {
            // The selection is brace-built from {index, count}, the option source, and an empty
            // third field.
            const Inputs part = take_shard(all, {{k, count}, shard::SOURCE_OPTION, {}});
            // The count before splitting stays 300 in every shard, whatever the shard keeps.
            QCOMPARE(part.found_before_shard, 300);
            QVERIFY(part.shard.has_value());
            QCOMPARE(part.shard->shard.index, k);
            QCOMPARE(part.keys.size(), part.videos.size());
            // Each shard reports the path that cannot be used.
            QCOMPARE(part.rejected.size(), 1);
            // Each shard must hold more than half of an even share. Integer division makes the
            // limit 150 for one shard, 75 for two, 50 for three and 21 for seven.
            QVERIFY2(part.videos.size() > 300 / count / 2,
                     qPrintable(QStringLiteral("shard %1 has %2").arg(k).arg(part.videos.size())));
            for (qsizetype i = 0; i < part.videos.size(); ++i) {
                // videos and keys stay paired index by index after filtering, and each key still
                // matches its path.
                QCOMPARE(part.videos[i], QStringLiteral("/mnt/lib/") + part.keys[i]);
                QCOMPARE(shard::shard_of(part.keys[i], count), k);
            }
            seen.append(part.videos);
        }
        // A set as large as the list means no file is in two shards. Equality with the whole list
        // means no file is lost.
        QCOMPARE(QSet<QString>(seen.cbegin(), seen.cend()).size(), seen.size()); // no overlap
        QCOMPARE(QSet<QString>(seen.cbegin(), seen.cend()),
                 QSet<QString>(all.videos.cbegin(), all.videos.cend()));
        for (int k = 1; k <= count; ++k) { // each shard keeps the list's order
            // Filtering the whole list by membership in the shard rebuilds the order the shard
            // must keep.
            const QStringList part = take_shard(all, {{k, count}, shard::SOURCE_OPTION, {}}).videos;
            QStringList expected;
            for (const QString &v : std::as_const(all.videos))
                if (part.contains(v))
                    expected.append(v);
            QCOMPARE(part, expected);
        }
    }

    // A file found twice is known by the first path it was found under, as
    // the run keeps that occurrence.
    void keysComeFromTheFirstPathFoundUnder()
    {
        QTemporaryDir dir;
        const QString root = dir.path() + QStringLiteral("/share");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/lib/Trips/2020")));
        for (const char *name : {"/lib/top.mp4", "/lib/Trips/2020/lake.mkv", "/lib/Trips/sea.mov"}) {
            QFile f(root + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The file sea.mov comes first, then lib/ with a trailing slash, then lib/Trips, which
        // holds nothing new. Only three videos come back, so the overlapping arguments add no
        // duplicates.
        const Inputs in = collect_inputs({root + QStringLiteral("/lib/Trips/sea.mov"),
                                          root + QStringLiteral("/lib/"),
                                          root + QStringLiteral("/lib/Trips")});
        QCOMPARE(in.videos, (QStringList{root + "/lib/Trips/sea.mov", root + "/lib/top.mp4",
                                         root + "/lib/Trips/2020/lake.mkv"}));
        // sea.mov keeps the bare name from its file argument. lake.mkv is keyed relative to lib,
        // not to Trips, because lib/ found it first.
        QCOMPARE(in.keys, (QStringList{"sea.mov", "top.mp4", "Trips/2020/lake.mkv"}));
    }

    void choose_data()
    {
        QTest::addColumn<QStringList>("options"); // --shard / --shard-count and their values
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("error");       // part of the message, or empty
        // An empty source means no selection is expected, which is the case for every error row
        // and for "nothing".
        QTest::addColumn<QString>("source");      // empty: the whole list
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("origin");

        // In slurm0 the task IDs run 0..3 with an explicit step of 1. In slurm1 they run 1..4 with
        // no step variable.
        const QStringList slurm0{"SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=0",
                                 "SLURM_ARRAY_TASK_MAX=3", "SLURM_ARRAY_TASK_STEP=1"};
        const QStringList slurm1{"SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
                                 "SLURM_ARRAY_TASK_MAX=4"};
        const QString bad = "--shard must be K/N";

        QTest::newRow("nothing") << QStringList{} << QStringList{} << "" << "" << 0 << 0 << "";
        // An empty or blank value counts as unset, giving neither a shard nor an error.
        QTest::newRow("empty scheduler variables") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=", "JOB_COMPLETION_INDEX= "} << "" << "" << 0 << 0 << "";
        QTest::newRow("option") << QStringList{"--shard", "2/4"} << QStringList{} << ""
            << shard::SOURCE_OPTION << 2 << 4 << "--shard 2/4";
        // Blanks around the numbers and the slash are accepted. The origin shows the value
        // trimmed.
        QTest::newRow("option with blanks") << QStringList{"--shard", " 3 / 3 "} << QStringList{} << ""
            << shard::SOURCE_OPTION << 3 << 3 << "--shard 3/3";
        // An explicit --shard takes precedence over any scheduler variables in the environment.
        QTest::newRow("option wins over Slurm") << QStringList{"--shard", "1/1"}
            << (QStringList{"SLURM_ARRAY_TASK_ID=2"} + slurm0) << ""
            << shard::SOURCE_OPTION << 1 << 1 << "--shard 1/1";
        QTest::newRow("option wins over Kubernetes") << QStringList{"--shard", "1/2"}
            << QStringList{"JOB_COMPLETION_INDEX=1"} << "" << shard::SOURCE_OPTION << 1 << 2 << "--shard 1/2";
        // Every malformed --shard gets the same message. K must lie from 1 to N, both whole
        // numbers, and a number too big for an int is refused rather than wrapped.
        QTest::newRow("K is 0") << QStringList{"--shard", "0/3"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("K above N") << QStringList{"--shard", "4/3"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("N is 0") << QStringList{"--shard", "1/0"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("no count") << QStringList{"--shard", "3"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("negative") << QStringList{"--shard", "-1/3"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("three parts") << QStringList{"--shard", "1/2/3"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("words") << QStringList{"--shard", "one/two"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("beyond int") << QStringList{"--shard", "1/99999999999"} << QStringList{} << bad << "" << 0 << 0 << "";
        QTest::newRow("option and count") << QStringList{"--shard", "1/4", "--shard-count", "4"}
            << QStringList{"JOB_COMPLETION_INDEX=0"} << "--shard already gives" << "" << 0 << 0 << "";

        QTest::newRow("Slurm from 0, first") << QStringList{} << (QStringList{"SLURM_ARRAY_TASK_ID=0"} + slurm0)
            << "" << shard::SOURCE_SLURM << 1 << 4 << "SLURM_ARRAY_TASK_ID=0 (tasks 0..3)";
        // The expected index is (ID - MIN) / STEP + 1. Here (3 - 0) / 1 + 1 = 4. In the rows
        // below, (4 - 1) / 1 + 1 = 4 and (5 - 1) / 2 + 1 = 3.
        QTest::newRow("Slurm from 0, last") << QStringList{} << (QStringList{"SLURM_ARRAY_TASK_ID=3"} + slurm0)
            << "" << shard::SOURCE_SLURM << 4 << 4 << "SLURM_ARRAY_TASK_ID=3 (tasks 0..3)";
        QTest::newRow("Slurm from 1, first") << QStringList{} << (QStringList{"SLURM_ARRAY_TASK_ID=1"} + slurm1)
            << "" << shard::SOURCE_SLURM << 1 << 4 << "SLURM_ARRAY_TASK_ID=1 (tasks 1..4)";
        QTest::newRow("Slurm from 1, last") << QStringList{} << (QStringList{"SLURM_ARRAY_TASK_ID=4"} + slurm1)
            << "" << shard::SOURCE_SLURM << 4 << 4 << "SLURM_ARRAY_TASK_ID=4 (tasks 1..4)";
        QTest::newRow("Slurm in steps") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=5", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
                           "SLURM_ARRAY_TASK_MAX=7", "SLURM_ARRAY_TASK_STEP=2"}
            << "" << shard::SOURCE_SLURM << 3 << 4 << "SLURM_ARRAY_TASK_ID=5 (tasks 1..7 step 2)";
        // No step is set, and 4 is not among three evenly spaced IDs from 1 to 9, which are 1, 5
        // and 9.
        QTest::newRow("Slurm list with gaps") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=4", "SLURM_ARRAY_TASK_COUNT=3", "SLURM_ARRAY_TASK_MIN=1",
                           "SLURM_ARRAY_TASK_MAX=9"}
            << "is not one of 3 evenly spaced tasks from 1" << "" << 0 << 0 << "";
        // (2 - 1) / 2 is not a whole number, so ID 2 is off a step of 2 from 1.
        QTest::newRow("Slurm task off the step") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=2", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=1",
                           "SLURM_ARRAY_TASK_STEP=2"}
            << "evenly spaced" << "" << 0 << 0 << "";
        // (4 - 0) / 1 + 1 = 5, which is above the count of 4.
        QTest::newRow("Slurm task beyond the count") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=4", "SLURM_ARRAY_TASK_COUNT=4", "SLURM_ARRAY_TASK_MIN=0"}
            << "evenly spaced" << "" << 0 << 0 << "";
        // Without SLURM_ARRAY_TASK_MIN the message quotes its value as empty.
        QTest::newRow("Slurm without its first task") << QStringList{}
            << QStringList{"SLURM_ARRAY_TASK_ID=1", "SLURM_ARRAY_TASK_COUNT=4"}
            << "SLURM_ARRAY_TASK_MIN=''" << "" << 0 << 0 << "";
        QTest::newRow("Slurm unreadable") << QStringList{} << (QStringList{"SLURM_ARRAY_TASK_ID=two"} + slurm0)
            << "cannot tell which part of the Slurm array" << "" << 0 << 0 << "";

        // The index is JOB_COMPLETION_INDEX plus one, and the count comes from --shard-count, so
        // index 0 becomes shard 1 of 3.
        QTest::newRow("Kubernetes first") << QStringList{"--shard-count", "3"}
            << QStringList{"JOB_COMPLETION_INDEX=0"} << "" << shard::SOURCE_KUBERNETES << 1 << 3
            << "JOB_COMPLETION_INDEX=0 and --shard-count 3";
        QTest::newRow("Kubernetes last") << QStringList{"--shard-count", "3"}
            << QStringList{"JOB_COMPLETION_INDEX=2"} << "" << shard::SOURCE_KUBERNETES << 3 << 3
            << "JOB_COMPLETION_INDEX=2 and --shard-count 3";
        // With --shard-count given, the Kubernetes index is used even when Slurm variables are set
        // too.
        QTest::newRow("Kubernetes before Slurm when counted") << QStringList{"--shard-count", "2"}
            << (QStringList{"JOB_COMPLETION_INDEX=1", "SLURM_ARRAY_TASK_ID=0"} + slurm0) << ""
            << shard::SOURCE_KUBERNETES << 2 << 2 << "JOB_COMPLETION_INDEX=1 and --shard-count 2";
        // The Kubernetes index must lie from 0 to N - 1, so 3 is too high for a count of 3.
        QTest::newRow("Kubernetes index too high") << QStringList{"--shard-count", "3"}
            << QStringList{"JOB_COMPLETION_INDEX=3"} << "is not a whole number from 0 to 2" << "" << 0 << 0 << "";
        QTest::newRow("Kubernetes index unreadable") << QStringList{"--shard-count", "3"}
            << QStringList{"JOB_COMPLETION_INDEX=x"} << "JOB_COMPLETION_INDEX='x'" << "" << 0 << 0 << "";
        QTest::newRow("Kubernetes without the count") << QStringList{}
            << QStringList{"JOB_COMPLETION_INDEX=1"} << "with --shard-count N" << "" << 0 << 0 << "";
        QTest::newRow("count without Kubernetes") << QStringList{"--shard-count", "3"}
            << QStringList{} << "--shard-count needs JOB_COMPLETION_INDEX" << "" << 0 << 0 << "";
        QTest::newRow("count of 0") << QStringList{"--shard-count", "0"}
            << QStringList{"JOB_COMPLETION_INDEX=0"} << "at least 1, not '0'" << "" << 0 << 0 << "";
    }
    void choose()
    {
        QFETCH(QStringList, options);
        QFETCH(QStringList, environment);
        QFETCH(QString, error);
        QFETCH(QString, source);
        QFETCH(int, index);
        QFETCH(int, count);
        QFETCH(QString, origin);

        std::optional<QString> shardOption;
        std::optional<QString> countOption;
        // Options are read in pairs, and any flag other than "--shard" is taken as --shard-count.
        // A trailing flag without a value is dropped by the i + 1 bound.
        for (qsizetype i = 0; i + 1 < options.size(); i += 2)
            (options[i] == "--shard" ? shardOption : countOption) = options[i + 1];
        // The environment starts empty, not from the system, so only the row's variables are seen.
        // Splitting at the first '=' turns "X=" into an empty value.
        QProcessEnvironment env;
        for (const QString &pair : std::as_const(environment))
            env.insert(pair.section('=', 0, 0), pair.section('=', 1));

        const shard::Choice choice = shard::choose(shardOption, countOption, env);
        if (!error.isEmpty()) {
            QVERIFY2(choice.error.contains(error), qPrintable(choice.error));
            // Every error must come with no selection at all.
            QVERIFY(!choice.selection);
            return;
        }
        QCOMPARE(choice.error, QString());
        // With no error, a selection exists exactly when the row names a source.
        QCOMPARE(choice.selection.has_value(), !source.isEmpty());
        if (!choice.selection)
            return;
        QCOMPARE(choice.selection->source, source);
        QCOMPARE(choice.selection->shard.index, index);
        QCOMPARE(choice.selection->shard.count, count);
        QCOMPARE(choice.selection->origin, origin);
    }
};

QTEST_GUILESS_MAIN(TestShard)
#include "tst_shard.moc"
