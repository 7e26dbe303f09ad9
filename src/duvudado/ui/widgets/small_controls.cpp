/*
 * Implements the painted checkbox, step buttons, stepper spin boxes, "?" button and wheel-less
 * combo box, each drawing its shapes with QPainter in theme colours read at paint time. The two
 * stepper boxes share SteppedSpinMixin: buildStepper places the field beside a down and an up
 * TriangleStepButton and wires their clicks to the field's stepDown and stepUp. Value changes and
 * the range setters call refreshButtons, so a button greys out once its end is reached. The
 * checkbox and step buttons fade to a lower alpha when disabled, and focus is drawn with
 * draw_focus_ring.
 */
#include "duvudado/ui/widgets/small_controls.h"

#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/support.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionButton>
#include <QWheelEvent>

namespace duvudado::widgets {

using theme::Palette;

void ensure_text_height(QWidget *widget, int pad)
{
    // A 17 px line height with the default pad of 6 lifts a 20 px minimum to 23, but leaves a 30
    // px minimum alone.
    const int wanted = QFontMetrics(widget->font()).height() + pad;
    if (widget->minimumHeight() < wanted)
        widget->setMinimumHeight(wanted);
}

// --- CheckBox ---------------------------------------------------------------

CheckBox::CheckBox(const QString &text, QWidget *parent)
    : QCheckBox(text, parent)
{
    // The 8 px spacing matches the BOX + 8 caption offset that paintEvent uses, so QCheckBox's own
    // hint measures the same layout.
    setStyleSheet(QStringLiteral("QCheckBox { spacing: 8px; }"));
    // Repaint on enter and leave: the outline follows the mouse.
    setAttribute(Qt::WA_Hover, true);
}

QFont CheckBox::paintFont() const
{
    QFont f = font();
    // sizeHint and paintEvent both take the caption font from here, so the measured width always
    // matches the drawn text.
    f.setPixelSize(theme::scaled_px(13));
    return f;
}

QSize CheckBox::sizeHint() const
{
    QSize hint = QCheckBox::sizeHint();
    // The height covers the 18 px box plus 4 px. The width adds an 8 px gap, the caption's advance
    // and 4 px of slack, so a 100 px caption asks for at least 18 + 8 + 100 + 4 = 130.
    hint.setHeight(std::max(hint.height(), BOX + 4));
    // The text is painted in its own font; never let the hint cut it off.
    if (!text().isEmpty()) {
        const QFontMetrics fm(paintFont());
        hint.setWidth(std::max(hint.width(), BOX + 8 + fm.horizontalAdvance(text()) + 4));
        hint.setHeight(std::max(hint.height(), fm.height() + 6));
    }
    return hint;
}

QSize CheckBox::minimumSizeHint() const
{
    // Layouts may not shrink the widget below its hint, which keeps the painted caption from being
    // clipped.
    return sizeHint();
}

bool CheckBox::hitButton(const QPoint &pos) const
{
    // A click anywhere in the widget toggles it, caption included, not only on the box.
    return rect().contains(pos);
}

void CheckBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool enabled = isEnabled();
    const int alpha = enabled ? 255 : 120;
    // The box is centred vertically; a 30 px tall widget puts its top at y = 6.
    const int y = (height() - BOX) / 2;

    QColor fill;
    QColor outline;
    if (isChecked()) {
        fill = theme::color(&Palette::ACCENT, alpha);
        outline = fill;
    } else {
        fill = theme::color(&Palette::CARD, alpha);
        outline = theme::color(enabled && underMouse() ? &Palette::ACCENT : &Palette::BORDER, alpha);
    }
    p.setPen(QPen(outline, 2.0));
    p.setBrush(fill);
    // The 16 px square is inset 1 px within the 18 px BOX, so the 2 px pen stays inside that area.
    p.drawRoundedRect(QRectF(1, y + 1, 16, 16), 5, 5);

    if (isChecked()) {
        QPainterPath tick;
        // The tick's points are fractions of BOX, so it scales with the box; with BOX 18 the bend
        // lands at (7.92, y + 12.24).
        tick.moveTo(0.28 * BOX, y + 0.52 * BOX);
        tick.lineTo(0.44 * BOX, y + 0.68 * BOX);
        tick.lineTo(0.74 * BOX, y + 0.32 * BOX);
        QColor white(0xFF, 0xFF, 0xFF, enabled ? 255 : 150);
        p.setPen(QPen(white, 2.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(tick);
    }

    const QRect textRect(BOX + 8, 0, width() - BOX - 8, height());
    if (!text().isEmpty()) {
        p.setFont(paintFont());
        p.setPen(theme::color(enabled ? &Palette::TEXT : &Palette::DISABLED_TEXT));
        p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter, text());
    }

    if (hasFocus()) {
        if (text().isEmpty()) {
            draw_focus_ring(p, QRectF(1, y + 1, 16, 16).adjusted(-1, -1, 1, 1), 6);
        } else {
            // Around the caption: the box itself sits at the widget's edge.
            const int w = QFontMetrics(paintFont()).horizontalAdvance(text());
            // The ring starts 4 px before the caption. Its width is capped at width - BOX - 5,
            // which keeps its right edge 1 px inside the widget.
            const QRectF ring(BOX + 4, 1, std::min(w + 8, width() - BOX - 5), height() - 2);
            draw_focus_ring(p, ring, 5);
        }
    }
}

// --- TriangleStepButton -------------------------------------------------------

TriangleStepButton::TriangleStepButton(bool up, QWidget *parent)
    : QPushButton(parent)
    , m_up(up)
{
    setFixedSize(SIZE, SIZE);
    setCursor(Qt::PointingHandCursor);
    // The field beside it has the keyboard: arrows and Page keys step it.
    setFocusPolicy(Qt::NoFocus);
    // Holding the button repeats the click, first after 350 ms and then every 70 ms, so a long
    // press keeps stepping.
    setAutoRepeat(true);
    setAutoRepeatDelay(350);
    setAutoRepeatInterval(70);
    setAttribute(Qt::WA_Hover, true);
    setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
}

void TriangleStepButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const bool enabled = isEnabled();
    const int alpha = enabled ? 255 : 120;
    // Hover and press highlight the button only while it is enabled.
    const bool active = enabled && (isDown() || underMouse());
    p.setBrush(theme::color(active ? &Palette::ACCENT_LIGHT : &Palette::CARD, alpha));
    p.setPen(QPen(theme::color(active ? &Palette::ACCENT : &Palette::BORDER, alpha), 1.0));
    const double w = width();
    const double h = height();
    p.drawRoundedRect(QRectF(0.5, 0.5, w - 1, h - 1), 5, 5);

    const double cx = w / 2;
    const double cy = h / 2;
    // The triangle's half-width is 30% of the width and its unit height 22% of the height. The
    // base sits 0.5 units on one side of the centre and the tip 0.9 units on the other, so on a 22
    // px button it is about 13 px wide and 6.8 px tall.
    const double tw = 0.3 * w;
    const double th = 0.22 * h;
    QPainterPath tri;
    if (m_up) {
        tri.moveTo(cx - tw, cy + 0.5 * th);
        tri.lineTo(cx + tw, cy + 0.5 * th);
        tri.lineTo(cx, cy - 0.9 * th);
    } else {
        tri.moveTo(cx - tw, cy - 0.5 * th);
        tri.lineTo(cx + tw, cy - 0.5 * th);
        tri.lineTo(cx, cy + 0.9 * th);
    }
    tri.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(enabled ? &Palette::TEXT : &Palette::DISABLED_TEXT));
    p.drawPath(tri);
}

// --- Steppers -----------------------------------------------------------------

void SteppedSpinMixin::buildStepper(QWidget *self, QAbstractSpinBox *field)
{
    // The field's own arrows are hidden, because the two triangle buttons take their place.
    field->setButtonSymbols(QAbstractSpinBox::NoButtons);
    // The down button is added to the row before the up button, so up sits at the far right.
    m_down = new TriangleStepButton(false, self);
    m_up = new TriangleStepButton(true, self);
    auto *row = new QHBoxLayout(self);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    // A stretch of 1 gives all spare width to the field; the buttons keep their fixed size.
    row->addWidget(field, 1);
    row->addWidget(m_down);
    row->addWidget(m_up);
    // Tab lands in the number field, where the arrow keys step it.
    self->setFocusProxy(field);
    retranslateButtons();
    // The field is the connection context, so the links end when the field is destroyed. A step
    // changes the field's value, which triggers the owner's valueChanged handler and so refreshes
    // the buttons.
    QObject::connect(m_down, &QPushButton::clicked, field, [field] { field->stepDown(); });
    QObject::connect(m_up, &QPushButton::clicked, field, [field] { field->stepUp(); });
}

void SteppedSpinMixin::retranslateButtons()
{
    m_down->setAccessibleName(i18n::tr(QStringLiteral("Decrease")));
    m_up->setAccessibleName(i18n::tr(QStringLiteral("Increase")));
}

void SteppedSpinMixin::refreshButtons()
{
    // With range 0..10 and value 0, down is disabled and up stays enabled.
    m_down->setEnabled(!atMinimum());
    m_up->setEnabled(!atMaximum());
}

StepperSpinBox::StepperSpinBox(QWidget *parent)
    : QWidget(parent)
    , m_spin(new QSpinBox(this))
{
    buildStepper(this, m_spin);
    // Every value change, typed or stepped, refreshes the buttons before outside listeners hear of
    // it.
    connect(m_spin, &QSpinBox::valueChanged, this, [this](int v) {
        refreshButtons();
        emit valueChanged(v);
    });
    // A fresh QSpinBox holds 0 at its minimum, so the down button starts disabled.
    refreshButtons();
}

void StepperSpinBox::setRange(int lo, int hi)
{
    // A new range can clamp the value, which emits valueChanged. The explicit refresh also covers
    // a value that stays the same but now sits on an end.
    m_spin->setRange(lo, hi);
    refreshButtons();
}

void StepperSpinBox::setMinimum(int lo)
{
    m_spin->setMinimum(lo);
    refreshButtons();
}

void StepperSpinBox::setMaximum(int hi)
{
    m_spin->setMaximum(hi);
    refreshButtons();
}

StepperDoubleSpinBox::StepperDoubleSpinBox(QWidget *parent)
    : QWidget(parent)
    , m_spin(new QDoubleSpinBox(this))
{
    buildStepper(this, m_spin);
    // The same forwarding as the integer stepper, with the double value passed through.
    connect(m_spin, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        refreshButtons();
        emit valueChanged(v);
    });
    // A fresh QDoubleSpinBox also starts at its minimum of 0, so down starts disabled here too.
    refreshButtons();
}

void StepperDoubleSpinBox::setRange(double lo, double hi)
{
    m_spin->setRange(lo, hi);
    refreshButtons();
}

void StepperDoubleSpinBox::setMinimum(double lo)
{
    m_spin->setMinimum(lo);
    refreshButtons();
}

void StepperDoubleSpinBox::setMaximum(double hi)
{
    m_spin->setMaximum(hi);
    refreshButtons();
}

// --- InfoButton ------------------------------------------------------------------

InfoButton::InfoButton(const QString &title, const QString &bodyHtml, QWidget *parent)
    : QPushButton(QStringLiteral("?"), parent)
    , m_title(title)
    , m_body(bodyHtml)
{
    // The style rule below is selected by this object name; its 9 px radius on the 18 px square
    // makes the button round.
    setObjectName(QStringLiteral("OutputFormatInfo"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(18, 18);
    setStyleSheet(QStringLiteral(
        "QPushButton#OutputFormatInfo { border-radius: 9px; font-size: 13px; font-weight: 700; padding: 0px; }"));
    retranslate();
    // Each click opens a non-blocking explanation from the title and body held at that moment, so
    // set_body takes effect on the next click.
    connect(this, &QPushButton::clicked, this, [this] { show_explanation(this, m_title, m_body); });
}

void InfoButton::set_body(const QString &title, const QString &bodyHtml)
{
    m_title = title;
    m_body = bodyHtml;
    // The accessible name follows the title; the tool tip is set only by retranslate.
    setAccessibleName(m_title);
}

void InfoButton::retranslate()
{
    setToolTip(i18n::tr(QStringLiteral("What's this? Click for an explanation.")));
    setAccessibleName(m_title);
}

// --- NoWheelComboBox -----------------------------------------------------------

NoWheelComboBox::NoWheelComboBox(QWidget *parent)
    : QComboBox(parent)
{
    // StrongFocus leaves out wheel focus, so a wheel turn over the box neither focuses it nor,
    // through wheelEvent, changes it.
    setFocusPolicy(Qt::StrongFocus);
    // The shared sheet drops Qt's arrow box for combo boxes that carry this.
    setProperty("paintedArrow", true);
}

void NoWheelComboBox::paintEvent(QPaintEvent *event)
{
    // The base class draws the field first; the arrow and focus ring are painted on top of it.
    QComboBox::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(isEnabled() ? &Palette::TEXT_SOFT : &Palette::DISABLED_TEXT));
    // The arrow is centred 14 px from the right edge, as a triangle 9 px wide and 5 px tall.
    const double cx = width() - 14.0;
    const double cy = height() / 2.0;
    QPainterPath tri;
    tri.moveTo(cx - 4.5, cy - 2);
    tri.lineTo(cx + 4.5, cy - 2);
    tri.lineTo(cx, cy + 3);
    tri.closeSubpath();
    p.drawPath(tri);
    if (hasFocus())
        draw_focus_ring(p, QRectF(rect()).adjusted(1, 1, -1, -1), 8);
}

void NoWheelComboBox::wheelEvent(QWheelEvent *event)
{
    // Ignored events travel on to the parent, so the enclosing scroll area scrolls.
    event->ignore();
}

} // namespace duvudado::widgets
