/*
 * Implements a painted on/off pill and a labelled switch built around it, plus four concrete
 * switches. ModeTogglePill only draws the state it is given and emits clicked on a left press.
 * SwitchToggle lays out caption, left word, pill and right word in one row and owns the real
 * on/off value. It turns pill clicks, presses on its words, keys and accessibility actions into
 * flip or choose, and both go through setState so the pill, the label colours and the reported
 * state stay in step. Only flip emits toggled, so setters never look like a user change. The base
 * constructor leaves every label empty, so each subclass calls retranslate once built.
 */
#include "duvudado/ui/widgets/toggles.h"

#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/small_controls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace duvudado::widgets {

using theme::Palette;

namespace {

// Link targets spliced into the explanation's rich text; makeExplanation makes the box's labels
// open them outside the program.
const QString VLC_URL = QStringLiteral("https://www.videolan.org/vlc/");
const QString MPV_URL = QStringLiteral("https://mpv.io/");
// Kept as UTF-8 source text and translated on every retranslate, so the tip follows the active
// language.
const char INFO_TIP[] = "What's this? Click for an explanation.";

} // namespace

// --- ModeTogglePill -------------------------------------------------------------

ModeTogglePill::ModeTogglePill(QWidget *parent)
    : QWidget(parent)
{
    // The painting depends on this size: an 18 px height gives a 14 px knob, which matches the 14
    // that paintEvent subtracts.
    setFixedSize(34, 18);
    setCursor(Qt::PointingHandCursor);
}

// Only stores the value and repaints; SwitchToggle::setState calls this so the pill always mirrors
// the switch's own state.
void ModeTogglePill::set_on(bool on)
{
    m_on = on;
    update();
}

// A left press is consumed and reported as clicked without touching m_on, so the owning switch
// decides the new state. Other buttons go to QWidget, which passes them to the parent.
void ModeTogglePill::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        event->accept();
        emit clicked();
        return;
    }
    QWidget::mousePressEvent(event);
}

// Draws a fully rounded track (radius half the height) in the accent colour when on and the border
// colour when off, then a round knob inset 2 px. At 34×18 the knob is 14 px and sits at x = 34 −
// 14 − 2 = 18 when on, x = 2 when off.
void ModeTogglePill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const double w = width();
    const double h = height();
    p.setBrush(theme::color(m_on ? &Palette::ACCENT : &Palette::BORDER));
    p.drawRoundedRect(QRectF(0, 0, w, h), h / 2, h / 2);
    const double knob = h - 4;
    // The on knob is white against the accent; the off knob takes the card colour so it stands out
    // from the border-coloured track.
    p.setBrush(m_on ? QColor(Qt::white) : theme::color(&Palette::CARD));
    p.drawEllipse(QRectF(m_on ? w - 14 - 2 : 2, 2, knob, knob));
}

// --- SwitchToggle ------------------------------------------------------------------

SwitchToggle::SwitchToggle(const char *caption, const char *left, const char *right, const char *toolTip,
                           QWidget *parent, WordPress words)
    : QWidget(parent)
    , m_caption(new QLabel(this))
    , m_left(new QLabel(this))
    , m_right(new QLabel(this))
    , m_pill(new ModeTogglePill(this))
    , m_row(new QHBoxLayout)
    , m_captionSource(caption)
    , m_leftSource(left)
    , m_rightSource(right)
    , m_toolTipSource(toolTip)
    , m_words(words)
{
    ensure_accessibility();
    m_caption->setObjectName(QStringLiteral("ModeToggleCaption"));
    // With no caption source the label is hidden and its text stays empty, so accessible_name
    // leaves it out.
    m_caption->setVisible(caption != nullptr);
    // m_row was created without a parent in the initializer list; it gets its owner when added to
    // this outer layout.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(2);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    // Row order is caption, left word, pill, right word; subclasses may append more widgets to
    // m_row, as the output format switch does with its help button.
    m_row->addWidget(m_caption);
    m_row->addWidget(m_left);
    m_row->addWidget(m_pill);
    m_row->addWidget(m_right);
    outer->addLayout(m_row);
    // Only the switch's own words and pill are pressable, and only they say so.
    for (QWidget *part : {static_cast<QWidget *>(m_caption), static_cast<QWidget *>(m_left),
                          static_cast<QWidget *>(m_right)})
        part->setCursor(Qt::PointingHandCursor);
    // StrongFocus lets both Tab and clicks give focus, which keyPressEvent and the focus ring
    // drawn in paintEvent rely on.
    setFocusPolicy(Qt::StrongFocus);
    // A pill click first takes focus so the ring shows, then flips, which emits toggled.
    connect(m_pill, &ModeTogglePill::clicked, this, [this] {
        setFocus(Qt::MouseFocusReason);
        flip();
    });
}

// Names the side now chosen: off reads the left word, on the right, prefixed by the caption when
// it has text. For example, caption "Output format:" while on gives "Output format: More
// compatible".
QString SwitchToggle::accessible_name() const
{
    const QString side = m_on ? m_right->text() : m_left->text();
    return m_caption->text().isEmpty() ? side : m_caption->text() + QLatin1Char(' ') + side;
}

// Reported as a checkable control whose checked flag is the on state, matching the check box role.
void SwitchToggle::accessible_state(QAccessible::State &state) const
{
    state.checkable = true;
    state.checked = m_on;
}

QStringList SwitchToggle::accessible_actions() const
{
    // Both actions offered end in the same flip through accessible_do.
    return {QAccessibleActionInterface::toggleAction(), QAccessibleActionInterface::pressAction()};
}

// The action name is ignored: every requested action flips the switch.
void SwitchToggle::accessible_do(const QString &)
{
    flip();
}

// Changes the state without emitting toggled or notifying accessibility; the public setters of
// every subclass come through here.
void SwitchToggle::setState(bool on)
{
    m_on = on;
    m_pill->set_on(on);
    restyle();
}

// The one path for a user change: update the state, tell assistive technology, then emit toggled.
// Emitting last means a slot that reads isOn already sees the new value.
void SwitchToggle::flip()
{
    setState(!m_on);
    notify_accessible_state(this);
    emit toggled(m_on);
}

// Picking the side already shown does nothing, so neither an arrow key toward it nor a press on
// its word emits toggled.
void SwitchToggle::choose(bool on)
{
    if (on != m_on)
        flip();
}

// When m_markSide is set, the chosen side's word gets the accent colour and the other the soft
// text colour, both bold at the scaled 13 px size. Without it the labels keep the form's style.
// Either way the pill and the switch repaint.
void SwitchToggle::restyle()
{
    if (m_markSide) {
        const QString style = QStringLiteral("color: %1; font-size: %2px; font-weight: 700;");
        const QString on = style.arg(theme::current().ACCENT).arg(theme::scaled_px(13));
        const QString off = style.arg(theme::current().TEXT_SOFT).arg(theme::scaled_px(13));
        // Off means the left side is chosen, so the left word takes the accented style.
        m_left->setStyleSheet(m_on ? off : on);
        m_right->setStyleSheet(m_on ? on : off);
    }
    m_pill->update();
    update();
}

// Sources are English UTF-8; caption and tool tip are set only when given, so a hidden caption
// stays empty. The left word goes through the virtual leftSource so a subclass can swap it.
void SwitchToggle::retranslate()
{
    if (m_captionSource)
        m_caption->setText(i18n::tr(QString::fromUtf8(m_captionSource)));
    m_left->setText(i18n::tr(leftSource()));
    m_right->setText(i18n::tr(QString::fromUtf8(m_rightSource)));
    if (m_toolTipSource)
        setToolTip(i18n::tr(QString::fromUtf8(m_toolTipSource)));
}

void SwitchToggle::mousePressEvent(QMouseEvent *event)
{
    // Presses on the labels arrive here too: plain labels pass them on. A
    // press on the empty rest of the row is not a choice and must not change
    // a stored setting.
    const QWidget *hit = childAt(event->position().toPoint());
    const bool side_word = hit && (hit == m_left || hit == m_right);
    const bool own_words = side_word || (hit && hit == m_caption && m_caption->isVisible());
    // Any button but the left one, and any press that is not on the switch's own words, goes to
    // QWidget and leaves the state as it was.
    if (event->button() != Qt::LeftButton || !own_words) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    // In Flip mode any of the own words, caption included, flips the switch, even a press on the
    // side already chosen.
    if (m_words == WordPress::Flip) {
        flip();
        return;
    }
    // In PickSide mode the press takes focus; a caption press stops there, while a side word
    // selects that side (right means on) through choose.
    setFocus(Qt::MouseFocusReason);
    if (side_word)
        choose(hit == m_right);
}

// Space, Return and Enter flip; Left picks off and Right picks on through choose, so an arrow
// toward the current side changes nothing. Other keys go to QWidget, which keeps Tab navigation
// working.
void SwitchToggle::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        flip();
        return;
    case Qt::Key_Left:
        choose(false);
        return;
    case Qt::Key_Right:
        choose(true);
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

// Draws nothing but a focus ring, and only while focused: the pill's rectangle grown 2.5 px on
// each side, with a radius of half the grown height, (18 + 5) / 2 = 11.5 for the fixed pill.
void SwitchToggle::paintEvent(QPaintEvent *)
{
    if (!hasFocus())
        return;
    QPainter p(this);
    const QRect pill = m_pill->geometry();
    draw_focus_ring(p, QRectF(pill).adjusted(-2.5, -2.5, 2.5, 2.5), (pill.height() + 5) / 2.0);
}

// Repaint so paintEvent draws the focus ring.
void SwitchToggle::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

// Repaint so the focus ring disappears.
void SwitchToggle::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

// No caption and PickSide: a press on either word selects that side, and the form's own label
// names the switch.
PillSwitch::PillSwitch(const char *left, const char *right, QWidget *parent)
    : SwitchToggle(nullptr, left, right, nullptr, parent, WordPress::PickSide)
{
    // With m_markSide off, restyle only repaints, so the two words keep the form's plain style.
    m_markSide = false;
    m_row->setSpacing(8);
    ensure_text_height(m_left);
    ensure_text_height(m_right);
    // Only as wide as its words: a press beside it must not change it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The base constructor left the labels empty; this fills them in the active language.
    retranslate();
}

// Fills the hidden caption so accessible_name can prefix it; retranslate never overwrites it,
// because this switch has no caption source.
void PillSwitch::set_caption(const QString &caption)
{
    m_caption->setText(caption);
}

// --- The three switches ---------------------------------------------------------------

ModeToggle::ModeToggle(QWidget *parent)
    : SwitchToggle("Glonch by:", "Quality", "Size", nullptr, parent)
{
    // As wide as its texts: a press beside it must not flip it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // The labels start empty: retranslate fills them, then restyle accents the chosen side, which
    // is the left one since the state starts off.
    retranslate();
    restyle();
}

CompressionModeToggle::CompressionModeToggle(QWidget *parent)
    : SwitchToggle("Compression settings:", "Simple", "Advanced",
                   "Simple: pick a quality level or target size and let Vazud Uduzedar handle the rest. "
                   "Advanced: choose the codec, rate control, resolution and more yourself.",
                   parent)
{
    // Kept only as wide as its content, so a press beside the switch falls outside it.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    retranslate();
    restyle();
}

OutputFormatToggle::OutputFormatToggle(QWidget *parent)
    : SwitchToggle("Output format:", "Smaller size", "More compatible",
                   "Smaller size uses AV1 — plays on modern devices. More compatible uses HEVC — plays almost "
                   "everywhere. Click 'Output format:' or the (?) for details.",
                   parent)
    , m_info(new QPushButton(QStringLiteral("?"), this))
{
    // The object name scopes the round style sheet below to this one button.
    m_info->setObjectName(QStringLiteral("OutputFormatInfo"));
    m_info->setCursor(Qt::PointingHandCursor);
    // An 18 px square with a 9 px border radius makes the button a circle the height of the pill.
    m_info->setFixedSize(18, 18);
    m_info->setStyleSheet(QStringLiteral(
        "QPushButton#OutputFormatInfo { border-radius: 9px; font-size: 13px; font-weight: 700; padding: 0px; }"));
    // The button goes after the right word, and the stretch after it keeps the row packed to the
    // left when the layout is wider.
    m_row->addWidget(m_info);
    m_row->addStretch(1);
    // Clicking the button only explains; it never changes the format.
    connect(m_info, &QPushButton::clicked, this, &OutputFormatToggle::showExplanation);

    m_caption->setCursor(Qt::PointingHandCursor);
    // The filter turns left presses on the caption into the explanation before they can reach
    // SwitchToggle::mousePressEvent and flip the switch.
    m_caption->installEventFilter(this);
    ensure_text_height(m_caption);
    ensure_text_height(m_left);
    ensure_text_height(m_right);
    retranslate();
    restyle();
}

// Picks the left word's English source by mode; both retranslate and set_size_target_mode
// translate the result.
QString OutputFormatToggle::leftSource() const
{
    return m_sizeTargetMode ? QStringLiteral("Higher quality") : QStringLiteral("Smaller size");
}

// Off maps to AV1 and on to HEVC; set_output_format is the inverse.
jobs::OutputFormat OutputFormatToggle::output_format() const
{
    return isOn() ? jobs::OutputFormat::HEVC : jobs::OutputFormat::AV1;
}

void OutputFormatToggle::set_output_format(jobs::OutputFormat format)
{
    // Goes through setState, so loading a stored format emits no toggled.
    setState(format == jobs::OutputFormat::HEVC);
}

// Only a real change rewrites the left word; the right word and the chosen side stay as they are.
void OutputFormatToggle::set_size_target_mode(bool on)
{
    if (on == m_sizeTargetMode)
        return;
    m_sizeTargetMode = on;
    m_left->setText(i18n::tr(leftSource()));
}

// After the base texts, sets what the base does not know about: the same tip on caption and
// button, and the button's accessible name, all in the active language.
void OutputFormatToggle::retranslate()
{
    SwitchToggle::retranslate();
    const QString tip = i18n::tr(QString::fromUtf8(INFO_TIP));
    m_caption->setToolTip(tip);
    m_info->setToolTip(tip);
    m_info->setAccessibleName(i18n::tr(QStringLiteral("About the output format")));
}

// Consumes a left press on the caption so that it opens the explanation and never reaches the
// label or the switch's own press handling. Every other event goes to the base filter.
bool OutputFormatToggle::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_caption && event->type() == QEvent::MouseButtonPress
        && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
        showExplanation();
        return true;
    }
    return SwitchToggle::eventFilter(watched, event);
}

// English source; makeExplanation translates it when it builds the box.
QString OutputFormatToggle::explanationText()
{
    return QStringLiteral("<b>Smaller size (AV1) is the default — and the best choice for most people.</b>");
}

QString OutputFormatToggle::explanationInformativeText()
{
    // The link targets sit between pieces of the English text, so the whole joined string is what
    // i18n::tr looks up.
    return QStringLiteral(
               "<p style='margin-top:0'>AV1 is a newer video format that glonches your videos <b>smaller than "
               "anything else</b> while keeping the same picture quality. That's why Vazud Uduzedar picks it by "
               "default.</p><p>A few older programs can't open AV1 files <i>yet</i> — but don't worry: <b>your "
               "video and all its quality are always fully there inside the file</b>. Most modern apps, phones, "
               "browsers and TVs already play AV1 just fine, and support keeps growing every year, so these files "
               "will only get easier to open over time.</p><p>If a program won't open a glonched video, you can "
               "always play it with a free video player:</p><ul><li><a href='")
        + VLC_URL
        + QStringLiteral("'>VLC Media Player</a> — free, plays practically everything (Windows, Mac, Linux, "
                         "phones)</li><li><a href='")
        + MPV_URL
        + QStringLiteral("'>mpv</a> — free, lightweight player that also plays AV1</li></ul><p><b>Prefer maximum "
                         "compatibility?</b> Flip the toggle to <b>More compatible (HEVC)</b>. HEVC files are a bit "
                         "larger but open in almost every program today.</p>");
}

// Builds the box with its parent but does not show it; callers choose how to show it and when it
// goes away. The gallery pictures the box through this.
QMessageBox *OutputFormatToggle::makeExplanation(QWidget *parent)
{
    auto *box = new QMessageBox(parent);
    box->setWindowTitle(i18n::tr(QStringLiteral("About the output format")));
    box->setIcon(QMessageBox::NoIcon);
    box->setTextFormat(Qt::RichText);
    box->setText(i18n::tr(explanationText()));
    box->setInformativeText(i18n::tr(explanationInformativeText()));
    box->setStandardButtons(QMessageBox::Ok);
    // The box's labels exist once its text is set; letting each one open external links makes the
    // links in the informative text work rather than only show.
    const auto labels = box->findChildren<QLabel *>();
    for (QLabel *label : labels) {
        label->setOpenExternalLinks(true);
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
    }
    return box;
}

// Non-blocking: open shows the box and returns at once, and WA_DeleteOnClose frees it when it is
// closed.
void OutputFormatToggle::showExplanation()
{
    QMessageBox *box = makeExplanation(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

} // namespace duvudado::widgets
