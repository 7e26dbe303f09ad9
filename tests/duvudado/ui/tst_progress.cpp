/*
 * Tests the progress widgets: GlonchProgressBar's target and eased display value, the
 * glonch_shapes geometry, the Spinner's fixed signs, and ProgressPanel's running, paused and
 * stopping states. settle drives the bar by calling tick directly, so the tests need no timers.
 * init applies the light theme before each test, and cleanup returns to English, because the
 * retranslation test switches to Chinese. Panel tests follow one order: start_spinner and
 * set_phase while running, then set_paused toggles a paused look. set_stopping freezes everything
 * until reset.
 */
#include "duvudado/ui/widgets/progress.h"

#include "ui_helpers.h"

#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

#include <cmath>

using namespace duvudado;
using namespace duvudado::widgets;

namespace {

// With 12 % of the gap closed per tick, 200 ticks leave 0.88^200 (about 8e-12) of it, and the bar
// then snaps, so shown() equals target() exactly.
void settle(GlonchProgressBar *bar)
{
    for (int i = 0; i < 200; ++i)
        bar->tick();
}

} // namespace

class TestProgress : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { uitest::useFusion(); }
    void init() { uitest::applyTheme(false); }
    // Restores English after tests that switch language, so no later test sees Chinese texts.
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // The analyze target never goes back; the glonch target follows; both clamp.
    void barFractions_data()
    {
        // Each row feeds set_fraction a sequence and names the expected target. For "analyze below
        // zero keeps", -0.2 clamps to 0, which is below the 0.4 already kept, so the target stays
        // 0.4.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QList<double>>("fractions");
        QTest::addColumn<double>("target");
        QTest::newRow("analyze keeps the larger") << "analyze" << QList<double>{0.5, 0.3} << 0.5;
        QTest::newRow("glonch goes back") << "glonch" << QList<double>{0.5, 0.3} << 0.3;
        QTest::newRow("above one clamps") << "glonch" << QList<double>{1.7} << 1.0;
        QTest::newRow("below zero clamps") << "glonch" << QList<double>{0.4, -0.2} << 0.0;
        QTest::newRow("analyze below zero keeps") << "analyze" << QList<double>{0.4, -0.2} << 0.4;
    }
    void barFractions()
    {
        QFETCH(QString, mode);
        QFETCH(QList<double>, fractions);
        QFETCH(double, target);
        GlonchProgressBar bar;
        bar.set_mode(mode);
        // Starting indeterminate proves that set_fraction leaves that state.
        bar.set_indeterminate();
        for (double f : fractions)
            bar.set_fraction(f);
        QVERIFY(!bar.is_indeterminate());
        // target() moves at once; shown() only catches up after settle.
        QCOMPARE(bar.target(), target);
        settle(&bar);
        QCOMPARE(bar.shown(), target);
        // An unknown mode is ignored and the previous one stays.
        bar.set_mode(QStringLiteral("sideways"));
        QCOMPARE(bar.mode(), mode);
    }

    // The shown fraction closes 12 % of the distance per tick, then snaps.
    void easing()
    {
        GlonchProgressBar bar;
        bar.set_fraction(1.0);
        bar.tick();
        // From 0 toward 1 the first tick gives 0 + 0.12 × 1 = 0.12. The second gives 0.12 + 0.12 ×
        // 0.88 = 0.2256, checked with a tolerance for floating point.
        QCOMPARE(bar.shown(), 0.12);
        bar.tick();
        QVERIFY(std::abs(bar.shown() - (0.12 + 0.12 * 0.88)) < 1e-12);
        settle(&bar);
        QCOMPARE(bar.shown(), 1.0);
    }

    // A 120 px bar at fraction 1: a 22 px block with the jaws open, 17.6 px
    // (drawn 17) at the deepest point of the press.
    void glonchShapes_data()
    {
        // A press phase of 3π/2 is the jaws fully open and π/2 the deepest press, as the row names
        // say; blockWidth is the drawn width.
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("fraction");
        QTest::addColumn<double>("pressPhase");
        QTest::addColumn<double>("blockWidth");
        QTest::newRow("done, jaws open") << 120 << 1.0 << 3 * M_PI / 2 << 22.0;
        QTest::newRow("done, pressed") << 120 << 1.0 << M_PI / 2 << 17.0;
        QTest::newRow("start, jaws open") << 120 << 0.0 << 3 * M_PI / 2 << 116.0;
        QTest::newRow("start, pressed") << 120 << 0.0 << M_PI / 2 << 104.0;
        QTest::newRow("half way, open") << 400 << 0.5 << 3 * M_PI / 2 << 222.0;
    }
    void glonchShapes()
    {
        QFETCH(int, width);
        QFETCH(double, fraction);
        QFETCH(double, pressPhase);
        QFETCH(double, blockWidth);
        // Bar height 22 with the block at top 2 and height 18 leaves a 2 px margin above and
        // below.
        const GlonchShapes s = glonch_shapes(width, 22, fraction, pressPhase);
        QCOMPARE(s.block.width(), blockWidth);
        QCOMPARE(s.block.top(), 2.0);
        QCOMPARE(s.block.height(), 18.0);
        // Centred, with the plates 2 px off the block and the rods out to the margin.
        QVERIFY(std::abs((s.block.left() + s.block.right()) / 2 - width / 2.0) <= 1.0);
        QCOMPARE(s.leftPlate.width(), 7.0);
        QCOMPARE(s.leftPlate.right(), s.block.left() - 2);
        QCOMPARE(s.rightPlate.left(), s.block.right() + 2);
        // The rods are checked only when non-empty, since a wide block can leave them no room.
        if (!s.leftRod.isEmpty()) {
            QCOMPARE(s.leftRod.left(), 2.0);
            QCOMPARE(s.leftRod.right(), s.leftPlate.left());
            QCOMPARE(s.leftRod.height(), 3.0);
        }
        if (!s.rightRod.isEmpty())
            QCOMPARE(s.rightRod.right(), width - 2.0);
    }

    void barRepaintsInTheOtherTheme()
    {
        GlonchProgressBar bar;
        bar.resize(200, 22);
        bar.set_mode(QStringLiteral("analyze"));
        bar.set_fraction(0.2);
        settle(&bar);
        // The track point sits near the left edge, outside a 0.2 fill that grows from the centre;
        // the centre point falls inside that fill.
        const QPoint track(5, 11);
        const QPoint centre(100, 4);
        QImage img = uitest::image(&bar);
        QVERIFY(uitest::near(img.pixelColor(track), QColor(theme::LIGHT.BORDER)));
        // The accent check allows a wider tolerance than the border check.
        QVERIFY(uitest::near(img.pixelColor(centre), QColor(theme::LIGHT.ACCENT), 40));
        // Switching to the dark theme must repaint the same bar with the new colours without
        // creating it again.
        uitest::applyTheme(true);
        img = uitest::image(&bar);
        QVERIFY(uitest::near(img.pixelColor(track), QColor(theme::DARK.BORDER)));
        QVERIFY(uitest::near(img.pixelColor(centre), QColor(theme::DARK.ACCENT), 40));
    }

    // Each new file starts from a small centre fill, not the last file's extent.
    void analyzeLookStartsSmallForEachFile()
    {
        ProgressPanel panel;
        GlonchProgressBar *bar = panel.bar();
        bar->resize(300, 22);
        // begin_analyze resets the peak to 0 and makes the bar indeterminate.
        panel.begin_analyze();
        panel.set_progress(0.9, QString(), QString());
        settle(bar);
        QCOMPARE(bar->analyze_peak(), 0.9);
        panel.begin_analyze();
        QCOMPARE(bar->analyze_peak(), 0.0);
        QVERIFY(bar->is_indeterminate());
        // Painting is what sets the idle peak, so the frame must be rendered before the check.
        uitest::image(bar); // the first idle frame sets a small peak
        QVERIFY(bar->analyze_peak() > 0.09 && bar->analyze_peak() < 0.19);
        // 0.05 is below the idle fill of roughly 0.1 to 0.19, so the peak must not drop to it.
        panel.set_progress(0.05, QString(), QString());
        settle(bar);
        uitest::image(bar);
        // Real progress below the idle fill does not shrink it.
        QVERIFY(bar->analyze_peak() > 0.09);
        QCOMPARE(bar->mode(), QStringLiteral("analyze"));
    }

    void progressTexts()
    {
        ProgressPanel panel;
        panel.set_progress(0.3, QStringLiteral("About 3 minutes left"), QStringLiteral("New size so far: ~5 MB (was 9 MB)"));
        QCOMPARE(panel.etaLabel()->text(), QStringLiteral("About 3 minutes left"));
        QCOMPARE(panel.sizeLabel()->text(), QStringLiteral("New size so far: ~5 MB (was 9 MB)"));
        // A negative fraction turns the bar indeterminate and clears the ETA, but keeps the size
        // text until clear_size.
        panel.set_progress(-1.0, QString(), QString());
        QVERIFY(panel.bar()->is_indeterminate());
        QCOMPARE(panel.etaLabel()->text(), QString());
        QCOMPARE(panel.sizeLabel()->text(), QStringLiteral("New size so far: ~5 MB (was 9 MB)"));
        panel.clear_size();
        QCOMPARE(panel.sizeLabel()->text(), QString());
    }

    void pauseAndResumeRestoreThePhase()
    {
        ProgressPanel panel;
        // The panel must be shown, since animations run only while it is visible.
        panel.set_pause_supported(true);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.reset();
        panel.start_spinner();
        panel.set_spinner_mode(QStringLiteral("glonch"));
        panel.begin_glonch();
        panel.set_phase(QStringLiteral("Glonching “a.mp4”…"));
        QVERIFY(panel.spinner()->is_animating());
        QVERIFY(panel.bar()->is_animating());

        // Pausing three times must act like pausing once.
        for (int i = 0; i < 3; ++i)
            panel.set_paused(true);
        QVERIFY(panel.is_paused());
        QCOMPARE(panel.phaseLabel()->text(), ProgressPanel::pausedPhaseSource());
        QCOMPARE(panel.pauseButton()->text(), QStringLiteral("Resume"));
        QCOMPARE(panel.spinner()->mode(), QStringLiteral("paused"));
        QVERIFY(panel.spinner()->isVisible());
        QVERIFY(!panel.spinner()->is_animating());
        QVERIFY(panel.bar()->is_frozen());
        QVERIFY(!panel.bar()->is_animating());

        // A phase that arrives while paused waits for the resume.
        panel.set_phase(QStringLiteral("Finishing up…"));
        QCOMPARE(panel.phaseLabel()->text(), ProgressPanel::pausedPhaseSource());

        // Resuming shows the phase that arrived while paused and brings back the glonch spinner.
        panel.set_paused(false);
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Finishing up…"));
        QCOMPARE(panel.pauseButton()->text(), QStringLiteral("Pause"));
        QCOMPARE(panel.spinner()->mode(), QStringLiteral("glonch"));
        QVERIFY(panel.spinner()->is_animating());
        QVERIFY(panel.bar()->is_animating());
    }

    void resumeWithoutARememberedPhase()
    {
        ProgressPanel panel;
        // With an empty remembered phase, resuming falls back to the default phase text and the
        // search spinner.
        panel.set_phase(QString());
        panel.set_paused(true);
        panel.set_paused(false);
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Glonching…"));
        QCOMPARE(panel.spinner()->mode(), QStringLiteral("search"));
    }

    void stoppingIgnoresUpdatesUntilReset()
    {
        ProgressPanel panel;
        panel.set_pause_supported(true);
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        panel.start_spinner();
        panel.set_phase(QStringLiteral("Glonching your video…"));
        panel.set_progress(0.4, QStringLiteral("soon"), QStringLiteral("5 MB"));
        // Stopping disables both buttons and swaps the spinner for a static stop sign.
        panel.set_stopping();
        QVERIFY(panel.is_stopping());
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Stopping…"));
        QVERIFY(!panel.pauseButton()->isEnabled());
        QVERIFY(!panel.stopButton()->isEnabled());
        QCOMPARE(panel.spinner()->mode(), QStringLiteral("stopping"));
        QVERIFY(!panel.spinner()->is_animating());

        // Every update from here until reset is ignored, as the checks below confirm.
        panel.set_progress(0.9, QStringLiteral("later"), QStringLiteral("9 MB"));
        panel.set_phase(QStringLiteral("Finishing up…"));
        panel.begin_glonch();
        panel.begin_analyze();
        panel.set_spinner_mode(QStringLiteral("search"));
        // A pause arriving now keeps the stop sign and the text.
        panel.set_paused(true);
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Stopping…"));
        QCOMPARE(panel.etaLabel()->text(), QStringLiteral("soon"));
        QCOMPARE(panel.sizeLabel()->text(), QStringLiteral("5 MB"));
        // The target stays at 0.4 from before the stop, not the later 0.9.
        QCOMPARE(panel.bar()->target(), 0.4);
        QCOMPARE(panel.spinner()->mode(), QStringLiteral("stopping"));

        // reset ends the stopping state, clears both labels, hides the spinner and brings back the
        // first phase text.
        panel.reset();
        QVERIFY(!panel.is_stopping());
        QVERIFY(!panel.is_paused());
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Getting ready…"));
        QVERIFY(panel.pauseButton()->isEnabled());
        QVERIFY(panel.stopButton()->isEnabled());
        QCOMPARE(panel.pauseButton()->text(), QStringLiteral("Pause"));
        QCOMPARE(panel.etaLabel()->text(), QString());
        QCOMPARE(panel.sizeLabel()->text(), QString());
        QVERIFY(!panel.spinner()->isVisible());
        // A fresh start always begins in search mode.
        panel.start_spinner();
        QCOMPARE(panel.spinner()->mode(), QStringLiteral("search"));
        QVERIFY(panel.spinner()->is_animating());
        panel.set_phase(QStringLiteral("Finishing up…"));
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Finishing up…"));
        panel.set_progress(0.2, QString(), QString());
        QCOMPARE(panel.bar()->target(), 0.2);
    }

    void buttonsReportByTheirSignals()
    {
        ProgressPanel panel;
        // isVisibleTo asks relative to the panel, which is never shown here; the pause button
        // stays hidden until pause is supported.
        QVERIFY(!panel.pauseButton()->isVisibleTo(&panel));
        panel.set_pause_supported(true);
        QVERIFY(panel.pauseButton()->isVisibleTo(&panel));
        QCOMPARE(panel.objectName(), QStringLiteral("Card"));
        QCOMPARE(panel.stopButton()->objectName(), QStringLiteral("Danger"));
        QSignalSpy paused(&panel, &ProgressPanel::pauseClicked);
        QSignalSpy resumed(&panel, &ProgressPanel::resumeClicked);
        QSignalSpy stopped(&panel, &ProgressPanel::stopClicked);

        // The one button toggles: the first click emits pauseClicked and pauses, the second emits
        // resumeClicked and resumes.
        panel.pauseButton()->click();
        QCOMPARE(paused.count(), 1);
        QVERIFY(panel.is_paused());
        panel.pauseButton()->click();
        QCOMPARE(resumed.count(), 1);
        QVERIFY(!panel.is_paused());
        panel.stopButton()->click();
        QCOMPARE(stopped.count(), 1);
        // Stop only asks: the window decides and calls set_stopping().
        QVERIFY(!panel.is_stopping());
        QVERIFY(panel.stopButton()->isEnabled());
        // Each click emitted exactly one of the two signals.
        QCOMPARE(paused.count() + resumed.count(), 2);
    }

    // A hidden panel runs no timer; showing it again starts what was running.
    void animationsRunOnlyWhileVisible()
    {
        QWidget window;
        // The panel is a child, so hiding the window can be tested separately from hiding the
        // panel.
        auto *panel = new ProgressPanel(&window);
        panel->resize(400, 200);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        panel->start_spinner();
        QVERIFY(panel->bar()->is_animating());
        QVERIFY(panel->spinner()->is_animating());
        const double phase = panel->spinner()->phase();
        // The spinner's phase advances under its real timer; QTRY waits until it moves.
        QTRY_VERIFY(panel->spinner()->phase() != phase);

        panel->hide();
        QVERIFY(!panel->bar()->is_animating());
        QVERIFY(!panel->spinner()->is_animating());
        panel->show();
        QVERIFY(panel->bar()->is_animating());
        QVERIFY(panel->spinner()->is_animating());

        // Hiding the parent window stops the timers as well, though the panel itself was not
        // hidden.
        window.hide();
        QVERIFY(!panel->bar()->is_animating());
        QVERIFY(!panel->spinner()->is_animating());
        window.show();
        QVERIFY(panel->bar()->is_animating());

        // stop_spinner both stops and hides the spinner.
        panel->stop_spinner();
        QVERIFY(!panel->spinner()->is_animating());
        QVERIFY(!panel->spinner()->isVisible());
        // The static signs never animate.
        panel->spinner()->set_mode(QStringLiteral("paused"));
        panel->spinner()->start();
        QVERIFY(panel->spinner()->isVisible());
        QVERIFY(!panel->spinner()->is_animating());
    }

    void spinnerSignsUseTheirFixedColours_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<QString>("colour");
        // Each row names a spinner mode, a pixel in the 22 × 22 square and the colour expected
        // there. The gap pixel shows the root's styled background, which is why the root gets its
        // object name and WA_StyledBackground.
        QTest::newRow("stop sign") << "stopping" << QPoint(11, 4) << "#B4443C";
        QTest::newRow("stop bar") << "stopping" << QPoint(11, 11) << "#FFFFFF";
        QTest::newRow("pause bars") << "paused" << QPoint(7, 11) << "#D64545";
        QTest::newRow("pause gap") << "paused" << QPoint(10, 11) << "#FAF5EF";
    }
    void spinnerSignsUseTheirFixedColours()
    {
        QFETCH(QString, mode);
        QFETCH(QPoint, at);
        QFETCH(QString, colour);
        QWidget root;
        root.setObjectName(QStringLiteral("Root"));
        root.setAttribute(Qt::WA_StyledBackground);
        root.resize(22, 22);
        Spinner spinner(&root);
        spinner.set_mode(mode);
        // On failure, the message prints the colour actually found.
        QVERIFY2(uitest::near(uitest::image(&root).pixelColor(at), QColor(colour), 12),
                 qPrintable(uitest::image(&root).pixelColor(at).name()));
    }

    void retranslateEveryText()
    {
        ProgressPanel panel;
        panel.set_pause_supported(true);
        panel.set_paused(true);
        // The paused state is set up first so that the paused texts are among those checked.
        const QMap<QString, QString> before = uitest::visibleTexts(&panel);
        i18n::set_language(QStringLiteral("zh"));
        panel.retranslate();
        const QMap<QString, QString> after = uitest::visibleTexts(&panel);
        // At least four texts, so the loop below cannot pass on an almost empty map.
        QVERIFY(before.size() >= 4);
        for (auto it = before.cbegin(); it != before.cend(); ++it)
            QVERIFY2(after.value(it.key()) != it.value(), qPrintable(it.value()));
        QCOMPARE(panel.pauseButton()->text(), i18n::tr(QStringLiteral("Resume")));
        // Resuming in the new language still finds the paused text.
        panel.set_paused(false);
        QCOMPARE(panel.phaseLabel()->text(), i18n::tr(QStringLiteral("Getting ready…")));

        // The stop text must also follow a switch back to English.
        panel.set_stopping();
        i18n::set_language(QStringLiteral("en"));
        panel.retranslate();
        QCOMPARE(panel.phaseLabel()->text(), QStringLiteral("Stopping…"));
        // Idle again, the panel's own first line follows the language too.
        panel.reset();
        i18n::set_language(QStringLiteral("zh"));
        panel.retranslate();
        QCOMPARE(panel.phaseLabel()->text(), i18n::tr(QStringLiteral("Getting ready…")));
        QVERIFY(panel.phaseLabel()->text() != QStringLiteral("Getting ready…"));
    }

    void barTellsAScreenReaderItsProgress()
    {
        ProgressPanel panel;
        panel.set_phase(QStringLiteral("Glonching your video…"));
        panel.begin_glonch();
        panel.set_progress(0.25, QString(), QString());
        // The bar reports the progress-bar role, the current phase text as its name, and the
        // fraction as a percentage, so 0.25 reads as 25.
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(panel.bar());
        QVERIFY(acc);
        QCOMPARE(acc->role(), QAccessible::ProgressBar);
        QCOMPARE(acc->text(QAccessible::Name), QStringLiteral("Glonching your video…"));
        QVERIFY(acc->valueInterface());
        QCOMPARE(acc->valueInterface()->currentValue().toDouble(), 25.0);
    }
};

QTEST_MAIN(TestProgress)
#include "tst_progress.moc"
