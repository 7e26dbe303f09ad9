/*
 * Checks how run_setup turns a window's choices into a run's job settings. It covers how advanced
 * choices land in JobSettings and how an encoder's CQ range clamps the manual value. It also
 * covers which range a window may show before detection, how simple choices merge with stored
 * ones, how the phase line is cut for advanced runs, and what stored_choices reads back from the
 * settings store. Table rows are compared through fields() and compareFields(), which check only
 * the keys a row names. apply_to and gather_settings get narrowRange as their range lookup, so
 * clamping is tested without the real catalogue.
 */
#include "duvudado/engine/run_setup.h"
#include "duvudado/i18n.h"
#include "duvudado/settings.h"

#include "testkit.h"

#include <QtTest>

using namespace duvudado;
using run_setup::AdvancedChoices;
using run_setup::RunChoices;
using run_setup::StoredChoices;

// Registering these types lets QTest data columns and QFETCH carry them;
// std::optional<QStringList> is the detection-answer column of knownRange.
Q_DECLARE_METATYPE(AdvancedChoices)
Q_DECLARE_METATYPE(RunChoices)
Q_DECLARE_METATYPE(std::optional<QStringList>)

namespace {

// Every field the mapping writes, by name, so a table row can name just the
// fields it is about.
QVariantMap fields(const jobs::JobSettings &s)
{
    // Enum fields are turned into their names, so a row compares against plain strings such as
    // "CRF" or "mp4"; a field left out of this map can never be named by a row, because
    // compareFields fails on any key it does not find here.
    return {{"slider", s.slider},
            {"extra_effort", s.extra_effort},
            {"replace_original", s.replace_original},
            {"output_dir", s.output_dir},
            {"size_target_mode", s.size_target_mode},
            {"target_size_bytes", s.target_size_bytes},
            {"smallest_possible", s.smallest_possible},
            {"advanced", s.advanced},
            {"encoder_key", s.encoder_key},
            {"rate_mode", jobs::rate_mode_name(s.rate_mode)},
            {"manual_q", s.manual_q},
            {"video_bitrate_kbps", s.video_bitrate_kbps},
            {"two_pass", s.two_pass},
            {"max_height", s.max_height},
            {"effort", jobs::name_of(s.effort)},
            {"pix_fmt_10bit", s.pix_fmt_10bit},
            {"keyint_seconds", s.keyint_seconds},
            {"container", jobs::name_of(s.container)},
            {"audio_mode", jobs::name_of(s.audio_mode)},
            {"audio_codec", jobs::name_of(s.audio_codec)},
            {"audio_bitrate_kbps", s.audio_bitrate_kbps},
            {"simple_suffix", s.simple_suffix},
            {"advanced_suffix", s.advanced_suffix},
            {"small_saving_threshold", s.small_saving_threshold},
            {"small_saving_action", jobs::name_of(s.small_saving_action)},
            {"output_format", jobs::name_of(s.output_format)}};
}

// Only the keys in expected are checked, so fields a row leaves out may hold anything; an unknown
// key fails with the key as the message, and a mismatch fails with the field, its actual value and
// the expected one, both turned to strings.
void compareFields(const jobs::JobSettings &settings, const QVariantMap &expected)
{
    const QVariantMap actual = fields(settings);
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(actual.contains(it.key()), qPrintable(it.key()));
        if (actual.value(it.key()) != it.value())
            QFAIL(qPrintable(QStringLiteral("%1: %2, expected %3")
                                 .arg(it.key(), actual.value(it.key()).toString(),
                                      it.value().toString())));
    }
}

// A catalogue stand-in: one encoder with the range 20..48, nothing for the rest.
std::optional<std::pair<int, int>> narrowRange(const QString &key)
{
    // Only "hevc_narrow" gets a range, 20..48; every other key gets none, which lets rows check
    // that a missing range leaves the CQ value as given.
    if (key == QLatin1String("hevc_narrow"))
        return std::make_pair(20, 48);
    return std::nullopt;
}

// Starts from default AdvancedChoices and lets the lambda change a few fields, so each row states
// only what differs from the panel defaults.
AdvancedChoices advanced(const std::function<void(AdvancedChoices &)> &change)
{
    AdvancedChoices c;
    change(c);
    return c;
}

} // namespace

// Each *_data slot fills the table that its same-named slot reads with QFETCH, once per row added
// with newRow.
class TestRunSetup : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { testkit::isolateEnvironment(); }
    // Puts English back after each slot, so no slot's English texts depend on the order slots run
    // in.
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // The advanced choices as they land in a run's settings. Every row starts
    // from settings whose extra effort is on (the simple box's choice), which
    // the advanced effort must overrule either way.
    void applyTo_data()
    {
        QTest::addColumn<AdvancedChoices>("choices");
        QTest::addColumn<QVariantMap>("expected");
        // With every default, the mapping still turns advanced on and turns extra_effort off,
        // although the test set it true first, because the default effort is "auto".
        QTest::newRow("panel defaults") << AdvancedChoices{}
            << QVariantMap{{"advanced", true}, {"encoder_key", "auto"}, {"rate_mode", "CRF"},
                           {"manual_q", 30}, {"video_bitrate_kbps", 4000}, {"two_pass", false},
                           {"effort", "auto"}, {"extra_effort", false}, {"pix_fmt_10bit", false},
                           {"keyint_seconds", 8}, {"max_height", 0}, {"container", "mp4"},
                           {"audio_mode", "auto"}, {"audio_codec", "aac"},
                           {"audio_bitrate_kbps", 128}};
        // MAX and HIGH turn extra_effort on and BALANCED turns it off: the advanced effort sets
        // the flag whatever the simple box chose.
        QTest::newRow("effort max turns extra effort on")
            << advanced([](auto &c) { c.effort = jobs::Effort::MAX; })
            << QVariantMap{{"effort", "max"}, {"extra_effort", true}};
        QTest::newRow("effort high turns extra effort on")
            << advanced([](auto &c) { c.effort = jobs::Effort::HIGH; })
            << QVariantMap{{"effort", "high"}, {"extra_effort", true}};
        QTest::newRow("effort balanced turns it off")
            << advanced([](auto &c) { c.effort = jobs::Effort::BALANCED; })
            << QVariantMap{{"effort", "balanced"}, {"extra_effort", false}};
        // A manual CRF keeps cq as manual_q but drops a requested 2-pass, while the bit rate modes
        // VBR and CBR keep two_pass.
        QTest::newRow("manual value, 2-pass dropped")
            << advanced([](auto &c) { c.rate = jobs::RateMode::CRF_MANUAL; c.cq = 28; c.two_pass = true; })
            << QVariantMap{{"rate_mode", "CRF_MANUAL"}, {"manual_q", 28}, {"two_pass", false}};
        QTest::newRow("vbr keeps 2-pass")
            << advanced([](auto &c) { c.rate = jobs::RateMode::VBR; c.bitrate_kbps = 2500; c.two_pass = true; })
            << QVariantMap{{"rate_mode", "VBR"}, {"video_bitrate_kbps", 2500}, {"two_pass", true}};
        // CBR carries both the cq value and the bit rate into the settings.
        QTest::newRow("cbr keeps the cq value too")
            << advanced([](auto &c) { c.rate = jobs::RateMode::CBR; c.cq = 40; c.bitrate_kbps = 900; c.two_pass = true; })
            << QVariantMap{{"rate_mode", "CBR"}, {"manual_q", 40}, {"video_bitrate_kbps", 900},
                           {"two_pass", true}};
        // Through narrowRange, cq 60 on hevc_narrow is lowered to the top of the range, 48.
        QTest::newRow("cq above the encoder's range")
            << advanced([](auto &c) { c.encoder = "hevc_narrow"; c.rate = jobs::RateMode::CRF_MANUAL; c.cq = 60; })
            << QVariantMap{{"encoder_key", "hevc_narrow"}, {"manual_q", 48}};
        // This row keeps the default rate mode, so clamping to the bottom, 10 up to 20, applies
        // whatever the rate.
        QTest::newRow("cq below the encoder's range")
            << advanced([](auto &c) { c.encoder = "hevc_narrow"; c.cq = 10; })
            << QVariantMap{{"manual_q", 20}};
        // narrowRange gives svt_av1 no range, so 99 passes through untouched.
        QTest::newRow("no range leaves cq alone")
            << advanced([](auto &c) { c.encoder = "svt_av1"; c.cq = 99; })
            << QVariantMap{{"encoder_key", "svt_av1"}, {"manual_q", 99}};
        // An empty encoder key is written to the settings as "auto".
        QTest::newRow("no encoder is auto")
            << advanced([](auto &c) { c.encoder.clear(); })
            << QVariantMap{{"encoder_key", "auto"}};
        // ten_bit lands in pix_fmt_10bit, and the container enum is compared by its name.
        QTest::newRow("picture")
            << advanced([](auto &c) { c.ten_bit = true; c.keyint_seconds = 4; c.max_height = 720; c.container = jobs::Container::WEBM; })
            << QVariantMap{{"pix_fmt_10bit", true}, {"keyint_seconds", 4}, {"max_height", 720},
                           {"container", "webm"}};
        // AudioCodec::OPUS is written by its name, "libopus".
        QTest::newRow("custom audio")
            << advanced([](auto &c) { c.audio = jobs::AudioMode::ENCODE; c.audio_codec = jobs::AudioCodec::OPUS; c.audio_bitrate_kbps = 96; })
            << QVariantMap{{"audio_mode", "encode"}, {"audio_codec", "libopus"},
                           {"audio_bitrate_kbps", 96}};
    }
    void applyTo()
    {
        QFETCH(AdvancedChoices, choices);
        QFETCH(QVariantMap, expected);
        jobs::JobSettings settings;
        // extra_effort is set before apply_to, so every row checks that the advanced effort
        // overrules it.
        settings.extra_effort = true;
        run_setup::apply_to(choices, settings, narrowRange);
        compareFields(settings, expected);
    }

    // The real catalogue's ranges: a fixed encoder answers at once; "auto"
    // needs no detection while the value suits every encoder.
    void catalogueRange()
    {
        // With the real catalogue, svt_av1 has a range that lowers 70 to 55; "auto" with 30 gets
        // no range, and narrowed_cq with no range returns 30 unchanged.
        const auto svt = run_setup::catalogue_range(QStringLiteral("svt_av1"), 70);
        QVERIFY(svt.has_value());
        QCOMPARE(run_setup::narrowed_cq(70, svt), 55);
        QVERIFY(!run_setup::catalogue_range(QStringLiteral("auto"), 30).has_value());
        QCOMPARE(run_setup::narrowed_cq(30, std::nullopt), 30);
    }

    // The range a window may show without waiting for detection. The rows
    // give the same answer on every system.
    void knownRange_data()
    {
        using Answer = std::optional<QStringList>;
        // working is the detection answer: an empty optional means detection is still pending, an
        // empty list means nothing works here, and otherwise it lists the encoder keys that work.
        QTest::addColumn<QString>("key");
        QTest::addColumn<Answer>("working");
        QTest::addColumn<int>("lo");   // 0: no range
        QTest::addColumn<int>("hi");
        // A fixed key gets its catalogue range at once, both while detection is pending and when
        // the encoder cannot run here.
        QTest::newRow("fixed key, detection pending") << "hevc_x265" << Answer{} << 16 << 38;
        QTest::newRow("fixed key, unusable here") << "av1_qsv" << Answer{QStringList{}} << 20 << 45;
        // While detection is pending, "auto" and unknown keys get no range, since the encoder they
        // end up with is not yet known.
        QTest::newRow("auto, detection pending") << "auto" << Answer{} << 0 << 0;
        QTest::newRow("unknown key, detection pending") << "no_such" << Answer{} << 0 << 0;
        // Once detection answers, "auto" with nothing working gets 16..55, and with only hevc_x265
        // working it gets that encoder's 16..38; an unknown key is treated the same as "auto".
        QTest::newRow("auto, nothing works") << "auto" << Answer{QStringList{}} << 16 << 55;
        QTest::newRow("auto, only x265 works") << "auto" << Answer{QStringList{"hevc_x265"}} << 16 << 38;
        QTest::newRow("unknown key is auto") << "no_such" << Answer{QStringList{"hevc_x265"}} << 16 << 38;
    }
    void knownRange()
    {
        using Answer = std::optional<QStringList>;
        QFETCH(QString, key);
        QFETCH(Answer, working);
        QFETCH(int, lo);
        QFETCH(int, hi);
        const auto range = run_setup::known_range(key, working);
        if (lo == 0) {
            QVERIFY(!range.has_value());
        } else {
            QVERIFY(range.has_value());
            QCOMPARE(range->first, lo);
            QCOMPARE(range->second, hi);
        }
    }

    // The whole run's settings from the simple controls (or the advanced
    // ones) and the store.
    void gatherSettings_data()
    {
        QTest::addColumn<RunChoices>("choices");
        QTest::addColumn<QVariantMap>("expected");

        // The simple row sets no advanced choices and no size target, so the slider, extra effort,
        // output directory and format come straight from the choices, and the suffixes and
        // small-saving fields come from the StoredChoices the test builds.
        RunChoices simple;
        simple.slider = 3;
        simple.extra_effort = true;
        simple.replace_original = true;
        simple.output_dir = "/videos/out";
        simple.output_format = jobs::OutputFormat::HEVC;
        QTest::newRow("simple") << simple
            << QVariantMap{{"slider", 3}, {"extra_effort", true}, {"replace_original", true},
                           {"output_dir", "/videos/out"}, {"output_format", "hevc"},
                           {"advanced", false}, {"size_target_mode", false},
                           {"simple_suffix", "_small{Q}"}, {"advanced_suffix", "_adv-{summary}"},
                           {"small_saving_threshold", 12}, {"small_saving_action", "keep"}};

        // A size target keeps its byte count, and smallest_possible stays false unless it is asked
        // for.
        RunChoices size;
        size.size_target = true;
        size.target_size_bytes = 734003200;
        QTest::newRow("size target") << size
            << QVariantMap{{"size_target_mode", true}, {"target_size_bytes", 734003200LL},
                           {"smallest_possible", false}};

        // smallest_possible with no byte count still turns size_target_mode on.
        RunChoices smallest;
        smallest.size_target = true;
        smallest.smallest_possible = true;
        QTest::newRow("smallest") << smallest
            << QVariantMap{{"size_target_mode", true}, {"smallest_possible", true}};

        // The advanced panel replaces the format and the size target, and
        // decides extra effort.
        RunChoices adv = size;
        adv.output_format = jobs::OutputFormat::HEVC;
        adv.extra_effort = true;
        adv.slider = 6;
        // cq 70 on hevc_narrow goes through narrowRange and comes out 48; the format becomes av1
        // although hevc was chosen, and extra_effort goes off because of the default effort, while
        // the slider value 6 is kept.
        adv.advanced = advanced([](auto &c) { c.encoder = "hevc_narrow"; c.rate = jobs::RateMode::CRF_MANUAL; c.cq = 70; });
        QTest::newRow("advanced") << adv
            << QVariantMap{{"advanced", true}, {"size_target_mode", false}, {"target_size_bytes", 0LL},
                           {"output_format", "av1"}, {"extra_effort", false}, {"slider", 6},
                           {"rate_mode", "CRF_MANUAL"}, {"manual_q", 48},
                           {"small_saving_action", "keep"}};
    }
    void gatherSettings()
    {
        QFETCH(RunChoices, choices);
        QFETCH(QVariantMap, expected);
        // Only the suffixes and small-saving fields are set, and the rows expect them copied into
        // the settings unchanged.
        StoredChoices stored;
        stored.suffix_simple = "_small{Q}";
        stored.suffix_advanced = "_adv-{summary}";
        stored.small_saving_threshold = 12;
        stored.small_saving_action = jobs::SmallSavingAction::KEEP;
        compareFields(run_setup::gather_settings(choices, stored, narrowRange), expected);
    }

    // The phase line of an advanced run names no quality level.
    void shownPhase_data()
    {
        QTest::addColumn<Message>("phase");
        QTest::addColumn<bool>("advancedRun");
        QTest::addColumn<QString>("shown");
        // english() fills the named values, including the nested label Message, which gives the
        // full simple-run line in the third row.
        const Message level(QStringLiteral("Glonching your video — Quality: {n} · {label}"),
                            {{"n", QStringLiteral("8")}, {"label", Message(QStringLiteral("Imperceptible difference"))}});
        const Message target(QStringLiteral("Glonching your video — target size {size}"), {{"size", QStringLiteral("50 MB")}});
        const Message other(QStringLiteral("Checking how much we can compress…"));
        // For an advanced run, the quality line and the target-size line are both reduced to
        // "Glonching your video"; a simple run keeps the filled line, and a phase without that
        // form passes unchanged.
        QTest::newRow("advanced") << level << true << "Glonching your video";
        QTest::newRow("advanced, size target") << target << true << "Glonching your video";
        QTest::newRow("simple keeps the level") << level << false
                                                << "Glonching your video — Quality: 8 · Imperceptible difference";
        QTest::newRow("other phase") << other << true << "Checking how much we can compress…";
    }
    void shownPhase()
    {
        QFETCH(Message, phase);
        QFETCH(bool, advancedRun);
        QFETCH(QString, shown);
        QCOMPARE(run_setup::shown_phase(phase, advancedRun).english(), shown);
    }

    void storedChoicesFromTheStore()
    {
        // Writes each field through the real AppSettings, reads them back through stored_choices,
        // and resets the store at the end so later runs start from defaults.
        settings::AppSettings store;
        store.set_suffix_simple(QStringLiteral("_s{Q}"));
        store.set_suffix_advanced(QStringLiteral("_a{codec}"));
        store.set_small_saving_threshold(17);
        store.set_small_saving_action(jobs::SmallSavingAction::SKIP);
        store.set_output_format(jobs::OutputFormat::HEVC);
        const StoredChoices stored = run_setup::stored_choices(store);
        QCOMPARE(stored.suffix_simple, QStringLiteral("_s{Q}"));
        QCOMPARE(stored.suffix_advanced, QStringLiteral("_a{codec}"));
        QCOMPARE(stored.small_saving_threshold, 17);
        QCOMPARE(stored.small_saving_action, jobs::SmallSavingAction::SKIP);
        QCOMPARE(stored.output_format, jobs::OutputFormat::HEVC);
        store.factory_reset();
    }
};

// QTEST_GUILESS_MAIN runs the slots under a QCoreApplication; the moc include supplies the
// Q_OBJECT code for the class declared in this .cpp.
QTEST_GUILESS_MAIN(TestRunSetup)
#include "tst_run_setup.moc"
