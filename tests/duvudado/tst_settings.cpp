/*
 * Tests AppSettings, the application's persistent preferences and counters. Raw values are planted
 * straight into the native QSettings store and read back through the typed getters, and values
 * written through the setters are checked in the store. testkit::isolateEnvironment must run
 * before anything else so the store lives under the isolated home, and init() empties the store
 * before every test so each one starts from the defaults. A LocaleSource passed to the constructor
 * makes first-start language detection independent of the machine. The last test checks that
 * factory_reset also empties the history and the ladder cache.
 */
#include "duvudado/engine/cache.h"
#include "duvudado/engine/history.h"
#include "duvudado/settings.h"

#include "testkit.h"

#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <QtTest>

#include <stdexcept>

using namespace duvudado;
using settings::AppSettings;

namespace {

// The same store the application uses, for planting values it would not write.
QSettings rawStore()
{
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VazudUduzedar"),
                     QStringLiteral("VazudUduzedar"));
}

// Writes a raw value that bypasses AppSettings' own checks, and syncs at once so the value is in
// the store before the next AppSettings is created.
void plant(const QString &key, const QVariant &value)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VazudUduzedar"),
                    QStringLiteral("VazudUduzedar"));
    store.setValue(key, value);
    store.sync();
}

// Returns the raw stored form, text or number, that a setter wrote, rather than what a getter
// makes of it.
QVariant stored(const QString &key)
{
    QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VazudUduzedar"),
                    QStringLiteral("VazudUduzedar"));
    return store.value(key);
}

// The lambda captures the name by value, so the returned source stays valid after the argument
// goes away and gives the same locale every time it is called.
AppSettings::LocaleSource fixedLocale(const QString &name)
{
    return [name] { return QLocale(name); };
}

} // namespace

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Must come first: every later AppSettings and helper opens the store, and the check below
        // fails if it points outside the isolated home.
        testkit::isolateEnvironment();
        // The store must live inside the isolated home, never in the user's.
        QVERIFY2(AppSettings().store_location().startsWith(testkit::isolatedHome()),
                 qPrintable(AppSettings().store_location()));
    }

    void init()
    {
        QSettings store(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("VazudUduzedar"),
                        QStringLiteral("VazudUduzedar"));
        // Clearing and syncing before each test keeps counters, planted values and the detected
        // language from leaking between tests.
        store.clear();
        store.sync();
    }

    void defaults()
    {
        AppSettings s(fixedLocale(QStringLiteral("en_US")));
        QCOMPARE(s.total_saved_bytes(), 0);
        QCOMPARE(s.total_files(), 0);
        QCOMPARE(s.dark_mode(), false);
        QCOMPARE(s.big_text(), false);
        QCOMPARE(s.play_finish_sound(), true);
        QCOMPARE(s.small_saving_threshold(), 5);
        QCOMPARE(s.small_saving_action(), jobs::SmallSavingAction::PROMPT);
        QCOMPARE(s.output_format(), jobs::OutputFormat::AV1);
        QCOMPARE(s.watch_folder_enabled(), false);
        QCOMPARE(s.watch_folder_path(), QString());
        QCOMPARE(s.suffix_simple(), QStringLiteral("_glonched-Q{Q}"));
        QCOMPARE(s.suffix_advanced(), QStringLiteral("_glonched-{summary}"));
        // get() takes the short key "output_format", while the store holds it under
        // "ui/output_format" (genericGetAndSet shows that). The second argument is the fallback
        // when the key is missing.
        QCOMPARE(s.get(QStringLiteral("output_format"), QStringLiteral("av1")).toString(), QStringLiteral("av1"));
    }

    void toInt_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<qint64>("expected");
        // _to_int accepts only whole decimal numbers, with surrounding blanks allowed. Anything
        // else, including "12.5", reads as 0, and values over 32 bits survive both as numbers and
        // as text.
        QTest::newRow("absent") << QVariant() << qint64(0);
        QTest::newRow("empty text") << QVariant(QString()) << qint64(0);
        QTest::newRow("decimal text") << QVariant(QStringLiteral("12.5")) << qint64(0);
        QTest::newRow("words") << QVariant(QStringLiteral("abc")) << qint64(0);
        QTest::newRow("padded text") << QVariant(QStringLiteral(" 42 ")) << qint64(42);
        QTest::newRow("negative text") << QVariant(QStringLiteral("-7")) << qint64(-7);
        QTest::newRow("int") << QVariant(42) << qint64(42);
        QTest::newRow("beyond 32 bits") << QVariant(qint64(5000000000LL)) << qint64(5000000000LL);
        QTest::newRow("beyond 32 bits as text") << QVariant(QStringLiteral("5000000000")) << qint64(5000000000LL);
    }
    void toInt()
    {
        QFETCH(QVariant, value);
        QFETCH(qint64, expected);
        QCOMPARE(settings::_to_int(value), expected);
    }

    void counters()
    {
        AppSettings s;
        // Two adds of 1048576 sum to 2097152 bytes. The file counter goes up by one for each call,
        // whatever the byte count.
        s.add_savings(1048576);
        s.add_savings(1048576);
        QCOMPARE(s.total_saved_bytes(), 2097152);
        QCOMPARE(s.total_files(), 2);
        // Written as text, so a 32-bit registry value can never hold them.
        QCOMPARE(stored(QStringLiteral("stats/total_saved_bytes")).toString(), QStringLiteral("2097152"));
        s.add_savings(0); // a file without a saving still counts
        QCOMPARE(s.total_files(), 3);
        // reset_stats writes zeros as text rather than removing the keys, as the stored
        // total_files check below shows.
        s.reset_stats();
        QCOMPARE(s.total_saved_bytes(), 0);
        QCOMPARE(s.total_files(), 0);
        QCOMPARE(stored(QStringLiteral("stats/total_files")).toString(), QStringLiteral("0"));
    }

    void counterBeyond32BitsSurvivesARestart()
    {
        {
            AppSettings s;
            // 5000000000 + 3000000000 = 8000000000, which is over both the signed and unsigned
            // 32-bit ranges, so the sum must stay 64-bit on the way in and out.
            s.add_savings(5000000000LL);
            s.add_savings(3000000000LL);
        }
        // What a restart reads: the file on disk.
        QFile file(AppSettings().store_location());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Searching the raw file bytes for the key line shows that the number is written as plain
        // decimal text.
        QVERIFY2(file.readAll().contains("total_saved_bytes=8000000000"), "the total is not on disk as written");
        AppSettings again;
        // A fresh object reads back the sum and a count of 2 calls, as a restart would.
        QCOMPARE(again.total_saved_bytes(), 8000000000LL);
        QCOMPARE(again.total_files(), 2);
    }

    void malformedCounterCountsFromZero()
    {
        // Neither planted value is a whole number, so both counters read as 0 and the next
        // add_savings continues from there: 0 + 10 bytes and 1 file.
        plant(QStringLiteral("stats/total_saved_bytes"), QStringLiteral("12.5"));
        plant(QStringLiteral("stats/total_files"), QStringLiteral("many"));
        AppSettings s;
        QCOMPARE(s.total_saved_bytes(), 0);
        QCOMPARE(s.total_files(), 0);
        s.add_savings(10);
        QCOMPARE(s.total_saved_bytes(), 10);
        QCOMPARE(s.total_files(), 1);
    }

    void threshold_data()
    {
        QTest::addColumn<QVariant>("planted");
        QTest::addColumn<int>("reads");
        // Reads are clamped to 0..99, so 150 gives 99 and -3 gives 0. Text counts when it is a
        // whole number, any other text reads as 0, and only a missing key gives the default 5.
        QTest::newRow("absent") << QVariant() << 5;
        QTest::newRow("in range") << QVariant(42) << 42;
        QTest::newRow("text in range") << QVariant(QStringLiteral("17")) << 17;
        QTest::newRow("too large") << QVariant(150) << 99;
        QTest::newRow("negative") << QVariant(-3) << 0;
        QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 0;
        QTest::newRow("not whole") << QVariant(QStringLiteral("7.5")) << 0;
    }
    void threshold()
    {
        QFETCH(QVariant, planted);
        QFETCH(int, reads);
        // An invalid QVariant marks the "absent" row, which plants nothing, so the key stays
        // missing after init().
        if (planted.isValid())
            plant(QStringLiteral("ui/small_saving_threshold"), planted);
        QCOMPARE(AppSettings().small_saving_threshold(), reads);
    }

    void thresholdWriteClamps_data()
    {
        QTest::addColumn<int>("written");
        QTest::addColumn<int>("kept");
        QTest::newRow("120") << 120 << 99;
        QTest::newRow("-5") << -5 << 0;
        QTest::newRow("0") << 0 << 0;
        QTest::newRow("99") << 99 << 99;
    }
    void thresholdWriteClamps()
    {
        QFETCH(int, written);
        QFETCH(int, kept);
        // The setter clamps to the same 0..99 range before storing, so the raw store never holds
        // 120 or -5.
        AppSettings().set_small_saving_threshold(written);
        QCOMPARE(stored(QStringLiteral("ui/small_saving_threshold")).toInt(), kept);
        QCOMPARE(AppSettings().small_saving_threshold(), kept);
    }

    // The cache's size bound: megabytes as decimal text; anything that is
    // not a whole number above 0 reads as the default, and a bound too small
    // to hold a library's records as the smallest one.
    void cacheLimit_data()
    {
        QTest::addColumn<QVariant>("planted");
        QTest::addColumn<qint64>("reads");
        QTest::newRow("absent") << QVariant() << settings::DEFAULT_CACHE_LIMIT_MB;
        QTest::newRow("as text") << QVariant(QStringLiteral("4096")) << qint64(4096);
        // 8589934592 is 2^33, so the limit must be parsed from text as a 64-bit number, like the
        // counters.
        QTest::newRow("beyond 32 bits") << QVariant(QStringLiteral("8589934592")) << qint64(8589934592LL);
        // "3" is a whole number above 0 but below MIN_CACHE_LIMIT_MB, so it is raised to the
        // minimum rather than replaced by the default.
        QTest::newRow("too small") << QVariant(QStringLiteral("3")) << settings::MIN_CACHE_LIMIT_MB;
        QTest::newRow("zero") << QVariant(QStringLiteral("0")) << settings::DEFAULT_CACHE_LIMIT_MB;
        QTest::newRow("not a number") << QVariant(QStringLiteral("lots")) << settings::DEFAULT_CACHE_LIMIT_MB;
    }
    void cacheLimit()
    {
        QFETCH(QVariant, planted);
        QFETCH(qint64, reads);
        if (planted.isValid())
            plant(QStringLiteral("cache/limit_mb"), planted);
        QCOMPARE(AppSettings().cache_limit_mb(), reads);
        // Writing back what was read stores decimal text, which QString::number reproduces
        // exactly.
        AppSettings().set_cache_limit_mb(reads);
        QCOMPARE(stored(QStringLiteral("cache/limit_mb")).toString(), QString::number(reads));
    }

    void action_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("skip") << "skip" << "skip";
        QTest::newRow("keep") << "keep" << "keep";
        QTest::newRow("prompt") << "prompt" << "prompt";
        // Names must match exactly, so an unknown name, a capitalised name or an empty string all
        // read as PROMPT.
        QTest::newRow("unknown") << "delete" << "prompt";
        QTest::newRow("wrong case") << "Skip" << "prompt";
        QTest::newRow("empty") << "" << "prompt";
    }
    // A store written by earlier versions holds the names; whatever it
    // holds reads as one of the three, and writing one stores its name.
    void action()
    {
        QFETCH(QString, value);
        QFETCH(QString, expected);
        plant(QStringLiteral("ui/small_saving_action"), value);
        const jobs::SmallSavingAction read = AppSettings().small_saving_action();
        QCOMPARE(jobs::name_of(read), expected);
        // Calling init() directly empties the store again, so the value checked next can only come
        // from the setter.
        init();
        AppSettings().set_small_saving_action(read);
        QCOMPARE(stored(QStringLiteral("ui/small_saving_action")).toString(), expected);
    }

    void outputFormat_data()
    {
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("av1") << QVariant(QStringLiteral("av1")) << "av1";
        QTest::newRow("hevc") << QVariant(QStringLiteral("hevc")) << "hevc";
        // Unlike the small-saving action, the format is trimmed and matched without regard to
        // case. A number or an unknown name reads as av1.
        QTest::newRow("capitals") << QVariant(QStringLiteral("HEVC")) << "hevc";
        QTest::newRow("blanks around") << QVariant(QStringLiteral(" hevc ")) << "hevc";
        QTest::newRow("unknown") << QVariant(QStringLiteral("vp9")) << "av1";
        QTest::newRow("a number") << QVariant(2) << "av1";
        QTest::newRow("absent") << QVariant() << "av1";
    }
    void outputFormat()
    {
        QFETCH(QVariant, value);
        QFETCH(QString, expected);
        if (value.isValid())
            plant(QStringLiteral("ui/output_format"), value);
        const jobs::OutputFormat read = AppSettings().output_format();
        QCOMPARE(jobs::name_of(read), expected);
        // The store is emptied again so the check below sees only what set_output_format wrote.
        init();
        AppSettings store;
        store.set_output_format(read);
        // The window's own reads go through the same key.
        QCOMPARE(store.get(QStringLiteral("output_format")).toString(), expected);
    }

    void booleansReadTheirTextForms()
    {
        // The booleans are planted as the text "true" and "false", and the getters must read them
        // as booleans.
        plant(QStringLiteral("ui/play_finish_sound"), QStringLiteral("false"));
        plant(QStringLiteral("ui/dark_mode"), QStringLiteral("true"));
        AppSettings s;
        QCOMPARE(s.play_finish_sound(), false);
        QCOMPARE(s.dark_mode(), true);
        s.set_play_finish_sound(true);
        s.set_big_text(true);
        s.set_watch_folder_enabled(true);
        // A second object reads from the store, so these checks prove the setters wrote and not
        // just that s remembered.
        AppSettings other;
        QCOMPARE(other.play_finish_sound(), true);
        QCOMPARE(other.big_text(), true);
        QCOMPARE(other.watch_folder_enabled(), true);
    }

    void textPreferences()
    {
        AppSettings s;
        s.set_watch_folder_path(QStringLiteral("/videos/in"));
        QCOMPARE(AppSettings().watch_folder_path(), QStringLiteral("/videos/in"));
        // An empty watch folder path is stored and read as empty. Unlike the suffixes below, it
        // has no default to fall back on.
        s.set_watch_folder_path(QString());
        QCOMPARE(AppSettings().watch_folder_path(), QString());
        QCOMPARE(stored(QStringLiteral("ui/watch_folder_path")).toString(), QString());

        s.set_suffix_simple(QStringLiteral("  _small-{Q}  ")); // stored as given
        QCOMPARE(AppSettings().suffix_simple(), QStringLiteral("  _small-{Q}  "));
        // Clearing the simple suffix makes it read as its default again, so an empty suffix is
        // never used.
        s.set_suffix_simple(QString());
        QCOMPARE(AppSettings().suffix_simple(), QStringLiteral("_glonched-Q{Q}"));
        // An empty advanced suffix planted directly also reads as its default.
        plant(QStringLiteral("ui/suffix_advanced"), QString());
        QCOMPARE(AppSettings().suffix_advanced(), QStringLiteral("_glonched-{summary}"));
        s.set_suffix_advanced(QStringLiteral("_{codec}"));
        QCOMPARE(AppSettings().suffix_advanced(), QStringLiteral("_{codec}"));
    }

    void genericGetAndSet()
    {
        AppSettings s;
        // With a type given, get() converts to that type. The key is missing here, so the default
        // false comes back.
        QCOMPARE(s.get(QStringLiteral("av1_banner_never"), false, QMetaType::fromType<bool>()).toBool(), false);
        // set() takes the short key too and writes under "ui/", as the stored check two lines
        // below confirms.
        s.set(QStringLiteral("output_format"), QStringLiteral("hevc"));
        s.set(QStringLiteral("av1_banner_never"), true);
        QCOMPARE(s.get(QStringLiteral("output_format"), QStringLiteral("av1")).toString(), QStringLiteral("hevc"));
        QCOMPARE(stored(QStringLiteral("ui/output_format")).toString(), QStringLiteral("hevc"));
        plant(QStringLiteral("ui/av1_banner_never"), QStringLiteral("false"));
        // The planted text "false", read with a bool type requested, comes back as a real Bool and
        // overrides the default true.
        const QVariant never = AppSettings().get(QStringLiteral("av1_banner_never"), true, QMetaType::fromType<bool>());
        QCOMPARE(never.typeId(), QMetaType::Bool);
        QCOMPARE(never.toBool(), false);
    }

    void firstStartDetectsLanguage_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        // Every zh locale maps to "zh", whatever the region or script. Every other language maps
        // to "en".
        QTest::newRow("zh_TW") << "zh_TW" << "zh";
        QTest::newRow("zh_HK") << "zh_HK" << "zh";
        QTest::newRow("zh_SG") << "zh_SG" << "zh";
        QTest::newRow("zh_CN") << "zh_CN" << "zh";
        QTest::newRow("en_GB") << "en_GB" << "en";
        QTest::newRow("de_DE") << "de_DE" << "en";
        QTest::newRow("ja_JP") << "ja_JP" << "en";
    }
    void firstStartDetectsLanguage()
    {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // On first start nothing is stored, so language() detects from the given locale and stores
        // the result.
        AppSettings first(fixedLocale(locale));
        QCOMPARE(first.language(), expected);
        QCOMPARE(stored(QStringLiteral("ui/language")).toString(), expected);

        // Afterwards the stored value wins over a changed system locale.
        const QString other = expected == QLatin1String("zh") ? QStringLiteral("en_US") : QStringLiteral("zh_CN");
        AppSettings later(fixedLocale(other));
        QCOMPARE(later.language(), expected);
    }

    void localeNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("script form") << "zh_Hant_TW" << "zh";
        QTest::newRow("upper case") << "ZH-hk" << "zh";
        QTest::newRow("bare") << "zh" << "zh";
        QTest::newRow("C") << "C" << "en";
        QTest::newRow("empty") << "" << "en";
        QTest::newRow("zu is not zh") << "zu_ZA" << "en";
    }
    void localeNames()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Only the language part of the name counts: case and separator are ignored, script and
        // region are dropped, and "zu" is not taken for "zh". "C" and an empty name mean English.
        QCOMPARE(settings::_language_for_locale_name(name), expected);
    }

    void storedLanguage()
    {
        // The locale source is zh_CN, so detecting again after the empty plant must give "zh"
        // whatever the machine's locale is.
        AppSettings s(fixedLocale(QStringLiteral("zh_CN")));
        // An empty stored language counts as absent: detect again and store.
        plant(QStringLiteral("ui/language"), QString());
        QCOMPARE(s.language(), QStringLiteral("zh"));
        QCOMPARE(stored(QStringLiteral("ui/language")).toString(), QStringLiteral("zh"));
        // Any other stored value is returned as it is; the language table
        // decides what an unknown code means.
        s.set_language(QStringLiteral("fr"));
        QCOMPARE(s.language(), QStringLiteral("fr"));
    }

    void failingLocaleMeansEnglish()
    {
        // The locale source throws. Detection must catch the exception and answer "en" rather than
        // let it escape.
        AppSettings s([]() -> QLocale { throw std::runtime_error("no locale"); });
        QCOMPARE(s._detect_system_language(), QStringLiteral("en"));
        QCOMPARE(s.language(), QStringLiteral("en"));
    }

    void factoryReset()
    {
        AppSettings s(fixedLocale(QStringLiteral("zh_CN")));
        s.set_play_finish_sound(false);
        s.set_dark_mode(true);
        s.set_language(QStringLiteral("en"));
        s.set(QStringLiteral("output_format"), QStringLiteral("hevc"));
        s.add_savings(123);
        // A history record and a cached ladder are created so the reset can be seen clearing
        // stores kept outside the settings.
        history::record({{QStringLiteral("name"), QStringLiteral("a.mp4")}, {QStringLiteral("status"), QStringLiteral("done")},
                         {QStringLiteral("saved_bytes"), 5}});
        cache::store_ladder(QStringLiteral("h:abc"), QStringLiteral("svt_av1"), false,
                            QJsonObject{{QStringLiteral("rungs"), QJsonObject{}}});
        // Checks that both were really written, so the emptiness checks after the reset mean
        // something.
        QVERIFY(cache::lookup_ladder(QStringLiteral("h:abc"), QStringLiteral("svt_av1"), false).has_value());
        QCOMPARE(history::entries().size(), 1);

        s.factory_reset();

        QCOMPARE(s.play_finish_sound(), true);
        QCOMPARE(s.dark_mode(), false);
        QCOMPARE(s.get(QStringLiteral("output_format"), QStringLiteral("av1")).toString(), QStringLiteral("av1"));
        QCOMPARE(s.total_saved_bytes(), 0);
        QCOMPARE(s.total_files(), 0);
        // Every key is removed, the stored language included.
        QVERIFY(rawStore().allKeys().isEmpty());
        // Because the language was removed, language() detects again from the zh_CN source,
        // replacing the "en" that was set before.
        QCOMPARE(s.language(), QStringLiteral("zh")); // detected again
        QVERIFY(history::entries().isEmpty());
        QCOMPARE(history::totals().files, 0);
        QVERIFY(!cache::lookup_ladder(QStringLiteral("h:abc"), QStringLiteral("svt_av1"), false).has_value());
    }
};

QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
