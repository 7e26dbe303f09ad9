#include "duvudado/engine/run_session.h"

#include "testkit.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <unistd.h>

// A batch of the real `duvudado` program killed outright (as a crash or a
// power cut would end it) and finished by `duvudado --resume`.
class TestCliResume : public QObject
{
    Q_OBJECT

private:
    static QByteArray sha(const QString &path)
    {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }

    static QStringList filesIn(const QString &dir)
    {
        return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QStringList savedBatches()
    {
        return QDir(duvudado::run::batch_queue_dir()).entryList({QStringLiteral("*.json")}, QDir::Files);
    }

    static QList<QJsonObject> events(const QByteArray &out, const QString &kind)
    {
        QList<QJsonObject> found;
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject e = QJsonDocument::fromJson(line).object();
            if (e.value(QStringLiteral("event")).toString() == kind)
                found.append(e);
        }
        return found;
    }

    static QString clip(const QString &dir, const QString &name, double seconds)
    {
        testkit::ClipSpec spec;
        spec.width = 320;
        spec.height = 180;
        spec.seconds = seconds;
        spec.videoCodec = QStringLiteral("ffv1");
        const QString path = QDir(dir).filePath(name);
        if (!QFile::copy(testkit::makeClip(spec), path))
            return {};
        return path;
    }

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    void killedDuringTheSecondFileIsFinished()
    {
        QTemporaryDir in;
        QTemporaryDir out;
        const QString one = clip(in.path(), QStringLiteral("one.mkv"), 1.0);
        const QString two = clip(in.path(), QStringLiteral("two.mkv"), 8.0);
        QVERIFY(!one.isEmpty() && !two.isEmpty());
        const QByteArray oneBefore = sha(one);
        const QByteArray twoBefore = sha(two);

        // The final encode reads its input at its natural pace, so the second
        // one is still writing when the kill comes.
        testkit::FakeTools fake;
        fake.setScript("ffprobe", "real_tool \"$@\"");
        fake.setScript("ffmpeg", "if [[ \"$*\" == *-map_metadata* ]]; then real_tool -re \"$@\"; "
                                 "else real_tool \"$@\"; fi");

        QProcess p;
        // Its own process group, so the kill takes its ffmpeg along, as a
        // power cut would.
        p.setChildProcessModifier([] { ::setpgid(0, 0); });
        p.start(QStringLiteral(DUVUDADO_CLI_PROGRAM),
                {"--json", "--encoder", "svt_av1", "--cq", "50", "--small-saving", "keep", "-o", out.path(), one, two});
        QVERIFY(p.waitForStarted());
        p.closeWriteChannel();
        QByteArray output;
        QString firstOutput;
        const bool writingSecond = QTest::qWaitFor(
            [&] {
                output += p.readAllStandardOutput();
                const QList<QJsonObject> done = events(output, QStringLiteral("file_done"));
                if (done.isEmpty())
                    return false;
                firstOutput = done.first().value(QStringLiteral("output")).toString();
                return filesIn(out.path()).size() == 2 && output.contains("\"fraction\":0.")
                       && output.lastIndexOf("\"GLONCHING\"") > output.indexOf("\"file_done\"");
            },
            180000);
        QVERIFY2(writingSecond, output.constData());
        QCOMPARE(events(output, QStringLiteral("file_done")).size(), 1);
        ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::CrashExit);

        QVERIFY(QFileInfo(firstOutput).isFile());
        const QByteArray firstDone = sha(firstOutput);
        const QString halfWritten = [&] {
            for (const QString &name : filesIn(out.path()))
                if (QDir(out.path()).filePath(name) != firstOutput)
                    return QDir(out.path()).filePath(name);
            return QString();
        }();
        QVERIFY(!halfWritten.isEmpty());
        QCOMPARE(savedBatches().size(), 1);

        QProcess resumed;
        resumed.start(QStringLiteral(DUVUDADO_CLI_PROGRAM), {"--resume", "--json"});
        QVERIFY(resumed.waitForStarted());
        resumed.closeWriteChannel();
        QVERIFY(resumed.waitForFinished(180000));
        const QByteArray after = resumed.readAllStandardOutput();
        QCOMPARE(resumed.exitCode(), 0);

        // Only the second file ran again, into the name its first try had.
        const QList<QJsonObject> done = events(after, QStringLiteral("file_done"));
        QCOMPARE(done.size(), 1);
        QCOMPARE(QFileInfo(done.first().value(QStringLiteral("output")).toString()).fileName(),
                 QFileInfo(halfWritten).fileName());
        QCOMPARE(sha(firstOutput), firstDone);
        QCOMPARE(filesIn(out.path()).size(), 2);
        QVERIFY(sha(halfWritten) != QByteArray());
        QCOMPARE(sha(one), oneBefore);
        QCOMPARE(sha(two), twoBefore);
        QCOMPARE(filesIn(in.path()), (QStringList{QStringLiteral("one.mkv"), QStringLiteral("two.mkv")}));
        // A batch that finished leaves nothing to resume.
        QVERIFY(savedBatches().isEmpty());
        QProcess again;
        again.start(QStringLiteral(DUVUDADO_CLI_PROGRAM), {"--resume"});
        QVERIFY(again.waitForFinished(60000));
        QCOMPARE(again.exitCode(), 0);
        QVERIFY(again.readAllStandardOutput().contains("No interrupted batch"));
    }
};

QTEST_GUILESS_MAIN(TestCliResume)
#include "tst_cli_resume.moc"
