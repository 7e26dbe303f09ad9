/*
 * Tests the analysis cache: how the configuration and cache folders are chosen, how file keys and
 * partial content hashes are formed, and how ladder entries are stored, looked up, carried over
 * from an older single-file cache and cleared. init() removes the old cache file, its set-aside
 * copy and every store entry before each test, so no test sees another's entries. Helpers build
 * deterministic ladder dictionaries and pattern files. Started with --store-loop, the same
 * executable becomes a child that rewrites the cache without end, so the kill test can check what
 * a killed writer leaves behind.
 */
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/store.h"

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

// main() checks this switch; the kill test starts this same binary with it so that it runs
// store_loop() instead of the test slots.
const char STORE_LOOP_ARG[] = "--store-loop";

// Builds a ten-rung ladder dictionary whose values all depend on seed, so equal seeds give equal
// ladders and different seeds give unequal ones. For example, seed 3 at level 10 gives p = 20 + 10
// + 3 = 33 and est_size = 100000 * 10 + 3 = 1000003.
QJsonObject ladder_map(int seed)
{
    analysis::Ladder l;
    for (int level = 10; level >= 1; --level) {
        analysis::LadderRung r;
        r.slider = level;
        // For the non-negative seeds used here, seed % 7 is 0..6, so p stays within 21..36, inside
        // the pmin..pmax of 16..55 set below.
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
    // Records returned by a lookup also carry name and ts, so the tests compare ladders through
    // Ladder::from_dict rather than as raw JSON.
    return l.as_dict();
}

// Keeps rewriting the cache until killed; the parent checks what it leaves.
int store_loop()
{
    // The index cycles through 400 keys, so entries are both created and replaced. The loop has no
    // exit and runs until the parent kills the process.
    for (int i = 0;; ++i) {
        cache::store_ladder(QStringLiteral("h:%1").arg(i % 400), QStringLiteral("svt_av1"), false,
                            ladder_map(i), QStringLiteral("loop %1.mkv").arg(i));
    }
}

// Calling config_dir() creates the configuration folder again on each call, so these paths can be
// built even after a test has deleted it.
QString cachePath() { return QDir(cache::config_dir()).filePath(QStringLiteral("analysis_cache.json")); }
// Carry-over sets the old file aside under this name. Its presence afterwards shows the file was
// handled and will not be read again.
QString carriedPath() { return cachePath() + QStringLiteral(".carried-over"); }

// A QVERIFY or QCOMPARE inside a void helper only returns from the helper: the failure is
// recorded, but the calling test keeps running.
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
    // A file that cannot be opened reads as an empty array, which callers cannot tell apart from
    // an empty file.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// An older cache file with these entries.
void writeOldCache(int version, const QJsonObject &entries)
{
    // Writes the {version, entries} layout that carry-over reads, at the path where it looks for
    // it.
    writeBytes(cachePath(), QJsonDocument(QJsonObject{{"version", version}, {"entries", entries}}).toJson());
}

// A file of `size` bytes whose content is a repeating pattern, with one byte
// changed at `flip` (when non-negative).
QString patternFile(const QString &name, qint64 size, qint64 flip = -1)
{
    const QString path = testkit::workDir() + QStringLiteral("/hash/") + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Not periodic, so the first and last 4 MiB of a file differ.
    static QByteArray pattern;
    // The buffer is only filled when it is too short. A first call with size 0 leaves it empty,
    // which still suffices for that call.
    if (pattern.size() < size) {
        pattern.resize(3 * cache::CHUNK + 16);
        // Xorshift steps from a fixed starting state, so every run writes the same bytes.
        quint32 state = 2463534242u;
        for (char &byte : pattern) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            byte = char(state & 0xff);
        }
    }
    QByteArray data = pattern.left(size);
    // XOR with 0x5a always changes the byte, so the two files of a row have equal size and differ
    // in exactly one position.
    if (flip >= 0)
        data[flip] = char(data[flip] ^ 0x5a);
    QFile f(path);
    // qFatal ends the whole process, not just the current row.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != size)
        qFatal("cannot write %s", qPrintable(path));
    return path;
}


// Saves one environment variable when constructed and, when its scope ends, restores the saved
// value or unsets the variable if it was absent. Tests can therefore change APPDATA,
// XDG_CONFIG_HOME or the cache-folder variable without affecting later tests. Only the name
// pointer is kept, so the name string must outlive the guard.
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
    // Kept apart from m_value because qgetenv alone cannot tell an unset variable from one set to
    // an empty value.
    bool m_had;
    QByteArray m_value;
};

} // namespace

// QtTest runs the private slots in declaration order and calls init() before each one; a slot
// ending in _data supplies the rows for the slot of the same name.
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
    void old_cache_is_carried_over_data();
    void old_cache_is_carried_over();
    void key_parts_separate_entries_data();
    void key_parts_separate_entries();
    void invalid_old_file_carries_nothing_data();
    void invalid_old_file_carries_nothing();
    void damaged_old_entry_is_left_out_alone_data();
    void damaged_old_entry_is_left_out_alone();
    void cache_dir_rule_data();
    void cache_dir_rule();
    void clear_all_counts_and_empties();
    void store_without_config_folder_fails();
    void failed_write_keeps_previous_entry();
    void parallel_stores_lose_nothing();
    void killed_writer_never_leaves_half_a_file();
};

void TstCache::initTestCase()
{
    // Runs once before any test. The home fallback expected in config_dir_rule is built from
    // testkit::isolatedHome().
    testkit::isolateEnvironment();
}

void TstCache::init()
{
    // The old file and its set-aside copy are removed before clear_all(), so no test starts with
    // an old cache waiting to be carried over or counted.
    QFile::remove(cachePath());
    QFile::remove(carriedPath());
    cache::clear_all();
}

void TstCache::config_dir_rule_data()
{
    QTest::addColumn<QString>("appdata");
    QTest::addColumn<QString>("xdg");
    QTest::addColumn<QString>("expectedBase");
    const QString root = testkit::workDir() + QStringLiteral("/cfgrule");
    QTest::newRow("APPDATA first") << root + "/appdata" << root + "/xdg" << root + "/appdata";
    QTest::newRow("XDG_CONFIG_HOME next") << QString() << root + "/xdg" << root + "/xdg";
    // When both variables are empty, expectedBase stays empty and the test substitutes the
    // isolated home's .config folder.
    QTest::newRow("home .config last") << QString() << QString() << QString();
}

void TstCache::config_dir_rule()
{
    QFETCH(QString, appdata);
    QFETCH(QString, xdg);
    QFETCH(QString, expectedBase);
    // Both guards exist before either variable changes, so both restore the values from before
    // this row.
    const EnvGuard g1("APPDATA"), g2("XDG_CONFIG_HOME");
    qputenv("APPDATA", appdata.toUtf8());  // empty counts as unset
    qputenv("XDG_CONFIG_HOME", xdg.toUtf8());
    // For the third row, expected becomes isolatedHome() + "/.config/VazudUduzedar".
    const QString base = expectedBase.isEmpty() ? testkit::isolatedHome() + QStringLiteral("/.config") : expectedBase;
    const QString expected = base + QStringLiteral("/VazudUduzedar");
    QCOMPARE(cache::config_dir(), expected);
    // Asking for the folder creates it, which isDir checks.
    QVERIFY(QFileInfo(expected).isDir());
    // With no cache folder set, the cache file sits inside the configuration folder.
    QCOMPARE(cache::cache_file_path(), expected + QStringLiteral("/analysis_cache.json"));
}

void TstCache::config_dir_recreated_on_every_ask()
{
    // Deleting the folder between two calls shows that config_dir() creates it on every call
    // rather than only the first time.
    const QString dir = cache::config_dir();
    QVERIFY(QDir(dir).removeRecursively());
    QVERIFY(!QFileInfo::exists(dir));
    QCOMPARE(cache::config_dir(), dir);
    QVERIFY(QFileInfo(dir).isDir());
}

// The rows straddle the point where the tail starts being hashed. A file of up to 2 * CHUNK bytes
// hashes only its size and first chunk; a longer file also hashes its last CHUNK bytes, so CHUNK +
// 1 and exactly 2 * CHUNK hash no tail, while 2 * CHUNK + 1 does.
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
    // The expected digest is rebuilt independently: SHA-256 over the size as decimal text, then
    // the first CHUNK bytes, then the last CHUNK bytes for long files. For the 10-byte row, left()
    // returns all ten bytes, so the digest covers "10" followed by the file itself.
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(QByteArray::number(size));
    h.addData(data.left(cache::CHUNK));
    if (tailHashed)
        h.addData(data.right(cache::CHUNK));
    const auto got = cache::partial_hash(path);
    QVERIFY(got);
    QCOMPARE(*got, QString::fromLatin1(h.result().toHex()));
    // The hash must be 64 lowercase hex digits, with no prefix.
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(*got).hasMatch());
    // A readable file's key is "h:" followed by exactly this hash.
    QCOMPARE(cache::file_key(path), QStringLiteral("h:") + *got);
}

// Each row writes two files of the same size that differ in one byte at flip; same says whether
// their keys must match. At 2 * CHUNK only the first chunk is hashed, so flips at CHUNK + 12345
// and 2 * CHUNK - 1 still match, while CHUNK - 1, the last byte of the first chunk, does not. At 3
// * CHUNK the middle chunk is never read, but the last byte lies in the hashed tail.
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
    // Checks the flip really changed the content; otherwise a row expecting equal keys would pass
    // without testing anything.
    QVERIFY(readBytes(a) != readBytes(b));
    QCOMPARE(cache::file_key(a) == cache::file_key(b), same);
    // Removes the files, which reach 12 MiB per row, so they do not pile up in the work folder.
    QFile::remove(a);
    QFile::remove(b);
}

void TstCache::file_key_forms()
{
    // A folder has a size and a time but no content to read.
    const QString dir = testkit::workDir() + QStringLiteral("/keyforms/folder");
    QVERIFY(QDir().mkpath(dir));
    // A folder gives no partial hash, so file_key falls back to the "m:" form of path, size and
    // modification seconds.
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
    // The relative path resolves against the current folder, so the test switches to workDir and
    // switches back before any check that could return early.
    QVERIFY(QDir::setCurrent(testkit::workDir()));
    const QString key = cache::file_key(QStringLiteral("gone/./missing.mkv"));
    QDir::setCurrent(cwd);
    // "./" is removed and the path made absolute: "gone/./missing.mkv" becomes workDir +
    // "/gone/missing.mkv".
    QCOMPARE(key, QStringLiteral("p:") + testkit::workDir() + QStringLiteral("/gone/missing.mkv"));
}

void TstCache::ladder_key_data()
{
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<QString>("geom");
    QTest::addColumn<QString>("expected");
    // Keys read "L2|" + file key + "|" + encoder + "|" + 0 or 1 for the bit depth, followed by "|"
    // and the geometry only when the geometry is non-empty.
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
    // before and after bracket the store in seconds with a fractional part, the unit ts is stored
    // in; the 0.001 slack allows for rounding of that fraction.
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
    // Storing the same key twice still counts as one ladder.
    QCOMPARE(store::count().ladders, 1);
}

// A cache written before rungs carried the whole-file mark: its entries are
// read (as measured on the reference set) and kept when the file is next
// written, as version 9.
// A cache file of an earlier version is carried over into the store the
// first time the store is used: its entries are found (version 8 lacks the
// rungs' whole-file mark, read as absent), the store's own newer entry of a
// key wins, and the file is set aside, never read again.
void TstCache::old_cache_is_carried_over_data()
{
    QTest::addColumn<int>("version");
    // Only versions 8 and 9 are carried over; the invalid-file rows show other versions are
    // refused.
    QTest::newRow("version 8") << 8;
    QTest::newRow("version 9") << 9;
}

void TstCache::old_cache_is_carried_over()
{
    QFETCH(int, version);
    QJsonObject old = ladder_map(5);
    // For version 8, each rung's array is cut to its first 24 values; the checks below then expect
    // whole_file to read false for every rung.
    if (version == 8) {
        QJsonObject rungs = old.value("rungs").toObject();
        for (auto it = rungs.begin(); it != rungs.end(); ++it) {
            QJsonArray list = it->toArray();
            while (list.size() > 24)
                list.removeLast();
            *it = list;
        }
        old.insert("rungs", rungs);
    }
    old.insert("name", "old.mkv");
    // ts 1000 for the old entry and 2000 for the stale one: both are far older than the store's
    // own entry of h:both.
    old.insert("ts", 1000.0);
    QJsonObject stale = ladder_map(7);
    stale.insert("ts", 2000.0);
    writeOldCache(version, QJsonObject{{"L2|h:old|svt_av1|0", old}, {"L2|h:both|svt_av1|0", stale}});
    // Measured again since, by a version that has the store.
    store::put(store::Kind::Ladder, "L2|h:both|svt_av1|0", ladder_map(8));
    // Called directly, so the test does not depend on which store call would trigger the
    // carry-over first.
    cache::carry_over_old_cache();

    // It keeps its age, so the bound removes it before what is newer (until
    // a lookup marks it used).
    QCOMPARE(QFileInfo(store::entry_path(store::root(), store::Kind::Ladder, "L2|h:old|svt_av1|0"))
                 .lastModified()
                 .toSecsSinceEpoch(),
             qint64(1000));
    const auto record = cache::lookup_ladder(QStringLiteral("h:old"), QStringLiteral("svt_av1"), false);
    QVERIFY(record);
    QCOMPARE(record->value("name").toString(), QStringLiteral("old.mkv"));
    const analysis::Ladder ladder = analysis::Ladder::from_dict(*record);
    const analysis::Ladder original = analysis::Ladder::from_dict(ladder_map(5));
    QCOMPARE(ladder.rungs.size(), original.rungs.size());
    for (const analysis::LadderRung &r : ladder.rungs)
        QCOMPARE(r.whole_file, version == 9 && original.rungs.value(r.slider).whole_file);
    // Rung 7's p must come through the trimming unchanged.
    QCOMPARE(ladder.rungs.value(7).p, original.rungs.value(7).p);
    const auto both = cache::lookup_ladder(QStringLiteral("h:both"), QStringLiteral("svt_av1"), false);
    QVERIFY(both);
    // h:both holds the store's ladder_map(8), not the file's stale ladder_map(7).
    QVERIFY(analysis::Ladder::from_dict(*both) == analysis::Ladder::from_dict(ladder_map(8)));

    QVERIFY(!QFileInfo::exists(cachePath()));
    QVERIFY(QFileInfo::exists(carriedPath()));
    // Two ladders, h:old and h:both; the stale copy of h:both is not added alongside.
    QCOMPARE(store::count().ladders, 2);
    // Not read again: what the store lost stays lost.
    QVERIFY(store::remove(store::Kind::Ladder, "L2|h:old|svt_av1|0"));
    // A second carry-over finds no file at cachePath(), so the removed entry does not come back.
    cache::carry_over_old_cache();
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:old"), QStringLiteral("svt_av1"), false));
}

// Each row changes one part of the lookup key against the entry stored by the test; only the row
// identical in every part finds it.
void TstCache::key_parts_separate_entries_data()
{
    QTest::addColumn<QString>("fileKey");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<bool>("tenBit");
    QTest::addColumn<QString>("geom");
    QTest::addColumn<bool>("found");
    const QString g = QStringLiteral("1920x1080|fps30.0|ds1440");
    QTest::newRow("same key") << "h:f" << "svt_av1" << false << g << true;
    // A key stored with geometry is not found by a lookup without geometry.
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

void TstCache::invalid_old_file_carries_nothing_data()
{
    QTest::addColumn<QByteArray>("content");
    const QByteArray entry = "{\"L2|h:k|svt_av1|0\": {\"ts\": 5, \"metric\": \"SSIM\"}}";
    QTest::newRow("empty file") << QByteArray();
    QTest::newRow("not JSON") << QByteArray("{\"version\": 8, \"entries\": {");
    // The length is given explicitly because the literal contains a NUL byte, which would
    // otherwise end it.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe garbage", 12);
    QTest::newRow("top-level list") << QByteArray("[8, {}]");
    QTest::newRow("version 6") << QByteArray("{\"version\": 6, \"entries\": " + entry + "}");
    QTest::newRow("version 7") << QByteArray("{\"version\": 7, \"entries\": " + entry + "}");
    QTest::newRow("a later version") << QByteArray("{\"version\": 10, \"entries\": " + entry + "}");
    QTest::newRow("version 8.5") << QByteArray("{\"version\": 8.5, \"entries\": " + entry + "}");
    QTest::newRow("version as text") << QByteArray("{\"version\": \"8\", \"entries\": " + entry + "}");
    QTest::newRow("no version") << QByteArray("{\"entries\": " + entry + "}");
    QTest::newRow("entries a list") << QByteArray("{\"version\": 8, \"entries\": [1, 2]}");
}

void TstCache::invalid_old_file_carries_nothing()
{
    QFETCH(QByteArray, content);
    writeBytes(cachePath(), content);
    cache::carry_over_old_cache();
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:k"), QStringLiteral("svt_av1"), false));
    // entries() counts every kind of store entry, not only ladders.
    QCOMPARE(store::count().entries(), 0);
    // Whatever sits at the set-aside path, reading it as an old cache yields no entries.
    QVERIFY(cache::_load_old(carriedPath()).value("entries").toObject().isEmpty());
    // The store works as ever.
    cache::store_ladder(QStringLiteral("h:new"), QStringLiteral("svt_av1"), false, ladder_map(9));
    QVERIFY(cache::lookup_ladder(QStringLiteral("h:new"), QStringLiteral("svt_av1"), false));
}

// In a cache many machines share, one damaged entry costs one measurement:
// it is ignored (its source is analysed again and stored afresh), and every
// other entry stays in use.
void TstCache::damaged_old_entry_is_left_out_alone_data()
{
    QTest::addColumn<QByteArray>("damaged");
    QTest::newRow("entry not a map") << QByteArray("7");
    QTest::newRow("ts as text") << QByteArray("{\"ts\": \"yesterday\"}");
    QTest::newRow("ts null") << QByteArray("{\"ts\": null}");
}

void TstCache::damaged_old_entry_is_left_out_alone()
{
    QFETCH(QByteArray, damaged);
    // Builds a valid version 9 file holding one good entry; the damaged entry is then spliced in
    // as raw text, so its bytes are exactly those given in the row.
    QByteArray content = QJsonDocument(QJsonObject{{"version", 9},
                                                   {"entries", QJsonObject{{"L2|h:good|svt_av1|0", ladder_map(5)}}}})
                             .toJson(QJsonDocument::Compact);
    const QByteArray entries = "\"entries\":{";
    const qsizetype at = content.indexOf(entries);
    // Guards against indexOf returning -1, which would make the splice write to the wrong place.
    QVERIFY(at > 0);
    // The trailing comma keeps the JSON valid because the good entry follows it.
    content.insert(at + entries.size(), "\"L2|h:bad|svt_av1|0\":" + damaged + ",");
    writeBytes(cachePath(), content);
    cache::carry_over_old_cache();

    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:bad"), QStringLiteral("svt_av1"), false));
    QVERIFY(cache::lookup_ladder(QStringLiteral("h:good"), QStringLiteral("svt_av1"), false));
    // Only the good entry is carried over; the damaged one is skipped without discarding the rest
    // of the file.
    QCOMPARE(store::count().ladders, 1);
}

// The cache's own folder: --cache-dir (set_cache_dir) over the environment
// variable over the configuration folder; the history stays in the latter.
void TstCache::cache_dir_rule_data()
{
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("expected");
    const QString root = testkit::workDir() + QStringLiteral("/shared");
    // When expected is empty, the test expects the configuration folder itself.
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
    // Clears the override on every way out of this row, including a failed check, so later tests
    // go back to the environment variable or the configuration folder.
    const auto reset = qScopeGuard([] { cache::set_cache_dir(QString()); });
    if (!set.isEmpty())
        QVERIFY(cache::set_cache_dir(set));
    const QString dir = expected.isEmpty() ? cache::config_dir() : expected;
    QCOMPARE(cache::cache_dir(), dir);
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(cache::cache_file_path(), dir + QStringLiteral("/analysis_cache.json"));
    cache::store_ladder(QStringLiteral("h:shared"), QStringLiteral("svt_av1"), false, ladder_map(2));
    // The store lives in a "store" subfolder of whichever cache folder was chosen.
    QCOMPARE(store::root(), dir + QStringLiteral("/store"));
    QVERIFY(QFileInfo::exists(store::entry_path(store::root(), store::Kind::Ladder, "L2|h:shared|svt_av1|0")));
    // The history file stays in the configuration folder even when the cache folder is elsewhere.
    QCOMPARE(history::history_txt_path(), cache::config_dir() + QStringLiteral("/duvudado_history.txt"));
}

void TstCache::clear_all_counts_and_empties()
{
    // init() has already cleared everything, so the count is zero.
    QCOMPARE(cache::clear_all().entries(), 0);
    for (int i = 0; i < 3; ++i)
        cache::store_ladder(QStringLiteral("h:%1").arg(i), QStringLiteral("svt_av1"), false, ladder_map(i));
    // An old file not carried over yet goes too, and is counted.
    writeOldCache(9, QJsonObject{{"L2|h:older|svt_av1|0", ladder_map(4)}});
    // Three stored entries plus the one in the old file make 4.
    QCOMPARE(cache::clear_all().ladders, 4);
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:0"), QStringLiteral("svt_av1"), false));
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:older"), QStringLiteral("svt_av1"), false));
    QCOMPARE(store::count().entries(), 0);
}

void TstCache::store_without_config_folder_fails()
{
    // A plain file where the configuration folder's parent should be.
    const QString blocker = testkit::workDir() + QStringLiteral("/blocker");
    // A regular file where a folder is needed means no folder can be created below
    // XDG_CONFIG_HOME.
    writeBytes(blocker, "not a folder");
    const EnvGuard g("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", (blocker + QStringLiteral("/cfg")).toUtf8());

    // config_dir() reports the problem as a Failure exception.
    QVERIFY_THROWS_EXCEPTION(Failure, cache::config_dir());
    // A lookup does not throw; it finds nothing.
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false));
    try {
        cache::store_ladder(QStringLiteral("h:1"), QStringLiteral("svt_av1"), false, ladder_map(1));
        QFAIL("store succeeded without a configuration folder");
    } catch (const Failure &f) {
        // The failure message must mention the configuration folder; on a mismatch, the actual
        // message is shown.
        QVERIFY2(f.message().contains(QStringLiteral("configuration folder")), qPrintable(f.message()));
    }
    // clear_all() also throws rather than reporting zero.
    QVERIFY_THROWS_EXCEPTION(Failure, cache::clear_all());
}

void TstCache::failed_write_keeps_previous_entry()
{
    // The entry that the failed writes below must leave untouched.
    cache::store_ladder(QStringLiteral("h:keep"), QStringLiteral("svt_av1"), false, ladder_map(1));
    // The next writes run into a file-size limit part-way, as into a full disk.
    struct rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of the signal
    // killing the test process.
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tight = old;
    // 256 bytes is less than a ten-rung entry's file, so both stores below run past the limit
    // part-way.
    tight.rlim_cur = rlim_t(256);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &tight), 0);
    {
        // Restores the limit and the signal handler on leaving the block by any path, before the
        // lookups below need to read files normally.
        const auto restore = qScopeGuard([&] {
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, old_handler);
        });
        // A failed rewrite of h:keep must leave ladder_map(1) readable; a failed first write of
        // h:lost must leave no entry.
        cache::store_ladder(QStringLiteral("h:keep"), QStringLiteral("svt_av1"), false, ladder_map(2));
        cache::store_ladder(QStringLiteral("h:lost"), QStringLiteral("svt_av1"), false, ladder_map(2));
    }
    const auto kept = cache::lookup_ladder(QStringLiteral("h:keep"), QStringLiteral("svt_av1"), false);
    QVERIFY(kept);
    QVERIFY(analysis::Ladder::from_dict(*kept) == analysis::Ladder::from_dict(ladder_map(1)));
    QVERIFY(!cache::lookup_ladder(QStringLiteral("h:lost"), QStringLiteral("svt_av1"), false));
}

void TstCache::parallel_stores_lose_nothing()
{
    // Each store is a whole load-modify-save; without the lock concurrent
    // stores would overwrite each other's entries.
    QList<QThread *> threads;
    // Six threads store five keys each under distinct names, so exactly 30 ladders must exist
    // afterwards.
    for (int t = 0; t < 6; ++t) {
        // t is captured by value, so each thread keeps its own index after the loop moves on.
        threads << QThread::create([t] {
            for (int i = 0; i < 5; ++i)
                cache::store_ladder(QStringLiteral("h:%1-%2").arg(t).arg(i), QStringLiteral("svt_av1"), false,
                                    ladder_map(i));
        });
        threads.last()->start();
    }
    for (QThread *th : threads) {
        // Each thread gets up to 60 seconds and is deleted only after it has finished.
        QVERIFY(th->wait(60000));
        delete th;
    }
    QCOMPARE(store::count().ladders, 30);
}

void TstCache::killed_writer_never_leaves_half_a_file()
{
    // The store is not cleared between rounds, so entries accumulate and each round kills a writer
    // that is replacing existing entries as well as adding new ones.
    for (int round = 0; round < 4; ++round) {
        QProcess child;
        // Runs this same executable, which main() turns into store_loop() because of the switch.
        child.setProgram(QCoreApplication::applicationFilePath());
        child.setArguments({QString::fromLatin1(STORE_LOOP_ARG)});
        // The child's error output appears in the test log.
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start();
        QVERIFY(child.waitForStarted(10000));
        // Let it store a while, then kill it at a different moment each round.
        QTRY_VERIFY_WITH_TIMEOUT(store::count().ladders > 20 * (round + 1), 30000);
        // Waits 11, 48, 85 and 122 ms in rounds 0 to 3.
        QThread::msleep(37 * round + 11);
        child.kill();  // SIGKILL: no chance to tidy up
        QVERIFY(child.waitForFinished(10000));

        // Every key it may have stored reads whole, or not at all.
        int found = 0;
        // The child only ever uses keys h:0 to h:399.
        for (int i = 0; i < 400; ++i) {
            const auto stored = cache::lookup_ladder(QStringLiteral("h:%1").arg(i), QStringLiteral("svt_av1"), false);
            if (!stored)
                continue;
            ++found;
            // Decoding each found record checks that its content is whole.
            analysis::Ladder::from_dict(*stored);
        }
        // Every entry the store counts must also be found by a lookup; a half-written entry that
        // the count included but the lookup rejected would make the two numbers differ.
        QCOMPARE(found, store::count().ladders);
    }
    // After four killed writers, a new store and lookup must still work.
    cache::store_ladder(QStringLiteral("h:after"), QStringLiteral("svt_av1"), false, ladder_map(1));
    QVERIFY(cache::lookup_ladder(QStringLiteral("h:after"), QStringLiteral("svt_av1"), false));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Checked before qExec, so the child mode never runs any test slot.
    if (argc > 1 && std::strcmp(argv[1], STORE_LOOP_ARG) == 0)
        return store_loop();
    TstCache tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}

#include "tst_cache.moc"
