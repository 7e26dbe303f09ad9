// The main window end to end: real widgets, the real worker and the real
// ffmpeg on tiny clips, in an isolated home. Boxes are answered from outside
// as a person would; a fake ffmpeg only slows the final encode down where a
// run must be caught in the middle.

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_setup.h"
#include "duvudado/engine/suspend.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"
#include "duvudado/ui/dialogs/compare_window.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/main_window.h"
#include "duvudado/ui/widgets/drop_zone.h"
#include "duvudado/ui/widgets/file_queue.h"
#include "duvudado/ui/widgets/progress.h"
#include "duvudado/ui/widgets/quality_controls.h"
#include "duvudado/ui/widgets/savings_bar.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/toggles.h"

#include "testkit.h"
#include "ui_helpers.h"
#include "window_helpers.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

using namespace duvudado;
using jobs::FileStatus;
using main_window::MainWindow;

namespace {

const QString TITLE = QStringLiteral("Vazud Uduzedar by Morvath");

FileStatus statusOf(const MainWindow &w, qint64 id)
{
    for (const worker::JobPtr &job : w.jobs_snapshot())
        if (job->id == id)
            return job->status;
    return FileStatus::CANCELLED;
}

qint64 onlyJob(const MainWindow &w)
{
    // Dropped paths are looked into off the window's thread first.
    (void)QTest::qWaitFor([&w] { return !w.is_adding(); }, 60000);
    const worker::JobList jobs = w.jobs_snapshot();
    return jobs.size() == 1 ? jobs.first()->id : -1;
}

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

// Stops a run that a test no longer needs, as a person would, and waits
// for its end.
void stopRun(MainWindow &w)
{
    if (!w.is_running())
        return;
    wintest::answer(QStringLiteral("StopQuestion"), wintest::press(QMessageBox::Yes));
    QTest::mouseClick(w.progressPanel()->stopButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 30000);
}

// Shows the window, drops `source` and starts it; true once the slowed
// final encode of that file is running.
bool startUntilTheEncode(MainWindow &w, const QString &source, wintest::SlowEncode &slow, qint64 &id,
                         bool keyboard = false)
{
    w.show();
    w.activateWindow();
    if (!QTest::qWaitForWindowActive(&w))
        return false;
    emit w.dropZone()->filesDropped({source});
    if (!QTest::qWaitFor([&] { return onlyJob(w) >= 0; }, 20000))
        return false;
    id = onlyJob(w);
    if (keyboard)
        QTest::keySequence(&w, widgets::START_KEY);
    else
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
    return QTest::qWaitFor([&] { return slow.encodePid() > 0 && statusOf(w, id) == FileStatus::GLONCHING; }, 120000);
}

} // namespace

class TestWindowRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
        m_first = wintest::losslessClip(QStringLiteral("24000/1001"));
        m_second = wintest::losslessClip(QStringLiteral("30000/1001"));
        // A tiny clip never saves much: keep whatever the encode gives.
        settings::AppSettings().set_small_saving_action(jobs::SmallSavingAction::KEEP);
    }

    void cleanup()
    {
        settings::AppSettings().set_small_saving_action(jobs::SmallSavingAction::KEEP);
        i18n::set_language(QStringLiteral("en"));
        wintest::forgetSavedQueue();
    }

    // FFmpeg installed while the window is open: it is found when the window
    // comes to the front, when Start is pressed, or on "Look again" — no
    // restart. Until then Start only looks and says it is missing.
    void ffmpegFoundWhenItArrives_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("window brought to the front") << "front";
        QTest::newRow("Start pressed") << "start";
        QTest::newRow("Look again") << "look";
    }
    void ffmpegFoundWhenItArrives()
    {
        QFETCH(QString, how);
        const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
        const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        QVERIFY(!ffmpeg.isEmpty() && !ffprobe.isEmpty());
        QTemporaryDir later; // on PATH, empty until FFmpeg is installed there
        const QByteArray oldPath = qgetenv("PATH");
        qputenv("PATH", later.path().toUtf8());
        tools::forget_cached_answers();
        const auto restore = qScopeGuard([&] {
            qputenv("PATH", oldPath);
            tools::forget_cached_answers();
        });
        const QString dir = wintest::freshDir(QStringLiteral("ffmpeg-later"));
        const QString clip = wintest::clipIn(dir, m_first, QStringLiteral("clip.mkv"));

        MainWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_VERIFY(wintest::visibleBox(QStringLiteral("FfmpegMissing")));
        QCOMPARE(wintest::visibleBox(QStringLiteral("FfmpegMissing"))->windowTitle(), QStringLiteral("FFmpeg missing"));
        wintest::visibleBox(QStringLiteral("FfmpegMissing"))->close();
        QVERIFY(w.ffmpegBanner()->isVisible());
        emit w.dropZone()->filesDropped({clip});
        QVERIFY(onlyJob(w) >= 0);
        // Start is not dead: it looks, and says so again.
        QVERIFY(w.startButton()->isEnabled());
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QTRY_VERIFY(wintest::visibleBox(QStringLiteral("FfmpegMissing")));
        wintest::visibleBox(QStringLiteral("FfmpegMissing"))->close();
        QVERIFY(!w.is_running());

        QVERIFY(QFile::link(ffmpeg, later.filePath(QStringLiteral("ffmpeg"))));
        QVERIFY(QFile::link(ffprobe, later.filePath(QStringLiteral("ffprobe"))));
        if (how == QLatin1String("front")) {
            QWidget other;
            other.show();
            other.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QVERIFY(w.ffmpegBanner()->isVisible());
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            QVERIFY(!w.ffmpegBanner()->isVisible());
        } else if (how == QLatin1String("look")) {
            QTest::mouseClick(w.findChild<QPushButton *>(QStringLiteral("FfmpegLookAgain")), Qt::LeftButton);
            QVERIFY(!w.ffmpegBanner()->isVisible());
        }
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QVERIFY(w.is_running());
        QVERIFY(!w.ffmpegBanner()->isVisible());
        QVERIFY(!wintest::visibleBox(QStringLiteral("FfmpegMissing")));
        stopRun(w);
    }

    // Two clips, the second dropped while the first is being worked on: both
    // are processed in the one run, the outputs sit next to the originals,
    // and the summary, the savings strip and the history follow.
    void runToTheDoneView()
    {
        const QString dir = wintest::freshDir(QStringLiteral("two"));
        const QString first = wintest::clipIn(dir, m_first, QStringLiteral("first.mkv"));
        const QString second = wintest::clipIn(dir, m_second, QStringLiteral("second.mkv"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const qint64 filesBefore = w.app_settings().total_files();
        const qsizetype historyBefore = history::entries().size();

        emit w.dropZone()->filesDropped({first});
        onlyJob(w);
        // What the window shows the moment the first file is done: the second
        // one waits, and what the first took is known.
        QString titleAfterFirst;
        QString panelAfterFirst;
        connect(&w.session(), &run::RunSession::statusChanged, &w, [&](qint64, FileStatus status, const Message &) {
            if (status == FileStatus::DONE && titleAfterFirst.isEmpty()) {
                titleAfterFirst = w.windowTitle();
                panelAfterFirst = w.progressPanel()->batchTimeLabel()->text();
            }
        });
        QVERIFY(w.startButton()->isEnabled());
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QVERIFY(w.is_running());
        QVERIFY(w.progressPanel()->isVisible());
        QVERIFY(!w.startButton()->isEnabled());
        QCOMPARE(w.windowTitle(), QStringLiteral("0 % — ") + TITLE);

        emit w.dropZone()->filesDropped({second});
        onlyJob(w);
        const worker::JobList jobs = w.jobs_snapshot();
        QCOMPARE(jobs.size(), 2);
        QCOMPARE(jobs.at(1)->status, FileStatus::QUEUED);
        QCOMPARE(w.fileQueue()->statusText(jobs.at(1)->id), QStringLiteral("Waiting…"));

        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 240000);
        QCOMPARE(w.windowTitle(), TITLE);
        // The batch's time left, in the panel and in the title.
        QVERIFY2(panelAfterFirst.startsWith(QStringLiteral("All videos: ")), qPrintable(panelAfterFirst));
        QVERIFY2(
            titleAfterFirst.endsWith(QStringLiteral(" % (1/2) · ") + panelAfterFirst + QStringLiteral(" — ") + TITLE),
            qPrintable(titleAfterFirst));
        qint64 saved = 0;
        for (const worker::JobPtr &job : w.jobs_snapshot()) {
            QCOMPARE(job->status, FileStatus::DONE);
            QVERIFY2(QFileInfo(job->output_path).isFile(), qPrintable(job->output_path));
            QCOMPARE(QFileInfo(job->output_path).absolutePath(), dir);
            QVERIFY(QFileInfo(job->output_path)
                        .fileName()
                        .startsWith(QFileInfo(job->path).completeBaseName() + QStringLiteral("_glonched-Q8.")));
            saved += job->saved_bytes();
        }
        QVERIFY(w.doneBanner()->isVisible());
        QVERIFY(!w.startButton()->isVisible());
        QCOMPARE(w.doneLabel()->text(),
                 QStringLiteral("All done! You saved %1 across 2 videos. 🎉").arg(jobs::human_size(saved)));
        QCOMPARE(w.doneSubLabel()->text(), QStringLiteral("Original kept. You can safely delete it when ready."));

        QCOMPARE(w.app_settings().total_files(), filesBefore + 2);
        QCOMPARE(w.savingsBar()->total_files(), filesBefore + 2);
        QCOMPARE(w.savingsBar()->total_bytes(), w.app_settings().total_saved_bytes());
        const QList<QJsonObject> entries = history::entries();
        QCOMPARE(entries.size(), historyBefore + 2);
        QCOMPARE(entries.at(0).value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        QCOMPARE(entries.at(1).value(QStringLiteral("status")).toString(), QStringLiteral("done"));

        // Each result can be set beside its original: from its row...
        const worker::JobList done = w.jobs_snapshot();
        QVERIFY(w.fileQueue()->is_comparable(done.at(0)->id));
        QVERIFY(w.fileQueue()->is_comparable(done.at(1)->id));
        widgets::FileQueue *queue = w.fileQueue();
        const QModelIndex link = queue->queueModel()->index(1, widgets::FileQueueModel::CompareColumn);
        QCOMPARE(link.data().toString(), QStringLiteral("Compare"));
        QTest::mouseClick(queue->viewport(), Qt::LeftButton, {}, queue->visualRect(link).center());
        compare_window::CompareWindow *compare = w.compareWindow();
        QVERIFY(compare);
        QVERIFY(compare->isVisible());
        QCOMPARE(compare->current_id(), done.at(1)->id);
        QCOMPARE(compare->chooser()->count(), 2);
        // ...the frames decoded off the window's thread, the facts the run knew.
        QTRY_VERIFY_WITH_TIMEOUT(compare->view()->canvas()->has_images(), 60000);
        // A result scored second by second offers its lowest seconds (this
        // clip has fewer seconds than places); one without, evenly spread ones.
        const qsizetype seconds = done.at(1)->score_windows.size();
        QCOMPARE(compare->view()->moment_buttons().size(),
                 seconds == 0 ? compare_window::MOMENTS : std::min<qsizetype>(seconds, compare_window::MOMENTS));
        const QStringList shown = uitest::visibleTexts(compare).values();
        QVERIFY2(
            !shown.filter(QRegularExpression(QStringLiteral("^Quality: 8 · Score: (VMAF|SSIM) [0-9.]+ · Before: ")))
                 .isEmpty(),
            qPrintable(shown.join(QLatin1Char('|'))));
        // A result the run scored second by second is shown where it scored
        // lowest.
        QVERIFY2(shown.contains(done.at(1)->score_windows.isEmpty() ? QStringLiteral("Moments:")
                                                                    : QStringLiteral("Lowest scores:")),
                 qPrintable(shown.join(QLatin1Char('|'))));
        // ...and from the done view, the first result first.
        QVERIFY(w.compareButton()->isVisible());
        QTest::mouseClick(w.compareButton(), Qt::LeftButton);
        QCOMPARE(w.compareWindow(), compare);
        QCOMPARE(compare->current_id(), done.at(0)->id);
        compare->close();

        // "Glonch more videos" clears the finished files for the next batch.
        QTest::mouseClick(w.moreButton(), Qt::LeftButton);
        QVERIFY(w.jobs_snapshot().isEmpty());
        QVERIFY(!w.fileQueue()->isVisible());
        QVERIFY(!w.dropZone()->is_compact());
        QVERIFY(!w.doneBanner()->isVisible());
        QVERIFY(w.simpleBox()->isVisible());
        QVERIFY(!w.startButton()->isEnabled());
    }

    // From start to done without a mouse: the add key and the picker, Tab
    // and an arrow key for the level, the start key, and Tab to "Glonch more
    // videos" once the run is over.
    void keyboardAloneFromStartToDone()
    {
        const QString dir = wintest::freshDir(QStringLiteral("keyboard"));
        const QString video = wintest::clipIn(dir, m_first, QStringLiteral("keys.mkv"));
        MainWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        const auto tabTo = [&w](QWidget *target) {
            for (int i = 0; i < 80 && QApplication::focusWidget() != target; ++i)
                QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : &w, Qt::Key_Tab);
            return QApplication::focusWidget() == target;
        };

        wintest::answerFileDialog(video);
        QTest::keySequence(&w, widgets::ADD_FILES_KEY);
        QTRY_COMPARE(w.jobs_snapshot().size(), 1);
        QTRY_VERIFY(!w.is_adding());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));

        const int before = w.qualitySection()->value();
        QVERIFY(tabTo(w.qualitySection()->slider()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
        const int level = w.qualitySection()->value();
        QCOMPARE(level, before - 1);

        QTest::keySequence(&w, widgets::START_KEY);
        QTRY_VERIFY(w.is_running());
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 240000);
        const worker::JobPtr job = w.jobs_snapshot().first();
        QCOMPARE(job->status, FileStatus::DONE);
        QVERIFY2(QFileInfo(job->output_path).fileName().contains(QStringLiteral("_glonched-Q%1.").arg(level)),
                 qPrintable(job->output_path));
        QVERIFY(w.doneBanner()->isVisible());

        QVERIFY(tabTo(w.moreButton()));
        QTest::keyClick(w.moreButton(), Qt::Key_Space);
        QVERIFY(w.jobs_snapshot().isEmpty());
        QVERIFY(!w.doneBanner()->isVisible());
    }

    // What each view shows.
    void views_data()
    {
        QTest::addColumn<QString>("view");
        // how, compression, simple, output, after, start, progress, done
        QTest::addColumn<QList<bool>>("shown");
        QTest::newRow("settings") << "settings" << QList<bool>{true, true, true, true, true, true, false, false};
        QTest::newRow("progress") << "progress" << QList<bool>{true, false, false, false, true, false, true, false};
        QTest::newRow("done") << "done" << QList<bool>{true, false, false, false, false, false, false, true};
    }
    void views()
    {
        QFETCH(QString, view);
        QFETCH(QList<bool>, shown);
        const QString dir = wintest::freshDir(QStringLiteral("views"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        emit w.dropZone()->filesDropped({wintest::clipIn(dir, m_first)});
        onlyJob(w);
        if (view != QLatin1String("settings"))
            QTest::mouseClick(w.startButton(), Qt::LeftButton);
        if (view == QLatin1String("done"))
            QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 120000);
        const QList<QWidget *> parts = {w.howRow(),   w.compressionRow(), w.simpleBox(),     w.outputBox(),
                                        w.afterRow(), w.startRow(),       w.progressPanel(), w.doneBanner()};
        const QStringList names = {"how", "compression", "simple", "output", "after", "start", "progress", "done"};
        for (qsizetype i = 0; i < parts.size(); ++i)
            QVERIFY2(parts.at(i)->isVisible() == shown.at(i), qPrintable(names.at(i)));
        // The drop zone and the queue with its rows show in every view.
        QVERIFY(w.dropZone()->isVisible());
        QVERIFY(w.fileQueue()->isVisible());
        QVERIFY(w.afterList()->isEnabled());
        stopRun(w);
    }

    // Pause freezes the very ffmpeg process of the encode; Resume lets the
    // same process go on. Stop, also while paused, ends the run with the file
    // back in the queue and no partial output.
    void pauseResumeStop_data()
    {
        QTest::addColumn<bool>("resumeFirst");
        QTest::addColumn<bool>("keyboard");
        QTest::newRow("resume, then stop") << true << false;
        QTest::newRow("stop while paused") << false << false;
        QTest::newRow("by keys alone") << true << true;
    }
    void pauseResumeStop()
    {
        QFETCH(bool, resumeFirst);
        QFETCH(bool, keyboard);
        const auto press = [keyboard](MainWindow &w, QPushButton *button, const QKeySequence &key) {
            if (keyboard)
                QTest::keySequence(&w, key);
            else
                QTest::mouseClick(button, Qt::LeftButton);
        };
        const QString dir = wintest::freshDir(QStringLiteral("pause"));
        const QString source = wintest::clipIn(dir, m_first, QStringLiteral("slow.mkv"));
        wintest::SlowEncode slow;
        MainWindow w;
        qint64 id = -1;
        QVERIFY(startUntilTheEncode(w, source, slow, id, keyboard));
        const qint64 pid = slow.encodePid();

        QPushButton *pause = w.progressPanel()->pauseButton();
        QVERIFY(pause->isVisible());
        press(w, pause, widgets::PAUSE_KEY);
        QTRY_VERIFY(w.progressPanel()->is_paused());
        QTRY_COMPARE(suspend::linux_process_state(pid), 'T');
        QCOMPARE(pause->text(), QStringLiteral("Resume"));

        if (resumeFirst) {
            press(w, pause, widgets::PAUSE_KEY);
            QTRY_VERIFY(!w.progressPanel()->is_paused());
            QTRY_VERIFY(suspend::linux_process_state(pid) != 'T');
            QVERIFY(suspend::linux_process_state(pid) != '\0');
            QCOMPARE(slow.encodeCount(), 1);
        }

        const auto seen = wintest::answer(QStringLiteral("StopQuestion"), wintest::press(QMessageBox::Yes));
        press(w, w.progressPanel()->stopButton(), widgets::STOP_KEY);
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Stop glonching?"));
        // A key presses its button a moment later, as a click shown on screen.
        if (keyboard)
            QTRY_VERIFY(w.progressPanel()->is_stopping() || !w.is_running());
        else
            QVERIFY(w.progressPanel()->is_stopping());
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 20000);

        QCOMPARE(statusOf(w, id), FileStatus::QUEUED);
        QCOMPARE(w.fileQueue()->statusText(id), QStringLiteral("Ready"));
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("slow.mkv")});
        QTRY_COMPARE(suspend::linux_process_state(pid), '\0');
        // Nothing ended, so no summary: straight back to the settings view,
        // ready to start again.
        QVERIFY(!w.doneBanner()->isVisible());
        QVERIFY(w.startRow()->isVisible());
        QVERIFY(w.startButton()->isEnabled());
        QCOMPARE(slow.encodeCount(), 1);
    }

    // Removing the file being glonched asks first, with its name as typed.
    void removingTheActiveFileAsks()
    {
        const QString dir = wintest::freshDir(QStringLiteral("remove"));
        const QString source = wintest::clipIn(dir, m_first, QStringLiteral("<i>slow.mkv"));
        wintest::SlowEncode slow;
        MainWindow w;
        qint64 id = -1;
        QVERIFY(startUntilTheEncode(w, source, slow, id));
        const auto seen = wintest::answer(QStringLiteral("StopThisVideoQuestion"), wintest::press(QMessageBox::No));
        emit w.fileQueue()->removeRequested(id);
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->format, Qt::PlainText);
        QVERIFY(seen->text.startsWith(QStringLiteral("“<i>slow.mkv” is being glonched right now.")));
        QCOMPARE(statusOf(w, id), FileStatus::GLONCHING);
        stopRun(w);
    }

    // Declining "Replace originals?" starts nothing.
    void replaceQuestionAnsweredNo()
    {
        const QString dir = wintest::freshDir(QStringLiteral("replace"));
        MainWindow w;
        w.show();
        emit w.dropZone()->filesDropped({wintest::clipIn(dir, m_first)});
        onlyJob(w);
        w.replaceBox()->setChecked(true);
        const auto seen = wintest::answer(QStringLiteral("ReplaceOriginalsQuestion"), wintest::press(QMessageBox::No));
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Replace originals?"));
        QVERIFY(!w.is_running());
        QCOMPARE(statusOf(w, onlyJob(w)), FileStatus::READY);
        QVERIFY(w.startButton()->isEnabled());
        QVERIFY(w.simpleBox()->isVisible());
    }

    // In Replace mode the original goes to the trash once its result is
    // kept: the finished row has nothing to set the result beside, so
    // neither the row nor the done view offers "Compare".
    void replaceModeOffersNoCompare()
    {
        const QString dir = wintest::freshDir(QStringLiteral("replace-done"));
        const QString video = wintest::clipIn(dir, m_first, QStringLiteral("replaced.mkv"));
        const QByteArray before = [&video] {
            QFile f(video);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        MainWindow w;
        w.show();
        emit w.dropZone()->filesDropped({video});
        const qint64 id = onlyJob(w);
        QVERIFY(id >= 0);
        w.replaceBox()->setChecked(true);
        const auto seen = wintest::answer(QStringLiteral("ReplaceOriginalsQuestion"), wintest::press(QMessageBox::Yes));
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QTRY_COMPARE(seen->count, 1);
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running() && statusOf(w, id) == FileStatus::DONE, 240000);

        const QString trash =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files");
        const QStringList trashed = QDir(trash).entryList({QStringLiteral("replaced*")}, QDir::Files);
        QCOMPARE(trashed.size(), 1);
        QFile original(trash + QLatin1Char('/') + trashed.first());
        QVERIFY(original.open(QIODevice::ReadOnly));
        QCOMPARE(original.readAll(), before);

        QVERIFY(w.doneBanner()->isVisible());
        QVERIFY(!w.fileQueue()->is_comparable(id));
        const QModelIndex link = w.fileQueue()->queueModel()->index(0, widgets::FileQueueModel::CompareColumn);
        QCOMPARE(link.data().toString(), QString());
        QVERIFY(!w.compareButton()->isVisible());
    }

    // The small-saving question closed with Escape skips the file.
    void smallSavingQuestionEscaped()
    {
        // A lossless clip shrinks a lot: only the highest threshold makes its
        // saving a small one.
        settings::AppSettings().set_small_saving_action(jobs::SmallSavingAction::PROMPT);
        settings::AppSettings().set_small_saving_threshold(99);
        const auto restore = qScopeGuard([] {
            settings::AppSettings().set_small_saving_action(jobs::SmallSavingAction::KEEP);
            settings::AppSettings().set_small_saving_threshold(5);
        });
        const QString dir = wintest::freshDir(QStringLiteral("question"));
        // A name that looks like markup shows as typed.
        const QString source = wintest::clipIn(dir, m_second, QStringLiteral("<b>small.mkv"));
        MainWindow w;
        w.show();
        emit w.dropZone()->filesDropped({source});
        const qint64 id = onlyJob(w);
        const auto seen = wintest::answer(QStringLiteral("SmallSavingQuestion"), nullptr);
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 120000);
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Not worth compressing?"));
        QVERIFY(seen->text.startsWith(
            QStringLiteral("Glonching “%1” would only save about").arg(QFileInfo(source).fileName())));
        QCOMPARE(seen->format, Qt::PlainText);
        QCOMPARE(statusOf(w, id), FileStatus::SKIPPED);
        QCOMPARE(filesIn(dir), QStringList{QFileInfo(source).fileName()});
        QCOMPARE(w.doneLabel()->text(), QStringLiteral("Finished — no videos were glonched."));
        QCOMPARE(w.doneSubLabel()->text(), QStringLiteral("1 skipped (not worth compressing)"));
        QVERIFY(w.doneBanner()->isVisible());
        // No result was kept: nothing to compare.
        QVERIFY(!w.fileQueue()->is_comparable(id));
        QVERIFY(!w.compareButton()->isVisible());
    }

    // Closing during a run asks without holding the window up; No keeps it
    // going, Yes hides the window at once and the run ends within about a
    // second, leaving no partial output.
    void closeDuringARun()
    {
        const QString dir = wintest::freshDir(QStringLiteral("close"));
        const QString source = wintest::clipIn(dir, m_first, QStringLiteral("closing.mkv"));
        wintest::SlowEncode slow;
        MainWindow w;
        qint64 id = -1;
        QVERIFY(startUntilTheEncode(w, source, slow, id));

        auto seen = wintest::answer(QStringLiteral("QuitQuestion"), wintest::press(QMessageBox::No));
        QVERIFY(!w.close());
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Quit Vazud Uduzedar?"));
        QVERIFY(w.isVisible());
        QVERIFY(w.is_running());

        seen = wintest::answer(QStringLiteral("QuitQuestion"), wintest::press(QMessageBox::Yes));
        QVERIFY(!w.close());
        QTRY_COMPARE(seen->count, 1);
        QElapsedTimer clock;
        clock.start();
        QVERIFY(!w.isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 5000);
        QVERIFY2(clock.elapsed() < 1500, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(filesIn(dir), QStringList{QStringLiteral("closing.mkv")});
        QTRY_COMPARE(suspend::linux_process_state(slow.encodePid()), '\0');
    }

    // The after-run countdown: it runs out into the power action only when
    // the run ended by itself; the user's Stop has none; a run that starts
    // meanwhile cancels it.
    void afterRunCountdown_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("finished") << "finished";
        QTest::newRow("stopped after a finished file") << "stopped";
        QTest::newRow("a new run during the countdown") << "new run";
    }
    void afterRunCountdown()
    {
        QFETCH(QString, ending);
        const QString dir = wintest::freshDir(QStringLiteral("countdown"));
        const QString first = wintest::clipIn(dir, m_first, QStringLiteral("first.mkv"));
        MainWindow w;
        QList<run::PowerAction> actions;
        w.set_power_action([&actions](run::PowerAction action) { actions.append(action); });
        w.set_countdown_seconds(2);
        w.afterList()->setCurrentIndex(1); // sleep
        w.show();
        emit w.dropZone()->filesDropped({first});
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_adding(), 60000);
        if (ending == QLatin1String("stopped")) {
            // The second file's encode is slowed, so the Stop comes while it
            // runs, after the first file has ended.
            wintest::SlowEncode slow;
            const QString second = wintest::clipIn(dir, m_second, QStringLiteral("second.mkv"));
            emit w.dropZone()->filesDropped({second});
            QTRY_VERIFY_WITH_TIMEOUT(!w.is_adding(), 60000);
            QTest::mouseClick(w.startButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(slow.encodeCount() == 2 && slow.encodePid() > 0, 240000);
            stopRun(w);
            QVERIFY(w.doneBanner()->isVisible()); // one file ended
        } else {
            QTest::mouseClick(w.startButton(), Qt::LeftButton);
            QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 240000);
        }

        if (ending == QLatin1String("stopped")) {
            QVERIFY(!w.is_countdown_shown());
            QVERIFY(!wintest::visibleBox(QStringLiteral("AfterRunCountdown")));
            QTest::qWait(2500);
            QVERIFY(actions.isEmpty());
            return;
        }
        QVERIFY(w.is_countdown_shown());
        QVERIFY(wintest::visibleBox(QStringLiteral("AfterRunCountdown")));
        if (ending == QLatin1String("new run")) {
            emit w.dropZone()->filesDropped({wintest::clipIn(dir, m_second, QStringLiteral("again.mkv"))});
            QTRY_VERIFY_WITH_TIMEOUT(!w.is_adding(), 60000);
            // As the watch folder would start it, whatever box is open.
            w.startButton()->click();
            QVERIFY(w.is_running());
            QVERIFY(!w.is_countdown_shown());
            QTest::qWait(2500);
            QVERIFY(actions.isEmpty());
            QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 240000);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(actions, QList<run::PowerAction>{run::PowerAction::Sleep}, 5000);
        QVERIFY(!w.is_countdown_shown());
    }

    // With the advanced panel in its place, the switch shows it instead of
    // the simple box, and a run takes its settings from it.
    void advancedPanelDrivesTheRun()
    {
        const QString dir = wintest::freshDir(QStringLiteral("advanced"));
        MainWindow w;
        auto *panel = new QGroupBox(QStringLiteral("Advanced settings"));
        int applied = 0;
        w.install_advanced_panel(
            panel,
            [&applied](jobs::JobSettings &s) {
                ++applied;
                run_setup::AdvancedChoices choices;
                choices.container = jobs::Container::MKV;
                run_setup::apply_to(choices, s, {});
            },
            [] {});
        w.show();
        QVERIFY(!panel->isVisible());
        w.compressionToggle()->setFocus();
        QTest::keyClick(w.compressionToggle(), Qt::Key_Space);
        QVERIFY(w.compressionToggle()->is_advanced());
        QVERIFY(panel->isVisible());
        QVERIFY(!w.simpleBox()->isVisible());
        QVERIFY(!w.formatToggle()->isVisible());

        emit w.dropZone()->filesDropped({wintest::clipIn(dir, m_first)});
        onlyJob(w);
        QTest::mouseClick(w.startButton(), Qt::LeftButton);
        QVERIFY(w.is_running());
        QCOMPARE(applied, 1);
        QVERIFY(w.session().settings().advanced);
        QCOMPARE(w.session().settings().container, jobs::Container::MKV);
        QVERIFY(!panel->isVisible());
        const QStringList settingsLines = wintest::friendlyLines(w).filter(QStringLiteral("] Settings: "));
        QCOMPARE(settingsLines.size(), 1);
        QVERIFY2(
            settingsLines.first().endsWith(QStringLiteral(" · rate CQ auto · effort auto · keep resolution · mkv")),
            qPrintable(settingsLines.first()));
        stopRun(w);
        // Back in the settings view the panel is open again.
        QVERIFY(panel->isVisible());
        QVERIFY(!w.simpleBox()->isVisible());
    }

private:
    QString m_first;
    QString m_second;
};

QTEST_MAIN(TestWindowRun)
#include "tst_window_run.moc"
