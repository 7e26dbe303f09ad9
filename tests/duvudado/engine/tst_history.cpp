/*
 * Exercises the history module through its public calls: record appends an entry to a JSON-lines
 * log, adds done entries to a separate totals file, and keeps a readable text log whose second
 * line holds the padded totals. Every test starts from an emptied history, because init calls
 * clear, and reads the files back from the config directory to check their exact bytes, order and
 * trimming. Data-driven tests pair a _data slot, which adds the rows, with a slot of the same name
 * that fetches each row. Helpers build entries and logs directly, so large logs need not be
 * recorded one at a time.
 */
#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"

#include "testkit.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QtTest>

using namespace duvudado;
using history::Entry;

namespace {

// Separator between the fields of a text-log line. Tests look for a name between two of these, so
// the name cannot match inside another field.
const QString EM = QStringLiteral(" \u2014 ");
// Placeholder a text line shows when an entry has no usable time. The question marks are escaped
// so that no trigraph can form.
const QString NO_STAMP = QStringLiteral("\?\?\?\?-\?\?-\?\? \?\?:\?\?");

// Resolves against cache::config_dir at each call, so a changed XDG_CONFIG_HOME is followed.
QString configPath(const QString &name)
{
    return QDir(cache::config_dir()).filePath(name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A missing or unreadable file reads as empty bytes, so tests can compare against an empty
    // result instead of failing here.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // On failure the QtTest macros return from this helper only. The calling test goes on, but it
    // is already marked failed.
    QVERIFY2(file.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    // A short write would leave the seeded content cut, so the written count must equal the full
    // size.
    QCOMPARE(file.write(bytes), bytes.size());
}

QStringList textLines(const QString &path)
{
    QString text = QString::fromUtf8(readFile(path));
    // Dropping one trailing break keeps the split from adding an empty last element. For example,
    // "a\nb\n" gives two lines, where without the chop it would give three.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

qint64 localTs(int y, int mo, int d, int h, int mi)
{
    // Local-time epoch seconds, so the expected text stamps in entryLine hold in whatever time
    // zone the tests run under.
    return QDateTime(QDate(y, mo, d), QTime(h, mi)).toSecsSinceEpoch();
}

// Lines of an entry log made directly, so large logs need not be recorded one
// by one: entry i is named "n<i>" with a done status and 10 saved bytes.
QByteArray seededLog(int count)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        // Stamps rise by one second per entry, and names are zero-padded to four digits: i = 7
        // gives n0007. Tests can then match a name exactly and tell the oldest surviving entry.
        out += history::_entry_json({{QStringLiteral("ts"), 1700000000 + i},
                                     {QStringLiteral("name"), QStringLiteral("n%1").arg(i, 4, 10, QLatin1Char('0'))},
                                     {QStringLiteral("original_bytes"), 100},
                                     {QStringLiteral("final_bytes"), 90},
                                     {QStringLiteral("saved_bytes"), 10},
                                     {QStringLiteral("status"), QStringLiteral("done")}});
        // One entry per line, each ending in a break, matching the layout record writes.
        out += '\n';
    }
    return out;
}

// Saved bytes are clipped at zero: 1000 to 400 saves 600, and 1000 to 1200 saves 0. Status is the
// last pair, which headerSingularAndPlural relies on when it overwrites entry.last().
Entry done(const QString &name, qint64 original, qint64 final)
{
    return {{QStringLiteral("name"), name},
            {QStringLiteral("original_bytes"), original},
            {QStringLiteral("final_bytes"), final},
            {QStringLiteral("saved_bytes"), std::max<qint64>(0, original - final)},
            {QStringLiteral("status"), QStringLiteral("done")}};
}

Entry withStatus(const QString &name, const QString &status)
{
    // Gives only a name, a 5000-byte original and the status; record fills in every other required
    // key.
    return {{QStringLiteral("name"), name}, {QStringLiteral("original_bytes"), 5000}, {QStringLiteral("status"), status}};
}

} // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }
    // Runs before each test function and before each data row, so no log, totals or text log
    // carries over between them.
    void init() { history::clear(); }

    void storedLineKeepsOrderAndEscapes()
    {
        // Keys are given out of the usual order and ts is fractional. This shows that record keeps
        // the given keys first and in order, stores ts as given, and appends the missing required
        // keys after them.
        history::record({{QStringLiteral("status"), QStringLiteral("skipped")},
                         {QStringLiteral("name"), QStringLiteral("Café ☕ 😀 \"q\"\n.mp4")},
                         {QStringLiteral("ts"), 1700000000.5}});
        const QByteArray raw = readFile(configPath(QStringLiteral("history.jsonl")));
        QCOMPARE(raw,
                 QByteArray("{\"status\": \"skipped\", \"name\": \"Caf\\u00e9 \\u2615 \\ud83d\\ude00 \\\"q\\\"\\n.mp4\", "
                            "\"ts\": 1700000000.5, \"original_bytes\": 0, \"final_bytes\": 0, \"saved_bytes\": 0, "
                            "\"pct\": 0, \"level_or_target\": \"\", \"settings\": \"\", \"messages\": [], "
                            "\"from_watch\": false}\n"));
        // The escapes read back as the original text.
        const QList<QJsonObject> stored = history::entries();
        QCOMPARE(stored.size(), 1);
        QCOMPARE(stored[0].value(QStringLiteral("name")).toString(), QStringLiteral("Café ☕ 😀 \"q\"\n.mp4"));
    }

    void fillIn_data()
    {
        // Each row gives an entry, the key to inspect after recording it, and the value record
        // must store under that key.
        QTest::addColumn<Entry>("given");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("expected");
        // A messages value that is not a list becomes a one-element list of its text; a number 7
        // becomes ["7"].
        QTest::newRow("messages text becomes a list")
            << Entry{{QStringLiteral("messages"), QStringLiteral("x")}} << "messages" << QJsonValue(QJsonArray{QStringLiteral("x")});
        QTest::newRow("messages number becomes its text")
            << Entry{{QStringLiteral("messages"), 7}} << "messages" << QJsonValue(QJsonArray{QStringLiteral("7")});
        QTest::newRow("empty messages list kept")
            << Entry{{QStringLiteral("messages"), QJsonArray{}}} << "messages" << QJsonValue(QJsonArray{});
        // When the file grew, saved_bytes is clipped to 0 instead of going negative.
        QTest::newRow("growth saves nothing")
            << Entry{{QStringLiteral("original_bytes"), 1000}, {QStringLiteral("final_bytes"), 1200}} << "saved_bytes" << QJsonValue(0);
        QTest::newRow("growth: pct 0")
            << Entry{{QStringLiteral("original_bytes"), 1000}, {QStringLiteral("final_bytes"), 1200}} << "pct" << QJsonValue(0.0);
        QTest::newRow("saving computed")
            << Entry{{QStringLiteral("original_bytes"), 1000}, {QStringLiteral("final_bytes"), 400}} << "saved_bytes" << QJsonValue(600);
        // pct is saved over original times 100: 600 / 1000 gives 60.0.
        QTest::newRow("pct from computed saving")
            << Entry{{QStringLiteral("original_bytes"), 1000}, {QStringLiteral("final_bytes"), 400}} << "pct" << QJsonValue(60.0);
        // A given saved_bytes is used even without final_bytes: 250 / 1000 gives 25.0.
        QTest::newRow("pct from given saving")
            << Entry{{QStringLiteral("original_bytes"), 1000}, {QStringLiteral("saved_bytes"), 250}} << "pct" << QJsonValue(25.0);
        // With no original size, pct is 0 rather than the result of dividing by zero.
        QTest::newRow("empty source: pct 0")
            << Entry{{QStringLiteral("saved_bytes"), 250}} << "pct" << QJsonValue(0.0);
        // A present key is kept even when empty; only missing keys get defaults.
        QTest::newRow("present empty name kept")
            << Entry{{QStringLiteral("name"), QString()}} << "name" << QJsonValue(QString());
        QTest::newRow("status defaults to done") << Entry{} << "status" << QJsonValue(QStringLiteral("done"));
        QTest::newRow("from_watch defaults to false") << Entry{} << "from_watch" << QJsonValue(false);
        QTest::newRow("level defaults to empty text") << Entry{} << "level_or_target" << QJsonValue(QString());
        // A given level stays a number; it is not turned into text.
        QTest::newRow("given level kept") << Entry{{QStringLiteral("level_or_target"), 8}} << "level_or_target" << QJsonValue(8);
    }
    void fillIn()
    {
        QFETCH(Entry, given);
        QFETCH(QString, key);
        QFETCH(QJsonValue, expected);
        history::record(given);
        const QList<QJsonObject> stored = history::entries();
        QCOMPARE(stored.size(), 1);
        const QJsonObject entry = stored[0];
        // No row adds a key outside the required set, so a filled entry must hold exactly that
        // many keys, with none missing and none doubled.
        QCOMPARE(entry.keys().size(), history::REQUIRED_KEYS().size());
        QCOMPARE(entry.value(key), expected);
    }

    void keyOrderOfFilledEntry()
    {
        // The time is passed apart from the pairs, and "custom" is a key outside the required set.
        const Entry filled = history::_fill_defaults({{QStringLiteral("status"), QStringLiteral("error")},
                                                      {QStringLiteral("custom"), 1},
                                                      {QStringLiteral("name"), QStringLiteral("a")}},
                                                     42.0);
        QStringList keys;
        for (const auto &[key, value] : filled)
            keys.append(key);
        // Given keys keep their order, the unknown one included, and the missing required keys
        // follow in a fixed order starting with ts.
        QCOMPARE(keys, (QStringList{"status", "custom", "name", "ts", "original_bytes", "final_bytes", "saved_bytes",
                                    "pct", "level_or_target", "settings", "messages", "from_watch"}));
        // Index 3 is ts, the first key added, and it holds the time that was passed in.
        QCOMPARE(filled[3].second.toDouble(), 42.0);
    }

    void totalsCountDoneEntriesOnly()
    {
        const QString totalsPath = configPath(QStringLiteral("history_totals.json"));
        history::record(withStatus(QStringLiteral("a"), QStringLiteral("skipped")));
        history::record(withStatus(QStringLiteral("b"), QStringLiteral("error")));
        // Only a done entry writes the totals file, so after a skipped and an error entry it does
        // not exist yet.
        QVERIFY2(!QFileInfo::exists(totalsPath), "skipped and error entries must not write the totals");
        QCOMPARE(history::totals().files, 0);

        history::record(done(QStringLiteral("c"), 1000, 400));
        history::record(done(QStringLiteral("d"), 5000, 1000));
        QCOMPARE(history::totals().files, 2);
        // 600 from c plus 4000 from d.
        QCOMPARE(history::totals().saved_bytes, 4600);

        // A marker the module would never write: it must survive untouched.
        const QByteArray marker = "{\"files\": 2, \"saved_bytes\": 4600, \"marker\": true}";
        writeFile(totalsPath, marker);
        history::record(withStatus(QStringLiteral("e"), QStringLiteral("skipped")));
        history::record(withStatus(QStringLiteral("f"), QStringLiteral("error")));
        // The file is byte-for-byte unchanged, extra key included, so non-done records neither
        // read nor rewrite it, while all six entries still reach the log.
        QCOMPARE(readFile(totalsPath), marker);
        QCOMPARE(history::entries().size(), 6);
    }

    // A source done again under the same settings (a forced redo, as the
    // store tells the worker) is one source in the totals.
    void totalsCountASourceOnce_data()
    {
        QTest::addColumn<bool>("countedBefore");
        QTest::addColumn<int>("files");
        QTest::newRow("a new source") << false << 2;
        QTest::newRow("a source counted before") << true << 1;
    }
    void totalsCountASourceOnce()
    {
        QFETCH(bool, countedBefore);
        QFETCH(int, files);
        history::record(done(QStringLiteral("clip.mkv"), 1000, 400));
        // The empty second argument passes no log callback. The third tells record whether this
        // source was counted before.
        history::record(done(QStringLiteral("clip.mkv"), 1000, 400), {}, countedBefore);
        QCOMPARE(history::totals().files, files);
        // Flag false counts 2 files and 1200 bytes; flag true keeps 1 file and 600 bytes.
        QCOMPARE(history::totals().saved_bytes, 600 * files);
        QCOMPARE(history::entries().size(), 2); // the entry log keeps both
        const QStringList lines = textLines(history::history_txt_path());
        // Three header lines (title, totals, rule), then one line per entry.
        QCOMPARE(lines.size(), 3 + 2);
        // The header says "file" for a count of 1 and "files" otherwise.
        QCOMPARE(lines[1].trimmed(), QStringLiteral("Total space saved: %1 across %2 file%3")
                                         .arg(history::_human_bytes(600.0 * files))
                                         .arg(files)
                                         .arg(files == 1 ? "" : "s"));
    }

    void totalsFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("files");
        QTest::addColumn<qint64>("saved");
        QTest::newRow("valid") << QByteArray("{\"files\": 3, \"saved_bytes\": 10}") << qint64(3) << qint64(10);
        // 2^53 + 1 has no exact double, so this row only passes if saved_bytes is read as a whole
        // 64-bit number.
        QTest::newRow("beyond 53 bits") << QByteArray("{\"files\": 1, \"saved_bytes\": 9007199254740993}") << qint64(1)
                                        << qint64(9007199254740993LL);
        // Numbers written as text are accepted.
        QTest::newRow("numbers as text") << QByteArray("{\"files\": \"3\", \"saved_bytes\": \"10\"}") << qint64(3) << qint64(10);
        // Both keys are needed; with one missing, the totals start from zero.
        QTest::newRow("one key") << QByteArray("{\"files\": 3}") << qint64(0) << qint64(0);
        QTest::newRow("not json") << QByteArray("files=3") << qint64(0) << qint64(0);
        QTest::newRow("not an object") << QByteArray("[3, 10]") << qint64(0) << qint64(0);
        // One bad value discards the whole file, files included.
        QTest::newRow("value not a number") << QByteArray("{\"files\": 3, \"saved_bytes\": \"abc\"}") << qint64(0) << qint64(0);
        QTest::newRow("empty file") << QByteArray() << qint64(0) << qint64(0);
    }
    void totalsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(qint64, files);
        QFETCH(qint64, saved);
        writeFile(configPath(QStringLiteral("history_totals.json")), content);
        QCOMPARE(history::totals().files, files);
        QCOMPARE(history::totals().saved_bytes, saved);
        // A done entry counts on from what was read.
        history::record(done(QStringLiteral("x"), 300, 100));
        QCOMPARE(history::totals().files, files + 1);
        QCOMPARE(history::totals().saved_bytes, saved + 200);
    }

    void entriesSkipBrokenLines()
    {
        const QString path = configPath(QStringLiteral("history.jsonl"));
        QCOMPARE(history::entries(), QList<QJsonObject>{});
        // Two object lines sit among garbage, an empty line, a blank line, an array and a torn
        // last line with no break.
        writeFile(path, "{\"name\": \"first\"}\nnot json at all\n\n   \n[1, 2]\n{\"name\": \"second\"}\n{\"name\": \"torn");
        QList<QJsonObject> stored = history::entries();
        // Only the two object lines survive, newest first.
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].value(QStringLiteral("name")).toString(), QStringLiteral("second"));
        QCOMPARE(stored[1].value(QStringLiteral("name")).toString(), QStringLiteral("first"));
        // The limit argument keeps that many of the newest entries.
        QCOMPARE(history::entries(1).size(), 1);
        QCOMPARE(history::entries(1)[0].value(QStringLiteral("name")).toString(), QStringLiteral("second"));

        // An entry recorded after a torn last line is not glued onto it.
        history::record(done(QStringLiteral("third"), 10, 5));
        stored = history::entries();
        QCOMPARE(stored.size(), 3);
        QCOMPARE(stored[0].value(QStringLiteral("name")).toString(), QStringLiteral("third"));
    }

    // The log is appended to, and cut back to its newest 5000 entries each
    // time it grows past a multiple of TRIM_CHECK_BYTES; whatever it holds
    // in between, no more than the newest 5000 are read.
    void theLogKeepsTheNewest5000()
    {
        const QString path = configPath(QStringLiteral("history.jsonl"));
        writeFile(path, seededLog(5000));
        // Totals seeded to match the 5000 lines, so the checks below can count on from known
        // numbers.
        writeFile(configPath(QStringLiteral("history_totals.json")), "{\"files\": 5000, \"saved_bytes\": 50000}");
        history::record(done(QStringLiteral("newest"), 100, 40));
        QList<QJsonObject> stored = history::entries();
        // At most 5000 entries are read: with 5001 in the file, n0000 falls off and n0001 is the
        // oldest.
        QCOMPARE(stored.size(), 5000);
        QCOMPARE(stored.first().value("name").toString(), QStringLiteral("newest"));
        QCOMPARE(stored.last().value("name").toString(), QStringLiteral("n0001"));

        // Recorded until the log passes the next multiple: it is cut back.
        const qint64 next = (QFileInfo(path).size() / history::TRIM_CHECK_BYTES + 1) * history::TRIM_CHECK_BYTES;
        int more = 0;
        // Records until the file shrinks, which marks the trim. Before that, the size may pass the
        // multiple only by about one line, hence the 4096-byte margin.
        for (qint64 last = QFileInfo(path).size();;) {
            history::record(done(QStringLiteral("more%1").arg(more++), 100, 40));
            const qint64 now = QFileInfo(path).size();
            if (now < last)
                break;
            last = now;
            QVERIFY2(now < next + 4096, "the log was not cut back at the multiple");
        }
        const QList<QByteArray> lines = readFile(path).split('\n');
        // The trimmed file holds exactly 5000 entries.
        QCOMPARE(lines.size(), 5001); // 5000 lines and the empty rest after the last break
        // The last line is the entry whose record set off the trim.
        QVERIFY(lines[4999].contains(QStringLiteral("\"more%1\"").arg(more - 1).toLatin1()));
        // The trim's temporary file must not be left behind.
        QVERIFY(!QFileInfo::exists(path + QStringLiteral(".tmp")));
        // Trimming never lowers the totals.
        QCOMPARE(history::totals().files, 5001 + more);
        QCOMPARE(history::totals().saved_bytes, 50000 + 60 * (1 + more));
        // And the text log was rewritten from the newest 2000.
        QCOMPARE(textLines(history::history_txt_path()).size(), 3 + 2000);
    }

    void textLogShowsNewest2000()
    {
        const QString jsonl = configPath(QStringLiteral("history.jsonl"));
        // 2499 seeded lines plus one recorded make 2500 entries. The text log keeps the newest
        // 2000, n0500 through n2499, oldest first.
        writeFile(jsonl, seededLog(2499));
        history::record(done(QStringLiteral("n2499"), 100, 90));
        QCOMPARE(history::entries().size(), 2500);

        const QStringList lines = textLines(history::history_txt_path());
        QCOMPARE(lines.size(), 3 + 2000);
        QCOMPARE(lines[0], QStringLiteral("Vazud Uduzedar \u2014 history"));
        // The rule under the header is 48 dashes.
        QCOMPARE(lines[2], QString(48, QLatin1Char('-')));
        QVERIFY2(lines[3].contains(EM + QStringLiteral("n0500") + EM), qPrintable(lines[3]));
        QVERIFY2(lines.last().contains(EM + QStringLiteral("n2499") + EM), qPrintable(lines.last()));
        // The text log ends with a break, so the next line can be appended directly.
        QVERIFY(readFile(history::history_txt_path()).endsWith('\n'));
    }

    void headerSingularAndPlural_data()
    {
        QTest::addColumn<QStringList>("statuses");
        QTest::addColumn<QString>("line");
        // With nothing done, the count 0 still takes the plural.
        QTest::newRow("none done") << QStringList{"skipped"} << "Total space saved: 0 B across 0 files";
        // Only the done entry counts: 600 B across 1 file.
        QTest::newRow("one done") << QStringList{"done", "error"} << "Total space saved: 600 B across 1 file";
        // 1200 bytes is about 1.17 KB, shown as 1 KB.
        QTest::newRow("two done") << QStringList{"done", "done"} << "Total space saved: 1 KB across 2 files";
    }
    void headerSingularAndPlural()
    {
        QFETCH(QStringList, statuses);
        QFETCH(QString, line);
        for (const QString &status : statuses) {
            Entry entry = done(QStringLiteral("f"), 1000, 400);
            // The last pair is status (see done), so this replaces "done" with the row's status.
            entry.last().second = status;
            history::record(entry);
        }
        const QStringList lines = textLines(history::history_txt_path());
        QCOMPARE(lines.size(), 3 + statuses.size());
        // Padded with blanks, so the next total is written over it in place.
        QCOMPARE(lines[1].size(), history::TOTALS_LINE_WIDTH);
        QCOMPARE(lines[1].trimmed(), line);
    }

    // A text log an earlier version wrote (its totals line not padded) is
    // rewritten once; after that, lines are added and the totals updated in
    // place, and what a person reads is what a whole rewrite would give.
    void textLogOfAnEarlierVersionIsTakenOver()
    {
        // A text log whose totals line is not padded to TOTALS_LINE_WIDTH.
        writeFile(history::history_txt_path(),
                  "Vazud Uduzedar \u2014 history\nTotal space saved: 0 B across 0 files\n"
                  "------------------------------------------------\n");
        history::record(done(QStringLiteral("a"), 1000, 400));
        history::record(withStatus(QStringLiteral("b"), QStringLiteral("error")));
        history::record(done(QStringLiteral("c"), 3000, 1000));
        const QByteArray appended = readFile(history::history_txt_path());
        QStringList lines = textLines(history::history_txt_path());
        QCOMPARE(lines.size(), 3 + 3);
        // 600 + 2000 = 2600 bytes is about 2.54 KB, shown as 3 KB; b is an error entry and is not
        // counted.
        QCOMPARE(lines[1].trimmed(), QStringLiteral("Total space saved: 3 KB across 2 files"));
        QVERIFY(lines[5].contains(EM + QStringLiteral("c") + EM));

        // The same as a rewrite from the entries makes.
        QString whole = history::_txt_header(history::totals());
        const QList<QJsonObject> stored = history::entries();
        // entries is newest first, so walking it backwards gives the text log's oldest-first
        // order.
        for (auto it = stored.crbegin(); it != stored.crend(); ++it)
            whole += history::_entry_line(*it) + QLatin1Char('\n');
        // The appended file must match this rebuild byte for byte.
        QCOMPARE(QString::fromUtf8(appended), whole);
    }

    void entryLine_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("line");
        const qint64 ts = localTs(2024, 3, 7, 9, 5);
        // 1048576 bytes shows as 1.0 MB, 524288 as 512 KB and pct 50 as 50%. Settings are trimmed,
        // and from_watch does not show.
        QTest::newRow("done with settings")
            << QJsonObject{{"ts", ts}, {"name", "clip.mp4"}, {"original_bytes", 1048576}, {"final_bytes", 524288},
                           {"pct", 50.0}, {"status", "done"}, {"settings", " AV1, Quality 8 "}, {"from_watch", true}}
            << QStringLiteral("2024-03-07 09:05 — clip.mp4 — 1.0 MB → 512 KB (saved 50%) — AV1, Quality 8");
        // The fraction of the stamp is dropped, pct 2.5 rounds half to even to 2, blank settings
        // are left out, and messages are ignored for done.
        QTest::newRow("done, blank settings, half to even")
            << QJsonObject{{"ts", ts + 0.9}, {"name", "a"}, {"original_bytes", 2048}, {"final_bytes", 0}, {"pct", 2.5},
                           {"status", "done"}, {"settings", "   "}, {"messages", QJsonArray{"ignored"}}}
            << QStringLiteral("2024-03-07 09:05 — a — 2 KB → 0 B (saved 2%)");
        QTest::newRow("done, missing sizes and pct")
            << QJsonObject{{"ts", ts}, {"name", "b"}, {"status", "done"}}
            << QStringLiteral("2024-03-07 09:05 — b — 0 B → 0 B (saved 0%)");
        // Skipped shows the original size and the first non-blank message.
        QTest::newRow("skipped: first non-blank message")
            << QJsonObject{{"ts", ts}, {"name", "c"}, {"original_bytes", 1048576}, {"status", "skipped"},
                           {"messages", QJsonArray{"  ", "Already well compressed — original kept"}}, {"settings", ""}}
            << QStringLiteral("2024-03-07 09:05 — c — skipped (1.0 MB) — Already well compressed — original kept");
        QTest::newRow("error with message and settings")
            << QJsonObject{{"ts", ts}, {"name", "d"}, {"status", "error"}, {"messages", QJsonArray{" boom "}},
                           {"settings", "HEVC, Quality 3"}}
            << QStringLiteral("2024-03-07 09:05 — d — error (0 B) — boom — HEVC, Quality 3");
        // An unknown status reads as error, and a messages value that is a plain string is shown
        // as it is.
        QTest::newRow("unknown status reads as error")
            << QJsonObject{{"ts", ts}, {"name", "e"}, {"status", "weird"}, {"original_bytes", 512}, {"messages", "not a list"}}
            << QStringLiteral("2024-03-07 09:05 — e — error (512 B) — not a list");
        // Zero, empty and missing stamps all show the placeholder.
        QTest::newRow("zero stamp") << QJsonObject{{"ts", 0}, {"name", "f"}, {"status", "skipped"}}
                                    << NO_STAMP + QStringLiteral(" — f — skipped (0 B)");
        QTest::newRow("empty stamp") << QJsonObject{{"ts", ""}, {"name", "g"}, {"status", "skipped"}}
                                     << NO_STAMP + QStringLiteral(" — g — skipped (0 B)");
        QTest::newRow("missing stamp") << QJsonObject{{"name", "h"}, {"status", "skipped"}}
                                       << NO_STAMP + QStringLiteral(" — h — skipped (0 B)");
        // A stamp that is text is cut to its first 16 characters here, keeping "2024-03-07T09:05".
        QTest::newRow("stamp that is not a number")
            << QJsonObject{{"ts", "2024-03-07T09:05:33Z"}, {"name", "i"}, {"status", "skipped"}}
            << QStringLiteral("2024-03-07T09:05 — i — skipped (0 B)");
    }
    void entryLine()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, line);
        QCOMPARE(history::_entry_line(entry), line);
    }

    void humanBytes_data()
    {
        QTest::addColumn<double>("bytes");
        QTest::addColumn<QString>("text");
        // Below 1024 bytes the size is a whole number of B.
        QTest::newRow("zero") << 0.0 << "0 B";
        QTest::newRow("512") << 512.0 << "512 B";
        QTest::newRow("1023") << 1023.0 << "1023 B";
        QTest::newRow("1 KB") << 1024.0 << "1 KB";
        // KB is shown whole, rounded half to even: 2560 is 2.5 KB and shows as 2, 3584 is 3.5 KB
        // and shows as 4.
        QTest::newRow("2.5 KB to even") << 2560.0 << "2 KB";
        QTest::newRow("3.5 KB to even") << 3584.0 << "4 KB";
        QTest::newRow("12 KB") << 12288.0 << "12 KB";
        // MB and larger get one decimal, also half to even: 1.25 MB shows as 1.2, 1.75 MB as 1.8.
        QTest::newRow("1 MB") << 1048576.0 << "1.0 MB";
        QTest::newRow("1.25 MB to even") << 1310720.0 << "1.2 MB";
        QTest::newRow("1.75 MB to even") << 1835008.0 << "1.8 MB";
        QTest::newRow("2.3 GB") << 2.3 * 1073741824.0 << "2.3 GB";
        // TB is the largest unit, so 1024 TB is not carried up to a larger one.
        QTest::newRow("stops at TB") << 1024.0 * 1099511627776.0 << "1024.0 TB";
        QTest::newRow("negative") << -2048.0 << "-2 KB";
    }
    void humanBytes()
    {
        QFETCH(double, bytes);
        QFETCH(QString, text);
        QCOMPARE(history::_human_bytes(bytes), text);
    }

    void rotatesAnOversizedTextLog()
    {
        const QString txt = history::history_txt_path();
        const QString old = configPath(QStringLiteral("duvudado_history_2.txt"));
        // A 6 MiB settings text makes the text log oversized after the first record, so the second
        // record rotates it.
        const QString bulk(6 * 1024 * 1024, QLatin1Char('s'));
        Entry first = done(QStringLiteral("first"), 10, 5);
        first.append({QStringLiteral("settings"), bulk});
        history::record(first);
        QVERIFY(QFileInfo(txt).size() > 6 * 1024 * 1024);
        // A stale rotated file, to show that rotation replaces it.
        writeFile(old, "an older rotation");

        Entry second = done(QStringLiteral("second"), 10, 5);
        second.append({QStringLiteral("settings"), bulk});
        history::record(second);

        const QStringList lines = textLines(txt);
        // After rotation the text log starts fresh with the header and the newest line.
        QCOMPARE(lines.size(), 4); // header and the newest line only
        QVERIFY(lines[3].contains(EM + QStringLiteral("second") + EM));
        // The totals stay whole across rotation: 5 + 5 bytes over 2 files.
        QCOMPARE(lines[1].trimmed(), QStringLiteral("Total space saved: 10 B across 2 files"));
        const QByteArray rotated = readFile(old);
        QVERIFY(rotated.contains(" first "));
        QVERIFY(!rotated.contains(" second "));
        QVERIFY(!rotated.contains("an older rotation"));
        // Rotation touches only the text log; the entry log keeps both entries.
        QCOMPARE(history::entries().size(), 2);
    }

    void clearRemovesEverything()
    {
        history::record(done(QStringLiteral("a"), 100, 10));
        writeFile(configPath(QStringLiteral("duvudado_history_2.txt")), "old");
        QVERIFY(QFileInfo::exists(history::history_txt_path()));
        history::clear();
        QCOMPARE(history::entries(), QList<QJsonObject>{});
        QCOMPARE(history::totals().files, 0);
        QCOMPARE(history::totals().saved_bytes, 0);
        // Clear removes all four files: entry log, totals, text log and its rotation.
        for (const char *name : {"history.jsonl", "history_totals.json", "duvudado_history.txt", "duvudado_history_2.txt"})
            QVERIFY2(!QFileInfo::exists(configPath(QLatin1String(name))), name);
        // Clear with nothing left to delete must not fail.
        history::clear(); // nothing left to delete: still fine
    }

    void failuresNeverEscape()
    {
        // A configuration folder that cannot be created: under a plain file.
        const QString blocker = testkit::workDir() + QStringLiteral("/not-a-folder");
        writeFile(blocker, "x");
        const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
        // The config directory would have to be created under a plain file, so every file
        // operation below fails.
        qputenv("XDG_CONFIG_HOME", blocker.toUtf8());
        QStringList logged;
        // A failing record reports through the callback once, then returns normally.
        history::record(done(QStringLiteral("a"), 10, 5), [&logged](const QString &line) { logged.append(line); });
        // An exception thrown by the callback must not leave record.
        history::record(done(QStringLiteral("b"), 10, 5), [](const QString &) { throw std::runtime_error("log broke"); });
        // With no callback, the failure is dropped silently.
        history::record(done(QStringLiteral("c"), 10, 5));
        const history::Totals totals = history::totals();
        const QList<QJsonObject> stored = history::entries();
        history::clear();
        // history_txt_path is taken while the directory is unusable; the check below expects it to
        // be empty.
        const QString txt = history::history_txt_path();
        // Restored before any check, so a failing QCOMPARE cannot leave the variable pointing at
        // the blocker for later tests.
        qputenv("XDG_CONFIG_HOME", saved);

        QCOMPARE(logged.size(), 1);
        QVERIFY2(logged[0].startsWith(QStringLiteral("history.record failed (non-fatal): ")), qPrintable(logged[0]));
        // The line holds detail beyond its fixed prefix.
        QVERIFY(logged[0].size() > 40);
        // Reads in a broken directory give empty results instead of failing.
        QCOMPARE(totals.files, 0);
        QVERIFY(stored.isEmpty());
        QVERIFY(txt.isEmpty());
    }

    void concurrentRecordsKeepEveryEntry()
    {
        QList<QThread *> threads;
        // Four threads each record 15 entries at the same time.
        for (int t = 0; t < 4; ++t) {
            threads.append(QThread::create([t] {
                for (int i = 0; i < 15; ++i)
                    history::record(done(QStringLiteral("t%1-%2").arg(t).arg(i), 100, 90));
            }));
        }
        for (QThread *thread : threads)
            thread->start();
        for (QThread *thread : threads) {
            // Each thread is waited on up to 60 seconds, then deleted, since QThread::create
            // leaves ownership with the caller.
            QVERIFY(thread->wait(60000));
            delete thread;
        }
        // 60 entries, 60 files and 10 bytes saved each: concurrent records lose, double and merge
        // nothing, and the text log has all 60 lines.
        QCOMPARE(history::entries().size(), 60);
        QCOMPARE(history::totals().files, 60);
        QCOMPARE(history::totals().saved_bytes, 600);
        QCOMPARE(textLines(history::history_txt_path()).size(), 3 + 60);
    }
};

// Builds a main with a QCoreApplication instead of a GUI application and runs every slot of
// TestHistory.
QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
