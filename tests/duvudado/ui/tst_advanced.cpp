/*
 * Tests AdvancedPanel, the widget holding the advanced encode settings. It covers which rows show
 * for each rate control and audio choice, how the CQ field narrows to the range of the chosen
 * encoder, and what apply_to writes into a JobSettings. It also covers encoder detection, which
 * runs on another thread the first time the panel is shown, and the retranslate and reset paths,
 * which must keep or restore the choices. Helpers turn JobSettings into a QVariantMap for
 * whole-value comparison, list the visible rows in the panel's own order, and pick combo entries
 * by their item data. Detection is driven by a fake ffmpeg shell script whose listing waits for a
 * file the test creates.
 */
#include "duvudado/ui/widgets/advanced.h"

#include "duvudado/engine/codecs.h"
#include "duvudado/ui/widgets/small_controls.h"
#include "duvudado/ui/widgets/support.h"

#include "testkit.h"
#include "ui_helpers.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QtTest>

#include <functional>

using namespace duvudado;
using advanced::AdvancedPanel;

using PanelChange = std::function<void(AdvancedPanel &)>;
// Registers the callback type so a QTest data column can carry a change to apply to a fresh panel.
Q_DECLARE_METATYPE(PanelChange)

namespace {

// Passed to populate_encoders, these keys stand for a detection answer in which only the two
// software encoders work.
const QStringList SOFTWARE_ONLY = {QStringLiteral("svt_av1"), QStringLiteral("hevc_x265")};

// The rows every choice shows.
const QStringList ALWAYS = {"encoder", "rate_mode",  "effort",    "ten_bit",
                            "keyint",  "resolution", "container", "audio_mode"};

// Enums are turned into names so the maps compare as readable text, both in failure output and in
// applyTo_data's expected maps.
QVariantMap fields(const jobs::JobSettings &s)
{
    return {{"advanced", s.advanced},
            {"encoder_key", s.encoder_key},
            {"rate_mode", jobs::rate_mode_name(s.rate_mode)},
            {"manual_q", s.manual_q},
            {"video_bitrate_kbps", s.video_bitrate_kbps},
            {"two_pass", s.two_pass},
            {"effort", jobs::name_of(s.effort)},
            {"extra_effort", s.extra_effort},
            {"pix_fmt_10bit", s.pix_fmt_10bit},
            {"keyint_seconds", s.keyint_seconds},
            {"max_height", s.max_height},
            {"container", jobs::name_of(s.container)},
            {"audio_mode", jobs::name_of(s.audio_mode)},
            {"audio_codec", jobs::name_of(s.audio_codec)},
            {"audio_bitrate_kbps", s.audio_bitrate_kbps}};
}

// extra_effort is seeded before apply_to because the panel's effort choice overwrites it. The
// applyTo rows seed both true and false to show the seed never survives.
QVariantMap applied(const AdvancedPanel &panel, bool extraEffortBefore = false)
{
    jobs::JobSettings settings;
    settings.extra_effort = extraEffortBefore;
    panel.apply_to(settings);
    return fields(settings);
}

void select(QComboBox *box, const QVariant &data)
{
    // Selecting by item data keeps the tests independent of list order. A value not in the list
    // records a failure with the value printed.
    const int at = box->findData(data);
    QVERIFY2(at >= 0, qPrintable(data.toString()));
    box->setCurrentIndex(at);
}

QStringList shownRows(const AdvancedPanel &panel)
{
    QStringList shown;
    // Walking rowNames keeps the result in the panel's row order, so expected lists must be sorted
    // the same way, as rowsForChoices does.
    for (const QString &name : AdvancedPanel::rowNames()) {
        if (panel.rowShown(name))
            shown.append(name);
        // A row's label always goes with its control.
        if (QLabel *label = panel.rowLabel(name)) {
            // isVisibleTo(&panel) compares against the panel rather than the screen, so this works
            // on a panel never shown. A mismatch adds a tagged entry that no expected list
            // contains, which fails the comparison.
            if (label->isVisibleTo(&panel) != panel.rowShown(name))
                shown.append(name + QStringLiteral(" (label differs)"));
        }
    }
    return shown;
}

// Takes rows by value, so the shared ALWAYS list is never changed.
QStringList with(QStringList rows, const QStringList &more)
{
    rows.append(more);
    return rows;
}

bool itemEnabled(QComboBox *box, int row)
{
    // Disabled combo entries are model items without Qt::ItemIsEnabled, so the flag is read
    // straight from the model.
    return box->model()->flags(box->model()->index(row, 0)) & Qt::ItemIsEnabled;
}

// A fake ffmpeg for detection: the listing names every encoder (after the
// test creates "$FAKE_STATE_DIR/go", so the panel can be seen waiting), or
// fails; the trial encodes of `working` succeed, all others fail.
QString detectionScript(const QStringList &ffmpegNames, bool listingFails)
{
    // The arguments are padded with spaces so " -encoders " and " -c:v name " match whole words.
    // The listing branch polls for the go file up to 400 times at 0.05 s, about 20 seconds, before
    // answering.
    QString script =
        QStringLiteral("case \" $* \" in\n"
                       "  *\" -encoders \"*)\n"
                       "    for i in $(seq 400); do [ -f \"$FAKE_STATE_DIR/go\" ] && break; sleep 0.05; done\n");
    // A failing listing exits 1. Otherwise one line names nine encoders, so usability is decided
    // by the trial encodes alone.
    script += listingFails ? QStringLiteral("    exit 1;;\n")
                           : QStringLiteral("    echo ' V..... libsvtav1 av1_nvenc av1_qsv av1_amf hevc_videotoolbox "
                                            "libx265 hevc_nvenc hevc_qsv hevc_amf'; exit 0;;\n");
    // Each name gets a branch that exits 0 for a trial encode with that codec. Any other encode
    // falls through to the final exit 1.
    for (const QString &name : ffmpegNames)
        script += QStringLiteral("  *\" -c:v %1 \"*) exit 0;;\n").arg(name);
    script += QStringLiteral("esac\nexit 1\n");
    return script;
}

} // namespace

class TestAdvancedPanel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        testkit::isolateEnvironment();
        uitest::useFusion();
        uitest::applyTheme(false);
    }
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // Which rows show for each rate control and audio choice, whatever the
    // encoder. Every row first passes through all rate modes, so rows that
    // must hide again are seen hiding.
    void rowsForChoices_data()
    {
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("audio");
        QTest::addColumn<QStringList>("shown");
        const QStringList custom = {"audio_codec", "audio_bitrate"};
        // Rate indices 0..3 are auto CQ, manual CQ (adds crf), VBR and CBR (both add bitrate and
        // two_pass). Audio index 2 (custom) adds the codec and bitrate rows.
        QTest::newRow("auto, cq auto") << "auto" << 0 << 0 << ALWAYS;
        QTest::newRow("auto, cq manual") << "auto" << 1 << 0 << with(ALWAYS, {"crf"});
        QTest::newRow("auto, vbr") << "auto" << 2 << 0 << with(ALWAYS, {"bitrate", "two_pass"});
        QTest::newRow("auto, cbr") << "auto" << 3 << 0 << with(ALWAYS, {"bitrate", "two_pass"});
        QTest::newRow("svt, cq auto, copy audio") << "svt_av1" << 0 << 1 << ALWAYS;
        QTest::newRow("svt, cq manual, custom audio") << "svt_av1" << 1 << 2 << with(ALWAYS, with({"crf"}, custom));
        QTest::newRow("x265, vbr, custom audio")
            << "hevc_x265" << 2 << 2 << with(ALWAYS, with({"bitrate", "two_pass"}, custom));
        QTest::newRow("x265, cbr, copy audio") << "hevc_x265" << 3 << 1 << with(ALWAYS, {"bitrate", "two_pass"});
    }
    void rowsForChoices()
    {
        QFETCH(QString, encoder);
        QFETCH(int, rate);
        QFETCH(int, audio);
        QFETCH(QStringList, shown);
        AdvancedPanel panel;
        panel.populate_encoders(SOFTWARE_ONLY);
        select(panel.encoderBox(), encoder);
        // Audio is set to custom first and the rate walks through every mode, ending at manual.
        // Every conditional row has therefore been shown before the final choice must hide the
        // ones it does not use.
        panel.audioModeBox()->setCurrentIndex(2);
        for (int r : {0, 1, 2, 3, 1})
            panel.rateBox()->setCurrentIndex(r);
        panel.audioModeBox()->setCurrentIndex(audio);
        panel.rateBox()->setCurrentIndex(rate);

        // Sorts the expected rows into rowNames order to match shownRows.
        auto order = [](QStringList rows) {
            QStringList sorted;
            for (const QString &name : AdvancedPanel::rowNames()) {
                if (rows.contains(name))
                    sorted.append(name);
            }
            return sorted;
        };
        QCOMPARE(shownRows(panel), order(shown));
    }

    // The CQ field follows the range of the encoder the selection resolves
    // to, once detection has answered; before, it offers 1..100.
    void cqNarrowedToEncoderRange_data()
    {
        QTest::addColumn<QStringList>("working"); // detection's answer; "-" for none yet
        QTest::addColumn<QString>("encoder");
        QTest::addColumn<int>("typed");
        QTest::addColumn<int>("lo");
        QTest::addColumn<int>("hi");
        QTest::addColumn<int>("held");
        const QStringList withNvenc = {"svt_av1", "av1_nvenc", "hevc_x265"};
        // The ranges are nvenc 20..48, x265 16..38 and svt 16..55. A typed value outside is
        // clamped into the range, so 60 becomes 48 under nvenc.
        QTest::newRow("nvenc 20..48, 60 becomes 48") << withNvenc << "av1_nvenc" << 60 << 20 << 48 << 48;
        QTest::newRow("x265 16..38, 60 becomes 38") << withNvenc << "hevc_x265" << 60 << 16 << 38 << 38;
        QTest::newRow("svt 16..55, 5 becomes 16") << SOFTWARE_ONLY << "svt_av1" << 5 << 16 << 55 << 16;
        QTest::newRow("svt keeps a value inside") << SOFTWARE_ONLY << "svt_av1" << 41 << 16 << 55 << 41;
        // An empty detection answer still resolves auto to svt, so its range 16..55 applies and 90
        // becomes 55.
        QTest::newRow("auto with nothing usable is svt") << QStringList{} << "auto" << 90 << 16 << 55 << 55;
        // The "-" row skips populate_encoders, leaving the 1..100 range and the typed 90
        // untouched.
        QTest::newRow("before detection 1..100") << QStringList{"-"} << "auto" << 90 << 1 << 100 << 90;
    }
    void cqNarrowedToEncoderRange()
    {
        QFETCH(QStringList, working);
        QFETCH(QString, encoder);
        QFETCH(int, typed);
        QFETCH(int, lo);
        QFETCH(int, hi);
        QFETCH(int, held);
        AdvancedPanel panel;
        // Manual CQ and the typed value are set before the encoder list arrives, so narrowing must
        // act on a value the field already holds.
        panel.rateBox()->setCurrentIndex(1);
        panel.crfSpin()->setValue(typed);
        if (working != QStringList{"-"})
            panel.populate_encoders(working);
        select(panel.encoderBox(), encoder);
        QCOMPARE(panel.crfSpin()->spin()->minimum(), lo);
        QCOMPARE(panel.crfSpin()->spin()->maximum(), hi);
        QCOMPARE(panel.crfSpin()->value(), held);
        // apply_to writes the clamped value, not the typed one.
        QCOMPARE(applied(panel).value("manual_q").toInt(), held);
    }

    // Going from a narrow encoder to a wider one keeps the narrowed value:
    // the field never jumps back to what was typed earlier.
    void cqWidensWithoutJumping()
    {
        AdvancedPanel panel;
        panel.populate_encoders({"svt_av1", "av1_nvenc"});
        panel.crfSpin()->setValue(55);
        select(panel.encoderBox(), "av1_nvenc");
        // 55 is above nvenc's maximum of 48, so it is clamped on the switch.
        QCOMPARE(panel.crfSpin()->value(), 48);
        select(panel.encoderBox(), "svt_av1");
        QCOMPARE(panel.crfSpin()->spin()->maximum(), 55);
        // Back on svt the maximum widens to 55, but the value stays at the 48 it was clamped to.
        QCOMPARE(panel.crfSpin()->value(), 48);
    }

    // apply_to writes every field, by the rules shared with the command line.
    void applyTo_data()
    {
        QTest::addColumn<PanelChange>("change");
        QTest::addColumn<bool>("extraBefore");
        QTest::addColumn<QVariantMap>("expected");
        // Only the defaults row lists every field. The other rows list just the fields their
        // change touches, and applyTo compares only the keys listed.
        QTest::newRow("defaults") << PanelChange([](AdvancedPanel &) {}) << true
                                  << QVariantMap{{"advanced", true},
                                                 {"encoder_key", "auto"},
                                                 {"rate_mode", "CRF"},
                                                 {"manual_q", 30},
                                                 {"video_bitrate_kbps", 4000},
                                                 {"two_pass", false},
                                                 {"effort", "auto"},
                                                 {"extra_effort", false},
                                                 {"pix_fmt_10bit", false},
                                                 {"keyint_seconds", 8},
                                                 {"max_height", 0},
                                                 {"container", "mp4"},
                                                 {"audio_mode", "auto"},
                                                 {"audio_codec", "aac"},
                                                 {"audio_bitrate_kbps", 128}};
        // Effort indices 0..4 are auto, fast, balanced, high and max. Only high and max set
        // extra_effort, and the seeded value is overwritten either way.
        QTest::newRow("maximum effort, simple box unticked")
            << PanelChange([](AdvancedPanel &p) { p.effortBox()->setCurrentIndex(4); }) << false
            << QVariantMap{{"effort", "max"}, {"extra_effort", true}};
        QTest::newRow("high effort") << PanelChange([](AdvancedPanel &p) { p.effortBox()->setCurrentIndex(3); })
                                     << false << QVariantMap{{"effort", "high"}, {"extra_effort", true}};
        QTest::newRow("balanced effort, simple box ticked")
            << PanelChange([](AdvancedPanel &p) { p.effortBox()->setCurrentIndex(2); }) << true
            << QVariantMap{{"effort", "balanced"}, {"extra_effort", false}};
        QTest::newRow("fast effort") << PanelChange([](AdvancedPanel &p) { p.effortBox()->setCurrentIndex(1); })
                                     << false << QVariantMap{{"effort", "fast"}, {"extra_effort", false}};
        // two_pass is written false under manual CQ even when ticked; only the bitrate modes keep
        // it.
        QTest::newRow("2-pass ticked, manual cq") << PanelChange([](AdvancedPanel &p) {
            p.rateBox()->setCurrentIndex(1);
            p.crfSpin()->setValue(28);
            p.twoPassBox()->setChecked(true);
        }) << false << QVariantMap{{"rate_mode", "CRF_MANUAL"}, {"manual_q", 28}, {"two_pass", false}};
        QTest::newRow("vbr, 2-pass") << PanelChange([](AdvancedPanel &p) {
            p.rateBox()->setCurrentIndex(2);
            p.bitrateSpin()->setValue(2500);
            p.twoPassBox()->setChecked(true);
        }) << false << QVariantMap{{"rate_mode", "VBR"}, {"video_bitrate_kbps", 2500}, {"two_pass", true}};
        // Switching to CBR keeps manual_q at 35, so the CQ value survives a change of mode.
        QTest::newRow("cbr keeps the cq value")
            << PanelChange([](AdvancedPanel &p) {
                   p.crfSpin()->setValue(35);
                   p.rateBox()->setCurrentIndex(3);
                   p.bitrateSpin()->setValue(900);
               })
            << false
            << QVariantMap{{"rate_mode", "CBR"}, {"manual_q", 35}, {"video_bitrate_kbps", 900}, {"two_pass", false}};
        QTest::newRow("picture") << PanelChange([](AdvancedPanel &p) {
            p.tenBitBox()->setChecked(true);
            p.keyintSpin()->setValue(4);
            select(p.resolutionBox(), 1080);
            p.containerBox()->setCurrentIndex(1);
        }) << false
                                 << QVariantMap{{"pix_fmt_10bit", true},
                                                {"keyint_seconds", 4},
                                                {"max_height", 1080},
                                                {"container", "mkv"}};
        QTest::newRow("webm, 360p") << PanelChange([](AdvancedPanel &p) {
            select(p.resolutionBox(), 360);
            p.containerBox()->setCurrentIndex(2);
        }) << false << QVariantMap{{"max_height", 360}, {"container", "webm"}};
        QTest::newRow("copy audio") << PanelChange([](AdvancedPanel &p) { p.audioModeBox()->setCurrentIndex(1); })
                                    << false << QVariantMap{{"audio_mode", "copy"}};
        QTest::newRow("custom audio") << PanelChange([](AdvancedPanel &p) {
            p.audioModeBox()->setCurrentIndex(2);
            p.audioCodecBox()->setCurrentIndex(1);
            select(p.audioBitrateBox(), 96);
        }) << false << QVariantMap{{"audio_mode", "encode"}, {"audio_codec", "libopus"}, {"audio_bitrate_kbps", 96}};
        // x265's range caps the typed 60 at 38, and apply_to writes the capped value.
        QTest::newRow("chosen encoder, cq above its range") << PanelChange([](AdvancedPanel &p) {
            p.populate_encoders(SOFTWARE_ONLY);
            select(p.encoderBox(), "hevc_x265");
            p.rateBox()->setCurrentIndex(1);
            p.crfSpin()->setValue(60);
        }) << false << QVariantMap{{"encoder_key", "hevc_x265"}, {"rate_mode", "CRF_MANUAL"}, {"manual_q", 38}};
    }
    void applyTo()
    {
        QFETCH(PanelChange, change);
        QFETCH(bool, extraBefore);
        QFETCH(QVariantMap, expected);
        AdvancedPanel panel;
        change(panel);
        const QVariantMap actual = applied(panel, extraBefore);
        for (auto it = expected.cbegin(); it != expected.cend(); ++it)
            QCOMPARE(actual.value(it.key()), it.value());
    }

    // The first showing starts detection on another thread: Auto is chosen
    // from the start, "Checking hardware…" passes by beside the list while
    // the trial encodes run, then the list offers every encoder, the
    // unusable ones disabled.
    void encoderListFromDetection_data()
    {
        // In the failing row the listing exits 1, so nothing is usable even though libsvtav1 would
        // pass a trial encode.
        QTest::addColumn<QStringList>("ffmpegNames");
        QTest::addColumn<bool>("listingFails");
        QTest::addColumn<QStringList>("usable");
        QTest::newRow("software encoders only") << QStringList{"libsvtav1", "libx265"} << false << SOFTWARE_ONLY;
        QTest::newRow("one hardware encoder")
            << QStringList{"libsvtav1", "hevc_nvenc"} << false << QStringList{"svt_av1", "hevc_nvenc"};
        QTest::newRow("failing detection") << QStringList{"libsvtav1"} << true << QStringList{};
    }
    void encoderListFromDetection()
    {
        QFETCH(QStringList, ffmpegNames);
        QFETCH(bool, listingFails);
        QFETCH(QStringList, usable);
        testkit::FakeTools fake;
        codecs::forget_detection();
        // Detection is cleared before the run and again on leaving, so this row neither reuses an
        // earlier answer nor leaves its own for later tests.
        const auto forgetFakeAnswer = qScopeGuard([] { codecs::forget_detection(); });
        fake.setScript(QStringLiteral("ffmpeg"), detectionScript(ffmpegNames, listingFails));

        AdvancedPanel panel;
        // Building the panel starts no detection; only showing it does.
        QVERIFY(!panel.detection_started());
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QVERIFY(panel.detection_started());
        // Still waiting for the listing: the window was not held up.
        auto *box = panel.encoderBox();
        // The script is still waiting for the go file, so the list holds only Auto and stays
        // disabled while the note is shown.
        QVERIFY(!box->isEnabled());
        QCOMPARE(box->count(), 1);
        QCOMPARE(box->currentText(), QStringLiteral("Auto (recommended)"));
        QVERIFY(panel.checkingNote()->isVisible());
        QCOMPARE(panel.checkingNote()->text(), QStringLiteral("Checking hardware…"));
        QCOMPARE(applied(panel).value("encoder_key").toString(), QStringLiteral("auto"));

        // Creating the go file lets the listing answer. The wait below allows 20 seconds, in line
        // with the script's polling.
        QFile go(fake.stateDir() + QStringLiteral("/go"));
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
        QTRY_VERIFY_WITH_TIMEOUT(box->isEnabled(), 20000);
        QVERIFY(panel.detection_answered());
        QVERIFY(!panel.checkingNote()->isVisible());

        // One Auto entry is followed by every encoder in DISPLAY_ORDER, in that order. Unusable
        // ones keep their place, with a suffix and disabled.
        QCOMPARE(box->count(), 1 + advanced::DISPLAY_ORDER().size());
        QCOMPARE(box->currentIndex(), 0);
        QVERIFY(itemEnabled(box, 0));
        for (int i = 1; i < box->count(); ++i) {
            const QString key = box->itemData(i).toString();
            QCOMPARE(key, advanced::DISPLAY_ORDER().at(i - 1));
            const QString label = codecs::find_encoder(key)->label;
            if (usable.contains(key)) {
                QCOMPARE(box->itemText(i), label);
                QVERIFY2(itemEnabled(box, i), qPrintable(key));
            } else {
                QCOMPARE(box->itemText(i), label + QStringLiteral("  (not available on this machine)"));
                QVERIFY2(!itemEnabled(box, i), qPrintable(key));
            }
        }

        // The keyboard walks over the unusable encoders and stops at the last usable one.
        box->setFocus();
        // Pressing Down once per entry is enough to reach the end. Disabled entries are skipped,
        // so the selection ends on the last entry of usable, or stays on Auto when nothing is
        // usable.
        for (int i = 0; i < box->count(); ++i)
            QTest::keyClick(box, Qt::Key_Down);
        const QString last = usable.isEmpty() ? QStringLiteral("auto") : usable.last();
        QCOMPARE(box->currentData().toString(), last);

        // Showing the panel again starts nothing new.
        const qsizetype calls = fake.calls(QStringLiteral("ffmpeg")).size();
        panel.hide();
        panel.show();
        QCoreApplication::processEvents();
        QCOMPARE(fake.calls(QStringLiteral("ffmpeg")).size(), calls);
    }

    // Switching the language re-labels everything and changes no choice.
    void retranslateKeepsSelections()
    {
        AdvancedPanel panel;
        panel.populate_encoders(SOFTWARE_ONLY);
        select(panel.encoderBox(), "hevc_x265");
        panel.rateBox()->setCurrentIndex(2);
        panel.bitrateSpin()->setValue(3200);
        panel.twoPassBox()->setChecked(true);
        panel.effortBox()->setCurrentIndex(4);
        select(panel.resolutionBox(), 720);
        panel.containerBox()->setCurrentIndex(2);
        panel.audioModeBox()->setCurrentIndex(2);
        panel.audioCodecBox()->setCurrentIndex(3);
        select(panel.audioBitrateBox(), 192);
        // These snapshots are taken in English, to compare against after the switch.
        const QVariantMap before = applied(panel);
        const QStringList rowsBefore = shownRows(panel);
        const QMap<QString, QString> textsBefore = uitest::visibleTexts(&panel);
        const QString rateText = panel.rateBox()->currentText();

        // One spy per combo box. Retranslating must change no index, and any change would show up
        // as an emitted signal.
        QList<QSignalSpy *> spies;
        for (QComboBox *box : panel.findChildren<QComboBox *>())
            spies.append(new QSignalSpy(box, &QComboBox::currentIndexChanged));
        const auto freeSpies = qScopeGuard([&spies] { qDeleteAll(spies); });

        i18n::set_language(QStringLiteral("zh"));
        panel.retranslate();

        for (QSignalSpy *spy : std::as_const(spies))
            QCOMPARE(spy->count(), 0);
        QCOMPARE(applied(panel), before);
        QCOMPARE(shownRows(panel), rowsBefore);
        // Same index, different text: the rate entries were re-labelled.
        QVERIFY(panel.rateBox()->currentText() != rateText);
        QCOMPARE(panel.title(), QStringLiteral("高级设置"));
        QCOMPARE(panel.sectionHeadings().first()->text(), QStringLiteral("视频"));

        // Every label, caption and tool tip has its Chinese text.
        const QMap<QString, QString> textsAfter = uitest::visibleTexts(&panel);
        // The same set of keys with a different text under each means no visible text was left in
        // English.
        QCOMPARE(textsAfter.keys(), textsBefore.keys());
        for (auto it = textsBefore.cbegin(); it != textsBefore.cend(); ++it)
            QVERIFY2(textsAfter.value(it.key()) != it.value(), qPrintable(it.value()));

        // The unusable encoders are re-labelled in the new language.
        const int nvenc = panel.encoderBox()->findData(QStringLiteral("av1_nvenc"));
        // Builds the expected label the way the panel does: translate the suffix template and the
        // encoder label, then fill one into the other.
        QCOMPARE(panel.encoderBox()->itemText(nvenc),
                 widgets::fill(i18n::tr(QStringLiteral("{label}  (not available on this machine)")),
                               {{"label", i18n::tr(QStringLiteral("AV1 — NVIDIA hardware (fast)"))}}));
        QVERIFY(panel.encoderBox()->itemText(nvenc).contains(QStringLiteral("此设备不支持")));
        QVERIFY(!panel.encoderBox()->itemText(nvenc).contains(QStringLiteral("NVIDIA hardware")));
        QVERIFY(!itemEnabled(panel.encoderBox(), nvenc));
    }

    // Before detection answers, a language switch keeps the waiting list: it
    // must not offer every encoder as unusable.
    void retranslateWhileChecking()
    {
        // The list is never populated, so detection has not answered. Retranslating must keep the
        // single Auto entry and the waiting note, now in Chinese.
        AdvancedPanel panel;
        i18n::set_language(QStringLiteral("zh"));
        panel.retranslate();
        QCOMPARE(panel.encoderBox()->count(), 1);
        QCOMPARE(panel.encoderBox()->currentText(), QStringLiteral("自动（推荐）"));
        QCOMPARE(panel.checkingNote()->text(), QStringLiteral("正在检测硬件…"));
        QCOMPARE(applied(panel).value("encoder_key").toString(), QStringLiteral("auto"));
    }

    // "Reset settings" puts every control back, the encoder included.
    void resetRestoresDefaults()
    {
        // The defaults come from a fresh panel rather than being written out, so the test follows
        // the panel's own defaults.
        AdvancedPanel fresh;
        const QVariantMap defaults = applied(fresh);
        const QStringList defaultRows = shownRows(fresh);

        AdvancedPanel panel;
        panel.populate_encoders(SOFTWARE_ONLY);
        select(panel.encoderBox(), "hevc_x265");
        panel.rateBox()->setCurrentIndex(3);
        panel.crfSpin()->setValue(20);
        panel.bitrateSpin()->setValue(1200);
        panel.twoPassBox()->setChecked(true);
        panel.effortBox()->setCurrentIndex(1);
        panel.tenBitBox()->setChecked(true);
        panel.keyintSpin()->setValue(2);
        panel.resolutionBox()->setCurrentIndex(3);
        panel.containerBox()->setCurrentIndex(1);
        panel.audioModeBox()->setCurrentIndex(2);
        panel.audioCodecBox()->setCurrentIndex(2);
        panel.audioBitrateBox()->setCurrentIndex(5);
        // Guards the test: if the changes left everything at the defaults, the checks after the
        // reset would prove nothing.
        QVERIFY(applied(panel) != defaults);

        // The reset goes through a click, so the button's connection is exercised and not just a
        // method.
        QTest::mouseClick(panel.resetButton(), Qt::LeftButton);
        QCOMPARE(applied(panel), defaults);
        QCOMPARE(shownRows(panel), defaultRows);
        // Index 0 is Auto, which the encoder goes back to.
        QCOMPARE(panel.encoderBox()->currentIndex(), 0);
        QCOMPARE(panel.crfSpin()->value(), 30);
        // "auto" resolves to SVT-AV1 here, so its range applies again.
        QCOMPARE(panel.crfSpin()->spin()->maximum(), 55);
    }

    // The layout the window's style sheet expects.
    void headingsAndTips()
    {
        AdvancedPanel panel;
        // There are two headings, the video one first and the audio one second.
        QCOMPARE(panel.sectionHeadings().size(), 2);
        for (QLabel *heading : panel.sectionHeadings())
            QCOMPARE(heading->objectName(), QStringLiteral("SectionHeading"));
        QCOMPARE(panel.sectionHeadings().at(1)->text(), QStringLiteral("AUDIO"));
        // These rows, among them the encoder, CQ and effort rows, must each carry a tool tip on
        // their control.
        for (const char *row : {"encoder", "crf", "effort", "keyint", "resolution"})
            QVERIFY2(!panel.rowControl(QString::fromLatin1(row))->toolTip().isEmpty(), row);
        QCOMPARE(panel.keyintSpin()->spin()->suffix(), QStringLiteral(" s"));
        QCOMPARE(panel.bitrateSpin()->spin()->suffix(), QStringLiteral(" kbps"));
        // The default entry matches audio_bitrate_kbps 128 in applyTo's defaults row.
        QCOMPARE(panel.audioBitrateBox()->currentText(), QStringLiteral("128 kbps"));
        // Every list ignores the wheel, so scrolling the window never changes a choice.
        for (QComboBox *box : panel.findChildren<QComboBox *>())
            QVERIFY(qobject_cast<widgets::NoWheelComboBox *>(box));
    }
};

// A full QApplication rather than the GUI-less main, since these tests create, show and click
// widgets.
QTEST_MAIN(TestAdvancedPanel)
#include "tst_advanced.moc"
