// The headline of a batch that ended by itself, for both front ends.

#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_report.h"
#include "duvudado/i18n.h"

#include <QtTest>

using namespace duvudado;

// Checks the headline run_report::headline builds from a batch tally, both its English text and
// that a Chinese rendering exists.
class TestRunReport : public QObject
{
    Q_OBJECT

private slots:
    void headline_data()
    {
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<int>("errored");
        QTest::addColumn<int>("alreadyDone");
        QTest::addColumn<QString>("english");
        // The expected text embeds jobs::human_size output, so these rows follow that function's
        // formatting.
        const QString saved = jobs::human_size(3 * 1048576);
        QTest::newRow("one made") << 1 << 0 << 0 << 0 << "All done! You saved " + saved + " across 1 video. 🎉";
        QTest::newRow("made, some done before")
            << 2 << 0 << 0 << 5 << "All done! You saved " + saved + " across 2 videos. 🎉";
        // The "already done" wording appears only when nothing was made, skipped or failed. One
        // file and several files each get their own sentence.
        QTest::newRow("every file done before") << 0 << 0 << 0 << 3 << "All 3 videos were already done";
        QTest::newRow("the one file done before") << 0 << 0 << 0 << 1 << "The video was already done";
        // Not every file: the others did not work out, and that must show.
        QTest::newRow("done before, one failed") << 0 << 0 << 1 << 2 << "Finished — no videos were glonched.";
        QTest::newRow("done before, one skipped") << 0 << 1 << 0 << 2 << "Finished — no videos were glonched.";
        QTest::newRow("nothing at all") << 0 << 0 << 0 << 0 << "Finished — no videos were glonched.";
    }
    void headline()
    {
        QFETCH(int, done);
        QFETCH(int, skipped);
        QFETCH(int, errored);
        QFETCH(int, alreadyDone);
        QFETCH(QString, english);
        // The 3 MiB saving is passed only when something was made, matching the saved text in the
        // expected rows.
        const Message line =
            run_report::headline(run_report::Tally{done > 0 ? 3 * 1048576 : 0, done, skipped, errored, alreadyDone});
        QCOMPARE(line.english(), english);
        // Every headline has its Chinese words.
        i18n::set_language(QStringLiteral("zh"));
        const QString chinese = i18n::shown(line);
        i18n::set_language(QStringLiteral("en"));
        QVERIFY2(chinese != english, qPrintable(chinese));
        // The shown text must keep no '{', so placeholders in the Chinese text are filled in.
        QVERIFY2(!chinese.contains(QLatin1Char('{')), qPrintable(chinese));
    }
};

QTEST_GUILESS_MAIN(TestRunReport)
#include "tst_run_report.moc"
