/*
 * Implements the shared widget helpers: the focus ring, the message boxes behind explanations and
 * notices, tool-tip key labels, swapping Qt's own translations, window sizing against the screen's
 * room, and an accessibility bridge. The bridge is a factory Qt asks when it needs an accessible
 * interface. For widgets that also implement AccessibleControl, it returns a ControlAccessible
 * that answers name, state, actions and value by asking the control. ensure_accessibility must run
 * before such widgets are queried, and notify_accessible_state announces later changes.
 */
#include "duvudado/ui/widgets/support.h"

#include "duvudado/ui/theme.h"

#include <QAccessibleWidget>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPen>
#include <QTranslator>
#include <QWidget>

namespace duvudado::widgets {

void draw_focus_ring(QPainter &painter, const QRectF &rect, double radius)
{
    // Saving and restoring keep the caller's pen, brush and render hints unchanged after the ring
    // is drawn.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme::color(&theme::Palette::ACCENT), 2.0));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

namespace {

QMessageBox *make_box(QWidget *parent, const QString &title, const QString &text)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(title);
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::RichText);
    box->setText(text);
    box->setStandardButtons(QMessageBox::Ok);
    // Text-browser interaction lets links in the rich text be followed and the text be selected.
    box->setTextInteractionFlags(Qt::TextBrowserInteraction);
    return box;
}

} // namespace

QMessageBox *make_explanation(QWidget *parent, const QString &title, const QString &html)
{
    // This box comes back unshown and without delete-on-close, so the caller must delete it.
    return make_box(parent, title, html);
}

void show_explanation(QWidget *parent, const QString &title, const QString &html)
{
    QMessageBox *box = make_box(parent, title, html);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() shows the box window-modal and returns at once, unlike exec(); delete-on-close frees
    // it afterwards.
    box->open();
}

QMessageBox *open_notice(QWidget *parent, const QString &objectName, const QString &title, const QString &text)
{
    QMessageBox *box = make_box(parent, title, text);
    // Plain text: file names must show as typed, never as markup.
    box->setTextFormat(Qt::PlainText);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
    return box;
}

QString with_key(const QString &tip, const QKeySequence &key)
{
    return tip + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + QLatin1Char(')');
}

void use_qt_translations(const QString &code)
{
    // Only one Qt translator is tracked. Each call removes and frees the previous one first, so
    // switching languages never stacks translators.
    static QTranslator *installed = nullptr;
    if (installed) {
        QCoreApplication::removeTranslator(installed);
        delete installed;
        installed = nullptr;
    }
    if (code.isEmpty() || code == QLatin1String("en"))
        return;
    auto *translator = new QTranslator;
    // "zh" is taken as Simplified Chinese (zh_CN), the table's language.
    if (!translator->load(QLocale(code), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        // If loading fails, the old translator is already gone, so Qt's texts fall back to
        // English.
        delete translator;
        return;
    }
    QCoreApplication::installTranslator(translator);
    installed = translator;
}

namespace {

class ControlAccessible final : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    ControlAccessible(QWidget *widget, AccessibleControl *control)
        : QAccessibleWidget(widget, control->accessible_role())
        , m_control(control)
    {
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString own = widget()->accessibleName();
            // A name set on the widget itself wins over the control's own answer.
            return own.isEmpty() ? m_control->accessible_name() : own;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        // The control adds its flags on top of the base widget state.
        m_control->accessible_state(s);
        return s;
    }

    QStringList actionNames() const override
    {
        return m_control->accessible_actions() + QAccessibleWidget::actionNames();
    }

    void doAction(const QString &name) override
    {
        // Names the control lists go to the control; any other action falls back to the base
        // widget.
        if (m_control->accessible_actions().contains(name))
            m_control->accessible_do(name);
        else
            QAccessibleWidget::doAction(name);
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        // The value interface is offered only while accessible_value returns a value at query
        // time.
        if (type == QAccessible::ValueInterface && m_control->accessible_value())
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // Values are reported on a fixed 0..100 scale; writes from assistive tools are ignored.
    QVariant currentValue() const override { return m_control->accessible_value().value_or(0.0); }
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 0.0; }

private:
    AccessibleControl *m_control;
};

QAccessibleInterface *factory(const QString &, QObject *object)
{
    // Returning nullptr for non-widgets and ordinary widgets lets Qt use its other factories.
    if (!object || !object->isWidgetType())
        return nullptr;
    auto *control = dynamic_cast<AccessibleControl *>(object);
    if (!control)
        return nullptr;
    return new ControlAccessible(static_cast<QWidget *>(object), control);
}

} // namespace

void ensure_accessibility()
{
    // A function-local static runs its initializer once, so repeat calls skip the factory
    // registration.
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

void notify_accessible_state(QWidget *widget)
{
    QAccessible::State changed;
    // Both checked and pressed are flagged as changed, and a separate NameChanged event follows.
    changed.checked = true;
    changed.pressed = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
    QAccessibleEvent nameChanged(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&nameChanged);
}

WindowSizing fit_to_room(QSize minimum, QSize wanted, std::optional<QSize> room)
{
    // The size grows to at least the minimum. For example, minimum 600x400, wanted 900x700 and
    // room 1000x600 give a size capped at 920x520, which yields 900x520; a 500x300 room shrinks
    // the minimum to 500x300 and lifts the 420x220 cap back up to it.
    WindowSizing out{minimum, wanted.expandedTo(minimum)};
    if (!room)
        return out;
    out.minimum = out.minimum.boundedTo(*room);
    out.size = out.size.boundedTo(*room - QSize(80, 80)).expandedTo(out.minimum);
    return out;
}

} // namespace duvudado::widgets
