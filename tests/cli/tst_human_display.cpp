/*
 * Checks that cli::HumanDisplay, writing to a temporary C stream, adds the batch's time left to
 * its live line only once the callback given to it returns a value. It also checks that each later
 * redraw calls the callback again and shows the new value.
 */
#include "cli/human_display.h"

#include "testkit.h"

#include <QtTest>

#include <cstdio>

using namespace duvudado;

// The live line of a terminal run: the whole batch's time left, as the run
// session works it out, joins the line once there is one.
class TestHumanDisplay : public QObject
{
    Q_OBJECT

private:
    static QString written(std::FILE *file)
    {
        // Flushing, rewinding and reading to end-of-file returns everything written so far on
        // every call. Because the read stops at end-of-file, the display's next write may follow
        // without another seek.
        std::fflush(file);
        std::rewind(file);
        QByteArray bytes;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.append(buffer, qsizetype(n));
        return QString::fromUtf8(bytes);
    }

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    void batchTimeLeftJoinsTheLiveLine()
    {
        // Captured by reference, so changing left between calls changes what the display reads on
        // its next redraw. Empty means there is no estimate yet.
        std::optional<double> left;
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        {
            cli::HumanDisplay display(out, true, false, nullptr, [&left] { return left; });
            display.add_job(1, QStringLiteral("first.mp4"));
            display.status(1, jobs::FileStatus::ANALYZING, {});
            QVERIFY(written(out).contains(QStringLiteral("first.mp4")));
            QVERIFY(!written(out).contains(QStringLiteral("All videos")));
            left = 270.0;
            display.status(1, jobs::FileStatus::GLONCHING, {});
            // endsWith shows the time left is the last part of the live line. 270 seconds is 4.5
            // minutes and shows as "about 4 min".
            QVERIFY2(written(out).endsWith(QStringLiteral("All videos: about 4 min left")), qPrintable(written(out)));
            // Each redraw asks again.
            left = 4000.0;
            display.progress(1, 1.0, {}, {});
            // 4000 seconds is 66.7 minutes, shown as hours and minutes: "about 1 h 7 min".
            QVERIFY2(written(out).endsWith(QStringLiteral("All videos: about 1 h 7 min left")), qPrintable(written(out)));
        }
        // Closed only after the block, so the display is destroyed while its stream is still open.
        std::fclose(out);
    }
};

QTEST_GUILESS_MAIN(TestHumanDisplay)
#include "tst_human_display.moc"
