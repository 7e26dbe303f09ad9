// The run session: its list, the queue it saves on every change and reads
// back, the cleanup before a resumed file runs again, the questions nobody
// is there to answer, and the batch's time left.

#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_session.h"
#include "duvudado/engine/store_file.h"

#include "testkit.h"
#include "worker_harness.h"

#include <QAbstractItemModelTester>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <QThread>

#include <cmath>

using namespace duvudado;
using harness::Run;
using jobs::FileStatus;

namespace {

QString writeFile(const QString &dir, const QString &name, const QByteArray &bytes = QByteArray(8192, '\x5a'))
{
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    f.write(bytes);
    return path;
}

// Settings by hand, into `outputDir`: no analysis, so a run is quick.
jobs::JobSettings quickSettings(const QString &outputDir)
{
    jobs::JobSettings s;
    s.advanced = true;
    s.rate_mode = jobs::RateMode::CRF_MANUAL;
    s.manual_q = 40;
    s.output_dir = outputDir;
    return s;
}

// The model's rows as "name:STATUS", a leaving row marked "~".
QStringList rowsOf(const run::JobListModel &model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QModelIndex cell = model.index(row, run::JobListModel::StatusColumn);
        out << model.index(row, run::JobListModel::NameColumn).data().toString() + QLatin1Char(':')
                + jobs::status_name(cell.data(run::JobListModel::StatusRole).value<FileStatus>())
                + (cell.data(run::JobListModel::LeavingRole).toBool() ? QStringLiteral("~") : QString());
    }
    return out;
}

QStringList namesOf(const worker::JobList &jobs)
{
    QStringList out;
    for (const worker::JobPtr &job : jobs)
        out << job->name();
    return out;
}

// The queue as it is on disk this moment.
QStringList pathsOnDisk(const QString &queueFile)
{
    QStringList out;
    if (const auto queue = run::read_queue(queueFile))
        for (const run::SavedJob &job : queue->jobs)
            out << QFileInfo(job.path).fileName() + QLatin1Char(':') + jobs::status_name(job.status);
    return out;
}

// The queue as it is on disk once every save asked for has landed.
QStringList savedPaths(run::RunSession &session, const QString &queueFile)
{
    session.flush_queue();
    return pathsOnDisk(queueFile);
}

} // namespace

class TestRunSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // Every setting of a run comes back from the saved queue as it went in.
    void settingsSurviveTheSavedQueue()
    {
        jobs::JobSettings s;
        s.slider = 3;
        s.extra_effort = true;
        s.replace_original = true;
        s.output_dir = QStringLiteral("/out");
        s.size_target_mode = true;
        s.target_size_bytes = 5000000000LL;
        s.smallest_possible = true;
        s.advanced = true;
        s.encoder_key = QStringLiteral("x265");
        s.rate_mode = jobs::RateMode::VBR;
        s.manual_q = 41;
        s.video_bitrate_kbps = 2500;
        s.two_pass = true;
        s.max_height = 720;
        s.effort = jobs::Effort::MAX;
        s.pix_fmt_10bit = true;
        s.keyint_seconds = 4;
        s.container = jobs::Container::MKV;
        s.audio_mode = jobs::AudioMode::ENCODE;
        s.audio_codec = jobs::AudioCodec::OPUS;
        s.audio_bitrate_kbps = 96;
        s.simple_suffix = QStringLiteral("_s{Q}");
        s.advanced_suffix = QStringLiteral("_a");
        s.small_saving_threshold = 12;
        s.small_saving_action = jobs::SmallSavingAction::KEEP;
        s.output_format = jobs::OutputFormat::HEVC;
        const QJsonObject stored = run::settings_to_json(s);
        const jobs::JobSettings back = run::settings_from_json(stored);
        QCOMPARE(run::settings_to_json(back), stored);
        QCOMPARE(back.target_size_bytes, s.target_size_bytes);
        // Every key differs from the default, so none can be left out.
        const QJsonObject defaults = run::settings_to_json(jobs::JobSettings{});
        for (auto it = stored.begin(); it != stored.end(); ++it)
            QVERIFY2(defaults.value(it.key()) != it.value(), qPrintable(it.key()));
        // An older file without some keys keeps their defaults.
        QCOMPARE(run::settings_from_json(QJsonObject{{QStringLiteral("slider"), 4}}).container, jobs::Container::MP4);
    }

    // A queue saved before these values had types holds their names. Each
    // reads back as the value it named and is written out with the same
    // name; a name no version wrote (a damaged or edited file) reads as the
    // choice's default, so the batch still runs with sound settings.
    void savedQueueNames_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("saved");
        QTest::addColumn<QString>("written");
        const auto names = [](const char *key, const QStringList &all) {
            for (const QString &name : all)
                QTest::addRow("%s %s", key, qPrintable(name)) << QString::fromLatin1(key) << QJsonValue(name) << name;
        };
        names("effort", {"auto", "fast", "balanced", "high", "max"});
        names("container", {"mp4", "mkv", "webm"});
        names("audio_mode", {"auto", "copy", "encode"});
        names("audio_codec", {"aac", "libopus", "ac3", "libmp3lame"});
        names("small_saving_action", {"prompt", "skip", "keep"});
        names("output_format", {"av1", "hevc"});
        names("rate_mode", {"CRF", "CRF_MANUAL", "VBR", "CBR"});
        QTest::newRow("unknown effort") << "effort" << QJsonValue("turbo") << "auto";
        QTest::newRow("unknown container") << "container" << QJsonValue("avi") << "mp4";
        QTest::newRow("container in capitals") << "container" << QJsonValue("MKV") << "mp4";
        QTest::newRow("unknown audio mode") << "audio_mode" << QJsonValue("mute") << "auto";
        QTest::newRow("unknown audio codec") << "audio_codec" << QJsonValue("opus") << "aac";
        QTest::newRow("unknown small-saving action") << "small_saving_action" << QJsonValue("ask") << "prompt";
        QTest::newRow("small-saving action not text") << "small_saving_action" << QJsonValue(2) << "prompt";
        QTest::newRow("format in capitals") << "output_format" << QJsonValue("HEVC") << "hevc";
        QTest::newRow("unknown format") << "output_format" << QJsonValue("vp9") << "av1";
        QTest::newRow("unknown rate mode") << "rate_mode" << QJsonValue("ABR") << "CRF";
    }
    void savedQueueNames()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, saved);
        QFETCH(QString, written);
        QJsonObject older = run::settings_to_json(jobs::JobSettings{});
        older.insert(key, saved);
        const QJsonObject again = run::settings_to_json(run::settings_from_json(older));
        QCOMPARE(again.value(key), QJsonValue(written));
        // Nothing else moved.
        older.insert(key, written);
        QCOMPARE(again, older);
    }

    // The queue on disk follows every change of the list and of the run; a
    // stopped run leaves its files to restore; a finished one leaves nothing.
    void queueFollowsEveryChange()
    {
        QTemporaryDir dir;
        const QString queueFile = dir.filePath(QStringLiteral("queue.json"));
        Run run;
        QVERIFY(run.session.set_queue_file(queueFile));
        QVERIFY(!QFileInfo::exists(queueFile)); // nothing to keep yet
        const QList<qint64> ids = run.session.add_files({writeFile(dir.path(), QStringLiteral("a.mp4")),
                                                         writeFile(dir.path(), QStringLiteral("b.mp4")),
                                                         writeFile(dir.path(), QStringLiteral("c.mp4"))});
        QCOMPARE(ids.size(), 3);
        QCOMPARE(savedPaths(run.session, queueFile), (QStringList{"a.mp4:READY", "b.mp4:READY", "c.mp4:READY"}));
        run.session.move(ids[2], ids[0]);
        QCOMPARE(savedPaths(run.session, queueFile), (QStringList{"c.mp4:READY", "a.mp4:READY", "b.mp4:READY"}));
        QVERIFY(run.session.remove(ids[1]));
        QCOMPARE(savedPaths(run.session, queueFile), (QStringList{"c.mp4:READY", "a.mp4:READY"}));

        // Held before the first file, then stopped: both wait to be restored,
        // with the run's settings.
        jobs::JobSettings s;
        s.slider = 4;
        run.start(s, false, true);
        QCOMPARE(savedPaths(run.session, queueFile), (QStringList{"c.mp4:QUEUED", "a.mp4:QUEUED"}));
        run.session.stop();
        QVERIFY(run.finish());
        QVERIFY(run.all()->stopped);
        run.session.flush_queue();
        QCOMPARE(run::read_queue(queueFile)->settings.slider, 4);
        QCOMPARE(run::read_queue(queueFile)->unfinished().size(), 2);

        // A file the run starts on is on disk before anyone hears of it: a
        // crash right then still leaves what a recovery needs.
        QStringList onDiskWhenStarted;
        const QMetaObject::Connection heard = connect(
            &run.session, &run::RunSession::statusChanged, this, [&](qint64, FileStatus status, const Message &) {
                if (jobs::is_working(status))
                    onDiskWhenStarted << pathsOnDisk(queueFile).join(QLatin1Char(' '));
            });
        // These are no videos: each fails at once, and the finished run
        // clears the saved queue.
        run.start(s);
        QVERIFY(run.finish());
        QCOMPARE(run.all()->errored, 2);
        disconnect(heard);
        QCOMPARE(onDiskWhenStarted,
                 (QStringList{"c.mp4:ANALYZING a.mp4:QUEUED", "c.mp4:ERROR a.mp4:ANALYZING"}));
        run.session.flush_queue();
        QVERIFY(!QFileInfo::exists(queueFile));
    }

    // A change is one line in the journal beside the saved queue, whatever
    // the length of the list; the whole file is written again only once the
    // journal has grown as large as it. A reader sees every change; an older
    // reader sees the whole file as last written.
    void queueJournalWritesWhatChanged()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        run::SavedQueue queue;
        QList<qint64> ids;
        for (int i = 0; i < 3000; ++i) {
            queue.jobs.append(run::SavedJob{QStringLiteral("/v/%1.mp4").arg(i), FileStatus::QUEUED, {}, {}, false, {}, {}});
            ids.append(i + 1);
        }
        run::QueueJournal journal;
        journal.begin(path, queue, ids);
        journal.flush();
        const qint64 fileSize = QFileInfo(path).size();
        for (int i = 0; i < 2999; ++i)
            journal.set(i + 1, run::SavedJob{queue.jobs[i].path, FileStatus::ERROR, QStringLiteral("broken"), {}, false, {}, {}});
        journal.remove({5});
        journal.add(9000, run::SavedJob{QStringLiteral("/v/late.mp4"), FileStatus::QUEUED, {}, {}, false, {}, {}});
        QList<qint64> reversed;
        for (qint64 id : std::as_const(ids))
            if (id != 5)
                reversed.prepend(id);
        reversed.append(9000);
        journal.order(reversed);
        jobs::JobSettings s;
        s.slider = 7;
        journal.settings(s, false);
        journal.flush();
        QCOMPARE(journal.rewrites(), 1);
        QCOMPARE(QFileInfo(path).size(), fileSize);

        const std::optional<run::SavedQueue> read = run::read_queue(path);
        QVERIFY(read);
        QCOMPARE(read->jobs.size(), 3000);
        QCOMPARE(read->settings.slider, 7);
        QCOMPARE(read->jobs.first().path, QStringLiteral("/v/2999.mp4"));
        QCOMPARE(read->jobs.first().status, FileStatus::QUEUED);
        QCOMPARE(read->jobs[1].status, FileStatus::ERROR);
        QCOMPARE(read->jobs[1].message, QStringLiteral("broken"));
        QCOMPARE(read->jobs.last().path, QStringLiteral("/v/late.mp4"));
        QCOMPARE(read->unfinished().size(), 2);

        // Grown as large as the file: written whole again, read the same.
        for (int round = 0; journal.rewrites() < 2; ++round) {
            QVERIFY(round < 100000);
            journal.set(1, run::SavedJob{queue.jobs[0].path, FileStatus::ERROR, QString::number(round), {}, false, {}, {}});
            journal.flush();
        }
        QVERIFY(QFileInfo(run::queue_journal_path(path)).size() < 1024);
        const std::optional<run::SavedQueue> again = run::read_queue(path);
        QVERIFY(again);
        QCOMPARE(again->jobs.size(), 3000);
        QCOMPARE(again->unfinished().size(), 2);
    }

    // A journal that does not belong to the file beside it (a crash between
    // writing the file whole and starting its journal) is not applied, and
    // a torn last line is skipped.
    void queueJournalOfAnotherGeneration_data()
    {
        QTest::addColumn<int>("fileGeneration");
        QTest::addColumn<QByteArray>("journal");
        QTest::addColumn<QString>("status");
        const QByteArray set = R"({"op":"set","id":7,"status":"DONE","message":"","output_path":""})";
        QTest::newRow("its own") << 3 << QByteArray("{\"generation\":3}\n" + set + "\n") << "DONE";
        QTest::newRow("an older one") << 3 << QByteArray("{\"generation\":2}\n" + set + "\n") << "QUEUED";
        QTest::newRow("a file without one") << 0 << QByteArray("{\"generation\":3}\n" + set + "\n") << "QUEUED";
        QTest::newRow("torn last line") << 3 << QByteArray("{\"generation\":3}\n" + set.left(20)) << "QUEUED";
    }
    void queueJournalOfAnotherGeneration()
    {
        QFETCH(int, fileGeneration);
        QFETCH(QByteArray, journal);
        QFETCH(QString, status);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        run::SavedQueue queue;
        queue.jobs.append(run::SavedJob{QStringLiteral("/v/a.mp4"), FileStatus::QUEUED, {}, {}, false, {}, {}});
        QVERIFY(store_file::write_whole(path, run::queue_to_json(queue, {7}, fileGeneration)).isEmpty());
        QVERIFY(store_file::write_whole(run::queue_journal_path(path), journal).isEmpty());
        const std::optional<run::SavedQueue> read = run::read_queue(path);
        QVERIFY(read);
        QCOMPARE(read->jobs.size(), 1);
        QCOMPARE(jobs::status_name(read->jobs.first().status), status);
    }

    // A file taken out of the list before a run never runs.
    void removedFileNeverRuns()
    {
        QTemporaryDir dir;
        Run run;
        const QList<qint64> ids = run.session.add_files(
            {writeFile(dir.path(), QStringLiteral("kept.mp4")), writeFile(dir.path(), QStringLiteral("gone.mp4"))});
        QVERIFY(run.session.remove(ids[1]));
        QVERIFY(!run.session.find(ids[1]));
        run.start(jobs::JobSettings{});
        QVERIFY(run.finish());
        QCOMPARE(run.all()->errored, 1);
        QVERIFY(run.statusesOf(ids[1]).isEmpty());
        QVERIFY(!run.statusesOf(ids[0]).isEmpty());
        // Nothing left to start.
        QVERIFY(!run.session.start(run::RunRequest{}));
    }

    // The model is the list, row for row, and says each change by the
    // signal for it alone: rows in, moved and out, never a reset. A removed
    // file leaves the list at once (no run can take it) while its row stays,
    // leaving, until it is let go.
    void modelFollowsTheList()
    {
        QTemporaryDir dir;
        Run run;
        run::JobListModel &model = *run.session.model();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

        QStringList paths;
        for (const char *name : {"a.mp4", "b.mp4", "c.mp4", "d.mp4"})
            paths << writeFile(dir.path(), QString::fromLatin1(name));
        const QList<qint64> ids = run.session.add_files(paths);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.at(0).at(1).toInt(), 0);
        QCOMPARE(inserted.at(0).at(2).toInt(), 3);
        QCOMPARE(rowsOf(model), (QStringList{"a.mp4:READY", "b.mp4:READY", "c.mp4:READY", "d.mp4:READY"}));
        QCOMPARE(model.index(1, run::JobListModel::SizeColumn).data().toLongLong(), 8192);
        QCOMPARE(model.index(1, 0).data(run::JobListModel::JobIdRole).toLongLong(), ids[1]);
        QCOMPARE(model.index(1, 0).data(run::JobListModel::PathRole).toString(), paths[1]);

        // d before b; a move to where the row already is says nothing.
        run.session.move(ids[3], ids[1]);
        run.session.move(ids[3], ids[1]);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(rowsOf(model), (QStringList{"a.mp4:READY", "d.mp4:READY", "b.mp4:READY", "c.mp4:READY"}));
        QCOMPARE(namesOf(run.session.jobs()), (QStringList{"a.mp4", "d.mp4", "b.mp4", "c.mp4"}));

        // Removed, shown leaving: one row changed, none gone yet.
        changed.clear();
        QVERIFY(run.session.remove(ids[3], true));
        QCOMPARE(removed.size(), 0);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
        QCOMPARE(rowsOf(model), (QStringList{"a.mp4:READY", "d.mp4:CANCELLED~", "b.mp4:READY", "c.mp4:READY"}));
        QCOMPARE(namesOf(run.session.jobs()), (QStringList{"a.mp4", "b.mp4", "c.mp4"}));
        QVERIFY(!run.session.find(ids[3]));
        // Moving past the leaving row keeps the list in the rows' order.
        run.session.move(ids[2], ids[0]);
        QCOMPARE(rowsOf(model), (QStringList{"c.mp4:READY", "a.mp4:READY", "d.mp4:CANCELLED~", "b.mp4:READY"}));
        QCOMPARE(namesOf(run.session.jobs()), (QStringList{"c.mp4", "a.mp4", "b.mp4"}));
        // Without a front end that shows it go, the row goes with the file.
        QVERIFY(run.session.remove(ids[1]));
        QCOMPARE(removed.size(), 1);
        QCOMPARE(rowsOf(model), (QStringList{"c.mp4:READY", "a.mp4:READY", "d.mp4:CANCELLED~"}));

        // Start takes every listed file: one change for the two adjacent
        // rows, and the leaving row is neither taken nor run.
        changed.clear();
        QSignalSpy statuses(&run.session, &run::RunSession::statusChanged);
        run.start(jobs::JobSettings{}, false, true);
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
        QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
        QCOMPARE(changed.at(0).at(0).toModelIndex().column(), int(run::JobListModel::StatusColumn));
        QCOMPARE(changed.at(0).at(1).toModelIndex().column(), int(run::JobListModel::StatusColumn));
        QCOMPARE(rowsOf(model), (QStringList{"c.mp4:QUEUED", "a.mp4:QUEUED", "d.mp4:CANCELLED~"}));
        run.session.resume();
        QVERIFY(run.finish());
        QCOMPARE(run.all()->errored, 2); // no videos: each fails at once
        QVERIFY(run.statusesOf(ids[3]).isEmpty());
        QCOMPARE(rowsOf(model), (QStringList{"c.mp4:ERROR", "a.mp4:ERROR", "d.mp4:CANCELLED~"}));

        // Let go, the leaving row goes; clearing the finished ones takes the
        // rest, in one signal for adjacent rows.
        run.session.release(ids[3]);
        run.session.release(ids[3]); // gone already: nothing happens
        QCOMPARE(removed.size(), 2);
        QCOMPARE(run.session.clear_finished().size(), 2);
        QCOMPARE(removed.size(), 3);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(reset.size(), 0);
    }

    // What a run reports reaches the rows on the session's thread, as a
    // change of the status cell alone, and the model reads the job's own
    // fields: the result's size and path once it is done, the encode's
    // progress while it goes.
    void modelHearsTheRunOnItsOwnThread()
    {
        QTemporaryDir dir;
        testkit::ClipSpec spec;
        spec.rate = QStringLiteral("30000/1001");
        spec.seconds = 2.0;
        const QString clip = dir.filePath(QStringLiteral("clip.mkv"));
        QVERIFY(QFile::copy(testkit::makeClip(spec), clip));
        Run run;
        run::JobListModel &model = *run.session.model();
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QList<qint64> ids = run.session.add_files({clip});
        QCOMPARE(ids.size(), 1);

        struct Change
        {
            bool ownThread;
            int first;
            int last;
            QList<int> roles;
            QVariant progress;
        };
        QList<Change> changes;
        connect(&model, &QAbstractItemModel::dataChanged, this,
                [&](const QModelIndex &tl, const QModelIndex &br, const QList<int> &roles) {
                    changes.append({QThread::currentThread() == model.thread(), tl.column(), br.column(), roles,
                                    tl.data(run::JobListModel::ProgressRole)});
                }, Qt::DirectConnection);
        QList<double> reported;
        connect(&run.session, &run::RunSession::progressChanged, this,
                [&](qint64, double fraction) {
                    if (fraction >= 0.0)
                        reported.append(fraction);
                });

        jobs::JobSettings s = quickSettings(dir.path());
        s.small_saving_action = jobs::SmallSavingAction::KEEP;
        run.start(s);
        QVERIFY(run.finish());
        QCOMPARE(run.all()->done, 1);

        QVERIFY(!changes.isEmpty());
        QList<double> shown;
        for (const Change &change : std::as_const(changes)) {
            QVERIFY(change.ownThread);
            QCOMPARE(change.first, int(run::JobListModel::StatusColumn));
            QCOMPARE(change.last, int(run::JobListModel::StatusColumn));
            if (change.roles == QList<int>{run::JobListModel::ProgressRole})
                shown.append(change.progress.toDouble());
        }
        QCOMPARE(shown, reported);
        const QModelIndex cell = model.index(0, run::JobListModel::StatusColumn);
        QCOMPARE(cell.data(run::JobListModel::StatusRole).value<FileStatus>(), FileStatus::DONE);
        // A file no longer at work has no progress.
        QVERIFY(!cell.data(run::JobListModel::ProgressRole).isValid());
        const QString output = cell.data(run::JobListModel::OutputPathRole).toString();
        QVERIFY(QFileInfo(output).isFile());
        QCOMPARE(cell.data(run::JobListModel::NewSizeRole).toLongLong(), QFileInfo(output).size());
    }

    // Only the output of an encode in progress is half written (in Replace
    // mode, only its temporary files); a finished output, the source itself,
    // other files and anything of a file whose source is gone stay.
    void halfWrittenOutputIsRemoved_data()
    {
        QTest::addColumn<FileStatus>("status");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("output"); // name in the folder
        QTest::addColumn<QStringList>("files"); // other files there
        QTest::addColumn<bool>("sourceGone");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("encoding") << FileStatus::GLONCHING << false << "clip_glonched.mp4" << QStringList{} << false
                                  << QStringList{"clip.mp4"};
        QTest::newRow("replace mode's temporary files")
            << FileStatus::GLONCHING << true << "clip.mkv"
            << QStringList{"clip.glonching-tmp.mkv", "clip.glonching-tmp2.mkv"} << false
            << QStringList{"clip.mkv", "clip.mp4"};
        QTest::newRow("the output is the source's name")
            << FileStatus::GLONCHING << false << "clip.mp4" << QStringList{} << false << QStringList{"clip.mp4"};
        QTest::newRow("finished") << FileStatus::DONE << false << "clip_glonched.mp4" << QStringList{} << false
                                  << QStringList{"clip.mp4", "clip_glonched.mp4"};
        QTest::newRow("still analysing") << FileStatus::ANALYZING << false << "clip_glonched.mp4" << QStringList{}
                                         << false << QStringList{"clip.mp4", "clip_glonched.mp4"};
        QTest::newRow("another file") << FileStatus::GLONCHING << false << "clip_glonched.mp4"
                                      << QStringList{"clip_glonched_2.mp4"} << false
                                      << QStringList{"clip.mp4", "clip_glonched_2.mp4"};
        QTest::newRow("replace mode, source gone")
            << FileStatus::GLONCHING << true << "clip.mkv" << QStringList{"clip.glonching-tmp.mkv"} << true
            << QStringList{"clip.glonching-tmp.mkv", "clip.mkv"};
    }
    void halfWrittenOutputIsRemoved()
    {
        QFETCH(FileStatus, status);
        QFETCH(bool, replace);
        QFETCH(QString, output);
        QFETCH(QStringList, files);
        QFETCH(bool, sourceGone);
        QFETCH(QStringList, left);
        QTemporaryDir dir;
        run::SavedJob job;
        job.path = writeFile(dir.path(), QStringLiteral("clip.mp4"), "original");
        job.status = status;
        job.output_path = dir.filePath(output);
        if (!QFileInfo::exists(job.output_path))
            writeFile(dir.path(), output, "partial");
        for (const QString &name : files)
            writeFile(dir.path(), name, "partial");
        if (sourceGone)
            QVERIFY(QFile::remove(job.path));
        run::remove_half_output(job, replace);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files, QDir::Name), left);
        if (!sourceGone) {
            QFile source(job.path);
            QVERIFY(source.open(QIODevice::ReadOnly));
            QCOMPARE(source.readAll(), QByteArray("original"));
        }
    }

    // --resume takes the newest batch whose process is gone, never one that
    // is still running.
    void lastInterruptedBatchSkipsLiveOnes()
    {
        const QString folder = run::batch_queue_dir();
        QDir(folder).removeRecursively();
        QVERIFY(run::last_interrupted_batch().isEmpty());
        const QString older = writeFile(folder, QStringLiteral("batch-older.json"), "{}");
        QTest::qWait(50);
        const QString newer = QDir(folder).filePath(QStringLiteral("batch-newer.json"));
        {
            QTemporaryDir videos;
            run::RunSession live;
            QVERIFY(live.set_queue_file(newer));
            live.add_files({writeFile(videos.path(), QStringLiteral("a.mp4"))});
            live.flush_queue();
            QVERIFY(QFileInfo::exists(newer));
            QCOMPARE(run::last_interrupted_batch(), older);
            // Nobody else takes it over while it runs.
            run::RunSession other;
            QVERIFY(!other.set_queue_file(newer));
        }
        // Its process gone (here: the session), it is the one to finish.
        QCOMPARE(run::last_interrupted_batch(), newer);
        QDir(folder).removeRecursively();
    }

    // Nobody there to answer: a small saving is skipped, the original kept,
    // and the run never waits; a watch file is never asked about either.
    void unattendedNeverWaits_data()
    {
        QTest::addColumn<bool>("watchFile");
        QTest::newRow("nobody at the front end") << false;
        QTest::newRow("a watch file") << true;
    }
    void unattendedNeverWaits()
    {
        QFETCH(bool, watchFile);
        testkit::ClipSpec spec;
        spec.seconds = 1.0;
        spec.container = QStringLiteral("mkv");
        const QString source = testkit::makeClip(spec);
        QTemporaryDir out;
        jobs::JobSettings s;
        s.slider = 8;
        s.container = jobs::Container::MKV;
        s.output_dir = out.path();
        s.small_saving_threshold = 99; // whatever the estimate, it counts as small
        s.small_saving_action = jobs::SmallSavingAction::PROMPT;

        Run run;
        auto job = std::make_shared<jobs::FileJob>(source);
        job->status = FileStatus::QUEUED;
        if (watchFile) {
            job->from_watch = true;
            job->watch_root = QFileInfo(source).absolutePath();
            job->output_dir_override = out.path();
        } else {
            run.session.set_unattended(true);
        }
        run.session.add_jobs({job});
        run.start(s);
        QVERIFY(run.finish());
        QVERIFY(run.questions().isEmpty());
        QCOMPARE(run.statusOf(job), FileStatus::SKIPPED);
        QVERIFY(QDir(out.path()).isEmpty());
        QVERIFY2(!run.friendly().filter(QStringLiteral("nobody is here to decide")).isEmpty(),
                 qPrintable(run.friendly().join(QLatin1Char('\n'))));
    }

    // The batch's time left through a real run, on a clock the test moves a
    // minute at every status: the session times each phase of a file by its
    // statuses, scales the rates by each file's amount of video (a probe,
    // off the thread), and a file the run has finished no longer counts.
    void batchTimeLeftThroughARun()
    {
        QTemporaryDir dir;
        testkit::ClipSpec spec; // 160x90
        spec.seconds = 2.0;
        const QString shorter = dir.filePath(QStringLiteral("short.mkv"));
        QVERIFY(QFile::copy(testkit::makeClip(spec), shorter));
        spec.seconds = 4.0;
        const QString longer = dir.filePath(QStringLiteral("long.mkv"));
        QVERIFY(QFile::copy(testkit::makeClip(spec), longer));

        qint64 now = 0;
        run::RunSession session(nullptr, [&now] { return now; });
        QVERIFY(!session.time_left_tracking());
        QSignalSpy measured(&session, &run::RunSession::workMeasured);
        QCOMPARE(session.add_files({shorter, longer}).size(), 2);
        session.set_time_left_tracking(true);
        const jobs::JobSettings s = quickSettings(dir.path());
        QSignalSpy finished(&session, &run::RunSession::runFinished);
        // Files are measured once a run takes them; held here until they are.
        QTest::qWait(200);
        QVERIFY(measured.isEmpty());
        QVERIFY(session.start(run::RunRequest{s, false, true}));
        QTRY_COMPARE_WITH_TIMEOUT(measured.size(), 2, 30000);
        QVERIFY(!session.seconds_left()); // nothing timed yet

        QList<std::optional<double>> seen;
        connect(&session, &run::RunSession::statusChanged, &session, [&](qint64, FileStatus, const Message &) {
            seen.append(session.seconds_left());
            now += 60000;
        });
        session.resume();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 120000);

        // Short file: opened, encoded, done; then the long one (twice the video).
        QCOMPARE(seen.size(), 6);
        QVERIFY(!seen.at(0)); // nothing measured
        QVERIFY(!seen.at(1)); // the analysis is, the encode not yet
        const auto near = [](const std::optional<double> &value, double expected) {
            return value && std::abs(*value - expected) <= expected * 0.02;
        };
        // A minute each for a file half as long: 2 × (60 + 60) s for the long one.
        QVERIFY2(near(seen.at(2), 240.0), qPrintable(QString::number(seen.at(2).value_or(-1))));
        QVERIFY2(near(seen.at(3), 240.0), qPrintable(QString::number(seen.at(3).value_or(-1))));
        // Its encode alone is left, at the rate measured on the short one.
        QVERIFY2(near(seen.at(4), 120.0), qPrintable(QString::number(seen.at(4).value_or(-1))));
        QVERIFY(!seen.at(5)); // the batch is done
        QVERIFY(!session.seconds_left());

        // The rates stay for the next batch, now over both files: 120 s of
        // each phase for three shares of video, so a short file needs 80 s.
        session.clear_finished();
        QCOMPARE(session.add_files({shorter}).size(), 1);
        QVERIFY(session.start(run::RunRequest{s, false, true}));
        QTRY_COMPARE_WITH_TIMEOUT(measured.size(), 3, 30000);
        QVERIFY2(near(session.seconds_left(), 80.0), qPrintable(QString::number(session.seconds_left().value_or(-1))));
        session.stop();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 2, 30000);
    }
};

QTEST_GUILESS_MAIN(TestRunSession)
#include "tst_run_session.moc"
