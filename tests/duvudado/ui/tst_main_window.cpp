// The main window without a run: its language at first start, its size, the
// hidden test-mode switch, the file list, the output folder choice, the
// paths handed over at start and the maintenance actions the log window
// asks for. Real widgets and stores in an isolated home.

#include "duvudado/engine/cache.h"
#include "duvudado/engine/drop_classifier.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/store_file.h"
#include "duvudado/engine/tools.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/dialogs/settings_dialog.h"
#include "duvudado/ui/main_window.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/drop_zone.h"
#include "duvudado/ui/widgets/file_queue.h"
#include "duvudado/ui/widgets/progress.h"
#include "duvudado/ui/widgets/savings_bar.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/support.h"
#include "duvudado/ui/widgets/toggles.h"

#include "testkit.h"
#include "ui_helpers.h"
#include "window_helpers.h"

#include <QComboBox>
#include <QGroupBox>
#include <QJsonArray>
#include <QLabel>
#include <QListView>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QToolTip>
#include <QUrl>
#include <QtTest>

#include <cmath>

using namespace duvudado;
using jobs::FileStatus;
using main_window::MainWindow;

namespace {

QStringList jobPaths(const MainWindow &w)
{
    QStringList out;
    for (const worker::JobPtr &job : w.jobs_snapshot())
        out.append(job->path);
    return out;
}

QString writeText(const QString &path, const QByteArray &bytes = "not a video\n")
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(bytes);
    return path;
}

// Waits until every path handed to the window has been looked into.
void settle(const MainWindow &w)
{
    QTRY_VERIFY_WITH_TIMEOUT(!w.is_adding(), 60000);
}

// As a drag does it: the drop goes to the widget that accepted the enter.
void dropOn(QWidget *target, const QStringList &paths)
{
    QMimeData mime;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls.append(QUrl::fromLocalFile(p));
    mime.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
}

bool hasCjk(const QString &text)
{
    static const QRegularExpression cjk(QStringLiteral("[\\x{3400}-\\x{9FFF}\\x{FF00}-\\x{FFEF}]"));
    return text.contains(cjk);
}

} // namespace

class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
        m_clip = wintest::losslessClip(QStringLiteral("25"));
    }

    void cleanup()
    {
        settings::AppSettings store;
        store.set_language(QStringLiteral("en"));
        store.set_big_text(false);
        store.set_dark_mode(false);
        store.set_watch_folder_enabled(false);
        i18n::set_language(QStringLiteral("en"));
        wintest::forgetSavedQueue();
        widgets::use_qt_translations(QStringLiteral("en"));
        const auto tops = QApplication::topLevelWidgets();
        for (QWidget *w : tops)
            if (qobject_cast<QMessageBox *>(w) && w->isVisible())
                w->close();
    }

    // On a Chinese system the very first window is Chinese throughout: every
    // text, tool tip and list item, hidden parts included. The title keeps
    // the program's name.
    void firstStartOnAChineseSystem()
    {
        settings::AppSettings().set_language(QString());
        MainWindow w([] { return QLocale(QLocale::Chinese, QLocale::Taiwan); });
        QCOMPARE(i18n::current_language(), QStringLiteral("zh"));
        QCOMPARE(settings::AppSettings().language(), QStringLiteral("zh"));
        QCOMPARE(w.titleLabel()->text(), QStringLiteral("🎬 Vazud Uduzedar by Morvath"));
        QCOMPARE(w.startButton()->text(), QStringLiteral("开始压缩"));

        QMap<QString, QString> texts = uitest::visibleTexts(&w);
        for (QComboBox *list : {w.outputList(), w.afterList()})
            for (int i = 0; i < list->count(); ++i)
                texts.insert(QStringLiteral("item %1 of %2").arg(i).arg(list->objectName())
                                 + QString::number(quintptr(list)),
                             list->itemText(i));
        static const QRegularExpression word(QStringLiteral("[A-Za-z]{2,}"));
        const QSet<QString> names = {w.titleLabel()->text()};
        QStringList english;
        for (auto it = texts.cbegin(); it != texts.cend(); ++it) {
            if (!hasCjk(it.value()) && it.value().contains(word) && !names.contains(it.value()))
                english.append(it.key() + QStringLiteral(" = ") + it.value());
        }
        QVERIFY2(english.isEmpty(), qPrintable(english.join(QLatin1Char('\n'))));
    }

    // The window opens at its width for the text size, never wider or taller
    // than the screen leaves room for, and never below its minimum.
    void sizeFollowsTextSizeAndScreen_data()
    {
        QTest::addColumn<bool>("big");
        QTest::newRow("normal text") << false;
        QTest::newRow("bigger text") << true;
    }
    void sizeFollowsTextSizeAndScreen()
    {
        QFETCH(bool, big);
        settings::AppSettings().set_big_text(big);
        MainWindow w;
        const double factor = big ? 1.18 : 1.0;
        const int minimum = static_cast<int>(std::lround(560 * factor));
        QCOMPARE(w.minimumSize(), QSize(minimum, minimum));
        const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
        const int wanted = static_cast<int>(std::lround(630 * factor));
        QCOMPARE(w.width(), std::max(std::min(wanted, room.width() - 80), minimum));
        QVERIFY(w.height() >= minimum);
        QVERIFY(w.height() <= std::max(room.height() - 80, minimum));
    }

    // Every main action has a key, and its tool tip names it.
    void keysOfTheMainActions_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QKeySequence>("key");
        QTest::newRow("add files") << "add" << widgets::ADD_FILES_KEY;
        QTest::newRow("start") << "start" << widgets::START_KEY;
        QTest::newRow("pause") << "pause" << widgets::PAUSE_KEY;
        QTest::newRow("stop") << "stop" << widgets::STOP_KEY;
        QTest::newRow("open the log") << "log" << widgets::LOG_KEY;
    }
    void keysOfTheMainActions()
    {
        QFETCH(QString, action);
        QFETCH(QKeySequence, key);
        MainWindow w;
        const QHash<QString, QWidget *> widgets = {
            {QStringLiteral("add"), w.dropZone()},
            {QStringLiteral("start"), w.startButton()},
            {QStringLiteral("pause"), w.progressPanel()->pauseButton()},
            {QStringLiteral("stop"), w.progressPanel()->stopButton()},
            {QStringLiteral("log"), w.logButton()},
        };
        QWidget *widget = widgets.value(action);
        QVERIFY(widget);
        const QString shown = QStringLiteral("(%1)").arg(key.toString(QKeySequence::NativeText));
        QVERIFY2(widget->toolTip().endsWith(shown), qPrintable(widget->toolTip()));
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->shortcut(), key);
        // Still so after a language switch, which sets every text again;
        // the key's own name follows the language too ("Ctrl+回车").
        w.apply_language(QStringLiteral("zh"));
        const QString shownZh = QStringLiteral("(%1)").arg(key.toString(QKeySequence::NativeText));
        QVERIFY2(widget->toolTip().endsWith(shownZh), qPrintable(widget->toolTip()));
        if (auto *button = qobject_cast<QAbstractButton *>(widget))
            QCOMPARE(button->shortcut(), key);
    }

    // From the keyboard alone: the add key opens the picker and adds the
    // chosen file, the log key shows the log.
    void addingFilesAndOpeningTheLogByKey()
    {
        const QString dir = wintest::freshDir(QStringLiteral("keys"));
        const QString video = wintest::clipIn(dir, m_clip, QStringLiteral("a.mkv"));
        MainWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        wintest::answerFileDialog(video);
        QTest::keySequence(&w, widgets::ADD_FILES_KEY);
        QTRY_COMPARE(jobPaths(w), QStringList{video});
        // The picker has closed; the window has the keyboard again.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::keySequence(&w, widgets::LOG_KEY);
        QTRY_VERIFY(w.logWindow()->isVisible());
    }

    // A file chosen in the picker that is no video is left out without a
    // box; the same file dropped gets one.
    void pickedNonVideoIsSkippedQuietly()
    {
        const QString dir = wintest::freshDir(QStringLiteral("picked"));
        const QString notes = writeText(dir + QStringLiteral("/notes.txt"));
        MainWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QSignalSpy classified(w.findChild<drop_classifier::DropClassifier *>(),
                              &drop_classifier::DropClassifier::classified);
        wintest::answerFileDialog(notes);
        QTest::mouseClick(w.dropZone(), Qt::LeftButton);
        QTRY_COMPARE(classified.count(), 1);
        QCOMPARE(classified.at(0).at(0).value<drop_classifier::Summary>().rejected, QStringList{notes});
        QVERIFY(jobPaths(w).isEmpty());
        QVERIFY(!wintest::visibleBox(QStringLiteral("NotVideoWarning")));

        dropOn(w.dropZone(), {notes});
        QTRY_VERIFY(wintest::visibleBox(QStringLiteral("NotVideoWarning")));
        QVERIFY(jobPaths(w).isEmpty());
    }

    // The window never opens larger than the screen's available area, also
    // with bigger text on a small screen; the content scrolls instead.
    void sizingForTheScreen_data()
    {
        QTest::addColumn<int>("wanted");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QSize>("room");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QSize>("size");
        QTest::newRow("normal, big screen") << 700 << 1.0 << QSize(1920, 1040) << QSize(560, 560) << QSize(630, 700);
        QTest::newRow("bigger, big screen") << 700 << 1.18 << QSize(1920, 1040) << QSize(661, 661) << QSize(743, 700);
        QTest::newRow("tall content capped") << 1500 << 1.0 << QSize(1920, 1040) << QSize(560, 560) << QSize(630, 960);
        QTest::newRow("700 px high screen") << 900 << 1.0 << QSize(1280, 700) << QSize(560, 560) << QSize(630, 620);
        QTest::newRow("bigger, 700 px high screen")
            << 900 << 1.18 << QSize(1280, 700) << QSize(661, 661) << QSize(743, 661);
        QTest::newRow("bigger, 600 px high screen")
            << 900 << 1.18 << QSize(1024, 600) << QSize(661, 600) << QSize(743, 600);
        QTest::newRow("bigger, tiny screen") << 900 << 1.18 << QSize(640, 480) << QSize(640, 480) << QSize(640, 480);
    }
    void sizingForTheScreen()
    {
        QFETCH(int, wanted);
        QFETCH(double, factor);
        QFETCH(QSize, room);
        QFETCH(QSize, minimum);
        QFETCH(QSize, size);
        const main_window::WindowSizing sizing = main_window::window_sizing(wanted, factor, room);
        QCOMPARE(sizing.minimum, minimum);
        QCOMPARE(sizing.size, size);
    }

    // Typing the code anywhere reveals the test-mode box: capitals count,
    // digits are skipped, any other letter breaks the code. Typing it again
    // shows the note again but logs the unlock once. Keys come as the window
    // system delivers them; fast typing presses a key before the last one is
    // released, and a held key's repeats are not letters typed.
    void typedCodeRevealsTestMode_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("keying");
        QTest::addColumn<bool>("reveals");
        QTest::newRow("lower case") << "dazar"
                                    << "one at a time" << true;
        QTest::newRow("capitals") << "DAZAR"
                                  << "one at a time" << true;
        QTest::newRow("digit between letters") << "da1zar"
                                               << "one at a time" << true;
        QTest::newRow("after other letters") << "xxdazar"
                                             << "one at a time" << true;
        QTest::newRow("letter between") << "dazxar"
                                        << "one at a time" << false;
        QTest::newRow("incomplete") << "daza"
                                    << "one at a time" << false;
        QTest::newRow("overlapping presses") << "dazar"
                                             << "overlapping" << true;
        QTest::newRow("all pressed, then released") << "dazar"
                                                    << "all down" << true;
        QTest::newRow("a held key repeats") << "dazar"
                                            << "first key held" << true;
    }
    void typedCodeRevealsTestMode()
    {
        QFETCH(QString, typed);
        QFETCH(QString, keying);
        QFETCH(bool, reveals);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        w.dropZone()->setFocus();
        QWindow *window = w.windowHandle();
        const auto type = [&] {
            QList<char> down;
            for (const QChar c : typed) {
                const char ascii = c.toLatin1();
                if (keying == QLatin1String("one at a time")) {
                    QTest::keyClick(window, ascii);
                    continue;
                }
                QTest::keyEvent(QTest::Press, window, ascii);
                if (keying == QLatin1String("first key held") && down.isEmpty()) {
                    for (int i = 0; i < 3; ++i)
                        QTest::simulateEvent(window, true, QTest::asciiToKey(ascii), Qt::NoModifier,
                                             QString(QLatin1Char(ascii)), true);
                }
                down.append(ascii);
                // The key before this one comes up only now.
                if (keying == QLatin1String("overlapping") && down.size() > 1)
                    QTest::keyEvent(QTest::Release, window, down.takeFirst());
            }
            for (const char ascii : std::as_const(down))
                QTest::keyEvent(QTest::Release, window, ascii);
        };
        QVERIFY(w.testModeBox()->isHidden());
        type();
        QCOMPARE(!w.testModeBox()->isHidden(), reveals);
        QMessageBox *note = wintest::visibleBox(QStringLiteral("TestModeBox"));
        QCOMPARE(note != nullptr, reveals);
        if (!reveals)
            return;
        QCOMPARE(note->windowTitle(), QStringLiteral("Test mode"));
        QCOMPARE(note->text(), QStringLiteral("test mode enabled"));
        note->close();
        QTRY_VERIFY(!wintest::visibleBox(QStringLiteral("TestModeBox")));
        type();
        QVERIFY(wintest::visibleBox(QStringLiteral("TestModeBox")));
        QVERIFY(!w.testModeBox()->isHidden());
        QVERIFY(!w.testModeBox()->isChecked());
        QCOMPARE(wintest::friendlyLines(w).filter(QStringLiteral("Test mode unlocked.")).size(), 1);
    }

    // Five Ctrl-clicks on the title reveal it too; plain clicks count nothing.
    void ctrlClicksOnTheTitle_data()
    {
        QTest::addColumn<QList<bool>>("ctrl");
        QTest::addColumn<bool>("reveals");
        QTest::newRow("five with Ctrl") << QList<bool>{true, true, true, true, true} << true;
        QTest::newRow("four with Ctrl") << QList<bool>{true, true, true, true} << false;
        QTest::newRow("one without Ctrl") << QList<bool>{true, true, false, true, true} << false;
    }
    void ctrlClicksOnTheTitle()
    {
        QFETCH(QList<bool>, ctrl);
        QFETCH(bool, reveals);
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        for (bool withCtrl : ctrl)
            QTest::mouseClick(w.titleLabel(), Qt::LeftButton, withCtrl ? Qt::ControlModifier : Qt::NoModifier);
        QCOMPARE(!w.testModeBox()->isHidden(), reveals);
    }

    // Dropped paths become jobs once each: repeats, missing files, folders
    // and files that are not videos (by extension, or by a probe for an
    // unknown extension) are left out; an unknown extension that holds a
    // video is taken.
    void addingFiles_data()
    {
        QTest::addColumn<QList<QStringList>>("drops");
        QTest::addColumn<QStringList>("added");
        QTest::newRow("one path twice in one drop") << QList<QStringList>{{"a.mkv", "a.mkv"}} << QStringList{"a.mkv"};
        QTest::newRow("one path in two drops")
            << QList<QStringList>{{"a.mkv"}, {"b.mkv", "a.mkv"}} << QStringList{"a.mkv", "b.mkv"};
        QTest::newRow("missing, folder, not videos")
            << QList<QStringList>{{"gone.mkv", "sub", "notes.txt", "song.bin", "a.mkv"}} << QStringList{"a.mkv"};
        QTest::newRow("video with an unknown extension") << QList<QStringList>{{"clip.bin"}} << QStringList{"clip.bin"};
    }
    void addingFiles()
    {
        QFETCH(QList<QStringList>, drops);
        QFETCH(QStringList, added);
        const QString dir = wintest::freshDir(QStringLiteral("add"));
        wintest::clipIn(dir, m_clip, QStringLiteral("a.mkv"));
        wintest::clipIn(dir, m_clip, QStringLiteral("b.mkv"));
        wintest::clipIn(dir, m_clip, QStringLiteral("clip.bin"));
        QFile::copy(testkit::makeAudioWithCover(), dir + QStringLiteral("/song.bin"));
        writeText(dir + QStringLiteral("/notes.txt"));
        QDir(dir).mkdir(QStringLiteral("sub"));

        MainWindow w;
        w.show();
        for (const QStringList &drop : drops) {
            QStringList paths;
            for (const QString &name : drop)
                paths.append(dir + QLatin1Char('/') + name);
            emit w.dropZone()->filesDropped(paths);
        }
        QStringList expected;
        for (const QString &name : added)
            expected.append(dir + QLatin1Char('/') + name);
        settle(w);
        QCOMPARE(jobPaths(w), expected);
        QCOMPARE(w.fileQueue()->count(), expected.size());
        for (const worker::JobPtr &job : w.jobs_snapshot()) {
            QCOMPARE(job->original_size, QFileInfo(job->path).size());
            QCOMPARE(job->status, jobs::FileStatus::READY);
        }
        QVERIFY(w.fileQueue()->isVisible());
        QVERIFY(w.dropZone()->is_compact());
        QVERIFY(w.startButton()->isEnabled());
    }

    // The files an earlier window left unfinished are offered back without
    // holding the window up: Yes lists them, ready; No lets them go for good.
    void restoringTheSavedQueue_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void restoringTheSavedQueue()
    {
        QFETCH(bool, yes);
        const QString dir = wintest::freshDir(QStringLiteral("restore"));
        const QString a = wintest::clipIn(dir, m_clip, QStringLiteral("a.mkv"));
        const QString b = wintest::clipIn(dir, m_clip, QStringLiteral("b.mkv"));
        run::SavedQueue saved;
        saved.jobs = {run::SavedJob{a, FileStatus::QUEUED, {}, {}, false, {}, {}},
                      run::SavedJob{b, FileStatus::DONE, {}, {}, false, {}, {}}};
        QVERIFY(store_file::write_whole(run::window_queue_path(), run::queue_to_json(saved)).isEmpty());

        const auto seen = wintest::answer(QStringLiteral("RestoreQueueQuestion"),
                                          wintest::press(yes ? QMessageBox::Yes : QMessageBox::No));
        MainWindow w;
        w.show();
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->text, QStringLiteral("1 video was not finished last time. Put it back in the list?"));
        if (!yes) {
            QVERIFY(w.jobs_snapshot().isEmpty());
            QTRY_VERIFY(!QFileInfo::exists(run::window_queue_path()));
            return;
        }
        const worker::JobList jobs = w.jobs_snapshot();
        QCOMPARE(jobs.size(), 1);
        QCOMPARE(jobs.first()->path, a);
        QCOMPARE(jobs.first()->status, FileStatus::READY);
        QVERIFY(w.fileQueue()->isVisible());
        QVERIFY(w.startButton()->isEnabled());
        QCOMPARE(run::read_queue(run::window_queue_path())->unfinished().size(), 1);
    }

    // A folder dropped anywhere on the window is searched and reported the
    // same way: on the drop zone, and on the list once it shows files.
    void foldersDroppedAnywhere_data()
    {
        QTest::addColumn<bool>("onTheList");
        QTest::newRow("on the drop zone") << false;
        QTest::newRow("on the list") << true;
    }
    void foldersDroppedAnywhere()
    {
        QFETCH(bool, onTheList);
        const QString dir = wintest::freshDir(QStringLiteral("folder"));
        const QString first = wintest::clipIn(dir, m_clip, QStringLiteral("first.mkv"));
        const QString folder = dir + QStringLiteral("/trip");
        QDir().mkpath(folder + QStringLiteral("/day2"));
        const QString day1 = wintest::clipIn(folder, m_clip, QStringLiteral("day1.mkv"));
        const QString day2 = wintest::clipIn(folder + QStringLiteral("/day2"), m_clip, QStringLiteral("beach.mkv"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        emit w.dropZone()->filesDropped({first});
        settle(w);
        QVERIFY(w.fileQueue()->isVisible());
        dropOn(onTheList ? w.fileQueue()->viewport() : static_cast<QWidget *>(w.dropZone()), {folder});
        QTRY_COMPARE(jobPaths(w), (QStringList{first, day1, day2}));
        QMessageBox *report = nullptr;
        QTRY_VERIFY((report = wintest::visibleBox(QStringLiteral("FolderReport"))));
        QCOMPARE(report->text(), QStringLiteral("Found 2 video files and added them to queue!"));
    }

    // A dropped file is looked into once, and not on the window's thread:
    // the drop returns at once with a note, the row comes when it is known.
    void aDropIsLookedIntoOnceElsewhere()
    {
        testkit::FakeTools fakes;
        fakes.setScript(QStringLiteral("ffprobe"), QStringLiteral("real_tool \"$@\""));
        fakes.setScript(QStringLiteral("ffmpeg"), QStringLiteral("real_tool \"$@\""));
        const auto forget = qScopeGuard([] { tools::forget_cached_answers(); });
        const QString dir = wintest::freshDir(QStringLiteral("once"));
        const QString clip = wintest::clipIn(dir, m_clip, QStringLiteral("camera.bin"));
        MainWindow w;
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Seen right after the window took the drop.
        int handed = 0;
        bool waiting = false;
        connect(w.dropZone(), &widgets::DropZone::filesDropped, &w, [&] {
            ++handed;
            waiting = w.is_adding() && jobPaths(w).isEmpty();
        });
        dropOn(w.dropZone(), {clip});
        QTRY_COMPARE(handed, 1);
        QVERIFY(waiting);
        settle(w);
        QCOMPARE(jobPaths(w), QStringList{clip});
        QVERIFY(!w.lookingNote()->isVisible());
        QCOMPARE(fakes.calls(QStringLiteral("ffprobe")).filter(clip).size(), 1);

        // The note while files are being looked into.
        emit w.dropZone()->filesDropped({clip});
        QVERIFY(w.is_adding());
        w.on_looking(40);
        QVERIFY(w.lookingNote()->isVisible());
        QCOMPARE(w.lookingNote()->text(), QStringLiteral("Looking into 40 files…"));
        w.on_looking(1);
        QCOMPARE(w.lookingNote()->text(), QStringLiteral("Looking into 1 file…"));
        settle(w);
        QVERIFY(!w.lookingNote()->isVisible());
        QCOMPARE(jobPaths(w), QStringList{clip});
    }

    // Removing a ready file drops the job at once and fades its row: a run
    // started during the fade has nothing to take. The last one gone gives
    // the drop zone its full size back.
    void removingAReadyFile()
    {
        const QString dir = wintest::freshDir(QStringLiteral("remove"));
        const QString a = wintest::clipIn(dir, m_clip, QStringLiteral("a.mkv"));
        MainWindow w;
        w.show();
        emit w.dropZone()->filesDropped({a});
        settle(w);
        const qint64 id = w.jobs_snapshot().first()->id;
        emit w.fileQueue()->removeRequested(id);
        QVERIFY(w.fileQueue()->isFading(id));
        QVERIFY(w.jobs_snapshot().isEmpty());
        QVERIFY(!w.startButton()->isEnabled());
        QVERIFY(!w.session().start(run::RunRequest{}));
        QVERIFY(!w.is_running());
        QTRY_VERIFY_WITH_TIMEOUT(!w.fileQueue()->isFading(id), 10000);
        QVERIFY(!w.fileQueue()->isVisible());
        QVERIFY(!w.dropZone()->is_compact());
        QVERIFY(!w.startButton()->isEnabled());
    }

    // A row the queue moves is moved in the list.
    void reorderingFollowsTheQueue()
    {
        const QString dir = wintest::freshDir(QStringLiteral("order"));
        QStringList paths;
        for (const char *name : {"a.mkv", "b.mkv", "c.mkv"})
            paths.append(wintest::clipIn(dir, m_clip, QString::fromLatin1(name)));
        MainWindow w;
        emit w.dropZone()->filesDropped(paths);
        settle(w);
        const worker::JobList jobs = w.jobs_snapshot();
        emit w.fileQueue()->moveRequested(jobs.at(2)->id, jobs.at(0)->id);
        QCOMPARE(jobPaths(w), (QStringList{paths.at(2), paths.at(0), paths.at(1)}));
    }

    // "Choose folder…": a chosen folder is listed (only the latest one), a
    // cancelled choice falls back to the original's folder with a note.
    void choosingTheOutputFolder()
    {
        MainWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QComboBox *list = w.outputList();
        const QString first = wintest::freshDir(QStringLiteral("out"));
        const QString second = wintest::freshDir(QStringLiteral("out"));
        for (const QString &folder : {first, second}) {
            wintest::answerFileDialog(folder);
            emit list->activated(list->count() - 1);
            QTRY_COMPARE(list->itemData(1).toString(), folder);
            QCOMPARE(list->count(), 3);
            QCOMPARE(list->currentIndex(), 1);
            QCOMPARE(list->itemData(1).toString(), folder);
            QCOMPARE(list->itemText(1), QStringLiteral("📁 ") + QDir::toNativeSeparators(folder));
            QCOMPARE(w.output_dir(), folder);
        }
        // Picking the listed folder again changes nothing.
        emit list->activated(1);
        QCOMPARE(w.output_dir(), second);

        wintest::answerFileDialog(QString());
        emit list->activated(list->count() - 1);
        QTRY_COMPARE(list->currentIndex(), 0);
        QCOMPARE(w.output_dir(), QString());
        // Shown once the window has the keyboard back, so it stays.
        // The window manager hands the keyboard back to the window; the tip
        // waits for that, so the activation does not hide it at once.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTRY_COMPARE(QToolTip::text(), QStringLiteral("No folder chosen — kept “Same folder as original”."));
    }

    // Paths handed over at start are taken as a drop: a folder's videos join
    // the queue, a file that is not a video is reported.
    void pathsGivenAtStartAreTakenAsDropped()
    {
        const QString dir = wintest::freshDir(QStringLiteral("args"));
        const QString folder = dir + QStringLiteral("/holiday");
        QDir().mkpath(folder);
        const QString video = wintest::clipIn(folder, m_clip, QStringLiteral("day1.mkv"));
        const QString notes = writeText(dir + QStringLiteral("/notes.txt"));
        MainWindow w;
        w.show();
        w.add_paths_as_dropped({folder, notes});
        settle(w);
        QCOMPARE(jobPaths(w), QStringList{video});
        QMessageBox *warning = nullptr;
        QTRY_VERIFY((warning = wintest::visibleBox(QStringLiteral("NotVideoWarning"))));
        QVERIFY(warning->text().contains(QStringLiteral("notes.txt")));
    }

    // The saved-space counter is reset only after a Yes.
    void resettingTheCounter_data()
    {
        QTest::addColumn<bool>("yes");
        QTest::newRow("yes") << true;
        QTest::newRow("no") << false;
    }
    void resettingTheCounter()
    {
        QFETCH(bool, yes);
        settings::AppSettings store;
        store.reset_stats();
        store.add_savings(3 * 1048576);
        MainWindow w;
        QCOMPARE(w.savingsBar()->text(), QStringLiteral("💾 Total space saved: 3.0 MB across 1 video"));
        const auto seen = wintest::answer(QStringLiteral("ResetCounterQuestion"),
                                          wintest::press(yes ? QMessageBox::Yes : QMessageBox::No));
        w.logWindow()->resetStatsButton()->click();
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Reset counter?"));
        QCOMPARE(store.total_files(), yes ? 0 : 1);
        QCOMPARE(w.savingsBar()->text(), yes ? QStringLiteral("💾 Glonch your first video to start saving space!")
                                             : QStringLiteral("💾 Total space saved: 3.0 MB across 1 video"));
    }

    // Clearing the cache after a Yes says how many results went.
    void clearingTheCache()
    {
        cache::clear_all();
        cache::store_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false, QJsonObject{},
                            QStringLiteral("a.mkv"));
        MainWindow w;
        const auto seen = wintest::answer(QStringLiteral("ClearCacheQuestion"), wintest::press(QMessageBox::Yes));
        w.logWindow()->clearCacheButton()->click();
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Clear analyzing cache?"));
        // Emptied elsewhere, and said when done.
        QTRY_VERIFY(!wintest::friendlyLines(w).filter(QStringLiteral("Cleared analyzing cache")).isEmpty());
        QVERIFY(!cache::lookup_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false));
        QVERIFY(wintest::friendlyLines(w).last().endsWith(QStringLiteral(
            "] Cleared analyzing cache (1 saved result removed). Videos will be re-analyzed from scratch.")));
    }

    // A cache that could not be cleared is reported as a failure, never as
    // "Cleared … (0 saved results removed)".
    void clearingTheCacheFails()
    {
        MainWindow w;
        const QString blocker = wintest::freshDir(QStringLiteral("cache")) + QStringLiteral("/blocker");
        writeText(blocker);
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/cfg")).toUtf8());
        const auto restore = qScopeGuard([config] { qputenv("XDG_CONFIG_HOME", config); });
        const auto seen = wintest::answer(QStringLiteral("ClearCacheQuestion"), wintest::press(QMessageBox::Yes));
        w.logWindow()->clearCacheButton()->click();
        QTRY_COMPARE(seen->count, 1);
        QTRY_VERIFY(!wintest::friendlyLines(w).filter(QStringLiteral("analyzing cache")).isEmpty());
        const QStringList lines = wintest::friendlyLines(w);
        QVERIFY(!lines.isEmpty());
        QVERIFY2(lines.last().contains(QStringLiteral("] Couldn't clear the analyzing cache: ")),
                 qPrintable(lines.last()));
        QVERIFY(lines.filter(QStringLiteral("Cleared analyzing cache")).isEmpty());
    }

    // "Open output folder": opened, the finished files make way for the next
    // batch; not opened, the user is told and the results stay.
    void openingTheOutputFolder_data()
    {
        QTest::addColumn<bool>("opens");
        QTest::newRow("file manager starts") << true;
        QTest::newRow("no file manager") << false;
    }
    void openingTheOutputFolder()
    {
        QFETCH(bool, opens);
        const QString dir = wintest::freshDir(QStringLiteral("open"));
        const QString video = wintest::clipIn(dir, m_clip, QStringLiteral("a.mkv"));
        const QString bin = wintest::freshDir(QStringLiteral("bin"));
        const QString record = bin + QStringLiteral("/opened.txt");
        if (opens) {
            writeText(bin + QStringLiteral("/xdg-open"), "#!/bin/sh\necho \"$1\" > " + record.toUtf8() + "\n");
            QFile::setPermissions(bin + QStringLiteral("/xdg-open"),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        }
        MainWindow w;
        w.show();
        emit w.dropZone()->filesDropped({video});
        QTRY_COMPARE(w.jobs_snapshot().size(), 1);
        const worker::JobPtr job = w.jobs_snapshot().first();
        job->status = jobs::FileStatus::DONE;
        job->output_path = dir + QStringLiteral("/a_glonched.mkv");

        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", bin.toUtf8());
        w.open_output();
        qputenv("PATH", path);
        QMessageBox *failed = wintest::visibleBox(QStringLiteral("OpenOutputFailed"));
        if (opens) {
            QVERIFY(!failed);
            QVERIFY(w.jobs_snapshot().isEmpty());
            QTRY_VERIFY(QFileInfo::exists(record));
        } else {
            QVERIFY(failed);
            QCOMPARE(failed->textFormat(), Qt::PlainText);
            QVERIFY(failed->text().contains(QDir::toNativeSeparators(dir)));
            QCOMPARE(w.jobs_snapshot().size(), 1);
            failed->close();
        }
    }

    // Qt's own texts (the standard buttons of every question) follow the
    // window's language, at start and after a switch.
    void qtOwnTextsFollowTheLanguage()
    {
        settings::AppSettings().set_language(QStringLiteral("zh"));
        MainWindow w;
        const auto buttonTexts = [&w] {
            QStringList texts;
            const auto seen = wintest::answer(QStringLiteral("ResetCounterQuestion"), [&texts](QMessageBox *box) {
                texts = {box->button(QMessageBox::Yes)->text(), box->button(QMessageBox::No)->text()};
                return box->button(QMessageBox::No);
            });
            w.logWindow()->resetStatsButton()->click();
            (void)QTest::qWaitFor([&seen] { return seen->count == 1; }, 10000);
            return texts;
        };
        const QStringList chinese = buttonTexts();
        QCOMPARE(chinese.size(), 2);
        QVERIFY2(hasCjk(chinese.at(0)) && hasCjk(chinese.at(1)), qPrintable(chinese.join(QLatin1Char('|'))));
        w.apply_language(QStringLiteral("en"));
        QCOMPARE(buttonTexts(), (QStringList{QStringLiteral("&Yes"), QStringLiteral("&No")}));
    }

    // What became of an original arrives as the run's words: the done view
    // shows them in the window's language, again after a switch.
    void dispositionFollowsTheLanguage()
    {
        MainWindow w;
        run::RunSession &session = w.session();
        emit session.fileDone(
            0, 0, QString(),
            Message(QStringLiteral("Original moved to the Recycle Bin."))
                + Message(QStringLiteral(" (the new file kept a temporary name — you can rename it.)")));
        emit session.runFinished(0, 1, 0, 0, false);
        QCOMPARE(w.doneSubLabel()->text(), QStringLiteral("Original moved to the Recycle Bin. (the new file kept a "
                                                          "temporary name — you can rename it.)"));
        w.apply_language(QStringLiteral("zh"));
        QCOMPARE(w.doneSubLabel()->text(),
                 QStringLiteral("原文件已移至回收站。（新文件保留了临时名称——你可以自行重命名。）"));
    }

    // "Clear and reset everything": the logs, the counters, the history and
    // every setting go, and the window shows the defaults at once.
    void factoryReset()
    {
        settings::AppSettings store;
        store.add_savings(1048576);
        store.set_dark_mode(true);
        history::Entry entry;
        entry.append({QStringLiteral("name"), QStringLiteral("old.mkv")});
        entry.append({QStringLiteral("status"), QStringLiteral("done")});
        history::record(entry);
        MainWindow w;
        QCOMPARE(theme::current(), theme::DARK);
        w.logWindow()->append(jobs::LogLevel::FRIENDLY, QStringLiteral("an earlier line"));
        w.logWindow()->tabs()->setCurrentIndex(widgets::LogWindow::HistoryTab);
        QTRY_VERIFY(w.logWindow()->historyModel()->rowCount() > 1);

        const auto seen = wintest::answer(QStringLiteral("ResetEverythingQuestion"), wintest::press(QMessageBox::Yes));
        w.logWindow()->resetAllButton()->click();
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Clear and reset everything?"));
        QTRY_COMPARE(w.logWindow()->historyModel()->lines(),
                     QStringList{QStringLiteral("Nothing glonched yet — your history will appear here.")});
        QCOMPARE(history::entries().size(), 0);
        QCOMPARE(store.total_files(), 0);
        QVERIFY(!store.dark_mode());
        QCOMPARE(theme::current(), theme::LIGHT);
        QCOMPARE(qApp->styleSheet(), theme::build_stylesheet(false, theme::TEXT_SCALE_NORMAL));
        QCOMPARE(w.savingsBar()->text(), QStringLiteral("💾 Glonch your first video to start saving space!"));
        const QStringList lines = wintest::friendlyLines(w);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().endsWith(
            QStringLiteral("] Everything has been cleared and all settings reset to their defaults.")));
    }

    // Settings from the window: a look tried in the dialog shows at once;
    // Cancel puts everything back and stores nothing, Save stores it, speaks
    // the new language in the window and arms the watch folder.
    void settingsDialog_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("cancelled") << false;
        QTest::newRow("saved") << true;
    }
    void settingsDialog()
    {
        QFETCH(bool, save);
        const QString folder = wintest::freshDir(QStringLiteral("watched"));
        MainWindow w;
        w.show();
        QVERIFY(!w.watch_folder().is_armed());

        bool darkWhileOpen = false;
        bool seen = false;
        auto *timer = new QTimer(&w);
        timer->setInterval(20);
        connect(timer, &QTimer::timeout, timer, [&] {
            auto *dialog = w.findChild<widgets::SettingsDialog *>();
            if (!dialog || !dialog->isVisible())
                return;
            timer->stop();
            seen = true;
            QWidget *pill = dialog->appearanceSwitch()->pill();
            QTest::mousePress(pill, Qt::LeftButton, {}, pill->rect().center());
            darkWhileOpen = theme::current() == theme::DARK;
            dialog->languageBox()->setCurrentIndex(dialog->languageBox()->findData(QStringLiteral("zh")));
            dialog->watchBox()->setChecked(true);
            dialog->setFolderPicker([folder](QWidget *, const QString &, const QString &,
                                             const widgets::SettingsDialog::FolderChosen &chosen) { chosen(folder); });
            QTest::mouseClick(dialog->chooseFolderButton(), Qt::LeftButton);
            QTest::mouseClick(save ? dialog->saveButton() : dialog->cancelButton(), Qt::LeftButton);
        });
        timer->start();
        QTest::mouseClick(w.settingsButton(), Qt::LeftButton);
        QTRY_VERIFY(seen);
        QVERIFY(darkWhileOpen);

        settings::AppSettings store;
        QCOMPARE(theme::current(), save ? theme::DARK : theme::LIGHT);
        QCOMPARE(store.dark_mode(), save);
        QCOMPARE(store.watch_folder_enabled(), save);
        QCOMPARE(i18n::current_language(), save ? QStringLiteral("zh") : QStringLiteral("en"));
        QCOMPARE(w.startButton()->text(), save ? QStringLiteral("开始压缩") : QStringLiteral("Start Glonching"));
        QCOMPARE(w.watch_folder().is_armed(), save);
        if (save)
            QCOMPARE(w.watch_folder().folder(), folder);
    }

    // The window's title follows a run: the share done, the place in the
    // batch when there are several files, and the batch's time left.
    void runTitle_data()
    {
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("total");
        QTest::addColumn<QString>("left");
        QTest::addColumn<QString>("title");
        QTest::newRow("one file") << 0.424 << 1 << 1 << ""
                                  << "42 % — T";
        QTest::newRow("second of five") << 0.999 << 2 << 5 << ""
                                        << "99 % (2/5) — T";
        QTest::newRow("busy without a measure") << -1.0 << 1 << 1 << ""
                                                << "0 % — T";
        QTest::newRow("time left") << 0.5 << 2 << 5 << "L"
                                   << "50 % (2/5) · L — T";
    }
    void runTitle()
    {
        QFETCH(double, fraction);
        QFETCH(int, position);
        QFETCH(int, total);
        QFETCH(QString, left);
        QFETCH(QString, title);
        QCOMPARE(main_window::run_title(fraction, position, total, QStringLiteral("T"), left), title);
    }

private:
    QString m_clip;
};

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
