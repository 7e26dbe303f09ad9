/*
 * Qt Test suite for the two-sided switches built on SwitchToggle: ModeToggle,
 * CompressionModeToggle and OutputFormatToggle. Data-driven tests take a "kind" column from
 * kinds_data, build the matching switch with makeToggle, and watch its toggled signal through a
 * QSignalSpy while driving it by mouse, keys, the accessibility action, setters, theme changes and
 * retranslation. init applies the light theme before each test and cleanup sets English again, so
 * no language or theme change leaks into the next test. Colours are read back from label style
 * sheets, and pill colours from rendered images.
 */
#include "duvudado/ui/widgets/toggles.h"

#include "ui_helpers.h"

#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace duvudado;
using namespace duvudado::widgets;

namespace {

// Any kind other than "mode" or "compression" falls through to OutputFormatToggle, so the "format"
// row depends on this default.
std::unique_ptr<SwitchToggle> makeToggle(const QString &kind)
{
    if (kind == QLatin1String("mode"))
        return std::make_unique<ModeToggle>();
    if (kind == QLatin1String("compression"))
        return std::make_unique<CompressionModeToggle>();
    return std::make_unique<OutputFormatToggle>();
}

// The point is in the child's own coordinates, which is what QTest::mousePress expects when that
// child is the target.
QPoint centreOf(QWidget *child)
{
    return child->rect().center();
}

QString colourOf(const QLabel *label)
{
    // Static, so the pattern is built once. It captures the first "#rrggbb" that follows "color:
    // ". With no match, captured(1) gives an empty string and the comparison fails.
    static const QRegularExpression colour(QStringLiteral("color: (#[0-9A-Fa-f]{6});"));
    return colour.match(label->styleSheet()).captured(1);
}

} // namespace

class TestToggles : public QObject
{
    Q_OBJECT

private slots:
    // Fusion is set once so that painting and pixel checks do not depend on the platform style.
    void initTestCase() { uitest::useFusion(); }
    // Tests that compare against theme::LIGHT without switching themes rely on this reset.
    void init() { uitest::applyTheme(false); }
    // Several tests switch to "zh", and later texts are compared in English.
    void cleanup() { i18n::set_language(QStringLiteral("en")); }

    // Other tests share these rows by calling this from their own _data slots. Each value picks a
    // class in makeToggle.
    void kinds_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("quality or size") << "mode";
        QTest::newRow("simple or advanced") << "compression";
        QTest::newRow("output format") << "format";
    }

    // Each real flip emits once with the new state; wherever the press lands.
    void pressesFlipOncePerPress_data() { kinds_data(); }
    void pressesFlipOncePerPress()
    {
        QFETCH(QString, kind);
        auto toggle = makeToggle(kind);
        toggle->show();
        QVERIFY(QTest::qWaitForWindowExposed(toggle.get()));
        QSignalSpy toggled(toggle.get(), &SwitchToggle::toggled);

        // Each press flips the state wherever it lands: off to on at the right word, on to off at
        // the pill, then off to on again at the left word. So the left word does not pick the left
        // side.
        QTest::mousePress(toggle->rightLabel(), Qt::LeftButton, {}, centreOf(toggle->rightLabel()));
        QCOMPARE(toggled.count(), 1);
        QCOMPARE(toggled.last().at(0).toBool(), true);
        QVERIFY(toggle->isOn());
        QVERIFY(toggle->pill()->is_on());

        QTest::mousePress(toggle->pill(), Qt::LeftButton, {}, centreOf(toggle->pill()));
        QCOMPARE(toggled.count(), 2);
        QCOMPARE(toggled.last().at(0).toBool(), false);

        QTest::mousePress(toggle->leftLabel(), Qt::LeftButton, {}, centreOf(toggle->leftLabel()));
        QCOMPARE(toggled.count(), 3);
        QCOMPARE(toggled.last().at(0).toBool(), true);

        // Other buttons do nothing.
        QTest::mousePress(toggle->rightLabel(), Qt::RightButton, {}, centreOf(toggle->rightLabel()));
        QTest::mousePress(toggle->pill(), Qt::RightButton, {}, centreOf(toggle->pill()));
        QCOMPARE(toggled.count(), 3);
        QVERIFY(toggle->isOn());
    }

    // A press beside the words and the pill, where a layout stretches the
    // switch, changes nothing.
    void pressesBesideTheSwitchDoNothing_data() { kinds_data(); }
    void pressesBesideTheSwitchDoNothing()
    {
        QFETCH(QString, kind);
        auto toggle = makeToggle(kind);
        // 300 px over the size hint gives the layout spare room to hand out.
        toggle->resize(toggle->sizeHint().width() + 300, toggle->sizeHint().height());
        toggle->show();
        QVERIFY(QTest::qWaitForWindowExposed(toggle.get()));
        QSignalSpy toggled(toggle.get(), &SwitchToggle::toggled);
        // The output-format row ends in empty room; the other two give any
        // room to their last word.
        if (kind == QLatin1String("format")) {
            // Only the format row leaves empty room at the right end. In the other two rows the
            // last word fills it, so childAt would find a label there.
            QVERIFY(toggle->childAt(toggle->width() - 3, toggle->height() / 2) == nullptr);
            QTest::mousePress(toggle.get(), Qt::LeftButton, {}, QPoint(toggle->width() - 3, toggle->height() / 2));
        }
        // Between the left word and the pill.
        const QPoint gap((toggle->leftLabel()->geometry().right() + toggle->pill()->geometry().left()) / 2,
                         toggle->pill()->geometry().center().y());
        // The gap is halfway between the left word's right edge and the pill's left edge, at the
        // pill's middle height. It is checked to hold no child, so the press really reaches the
        // toggle itself.
        QVERIFY(toggle->childAt(gap) == nullptr);
        QTest::mousePress(toggle.get(), Qt::LeftButton, {}, gap);
        QCOMPARE(toggled.count(), 0);
        QVERIFY(!toggle->isOn());
    }

    void keyboardOperation_data() { kinds_data(); }
    void keyboardOperation()
    {
        QFETCH(QString, kind);
        auto toggle = makeToggle(kind);
        toggle->show();
        QVERIFY(QTest::qWaitForWindowExposed(toggle.get()));
        // Without Tab focus the keys below would never reach the switch.
        QVERIFY(toggle->focusPolicy() & Qt::TabFocus);
        toggle->setFocus(Qt::TabFocusReason);
        QSignalSpy toggled(toggle.get(), &SwitchToggle::toggled);

        // Trace: Space turns it on (1 signal). Right leaves it on (still 1). Left turns it off
        // (2). Return turns it on (3).
        QTest::keyClick(toggle.get(), Qt::Key_Space);
        QCOMPARE(toggled.count(), 1);
        QVERIFY(toggle->isOn());
        // Right when already on: no change, no signal.
        QTest::keyClick(toggle.get(), Qt::Key_Right);
        QCOMPARE(toggled.count(), 1);
        QTest::keyClick(toggle.get(), Qt::Key_Left);
        QCOMPARE(toggled.count(), 2);
        QVERIFY(!toggle->isOn());
        QTest::keyClick(toggle.get(), Qt::Key_Return);
        QCOMPARE(toggled.count(), 3);
        QVERIFY(toggle->isOn());

        // A screen reader hears the caption, the chosen side and the state.
        QAccessibleInterface *acc = QAccessible::queryAccessibleInterface(toggle.get());
        QVERIFY(acc);
        QCOMPARE(acc->role(), QAccessible::CheckBox);
        // With the switch on, the name ends with the right word, the side chosen when on.
        QCOMPARE(acc->text(QAccessible::Name), toggle->captionLabel()->text() + QLatin1Char(' ') + toggle->rightLabel()->text());
        QVERIFY(acc->state().checkable);
        QVERIFY(acc->state().checked);
        // The accessibility toggle acts like a user flip: a fourth signal, and the switch ends up
        // off.
        acc->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        QCOMPARE(toggled.count(), 4);
        QVERIFY(!acc->state().checked);

        // The focus ring is painted: the image differs with and without focus.
        const QImage focused = uitest::image(toggle.get());
        // The two snapshots differ only in focus, so any difference comes from the focus ring.
        toggle->clearFocus();
        const QImage unfocused = uitest::image(toggle.get());
        QVERIFY(focused != unfocused);
    }

    // Setters update both the state and the pill, but unlike user input they never emit toggled.
    void settersDoNotEmit()
    {
        ModeToggle mode;
        CompressionModeToggle compression;
        OutputFormatToggle format;
        QSignalSpy a(&mode, &SwitchToggle::toggled);
        QSignalSpy b(&compression, &SwitchToggle::toggled);
        QSignalSpy c(&format, &SwitchToggle::toggled);
        mode.set_size_mode(true);
        compression.set_advanced(true);
        format.set_hevc(true);
        QVERIFY(mode.is_size_mode());
        QVERIFY(compression.is_advanced());
        QVERIFY(format.is_hevc());
        QVERIFY(mode.pill()->is_on());
        QCOMPARE(a.count() + b.count() + c.count(), 0);
    }

    // Setting the format shows it without a toggled signal: only the user's
    // own switch is a change to store. (How a stored name reads is the
    // settings store's rule.)
    void outputFormatShown_data()
    {
        QTest::addColumn<QString>("fmt");
        QTest::addColumn<bool>("hevc");
        QTest::newRow("hevc") << "hevc" << true;
        QTest::newRow("av1") << "av1" << false;
    }
    void outputFormatShown()
    {
        QFETCH(QString, fmt);
        QFETCH(bool, hevc);
        // Both rows hold names that from_name accepts, so the dereference has a value.
        const jobs::OutputFormat chosen = *jobs::from_name<jobs::OutputFormat>(fmt);
        OutputFormatToggle format;
        // The opposite state is set first, and the spy is made afterwards, so set_output_format
        // must really change the state without that setup being counted.
        format.set_hevc(!hevc);
        QSignalSpy toggled(&format, &SwitchToggle::toggled);
        format.set_output_format(chosen);
        QCOMPARE(format.is_hevc(), hevc);
        QCOMPARE(format.pill()->is_on(), hevc);
        QCOMPARE(format.output_format(), chosen);
        QCOMPARE(toggled.count(), 0);
    }

    void sizeTargetModeChangesOnlyTheLeftLabel()
    {
        OutputFormatToggle format;
        format.set_hevc(true);
        QCOMPARE(format.leftLabel()->text(), QStringLiteral("Smaller size"));
        const QString leftStyle = format.leftLabel()->styleSheet();
        // Only the left word's text changes. Its style sheet, the right word and the on state stay
        // as they were.
        format.set_size_target_mode(true);
        QCOMPARE(format.leftLabel()->text(), QStringLiteral("Higher quality"));
        QCOMPARE(format.rightLabel()->text(), QStringLiteral("More compatible"));
        QVERIFY(format.is_hevc());
        QVERIFY(format.pill()->is_on());
        QCOMPARE(format.leftLabel()->styleSheet(), leftStyle);
        format.set_size_target_mode(false);
        QCOMPARE(format.leftLabel()->text(), QStringLiteral("Smaller size"));
        // The text follows the mode also through a language switch.
        format.set_size_target_mode(true);
        i18n::set_language(QStringLiteral("zh"));
        // After the language switch, the text still follows size-target mode.
        format.retranslate();
        QCOMPARE(format.leftLabel()->text(), i18n::tr(QStringLiteral("Higher quality")));
    }

    // The caption and "?" explain; they never flip the format.
    void captionAndInfoExplainInsteadOfFlipping()
    {
        OutputFormatToggle format;
        format.show();
        QVERIFY(QTest::qWaitForWindowExposed(&format));
        QSignalSpy toggled(&format, &SwitchToggle::toggled);
        QStringList titles;
        // If no modal QMessageBox is active, nothing is recorded and the title comparison at the
        // end fails. So a missing box is caught too.
        const auto closeBox = [&] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                titles.append(box->windowTitle());
                QCOMPARE(box->icon(), QMessageBox::NoIcon);
                QVERIFY(box->informativeText().contains(QStringLiteral("<a href='https://")));
                box->accept();
            }
        };
        // Each box opens without holding up the click.
        QTest::mousePress(format.captionLabel(), Qt::LeftButton, {}, centreOf(format.captionLabel()));
        // The press has already returned with the box open, so the box must not block the click.
        closeBox();
        QTest::mouseClick(format.infoButton(), Qt::LeftButton);
        closeBox();
        QCOMPARE(titles, QStringList(2, QStringLiteral("About the output format")));
        QCOMPARE(toggled.count(), 0);
        QVERIFY(!format.is_hevc());
    }

    void explanationInChinese()
    {
        i18n::set_language(QStringLiteral("zh"));
        const QString info = i18n::tr(OutputFormatToggle::explanationInformativeText());
        QVERIFY(info != OutputFormatToggle::explanationInformativeText());
        // The translation keeps both links.
        QCOMPARE(info.count(QStringLiteral("<a href='https://")), 2);
        QVERIFY(i18n::tr(OutputFormatToggle::explanationText()) != OutputFormatToggle::explanationText());
        QVERIFY(i18n::tr(QStringLiteral("About the output format")) != QStringLiteral("About the output format"));
    }

    // The chosen side is ACCENT, the other TEXT_SOFT, from the palette of the
    // moment: a theme change and a restyle puts them right.
    void sideLabelsFollowStateAndTheme()
    {
        ModeToggle mode;
        QCOMPARE(colourOf(mode.leftLabel()), theme::LIGHT.ACCENT);
        QCOMPARE(colourOf(mode.rightLabel()), theme::LIGHT.TEXT_SOFT);
        mode.set_size_mode(true);
        QCOMPARE(colourOf(mode.leftLabel()), theme::LIGHT.TEXT_SOFT);
        QCOMPARE(colourOf(mode.rightLabel()), theme::LIGHT.ACCENT);
        QVERIFY(mode.rightLabel()->styleSheet().contains(QStringLiteral("font-size: 13px;")));

        // Dark theme with bigger text: after refresh_theme the accent comes from DARK, and the
        // font goes from 13px to 15px.
        uitest::applyTheme(true, theme::TEXT_SCALE_BIGGER);
        mode.refresh_theme();
        QCOMPARE(colourOf(mode.rightLabel()), theme::DARK.ACCENT);
        QVERIFY(mode.rightLabel()->styleSheet().contains(QStringLiteral("font-size: 15px;")));
    }

    void pillRepaintsInTheOtherTheme()
    {
        ModeTogglePill pill;
        pill.set_on(false);
        // With the switch off, the knob sits at the left, so a pixel 4 px in from the right edge
        // shows bare track in the BORDER colour.
        const QPoint track(pill.width() - 4, pill.height() / 2); // right of the knob when off
        QVERIFY(uitest::near(uitest::image(&pill).pixelColor(track), QColor(theme::LIGHT.BORDER)));
        uitest::applyTheme(true);
        // Nothing is called on the pill between the theme change and this image.
        QVERIFY(uitest::near(uitest::image(&pill).pixelColor(track), QColor(theme::DARK.BORDER)));
        pill.set_on(true);
        // With the switch on, the left end shows the accent track and the knob near the right end
        // is white.
        QVERIFY(uitest::near(uitest::image(&pill).pixelColor(QPoint(4, pill.height() / 2)), QColor(theme::DARK.ACCENT)));
        QVERIFY(uitest::near(uitest::image(&pill).pixelColor(QPoint(pill.width() - 9, pill.height() / 2)), Qt::white));
    }

    void retranslationChangesEveryText_data() { kinds_data(); }
    void retranslationChangesEveryText()
    {
        QFETCH(QString, kind);
        auto toggle = makeToggle(kind);
        // A tooltip set from outside must survive retranslation, so it is skipped below.
        if (kind == QLatin1String("mode"))
            toggle->setToolTip(QStringLiteral("set by the window"));
        const QMap<QString, QString> before = uitest::visibleTexts(toggle.get());
        QVERIFY(before.size() >= 3);
        i18n::set_language(QStringLiteral("zh"));
        toggle->retranslate();
        const QMap<QString, QString> after = uitest::visibleTexts(toggle.get());
        // Equal keys mean that no text appeared or vanished in the switch.
        QCOMPARE(after.keys(), before.keys());
        for (auto it = before.cbegin(); it != before.cend(); ++it) {
            // Symbols and texts the window sets stay as they are.
            if (it.value() == QLatin1String("?") || it.value() == QLatin1String("set by the window"))
                continue;
            // Every other text must read differently in "zh". The failure message names the key
            // and its old text.
            QVERIFY2(after.value(it.key()) != it.value(), qPrintable(it.key() + QLatin1String(": ") + it.value()));
        }
    }
};

// The .moc include is needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(TestToggles)
#include "tst_toggles.moc"
