/*
 * Builds the application's look from two fixed colour palettes. build_stylesheet picks one, fills
 * the template's markers with its colours and a few theme-only values, and scales every pixel font
 * size by the text factor. That call also records the chosen palette and factor as module state,
 * which current, scaled_px and color read; until the first build they report the light palette and
 * the normal scale. build_qpalette gives the matching QPalette for what the sheet does not cover,
 * without touching that state. Asset paths come from the tools resource lookup.
 */
#include "duvudado/ui/theme.h"

#include "duvudado/engine/tools.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <utility>

namespace duvudado::theme {

// Positional initialisation: the values fill Palette's fields in their declared order. The last
// value is the check mark's file name, which _asset_url turns into a URL.
const Palette LIGHT{
    QStringLiteral("#FAF5EF"), QStringLiteral("#FFFFFF"), QStringLiteral("#3D3733"),
    QStringLiteral("#8A7F76"), QStringLiteral("#2A9D8F"), QStringLiteral("#21867A"),
    QStringLiteral("#E4F2F0"), QStringLiteral("#E7DFD6"), QStringLiteral("#2E9E5B"),
    QStringLiteral("#C77D28"), QStringLiteral("#C0504A"), QStringLiteral("#B9B0A7"),
    QStringLiteral("#F3EDE6"), QStringLiteral("#BFD9D5"), QStringLiteral("#F2F7F6"),
    QStringLiteral("check.svg"),
};

// Same field order as LIGHT; both themes use the same check mark file.
const Palette DARK{
    QStringLiteral("#23201D"), QStringLiteral("#2C2825"), QStringLiteral("#EDE7E0"),
    QStringLiteral("#A89E94"), QStringLiteral("#3AB8A8"), QStringLiteral("#2A9D8F"),
    QStringLiteral("#31423F"), QStringLiteral("#453F3A"), QStringLiteral("#4BBE7C"),
    QStringLiteral("#D99A4E"), QStringLiteral("#D9756F"), QStringLiteral("#6E665F"),
    QStringLiteral("#2A2724"), QStringLiteral("#38504C"), QStringLiteral("#7E8F8C"),
    QStringLiteral("check.svg"),
};

namespace {

// Window thread only; replaced together by build_stylesheet.
const Palette *g_active = &LIGHT;
// Stays at the normal text scale until build_stylesheet replaces it.
double g_scale = TEXT_SCALE_NORMAL;

// The sheet with {FIELD} markers for palette fields and a few values that
// differ by theme beyond the palette. Keep the rule order: later rules win
// over earlier ones of the same specificity.
// The rules after the tool tip give keyboard focus a visible mark without
// changing any control's size.
// The slider handle is a 22 px circle: Qt counts width and height without the
// 3 px border, and the handle's height is the groove's (6 px) grown by the
// negative margin, so 16 px and -8 px make 22 x 22.
const char SHEET_TEMPLATE[] = R"(* {
    font-family: "Segoe UI", "SF Pro Text", "Helvetica Neue", Arial, sans-serif;
}
QMainWindow, QWidget#Root, QDialog, QMessageBox, QInputDialog {
    background: {BG};
}
QLabel {
    color: {TEXT};
    background: transparent;
    font-size: 13px;
}
QLabel#AppTitle {
    font-size: 22px;
    font-weight: 700;
    color: {TEXT};
}
QLabel#Tagline {
    color: {TEXT_SOFT};
    font-size: 13px;
}
QLabel#SliderSentence {
    color: {ACCENT_TEXT};
    font-size: 13px;
    font-weight: 600;
}
QLabel#PhaseText {
    color: {TEXT};
    font-size: 13px;
    font-weight: 600;
}
QLabel#EtaText, QLabel#SizeText, QLabel#PatienceText {
    color: {TEXT_SOFT};
    font-size: 13px;
}
QLabel#SavingsBar {
    color: {ACCENT_TEXT};
    font-size: 13px;
    font-weight: 600;
    background: {ACCENT_LIGHT};
    border-radius: 8px;
    padding: 7px 12px;
}
QLabel#SectionHeading {
    color: {TEXT_SOFT};
    font-size: 13px;
    font-weight: 700;
}
QLabel#SectionHead {
    color: {TEXT};
    font-size: 13px;
    font-weight: 600;
}
QPushButton#Banner {
    color: {ACCENT_TEXT};
    font-size: 13px;
    font-weight: 600;
    background: {ACCENT_LIGHT};
    border: none;
    border-radius: 8px;
    padding: 7px 12px;
    text-align: center;
}
QPushButton#Banner:hover {
    text-decoration: underline;
}
QFrame#Card {
    background: {CARD};
    border: 1px solid {BORDER};
    border-radius: 12px;
}
QFrame#DropZone {
    background: {CARD};
    border: 2px dashed {BORDER};
    border-radius: 14px;
}
QFrame#DropZone[hover="true"] {
    border-color: {ACCENT};
    background: {ACCENT_LIGHT};
}
QLabel#DropTitle {
    font-size: 13px;
    font-weight: 600;
    color: {TEXT};
}
QLabel#DropSub {
    font-size: 13px;
    color: {TEXT_SOFT};
}
QPushButton {
    background: {CARD};
    color: {TEXT};
    border: 1px solid {BORDER};
    border-radius: 9px;
    padding: 8px 16px;
    font-size: 13px;
}
QPushButton:hover {
    background: {ACCENT_LIGHT};
    border-color: {ACCENT};
}
QPushButton:disabled {
    color: {DISABLED_TEXT};
    background: {DISABLED_BG};
}
QPushButton#Primary {
    background: {ACCENT};
    color: {PRIMARY_TEXT};
    border: none;
    font-size: 15px;
    font-weight: 700;
    padding: 12px 24px;
    border-radius: 11px;
}
QPushButton#Primary:hover {
    background: {ACCENT_DARK};
}
QPushButton#Primary:disabled {
    background: {PRIMARY_DISABLED_BG};
    color: {PRIMARY_DISABLED_TEXT};
}
QPushButton#Danger {
    color: {BAD};
}
QPushButton#Danger:disabled {
    color: {DISABLED_TEXT};
}
QPushButton#LinkButton {
    border: none;
    background: transparent;
    color: {ACCENT_TEXT};
    text-decoration: underline;
    padding: 4px;
    font-size: 13px;
}
QPushButton#LinkButton:disabled {
    color: {DISABLED_TEXT};
    background: transparent;
    text-decoration: none;
}
QPushButton#RemoveButton {
    border: none;
    background: transparent;
    color: {TEXT_SOFT};
    font-size: 14px;
    font-weight: 700;
    padding: 0px;
}
QPushButton#RemoveButton:hover {
    color: {BAD};
    background: transparent;
}
QPushButton#LogButton {
    border: 1px solid {BORDER};
    background: {CARD};
    color: {TEXT_SOFT};
    border-radius: 14px;
    font-size: 15px;
    padding: 0px;
}
QPushButton#LogButton:hover {
    border-color: {ACCENT};
    color: {ACCENT};
}
QSlider::groove:horizontal {
    height: 6px;
    background: {BORDER};
    border-radius: 3px;
}
QSlider::sub-page:horizontal {
    background: {ACCENT};
    border-radius: 3px;
}
QSlider::handle:horizontal {
    width: 16px;
    height: 16px;
    margin: -8px 0;
    border-radius: 11px;
    background: {CARD};
    border: 3px solid {ACCENT};
}
QSlider::handle:horizontal:hover {
    border-color: {ACCENT_DARK};
}
QCheckBox {
    color: {TEXT};
    font-size: 13px;
    spacing: 8px;
}
QCheckBox::indicator {
    width: 18px;
    height: 18px;
    border-radius: 5px;
    border: 2px solid {BORDER};
    background: {CARD};
}
QCheckBox::indicator:hover {
    border-color: {ACCENT};
}
QCheckBox::indicator:checked {
    background: {ACCENT};
    border-color: {ACCENT};
    image: url({CHECK_URL});
}
QComboBox, QAbstractSpinBox, QSpinBox, QDoubleSpinBox, QLineEdit {
    background: {CARD};
    border: 1px solid {BORDER};
    border-radius: 8px;
    padding: 5px 10px;
    color: {TEXT};
    font-size: 13px;
}
QComboBox:hover, QAbstractSpinBox:hover, QSpinBox:hover, QDoubleSpinBox:hover, QLineEdit:hover {
    border-color: {ACCENT};
}
QComboBox:disabled, QAbstractSpinBox:disabled, QSpinBox:disabled, QDoubleSpinBox:disabled, QLineEdit:disabled {
    color: {DISABLED_TEXT};
    background: {DISABLED_BG};
}
QComboBox[paintedArrow="true"]::drop-down {
    border: none;
    width: 22px;
}
QComboBox[paintedArrow="true"]::down-arrow {
    image: none;
}
QComboBox QAbstractItemView {
    background: {CARD};
    color: {TEXT};
    selection-background-color: {ACCENT_LIGHT};
    selection-color: {TEXT};
    border: 1px solid {BORDER};
}
QProgressBar {
    background: {BORDER};
    border: none;
    border-radius: 7px;
    height: 14px;
    text-align: center;
    color: transparent;
}
QProgressBar::chunk {
    background: {ACCENT};
    border-radius: 7px;
}
QTreeWidget, QTreeView#FileQueue {
    background: {CARD};
    border: 1px solid {BORDER};
    border-radius: 10px;
    color: {TEXT};
    font-size: 13px;
    padding: 4px;
}
QTreeWidget::item, QTreeView#FileQueue::item {
    height: 30px;
    border-radius: 6px;
}
QTreeWidget::item:selected, QTreeView#FileQueue::item:selected {
    background: {ACCENT_LIGHT};
    color: {TEXT};
}
QHeaderView {
    background: {CARD};
    border: none;
}
QHeaderView::section {
    background: {CARD};
    border: none;
    color: {TEXT_SOFT};
    font-size: 13px;
    font-weight: 600;
    padding: 4px 6px;
}
QPlainTextEdit, QTextEdit, QListView, QTabBar {
    font-size: 13px;
}
QTreeWidget QTableCornerButton::section {
    background: {CARD};
}
QGroupBox {
    border: 1px solid {BORDER};
    border-radius: 10px;
    margin-top: 10px;
    color: {TEXT_SOFT};
    font-size: 13px;
    font-weight: 600;
    background: {CARD};
}
QGroupBox::title {
    subcontrol-origin: margin;
    left: 12px;
    padding: 0 4px;
}
QScrollArea {
    border: none;
    background: transparent;
}
QToolTip {
    background: {TEXT};
    color: {BG};
    border: none;
    padding: 6px;
    font-size: 13px;
}
QPushButton:focus, QComboBox:focus, QAbstractSpinBox:focus, QSpinBox:focus, QDoubleSpinBox:focus, QLineEdit:focus {
    border-color: {ACCENT};
}
QPushButton#Primary:focus {
    border: 2px solid {TEXT};
    padding: 10px 22px;
}
QPushButton#LinkButton:focus, QPushButton#Banner:focus {
    background: {ACCENT_LIGHT};
}
)";

// Pointers to members let one loop fill every plain marker from whichever palette is chosen. A new
// palette field reaches the sheet only once it has an entry here and a marker in the template.
const std::pair<const char *, QString Palette::*> FIELDS[] = {
    {"{BG}", &Palette::BG},
    {"{CARD}", &Palette::CARD},
    {"{TEXT}", &Palette::TEXT},
    {"{TEXT_SOFT}", &Palette::TEXT_SOFT},
    {"{ACCENT}", &Palette::ACCENT},
    {"{ACCENT_DARK}", &Palette::ACCENT_DARK},
    {"{ACCENT_LIGHT}", &Palette::ACCENT_LIGHT},
    {"{BORDER}", &Palette::BORDER},
    {"{GOOD}", &Palette::GOOD},
    {"{WARN}", &Palette::WARN},
    {"{BAD}", &Palette::BAD},
    {"{DISABLED_TEXT}", &Palette::DISABLED_TEXT},
    {"{DISABLED_BG}", &Palette::DISABLED_BG},
    {"{PRIMARY_DISABLED_BG}", &Palette::PRIMARY_DISABLED_BG},
    {"{PRIMARY_DISABLED_TEXT}", &Palette::PRIMARY_DISABLED_TEXT},
};

} // namespace

// Whichever palette the last build_stylesheet chose; build_qpalette does not change it.
const Palette &current()
{
    return *g_active;
}

double current_scale()
{
    return g_scale;
}

// Rounds half away from zero: at scale 1.25, 22 becomes 27.5 and then 28.
int scaled_px(int n)
{
    return static_cast<int>(std::lround(n * g_scale));
}

// Reads the field from the active palette, so the same call answers for light or dark. Alpha is
// QColor's 0 to 255, for example color(&Palette::ACCENT, 128) for a half-transparent accent.
QColor color(const QString Palette::*field, int alpha)
{
    QColor c(current().*field);
    c.setAlpha(alpha);
    return c;
}

// Rewrites each "font-size: Npx" in the sheet to N times the factor, rounded to whole pixels, and
// copies everything else as is, so paddings, radii and other lengths keep their size. At 1.25,
// 13px becomes 16 (from 16.25) and 15px becomes 19 (from 18.75).
QString _scale_font_sizes(const QString &sheet, double factor)
{
    // Only at factor 1 are decimal sizes and the spacing after the colon left exactly as written.
    if (factor == 1.0)
        return sheet;
    // Compiled once and shared by every call.
    static const QRegularExpression pattern(QStringLiteral("font-size:\\s*(\\d+(?:\\.\\d+)?)px"));
    QString out;
    out.reserve(sheet.size());
    // End of the last match; the text between matches is copied through unchanged.
    qsizetype last = 0;
    for (auto it = pattern.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(sheet).mid(last, m.capturedStart() - last);
        // Sizes may carry a decimal part; the result is always whole pixels.
        const double size = m.captured(1).toDouble();
        out += QStringLiteral("font-size: %1px").arg(std::lround(size * factor));
        last = m.capturedEnd();
    }
    // The text after the last match, or the whole sheet when nothing matched.
    out += QStringView(sheet).mid(last);
    return out;
}

// Sets the active palette and scale before building, so code that draws with current or scaled_px
// afterwards matches the returned sheet.
QString build_stylesheet(bool dark, double text_scale)
{
    const Palette &p = dark ? DARK : LIGHT;
    g_active = &p;
    g_scale = text_scale;

    // A fresh copy of the template on each call, so switching themes never works on an already
    // filled sheet.
    QString sheet = QString::fromUtf8(SHEET_TEMPLATE);
    // The derived values first: their markers contain field names.
    sheet.replace(QStringLiteral("{ACCENT_TEXT}"), dark ? p.ACCENT : p.ACCENT_DARK);
    // The primary button's text colour has no palette field. It matches the highlighted-text
    // colour that build_qpalette sets for each theme.
    sheet.replace(QStringLiteral("{PRIMARY_TEXT}"), dark ? QStringLiteral("#10201D") : QStringLiteral("white"));
    // Points the checked box's image at the asset file through a url() the sheet can read.
    sheet.replace(QStringLiteral("{CHECK_URL}"), _asset_url(p.check_icon));
    // QString::replace changes every occurrence, so a marker used in many rules is filled in one
    // pass.
    for (const auto &[marker, field] : FIELDS)
        sheet.replace(QLatin1String(marker), p.*field);
    // Scaling comes last, after every marker is filled, and touches only font sizes.
    return _scale_font_sizes(sheet, text_scale);
}

// Roles set with one argument apply to every colour group, so widgets and dialogs that paint from
// the palette rather than the sheet get the same colours.
QPalette build_qpalette(bool dark)
{
    const Palette &p = dark ? DARK : LIGHT;
    QPalette pal;
    const auto set = [&pal](QPalette::ColorRole role, const QString &hex) { pal.setColor(role, QColor(hex)); };
    set(QPalette::Window, p.BG);
    set(QPalette::WindowText, p.TEXT);
    set(QPalette::Base, p.CARD);
    set(QPalette::AlternateBase, p.BG);
    set(QPalette::Text, p.TEXT);
    set(QPalette::Button, p.CARD);
    set(QPalette::ButtonText, p.TEXT);
    set(QPalette::Highlight, p.ACCENT);
    set(QPalette::HighlightedText, dark ? QStringLiteral("#10201D") : QStringLiteral("#FFFFFF"));
    set(QPalette::ToolTipBase, p.TEXT);
    set(QPalette::ToolTipText, p.BG);
    set(QPalette::PlaceholderText, p.TEXT_SOFT);
    set(QPalette::Link, p.ACCENT);
    // Set after the all-group calls above, so the disabled text colours override only the disabled
    // group; set earlier, they would be overwritten.
    pal.setColor(QPalette::Disabled, QPalette::Text, QColor(p.DISABLED_TEXT));
    pal.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(p.DISABLED_TEXT));
    return pal;
}

// Backslashes become forward slashes so a Windows path still reads as a URL inside the style
// sheet's url().
QString _asset_url(const QString &name)
{
    QString path = tools::resource_path({QStringLiteral("assets"), name});
    return path.replace(QLatin1Char('\\'), QLatin1Char('/'));
}

} // namespace duvudado::theme
