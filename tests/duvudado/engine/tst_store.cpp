// The content-keyed store: one file per entry, found by its key, each written
// whole; a damaged or half-written entry costs only itself, two processes
// storing one key leave a readable entry, and the size bound removes the
// least recently used entries first.

#include "duvudado/engine/cache.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/store.h"

#include "testkit.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <memory>
#include <vector>

using namespace duvudado;
using store::Kind;

namespace {

const char SAME_KEY_ARG[] = "--same-key";
const QString SHARED_KEY = QStringLiteral("L2|h:shared|svt_av1|0");

// Data of a recognisable size and content: `fill` repeated.
QJsonObject payload(int seed, int bytes = 600)
{
    return {{QStringLiteral("seed"), seed}, {QStringLiteral("fill"), QString(bytes, QLatin1Char('a' + seed % 26))}};
}

// A writer process: stores the one shared key again and again with its own
// seed until killed.
int storeSameKey(int seed)
{
    for (;;)
        store::put(Kind::Ladder, SHARED_KEY, payload(seed, 20000));
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

void setAge(const QString &path, qint64 seconds)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QVERIFY(f.setFileTime(QDateTime::currentDateTime().addSecs(-seconds), QFileDevice::FileModificationTime));
}

QString pathOf(Kind kind, const QString &key)
{
    return store::entry_path(store::root(), kind, key);
}

} // namespace

class TestStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }

    // Every test starts from a folder of its own, as a new share would be.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(cache::set_cache_dir(m_dir->path()));
        store::set_max_bytes(0);
    }
    void cleanup()
    {
        store::wait_for_cleanup();
        cache::set_cache_dir(QString());
    }

    // The layout a person or another program finds: the store's folder, a
    // subfolder by the first two digits of the key's SHA-256, the whole hash
    // and the kind as the file's name, and the key, time and data inside.
    void entriesLieWhereTheirKeySays()
    {
        const QString key = QStringLiteral("N1|abc|Ferien \u00e9t\u00e9.mp4|1234");
        QVERIFY(store::put(Kind::Name, key, payload(1)).isEmpty());
        const QString hash =
            QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex());
        const QString path = m_dir->path() + QStringLiteral("/store/") + hash.left(2) + QLatin1Char('/') + hash
                             + QStringLiteral(".name");
        QCOMPARE(pathOf(Kind::Name, key), path);
        const QJsonObject stored = QJsonDocument::fromJson(readBytes(path)).object();
        QCOMPARE(stored.value("key").toString(), key);
        QCOMPARE(stored.value("data").toObject(), payload(1));
        QVERIFY(qAbs(stored.value("ts").toDouble() - QDateTime::currentSecsSinceEpoch()) < 60);

        QCOMPARE(store::get(Kind::Name, key), payload(1));
        // The kind is part of where it lies.
        QVERIFY(!store::get(Kind::Done, key));
        QVERIFY(store::put(Kind::Name, key, payload(2)).isEmpty());
        QCOMPARE(store::get(Kind::Name, key), payload(2));
        QCOMPARE(store::count().other, 1);
    }

    // Whatever is wrong with one entry, it reads as absent, the entry beside
    // it is untouched, and the next store of its key puts it right.
    void damagedEntryCostsOnlyItself_data()
    {
        QTest::addColumn<QByteArray>("content");
        const QByteArray whole =
            QJsonDocument(QJsonObject{{"key", "L2|h:bad|svt_av1|0"}, {"ts", 1.0}, {"data", payload(3)}})
                .toJson(QJsonDocument::Compact);
        QTest::newRow("written half-way") << whole.left(whole.size() / 2);
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("not JSON") << QByteArray("\x00\xff garbage", 10);
        QTest::newRow("another key's entry") << QByteArray(whole).replace("h:bad", "h:odd");
        QTest::newRow("data not an object") << QByteArray(R"({"key":"L2|h:bad|svt_av1|0","ts":1,"data":[1]})");
    }
    void damagedEntryCostsOnlyItself()
    {
        QFETCH(QByteArray, content);
        const QString bad = QStringLiteral("L2|h:bad|svt_av1|0");
        const QString good = QStringLiteral("L2|h:good|svt_av1|0");
        QVERIFY(store::put(Kind::Ladder, good, payload(4)).isEmpty());
        writeBytes(pathOf(Kind::Ladder, bad), content);

        QVERIFY(!store::get(Kind::Ladder, bad));
        QCOMPARE(store::get(Kind::Ladder, good), payload(4));
        QVERIFY(store::put(Kind::Ladder, bad, payload(5)).isEmpty());
        QCOMPARE(store::get(Kind::Ladder, bad), payload(5));
    }

    // A writer killed before its rename leaves a temporary file beside the
    // entries: it is no entry, and once old it is cleaned away.
    void leftoverTemporaryFileIsNoEntry()
    {
        const QString key = QStringLiteral("L2|h:tmp|svt_av1|0");
        QVERIFY(store::put(Kind::Ladder, key, payload(6)).isEmpty());
        const QString temp = pathOf(Kind::Ladder, key) + QStringLiteral(".aB3xYz");
        writeBytes(temp, "{\"key\":\"L2|h:tmp");
        QCOMPARE(store::get(Kind::Ladder, key), payload(6));
        QCOMPARE(store::count().entries(), 1);

        store::cleanup();
        QVERIFY(QFileInfo::exists(temp)); // it may be a live writer's
        setAge(temp, 2 * store::STALE_TEMP_SECS);
        store::cleanup();
        QVERIFY(!QFileInfo::exists(temp));
        QCOMPARE(store::get(Kind::Ladder, key), payload(6));
    }

    // Two processes store the same key over and over while this one reads
    // it: every read finds one writer's whole entry, never a mix, and what
    // is left when they are killed is whole too.
    void twoProcessesStoringOneKey()
    {
        std::vector<std::unique_ptr<QProcess>> writers;
        for (int seed : {1, 2}) {
            auto child = std::make_unique<QProcess>();
            child->setProgram(QCoreApplication::applicationFilePath());
            child->setArguments({QString::fromLatin1(SAME_KEY_ARG), m_dir->path(), QString::number(seed)});
            child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            child->start();
            QVERIFY(child->waitForStarted(10000));
            writers.push_back(std::move(child));
        }
        QTRY_VERIFY_WITH_TIMEOUT(store::get(Kind::Ladder, SHARED_KEY).has_value(), 30000);
        QSet<int> seen;
        for (int i = 0; i < 400 || seen.size() < 2; ++i) {
            const std::optional<QJsonObject> read = store::get(Kind::Ladder, SHARED_KEY);
            QVERIFY2(read, "a reader met a half-written entry");
            const int seed = read->value("seed").toInt();
            QVERIFY(seed == 1 || seed == 2);
            QCOMPARE(*read, payload(seed, 20000));
            seen.insert(seed);
            QVERIFY2(i < 100000, "one writer never got through");
        }
        for (auto &child : writers) {
            child->kill();
            QVERIFY(child->waitForFinished(10000));
        }
        const std::optional<QJsonObject> last = store::get(Kind::Ladder, SHARED_KEY);
        QVERIFY(last);
        QCOMPARE(*last, payload(last->value("seed").toInt(), 20000));
    }

    // Over the bound, the entries least recently stored or used go first,
    // until the store is under 90 % of it; the store's own marks stay. An
    // old entry that is read counts as used again.
    void boundRemovesTheOldestFirst()
    {
        QStringList keys;
        for (int i = 0; i < 10; ++i) {
            keys << QStringLiteral("D1|h:%1|s").arg(i);
            QVERIFY(store::put(Kind::Done, keys.last(), payload(i)).isEmpty());
            // Entry 0 is the oldest, entry 9 the newest.
            setAge(pathOf(Kind::Done, keys.last()), 3 * 86400 + (10 - i) * 3600);
        }
        QVERIFY(store::put(Kind::Mark, QStringLiteral("M1|note"), payload(0)).isEmpty());
        setAge(pathOf(Kind::Mark, QStringLiteral("M1|note")), 30 * 86400);
        // Entry 2 is asked for: used today.
        QVERIFY(store::get(Kind::Done, keys[2]));

        // Room for six entries (each one block): 90 % of it holds five.
        store::set_max_bytes(6 * store::BLOCK_BYTES + store::BLOCK_BYTES / 2);
        const store::Cleanup cleaned = store::cleanup();
        QCOMPARE(cleaned.bytes_before, 11 * store::BLOCK_BYTES);
        QCOMPARE(cleaned.removed, 6);
        QVERIFY(cleaned.bytes_after <= 6 * store::BLOCK_BYTES * 9 / 10 + store::BLOCK_BYTES);
        QStringList left;
        for (const QString &key : std::as_const(keys))
            if (store::get(Kind::Done, key))
                left << key.section(QLatin1Char('|'), 1, 1);
        QCOMPARE(left, (QStringList{"h:2", "h:7", "h:8", "h:9"}));
        QVERIFY(store::get(Kind::Mark, QStringLiteral("M1|note")));
    }

    // Stores alone keep the store under its bound: a pool thread looks at
    // its size now and then and cleans it.
    void storesKeepTheBound()
    {
        store::set_max_bytes(40 * store::BLOCK_BYTES);
        for (int i = 0; i < 3 * store::CHECK_EVERY; ++i)
            QVERIFY(store::put(Kind::Ladder, QStringLiteral("L2|h:%1|svt_av1|0").arg(i), payload(i)).isEmpty());
        store::wait_for_cleanup();
        QVERIFY2(store::count().bytes <= 40 * store::BLOCK_BYTES + store::CHECK_EVERY * store::BLOCK_BYTES,
                 qPrintable(QString::number(store::count().bytes)));
        // The newest are kept.
        QVERIFY(store::get(Kind::Ladder, QStringLiteral("L2|h:%1|svt_av1|0").arg(3 * store::CHECK_EVERY - 1)));
    }

    // A clear says what it removed, by kind, and leaves the marks of what
    // was carried over, or the old files would come back.
    void clearCountsByKind()
    {
        QVERIFY(store::put(Kind::Ladder, QStringLiteral("L1"), payload(1)).isEmpty());
        QVERIFY(store::put(Kind::Ladder, QStringLiteral("L2"), payload(2)).isEmpty());
        QVERIFY(store::put(Kind::Done, QStringLiteral("D1"), payload(3)).isEmpty());
        QVERIFY(store::put(Kind::Name, QStringLiteral("N1"), payload(4)).isEmpty());
        QVERIFY(store::put(Kind::Mark, QStringLiteral("M1"), payload(5)).isEmpty());
        const store::Counts cleared = store::clear();
        QCOMPARE(cleared.ladders, 2);
        QCOMPARE(cleared.done, 1);
        QCOMPARE(cleared.other, 1);
        QCOMPARE(store::count().entries(), 1);
        QVERIFY(store::get(Kind::Mark, QStringLiteral("M1")));
        QCOMPARE(store::clear().entries(), 0);
    }

    // A store whose folder cannot be made: a lookup finds nothing, a store
    // and a clear fail and say so.
    void noFolderNoStore()
    {
        const QString blocker = m_dir->filePath(QStringLiteral("blocker"));
        writeBytes(blocker, "a file, not a folder");
        QVERIFY(!cache::set_cache_dir(blocker + QStringLiteral("/cache")));
        qputenv(cache::CACHE_DIR_ENV, (blocker + QStringLiteral("/cache")).toUtf8());
        cache::set_cache_dir(QString());
        const auto restore = qScopeGuard([] { qunsetenv(cache::CACHE_DIR_ENV); });
        QVERIFY(!store::get(Kind::Ladder, QStringLiteral("L1")));
        QVERIFY_THROWS_EXCEPTION(Failure, store::put(Kind::Ladder, QStringLiteral("L1"), payload(1)));
        QVERIFY_THROWS_EXCEPTION(Failure, store::clear());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 3 && std::strcmp(argv[1], SAME_KEY_ARG) == 0) {
        cache::set_cache_dir(QString::fromLocal8Bit(argv[2]));
        return storeSameKey(std::atoi(argv[3]));
    }
    TestStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
