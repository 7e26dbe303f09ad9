// The activity log, its button and the savings strip: where lines go, what
// is saved, what the history tab says, and how the run's words are shown in
// the active language while the record stays English.

#include "duvudado/engine/history.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/store_file.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/dialogs/log_window.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/history_plot.h"
#include "duvudado/ui/widgets/savings_bar.h"

#include "testkit.h"
#include "ui_helpers.h"
#include "window_helpers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QListView>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

using namespace duvudado;
using widgets::LogWindow;

namespace {

// Splits the view's whole text on newlines and drops empty parts, so a cleared view yields an
// empty list rather than one empty string.
QStringList viewLines(QPlainTextEdit *view)
{
    return view->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns the file's bytes decoded as UTF-8, or the literal "<missing>" when the file cannot be
// opened, so a failed comparison prints readable text instead of an empty string.
QString readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QStringLiteral("<missing>");
}

// Builds a JSON object from key/value pairs in order; because insert replaces, a repeated key
// keeps its last value.
QJsonObject entryOf(std::initializer_list<QPair<QString, QJsonValue>> fields)
{
    QJsonObject o;
    for (const auto &[key, value] : fields)
        o.insert(key, value);
    return o;
}

} // namespace

// Qt Test runs each private slot in turn, and each "_data" slot feeds its test one row at a time;
// cleanup runs after every test function, so no row's language or history reaches the next.
class TestLogWindow : public QObject
{
    Q_OBJECT

private slots:
    // Runs once before any test: isolates the environment so history and settings go to a scratch
    // place, and fixes the style so fonts and sizes do not depend on the host desktop.
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
    }
    void cleanup()
    {
        // Rows switch to Chinese, and history::record writes to the store, so both are undone here
        // after each test function.
        i18n::set_language(QStringLiteral("en"));
        history::clear();
    }

    // A plain-language line goes to both logs with one time stamp; a
    // technical line only to the technical one. Clearing one log leaves the
    // other as it was.
    void linesGoWhereTheirLevelSays()
    {
        LogWindow log;
        log.append(jobs::LogLevel::FRIENDLY, QStringLiteral("Starting “a.mkv”"));
        log.append(jobs::LogLevel::TECHNICAL, QStringLiteral("$ ffmpeg -i a.mkv"));
        // Appends are batched rather than drawn one by one, so this waits until both technical
        // lines have reached the view.
        QTRY_COMPARE(viewLines(log.technicalView()).size(), 2);
        const QStringList friendly = viewLines(log.friendlyView());
        const QStringList technical = viewLines(log.technicalView());
        QCOMPARE(friendly.size(), 1);
        static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
        QVERIFY(friendly.first().contains(stamp));
        // The plain-language line appears as the technical log's first line, time stamp included,
        // so both logs share one stamp per line.
        QCOMPARE(technical.first(), friendly.first());
        QVERIFY(technical.last().endsWith(QStringLiteral("] $ ffmpeg -i a.mkv")));

        // The clear button acts on the current tab, so the friendly tab must be selected before
        // the click.
        log.tabs()->setCurrentIndex(LogWindow::FriendlyTab);
        log.clearButton()->click();
        QVERIFY(log.friendlyView()->toPlainText().isEmpty());
        QCOMPARE(log.tab_text(LogWindow::FriendlyTab), QString());
        QCOMPARE(viewLines(log.technicalView()), technical);
        // tab_text joins the lines with single newlines and adds no trailing newline, so it equals
        // the joined view lines exactly.
        QCOMPARE(log.tab_text(LogWindow::TechnicalTab), technical.join(QLatin1Char('\n')));
    }

    // A flood of lines reaches the view in one batch and the view keeps only
    // its newest lines, while the saved log keeps them all. A view that
    // dropped the start of the run says so in its first line, in the
    // window's language; a view that holds everything has no such line.
    void aFloodStaysBoundedInTheView_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<int>("lines");
        // Three rows probe the cap: far past it, one line past it, and exactly at it, where no
        // note may appear.
        QTest::newRow("technical, three views' worth") << int(LogWindow::TechnicalTab) << widgets::LOG_VIEW_LINES * 3;
        QTest::newRow("plain words, one line too many") << int(LogWindow::FriendlyTab) << widgets::LOG_VIEW_LINES + 1;
        QTest::newRow("technical, exactly a view") << int(LogWindow::TechnicalTab) << widgets::LOG_VIEW_LINES;
    }
    void aFloodStaysBoundedInTheView()
    {
        QFETCH(int, tab);
        QFETCH(int, lines);
        const auto level = tab == LogWindow::FriendlyTab ? jobs::LogLevel::FRIENDLY : jobs::LogLevel::TECHNICAL;
        LogWindow log;
        QPlainTextEdit *view = tab == LogWindow::FriendlyTab ? log.friendlyView() : log.technicalView();
        for (int i = 0; i < lines; ++i)
            log.append(level, QStringLiteral("frame=%1").arg(i));
        // Before flush() the view is still empty, which shows that append only queues the line.
        QVERIFY(view->toPlainText().isEmpty()); // nothing drawn per line
        log.flush();
        // The note counts toward the cap: with a note shown, the view holds it plus LOG_VIEW_LINES
        // - 1 log lines, the last of which is the newest.
        QCOMPARE(view->document()->blockCount(), widgets::LOG_VIEW_LINES);
        QVERIFY(viewLines(view).last().endsWith(QStringLiteral("frame=%1").arg(lines - 1)));
        // Split without skipping empty parts, so the size check also rules out a trailing newline
        // or any note line in the saved text.
        const QStringList saved = log.tab_text(tab).split(QLatin1Char('\n'));
        QCOMPARE(saved.size(), lines);
        QVERIFY(saved.first().endsWith(QStringLiteral("] frame=0")));
        const QString note = QStringLiteral("Earlier lines are not shown; “Save log to file” keeps them.");
        // With exactly LOG_VIEW_LINES lines nothing was dropped, so the first line must be frame=0
        // and there is no note.
        if (lines == widgets::LOG_VIEW_LINES) {
            QVERIFY(viewLines(view).first().endsWith(QStringLiteral("] frame=0")));
            return;
        }
        QCOMPARE(viewLines(view).first(), note);
        // The note exists only in the view; the text that is saved never contains it.
        QVERIFY(!saved.contains(note));

        // More lines keep the note on top; a language switch translates it.
        log.append(level, QStringLiteral("one more"));
        i18n::set_language(QStringLiteral("zh"));
        log.retranslate();
        log.flush();
        QCOMPARE(view->document()->blockCount(), widgets::LOG_VIEW_LINES);
        QCOMPARE(viewLines(view).first(), i18n::tr(note));
        // Guards against the translation table returning the English note unchanged, which would
        // let the previous check pass trivially.
        QVERIFY(viewLines(view).first() != note);
        QVERIFY(viewLines(view).last().endsWith(QStringLiteral("one more")));
        i18n::set_language(QStringLiteral("en"));
    }

    // "Save log to file" writes exactly the current tab's text; ".txt" is
    // added unless the name already ends so, in any case.
    void savingWritesTheTabsText_data()
    {
        QTest::addColumn<int>("tab");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        // "report" gets ".txt" added, "REPORT.TXT" is kept because the check ignores case, and
        // "history.log" gets ".txt" added rather than having its extension replaced.
        QTest::newRow("plain-language tab") << int(LogWindow::FriendlyTab) << "report"
                                            << "report.txt";
        QTest::newRow("technical tab, capitals") << int(LogWindow::TechnicalTab) << "REPORT.TXT"
                                                 << "REPORT.TXT";
        QTest::newRow("history tab") << int(LogWindow::HistoryTab) << "history.log"
                                     << "history.log.txt";
    }
    void savingWritesTheTabsText()
    {
        QFETCH(int, tab);
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        history::Entry entry;
        entry.append({QStringLiteral("ts"), 1700000000});
        entry.append({QStringLiteral("name"), QStringLiteral("a.mkv")});
        entry.append({QStringLiteral("status"), QStringLiteral("skipped")});
        // One stored entry makes the history tab's text non-empty, so the history row has
        // something to save.
        history::record(entry);
        const QString dir = wintest::freshDir(QStringLiteral("saved"));
        LogWindow log;
        log.append(jobs::LogLevel::FRIENDLY, QStringLiteral("Starting “a.mkv”"));
        log.append(jobs::LogLevel::TECHNICAL, QStringLiteral("$ ffmpeg -i a.mkv"));
        log.append(jobs::LogLevel::FRIENDLY, QStringLiteral("Finished “a.mkv” — saved 3 MB (40% smaller)"));
        log.tabs()->setCurrentIndex(tab);
        // The history is read in the background; waiting for the reading to finish keeps the tab's
        // text from changing between capture and save.
        QTRY_VERIFY(!log.is_reading_history());
        // Taken before the click because saving appends a "Log saved to" line to the
        // plain-language log, and that line must not be in the written file.
        const QString expected = log.tab_text(tab);
        QVERIFY(!expected.isEmpty());

        // Queues the answer for the next file dialog, so the save button gets this path without a
        // dialog waiting for a user.
        wintest::answerFileDialog(dir + QLatin1Char('/') + chosen);
        log.saveButton()->click();
        // The fresh directory must end with exactly one file, named with the extension rule
        // applied.
        QTRY_COMPARE(QDir(dir).entryList(QDir::Files), QStringList{written});
        QCOMPARE(readAll(dir + QLatin1Char('/') + written), expected);
        // The confirmation goes to the plain-language log with the full written path, whichever
        // tab was saved.
        QVERIFY(log.tab_text(LogWindow::FriendlyTab)
                    .endsWith(QStringLiteral("] Log saved to ") + dir + QLatin1Char('/') + written));
    }

    // A save that cannot be written says why and changes nothing else.
    // The chosen text size reaches every text of the log window: both logs,
    // the history, the tab titles and the buttons.
    void textSizeReachesEveryText_data()
    {
        QTest::addColumn<double>("factor");
        QTest::newRow("normal") << theme::TEXT_SCALE_NORMAL;
        QTest::newRow("bigger") << theme::TEXT_SCALE_BIGGER;
    }
    void textSizeReachesEveryText()
    {
        QFETCH(double, factor);
        // The scope guard restores the default theme even when a QVERIFY returns early, so later
        // tests see the normal size.
        uitest::applyTheme(false, factor);
        const auto restore = qScopeGuard([] { uitest::applyTheme(false); });
        LogWindow log;
        log.refresh_theme();
        // The window is shown and exposed so that the style is applied to every child before the
        // fonts are read.
        log.show();
        QVERIFY(QTest::qWaitForWindowExposed(&log));
        // The expected pixel size is the 13 px base times the factor, rounded; a factor of 1.2,
        // for example, would give qRound(15.6) = 16.
        const int px = qRound(13 * factor);
        const QList<QPair<const char *, QWidget *>> parts = {
            {"plain-language log", log.friendlyView()},
            {"technical log", log.technicalView()},
            {"history", log.historyView()},
            {"tab titles", log.tabs()->tabBar()},
            {"save button", log.saveButton()},
        };
        for (const auto &[name, widget] : parts) {
            // Polishing applies any pending style sheet, without which font() could still report
            // the default size.
            widget->ensurePolished();
            // On failure the message names the part and the size it actually has.
            QVERIFY2(widget->font().pixelSize() == px,
                     qPrintable(QStringLiteral("%1: %2 px").arg(QLatin1String(name)).arg(widget->font().pixelSize())));
        }
    }

    void aFailedSaveIsReported()
    {
        LogWindow log;
        log.append(jobs::LogLevel::FRIENDLY, QStringLiteral("Starting “a.mkv”"));
        const QString before = log.tab_text(LogWindow::FriendlyTab);
        const QString dir = wintest::freshDir(QStringLiteral("unwritable"));
        // Answers the message box whose object name is "SaveLogFailed" by pressing Ok, and returns
        // a record of the box's count, title, format and text.
        const auto seen = wintest::answer(QStringLiteral("SaveLogFailed"), wintest::press(QMessageBox::Ok));
        // Removing "gone" leaves the chosen path with a missing parent folder, so the write fails.
        QFile::remove(dir + QStringLiteral("/gone"));
        wintest::answerFileDialog(dir + QStringLiteral("/gone/log.txt"));
        log.saveButton()->click();
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Couldn't save log"));
        // Plain-text format shows the system's error reason literally rather than as markup.
        QCOMPARE(seen->format, Qt::PlainText);
        QVERIFY(seen->text.startsWith(QStringLiteral("The log couldn't be saved:\n")));
        // A failed save adds no confirmation line to the plain-language log.
        QCOMPARE(log.tab_text(LogWindow::FriendlyTab), before);
    }

    // The history tab's lines for stored entries.
    void historyLines_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("tail");
        QTest::addColumn<QString>("language");
        // Settings are trimmed of surrounding spaces; 1048576 bytes read as 1.0 MB and 524288 as
        // 512 KB.
        QTest::newRow("done, with settings") << entryOf({{"name", "a.mkv"},
                                                         {"original_bytes", 1048576},
                                                         {"final_bytes", 524288},
                                                         {"pct", 50.0},
                                                         {"status", "done"},
                                                         {"settings", " Q8 · AV1 "}})
                                             << " — a.mkv — 1.0 MB → 512 KB (saved 50%) — Q8 · AV1"
                                             << "en";
        // With no "pct", the percentage comes from the sizes: (1000 - 400) / 1000 = 60%; sizes
        // under 1 KB stay in bytes.
        QTest::newRow("percentage worked out when missing")
            << entryOf({{"name", "b.mkv"}, {"original_bytes", 1000}, {"final_bytes", 400}, {"status", "done"}})
            << " — b.mkv — 1000 B → 400 B (saved 60%)"
            << "en";
        // 62.5 rounds down to 62, its even neighbour; missing sizes read as 0 B.
        QTest::newRow("a half rounds to even")
            << entryOf({{"name", "c.mkv"}, {"pct", 62.5}}) << " — c.mkv — 0 B → 0 B (saved 62%)"
            << "en";
        // The whitespace-only message is passed over for the first one with text; a skipped file
        // shows its original size in parentheses instead of the arrow.
        QTest::newRow("skipped, first message that says something")
            << entryOf({{"name", "d.mkv"},
                        {"original_bytes", 2048},
                        {"status", "skipped"},
                        {"messages", QJsonArray{"  ", "Already well compressed — original kept"}}})
            << " — d.mkv — skipped (2 KB) — Already well compressed — original kept"
            << "en";
        // A watch-folder entry ends with two spaces and the eye marker after its settings; an
        // error shows no arrow, like a skipped file.
        QTest::newRow("error from the watch folder")
            << entryOf({{"name", "e.mkv"},
                        {"status", "error"},
                        {"messages", QJsonArray{"broken"}},
                        {"settings", "Q5"},
                        {"from_watch", true}})
            << " — e.mkv — error (0 B) — broken — Q5  👁 Watch folder"
            << "en";
        QTest::newRow("no status counts as done") << entryOf({{"name", "f.mkv"}}) << " — f.mkv — 0 B → 0 B (saved 0%)"
                                                  << "en";
        // A text time stamp is shown as stored, cut to the minute, with the seconds dropped.
        QTest::newRow("text time stamp") << entryOf({{"ts", "2024-05-01T13:45:12"}, {"name", "g.mkv"}})
                                         << "2024-05-01T13:45 — g.mkv — 0 B → 0 B (saved 0%)"
                                         << "en";
        // The words are stored in English and read in the window's language;
        // words it has no row for read as stored.
        QTest::newRow("skipped, in Chinese")
            << entryOf({{"name", "d.mkv"},
                        {"original_bytes", 2048},
                        {"status", "skipped"},
                        {"messages", QJsonArray{"Already well compressed — original kept"}}})
            << " — d.mkv — 已跳过（2 KB） — 已经压缩得很好——保留原文件"
            << "zh";
        // The status is translated while a message with no translation stays as stored.
        QTest::newRow("unknown words, in Chinese")
            << entryOf({{"name", "e.mkv"}, {"status", "error"}, {"messages", QJsonArray{"broken"}}})
            << " — e.mkv — 出错（0 B） — broken"
            << "zh";
    }
    void historyLines()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, tail);
        QFETCH(QString, language);
        i18n::set_language(language);
        const QString line = widgets::history_line(entry);
        QVERIFY2(line.endsWith(tail), qPrintable(line));
        // The line starts with the bare separator exactly when the entry has no "ts", so a missing
        // stamp leaves an empty prefix.
        QCOMPARE(line.startsWith(QStringLiteral(" — ")), !entry.contains(QStringLiteral("ts")));
    }

    // The whole tab: the totals first (singular for one file), the newest
    // entry next; with no entries only the invitation, whatever the totals.
    void historyTab()
    {
        const QJsonObject older = entryOf({{"ts", 1700000000.0}, {"name", "old.mkv"}});
        const QJsonObject newer = entryOf({{"ts", 1700000500.0}, {"name", "new.mkv"}});
        // The entries are passed oldest first; the tab lists the totals line, a blank line, then
        // the entries newest first.
        QStringList lines = widgets::history_lines({older, newer}, 1, 1048576);
        QCOMPARE(lines.at(0), QStringLiteral("Total space saved: 1.0 MB across 1 file"));
        QCOMPARE(lines.at(1), QString());
        QVERIFY(lines.at(2).contains(QStringLiteral("new.mkv")));
        QVERIFY(lines.at(3).contains(QStringLiteral("old.mkv")));
        // A count of -1 with one entry still reads "1 file", and the singular is used.
        QCOMPARE(widgets::history_lines({older}, -1, 0).at(0), QStringLiteral("Total space saved: 0 B across 1 file"));
        // A count of 7 given with two entries reads "7 files", so the given count wins.
        QCOMPARE(widgets::history_lines({older, newer}, 7, 0).at(0),
                 QStringLiteral("Total space saved: 0 B across 7 files"));
        // With no entries the invitation is the only line, even though the totals say 3 files and
        // 100 bytes.
        QCOMPARE(widgets::history_lines({}, 3, 100),
                 QStringList{QStringLiteral("Nothing glonched yet — your history will appear here.")});
    }

    // The history is read off the window's thread: a store another program
    // holds locked does not hold the window up, and the tab shows the
    // entries once the lock is free.
    void historyIsReadElsewhere()
    {
        history::Entry entry;
        entry.append({QStringLiteral("name"), QStringLiteral("a.mkv")});
        history::record(entry);
        LogWindow log;
        // One entry gives three rows: the totals line, the blank line and the entry.
        QTRY_COMPARE(log.historyModel()->rowCount(), 3);
        // This second entry is written now, while the model still shows the first reading.
        history::record(entry);
        // Holding the lock on the history store makes the next reading wait until the lock is
        // released.
        auto held = std::make_unique<store_file::FileLock>(
            QFileInfo(history::history_txt_path()).dir().filePath(QStringLiteral("history.jsonl")), 0);
        QVERIFY(held->held());
        QElapsedTimer clock;
        clock.start();
        log.tabs()->setCurrentIndex(LogWindow::HistoryTab);
        // Selecting the tab must return well within a second while the store is locked, so the
        // reading cannot happen on the window's thread.
        QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(log.is_reading_history());
        // While the reading waits, the model keeps its earlier three rows rather than going blank.
        QCOMPARE(log.historyModel()->rowCount(), 3);
        held.reset();
        // Once the lock is released the reading finishes; four rows are the totals, the blank line
        // and both entries.
        QTRY_VERIFY_WITH_TIMEOUT(!log.is_reading_history(), 20000);
        QCOMPARE(log.historyModel()->rowCount(), 4);
    }

    // The tab's picture comes from the same reading as its lines: each file
    // that saved space is a bar, and the line ends at the lifetime total,
    // which counts files the log no longer keeps.
    void historyTabPlotsTheSavings()
    {
        // Each recorded file's original size is twice the final size, so its saved bytes equal its
        // final size.
        const auto record = [](double ts, const char *name, qint64 saved, const char *status) {
            history::Entry entry;
            entry.append({QStringLiteral("ts"), ts});
            entry.append({QStringLiteral("name"), QString::fromUtf8(name)});
            entry.append({QStringLiteral("original_bytes"), saved * 2});
            entry.append({QStringLiteral("final_bytes"), saved});
            entry.append({QStringLiteral("saved_bytes"), saved});
            entry.append({QStringLiteral("status"), QString::fromUtf8(status)});
            history::record(entry);
        };
        record(1700000000, "a.mkv", 3 * 1048576, "done");
        // A skipped entry with nothing saved is not drawn, which is why only two points are
        // expected.
        record(1700086400, "b.mkv", 0, "skipped");
        record(1700172800, "c.mkv", 5 * 1048576, "done");
        // Files trimmed from the log long ago still count in the totals.
        const QString totals =
            QFileInfo(history::history_txt_path()).dir().filePath(QStringLiteral("history_totals.json"));
        QFile file(totals);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(R"({"files": 9, "saved_bytes": 20971520})");
        file.close();

        LogWindow log;
        log.tabs()->setCurrentIndex(LogWindow::HistoryTab);
        QTRY_VERIFY(!log.is_reading_history());
        const widgets::HistoryPlot *plot = log.historyPlot();
        QCOMPARE(plot->points().size(), 2);
        // Points run oldest first, so the earliest entry, a.mkv, comes first.
        QCOMPARE(plot->points().at(0).name, QStringLiteral("a.mkv"));
        QCOMPARE(plot->total_bytes(), qint64(20971520));
        QVERIFY(plot->isVisibleTo(&log));
    }

    // Clearing the history asks first; only Yes empties it.
    void clearingTheHistoryAsks()
    {
        history::Entry entry;
        entry.append({QStringLiteral("name"), QStringLiteral("a.mkv")});
        history::record(entry);
        LogWindow log;
        // The clear button acts on the current tab, so the history tab is selected to make it
        // clear the history.
        log.tabs()->setCurrentIndex(LogWindow::HistoryTab);
        QTRY_COMPARE(log.historyModel()->rowCount(), 3);
        auto seen = wintest::answer(QStringLiteral("ClearHistoryQuestion"), wintest::press(QMessageBox::No));
        log.clearButton()->click();
        QTRY_COMPARE(seen->count, 1);
        QCOMPARE(seen->title, QStringLiteral("Clear history?"));
        // After No, both the stored entry and the three shown rows remain.
        QCOMPARE(history::entries().size(), 1);
        QCOMPARE(log.historyModel()->rowCount(), 3);
        seen = wintest::answer(QStringLiteral("ClearHistoryQuestion"), wintest::press(QMessageBox::Yes));
        log.clearButton()->click();
        QTRY_COMPARE(history::entries().size(), 0);
        // After Yes, the store is empty and the tab falls back to the invitation alone.
        QTRY_COMPARE(log.historyModel()->lines(),
                     QStringList{QStringLiteral("Nothing glonched yet — your history will appear here.")});
    }

    // The plain-language log follows a language switch; the technical one
    // stays the record it was.
    void theLogFollowsTheLanguage()
    {
        LogWindow log;
        // A Message keeps its English text and named values apart, so the line can be rebuilt in
        // another language.
        log.append(jobs::LogLevel::FRIENDLY,
                   Message(QStringLiteral("Starting “{name}”"), {{"name", QStringLiteral("a.mkv")}}));
        // The label value is itself a Message, so it is translated along with the outer text.
        log.append(jobs::LogLevel::FRIENDLY, Message(QStringLiteral("Glonching “{name}” (quality {slider} · {label})…"),
                                                     {{"name", QStringLiteral("a.mkv")},
                                                      {"slider", QStringLiteral("8")},
                                                      {"label", Message(QStringLiteral("Imperceptible difference"))}}));
        log.append(jobs::LogLevel::FRIENDLY, QStringLiteral("Starting “b.mkv”")); // kept as given
        // Flushing first puts the English lines in the view, so the check below shows the view
        // being rebuilt rather than drawn once in Chinese.
        log.flush();
        i18n::set_language(QStringLiteral("zh"));
        log.retranslate();
        const QStringList friendly = viewLines(log.friendlyView());
        QCOMPARE(friendly.size(), 3);
        QVERIFY2(friendly.at(0).endsWith(QStringLiteral("] 开始处理“a.mkv”")), qPrintable(friendly.at(0)));
        QVERIFY2(friendly.at(1).endsWith(QStringLiteral("] 正在压缩“a.mkv”（质量 8 · 差异难以察觉）…")),
                 qPrintable(friendly.at(1)));
        QVERIFY2(friendly.at(2).endsWith(QStringLiteral("] Starting “b.mkv”")), qPrintable(friendly.at(2)));
        const QStringList technical = viewLines(log.technicalView());
        // The technical log keeps the English text with the values filled in, both in the view and
        // in its saved text.
        QVERIFY(technical.at(0).endsWith(QStringLiteral("] Starting “a.mkv”")));
        QVERIFY(
            technical.at(1).endsWith(QStringLiteral("] Glonching “a.mkv” (quality 8 · Imperceptible difference)…")));
        QVERIFY(log.tab_text(LogWindow::TechnicalTab).contains(QStringLiteral("] Starting “a.mkv”")));
        // The window title and the tab titles follow the switch too.
        QCOMPARE(log.windowTitle(), QStringLiteral("活动日志"));
        QCOMPARE(log.tabs()->tabText(LogWindow::HistoryTab), QStringLiteral("历史记录"));
    }

    // The strip: an invitation, the singular, the plural; the same numbers
    // after a language switch.
    void savingsStrip_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("none") << qint64(0) << qint64(0) << "💾 Glonch your first video to start saving space!"
                              << "💾 压缩你的第一个视频，开始节省空间！";
        // 1572864 bytes is 1.5 × 1048576, shown as 1.5 MB; one file takes the singular "video".
        QTest::newRow("one") << qint64(1572864) << qint64(1) << "💾 Total space saved: 1.5 MB across 1 video"
                             << "💾 共节省空间：1.5 MB（1 个视频）";
        // 3221225472 bytes is 3 × 1073741824, shown as 3.0 GB; the value does not fit in an int,
        // so the column is qint64.
        QTest::newRow("many") << qint64(3221225472) << qint64(12) << "💾 Total space saved: 3.0 GB across 12 videos"
                              << "💾 共节省空间：3.0 GB（12 个视频）";
    }
    void savingsStrip()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, files);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        widgets::SavingsBar bar;
        bar.update_stats(bytes, files);
        QCOMPARE(bar.text(), english);
        i18n::set_language(QStringLiteral("zh"));
        // retranslate rebuilds the strip's text from the last numbers given, so no new
        // update_stats call is needed.
        bar.retranslate();
        QCOMPARE(bar.text(), chinese);
    }

    void logButton()
    {
        widgets::LogButton button;
        QCOMPARE(button.size(), QSize(28, 28));
        // The shortcut text stays the same in both languages; only the words around it change.
        QCOMPARE(button.toolTip(), QStringLiteral("View activity log (Ctrl+L)"));
        i18n::set_language(QStringLiteral("zh"));
        button.retranslate();
        QCOMPARE(button.toolTip(), QStringLiteral("查看活动日志 (Ctrl+L)"));
    }

    void proposedNameAndExtension()
    {
        // The proposed name ends with the date and time as year-month-day and hour-minute-second
        // digits, followed by ".txt".
        QCOMPARE(widgets::proposed_log_name(QDateTime(QDate(2024, 5, 1), QTime(13, 45, 2))),
                 QStringLiteral("video_duvudado_log_20240501_134502.txt"));
        // Mixed-case ".Txt" counts as the extension, while ".text" does not and gets ".txt"
        // appended.
        QCOMPARE(widgets::with_txt_extension(QStringLiteral("/a/b.Txt")), QStringLiteral("/a/b.Txt"));
        QCOMPARE(widgets::with_txt_extension(QStringLiteral("/a/b.text")), QStringLiteral("/a/b.text.txt"));
    }
};

// QTEST_MAIN creates the application object and runs the slots; the moc include is needed because
// the Q_OBJECT class lives in this .cpp file.
QTEST_MAIN(TestLogWindow)
#include "tst_log_window.moc"
