#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/watch_folder.h"
#include "duvudado/engine/worker.h"
#include "duvudado/i18n.h"

#include "testkit.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QSignalSpy>
#include <QtTest>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <memory>

using namespace duvudado;
using watch::WatchFolder;

namespace {

// Root ignores file permissions, and the tests run as root in CI. This takes
// away, for the calling thread only and while it lives, the two capabilities
// that let root read and write where the permissions say no, so a folder
// that cannot be read or written behaves as it does for a user.
class RootObeysPermissions
{
public:
    RootObeysPermissions()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        header = {_LINUX_CAPABILITY_VERSION_3, 0};
        m_active = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~RootObeysPermissions()
    {
        if (!m_active)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }
    Q_DISABLE_COPY_MOVE(RootObeysPermissions)

private:
    __user_cap_data_struct m_saved[2]{};
    bool m_active = false;
};

// The lines recorded by a spy on WatchFolder::logLine.
QStringList logLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy)
        lines << args.at(1).value<Message>().english();
    return lines;
}

// Only the plain-words lines, as the person at the window reads them.
QStringList plainLines(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy)
        if (args.at(0).value<jobs::LogLevel>() == jobs::LogLevel::FRIENDLY)
            lines << args.at(1).value<Message>().english();
    return lines;
}

QString freshFolder()
{
    static int n = 0;
    const QString dir = testkit::workDir() + QStringLiteral("/watch_%1").arg(++n);
    QDir().mkpath(dir);
    return dir;
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    f.write(bytes);
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Copies a file as a copier does: to a hidden name first, then renamed into
// place, so the folder never shows it half-written under its own name.
void dropInto(const QString &folder, const QString &source, const QString &name)
{
    const QString hidden = folder + QStringLiteral("/.") + name + QStringLiteral(".part");
    QVERIFY(QFile::copy(source, hidden));
    QVERIFY(QFile::rename(hidden, folder + QLatin1Char('/') + name));
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// A lossless source: every encode of it is far smaller, so the keep rule
// never gets in the way.
QString losslessClip(const QString &rate)
{
    testkit::ClipSpec spec;
    spec.seconds = 1.0;
    spec.rate = rate;
    spec.videoCodec = QStringLiteral("ffv1");
    return testkit::makeClip(spec);
}

// A fixed quality value with the fast software encoder: no analysis, so a
// file takes a second or two.
jobs::JobSettings quickSettings()
{
    jobs::JobSettings s;
    s.advanced = true;
    s.encoder_key = QStringLiteral("svt_av1");
    s.rate_mode = jobs::RateMode::CRF_MANUAL;
    s.manual_q = 50;
    s.effort = jobs::Effort::FAST;
    s.container = jobs::Container::MKV;
    return s;
}

// A front end of the watch folder as the window is one: a run session that
// takes in what the folder reports, starts a run when none is active (and
// again when files were queued after the run last looked) and reports each
// job's end back.
class Front : public QObject
{
public:
    WatchFolder watcher;
    run::RunSession session;
    jobs::JobSettings settings = quickSettings();
    QSignalSpy logSpy{&watcher, &WatchFolder::logLine};
    QList<QStringList> batches;
    QStringList outputs;
    int runs = 0;

    Front()
    {
        connect(&watcher, &WatchFolder::filesReady, this, [this](const QStringList &paths) { batches << paths; });
        session.attach_watch(&watcher, [this]() -> std::optional<run::RunRequest> {
            ++runs;
            return run::RunRequest{settings};
        });
        connect(&session, &run::RunSession::fileDone, this,
                [this](qint64, qint64, const QString &output, const Message &) { outputs << output; });
    }
    Q_DISABLE_COPY_MOVE(Front)

    QStringList log() const { return logLines(logSpy); }
    bool idle() const { return !session.is_running(); }
};

} // namespace

class TestWatchFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        qRegisterMetaType<WatchFolder::State>();
    }
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // The main path with the real worker and the real poll: three videos
    // already in the folder are queued together about three seconds after
    // arming, processed into "Glonched", and their originals filed in "Done".
    void threeVideosAreProcessedEndToEnd()
    {
        const QString folder = freshFolder();
        const QStringList names = {"a.mkv", "b.mp4", "c.mov"};
        const QStringList rates = {"24000/1001", "30000/1001", "25"};
        for (int i = 0; i < 3; ++i)
            QVERIFY(QFile::copy(losslessClip(rates[i]), folder + "/" + names[i]));

        Front front;
        QSignalSpy ready(&front.watcher, &WatchFolder::filesReady);
        QElapsedTimer clock;
        clock.start();
        front.watcher.configure(true, folder);
        QCOMPARE(front.watcher.state(), WatchFolder::State::Armed);
        QVERIFY(QFileInfo(folder + "/Glonched").isDir());
        QVERIFY(QFileInfo(folder + "/Done").isDir());

        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 10000);
        const qint64 delay = clock.elapsed();
        QVERIFY2(delay >= 1800 && delay <= 8000, qPrintable(QString::number(delay)));
        QCOMPARE(front.batches.value(0), (QStringList{folder + "/a.mkv", folder + "/b.mp4", folder + "/c.mov"}));

        QTRY_VERIFY_WITH_TIMEOUT(front.idle() && entries(folder + "/Done").size() == 3, 120000);
        QCOMPARE(front.runs, 1);
        QCOMPARE(entries(folder), (QStringList{"Done", "Glonched"}));
        QCOMPARE(entries(folder + "/Done"), names);
        QCOMPARE(front.outputs.size(), 3);
        for (const QString &output : std::as_const(front.outputs)) {
            QCOMPARE(QFileInfo(output).absolutePath(), folder + "/Glonched");
            QVERIFY(!testkit::probeJson(output).isEmpty());
        }
        QCOMPARE(entries(folder + "/Glonched").size(), 3);
        QVERIFY(front.log().contains("[watch] moved original to Done: " + folder + "/Done/b.mp4"));
        // Nothing is taken twice.
        QVERIFY2(!QTest::qWaitFor([&] { return ready.size() > 1; }, 1500), "files were taken twice");
    }

    // A file copied in slowly is taken only once its size has held still for
    // two polls, and then whole.
    void fileGrownInStepsIsTakenOnlyWhenStable()
    {
        const QString folder = freshFolder();
        const QByteArray whole = readAll(losslessClip("30000/1001"));
        QVERIFY(whole.size() > 6000);

        Front front;
        QSignalSpy ready(&front.watcher, &WatchFolder::filesReady);
        front.watcher.configure(true, folder);
        const QString path = folder + "/slow.mkv";
        writeBytes(path, {});

        // Appends a sixth every 450 ms, reopening each time, so only the
        // size tells that the copy goes on.
        QElapsedTimer lastAppend;
        qint64 written = 0;
        const qint64 step = whole.size() / 6 + 1;
        QTimer appender;
        appender.setInterval(450);
        connect(&appender, &QTimer::timeout, this, [&] {
            QFile f(path);
            QVERIFY(f.open(QIODevice::Append));
            f.write(whole.mid(written, step));
            written = std::min<qint64>(whole.size(), written + step);
            lastAppend.start();
            if (written == whole.size())
                appender.stop();
        });
        appender.start();
        QTRY_VERIFY_WITH_TIMEOUT(!appender.isActive(), 10000);
        QCOMPARE(ready.size(), 0);
        QCOMPARE(front.watcher.pending_paths(), QStringList{path});

        QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 10000);
        QVERIFY2(lastAppend.elapsed() >= 1800, qPrintable(QString::number(lastAppend.elapsed())));
        QCOMPARE(QFileInfo(path).size(), whole.size());
        QTRY_VERIFY_WITH_TIMEOUT(front.idle() && !front.outputs.isEmpty(), 120000);
        QVERIFY(!testkit::probeJson(front.outputs.value(0)).isEmpty());
        QCOMPARE(entries(folder + "/Done"), QStringList{"slow.mkv"});
    }

    // Originals of the same name, dropped one after another while watching,
    // are all taken and kept apart in "Done".
    void sameNameOriginalsAreNumberedInDone()
    {
        const QString folder = freshFolder();
        Front front;
        front.watcher.set_poll_interval(150);
        front.watcher.configure(true, folder);
        const QStringList rates = {"24000/1001", "30000/1001", "25"};
        const QStringList expected = {"clip.mp4", "clip_2.mp4", "clip_3.mp4"};
        for (int i = 0; i < 3; ++i) {
            dropInto(folder, losslessClip(rates[i]), "clip.mp4");
            QTRY_VERIFY_WITH_TIMEOUT(front.idle() && entries(folder + "/Done").size() == i + 1, 120000);
            QCOMPARE(entries(folder + "/Done"), expected.mid(0, i + 1));
            QCOMPARE(readAll(folder + "/Done/" + expected[i]), readAll(losslessClip(rates[i])));
        }
        QCOMPARE(front.runs, 3);
        QCOMPARE(entries(folder + "/Glonched").size(), 3);
        QVERIFY(!QFileInfo::exists(folder + "/clip.mp4"));

        // Reported twice (a status and the file-done report): moved once.
        front.watcher.disarm();
        const QString again = folder + "/again.mp4";
        writeBytes(again, "x");
        auto job = std::make_shared<jobs::FileJob>(again);
        watch::prepare_job(*job);
        front.watcher.job_ended(*job, jobs::FileStatus::DONE);
        writeBytes(again, "y");
        front.watcher.job_ended(*job, jobs::FileStatus::DONE);
        QVERIFY(QFileInfo::exists(again));
        QCOMPARE(readAll(folder + "/Done/again.mp4"), QByteArray("x"));
    }

    // What an armed watcher takes, and what it never takes, from files that
    // differ only in name, content and whether a writer still holds them.
    void whatIsTaken_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("holdOpen");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<bool>("staysPending");
        const QByteArray data(4096, 'v');
        QTest::newRow("a video") << "clip.mp4" << data << false << true << false;
        QTest::newRow("extension in capitals") << "CLIP.MOV" << data << false << true << false;
        QTest::newRow("name beginning with Done") << "Done clip.mp4" << data << false << true << false;
        QTest::newRow("zero bytes") << "empty.mp4" << QByteArray() << false << false << true;
        QTest::newRow("still held by its writer") << "copying.mp4" << data << true << false << true;
        QTest::newRow("not a video") << "notes.txt" << data << false << false << false;
        QTest::newRow("no extension") << "clip" << data << false << false << false;
        QTest::newRow("hidden") << ".clip.mp4" << data << false << false << false;
        QTest::newRow("in a subfolder") << "sub/clip.mp4" << data << false << false << false;
        QTest::newRow("our output") << "clip_glonched-Q8.mp4" << data << false << false << false;
        QTest::newRow("our numbered output") << "clip_glonched-hevc-cq28_2.mkv" << data << false << false << false;
        QTest::newRow("our size-target output") << "clip_glonched-500MB+.mp4" << data << false << false << false;
        QTest::newRow("a test-mode render") << "clip_testglonch_Q3+.mp4" << data << false << false << false;
        QTest::newRow("Replace mode's temporary file") << "clip.glonching-tmp.mp4" << data << false << false << false;
        QTest::newRow("this run's own ending") << "clip_small8_3.webm" << data << false << false << false;
    }
    void whatIsTaken()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, holdOpen);
        QFETCH(bool, taken);
        QFETCH(bool, staysPending);

        const QString folder = freshFolder();
        const QString path = folder + "/" + name;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile writer(path);
        QVERIFY(writer.open(QIODevice::WriteOnly));
        writer.write(content);
        writer.flush();
        if (!holdOpen)
            writer.close();

        WatchFolder watcher;
        QSignalSpy logSpy(&watcher, &WatchFolder::logLine);
        const auto log = [&logSpy] { return logLines(logSpy); };
        QSignalSpy ready(&watcher, &WatchFolder::filesReady);
        watcher.set_output_suffixes({"_small8"});
        watcher.set_poll_interval(60);
        watcher.configure(true, folder);
        QCOMPARE(watcher.state(), WatchFolder::State::Armed);

        if (taken) {
            QTRY_COMPARE(ready.size(), 1);
            QCOMPARE(ready.at(0).at(0).toStringList(), QStringList{path});
            QVERIFY(watcher.was_handled(path));
        } else {
            // More than ten polls.
            QVERIFY2(!QTest::qWaitFor([&] { return ready.size() > 0; }, 700), "the file was taken");
            QCOMPARE(watcher.pending_paths(), staysPending ? QStringList{path} : QStringList{});
        }
        QVERIFY(QFileInfo::exists(path));

        if (holdOpen) {
            // Let go, and it is taken.
            writer.close();
            QTRY_COMPARE(ready.size(), 1);
        }
        // A video left alone for its name is never left in silence: one
        // plain line says why, however often the folder is scanned.
        const QString base = QFileInfo(path).fileName();
        QStringList why;
        if (name.contains("glonch") || name.contains("_small8")) {
            QVERIFY(log().contains("[watch] not taking " + path + ": it is named like an output of this program"));
            why << "“" + base + "” in the watch folder is named like a video this program made, so it is left alone.";
        } else if (name.startsWith('.')) {
            why << "“" + base + "” in the watch folder is a hidden file, so it is left alone.";
        }
        QCOMPARE(plainLines(logSpy), why);
    }

    // Under a name template of the user's own, the outputs of every simple
    // run (any level, either format, extra effort or not) are recognised,
    // while an ordinary name is not.
    void simpleRunOutputsUnderAnOwnTemplate_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("extra");
        QTest::newRow("AV1, level 8") << "av1" << 8 << false;
        QTest::newRow("HEVC, level 3, extra effort") << "hevc" << 3 << true;
        QTest::newRow("AV1, level 10, extra effort") << "av1" << 10 << true;
    }
    void simpleRunOutputsUnderAnOwnTemplate()
    {
        QFETCH(QString, format);
        QFETCH(int, level);
        QFETCH(bool, extra);
        const QString own = QStringLiteral("_small-{codec}-Q{Q}");
        jobs::JobSettings earlier;
        earlier.simple_suffix = own;
        earlier.output_format = *jobs::from_name<jobs::OutputFormat>(format);
        earlier.slider = level;
        earlier.extra_effort = extra;
        const QStringList suffixes = watch::simple_output_suffixes(own);
        QVERIFY(watch::looks_like_output("holiday" + earlier.resolved_suffix() + ".mp4", suffixes));
        QVERIFY(watch::looks_like_output("holiday" + earlier.resolved_suffix() + "_2.mkv", suffixes));
        QVERIFY(!watch::looks_like_output("holiday.mp4", suffixes));
        QVERIFY(!watch::looks_like_output("small-talk 2019.mp4", suffixes));
    }

    // Subfolders that cannot be made: watching is off with the reason, the
    // state says so, and the video at the top level stays untouched.
    void subfoldersThatCannotBeCreated_data()
    {
        QTest::addColumn<bool>("fileInTheWay");
        QTest::addColumn<bool>("readOnly");
        QTest::newRow("a file named Glonched") << true << false;
        QTest::newRow("a read-only folder") << false << true;
    }
    void subfoldersThatCannotBeCreated()
    {
        QFETCH(bool, fileInTheWay);
        QFETCH(bool, readOnly);
        const QString folder = freshFolder();
        const QString video = folder + "/clip.mp4";
        writeBytes(video, QByteArray(2048, 'v'));
        if (fileInTheWay)
            writeBytes(folder + "/Glonched", "not a folder");
        std::unique_ptr<RootObeysPermissions> permissions;
        if (readOnly) {
            QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            permissions = std::make_unique<RootObeysPermissions>();
        }

        WatchFolder watcher;
        QSignalSpy logSpy(&watcher, &WatchFolder::logLine);
        const auto log = [&logSpy] { return logLines(logSpy); };
        QSignalSpy states(&watcher, &WatchFolder::stateChanged);
        QSignalSpy ready(&watcher, &WatchFolder::filesReady);
        watcher.set_poll_interval(60);
        watcher.configure(true, folder);
        const bool changedLater = QTest::qWaitFor([&] { return states.size() > 1 || ready.size() > 0; }, 500);
        permissions.reset();
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY2(!changedLater, "the failed folder was polled on");

        QCOMPARE(watcher.state(), WatchFolder::State::SetupFailed);
        QCOMPARE(states.size(), 1);
        QCOMPARE(states.at(0).at(0).value<WatchFolder::State>(), WatchFolder::State::SetupFailed);
        QVERIFY(watcher.folder().isEmpty());
        QVERIFY2(watcher.last_error().startsWith("cannot create “" + folder + "/Glonched”: "),
                 qPrintable(watcher.last_error()));
        QCOMPARE(log().filter("watch folder setup failed: cannot create").size(), 1);
        QCOMPARE(ready.size(), 0);
        QVERIFY(QFileInfo::exists(video));
        QVERIFY(!QFileInfo::exists(folder + "/Done"));

        // The message the window shows in its status bar has its Chinese row.
        i18n::set_language("zh");
        QVERIFY(i18n::tr(watch::SETUP_FAILED_MESSAGE) != watch::SETUP_FAILED_MESSAGE);
        QVERIFY(i18n::tr(watch::FOLDER_LOST_MESSAGE) != watch::FOLDER_LOST_MESSAGE);
    }

    // How each end of a watch job treats its original. A full disk is no
    // fault of the video: that one stays, as does one whose run was stopped
    // or that was removed. The rule reads the failure's kind, never its
    // words: words of a full disk beside another kind file the original
    // away, and a full disk told in other words keeps it.
    void jobEnded_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("failure"); // raw failure the run's kind is read from
        QTest::addColumn<QString>("words"); // raw failure the job's words are made from
        QTest::addColumn<bool>("fromWatch");
        QTest::addColumn<bool>("doneBlocked");
        QTest::addColumn<bool>("moved");
        QTest::addColumn<QString>("logged");
        using S = jobs::FileStatus;
        const QString moved = "[watch] moved original to Done: ";
        const QString kept = "[watch] left the original in place after the disk filled up: ";
        const QString full = "No space left on device";
        QTest::newRow("done") << int(S::DONE) << ""
                              << "" << true << false << true << moved;
        QTest::newRow("skipped") << int(S::SKIPPED) << ""
                                 << "" << true << false << true << moved;
        QTest::newRow("unreadable video") << int(S::ERROR) << "Invalid data found"
                                          << "Invalid data found" << true << false << true << moved;
        QTest::newRow("full disk") << int(S::ERROR) << full << full << true << false << false << kept;
        QTest::newRow("full disk, other words") << int(S::ERROR) << "Disk full"
                                                << "boom" << true << false << false << kept;
        QTest::newRow("words of a full disk, another kind")
            << int(S::ERROR) << "boom" << full << true << false << true << moved;
        QTest::newRow("stopped") << int(S::QUEUED) << ""
                                 << "" << true << false << false << "";
        QTest::newRow("removed from the queue") << int(S::CANCELLED) << ""
                                                << "" << true << false << false << "";
        QTest::newRow("not a watch job") << int(S::DONE) << ""
                                         << "" << false << false << false << "";
        QTest::newRow("Done cannot be made")
            << int(S::DONE) << ""
            << "" << true << true << false << "[watch] couldn't move original to Done (";
    }
    void jobEnded()
    {
        QFETCH(int, status);
        QFETCH(QString, failure);
        QFETCH(QString, words);
        QFETCH(bool, fromWatch);
        QFETCH(bool, doneBlocked);
        QFETCH(bool, moved);
        QFETCH(QString, logged);

        const QString folder = freshFolder();
        const QString video = folder + "/clip.mp4";
        writeBytes(video, "original");
        if (doneBlocked)
            writeBytes(folder + "/Done", "in the way");
        jobs::FileJob job(video);
        if (fromWatch)
            watch::prepare_job(job);
        QCOMPARE(job.output_dir_override, fromWatch ? folder + "/Glonched" : QString());

        WatchFolder watcher; // not armed: a job carries its own watch folder
        QSignalSpy logSpy(&watcher, &WatchFolder::logLine);
        const auto log = [&logSpy] { return logLines(logSpy); };
        QSignalSpy movedSpy(&watcher, &WatchFolder::originalMoved);
        // The failure as the run reports it: its kind, beside its words.
        if (!failure.isEmpty()) {
            job.failure = jobs::failure_kind(failure);
            job.message = worker::_friendly_error(words);
        }
        watcher.job_ended(job, static_cast<jobs::FileStatus>(status));

        QCOMPARE(QFileInfo::exists(video), !moved);
        QCOMPARE(movedSpy.size(), moved ? 1 : 0);
        if (moved) {
            QCOMPARE(movedSpy.at(0).at(1).toString(), folder + "/Done/clip.mp4");
            QCOMPARE(readAll(folder + "/Done/clip.mp4"), QByteArray("original"));
        }
        if (logged.isEmpty())
            QVERIFY2(log().isEmpty(), qPrintable(log().join('\n')));
        else
            QVERIFY2(log().size() == 1 && log()[0].startsWith(logged), qPrintable(log().join('\n')));
    }

    // A watched folder that disappears turns watching off with a line in the
    // log; the state tells the front end.
    void vanishedFolderStopsWatching()
    {
        const QString parent = freshFolder();
        const QString folder = parent + "/inbox";
        QDir().mkpath(folder);
        writeBytes(folder + "/empty.mp4", {}); // pending for ever

        WatchFolder watcher;
        QSignalSpy logSpy(&watcher, &WatchFolder::logLine);
        const auto log = [&logSpy] { return logLines(logSpy); };
        QSignalSpy states(&watcher, &WatchFolder::stateChanged);
        watcher.set_poll_interval(60);
        watcher.configure(true, folder);
        QCOMPARE(watcher.pending_paths().size(), 1);
        QVERIFY(QDir(folder).removeRecursively());

        QTRY_COMPARE(watcher.state(), WatchFolder::State::Lost);
        QCOMPARE(states.last().at(0).value<WatchFolder::State>(), WatchFolder::State::Lost);
        QVERIFY(watcher.pending_paths().isEmpty());
        QVERIFY2(log().last().startsWith("[watch] watch folder is gone: “" + folder + "”"),
                 qPrintable(log().join('\n')));
        QVERIFY(log().last().endsWith("; watching is off"));

        // Arming again once it is back works as before.
        QDir().mkpath(folder);
        watcher.configure(true, folder);
        QCOMPARE(watcher.state(), WatchFolder::State::Armed);
    }

    // A folder that cannot be read is skipped with one line in the log; once
    // it can be read again, what arrived meanwhile is taken.
    void unreadableFolderIsSkippedUntilReadable()
    {
        const QString folder = freshFolder();
        WatchFolder watcher;
        QSignalSpy logSpy(&watcher, &WatchFolder::logLine);
        const auto log = [&logSpy] { return logLines(logSpy); };
        QSignalSpy ready(&watcher, &WatchFolder::filesReady);
        watcher.set_poll_interval(60);
        watcher.configure(true, folder);

        const QFileDevice::Permissions open = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
        {
            RootObeysPermissions permissions;
            writeBytes(folder + "/clip.mp4", QByteArray(2048, 'v'));
            QVERIFY(QFile::setPermissions(folder, QFileDevice::WriteOwner | QFileDevice::ExeOwner));
            QTRY_COMPARE(log().filter("cannot be read").size(), 1);
            // Said once, not at every poll.
            const bool repeated = QTest::qWaitFor([&] { return log().filter("cannot be read").size() > 1; }, 500);
            QFile::setPermissions(folder, open);
            QVERIFY(!repeated);
        }
        QCOMPARE(log().filter("watch folder cannot be read: " + folder).size(), 1);
        QTRY_COMPARE(ready.size(), 1);
        QVERIFY(log().contains("[watch] watch folder can be read again: " + folder));
        QCOMPARE(watcher.state(), WatchFolder::State::Armed);
    }

    // A file taken but never finished (removed from the queue, or the run
    // was stopped) is not taken again while the program runs; clearing the
    // tracking or a restart takes it again. Nothing on disk is touched.
    void leftFilesAreTakenAfterRestartOrClearing()
    {
        const QString folder = freshFolder();
        const QString video = folder + "/left.mp4";
        writeBytes(video, QByteArray(2048, 'v'));

        WatchFolder watcher;
        QSignalSpy ready(&watcher, &WatchFolder::filesReady);
        watcher.set_poll_interval(60);
        watcher.configure(true, folder);
        QTRY_COMPARE(ready.size(), 1);

        // Another arrival rescans the folder: only the newcomer is taken.
        writeBytes(folder + "/new.mp4", QByteArray(2048, 'n'));
        QTRY_COMPARE(ready.size(), 2);
        QCOMPARE(ready.at(1).at(0).toStringList(), QStringList{folder + "/new.mp4"});
        QVERIFY2(!QTest::qWaitFor([&] { return ready.size() > 2; }, 400), "a file was taken again");

        WatchFolder restarted;
        QSignalSpy readyAfterRestart(&restarted, &WatchFolder::filesReady);
        restarted.set_poll_interval(60);
        restarted.configure(true, folder);
        QTRY_COMPARE(readyAfterRestart.size(), 1);
        QCOMPARE(readyAfterRestart.at(0).at(0).toStringList(),
                 (QStringList{folder + "/left.mp4", folder + "/new.mp4"}));
        restarted.disarm();
        QCOMPARE(restarted.state(), WatchFolder::State::Off);

        watcher.clear_tracking();
        QTRY_COMPARE(ready.size(), 3);
        QCOMPARE(ready.at(2).at(0).toStringList(), (QStringList{folder + "/left.mp4", folder + "/new.mp4"}));
        QCOMPARE(entries(folder), (QStringList{"Done", "Glonched", "left.mp4", "new.mp4"}));
        QVERIFY(entries(folder + "/Done").isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestWatchFolder)
#include "tst_watch_folder.moc"
