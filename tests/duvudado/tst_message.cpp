/*
 * Checks that a Message keeps its English template and its values apart from the language shown.
 * english() always fills the template with English words. i18n::shown() looks the template up in
 * the active language's table, translates nested Message values and inserts plain strings as they
 * are. Each data row gives both readings, and the test function switches the process-wide language
 * to "zh" partway through, so cleanup() must bring it back to "en". The last two tests cover a
 * Message held in a QVariant and the one-pass i18n::fill used for plain strings.
 */
#include "duvudado/i18n.h"
#include "duvudado/message.h"

#include <QVariant>
#include <QtTest>

using namespace duvudado;

// A message reads the same in English whatever language is active, and in
// Chinese through the table: the words of the program translated (the
// template and the words inside it), the values as they came.
class TestMessage : public QObject
{
    Q_OBJECT

private slots:
    // The language is global state set through i18n::set_language. Without this reset, a row that
    // switched to "zh" would leave the next row's English checks reading Chinese.
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    void englishAndChinese_data()
    {
        QTest::addColumn<Message>("message");
        QTest::addColumn<QString>("english");
        QTest::addColumn<QString>("chinese");

        // One Message reused as a nested value in two rows. Its own template is looked up in the
        // table, while the QString values beside it ("8", "Removed") are inserted untouched.
        const Message label(QStringLiteral("Imperceptible difference"));
        QTest::newRow("plain row") << Message(QStringLiteral("Removed")) << "Removed" << "已移除";
        QTest::newRow("phase with a quality label")
            << Message(QStringLiteral("Glonching your video — Quality: {n} · {label}"),
                       {{"n", QStringLiteral("8")}, {"label", label}})
            << "Glonching your video — Quality: 8 · Imperceptible difference" << "正在压缩你的视频——质量：8 · 差异难以察觉";
        // The file name "Removed" matches a template that has a Chinese row. Because it is passed
        // as a QString rather than a Message, the Chinese reading keeps it in English.
        QTest::newRow("log line with a label and a file named like a word")
            << Message(QStringLiteral("Glonching “{name}” (quality {slider} · {label})…"),
                       {{"name", QStringLiteral("Removed")}, {"slider", QStringLiteral("8")}, {"label", label}})
            << "Glonching “Removed” (quality 8 · Imperceptible difference)…"
            << "正在压缩“Removed”（质量 8 · 差异难以察觉）…";
        // The nested error Message is translated inside the translated outer template, so both
        // levels come out in Chinese.
        QTest::newRow("error text inside")
            << Message(QStringLiteral("Error on “{name}”: {err}"),
                       {{"name", QStringLiteral("a.mkv")},
                        {"err", Message(QStringLiteral("Not enough free space to create the output file. Free up "
                                                       "space and try again."))}})
            << "Error on “a.mkv”: Not enough free space to create the output file. Free up space and try again."
            << "处理“a.mkv”时出错：磁盘空间不足，无法创建输出文件。请释放空间后重试。";
        // The values are listed in a different order from their placeholders, and two placeholder
        // names contain a space, so substitution must go by name and not by position or by word.
        QTest::newRow("note inside, placeholders out of order")
            << Message(QStringLiteral("“{name}” is {fps} fps — above the encoder's {SVTAV1_MAX_FPS} fps limit. "
                                      "Playing every frame (~{frames}) at {output fps} fps, so it becomes a "
                                      "slow-motion clip. {audio note}"),
                       {{"name", QStringLiteral("s.mp4")},
                        {"fps", QStringLiteral("480")},
                        {"SVTAV1_MAX_FPS", QStringLiteral("240")},
                        {"frames", QStringLiteral("960")},
                        {"output fps", QStringLiteral("240")},
                        {"audio note", Message(QStringLiteral("Audio is slowed to match so it stays in sync."))}})
            << "“s.mp4” is 480 fps — above the encoder's 240 fps limit. Playing every frame (~960) at 240 fps, so "
               "it becomes a slow-motion clip. Audio is slowed to match so it stays in sync."
            << "“s.mp4”的帧率为 480 fps——超过了编码器 240 fps 的上限。将以 240 fps 播放每一帧（约 960 帧），"
               "因此它会变成慢动作片段。音频会同步放慢，以保持音画同步。";
        // operator+ joins two messages. Each part is translated on its own and the results are
        // concatenated, as the expected Chinese shows.
        QTest::newRow("a sentence added")
            << Message(QStringLiteral("Original moved to the Recycle Bin."))
                   + Message(QStringLiteral(" (the new file kept a temporary name — you can rename it.)"))
            << "Original moved to the Recycle Bin. (the new file kept a temporary name — you can rename it.)"
            << "原文件已移至回收站。（新文件保留了临时名称——你可以自行重命名。）";
        // The value "{pct} MB" looks like a placeholder. Substitution is a single pass, so "{pct}"
        // stays literal in the output even though a "pct" value exists.
        QTest::newRow("a value with braces is not filled again")
            << Message(QStringLiteral("Saved {size} ({pct}% smaller)"),
                       {{"size", QStringLiteral("{pct} MB")}, {"pct", QStringLiteral("40")}})
            << "Saved {pct} MB (40% smaller)" << "已节省 {pct} MB（缩小 40%）";
        // A placeholder with no matching value is copied unchanged in both languages.
        QTest::newRow("a placeholder without a value stays")
            << Message(QStringLiteral("Starting “{name}”")) << "Starting “{name}”" << "开始处理“{name}”";
        // A template with no Chinese row falls back to its English, still filled with its values.
        QTest::newRow("no row: English with its values")
            << Message(QStringLiteral("No row for {n} here"), {{"n", QStringLiteral("3")}}) << "No row for 3 here"
            << "No row for 3 here";
        // Message::verbatim is never looked up, even though "Removed" has a Chinese row two tests
        // above.
        QTest::newRow("a record is never translated")
            << Message::verbatim(QStringLiteral("Removed")) << "Removed" << "Removed";
    }
    void englishAndChinese()
    {
        QFETCH(Message, message);
        QFETCH(QString, english);
        QFETCH(QString, chinese);
        QCOMPARE(message.english(), english);
        // With the language still English, shown() must give exactly what english() gives.
        QCOMPARE(i18n::shown(message), english);
        i18n::set_language(QStringLiteral("zh"));
        QCOMPARE(i18n::shown(message), chinese);
        QCOMPARE(message.english(), english); // what is stored does not follow the language
    }

    // Signals carry messages across threads and into models; wherever plain
    // text is asked of one there, it reads as its English.
    void readsAsEnglishFromAVariant()
    {
        // Chinese is active during the conversion, which shows that toString() on the variant
        // yields the English and not the shown text.
        i18n::set_language(QStringLiteral("zh"));
        const QVariant held = QVariant::fromValue(
            Message(QStringLiteral("Saved {size} ({pct}% smaller)"), {{"size", QStringLiteral("3 MB")}, {"pct", QStringLiteral("40")}}));
        QCOMPARE(held.toString(), QStringLiteral("Saved 3 MB (40% smaller)"));
        // The unfilled template survives the round trip through QVariant as id().
        QCOMPARE(held.value<Message>().id(), QStringLiteral("Saved {size} ({pct}% smaller)"));
    }

    // The window's own texts are filled the same way: a file named like a
    // later place is written as it is, not filled again.
    void plainFillIsOnePass()
    {
        // The "{pct}" inside the name value is not replaced, although "pct" has a value, because
        // fill makes one pass over the template only.
        QCOMPARE(i18n::fill(QStringLiteral("“{name}” — {pct}% smaller"),
                            {{"name", QStringLiteral("{pct}.mp4")}, {"pct", QStringLiteral("40")}}),
                 QStringLiteral("“{pct}.mp4” — 40% smaller"));
        // An unknown placeholder is kept, and a lone "{" with no closing brace is copied through
        // without error.
        QCOMPARE(i18n::fill(QStringLiteral("{a} {missing} {"), {{"a", QStringLiteral("x")}}),
                 QStringLiteral("x {missing} {"));
    }
};

QTEST_GUILESS_MAIN(TestMessage)
#include "tst_message.moc"
