#pragma once

#include "duvudado/i18n.h"

#include <QAccessible>
#include <QKeySequence>
#include <QSize>
#include <QString>
#include <QStringList>

#include <initializer_list>
#include <optional>
#include <utility>

class QMessageBox;
class QPainter;
class QRectF;
class QWidget;

// Helpers shared by the painted controls: the keyboard focus ring, the
// explanation boxes, template filling and what a screen reader is told.
namespace duvudado::widgets {

using i18n::fill;

// A window's smallest and opening size: what it asks for, yet never larger
// than the screen's free area (none when there is no screen), and 80 px
// short of it where there is room. What does not fit scrolls instead.
struct WindowSizing
{
    QSize minimum;
    QSize size;
};
WindowSizing fit_to_room(QSize minimum, QSize wanted, std::optional<QSize> room);

// The ring a painted control draws around itself while it has keyboard focus.
void draw_focus_ring(QPainter &painter, const QRectF &rect, double radius);

// A window-modal message box with rich text and no system icon (so no alert
// sound): explanations, not warnings. Returns at once; the box deletes itself
// when closed.
void show_explanation(QWidget *parent, const QString &title, const QString &html);
// The box show_explanation opens, not yet shown (the caller owns it).
QMessageBox *make_explanation(QWidget *parent, const QString &title, const QString &html);

// The same look, but window-modal and non-blocking: used for reports that
// follow a drop, so the drop's caller is never held in a nested event loop.
// The box deletes itself when closed.
QMessageBox *open_notice(QWidget *parent, const QString &objectName, const QString &title, const QString &text);

// The window's main actions and their keys, shown in their tool tips.
inline const QKeySequence ADD_FILES_KEY{Qt::CTRL | Qt::Key_O};
inline const QKeySequence START_KEY{Qt::CTRL | Qt::Key_Return};
inline const QKeySequence PAUSE_KEY{Qt::CTRL | Qt::Key_P};
inline const QKeySequence STOP_KEY{Qt::CTRL | Qt::Key_Period};
inline const QKeySequence LOG_KEY{Qt::CTRL | Qt::Key_L};

// A tool tip that names its key: "Pause (Ctrl+P)", in the system's notation.
QString with_key(const QString &tip, const QKeySequence &key);

// Qt's own texts (standard buttons, the file dialogs) follow the window's
// language: loads Qt's translations for `code` from Qt's translations folder,
// or removes them for English or a language Qt has none for.
void use_qt_translations(const QString &code);

// Implemented by painted controls so that a screen reader can name them, read
// their state and operate them. Their QWidget is described by these answers.
class AccessibleControl
{
public:
    virtual ~AccessibleControl() = default;
    virtual QAccessible::Role accessible_role() const = 0;
    virtual QString accessible_name() const = 0;
    virtual void accessible_state(QAccessible::State &) const {}
    // Action names of QAccessibleActionInterface (press, toggle, ...).
    virtual QStringList accessible_actions() const { return {}; }
    virtual void accessible_do(const QString &) {}
    // For value-carrying controls (progress): the current value in 0..100.
    virtual std::optional<double> accessible_value() const { return std::nullopt; }
};

// Registers the accessibility factory for AccessibleControl widgets; cheap
// after the first call. Every such control calls it from its constructor.
void ensure_accessibility();

// Tells assistive technology that a painted control's state or name changed.
void notify_accessible_state(QWidget *widget);

} // namespace duvudado::widgets
