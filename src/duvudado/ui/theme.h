#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

// The application's warm light and dark looks: two colour sets, the style
// sheet and native palette built from them, and the text-size factor. The
// palette and factor last applied are remembered so that self-painting widgets
// and inline font sizes can follow them.
namespace duvudado::theme {

struct Palette
{
    QString BG;
    QString CARD;
    QString TEXT;
    QString TEXT_SOFT;
    QString ACCENT;
    QString ACCENT_DARK;
    QString ACCENT_LIGHT;
    QString BORDER;
    QString GOOD;
    QString WARN;
    QString BAD;
    QString DISABLED_TEXT;
    QString DISABLED_BG;
    QString PRIMARY_DISABLED_BG;
    QString PRIMARY_DISABLED_TEXT;
    QString check_icon;

    bool operator==(const Palette &) const = default;
};

extern const Palette LIGHT;
extern const Palette DARK;

inline constexpr double TEXT_SCALE_NORMAL = 1.0;
inline constexpr double TEXT_SCALE_BIGGER = 1.18;

// The palette and factor of the latest build_stylesheet (LIGHT and 1.0 before).
const Palette &current();
double current_scale();

// `n` pixels at the active text factor, rounded.
int scaled_px(int n);

// A colour of the active palette, for painting; `alpha` 0..255.
QColor color(const QString Palette::*field, int alpha = 255);

// The application's style sheet in the chosen theme with its font sizes
// scaled; makes that palette and factor the active ones.
QString build_stylesheet(bool dark, double text_scale = TEXT_SCALE_NORMAL);

// Every "font-size: N px" of the sheet multiplied by the factor and rounded;
// the sheet unchanged, character for character, at exactly 1.0.
QString _scale_font_sizes(const QString &sheet, double factor);

// The native palette of the chosen theme (for dialogs drawn by the system
// style). Leaves the active palette alone.
QPalette build_qpalette(bool dark);

// The path of an asset, with forward slashes, for url(...) in a style sheet.
QString _asset_url(const QString &name);

} // namespace duvudado::theme
