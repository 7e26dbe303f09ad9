// The analysis cache's store and the history are shared by every process of
// the user (the window and the command line may run at once): several
// processes storing and recording at the same moment must neither corrupt a
// file nor lose an entry.

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/store.h"
#include "duvudado/engine/store_file.h"

#include "testkit.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QProcess>
#include <QSet>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

using namespace duvudado;

namespace {

const char WRITER_ARG[] = "--writer";
constexpr int PROCESSES = 4;
constexpr int ROUNDS = 25;

QJsonObject ladderMap(int seed)
{
    analysis::Ladder ladder;
    ladder.metric = QStringLiteral("SSIM");
    ladder.ceiling = 0.99;
    ladder.pmin = 16;
    ladder.pmax = 55;
    for (int level = 1; level <= 10; ++level) {
        analysis::LadderRung rung;
        rung.slider = level;
        rung.p = rung.p_extra = 16 + level + seed % 7;
        rung.sample_bytes = rung.sample_bytes_extra = 100000 + seed;
        ladder.rungs.insert(level, rung);
    }
    return ladder.as_dict();
}

// What one writer saves in round `round`: this many bytes.
qint64 savedBy(int writer, int round)
{
    return 1000 * (writer + 1) + round;
}

// One writer process: stores a ladder and records a history entry per round,
// as a run does after each file.
int writer(int index)
{
    for (int round = 0; round < ROUNDS; ++round) {
        const QString key = QStringLiteral("h:w%1-r%2").arg(index).arg(round);
        cache::store_ladder(key, QStringLiteral("svt_av1"), false, ladderMap(round), key);
        const qint64 saved = savedBy(index, round);
        history::record({{QStringLiteral("name"), key},
                         {QStringLiteral("original_bytes"), saved * 2},
                         {QStringLiteral("final_bytes"), saved},
                         {QStringLiteral("saved_bytes"), saved},
                         {QStringLiteral("status"), QStringLiteral("done")}},
                        [](const QString &line) { qWarning("%s", qPrintable(line)); });
    }
    return 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonDocument parse(const QByteArray &bytes, QString *error)
{
    QJsonParseError e{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &e);
    *error = e.error == QJsonParseError::NoError ? QString() : e.errorString();
    return doc;
}

} // namespace

class TestStoreProcesses : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // A lock left by a process killed between creating the lock file and
    // writing its owner into it names no one: once the wait is over it is
    // taken over, or every store would be dropped until it ages out. A lock
    // a live process holds is never taken. On a share, a lock of another
    // machine is taken over only once it is far older, by the share's clock,
    // than any load-modify-save; a fresh one is that machine's, at work.
    void abandonedLockIsTakenOverLiveOneIsNot_data()
    {
        QTest::addColumn<QString>("left");
        QTest::addColumn<bool>("taken");
        QTest::newRow("empty lock file") << QStringLiteral("empty") << true;
        QTest::newRow("held by this live process") << QStringLiteral("live") << false;
        QTest::newRow("another machine's, long ago") << QStringLiteral("foreign old") << true;
        QTest::newRow("another machine's, just now") << QStringLiteral("foreign fresh") << false;
    }
    void abandonedLockIsTakenOverLiveOneIsNot()
    {
        QFETCH(QString, left);
        QFETCH(bool, taken);
        const QString path = testkit::workDir() + QStringLiteral("/locks/") + QString::fromLatin1(QTest::currentDataTag());
        QDir().mkpath(QFileInfo(path).absolutePath());
        std::unique_ptr<QLockFile> live;
        if (left == QLatin1String("live")) {
            live = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
            QVERIFY(live->tryLock(0));
        } else {
            QFile file(path + QStringLiteral(".lock"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            if (left.startsWith(QLatin1String("foreign"))) {
                // QLockFile's layout: process id, program, host.
                file.write("4242\nduvudado\nanother-machine.example\n");
                QVERIFY(file.flush());
                if (left.endsWith(QLatin1String("old")))
                    QVERIFY(file.setFileTime(QDateTime::currentDateTime().addMSecs(-2 * store_file::FOREIGN_STALE_MS),
                                             QFileDevice::FileModificationTime));
            }
        }
        {
            const store_file::FileLock lock(path, 200);
            QCOMPARE(lock.held(), taken);
        }
        if (live)
            QVERIFY(live->isLocked());
        else if (taken)
            QVERIFY(!QFileInfo::exists(path + QStringLiteral(".lock")));   // released after use
        else
            QVERIFY(QFileInfo::exists(path + QStringLiteral(".lock")));    // left to its owner
        if (!live)
            QFile::remove(path + QStringLiteral(".lock"));
    }

    void writersAtOnceLoseNothing()
    {
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int i = 0; i < PROCESSES; ++i) {
            auto child = std::make_unique<QProcess>();
            child->setProgram(QCoreApplication::applicationFilePath());
            child->setArguments({QString::fromLatin1(WRITER_ARG), QString::number(i)});
            child->setProcessChannelMode(QProcess::ForwardedChannels);
            writers.push_back(std::move(child));
        }
        for (auto &child : writers)
            child->start();
        for (auto &child : writers) {
            QVERIFY(child->waitForFinished(120000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }

        const QDir config(cache::config_dir());
        QString error;

        // The store holds every ladder stored.
        QCOMPARE(store::count().ladders, PROCESSES * ROUNDS);
        for (int i = 0; i < PROCESSES; ++i) {
            for (int round = 0; round < ROUNDS; ++round) {
                const QString key = QStringLiteral("h:w%1-r%2").arg(i).arg(round);
                const auto stored = cache::lookup_ladder(key, QStringLiteral("svt_av1"), false);
                QVERIFY2(stored, qPrintable(key));
                QCOMPARE(analysis::Ladder::from_dict(*stored), analysis::Ladder::from_dict(ladderMap(round)));
            }
        }

        // Every history line parses, and every entry is there once.
        const QList<QByteArray> lines = readAll(config.filePath(QStringLiteral("history.jsonl"))).split('\n');
        QSet<QString> names;
        qint64 sum = 0;
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            const QJsonDocument entry = parse(line, &error);
            QVERIFY2(error.isEmpty(), line.constData());
            names.insert(entry.object().value(QStringLiteral("name")).toString());
            sum += entry.object().value(QStringLiteral("saved_bytes")).toInteger();
        }
        QCOMPARE(names.size(), PROCESSES * ROUNDS);
        QCOMPARE(history::entries().size(), PROCESSES * ROUNDS);
        qint64 expected = 0;
        for (int i = 0; i < PROCESSES; ++i)
            for (int round = 0; round < ROUNDS; ++round)
                expected += savedBy(i, round);
        QCOMPARE(sum, expected);

        // The totals are the sum of what was recorded, and the text log
        // agrees with them.
        parse(readAll(config.filePath(QStringLiteral("history_totals.json"))), &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const history::Totals totals = history::totals();
        QCOMPARE(totals.files, PROCESSES * ROUNDS);
        QCOMPARE(totals.saved_bytes, expected);
        const QString txt = QString::fromUtf8(readAll(history::history_txt_path()));
        QVERIFY(txt.startsWith(history::_txt_header(totals)));
        QCOMPARE(txt.count(QLatin1Char('\n')), 3 + PROCESSES * ROUNDS);

        // Nothing else is left behind: no temporary file, no lock.
        QCOMPARE(config.entryList(QDir::Files | QDir::Hidden, QDir::Name),
                 (QStringList{QStringLiteral("duvudado_history.txt"), QStringLiteral("history.jsonl"),
                              QStringLiteral("history_totals.json")}));
    }

    // A file kept up to date from its own thread: posting never waits for a
    // write under way, the newest content wins (what was overtaken is never
    // even made), an absent content removes the file, a failed write is
    // told, and whatever was posted lands before the writer goes.
    void latestWriterKeepsOnlyTheNewest()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("queue.json"));
        QSemaphore firstStarted;
        QSemaphore releaseFirst;
        QAtomicInt made = 0;
        QStringList errors;
        QMutex errorsLock;
        {
            store_file::LatestWriter writer([&](const QString &failed, const QString &error) {
                QMutexLocker locker(&errorsLock);
                errors << failed + QStringLiteral(": ") + error;
            });
            writer.post(path, [&]() -> std::optional<QByteArray> {
                ++made;
                firstStarted.release();
                releaseFirst.acquire();
                return QByteArray("first");
            });
            // The first content is being made on the writer's thread; were it
            // made here, this would never return.
            QVERIFY(firstStarted.tryAcquire(1, 10000));
            for (int i = 0; i < 100; ++i)
                writer.post(path, [&made, i]() -> std::optional<QByteArray> {
                    ++made;
                    return QByteArray::number(i);
                });
            releaseFirst.release();
            writer.flush();
            QCOMPARE(made.loadRelaxed(), 2);
            QCOMPARE(readAll(path), QByteArray("99"));

            writer.post(path, [] { return std::optional<QByteArray>(); });
            writer.flush();
            QVERIFY(!QFileInfo::exists(path));

            writer.post(dir.filePath(QStringLiteral("missing/queue.json")),
                        [] { return std::optional<QByteArray>("x"); });
            writer.flush();
            QCOMPARE(errors.size(), 1);
            QVERIFY(errors.first().startsWith(dir.filePath(QStringLiteral("missing/queue.json"))));

            writer.post(path, [] { return std::optional<QByteArray>("last"); });
        }
        QCOMPARE(readAll(path), QByteArray("last"));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 2 && std::strcmp(argv[1], WRITER_ARG) == 0)
        return writer(std::atoi(argv[2]));
    TestStoreProcesses test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store_processes.moc"
