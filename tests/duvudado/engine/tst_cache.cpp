#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/errors.h"

#include "testkit.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <cstring>

#include <sys/resource.h>

using namespace duvudado;

namespace {

const char STORE_LOOP_ARG[] = "--store-loop";

QJsonObject ladder_map(int seed)
{
    analysis::Ladder l;
    for (int level = 10; level >= 1; --level) {
        analysis::LadderRung r;
        r.slider = level;
        r.p = 20 + level + seed % 7;
        r.sample_bytes = 1000 * level + seed;
        r.est_size = 100000 * level + seed;
        r.score = 80.0 + level + seed * 0.001;
        r.savings_pct = 12.5;
        l.rungs.insert(level, r);
    }
    l.metric = QStringLiteral("SSIM");
    l.ceiling = 0.99;
    l.pmin = 16;
    l.pmax = 55;
    analysis::SparseCurve c;
    c.points = {{20, 9000.0, 0.99}, {35, 3000.0, 0.95}, {50, 900.0, 0.88}};
    c.pmin = 16;
    c.pmax = 55;
    l.curve = c;
    return l.as_dict();
}

// Keeps rewriting the cache until killed; the parent checks what it leaves.
int store_loop()
{
    for (int i = 0;; ++i) {
        cache::store_ladder(QStringLiteral("h:%1").arg(i % 400), QStringLiteral("svt_av1"), false,
                            ladder_map(i), QStringLiteral("loop %1.mkv").arg(i));
    }
}

QString cachePath() { return QDir(cache::config_dir()).filePath(QStringLiteral("analysis_cache.json")); }

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QJsonObject readCacheFile()
{
    return QJsonDocument::fromJson(readBytes(cachePath())).object();
}

// A file of `size` bytes whose content is a repeating pattern, with one byte
// changed at `flip` (when non-negative).
QString patternFile(const QString &name, qint64 size, qint64 flip = -1)
{
    const QString path = testkit::workDir() + QStringLiteral("/hash/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Not periodic, so the first and last 4 MiB of a file differ.
    static QByteArray pattern;
    if (pattern.size() < size) {
        pattern.resize(3 * cache::CHUNK + 16);
        quint32 state = 2463534242u;
        for (char &byte : pattern) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state & 0xff);
        }
    }
    QByteArray data = pattern.left(size);
    if (flip >= 0)
        data[flip] = char(data[flip] ^ 0x5a);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != size)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

QSet<QString> keySet(const QJsonObject &o)
{
    const QStringList keys = o.keys();
    return QSet<QString>(keys.cbegin(), keys.cend());
}

class EnvGuard
{
public:
    explicit EnvGuard(const char *name) : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_value(qgetenv(name)) {}
    ~EnvGuard()
    {
        if (m_had)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }

private:
    const char *m_name;
    bool m_had;
    QByteArray m_value;
};

} // namespace

class TstCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void config_dir_rule_data();
    void config_dir_rule();
    void config_dir_recreated_on_every_ask();

    void partial_hash_boundaries_data();
    void partial_hash_boundaries();
    void shared_key_data();
    void shared_key();
    void file_key_forms();
    void ladder_key_data();
    void ladder_key();

    void store_and_lookup_round_trip();
    void key_parts_separate_entries_data();
    void key_parts_separate_entries();
    void file_is_ascii_json_of_the_fixed_layout();
    void invalid_file_reads_as_empty_data();
    void invalid_file_reads_as_empty();
    void damaged_entry_is_dropped_alone_data();
    void damaged_entry_is_dropped_alone();
    void cache_dir_rule_data();
    void cache_dir_rule();
    void cap_evicts_oldest_data();
    void cap_evicts_oldest();
    void clear_all_counts_and_empties();
    void store_without_config_folder_fails();
    void failed_write_keeps_previous_file();
    void parallel_stores_lose_nothing();
    void killed_writer_never_leaves_half_a_file();
};

void TstCache::initTestCase()
{
    testkit::isolateEnvironment();
}

void TstCache::init()
{
    QFile::remove(cachePath());
    QFile::remove(cachePath() + QStringLiteral(".tmp"));
}

void TstCache::config_dir_rule_data()
{
    QTest::addColumn<QString>("appdata");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expectedBase");
    const QString root = testkit::workDir() + QStringLiteral("/cfgrule");
    QTest::newRow("APPDATA first") << root + "/appdata" << root + "/xdg" << root + "/appdata";
    QTest::newRow("XDG_CONFIG_HOME next") << QString() << root + "/xdg" << root + "/xdg";
    QTest::newRow("home .config last") << QString() << QString() << QString();
}

void TstCache::config_dir_rule()
{
    QFETCH(QString, appdata);
    QFETCH(QString, xdg);
    QFETCH(QString, expectedBase);
    const EnvGuard g1("APPDATA"), g2("XDG_CONFIG_HOME");
    qputenv("APPDATA", appdata.toUtf8());  // empty counts as unset
    qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
    const QString base = expectedBase.isEmpty() ? testkit::isolatedHome() + QStringLiteral("/.config") : expectedBase;
    const QString expected = base + QStringLiteral("/VazudUduzedar");
    QCOMPARE(cache::config_dir(), expected);
    QVERIFY(QFileInfo(expected).isDir());
    QCOMPARE(cache::cache_file_path(), expected + QStringLiteral("/analysis_cache.json"));
}

void TstCache::config_dir_recreated_on_every_ask()
{
    const QString dir = cache::config_dir();
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(!QFileInfo::exists(dir));
    QCOMPARE(cache::config_dir(), dir);
    QVERIFY(QFileInfo(dir).isDir());
}

void TstCache::partial_hash_boundaries_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("tailHashed");
    QTest::newRow("empty") << qint64(0) << false;
    QTest::newRow("small") << qint64(10) << false;
    QTest::newRow("one chunk plus one") << cache::CHUNK + 1 << false;
    QTest::newRow("exactly two chunks") << 2 * cache::CHUNK << false;
    QTest::newRow("two chunks plus one") << 2 * cache::CHUNK + 1 << true;
}

void TstCache::partial_hash_boundaries()
{
    QFETCH(qint64, size);
    QFETCH(bool, tailHashed);
    const QString path = patternFile(QStringLiteral("b%1").arg(size), size);
    const QByteArray data = readBytes(path);
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArray::number(size));
    h.addData(data.left(cache::CHUNK));
    if (tailHashed)
        h.addData(data.right(cache::CHUNK));
    const auto got = cache::partial_hash(path);
    QVERIFY(got);
    QCOMPARE(*got, QString::fromLatin1(h.result().toHex()));
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*got).hasMatch());
    QCOMPARE(cache::file_key(path), QStringLiteral("h:") + *got);
}

void TstCache::shared_key_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("flip");
    QTest::addColumn<bool>("same");
    const qint64 C = cache::CHUNK;
    QTest::newRow("8 MiB, differ in 2nd chunk") << 2 * C << C + 12345 << true;
    QTest::newRow("8 MiB, differ at its last byte") << 2 * C << 2 * C - 1 << true;
    QTest::newRow("8 MiB, differ at byte 4194303") << 2 * C << C - 1 << false;
    QTest::newRow("12 MiB, differ in the middle") << 3 * C << C + 1000 << true;
    QTest::newRow("12 MiB, differ in the tail") << 3 * C << 3 * C - 1 << false;
    QTest::newRow("8 MiB + 1, differ at its last byte") << 2 * C + 1 << 2 * C << false;
}

void TstCache::shared_key()
{
    QFETCH(qint64, size);
    QFETCH(qint64, flip);
    QFETCH(bool, same);
    const QString a = patternFile(QStringLiteral("a_%1_%2").arg(size).arg(flip), size);
    const QString b = patternFile(QStringLiteral("b_%1_%2").arg(size).arg(flip), size, flip);
    QVERIFY(readBytes(a) != readBytes(b));
    QCOMPARE(cache::file_key(a) == cache::file_key(b), same);
    QFile::remove(a);
    QFile::remove(b);
}

void TstCache::file_key_forms()
{
    // A folder has a size and a time but no content to read.
    const QString dir = testkit::workDir() + QStringLiteral("/keyforms/folder");
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(!cache::partial_hash(dir));
    const QFileInfo info(dir);
    QCOMPARE(cache::file_key(dir), QStringLiteral("m:%1:%2:%3")
                                       .arg(dir)
                                       .arg(info.size())
                                       .arg(info.lastModified().toSecsSinceEpoch()));
    // Relative paths and dot segments are made absolute and clean.
    QCOMPARE(cache::file_key(dir + QStringLiteral("/../folder")).left(2 + dir.size()), QStringLiteral("m:") + dir);

    // Nothing there at all: only the path.
    const QString cwd = QDir::currentPath();
    QVERIFY(QDir::setCurrent(testkit::workDir()));
    const QString key = cache::file_key(QStringLiteral("gone/./missing.mkv"));
    QDir::setCurrent(cwd);
    QCOMPARE(key, QStringLiteral("p:") + testkit::workDir() + QStringLiteral("/gone/missing.mkv"));
}

void TstCache::ladder_key_data()
{
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<QString>("geom");
    QTest::addColumn<QString>("expected");
    QTest::newRow("8-bit, no geometry") << false << QString() << QStringLiteral("L2|h:abc|svt_av1|0");
    QTest::newRow("10-bit, no geometry") << true << QString() << QStringLiteral("L2|h:abc|svt_av1|1");
    QTest::newRow("with geometry") << false << QStringLiteral("1920x1080|fps29.97|ds1440")
                                   << QStringLiteral("L2|h:abc|svt_av1|0|1920x1080|fps29.97|ds1440");
}

void TstCache::ladder_key()
{
    QFETCH(bool, tenBit);
    QFETCH(QString, geom);
    QFETCH(QString, expected);
    QCOMPARE(cache::_ladder_key(QStringLiteral("h:abc"), QStringLiteral("svt_av1"), tenBit, geom), expected);
}

void TstCache::store_and_lookup_round_trip()
{
    const QJsonObject map = ladder_map(3);
    const double before = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    cache::store_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false, map, QStringLiteral("a.mkv"));
    const double after = QDateTime::currentMSecsSinceEpoch() / 1000.0;

    const auto record = cache::lookup_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false);
    QVERIFY(record);
    QCOMPARE(record->value(QStringLiteral("name")).toString(), QStringLiteral("a.mkv"));
    const double ts = record->value(QStringLiteral("ts")).toDouble();
    QVERIFY(ts >= before - 0.001 && ts <= after + 0.001);
    QVERIFY(analysis::Ladder::from_dict(*record) == analysis::Ladder::from_dict(map));

    // A second store of the same key replaces the entry.
    cache::store_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false, ladder_map(4));
    const auto again = cache::lookup_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false);
    QVERIFY(again);
    QCOMPARE(again->value(QStringLiteral("name")).toString(), QString());
    QVERIFY(analysis::Ladder::from_dict(*again) == analysis::Ladder::from_dict(ladder_map(4)));
    QCOMPARE(readCacheFile().value(QStringLiteral("entries")).toObject().size(), 1);
}

void TstCache::key_parts_separate_entries_data()
{
    QTest::addColumn<QString>("fileKey");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<QString>("geom");
    QTest::addColumn<bool>("found");
    const QString g = QStringLiteral("1920x1080|fps30.0|ds1440");
    QTest::newRow("same key") << "h:f" << "svt_av1" << false << g << true;
    QTest::newRow("empty geometry") << "h:f" << "svt_av1" << false << QString() << false;
    QTest::newRow("other geometry") << "h:f" << "svt_av1" << false << "1920x1080|fps29.97|ds1440" << false;
    QTest::newRow("other encoder") << "h:f" << "hevc_x265" << false << g << false;
    QTest::newRow("other bit depth") << "h:f" << "svt_av1" << true << g << false;
    QTest::newRow("other file") << "h:g" << "svt_av1" << false << g << false;
}

void TstCache::key_parts_separate_entries()
{
    QFETCH(QString, fileKey);
    QFETCH(QString, encoder);
    QFETCH(bool, tenBit);
    QFETCH(QString, geom);
    QFETCH(bool, found);
    cache::store_ladder(QStringLiteral("h:f"), QStringLiteral("svt_av1"), false, ladder_map(1), QString(),
                        QStringLiteral("1920x1080|fps30.0|ds1440"));
    QCOMPARE(cache::lookup_ladder(fileKey, encoder, tenBit, geom).has_value(), found);
}

void TstCache::file_is_ascii_json_of_the_fixed_layout()
{
    const QString name = QStringLiteral("Ferien \u00e9t\u00e9 \u5c0f\u732b \U0001F3AC.mp4");
    cache::store_ladder(QStringLiteral("h:x"), QStringLiteral("svt_av1"), true, ladder_map(2), name, QStringLiteral("160x90|fps25.0|ds1440"));
    const QByteArray raw = readBytes(cachePath());
    QVERIFY(std::all_of(raw.cbegin(), raw.cend(), [](char c) { return c > 0 && c != '\n'; }));
    QVERIFY(raw.contains("\\u00e9"));
    QVERIFY(raw.contains("\\ud83c\\udfac"));
    QVERIFY(!QFileInfo::exists(cachePath() + QStringLiteral(".tmp")));

    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw, &err);
    QCOMPARE(err.error, QJsonParseError::NoError);
    const QJsonObject top = doc.object();
    QCOMPARE(keySet(top), (QSet<QString>{"version", "entries"}));
    QCOMPARE(top.value("version").toInt(), 8);
    const QJsonObject entries = top.value("entries").toObject();
    QCOMPARE(entries.keys(), QStringList{"L2|h:x|svt_av1|1|160x90|fps25.0|ds1440"});
    const QJsonObject rec = entries.begin()->toObject();
    QCOMPARE(keySet(rec),
             (QSet<QString>{"rungs", "metric", "ceiling", "pmin", "pmax", "curve", "curve_extra", "name", "ts"}));
    QCOMPARE(rec.value("name").toString(), name);
    QVERIFY(rec.value("curve_extra").isNull());
    QCOMPARE(rec.value("rungs").toObject().value("7").toArray().size(), 24);
}

void TstCache::invalid_file_reads_as_empty_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray entry = "{\"L2|h:k|svt_av1|0\": {\"ts\": 5, \"metric\": \"SSIM\"}}";
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"version\": 8, \"entries\": {");
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    QTest::newRow("top-level list") << QByteArray("[8, {}]");
    QTest::newRow("version 6") << QByteArray("{\"version\": 6, \"entries\": " + entry + "}");
    QTest::newRow("version as text") << QByteArray("{\"version\": \"8\", \"entries\": " + entry + "}");
    QTest::newRow("no version") << QByteArray("{\"entries\": " + entry + "}");
    QTest::newRow("entries a list") << QByteArray("{\"version\": 8, \"entries\": [1, 2]}");
    QTest::newRow("unreadable") << QByteArray("<folder>");
}

void TstCache::invalid_file_reads_as_empty()
{
    QFETCH(QByteArray, content);
    const bool folder = content == "<folder>";
    if (folder)
        QVERIFY(QDir().mkpath(cachePath()));
    else
        writeBytes(cachePath(), content);
    const auto cleanup = qScopeGuard([&] {
        if (folder)
            QDir(cachePath()).removeRecursively();
    });

    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:k"), QStringLiteral("svt_av1"), false));
    const QJsonObject loaded = cache::_load();
    QCOMPARE(loaded.value("version").toInt(), 8);
    QVERIFY(loaded.value("entries").toObject().isEmpty());
    if (folder) {
        // The folder in the way cannot be replaced, and a clear says so.
        QVERIFY_THROWS_EXCEPTION(Failure, cache::clear_all());
        return;
    }
    QCOMPARE(cache::clear_all(), 0);

    writeBytes(cachePath(), content);
    cache::store_ladder(QStringLiteral("h:new"), QStringLiteral("svt_av1"), false, ladder_map(9));
    const QJsonObject written = readCacheFile();
    QCOMPARE(written.value("version").toInt(), 8);
    QCOMPARE(written.value("entries").toObject().keys(), QStringList{"L2|h:new|svt_av1|0"});
}

// In a cache many machines share, one damaged entry costs one measurement:
// it is ignored (its source is analysed again and stored afresh), and every
// other entry stays in use.
void TstCache::damaged_entry_is_dropped_alone_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("entry not a map") << QByteArray("7");
    QTest::newRow("ts as text") << QByteArray("{\"ts\": \"yesterday\"}");
    QTest::newRow("ts null") << QByteArray("{\"ts\": null}");
}

void TstCache::damaged_entry_is_dropped_alone()
{
    QFETCH(QByteArray, damaged);
    cache::store_ladder(QStringLiteral("h:good"), QStringLiteral("svt_av1"), false, ladder_map(5));
    QByteArray content = readBytes(cachePath());
    const QByteArray entries = "\"entries\":{";
    const qsizetype at = content.indexOf(entries);
    QVERIFY(at > 0);
    content.insert(at + entries.size(), "\"L2|h:bad|svt_av1|0\":" + damaged + ",");
    writeBytes(cachePath(), content);

    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:bad"), QStringLiteral("svt_av1"), false));
    QVERIFY(cache::lookup_ladder(QStringLiteral("h:good"), QStringLiteral("svt_av1"), false));

    // Measured again: the new ladder replaces the damaged entry.
    cache::store_ladder(QStringLiteral("h:bad"), QStringLiteral("svt_av1"), false, ladder_map(6));
    const QJsonObject stored = readCacheFile().value(QStringLiteral("entries")).toObject();
    QCOMPARE(keySet(stored), (QSet<QString>{"L2|h:good|svt_av1|0", "L2|h:bad|svt_av1|0"}));
    const auto again = cache::lookup_ladder(QStringLiteral("h:bad"), QStringLiteral("svt_av1"), false);
    QVERIFY(again);
    QVERIFY(analysis::Ladder::from_dict(*again) == analysis::Ladder::from_dict(ladder_map(6)));
}

// The cache's own folder: --cache-dir (set_cache_dir) over the environment
// variable over the configuration folder; the history stays in the latter.
void TstCache::cache_dir_rule_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("expected");
    const QString root = testkit::workDir() + QStringLiteral("/shared");
    QTest::newRow("neither") << QString() << QString() << QString();
    QTest::newRow("environment") << root + "/env" << QString() << root + "/env";
    QTest::newRow("set wins") << root + "/env" << root + "/set" << root + "/set";
}

void TstCache::cache_dir_rule()
{
    QFETCH(QString, env);
    QFETCH(QString, set);
    QFETCH(QString, expected);
    const EnvGuard guard(cache::CACHE_DIR_ENV);
    qputenv(cache::CACHE_DIR_ENV, env.toUtf8());
    const auto reset = qScopeGuard([] { cache::set_cache_dir(QString()); });
    if (!set.isEmpty())
        QVERIFY(cache::set_cache_dir(set));
    const QString dir = expected.isEmpty() ? cache::config_dir() : expected;
    QCOMPARE(cache::cache_dir(), dir);
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(cache::cache_file_path(), dir + QStringLiteral("/analysis_cache.json"));
    cache::store_ladder(QStringLiteral("h:shared"), QStringLiteral("svt_av1"), false, ladder_map(2));
    QVERIFY(QFileInfo::exists(dir + QStringLiteral("/analysis_cache.json")));
    QCOMPARE(history::history_txt_path(), cache::config_dir() + QStringLiteral("/duvudado_history.txt"));
}

void TstCache::cap_evicts_oldest_data()
{
    QTest::addColumn<bool>("oneWithoutTs");
    QTest::newRow("smallest ts goes") << false;
    QTest::newRow("a record without ts counts as 0") << true;
}

void TstCache::cap_evicts_oldest()
{
    QFETCH(bool, oneWithoutTs);
    // 4000 stored entries with distinct times; entry 1234 is the oldest.
    QJsonObject entries;
    const double now = QDateTime::currentMSecsSinceEpoch() / 1000.0;
    for (int i = 0; i < cache::MAX_ENTRIES; ++i) {
        QJsonObject rec{{"metric", "SSIM"}, {"name", QStringLiteral("f%1").arg(i)}};
        const double ts = i == 1234 ? 1000.0 : now - 100000.0 + i;
        if (!(oneWithoutTs && i == 2222))
            rec.insert("ts", ts);
        entries.insert(QStringLiteral("L2|h:%1|svt_av1|0").arg(i), rec);
    }
    writeBytes(cachePath(), QJsonDocument(QJsonObject{{"version", 8}, {"entries", entries}}).toJson());

    cache::store_ladder(QStringLiteral("h:new"), QStringLiteral("svt_av1"), false, ladder_map(0));
    const QJsonObject after = readCacheFile().value("entries").toObject();
    QCOMPARE(after.size(), cache::MAX_ENTRIES);
    QVERIFY(after.contains("L2|h:new|svt_av1|0"));
    const QString gone = oneWithoutTs ? QStringLiteral("L2|h:2222|svt_av1|0") : QStringLiteral("L2|h:1234|svt_av1|0");
    QVERIFY(!after.contains(gone));
    QVERIFY(after.contains(oneWithoutTs ? "L2|h:1234|svt_av1|0" : "L2|h:2222|svt_av1|0"));
    QVERIFY(after.contains("L2|h:0|svt_av1|0"));
}

void TstCache::clear_all_counts_and_empties()
{
    QVERIFY(!QFileInfo::exists(cachePath()));
    QCOMPARE(cache::clear_all(), 0);
    QCOMPARE(readCacheFile(), (QJsonObject{{"version", 8}, {"entries", QJsonObject()}}));

    for (int i = 0; i < 3; ++i)
        cache::store_ladder(QStringLiteral("h:%1").arg(i), QStringLiteral("svt_av1"), false, ladder_map(i));
    QCOMPARE(cache::clear_all(), 3);
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:0"), QStringLiteral("svt_av1"), false));
    QCOMPARE(readCacheFile(), (QJsonObject{{"version", 8}, {"entries", QJsonObject()}}));
}

void TstCache::store_without_config_folder_fails()
{
    // A plain file where the configuration folder's parent should be.
    const QString blocker = testkit::workDir() + QStringLiteral("/blocker");
    writeBytes(blocker, "not a folder");
    const EnvGuard g("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/cfg")).toUtf8());

    QVERIFY_THROWS_EXCEPTION(Failure, cache::config_dir());
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false));
    QCOMPARE(cache::_load().value("entries").toObject().size(), 0);
    try {
        cache::store_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false, ladder_map(1));
        QFAIL("store succeeded without a configuration folder");
    } catch (const Failure &f) {
        QVERIFY2(f.message().contains(QStringLiteral("configuration folder")), qPrintable(f.message()));
    }
    QVERIFY_THROWS_EXCEPTION(Failure, cache::clear_all());
}

void TstCache::failed_write_keeps_previous_file()
{
    cache::store_ladder(QStringLiteral("h:keep"), QStringLiteral("svt_av1"), false, ladder_map(1));
    const QByteArray before = readBytes(cachePath());
    // The next write runs into a file-size limit part-way, as into a full disk.
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    tight.rlim_cur = rlim_t(before.size() + 16);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    {
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
        });
        cache::store_ladder(QStringLiteral("h:lost"), QStringLiteral("svt_av1"), false, ladder_map(2));
    }
    QCOMPARE(readBytes(cachePath()), before);
    QVERIFY(cache::lookup_ladder(QStringLiteral("h:keep"), QStringLiteral("svt_av1"), false));
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:lost"), QStringLiteral("svt_av1"), false));
}

void TstCache::parallel_stores_lose_nothing()
{
    // Each store is a whole load-modify-save; without the lock concurrent
    // stores would overwrite each other's entries.
    QList<QThread *> threads;
    for (int t = 0; t < 6; ++t) {
        threads << QThread::create([t] {
            for (int i = 0; i < 5; ++i)
                cache::store_ladder(QStringLiteral("h:%1-%2").arg(t).arg(i), QStringLiteral("svt_av1"), false,
                                    ladder_map(i));
        });
        threads.last()->start();
    }
    for (QThread *th : threads) {
        QVERIFY(th->wait(60000));
        delete th;
    }
    QCOMPARE(readCacheFile().value("entries").toObject().size(), 30);
}

void TstCache::killed_writer_never_leaves_half_a_file()
{
    for (int round = 0; round < 6; ++round) {
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QString::fromLatin1(STORE_LOOP_ARG)});
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10000));
        // Let it get into full, large rewrites, then kill it at a different
        // moment each round.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(cachePath()).size() > 200000, 30000);
        QThread::msleep(37 * round + 11);
        child.kill();  // SIGKILL: no chance to tidy up
        QVERIFY(child.waitForFinished(10000));

        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(readBytes(cachePath()), &err);
        QVERIFY2(err.error == QJsonParseError::NoError, qPrintable(err.errorString()));
        QCOMPARE(doc.object().value("version").toInt(), 8);
        const QJsonObject entries = doc.object().value("entries").toObject();
        QVERIFY(!entries.isEmpty());
        for (auto it = entries.constBegin(); it != entries.constEnd(); ++it)
            analysis::Ladder::from_dict(it.value().toObject());
    }
    // A stale temporary file from a killed writer does not block the next store.
    cache::store_ladder(QStringLiteral("h:after"), QStringLiteral("svt_av1"), false, ladder_map(1));
    QVERIFY(cache::lookup_ladder(QStringLiteral("h:after"), QStringLiteral("svt_av1"), false));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], STORE_LOOP_ARG) == 0)
        return store_loop();
    TstCache tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_cache.moc"
