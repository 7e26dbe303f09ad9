#include "cli/human_display.h"

#include "testkit.h"

#include <QtTest>

#include <cstdio>

using namespace duvudado;

// The live line of a terminal run: the whole batch's time left joins it once
// this machine has measured a file, driven here by a clock the test moves.
class TestHumanDisplay : public QObject
{
    Q_OBJECT

private:
    static QString written(std::FILE *file)
    {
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

    void batchTimeLeftAppearsOnceMeasured()
    {
        qint64 now = 0;
        std::FILE *out = std::tmpfile();
        QVERIFY(out);
        {
            cli::HumanDisplay display(out, true, false, nullptr, [&now] { return now; });
            display.add_job(1, QStringLiteral("first.mp4"));
            display.add_job(2, QStringLiteral("second.mp4"));
            display.add_job(3, QStringLiteral("third.mp4"));
            display.set_work(1, 10e6);
            display.set_work(2, 10e6);
            display.set_work(3, 5e6);

            display.status(1, jobs::FileStatus::ANALYZING, {});
            now += 60000;
            display.status(1, jobs::FileStatus::GLONCHING, {});
            display.progress(1, 0.01, {}, {});
            QVERIFY(!written(out).contains(QStringLiteral("All videos")));
            now += 120000;
            display.progress(1, 1.0, {}, {});
            display.status(1, jobs::FileStatus::DONE, {});
            display.file_done(1, 1000, QStringLiteral("first_small.mp4"), {});

            // 6 s of analysis and 12 s of encoding per megapixel-second were
            // measured: 15 megapixel-seconds are left, 270 s.
            display.status(2, jobs::FileStatus::ANALYZING, {});
            QVERIFY2(written(out).contains(QStringLiteral("All videos: about 4 min left")), qPrintable(written(out)));
            // A file that fails leaves only the third.
            now += 30000;
            display.status(2, jobs::FileStatus::ERROR, QStringLiteral("broken"));
            display.status(3, jobs::FileStatus::ANALYZING, {});
            QVERIFY2(written(out).endsWith(QStringLiteral("All videos: about 2 min left")), qPrintable(written(out)));
        }
        std::fclose(out);
    }
};

QTEST_GUILESS_MAIN(TestHumanDisplay)
#include "tst_human_display.moc"
