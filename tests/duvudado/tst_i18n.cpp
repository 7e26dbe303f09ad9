/*
 * Tests the translation layer: the language list and default, set_language fallbacks, exact-key
 * lookups through tr, singular and plural English rows that share one Chinese text, and switching
 * languages while another thread translates. Two further checks read the Chinese .ts table. readTs
 * parses it into rows that are compared with tr one by one. translatedLiterals scans the program's
 * sources with a pattern for literals passed to tr or Message, and literalAt decodes each of them.
 * Every such literal must then have a row or be listed in ENGLISH_ONLY. cleanup returns to English
 * after each run.
 */
#include "duvudado/i18n.h"

#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <atomic>

using namespace duvudado;

namespace {

// One <message> of the .ts file. translationType is the type attribute of its translation and is
// empty for a finished row.
struct TsRow
{
    QString source;
    QString translation;
    QString translationType;
};

struct TsFile
{
    QStringList contexts;
    QList<TsRow> rows;
    QString error;
};

// Streams the file. A row is reset at each <message> start and appended at its end, while
// readElementText consumes each source or translation through its closing tag. A <name> counts as
// a context only inside <context>. Open and parse errors land in error, and rows read before a
// parse error are still returned.
TsFile readTs(const QString &path)
{
    TsFile ts;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ts.error = file.errorString();
        return ts;
    }
    QXmlStreamReader xml(&file);
    TsRow row;
    bool inContext = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (xml.name() == QLatin1String("context")) {
                inContext = true;
            } else if (xml.name() == QLatin1String("name") && inContext) {
                ts.contexts.append(xml.readElementText());
            } else if (xml.name() == QLatin1String("message")) {
                row = TsRow{};
            } else if (xml.name() == QLatin1String("source")) {
                row.source = xml.readElementText();
            } else if (xml.name() == QLatin1String("translation")) {
                row.translationType = xml.attributes().value(QLatin1String("type")).toString();
                row.translation = xml.readElementText();
            }
        } else if (xml.isEndElement()) {
            if (xml.name() == QLatin1String("message"))
                ts.rows.append(row);
            else if (xml.name() == QLatin1String("context"))
                inContext = false;
        }
    }
    if (xml.hasError())
        ts.error = xml.errorString();
    return ts;
}

// Every {…} group without nested braces, sorted, so a translation may reorder placeholders but not
// drop, add or rename one. Example: "Saved {size} ({pct}% smaller)" gives ["{pct}", "{size}"].
QStringList placeholders(const QString &text)
{
    static const QRegularExpression brace(QStringLiteral("\\{[^{}]*\\}"));
    QStringList found;
    for (auto it = brace.globalMatch(text); it.hasNext();)
        found.append(it.next().captured());
    found.sort();
    return found;
}

const QString TS_PATH = QStringLiteral(DUVUDADO_SOURCE_DIR "/translations/duvudado_zh.ts");

// Texts the table deliberately leaves in English.
const char *const ENGLISH_ONLY[] = {"Opening your video file…", "Setting up the gloncher…",
                                    "Glonching to the smallest possible size…",
                                    "Finding settings to hit your target size…", "Reading video quality…",
                                    "Finishing up…", "Test mode: opening your video file…",
                                    "Test mode: glonching Q{n} {effort}", "(extra effort)", "(normal)",
                                    "Videos added", "No videos found", "Compression"};

// The text of the C++ string literal (and of the literals right after it,
// which the compiler joins) starting at `at`, a double quote.
QString literalAt(const QString &code, qsizetype at)
{
    // Reads each literal to its closing quote, turning \n and \t into their characters and keeping
    // any other escaped character as itself, so \" yields a quote. After a literal, whitespace is
    // skipped and another quote continues the text: "ab" "c" gives abc. Anything else ends it.
    QString text;
    qsizetype i = at;
    while (i < code.size() && code.at(i) == QLatin1Char('"')) {
        for (++i; i < code.size() && code.at(i) != QLatin1Char('"'); ++i) {
            QChar c = code.at(i);
            if (c == QLatin1Char('\\') && i + 1 < code.size()) {
                c = code.at(++i);
                if (c == QLatin1Char('n'))
                    c = QLatin1Char('\n');
                else if (c == QLatin1Char('t'))
                    c = QLatin1Char('\t');
            }
            text.append(c);
        }
        ++i;
        while (i < code.size() && code.at(i).isSpace())
            ++i;
    }
    return text;
}

// Every literal handed straight to a translating call, or made the text of a
// message (which a front end translates), in the program's sources, with the
// file it stands in.
QList<QPair<QString, QString>> translatedLiterals()
{
    // Matches tr(, i18n::tr(, Message( or a declaration like Message m(, with an optional
    // QStringLiteral( or QLatin1String( wrapper. The match is refused right after a word
    // character, '.' or '>', so member calls such as obj.tr( are left out. The lookahead demands a
    // quote next, so capturedEnd is the literal's opening quote.
    static const QRegularExpression call(QStringLiteral(
        "(?<![\\w.>])(?:i18n::)?(?:tr|Message(?:\\s+\\w+)?)\\(\\s*(?:QStringLiteral\\(|QLatin1String\\()?(?=\")"));
    QList<QPair<QString, QString>> found;
    QDirIterator it(QStringLiteral(DUVUDADO_SOURCE_DIR "/src"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString code = QString::fromUtf8(file.readAll());
        for (auto m = call.globalMatch(code); m.hasNext();) {
            const auto match = m.next();
            // A path relative to the source folder, such as src/…, used in the failure list.
            found.append({path.mid(QStringLiteral(DUVUDADO_SOURCE_DIR).size() + 1),
                          literalAt(code, match.capturedEnd())});
        }
    }
    return found;
}

} // namespace

class TestI18n : public QObject
{
    Q_OBJECT

private slots:
    // Runs after each test function and each data row, so every run starts in English.
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    void languagesAndDefault()
    {
        QCOMPARE(i18n::current_language(), QStringLiteral("en"));
        const QList<QPair<QString, QString>> expected{{QStringLiteral("en"), QStringLiteral("English")},
                                                      {QStringLiteral("zh"), QStringLiteral("中文")}};
        QCOMPARE(i18n::available_languages(), expected);
        QCOMPARE(i18n::DEFAULT_LANGUAGE.toString(), QStringLiteral("en"));
    }

    void setLanguage_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("active");
        QTest::addColumn<QString>("pause");
        QTest::newRow("zh") << "zh" << "zh" << "暂停";
        QTest::newRow("en") << "en" << "en" << "Pause";
        // An unknown, empty or wrongly cased code falls back to English rather than keeping the
        // previous language.
        QTest::newRow("unknown falls back") << "fr" << "en" << "Pause";
        QTest::newRow("empty falls back") << "" << "en" << "Pause";
        QTest::newRow("case matters") << "ZH" << "en" << "Pause";
    }
    void setLanguage()
    {
        QFETCH(QString, code);
        QFETCH(QString, active);
        QFETCH(QString, pause);
        // Start from the other language so a no-op set_language cannot pass.
        i18n::set_language(active == QLatin1String("zh") ? QStringLiteral("en") : QStringLiteral("zh"));
        i18n::set_language(code);
        QCOMPARE(i18n::current_language(), active);
        QCOMPARE(i18n::tr(QStringLiteral("Pause")), pause);
    }

    // Keys match exactly. A trailing or leading space, straight quotes in place of typographic
    // ones, or three dots in place of an ellipsis each miss the row and come back unchanged.
    // Filled-in text is not looked up either, so callers must translate the template before
    // filling it. ENGLISH_ONLY texts also come back unchanged in Chinese.
    void lookup_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("chinese");
        QTest::newRow("row") << "Pause" << "暂停";
        QTest::newRow("checkmark row") << "✓ Done" << "✓ 完成";
        QTest::newRow("template") << "Saved {size} ({pct}% smaller)" << "已节省 {size}（缩小 {pct}%）";
        QTest::newRow("two blanks kept") << "{label}  (not available on this machine)" << "{label}  （此设备不支持）";
        QTest::newRow("trailing space key") << "If a file saves less than " << "如果文件节省的空间少于 ";
        QTest::newRow("no trailing space: no row") << "If a file saves less than" << "If a file saves less than";
        QTest::newRow("extra trailing space: no row") << "Pause " << "Pause ";
        QTest::newRow("leading space key") << " (source couldn't reach the very top quality; clamped to its best)"
                                           << "（源视频达不到最高质量，已限定为其最佳水平）";
        QTest::newRow("typographic quotes") << "Starting “{name}”" << "开始处理“{name}”";
        QTest::newRow("straight quotes: no row") << "Starting \"{name}\"" << "Starting \"{name}\"";
        QTest::newRow("typographic single quotes")
            << "Heads up: hitting {target} means noticeably reduced quality for “{name}” (below our ‘good enough’ bar). The file will still be created at that size."
            << "请注意：要达到 {target}，“{name}”的画质会明显下降（低于我们“够用”的标准）。文件仍会按该大小生成。";
        QTest::newRow("straight single quotes: no row")
            << "Heads up: hitting {target} means noticeably reduced quality for “{name}” (below our 'good enough' bar). The file will still be created at that size."
            << "Heads up: hitting {target} means noticeably reduced quality for “{name}” (below our 'good enough' bar). The file will still be created at that size.";
        QTest::newRow("three dots are not an ellipsis") << "Glonching..." << "Glonching...";
        QTest::newRow("ellipsis") << "Glonching…" << "压缩中…";
        QTest::newRow("filled text is not looked up") << "Saved 12 MB (40% smaller)" << "Saved 12 MB (40% smaller)";
        QTest::newRow("empty") << "" << "";
        for (const char *english : ENGLISH_ONLY)
            QTest::newRow(english) << QString::fromUtf8(english) << QString::fromUtf8(english);
    }
    void lookup()
    {
        QFETCH(QString, text);
        QFETCH(QString, chinese);
        // In English every text, with or without a row, comes back unchanged.
        QCOMPARE(i18n::tr(text), text); // English: everything comes back as given
        i18n::set_language(QStringLiteral("zh"));
        QCOMPARE(i18n::tr(text), chinese);
    }

    void singularAndPluralRows_data()
    {
        QTest::addColumn<QString>("singular");
        QTest::addColumn<QString>("plural");
        QTest::newRow("savings strip") << "💾 Total space saved: {size} across {count} video"
                                       << "💾 Total space saved: {size} across {count} videos";
        QTest::newRow("done label") << "All done! You saved {size} across {n} video. 🎉"
                                    << "All done! You saved {size} across {n} videos. 🎉";
        QTest::newRow("cache cleared")
            << "Cleared analyzing cache ({n} saved result removed). Videos will be re-analyzed from scratch."
            << "Cleared analyzing cache ({n} saved results removed). Videos will be re-analyzed from scratch.";
        QTest::newRow("finished files forgotten")
            << "Also forgot {n} finished video — a new run will glonch it again."
            << "Also forgot {n} finished videos — a new run will glonch them again.";
        QTest::newRow("history header") << "Total space saved: {size} across {count} file"
                                        << "Total space saved: {size} across {count} files";
    }
    void singularAndPluralRows()
    {
        QFETCH(QString, singular);
        QFETCH(QString, plural);
        i18n::set_language(QStringLiteral("zh"));
        const QString one = i18n::tr(singular);
        // Checking one != singular first shows that the singular row exists; the plural must then
        // reach the same Chinese text.
        QVERIFY2(one != singular, qPrintable(singular));
        QCOMPARE(i18n::tr(plural), one);
    }

    void countdownPutsSecondsBeforeVerb()
    {
        i18n::set_language(QStringLiteral("zh"));
        const QString templ = i18n::tr(QStringLiteral(
            "Glonching is finished!\n\nYour computer will {verb} in {seconds} seconds.\nClick “Stay awake” to cancel."));
        const QString verb = i18n::tr(QStringLiteral("go to sleep"));
        QCOMPARE(verb, QStringLiteral("进入睡眠"));
        // After {verb} and {seconds} are filled in, the Chinese countdown must put the number
        // before the verb, leave no placeholder and keep the template's three line breaks.
        const QString filled = QString(templ).replace(QStringLiteral("{verb}"), verb).replace(QStringLiteral("{seconds}"), QStringLiteral("60"));
        QVERIFY2(!filled.contains(QLatin1Char('{')), qPrintable(filled));
        const qsizetype seconds = filled.indexOf(QStringLiteral("60"));
        const qsizetype verbAt = filled.indexOf(verb);
        QVERIFY(seconds >= 0 && verbAt >= 0);
        QVERIFY2(seconds < verbAt, qPrintable(filled));
        QVERIFY(filled.contains(QStringLiteral("保持唤醒")));
        QCOMPARE(filled.count(QLatin1Char('\n')), 3);
    }

    // The worker translates while the window switches; every answer must be
    // one language's text, never a mix or a crash.
    void switchingWhileAnotherThreadTranslates()
    {
        // The 2000 alternating switches race the reader. Waiting for 1000 reader calls before
        // stopping keeps a reader that barely started from passing. Any text other than the
        // English or Chinese word counts as bad.
        std::atomic<bool> stop{false};
        std::atomic<int> bad{0};
        std::atomic<int> calls{0};
        QThread *reader = QThread::create([&] {
            while (!stop.load()) {
                const QString text = i18n::tr(QStringLiteral("Stop"));
                if (text != QLatin1String("Stop") && text != QStringLiteral("停止"))
                    bad.fetch_add(1);
                calls.fetch_add(1);
            }
        });
        reader->start();
        for (int i = 0; i < 2000; ++i)
            i18n::set_language(i % 2 ? QStringLiteral("zh") : QStringLiteral("en"));
        while (calls.load() < 1000)
            QThread::yieldCurrentThread();
        stop.store(true);
        // Gives the reader up to 10 s to see stop and return.
        QVERIFY(reader->wait(10000));
        delete reader;
        QCOMPARE(bad.load(), 0);
    }

    // Every row of the Chinese table: one context, each source once, each
    // translation finished and keeping exactly its source's placeholders, and
    // each row reachable through tr as compiled into the program.
    void tsTableRows()
    {
        const TsFile ts = readTs(TS_PATH);
        QVERIFY2(ts.error.isEmpty(), qPrintable(ts.error));
        QCOMPARE(ts.contexts, QStringList{QStringLiteral("duvudado")});
        // Requiring more than 50 rows guards against a parse that quietly read almost nothing.
        QVERIFY(ts.rows.size() > 50);

        i18n::set_language(QStringLiteral("zh"));
        QSet<QString> seen;
        for (const TsRow &row : ts.rows) {
            const QByteArray where = row.source.toUtf8();
            QVERIFY2(!row.source.isEmpty(), "a row without source text");
            QVERIFY2(!seen.contains(row.source), where.constData());
            seen.insert(row.source);
            // An empty type marks a finished translation; a row still typed, for example
            // unfinished, fails here.
            QVERIFY2(row.translationType.isEmpty(), where.constData());
            QVERIFY2(!row.translation.isEmpty(), where.constData());
            QVERIFY2(row.translation != row.source, where.constData());
            QCOMPARE(placeholders(row.translation), placeholders(row.source));
            // tr must return the table's text, which shows the program was built with this table.
            QCOMPARE(i18n::tr(row.source), row.translation);
        }
    }
    // A text shown through tr without a row stays English in a Chinese
    // window: every literal the sources translate has its row, apart from
    // those left in English on purpose.
    void everyTranslatedLiteralHasARow()
    {
        const TsFile ts = readTs(TS_PATH);
        QVERIFY2(ts.error.isEmpty(), qPrintable(ts.error));
        QSet<QString> sources;
        for (const char *english : ENGLISH_ONLY)
            sources.insert(QString::fromUtf8(english));
        for (const TsRow &row : ts.rows)
            sources.insert(row.source);
        const auto literals = translatedLiterals();
        // Requiring more than 50 literals guards against the pattern matching nothing, which would
        // pass with no checks.
        QVERIFY(literals.size() > 50);
        QStringList missing;
        // Empty literals are skipped, and each missing text is listed with its file.
        for (const auto &[file, text] : literals)
            if (!text.isEmpty() && !sources.contains(text))
                missing.append(file + QStringLiteral(": ") + text);
        // A text repeated in one file is reported once.
        missing.removeDuplicates();
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1Char('\n'))));
    }
};

QTEST_GUILESS_MAIN(TestI18n)
#include "tst_i18n.moc"
