/*
 * Qt Test cases for the quality slider section, its anchor rail and the target-size section, each
 * built fresh inside its test. The style is set once for the run, the light theme is applied
 * before every test and English is restored after each one, so a test that switches theme or
 * language cannot leak into the next. `grooveOf` asks the current style where the groove and
 * handle sit, so tests can turn a level into a pointer position and back. The tests then drive
 * real mouse, key, retranslate and theme events and check the value, the `valueChanged` signals,
 * the visible texts and the painted pixels.
 */
#include "duvudado/ui/widgets/quality_controls.h"

#include "duvudado/engine/quality.h"
#include "duvudado/ui/widgets/small_controls.h"

#include "ui_helpers.h"

#include <QAccessible>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QtTest>

using namespace duvudado;
using namespace duvudado::widgets;

namespace {

// Groove and handle rectangles of one slider, in the slider's own coordinates, as the style
// reports them.
struct Groove
{
    QRect groove;
    QRect handle;
};

// The option is filled from the slider's live orientation, range and position, so `subControlRect`
// answers for the slider as it is now shown and sized.
Groove grooveOf(QSlider *slider)
{
    QStyleOptionSlider opt;
    opt.initFrom(slider);
    opt.orientation = slider->orientation();
    opt.minimum = slider->minimum();
    opt.maximum = slider->maximum();
    opt.sliderPosition = slider->sliderPosition();
    opt.sliderValue = slider->value();
    opt.subControls = QStyle::SC_All;
    return {slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, slider),
            slider->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, slider)};
}

} // namespace

class TestQualityControls : public QObject
{
    Q_OBJECT

private slots:
    // Theme and language are reset around every test because several tests change them and later
    // tests compare exact texts and colours.
    void initTestCase() { uitest::useFusion(); }
    void init() { uitest::applyTheme(false); }
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // The slider runs from 1 to 10 with a page step of 1, and the label joins level name and
    // sentence with " — ".
    void startsAtTheDefaultLevelWithItsSentence()
    {
        QualitySection section;
        QCOMPARE(section.value(), quality::DEFAULT_SLIDER);
        QCOMPARE(section.slider()->minimum(), 1);
        QCOMPARE(section.slider()->maximum(), 10);
        QCOMPARE(section.slider()->pageStep(), 1);
        QCOMPARE(section.sentenceLabel()->text(),
                 quality::label(quality::DEFAULT_SLIDER) + QStringLiteral(" — ") + quality::sentence(quality::DEFAULT_SLIDER));
    }

    // Where a press lands on the groove decides the level at once.
    void pressPutsTheHandleThere_data()
    {
        // `fraction` is a share of the handle's travel span: 0 is the leftmost handle centre, 1
        // the rightmost. Values outside 0..1 check that presses beyond the ends clamp.
        QTest::addColumn<double>("fraction");
        QTest::addColumn<int>("level");
        QTest::newRow("far left") << -0.2 << 1;
        QTest::newRow("left end") << 0.0 << 1;
        // The level is 1 + fraction·9. At 0.5 that is 5.5, which goes to 6; at 3.4/9 it is 4.4,
        // which goes to 4.
        QTest::newRow("middle rounds half to even") << 0.5 << 6;
        QTest::newRow("just below a half") << 3.4 / 9 << 4;
        QTest::newRow("right end") << 1.0 << 10;
        QTest::newRow("far right") << 1.3 << 10;
    }
    void pressPutsTheHandleThere()
    {
        QFETCH(double, fraction);
        QFETCH(int, level);
        QualitySection section;
        section.resize(460, section.sizeHint().height());
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        QSlider *slider = section.slider();
        const Groove g = grooveOf(slider);
        // The handle centre can travel the groove width minus one handle width. Requiring more
        // than 100 px keeps each of the nine steps above 11 px, so rounding x to a whole pixel
        // cannot cross into another level.
        const double span = g.groove.width() - g.handle.width();
        QVERIFY(span > 100);
        // Pointer x for the fraction: the groove's left edge plus half a handle, plus that share
        // of the span.
        const double x = g.groove.left() + g.handle.width() / 2.0 + fraction * span;
        // The section's own pixel-to-level mapping is checked before any input is sent.
        QCOMPARE(section.slider()->valueAt(QPointF(x, slider->height() / 2.0)), level);

        QSignalSpy changed(&section, &QualitySection::valueChanged);
        // Fractions like -0.2 or 1.3 can put x outside the widget. It is clamped into [0, width-1]
        // so the press still lands on the slider, and the expected value is taken again from the
        // clamped x.
        const int clampedX = std::clamp(static_cast<int>(std::lround(x)), 0, slider->width() - 1);
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(clampedX, slider->height() / 2));
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(clampedX, slider->height() / 2));
        QCOMPARE(section.value(), section.slider()->valueAt(QPointF(clampedX, slider->height() / 2.0)));
        // A press that lands on the default level changes nothing, so a signal is only expected
        // when the value moved.
        if (section.value() != quality::DEFAULT_SLIDER) {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).toInt(), section.value());
        }
        QCOMPARE(section.sentenceLabel()->text(),
                 quality::label(section.value()) + QStringLiteral(" — ") + quality::sentence(section.value()));
    }

    void dragWhileHeldFollowsThePointer()
    {
        QualitySection section;
        section.resize(460, section.sizeHint().height());
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        QSlider *slider = section.slider();
        const Groove g = grooveOf(slider);
        // The inverse of the press mapping: level 1 sits at the span's start, level 10 at its end,
        // truncated to a whole pixel.
        const auto xFor = [&](int level) {
            return static_cast<int>(g.groove.left() + g.handle.width() / 2.0
                                    + (level - 1) / 9.0 * (g.groove.width() - g.handle.width()));
        };
        const int y = slider->height() / 2;
        QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(xFor(2), y));
        QCOMPARE(section.value(), 2);
        QVERIFY(slider->isSliderDown());
        // Built by hand so the move carries the held left button in its buttons state. That is
        // what marks it as a drag rather than a hover.
        QMouseEvent move(QEvent::MouseMove, QPointF(xFor(7), y), slider->mapToGlobal(QPointF(xFor(7), y)),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &move);
        QCOMPARE(section.value(), 7);
        QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(xFor(7), y));
        QVERIFY(!slider->isSliderDown());
        // After the release a move changes nothing.
        QMouseEvent after(QEvent::MouseMove, QPointF(xFor(3), y), slider->mapToGlobal(QPointF(xFor(3), y)),
                          Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(slider, &after);
        QCOMPARE(section.value(), 7);
    }

    void arrowKeysMoveTheSlider()
    {
        QualitySection section;
        section.show();
        QVERIFY(QTest::qWaitForWindowExposed(&section));
        // Tab focus must be allowed, or keyboard users could never reach the slider.
        QVERIFY(section.slider()->focusPolicy() & Qt::TabFocus);
        section.slider()->setFocus(Qt::TabFocusReason);
        QSignalSpy changed(&section, &QualitySection::valueChanged);
        // From the default level one Left step gives 7. PageUp adds one page step of 1, End jumps
        // to 10, and Right at 10 does nothing, so four keys give three signals.
        QTest::keyClick(section.slider(), Qt::Key_Left);
        QCOMPARE(section.value(), 7);
        QTest::keyClick(section.slider(), Qt::Key_PageUp);
        QCOMPARE(section.value(), 8);
        QTest::keyClick(section.slider(), Qt::Key_End);
        QCOMPARE(section.value(), 10);
        QTest::keyClick(section.slider(), Qt::Key_Right);
        QCOMPARE(section.value(), 10);
        QCOMPARE(changed.count(), 3);
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(section.slider());
        // The accessible name joins the section title and its question, and the accessible value
        // follows the slider.
        QCOMPARE(acc->text(QAccessible::Name), QStringLiteral("Output quality: How should your videos look?"));
        QCOMPARE(acc->valueInterface()->currentValue().toInt(), 10);
        // The focused handle wears a ring.
        const QImage focused = uitest::image(section.slider());
        // The same slider is grabbed with and without focus; any pixel difference shows the focus
        // ring is drawn.
        section.slider()->clearFocus();
        QVERIFY(focused != uitest::image(section.slider()));
    }

    void retranslateSaysTheSentenceAgain()
    {
        QualitySection section;
        // The value is set before the spy so that only `retranslate` is counted. It must re-emit
        // the current value once.
        section.setValue(3);
        const QMap<QString, QString> before = uitest::visibleTexts(&section);
        QSignalSpy changed(&section, &QualitySection::valueChanged);
        i18n::set_language(QStringLiteral("zh"));
        section.retranslate();
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 3);
        QCOMPARE(section.sentenceLabel()->text(),
                 i18n::tr(quality::label(3)) + QStringLiteral(" — ") + i18n::tr(quality::sentence(3)));
        const QMap<QString, QString> after = uitest::visibleTexts(&section);
        // Same keys means no widget appeared or vanished. Every text except the "?" glyph must
        // then read differently in Chinese.
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value() == QLatin1String("?"))
                continue;
            QVERIFY2(after.value(it.key()) != it.value(), qPrintable(it.key()));
        }
        QCOMPARE(section.infoButton()->title(), i18n::tr(QStringLiteral("About Output quality")));
        QVERIFY(section.infoButton()->body() != QualitySection::helpText());
        // Each named anchor level must have a translation, not fall back to its English source.
        for (int level : {1, 3, 5, 8, 10})
            QVERIFY(i18n::tr(AnchorRail::anchorSource(level)) != AnchorRail::anchorSource(level));
    }

    // Anchor words stay at least 3 px inside both edges.
    void anchorWordsStayInside_data()
    {
        // `left` is the x of a word box of width `box` on a rail of width `width`. The box is
        // centred on its level unless that would put it closer than 3 px to an edge.
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("box");
        QTest::addColumn<int>("left");
        // Centring on level 1 would start left of 3 px, so the box is pushed to 3. Level 10 is
        // pushed to 200 - 60 - 3 = 137.
        QTest::newRow("level 1 pushed in") << 1 << 200 << 60 << 3;
        QTest::newRow("level 10 pushed in") << 10 << 200 << 60 << 200 - 60 - 3;
        // On a 460 px rail the level centres are at 14 + 432·(level-1)/9. Level 5 is at 206, so a
        // 40 px box starts at 186; level 8 is at 350, so an 80 px box starts at 310.
        QTest::newRow("level 5 centred") << 5 << 460 << 40 << static_cast<int>(14 + 432.0 * 4 / 9 - 20);
        QTest::newRow("level 8 centred") << 8 << 460 << 80 << static_cast<int>(14 + 432.0 * 7 / 9 - 40);
    }
    void anchorWordsStayInside()
    {
        QFETCH(int, level);
        QFETCH(int, width);
        QFETCH(int, box);
        QFETCH(int, left);
        QCOMPARE(AnchorRail::labelLeft(level, width, box), left);
    }

    void railRepaintsInTheOtherTheme()
    {
        AnchorRail rail;
        // The rail needs at least 34 px of height to hold the marks and their words.
        rail.resize(460, rail.minimumSizeHint().height());
        QVERIFY(rail.minimumSizeHint().height() >= 34);
        // Counts pixels within a tolerance of 8 of the given accent colour in a fresh grab of the
        // rail.
        const auto accentPixels = [&rail](const QString &hex) {
            const QImage img = uitest::image(&rail);
            int n = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    n += uitest::near(img.pixelColor(x, y), QColor(hex), 8) ? 1 : 0;
            return n;
        };
        QVERIFY(accentPixels(theme::LIGHT.ACCENT) > 10);
        uitest::applyTheme(true);
        // After the dark theme is applied no light-accent pixel may remain, which proves the rail
        // repaints with the current theme's colours.
        QCOMPARE(accentPixels(theme::LIGHT.ACCENT), 0);
        QVERIFY(accentPixels(theme::DARK.ACCENT) > 10);
    }

    void targetBytes_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<qint64>("bytes");
        // Units are binary: 100 MB is 100·1024² = 104857600 and 2 GB is 2·1024³ = 2147483648.
        QTest::newRow("100 MB") << 100.0 << "MB" << Q_INT64_C(104857600);
        QTest::newRow("2 GB") << 2.0 << "GB" << Q_INT64_C(2147483648);
        QTest::newRow("1 MB minimum") << 1.0 << "MB" << Q_INT64_C(1048576);
        // 999999·1024³ = 1073740750258176 needs 64 bits. A 0 MB entry is raised to the 1 MB floor.
        QTest::newRow("999999 GB beyond 32 bits") << 999999.0 << "GB" << Q_INT64_C(1073740750258176);
        QTest::newRow("below the range clamps") << 0.0 << "MB" << Q_INT64_C(1048576);
    }
    void targetBytes()
    {
        QFETCH(double, value);
        QFETCH(QString, unit);
        QFETCH(qint64, bytes);
        SizeTargetSection section;
        // The section starts at 100 MB before the row's value and unit are applied.
        QCOMPARE(section.target_bytes(), Q_INT64_C(104857600)); // 100 MB at start
        section.sizeField()->setValue(value);
        section.unitBox()->setCurrentIndex(section.unitBox()->findText(unit));
        QCOMPARE(section.target_bytes(), bytes);
        QVERIFY(!section.smallest_possible());
    }

    void smallestPossibleGreysTheSizeAndSwitchesTheHelp()
    {
        SizeTargetSection section;
        QCOMPARE(section.currentHelp(), SizeTargetSection::normalHelpText());
        section.smallestBox()->setChecked(true);
        QVERIFY(section.smallest_possible());
        // Ticking "smallest possible" disables the size field and the unit box and swaps the help
        // text.
        QVERIFY(!section.sizeField()->isEnabled());
        QVERIFY(!section.unitBox()->isEnabled());
        QCOMPARE(section.currentHelp(), SizeTargetSection::smallestHelpText());

        // The box opens without holding up the click.
        QString shown;
        section.infoButton()->click();
        // The click returns while the box is still open, so the box is found as the active modal
        // widget, read and accepted. If no box shows, `shown` stays empty and the comparison
        // fails.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            shown = box->windowTitle() + QLatin1Char('|') + box->text();
            box->accept();
        }
        QCOMPARE(shown, QStringLiteral("About the target size|") + SizeTargetSection::smallestHelpText());

        // Unticking gives the size field and the unit box back.
        section.smallestBox()->setChecked(false);
        QVERIFY(section.sizeField()->isEnabled());
        QVERIFY(section.unitBox()->isEnabled());
    }

    void sizeSectionRetranslates()
    {
        SizeTargetSection section;
        const QMap<QString, QString> before = uitest::visibleTexts(&section);
        i18n::set_language(QStringLiteral("zh"));
        // As with the quality section, every visible text except "?" must change, and no widget
        // may appear or vanish.
        section.retranslate();
        const QMap<QString, QString> after = uitest::visibleTexts(&section);
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            if (it.value() == QLatin1String("?"))
                continue;
            QVERIFY2(after.value(it.key()) != it.value(), qPrintable(it.key()));
        }
        section.smallestBox()->setChecked(true);
        // The help chosen after the language switch is the translated smallest-size text, and both
        // help texts have their own translations.
        QCOMPARE(section.currentHelp(), i18n::tr(SizeTargetSection::smallestHelpText()));
        QVERIFY(section.currentHelp() != SizeTargetSection::smallestHelpText());
        QVERIFY(i18n::tr(SizeTargetSection::normalHelpText()) != SizeTargetSection::normalHelpText());
        // Units are symbols in every language.
        QCOMPARE(section.unitBox()->itemText(1), QStringLiteral("GB"));
    }
};

QTEST_MAIN(TestQualityControls)
#include "tst_quality_controls.moc"
