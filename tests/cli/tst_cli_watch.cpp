/*
 * Runs the built duvudado program in watch mode as a child process and judges it by its exit code,
 * its standard error and the JSON lines it prints on standard output. Each test takes a new folder
 * from freshFolder, launches the program through start, and polls Running::find inside
 * QTest::qWaitFor until the expected event appears. stop then sends a signal and collects the
 * remaining output. Clips come from testkit::makeClip and are put in place by drop, so the program
 * only sees whole files. initTestCase must run first, because it sets the m_program path that
 * start uses.
 */
#include "testkit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

// `duvudado --watch` as a home server runs it: the real program, watching a
// folder, stopped by a signal.
class TestCliWatch : public QObject
{
    Q_OBJECT

private:
    // Path of the executable, set once in initTestCase and used by every start call.
    QString m_program;

    static QString program()
    {
        // The macro is defined by the build, and it must expand to a string literal for
        // QStringLiteral to accept it.
        return QStringLiteral(DUVUDADO_CLI_PROGRAM);
    }

    static QString freshFolder()
    {
        // Static, so each call in this process gets the next number: inbox_1, inbox_2 and so on.
        // Folders of different tests and data rows never meet.
        static int n = 0;
        const QString dir = testkit::workDir() + QStringLiteral("/inbox_%1").arg(++n);
        QDir().mkpath(dir);
        return dir;
    }

    static QByteArray sha(const QString &path)
    {
        QFile f(path);
        // A file that cannot be opened hashes to an empty QByteArray. Otherwise the whole file is
        // read into memory and hashed.
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    static QStringList entries(const QString &dir)
    {
        // Hidden entries are listed too, so a leftover dot-file or .part file makes the
        // comparisons fail. Sorting by name lets the results be compared with fixed QStringList
        // literals.
        return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QString losslessClip(double seconds)
    {
        testkit::ClipSpec spec;
        spec.seconds = seconds;
        // A lossless ffv1 clip at the 30000/1001 frame rate, so the quick encode always has real
        // work to shrink.
        spec.rate = QStringLiteral("30000/1001");
        spec.videoCodec = QStringLiteral("ffv1");
        return testkit::makeClip(spec);
    }

    // Copied under a hidden name, then renamed into place, as a careful
    // copier does.
    static bool drop(const QString &source, const QString &folder, const QString &name)
    {
        // For folder "/x" and name "first.mkv" the copy goes to "/x/.first.mkv.part". If the copy
        // fails, && skips the rename and the result is false.
        const QString part = folder + QStringLiteral("/.") + name + QStringLiteral(".part");
        return QFile::copy(source, part) && QFile::rename(part, folder + QLatin1Char('/') + name);
    }

    // A fixed quality with the fast software encoder: no analysis.
    static QStringList quick()
    {
        return {"--encoder", "svt_av1", "--cq", "50", "--effort", "fast", "--container", "mkv"};
    }

    // The running program and everything it has printed so far.
    struct Running
    {
        QProcess process;
        // Everything read from standard output so far. It only grows, so every parse sees the
        // whole run from its start.
        QByteArray out;

        QList<QJsonObject> events()
        {
            // Drains any new output before splitting. Lines that are not JSON objects are skipped
            // rather than treated as failures: human text, an empty piece after the last newline,
            // or a line still being written. The unfinished line stays in out and parses on a
            // later call once it is complete.
            out += process.readAllStandardOutput();
            QList<QJsonObject> list;
            for (const QByteArray &line : out.split('\n')) {
                const QJsonDocument doc = QJsonDocument::fromJson(line);
                if (doc.isObject())
                    list << doc.object();
            }
            return list;
        }
        // The first event of a kind whose fields include `match`.
        std::optional<QJsonObject> find(const QString &kind, const QJsonObject &match = {})
        {
            for (const QJsonObject &e : events()) {
                if (e.value("event").toString() != kind)
                    continue;
                // Every key of match must compare equal with QJsonValue ==. A key missing from the
                // event reads as undefined and fails. An empty match accepts the first event of
                // that kind.
                bool all = true;
                for (auto it = match.begin(); it != match.end(); ++it)
                    all = all && e.value(it.key()) == it.value();
                if (all)
                    return e;
            }
            return std::nullopt;
        }
        QString text()
        {
            // Also drains new output. It returns all text, for runs without --json whose lines are
            // not JSON.
            out += process.readAllStandardOutput();
            return QString::fromUtf8(out);
        }
    };

    void start(Running &r, const QStringList &args)
    {
        r.process.start(m_program, args);
        QVERIFY(r.process.waitForStarted());
        // Closing stdin gives the child end-of-file, so it cannot sit waiting for input.
        r.process.closeWriteChannel();
    }

    static void stop(Running &r, int signal, int expectedCode)
    {
        ::kill(static_cast<pid_t>(r.process.processId()), signal);
        QVERIFY(r.process.waitForFinished(30000));
        r.out += r.process.readAllStandardOutput();
        QCOMPARE(r.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(r.process.exitCode(), expectedCode);
    }

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        m_program = program();
        // Stops the whole test case at once with the missing path in the message, before any test
        // tries to start it.
        QVERIFY2(QFileInfo(m_program).isExecutable(),
                 qPrintable(QStringLiteral("build the duvudado target first: ") + m_program));
    }

    // Ways --watch cannot start: a usage error (2), or a folder whose
    // subfolders cannot be made (1, with the window's words).
    void cannotStart_data()
    {
        QTest::addColumn<QStringList>("args"); // "DIR" stands for a fresh folder
        // When true, a plain file called Glonched is put in the folder, where the program wants
        // its output subfolder of that name.
        QTest::addColumn<bool>("fileNamedGlonched");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("paths as well") << QStringList{"--watch", "DIR", "a.mp4"} << false << 2
                                       << "--watch takes no other paths";
        QTest::newRow("missing folder") << QStringList{"--watch", "DIR/nowhere"} << false << 2
                                        << "does not exist or is not a folder";
        QTest::newRow("output folder") << QStringList{"--watch", "DIR", "-o", "DIR"} << false << 2
                                       << "--output-dir cannot be combined with --watch";
        QTest::newRow("dry run") << QStringList{"--watch", "DIR", "--dry-run"} << false << 2
                                 << "--dry-run cannot be combined with --watch";
        QTest::newRow("test mode") << QStringList{"--watch", "DIR", "--test-mode"} << false << 2
                                   << "--test-mode cannot be combined with --watch";
        // This is the only row with --json, so only here does cannotStart check the JSON events
        // that end a failed start.
        QTest::newRow("subfolders cannot be made") << QStringList{"--watch", "DIR", "--json"} << true << 1
                                                   << "Couldn't set up the watch folder";
    }
    void cannotStart()
    {
        QFETCH(QStringList, args);
        QFETCH(bool, fileNamedGlonched);
        QFETCH(int, code);
        QFETCH(QString, message);
        const QString folder = freshFolder();
        const QString clip = folder + "/clip.mkv";
        // A real clip sits in the folder, so the later check can show that no refusal moved or
        // processed it.
        QVERIFY(QFile::copy(losslessClip(1.0), clip));
        if (fileNamedGlonched) {
            QFile f(folder + "/Glonched");
            // Opening for writing creates the empty file; it closes when f leaves this block.
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // Substrings are replaced as well, so "DIR/nowhere" becomes a path that does not exist
        // inside the fresh folder.
        args.replaceInStrings("DIR", folder);

        Running r;
        start(r, args);
        // Every row must end on its own within 30 seconds; no signal is sent.
        QVERIFY(r.process.waitForFinished(30000));
        QCOMPARE(r.process.exitCode(), code);
        const QString err = QString::fromUtf8(r.process.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
        QVERIFY(QFileInfo::exists(clip));
        if (args.contains("--json")) {
            const QList<QJsonObject> events = r.events();
            // Even a start that fails after parsing reports a watch "stopped" event, then ends
            // with all_done carrying exit code 1.
            QVERIFY(r.find("watch", {{"action", "stopped"}}).has_value());
            QCOMPARE(events.constLast().value("event").toString(), QStringLiteral("all_done"));
            QCOMPARE(events.constLast().value("exit_code").toInt(), 1);
        }
    }

    // The watched folder taken away: watching ends with the reason on
    // standard error and the exit status 1, so a service manager can
    // restart it later.
    void folderRemovedEndsWithFailure()
    {
        // A subfolder of the fresh folder, so removing it leaves the parent behind.
        const QString folder = freshFolder() + "/inbox";
        QDir().mkpath(folder);
        Running r;
        start(r, {"--watch", folder, "--json"});
        // The folder is removed only after "armed". Removing it earlier would test a failed start
        // instead of a folder lost while watching.
        QVERIFY(QTest::qWaitFor([&] { return r.find("watch", {{"action", "armed"}}).has_value(); }, 30000));
        QVERIFY(QDir(folder).removeRecursively());
        // Nothing else is done to the process: it must notice the loss by itself within 20
        // seconds.
        QVERIFY(r.process.waitForFinished(20000));
        QCOMPARE(r.process.exitCode(), 1);
        const QString err = QString::fromUtf8(r.process.readAllStandardError());
        QVERIFY2(err.contains("The watch folder is gone. Watching is off."), qPrintable(err));
        QVERIFY(r.find("watch", {{"action", "stopped"}}).has_value());
        QCOMPARE(r.events().constLast().value("exit_code").toInt(), 1);
    }

    // A clip dropped into the folder is processed into "Glonched" and its
    // original filed in "Done". SIGTERM during the next file's encode ends
    // the program with 143: nothing half-written, that original untouched
    // at the top level - where a restart finds it and processes it.
    void dropProcessStopAndRestart()
    {
        const QString folder = freshFolder();
        const QString glonched = folder + "/Glonched";
        {
            // The final encode of the long clip reads its input at its
            // natural pace, so it is still running when the signal comes.
            testkit::FakeTools fake;
            // The fake ffprobe only forwards to the real tool. The fake ffmpeg adds -re, which
            // reads input at its native frame rate, only when its arguments hold both
            // -map_metadata and long.mkv.
            fake.setScript("ffprobe", "real_tool \"$@\"");
            fake.setScript("ffmpeg", "if [[ \"$*\" == *-map_metadata* && \"$*\" == *long.mkv* ]]; "
                                     "then real_tool -re \"$@\"; else real_tool \"$@\"; fi");
            Running r;
            start(r, QStringList{"--watch", folder, "--json"} + quick());
            QVERIFY(QTest::qWaitFor([&] { return r.find("watch", {{"action", "armed"}}).has_value(); }, 30000));
            // The armed event names the output folder: the Glonched subfolder of the watched
            // folder.
            QCOMPARE(r.find("watch", {{"action", "armed"}})->value("outputs").toString(), glonched);

            QVERIFY(drop(losslessClip(1.0), folder, "first.mkv"));
            QVERIFY2(QTest::qWaitFor([&] { return r.find("file_done").has_value(); }, 120000),
                     r.out.constData());
            const QJsonObject done = *r.find("file_done");
            QCOMPARE(done.value("path").toString(), folder + "/first.mkv");
            const QString output = done.value("output").toString();
            QCOMPARE(QFileInfo(output).absolutePath(), glonched);
            // A non-empty probe result shows the output is a readable media file, not just a name.
            QVERIFY(!testkit::probeJson(output).isEmpty());
            QVERIFY(QTest::qWaitFor([&] {
                return r.find("watch", {{"action", "moved"}, {"to", folder + "/Done/first.mkv"}}).has_value();
            }, 10000));
            // The batch ends just after its last original has moved.
            QVERIFY(QTest::qWaitFor([&] { return r.find("batch_done", {{"done", 1}}).has_value(); }, 10000));

            // With -re, an 8-second clip takes about 8 seconds to encode, which leaves time to
            // signal in the middle of it. The hash is taken first, to prove afterwards that the
            // original is unchanged.
            const QString longClip = losslessClip(8.0);
            const QByteArray before = sha(longClip);
            QVERIFY(drop(longClip, folder, "long.mkv"));
            const bool encoding = QTest::qWaitFor([&] {
                // && evaluates left to right, so find drains fresh output into r.out before
                // r.out.contains reads it. Two entries in Glonched means the first output plus the
                // one being written. The "fraction":0. text shows a progress value between 0 and 1
                // has been printed.
                return r.find("status", {{"path", folder + "/long.mkv"}, {"status", "GLONCHING"}}).has_value()
                       && entries(glonched).size() == 2 && r.out.contains("\"fraction\":0.");
            }, 120000);
            QVERIFY2(encoding, r.out.constData());
            stop(r, SIGTERM, 143);

            // Only the first output is left, so the half-written output of long.mkv was removed on
            // the signal.
            QCOMPARE(entries(glonched), QStringList{QFileInfo(output).fileName()});
            QCOMPARE(sha(folder + "/long.mkv"), before);
            QCOMPARE(entries(folder + "/Done"), QStringList{"first.mkv"});
            // The last event is all_done, marked as stopped, with the signal's exit code. Only
            // first.mkv counts as done.
            const QJsonObject last = r.events().constLast();
            QCOMPARE(last.value("event").toString(), QStringLiteral("all_done"));
            QCOMPARE(last.value("stopped").toBool(), true);
            QCOMPARE(last.value("exit_code").toInt(), 143);
            QCOMPARE(last.value("done").toInt(), 1);
            QVERIFY(!r.find("file_done", {{"path", folder + "/long.mkv"}}).has_value());
        }

        // Restarted, as a person reads it: the original left at the top
        // level is taken again; Ctrl-C when idle ends with 130.
        Running again;
        // No --json this time, so the checks below read the human text through text().
        start(again, QStringList{"--watch", folder} + quick());
        // A second entry in Done means long.mkv was found again at the top level, processed and
        // moved. On timeout the failure prints the whole text.
        QVERIFY2(QTest::qWaitFor([&] { return entries(folder + "/Done").size() == 2; }, 120000),
                 again.text().toUtf8().constData());
        QVERIFY(QTest::qWaitFor([&] {
            return again.text().contains("[watch] moved original to Done: " + folder + "/Done/long.mkv");
        }, 10000));
        // The program is idle here, so SIGINT must end it with 130.
        stop(again, SIGINT, 130);
        const QString text = again.text();
        QVERIFY2(text.contains("Watching " + folder), qPrintable(text));
        QVERIFY(text.contains("[watch] moved original to Done: " + folder + "/Done/long.mkv"));
        // The summary counts only this run: long.mkv is its single done file.
        QVERIFY(text.contains("Stopped watching " + folder + ": 1 done, 0 skipped, 0 failed"));
        // No .part file, partial output or original is left at the top level, only the two
        // subfolders.
        QCOMPARE(entries(folder), (QStringList{"Done", "Glonched"}));
        QCOMPARE(entries(glonched).size(), 2);
    }
};

// Creates a QCoreApplication without a GUI and runs every private slot. The moc include below is
// needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(TestCliWatch)
#include "tst_cli_watch.moc"
