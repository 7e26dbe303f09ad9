// The watch folder through the window: a clip dropped into the armed folder
// is queued, processed into "Glonched" and its original filed in "Done"; a
// folder where the subfolders cannot be made says so in the status bar and
// takes nothing.

#include "duvudado/engine/watch_folder.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"
#include "duvudado/ui/main_window.h"
#include "duvudado/ui/widgets/file_queue.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/widgets/progress.h"

#include "testkit.h"
#include "ui_helpers.h"
#include "window_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QtTest>

using namespace duvudado;
using main_window::MainWindow;

namespace {

QStringList filesIn(const QString &dir)
{
    return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
}

void watchFolder(const QString &folder)
{
    settings::AppSettings store;
    store.set_watch_folder_enabled(true);
    store.set_watch_folder_path(folder);
}

} // namespace

class TestWindowWatch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
        settings::AppSettings().set_small_saving_action(jobs::SmallSavingAction::KEEP);
    }
    void cleanup()
    {
        settings::AppSettings().set_watch_folder_enabled(false);
        i18n::set_language(QStringLiteral("en"));
        wintest::forgetSavedQueue();
    }

    void aClipDroppedInIsProcessed()
    {
        const QString folder = wintest::freshDir(QStringLiteral("watched"));
        watchFolder(folder);
        MainWindow w;
        w.show();
        QVERIFY(w.watch_folder().is_armed());
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
        // Whatever the window's own output choice, watch outputs go to "Glonched".
        const QString elsewhere = wintest::freshDir(QStringLiteral("elsewhere"));
        w.outputList()->insertItem(1, elsewhere, elsewhere);
        w.outputList()->setCurrentIndex(1);

        const QString clip = wintest::clipIn(folder, wintest::losslessClip(QStringLiteral("30000/1001")),
                                             QStringLiteral("party.mkv"));
        QTRY_VERIFY_WITH_TIMEOUT(w.is_running(), 20000);
        const worker::JobList jobs = w.jobs_snapshot();
        QCOMPARE(jobs.size(), 1);
        QVERIFY(jobs.first()->from_watch);
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 120000);
        QTRY_COMPARE(filesIn(folder + QStringLiteral("/Done")), QStringList{QStringLiteral("party.mkv")});
        const QStringList outputs = filesIn(folder + QStringLiteral("/Glonched"));
        QCOMPARE(outputs.size(), 1);
        QVERIFY(outputs.first().startsWith(QStringLiteral("party_glonched-Q8.")));
        QVERIFY(!QFileInfo::exists(clip));
        QVERIFY(filesIn(elsewhere).isEmpty());
        const QString technical = w.logWindow()->tab_text(widgets::LogWindow::TechnicalTab);
        QVERIFY(technical.contains(QStringLiteral("[watch] moved original to Done: ")));
        QVERIFY(w.doneBanner()->isVisible());
        // The original was filed away: nothing to set the result beside.
        QVERIFY(!w.fileQueue()->is_comparable(jobs.first()->id));
        QVERIFY(!w.compareButton()->isVisible());

    }

    // A new file of the same name, arriving once the first has been filed
    // away but while the run still goes on, is a new file: it is taken
    // although the finished job still names its path.
    void aNamesakeArrivingDuringARunIsTaken()
    {
        const QString clip = wintest::losslessClip(QStringLiteral("30000/1001"));
        const QString folder = wintest::freshDir(QStringLiteral("namesake"));
        wintest::clipIn(folder, clip, QStringLiteral("a.mkv"));
        wintest::clipIn(folder, clip, QStringLiteral("b.mkv"));
        wintest::SlowEncode slow;
        watchFolder(folder);
        MainWindow w;
        w.show();
        QTRY_VERIFY_WITH_TIMEOUT(w.jobs_snapshot().size() == 2 && w.is_running(), 20000);
        const qint64 second = w.jobs_snapshot().at(1)->id;
        const auto statusOf = [&w](qint64 id) {
            for (const worker::JobPtr &job : w.jobs_snapshot())
                if (job->id == id)
                    return job->status;
            return jobs::FileStatus::CANCELLED;
        };
        QTRY_VERIFY_WITH_TIMEOUT(statusOf(second) == jobs::FileStatus::GLONCHING, 120000);
        // Held in the middle of the second file, so the run stays on.
        QTest::mouseClick(w.progressPanel()->pauseButton(), Qt::LeftButton);
        QCOMPARE(filesIn(folder + QStringLiteral("/Done")), QStringList{QStringLiteral("a.mkv")});

        wintest::clipIn(folder, clip, QStringLiteral("a.mkv"));
        QTRY_VERIFY_WITH_TIMEOUT(w.jobs_snapshot().size() == 3, 20000);
        QCOMPARE(w.jobs_snapshot().at(2)->status, jobs::FileStatus::QUEUED);
        QTest::mouseClick(w.progressPanel()->pauseButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.is_running(), 120000);
        QTRY_COMPARE(filesIn(folder + QStringLiteral("/Done")),
                     (QStringList{QStringLiteral("a.mkv"), QStringLiteral("a_2.mkv"), QStringLiteral("b.mkv")}));
        QCOMPARE(filesIn(folder + QStringLiteral("/Glonched")).size(), 3);
        QCOMPARE(w.doneLabel()->text().left(9), QStringLiteral("All done!"));
    }

    void subfoldersThatCannotBeMade_data()
    {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("message");
        QTest::newRow("English") << "en"
                                 << "Couldn't set up the watch folder (no permission to create the Glonched/Done "
                                    "folders). Watching is off.";
        QTest::newRow("Chinese") << "zh" << "无法设置监视文件夹（没有权限创建 Glonched/Done 文件夹）。监视已关闭。";
    }
    void subfoldersThatCannotBeMade()
    {
        QFETCH(QString, language);
        QFETCH(QString, message);
        settings::AppSettings().set_language(language);
        const QString folder = wintest::freshDir(QStringLiteral("blocked"));
        // A file where the outputs folder should go: it can never be made.
        QFile blocker(folder + QStringLiteral("/Glonched"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        wintest::clipIn(folder, wintest::losslessClip(QStringLiteral("25")), QStringLiteral("waiting.mkv"));
        watchFolder(folder);
        MainWindow w;
        w.show();
        QCOMPARE(w.watch_folder().state(), watch::WatchFolder::State::SetupFailed);
        QCOMPARE(w.statusBar()->currentMessage(), message);
        QVERIFY(w.statusBar()->isVisible());
        QVERIFY(w.watch_folder().pending_paths().isEmpty());
        QVERIFY(w.jobs_snapshot().isEmpty());
        QVERIFY(w.logWindow()->tab_text(widgets::LogWindow::TechnicalTab).contains(QStringLiteral("[watch] ")));

        // Once the way is clear, re-arming (as after the settings dialog)
        // takes the waiting clip and the message goes.
        QVERIFY(QFile::remove(folder + QStringLiteral("/Glonched")));
        wintest::answerSettings(false);
        w.open_settings();
        QTRY_VERIFY(w.watch_folder().is_armed());
        QVERIFY(w.statusBar()->currentMessage().isEmpty());
        QCOMPARE(w.watch_folder().pending_paths(), QStringList{folder + QStringLiteral("/waiting.mkv")});
        settings::AppSettings().set_watch_folder_enabled(false);
        wintest::answerSettings(false);
        w.open_settings();
        QTRY_VERIFY(!w.watch_folder().is_armed());
    }
};

QTEST_MAIN(TestWindowWatch)
#include "tst_window_watch.moc"
