// The closed sets' name tables. The names are what stored settings, saved
// queues, results' keys, options and events hold, so a table may gain a
// value but never rename or reorder one.

#include "duvudado/choice_defaults.h"
#include "duvudado/choices.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/engine/run_setup.h"

#include <QMap>
#include <QtTest>

#include <functional>

using namespace duvudado;

namespace {

// What the test reads of one table: its names in order, and whether each
// value comes back from its own name.
struct TableView
{
    QStringList names;
    bool round_trips = true;
    QString default_name; // the name of the set's default; empty where it has none here
};

template <typename E>
TableView view(std::span<const enum_names::Entry<E>> table, std::optional<E> fallback = std::nullopt)
{
    TableView v;
    v.names = enum_names::names<E>(table);
    for (const enum_names::Entry<E> &entry : table) {
        const QString name = enum_names::name_of<E>(table, entry.value);
        v.round_trips = v.round_trips && name == QLatin1String(entry.name)
                        && enum_names::from_name<E>(table, name) == entry.value;
    }
    if (fallback)
        v.default_name = enum_names::name_of<E>(table, *fallback);
    return v;
}

const QMap<QString, std::function<TableView()>> &allTables()
{
    static const QMap<QString, std::function<TableView()>> all = {
        {QStringLiteral("effort"), [] { return view<jobs::Effort>(jobs::EFFORT_NAMES, defaults::EFFORT); }},
        {QStringLiteral("container"), [] { return view<jobs::Container>(jobs::CONTAINER_NAMES, defaults::CONTAINER); }},
        {QStringLiteral("audio mode"),
         [] { return view<jobs::AudioMode>(jobs::AUDIO_MODE_NAMES, defaults::AUDIO_MODE); }},
        {QStringLiteral("audio codec"),
         [] { return view<jobs::AudioCodec>(jobs::AUDIO_CODEC_NAMES, defaults::AUDIO_CODEC); }},
        {QStringLiteral("small-saving action"),
         [] {
             return view<jobs::SmallSavingAction>(jobs::SMALL_SAVING_ACTION_NAMES, defaults::SMALL_SAVING_ACTION);
         }},
        {QStringLiteral("output format"),
         [] { return view<jobs::OutputFormat>(jobs::OUTPUT_FORMAT_NAMES, defaults::OUTPUT_FORMAT); }},
        {QStringLiteral("rate mode, stored"), [] { return view<jobs::RateMode>(jobs::RATE_MODE_NAMES); }},
        {QStringLiteral("rate mode, option"), [] { return view<jobs::RateMode>(run_setup::RATE_OPTION_NAMES); }},
        {QStringLiteral("log level"), [] { return view<jobs::LogLevel>(jobs::LOG_LEVEL_NAMES); }},
    };
    return all;
}

} // namespace

class TestChoices : public QObject
{
    Q_OBJECT

private slots:
    void tables_data()
    {
        QTest::addColumn<QString>("set");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("defaultName");
        QTest::newRow("effort") << "effort" << QStringList{"auto", "fast", "balanced", "high", "max"} << "auto";
        QTest::newRow("container") << "container" << QStringList{"mp4", "mkv", "webm"} << "mp4";
        QTest::newRow("audio mode") << "audio mode" << QStringList{"auto", "copy", "encode"} << "auto";
        QTest::newRow("audio codec") << "audio codec" << QStringList{"aac", "libopus", "ac3", "libmp3lame"} << "aac";
        QTest::newRow("small-saving action") << "small-saving action" << QStringList{"prompt", "skip", "keep"}
                                             << "prompt";
        QTest::newRow("output format") << "output format" << QStringList{"av1", "hevc"} << "av1";
        QTest::newRow("rate mode, stored") << "rate mode, stored" << QStringList{"CRF", "CRF_MANUAL", "VBR", "CBR"}
                                           << "";
        QTest::newRow("rate mode, option") << "rate mode, option" << QStringList{"auto", "cq", "vbr", "cbr"} << "";
        QTest::newRow("log level") << "log level" << QStringList{"friendly", "technical"} << "";
    }
    // Each table holds exactly the names files and options use, in the order
    // the panel lists them, and every value comes back from its name.
    void tables()
    {
        QFETCH(QString, set);
        QFETCH(QStringList, names);
        QFETCH(QString, defaultName);
        const TableView table = allTables().value(set)();
        QCOMPARE(table.names, names);
        QVERIFY(table.round_trips);
        QCOMPARE(table.default_name, defaultName);
    }

    // Names are matched exactly: the edges that forgive case or blanks say
    // so themselves.
    void namesMatchExactly_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("capitals") << "MKV";
        QTest::newRow("blank after") << "mkv ";
        QTest::newRow("empty") << "";
        QTest::newRow("another set's name") << "hevc";
    }
    void namesMatchExactly()
    {
        QFETCH(QString, name);
        QVERIFY(!jobs::from_name<jobs::Container>(name).has_value());
    }

    // A format read from text (a store, a tool's argument): "hevc" in any
    // case and with blanks around is HEVC, everything else AV1.
    void outputFormatFromText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("format");
        QTest::newRow("hevc") << "hevc" << "hevc";
        QTest::newRow("capitals, blanks") << "\tHEVC " << "hevc";
        QTest::newRow("av1") << "av1" << "av1";
        QTest::newRow("unknown") << "vp9" << "av1";
        QTest::newRow("empty") << "" << "av1";
    }
    void outputFormatFromText()
    {
        QFETCH(QString, text);
        QFETCH(QString, format);
        QCOMPARE(jobs::name_of(jobs::output_format_from_text(text)), format);
    }
};

QTEST_GUILESS_MAIN(TestChoices)
#include "tst_choices.moc"
