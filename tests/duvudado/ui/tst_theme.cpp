/*
 * Tests the theme module: the stylesheet at normal and bigger text, the regular-expression scaling
 * of font sizes, the palette-specific values in the sheet, the native QPalette, asset URLs, and
 * that Qt accepts the built sheet. build_stylesheet also sets the active palette and text scale
 * that current, current_scale and scaled_px report, so tests depend on which call came last.
 * cleanup rebuilds the light, normal sheet and clears the application sheet after every test,
 * which gives each test the same starting state. The helpers in the anonymous namespace extract or
 * blank font sizes so that sheets can be compared by size alone.
 */
#include "duvudado/ui/theme.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

using namespace duvudado;

namespace {

QSet<int> fontSizes(const QString &sheet)
{
    // Collects each font-size px value, rounded to an int: 14.5px becomes 15. The set drops
    // repeats, so many rules that share a size count once.
    static const QRegularExpression size(QStringLiteral("font-size:\\s*(\\d+(?:\\.\\d+)?)px"));
    QSet<int> out;
    for (auto it = size.globalMatch(sheet); it.hasNext();)
        out.insert(qRound(it.next().captured(1).toDouble()));
    return out;
}

// The sheet with every font size blanked: what must not change with the factor.
QString withoutFontSizes(QString sheet)
{
    static const QRegularExpression size(QStringLiteral("font-size:\\s*\\d+(?:\\.\\d+)?px"));
    // Each whole "font-size: Npx" is replaced by the same placeholder, so two sheets that differ
    // only in their font sizes compare equal.
    return sheet.replace(size, QStringLiteral("font-size:?"));
}

} // namespace

class TestTheme : public QObject
{
    Q_OBJECT

private slots:
    void cleanup()
    {
        // Restores the light palette and scale 1.0 as the active state, which
        // activePaletteAndScale expects at its start.
        theme::build_stylesheet(false, theme::TEXT_SCALE_NORMAL);
        // Removes the sheet that sheetIsUnderstoodByQt installs on the whole application.
        qApp->setStyleSheet(QString());
    }

    void scaleFontSizes_data()
    {
        QTest::addColumn<QString>("sheet");
        QTest::addColumn<double>("factor");
        QTest::addColumn<QString>("expected");
        const QString odd = QStringLiteral("QLabel{font-size:13px;padding: 7px 12px;}\n  a { font-size:   14.5px }");
        // At factor 1.0 the input comes back character for character, keeping its odd spacing and
        // its fractional 14.5px.
        QTest::newRow("1.0 leaves every character") << odd << 1.0 << odd;
        // 13 × 1.18 = 15.34 rounds to 15, 14 gives 16.52 and so 17, 15 gives 17.7 and so 18, and
        // 22 gives 25.96 and so 26.
        QTest::newRow("13 px") << "a { font-size: 13px; }" << 1.18 << "a { font-size: 15px; }";
        QTest::newRow("14 px") << "a { font-size: 14px; }" << 1.18 << "a { font-size: 17px; }";
        QTest::newRow("15 px") << "a { font-size: 15px; }" << 1.18 << "a { font-size: 18px; }";
        QTest::newRow("22 px") << "a { font-size: 22px; }" << 1.18 << "a { font-size: 26px; }";
        // 12.5 × 1.18 = 14.75 rounds to 15. A scaled value is always written as "font-size: " with
        // one blank, even where the input had none.
        QTest::newRow("fraction without blank") << "a{font-size:12.5px}" << 1.18 << "a{font-size: 15px}";
        // The same number 13 in padding, radius, height and margin is left alone; only the font
        // size changes.
        QTest::newRow("only font sizes change")
            << "a { padding: 13px; border-radius: 13px; min-height: 13px; font-size: 13px; margin: 13px; }" << 1.18
            << "a { padding: 13px; border-radius: 13px; min-height: 13px; font-size: 15px; margin: 13px; }";
        QTest::newRow("several in a row") << "font-size: 13px;font-size:22px" << 1.18
                                          << "font-size: 15px;font-size: 26px";
    }
    void scaleFontSizes()
    {
        QFETCH(QString, sheet);
        QFETCH(double, factor);
        QFETCH(QString, expected);
        QCOMPARE(theme::_scale_font_sizes(sheet, factor), expected);
    }

    void sheetAtBothFactors()
    {
        const QString light = theme::build_stylesheet(false, theme::TEXT_SCALE_NORMAL);
        // The listed sizes, untouched at 1.0: body 13, remove glyph 14, primary
        // and log button 15, title 22.
        QCOMPARE(fontSizes(light), (QSet<int>{13, 14, 15, 22}));
        QVERIFY(light.contains(QStringLiteral("font-size: 13px;")));
        QVERIFY(light.contains(LIGHT_BG()));
        QVERIFY(!light.contains(theme::DARK.BG));

        const QString dark = theme::build_stylesheet(true, theme::TEXT_SCALE_BIGGER);
        // The bigger dark sheet holds exactly the normal sizes scaled by 1.18 and rounded,
        // matching the scaleFontSizes rows.
        QCOMPARE(fontSizes(dark), (QSet<int>{15, 17, 18, 26}));
        QVERIFY(!dark.contains(QStringLiteral("font-size: 13px")));
        QVERIFY(dark.contains(theme::DARK.BG));
        QVERIFY(!dark.contains(LIGHT_BG()));
        // Paddings, radii, heights and margins keep their pixels.
        QCOMPARE(withoutFontSizes(dark), withoutFontSizes(theme::build_stylesheet(true, theme::TEXT_SCALE_NORMAL)));
        // No marker left unfilled.
        QVERIFY2(!dark.contains(QLatin1Char('{') + QStringLiteral("ACCENT")), qPrintable(dark.left(200)));
        // An uppercase name in braces, such as "{BG}", would be a placeholder that was never
        // filled.
        static const QRegularExpression marker(QStringLiteral("\\{[A-Z_]+\\}"));
        QVERIFY(!marker.match(dark).hasMatch());
        QVERIFY(!marker.match(light).hasMatch());
    }

    // The theme-dependent values that are not palette fields.
    void themeOnlyValues_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("sentenceColour");
        QTest::addColumn<QString>("primaryText");
        // Light draws the slider sentence in ACCENT_DARK with white primary text. Dark uses ACCENT
        // with #10201D.
        QTest::newRow("light") << false << theme::LIGHT.ACCENT_DARK << "white";
        QTest::newRow("dark") << true << theme::DARK.ACCENT << "#10201D";
    }
    void themeOnlyValues()
    {
        QFETCH(bool, dark);
        QFETCH(QString, sentenceColour);
        QFETCH(QString, primaryText);
        // Called with no scale, so the default scale is used.
        const QString sheet = theme::build_stylesheet(dark);
        static const QRegularExpression sentence(QStringLiteral("QLabel#SliderSentence \\{\\s*color: (#[0-9A-F]{6});"));
        QCOMPARE(sentence.match(sheet).captured(1), sentenceColour);
        // [^}]* keeps the search inside the Primary rule, so a color from a later rule cannot
        // match.
        static const QRegularExpression primary(QStringLiteral("QPushButton#Primary \\{[^}]*color: ([^;]+);"));
        QCOMPARE(primary.match(sheet).captured(1), primaryText);
    }

    void activePaletteAndScale()
    {
        // Holds only because cleanup restored light at 1.0 after the previous test.
        QCOMPARE(theme::current(), theme::LIGHT);
        QCOMPARE(theme::current_scale(), 1.0);
        theme::build_stylesheet(true, theme::TEXT_SCALE_BIGGER);
        // Compared by address: current refers to the DARK object itself.
        QVERIFY(&theme::current() == &theme::DARK);
        QCOMPARE(theme::current_scale(), 1.18);
        // The native palette is for dialogs; it never switches the active one.
        theme::build_qpalette(false);
        QVERIFY(&theme::current() == &theme::DARK);
        theme::build_stylesheet(false);
        QVERIFY(&theme::current() == &theme::LIGHT);
        QCOMPARE(theme::current_scale(), 1.0);
    }

    void scaledPx_data()
    {
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("n");
        QTest::addColumn<int>("expected");
        QTest::newRow("13 at 1.0") << 1.0 << 13 << 13;
        QTest::newRow("13 at 1.18") << 1.18 << 13 << 15;
        QTest::newRow("22 at 1.18") << 1.18 << 22 << 26;
        // 26 × 1.18 = 30.68 rounds to 31.
        QTest::newRow("26 at 1.18") << 1.18 << 26 << 31;
        QTest::newRow("14 at 1.18") << 1.18 << 14 << 17;
    }
    void scaledPx()
    {
        QFETCH(double, factor);
        QFETCH(int, n);
        QFETCH(int, expected);
        // scaled_px reads the factor stored by the last build_stylesheet, so the sheet must be
        // built first.
        theme::build_stylesheet(false, factor);
        QCOMPARE(theme::scaled_px(n), expected);
    }

    void nativePalette_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void nativePalette()
    {
        QFETCH(bool, dark);
        const theme::Palette &p = dark ? theme::DARK : theme::LIGHT;
        const QPalette pal = theme::build_qpalette(dark);
        // Each native role paired with the palette field it must take in the Active group.
        const QList<QPair<QPalette::ColorRole, QString>> roles = {
            {QPalette::Window, p.BG},          {QPalette::WindowText, p.TEXT},     {QPalette::Base, p.CARD},
            {QPalette::AlternateBase, p.BG},   {QPalette::Text, p.TEXT},           {QPalette::Button, p.CARD},
            {QPalette::ButtonText, p.TEXT},    {QPalette::Highlight, p.ACCENT},    {QPalette::ToolTipBase, p.TEXT},
            {QPalette::ToolTipText, p.BG},     {QPalette::PlaceholderText, p.TEXT_SOFT}, {QPalette::Link, p.ACCENT},
        };
        for (const auto &[role, hex] : roles)
            QCOMPARE(pal.color(QPalette::Active, role), QColor(hex));
        // Highlighted text is not a palette field; it is the same white or #10201D as the primary
        // button text.
        QCOMPARE(pal.color(QPalette::Active, QPalette::HighlightedText), QColor(dark ? "#10201D" : "#FFFFFF"));
        QCOMPARE(pal.color(QPalette::Disabled, QPalette::Text), QColor(p.DISABLED_TEXT));
        QCOMPARE(pal.color(QPalette::Disabled, QPalette::ButtonText), QColor(p.DISABLED_TEXT));
    }

    void assetUrl()
    {
        // The asset URL must use forward slashes only, name a file that exists, and appear in the
        // sheet inside image: url(...).
        const QString url = theme::_asset_url(theme::LIGHT.check_icon);
        QVERIFY(!url.contains(QLatin1Char('\\')));
        QVERIFY2(QFile::exists(url), qPrintable(url));
        QVERIFY(theme::build_stylesheet(false).contains(QStringLiteral("image: url(") + url + QLatin1Char(')')));
    }

    // Qt drops a whole sheet it cannot parse, with only a warning: apply it
    // and see that rules from its start, middle and end reach the widgets.
    void sheetIsUnderstoodByQt_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<double>("factor");
        QTest::newRow("light normal") << false << 1.0;
        QTest::newRow("dark bigger") << true << 1.18;
    }
    void sheetIsUnderstoodByQt()
    {
        QFETCH(bool, dark);
        QFETCH(double, factor);
        // Any warning, including the one Qt gives when it drops an unparsable sheet, fails the
        // test.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
        qApp->setStyleSheet(theme::build_stylesheet(dark, factor));
        QWidget root;
        QLabel title(QStringLiteral("Title"), &root);
        title.setObjectName(QStringLiteral("AppTitle"));
        QPushButton primary(QStringLiteral("Go"), &root);
        primary.setObjectName(QStringLiteral("Primary"));
        QLabel body(QStringLiteral("Body"), &root);
        // ensurePolished applies the application sheet at once, without showing the widgets.
        title.ensurePolished();
        primary.ensurePolished();
        body.ensurePolished();
        // At 1.18 the expected sizes are 26, 18 and 15. The body label has no object name, so it
        // takes the general rule.
        QCOMPARE(title.font().pixelSize(), qRound(22 * factor));
        QCOMPARE(primary.font().pixelSize(), qRound(15 * factor));
        QCOMPARE(body.font().pixelSize(), qRound(13 * factor));
        QCOMPARE(body.palette().color(QPalette::WindowText), QColor(dark ? theme::DARK.TEXT : theme::LIGHT.TEXT));
    }

private:
    // Returns the light background colour string, which the sheet checks search for.
    static QString LIGHT_BG() { return theme::LIGHT.BG; }
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
