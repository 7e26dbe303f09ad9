/*
 * Qt Test suite for the small controls. It checks that ensure_text_height only ever raises a
 * widget's minimum height, and that the stepper spin boxes enable and disable their arrow buttons
 * from value and range, repeat while held and pass focus to the number field. It also checks that
 * CheckBox paints its box from the active palette and works from the keyboard and through
 * accessibility, that NoWheelComboBox leaves wheel events unaccepted, and that InfoButton opens a
 * rich-text message box. init switches to the light theme before each test and cleanup resets the
 * language after it, so a test that switches theme or language leaves nothing behind.
 */
#include "duvudado/ui/widgets/small_controls.h"

#include "ui_helpers.h"

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QtTest>

using namespace duvudado;
using namespace duvudado::widgets;

class TestSmallControls : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { uitest::useFusion(); }
    // Runs before every test, so the dark rows of checkBoxPainting do not carry the dark theme
    // into the tests that follow.
    void init() { uitest::applyTheme(false); }
    // Runs after every test, even one whose checks failed and returned early, so the switch to
    // Chinese in infoButtonOpensItsExplanation never reaches another test.
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // With minimum 0, any font height plus the pad is larger, so the height is raised. With
    // minimum 200, one text line plus 6 stays below it, so 200 is kept.
    void ensureTextHeightOnlyRaises_data()
    {
        QTest::addColumn<int>("minimum");
        QTest::addColumn<int>("pad");
        QTest::addColumn<bool>("raised");
        QTest::newRow("low minimum is raised") << 0 << 6 << true;
        QTest::newRow("larger pad") << 0 << 20 << true;
        QTest::newRow("already taller stays") << 200 << 6 << false;
    }
    void ensureTextHeightOnlyRaises()
    {
        QFETCH(int, minimum);
        QFETCH(int, pad);
        QFETCH(bool, raised);
        QLabel label(QStringLiteral("Quality"));
        label.setMinimumHeight(minimum);
        ensure_text_height(&label, pad);
        // The expected height comes from the label's own font, so the check holds whatever font
        // the current theme gives.
        const int wanted = QFontMetrics(label.font()).height() + pad;
        QCOMPARE(label.minimumHeight(), raised ? wanted : minimum);
    }

    void stepperButtonsFollowValueAndRange()
    {
        StepperSpinBox stepper;
        stepper.setRange(0, 10);
        stepper.setValue(0);
        // At value 0 on a range starting at 0, only the up button may be enabled.
        QVERIFY(!stepper.downButton()->isEnabled());
        QVERIFY(stepper.upButton()->isEnabled());

        QSignalSpy changed(&stepper, &StepperSpinBox::valueChanged);
        // One click steps by the default single step of 1 and emits valueChanged exactly once,
        // carrying the new value.
        QTest::mouseClick(stepper.upButton(), Qt::LeftButton);
        QCOMPARE(stepper.value(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).toInt(), 1);
        QVERIFY(stepper.downButton()->isEnabled());

        // With a step of 5 from value 1, the first click gives 6 and the second gives 11, clamped
        // to the maximum 10. That leaves the up button disabled at the bound.
        stepper.setSingleStep(5);
        QTest::mouseClick(stepper.upButton(), Qt::LeftButton);
        QTest::mouseClick(stepper.upButton(), Qt::LeftButton);
        QCOMPARE(stepper.value(), 10);
        QVERIFY(!stepper.upButton()->isEnabled());

        // A new range that puts the value inside it again frees both ways.
        stepper.setRange(-5, 20);
        QVERIFY(stepper.downButton()->isEnabled());
        QVERIFY(stepper.upButton()->isEnabled());
        // Shrinking the range around the current value 10 disables each button in turn, so both
        // are off when minimum, maximum and value are equal.
        stepper.setMaximum(10);
        QVERIFY(!stepper.upButton()->isEnabled());
        stepper.setMinimum(10);
        QVERIFY(!stepper.downButton()->isEnabled());
    }

    void steppingTheFractionalField()
    {
        StepperDoubleSpinBox stepper;
        stepper.setDecimals(0);
        stepper.setRange(1, 999999);
        stepper.setSingleStep(10);
        // Stepping down by 10 from value 5 gives -5, which is clamped to the minimum 1 and emits
        // one change.
        stepper.setValue(5);
        QSignalSpy changed(&stepper, &StepperDoubleSpinBox::valueChanged);
        QTest::mouseClick(stepper.downButton(), Qt::LeftButton);
        QCOMPARE(stepper.value(), 1.0); // clamped at the minimum
        QCOMPARE(changed.count(), 1);
        QVERIFY(!stepper.downButton()->isEnabled());
        // The field keeps its own keyboard stepping.
        stepper.spin()->setFocus();
        // The inner field's own Up key gives 1 + 10 = 11. The down button re-enables, so the
        // buttons follow value changes that come from the field as well as from their own clicks.
        QTest::keyClick(stepper.spin(), Qt::Key_Up);
        QCOMPARE(stepper.value(), 11.0);
        QVERIFY(stepper.downButton()->isEnabled());
    }

    void disablingTheStepperKeepsABoundButtonDisabled()
    {
        StepperSpinBox stepper;
        stepper.setRange(0, 5);
        stepper.setValue(0);
        stepper.setToolTip(QStringLiteral("tip"));
        // Disabling the whole stepper also disables the inner field and both buttons.
        stepper.setEnabled(false);
        QVERIFY(!stepper.spin()->isEnabled());
        QVERIFY(!stepper.upButton()->isEnabled());
        // Re-enabling restores only the buttons the bounds allow, so down stays off because value
        // 0 equals the minimum.
        stepper.setEnabled(true);
        QVERIFY(stepper.spin()->isEnabled());
        QVERIFY(stepper.upButton()->isEnabled());
        QVERIFY(!stepper.downButton()->isEnabled());
        // Buttons never take the keyboard: Tab goes to the number field.
        QCOMPARE(stepper.upButton()->focusPolicy(), Qt::NoFocus);
        QCOMPARE(stepper.focusProxy(), stepper.spin());
    }

    void holdingAStepButtonRepeatsUntilTheBound()
    {
        StepperSpinBox stepper;
        stepper.setRange(0, 6);
        stepper.setValue(0);
        stepper.show();
        QVERIFY(QTest::qWaitForWindowExposed(&stepper));
        // Holding the button repeats after a 350 ms delay and then every 70 ms, so six steps
        // finish well inside the 5000 ms limit of the wait below.
        QCOMPARE(stepper.upButton()->autoRepeatDelay(), 350);
        QCOMPARE(stepper.upButton()->autoRepeatInterval(), 70);
        QTest::mousePress(stepper.upButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(stepper.value(), 6, 5000);
        // Reaching the bound disables the held button, which stops the repeat. Releasing it
        // afterwards adds no further step, so the value stays 6.
        QVERIFY(!stepper.upButton()->isEnabled());
        QTest::mouseRelease(stepper.upButton(), Qt::LeftButton);
        QCOMPARE(stepper.value(), 6);
    }

    // A check box 30 px high draws its box from y = 6; the colours come from
    // the palette at paint time.
    void checkBoxPainting_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("light unchecked") << false << false << true;
        QTest::newRow("light checked") << false << true << true;
        QTest::newRow("dark unchecked") << true << false << true;
        QTest::newRow("dark checked") << true << true << true;
        QTest::newRow("light checked disabled") << false << true << false;
    }
    void checkBoxPainting()
    {
        QFETCH(bool, dark);
        QFETCH(bool, checked);
        QFETCH(bool, enabled);
        uitest::applyTheme(dark);
        QWidget root;
        root.setObjectName(QStringLiteral("Root"));
        // The styled background makes the root fill with the palette's BG, which the pixel above
        // the box is compared against.
        root.setAttribute(Qt::WA_StyledBackground);
        CheckBox box(QString(), &root);
        box.setChecked(checked);
        box.setEnabled(enabled);
        // The 40 x 30 geometry gives the 30 px height for which the box starts at y = 6.
        box.setGeometry(0, 0, 40, 30);
        root.resize(40, 30);
        const QImage img = uitest::image(&root);
        const theme::Palette &p = theme::current();
        // Inside the box, clear of the tick.
        const QColor inside = img.pixelColor(4, 6 + 14);
        const QColor outline = img.pixelColor(1, 6 + 9);
        const QColor above = img.pixelColor(9, 2);
        QVERIFY(uitest::near(above, QColor(p.BG)));
        if (!enabled) {
            // ACCENT at alpha 120 over the background: neither of the two.
            QVERIFY(!uitest::near(inside, QColor(p.ACCENT), 10));
            QVERIFY(!uitest::near(inside, QColor(p.BG), 10));
            // Expected colour of ACCENT drawn at alpha 120 over the opaque BG, per channel
            // accent·120/255 + bg·135/255. For example, an accent channel of 1.0 over a bg channel
            // of 0.0 gives about 0.47.
            const QColor blend = QColor::fromRgbF(
                QColor(p.ACCENT).redF() * 120 / 255 + QColor(p.BG).redF() * 135 / 255,
                QColor(p.ACCENT).greenF() * 120 / 255 + QColor(p.BG).greenF() * 135 / 255,
                QColor(p.ACCENT).blueF() * 120 / 255 + QColor(p.BG).blueF() * 135 / 255);
            QVERIFY2(uitest::near(inside, blend, 4), qPrintable(inside.name() + QLatin1Char(' ') + blend.name()));
            return;
        }
        QVERIFY2(uitest::near(inside, QColor(checked ? p.ACCENT : p.CARD)), qPrintable(inside.name()));
        // The outline pixel is compared with a looser tolerance of 30 than the fill.
        QVERIFY2(uitest::near(outline, QColor(checked ? p.ACCENT : p.BORDER), 30), qPrintable(outline.name()));
        if (checked) {
            // The tick's middle point is white.
            QVERIFY(uitest::near(img.pixelColor(8, 6 + 12), Qt::white, 40));
        }
    }

    void checkBoxKeyboardAndAccessibility()
    {
        CheckBox box(QStringLiteral("Smallest possible size"));
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QVERIFY(box.focusPolicy() & Qt::TabFocus);
        // The size hint leaves at least 4 px of height beyond the box's side.
        QVERIFY(box.sizeHint().height() >= CheckBox::BOX + 4);
        QSignalSpy toggled(&box, &QCheckBox::toggled);
        box.setFocus();
        // Space toggles the focused box and emits toggled exactly once.
        QTest::keyClick(&box, Qt::Key_Space);
        QVERIFY(box.isChecked());
        QCOMPARE(toggled.count(), 1);
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(acc);
        QCOMPARE(acc->text(QAccessible::Name), QStringLiteral("Smallest possible size"));
        QVERIFY(acc->state().checked);
        // A click anywhere on the caption toggles too.
        QTest::mouseClick(&box, Qt::LeftButton, {}, QPoint(box.width() - 5, box.height() / 2));
        QVERIFY(!box.isChecked());
    }

    // The wheel never changes the selection; the ignored event is what lets
    // Qt hand a real wheel turn on to the enclosing scroll area.
    void wheelOverComboIsPassedOn()
    {
        QScrollArea area;
        auto *content = new QWidget;
        auto *layout = new QVBoxLayout(content);
        auto *combo = new NoWheelComboBox;
        combo->addItems({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
        layout->addWidget(combo);
        // The 2000 px spacer makes the content much taller than the 150 px area, so the area has
        // something to scroll.
        layout->addSpacing(2000);
        area.setWidget(content);
        area.resize(200, 150);
        area.show();
        QVERIFY(QTest::qWaitForWindowExposed(&area));
        // StrongFocus covers tab and click but not wheel focus.
        QCOMPARE(combo->focusPolicy(), Qt::StrongFocus);
        // Both wheel directions are tried, with the downward turn sent twice.
        for (const int delta : {-120, 120, -120}) {
            const QPointF at(10, 10);
            // One notch of 120 at local point (10, 10), with the matching global position. There
            // is no pixel delta and no scroll phase, as from a plain mouse wheel.
            QWheelEvent wheel(at, combo->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                              Qt::NoScrollPhase, false);
            QApplication::sendEvent(combo, &wheel);
            // The event is left unaccepted, so Qt may pass it on to the scroll area.
            QVERIFY(!wheel.isAccepted());
            QCOMPARE(combo->currentIndex(), 0);
        }
        // The same turn on a plain combo box would have changed it.
        QComboBox plain;
        plain.addItems({QStringLiteral("a"), QStringLiteral("b")});
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(&plain, &wheel);
        // A plain combo box moves from item 0 to item 1 on a downward notch, which shows that the
        // same event really carries a selection change.
        QCOMPARE(plain.currentIndex(), 1);
    }

    void infoButtonOpensItsExplanation()
    {
        InfoButton button(QStringLiteral("About it"), QStringLiteral("<b>Body</b>"));
        QCOMPARE(button.objectName(), QStringLiteral("OutputFormatInfo"));
        // The button has a fixed 18 x 18 size and an English tooltip by default.
        QCOMPARE(button.size(), QSize(18, 18));
        QCOMPARE(button.toolTip(), QStringLiteral("What's this? Click for an explanation."));
        // set_body replaces the title and body given to the constructor, and the message box must
        // show the new ones.
        button.set_body(QStringLiteral("New title"), QStringLiteral("<i>New body</i>"));

        QString title;
        QString text;
        // These start with values the box must not have, so if no modal box appears, the
        // comparisons below fail.
        QMessageBox::Icon icon = QMessageBox::Warning;
        Qt::TextFormat format = Qt::PlainText;
        // The box opens without holding up the click.
        button.click();
        // The open message box is found as the active modal widget and is accepted here, which
        // closes it.
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            format = box->textFormat();
            box->accept();
        }
        QCOMPARE(title, QStringLiteral("New title"));
        QCOMPARE(text, QStringLiteral("<i>New body</i>"));
        // The box shows no icon and treats the body as rich text, so the HTML tags are rendered
        // rather than shown.
        QCOMPARE(icon, QMessageBox::NoIcon);
        QCOMPARE(format, Qt::RichText);

        i18n::set_language(QStringLiteral("zh"));
        // After retranslate, the tooltip equals the Chinese translation of the English text and no
        // longer matches the English.
        button.retranslate();
        QCOMPARE(button.toolTip(), i18n::tr(QStringLiteral("What's this? Click for an explanation.")));
        QVERIFY(button.toolTip() != QStringLiteral("What's this? Click for an explanation."));
    }
};

// QTEST_MAIN creates the application and runs each private slot in order. The moc include is
// needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(TestSmallControls)
#include "tst_small_controls.moc"
