/*
 * Builds the quality and size controls: a slider that jumps straight to the clicked spot, a
 * numbered rail drawn under it, a quality section that joins the two with a describing sentence,
 * and a target-size section. In the quality section, each slider change rewrites the sentence and
 * then re-emits the level. The rail translates its anchor words while painting, so a language
 * switch only needs a repaint. In the size section, the "smallest" checkbox disables the size
 * inputs and picks which cached help text the "?" button shows. target_bytes turns the typed
 * number and unit into bytes.
 */
#include "duvudado/ui/widgets/quality_controls.h"

#include "duvudado/engine/quality.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"
#include "duvudado/ui/widgets/small_controls.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace duvudado::widgets {

using theme::Palette;

// --- ClickToPositionSlider -----------------------------------------------------------

ClickToPositionSlider::ClickToPositionSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    // StrongFocus lets the slider take focus by both Tab and click, and paintEvent draws its ring
    // only while it has focus.
    setFocusPolicy(Qt::StrongFocus);
}

// Maps a point to a level over the groove length minus the handle size, so the handle's centre
// lands under the pointer; points past either end clamp to the minimum or maximum.
int ClickToPositionSlider::valueAt(const QPointF &point) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    double fraction = 0.0;
    if (orientation() == Qt::Horizontal) {
        // Example: a 200 px groove with a 20 px handle gives a span of 180; a click 100 px into
        // the groove gives x = 90 and fraction 0.5.
        const double span = groove.width() - handle.width();
        const double x = point.x() - groove.left() - handle.width() / 2.0;
        // A groove no larger than the handle gives span <= 0; the minimum is returned then, so
        // there is no division by zero.
        fraction = span <= 0 ? 0.0 : std::clamp(x / span, 0.0, 1.0);
    } else {
        const double span = groove.height() - handle.height();
        const double y = point.y() - groove.top() - handle.height() / 2.0;
        fraction = span <= 0 ? 0.0 : std::clamp(y / span, 0.0, 1.0);
        // A vertical slider has its minimum at the bottom, so the fraction measured from the top
        // is flipped.
        fraction = 1.0 - fraction;
    }
    // Halves go to the even number: the middle of 1..10 (5.5) is 6.
    return static_cast<int>(std::nearbyint(minimum() + fraction * (maximum() - minimum())));
}

void ClickToPositionSlider::mousePressEvent(QMouseEvent *event)
{
    // Right and middle presses keep QSlider's own handling; only the left button jumps.
    if (event->button() != Qt::LeftButton) {
        QSlider::mousePressEvent(event);
        return;
    }
    // Focus is set by hand so the focus ring shows as soon as the slider is clicked.
    setFocus(Qt::MouseFocusReason);
    setValue(valueAt(event->position()));
    // m_held marks the drag that this class follows itself; setSliderDown makes QSlider emit
    // sliderPressed now and sliderReleased when the drag ends.
    m_held = true;
    setSliderDown(true);
    event->accept();
}

void ClickToPositionSlider::mouseMoveEvent(QMouseEvent *event)
{
    // Moves made outside a left-button drag go to QSlider unchanged.
    if (!m_held) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    setValue(valueAt(event->position()));
    event->accept();
}

void ClickToPositionSlider::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the left release ends the drag; other releases, or releases with no drag, go to
    // QSlider.
    if (!m_held || event->button() != Qt::LeftButton) {
        QSlider::mouseReleaseEvent(event);
        return;
    }
    m_held = false;
    setSliderDown(false);
    event->accept();
}

void ClickToPositionSlider::paintEvent(QPaintEvent *event)
{
    QSlider::paintEvent(event);
    if (!hasFocus())
        return;
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    QPainter p(this);
    // The ring grows the handle by 1.5 px on each side, then is clipped to the widget inset by 1
    // px so its stroke is not cut off at the edges; half the height as radius makes it round.
    const QRectF ring = QRectF(handle).adjusted(-1.5, -1.5, 1.5, 1.5).intersected(QRectF(rect()).adjusted(1, 1, -1, -1));
    draw_focus_ring(p, ring, ring.height() / 2);
}

// --- AnchorRail -------------------------------------------------------------------------

namespace {

// Rail layout in pixels: the margin puts levels 1 and 10 inside the edges, and the two baselines
// fit the numbers and the words at normal text size.
constexpr int RAIL_MARGIN = 14;
constexpr int NUMBER_BASELINE = 13;
constexpr int LABEL_BASELINE = 28;

} // namespace

AnchorRail::AnchorRail(QWidget *parent)
    : QWidget(parent)
{
    // 34 px is also the floor that minimumSizeHint returns.
    setMinimumHeight(34);
}

// Returns untranslated source words only for levels 1, 3, 5, 8 and 10 and an empty string for the
// rest; paintEvent treats an empty string as "not an anchor".
QString AnchorRail::anchorSource(int level)
{
    switch (level) {
    case 1: return QStringLiteral("Max saving");
    case 3: return QStringLiteral("Reduced");
    case 5: return QStringLiteral("Good enough");
    case 8: return QStringLiteral("Imperceptible");
    case 10: return QStringLiteral("Original");
    default: return {};
    }
}

QFont AnchorRail::numberFont(bool anchor) const
{
    // The rail follows the text-size setting like the sheet's 13 px body text.
    QFont f = font();
    // Anchor numbers are drawn bold; the others use the same size at normal weight.
    f.setPixelSize(theme::scaled_px(13));
    f.setBold(anchor);
    return f;
}

QFont AnchorRail::labelFont() const
{
    QFont f = numberFont(false);
    // QFontInfo gives the point size the pixel-sized font resolves to; the label is 2 pt smaller
    // than that, but never below 7 pt.
    const double points = QFontInfo(f).pointSizeF();
    f.setPointSizeF(std::max(7.0, points - 2.0));
    return f;
}

QSize AnchorRail::sizeHint() const
{
    // The preferred size equals the minimum, so layouts give the rail no extra height.
    return minimumSizeHint();
}

QSize AnchorRail::minimumSizeHint() const
{
    // Tall enough for the words' descenders also at the bigger text size.
    const QFontMetrics label(labelFont());
    const QFontMetrics number(numberFont(true));
    // Example: with a number ascent of 11 the base stays at 13; with an ascent of 16 it becomes
    // 16, and with descent 4 and a label ascent of 10 the label base becomes max(28, 30) = 30.
    const int numberBase = std::max(NUMBER_BASELINE, number.ascent());
    const int labelBase = std::max(LABEL_BASELINE, numberBase + number.descent() + label.ascent());
    return {RAIL_MARGIN * 2 + 10, std::max(34, labelBase + label.descent() + 2)};
}

int AnchorRail::labelLeft(int level, int width, int boxWidth)
{
    // Centres a label box under the level's x, then keeps it 3 px inside both edges. Example:
    // width 300 gives span 272, and level 10 sits at x = 286; an 80 px box starts at 246, which is
    // clamped to 300 − 80 − 3 = 217. A box wider than the rail starts at 3.
    const double span = width - 2 * RAIL_MARGIN;
    const double x = RAIL_MARGIN + span * (level - 1) / 9.0;
    const int left = static_cast<int>(x - boxWidth / 2.0);
    return std::max(3, std::min(left, width - boxWidth - 3));
}

void AnchorRail::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const int w = width();
    const double span = w - 2 * RAIL_MARGIN;
    const QFont label = labelFont();
    const QFontMetrics numberMetrics(numberFont(true));
    const QFontMetrics labelMetrics(label);
    // The fixed baselines fit the normal text; larger glyphs push them down.
    const int numberBase = std::max(NUMBER_BASELINE, numberMetrics.ascent());
    const int labelBase = std::max(LABEL_BASELINE, numberBase + numberMetrics.descent() + labelMetrics.ascent());

    for (int v = 1; v <= 10; ++v) {
        // This is the same x formula as labelLeft, so each number sits over its word.
        const double x = RAIL_MARGIN + span * (v - 1) / 9.0;
        const QString anchor = anchorSource(v);
        const bool isAnchor = !anchor.isEmpty();
        QColor c;
        // Level 8 is drawn in the accent colour, the other anchors in soft text and the plain
        // numbers in the disabled colour.
        if (v == 8)
            c = theme::color(&Palette::ACCENT);
        else if (isAnchor)
            c = theme::color(&Palette::TEXT_SOFT);
        else
            c = theme::color(&Palette::DISABLED_TEXT);
        p.setPen(c);

        const QFont nf = numberFont(isAnchor);
        p.setFont(nf);
        const QString number = QString::number(v);
        const int nw = QFontMetrics(nf).boundingRect(number).width();
        // The centred x is cut to a whole pixel before drawing.
        p.drawText(QPointF(static_cast<int>(x - nw / 2.0), numberBase), number);

        if (isAnchor) {
            const QString text = i18n::tr(anchor);
            p.setFont(label);
            // 2 px of slack is added to the measured width before the box is placed.
            const int box = labelMetrics.boundingRect(text).width() + 2;
            p.drawText(QPointF(labelLeft(v, w, box), labelBase), text);
        }
    }
}

// --- QualitySection --------------------------------------------------------------------

QualitySection::QualitySection(QWidget *parent)
    : QWidget(parent)
    , m_heading(new QLabel(this))
    , m_info(new InfoButton(QString(), QString(), this))
    , m_slider(new ClickToPositionSlider(Qt::Horizontal, this))
    , m_rail(new AnchorRail(this))
    , m_sentence(new QLabel(this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    m_heading->setObjectName(QStringLiteral("SectionHead"));
    heading->addWidget(m_heading);
    heading->addWidget(m_info);
    heading->addStretch(1);
    layout->addLayout(heading);

    // A page step of 1 makes PageUp and PageDown move one level, the same as the arrow keys.
    m_slider->setRange(quality::MIN_LEVEL, quality::MAX_LEVEL);
    m_slider->setValue(quality::DEFAULT_SLIDER);
    m_slider->setTickPosition(QSlider::NoTicks);
    m_slider->setPageStep(1);
    // The sheet's handle (22 px with a ring) overhangs the 6 px groove.
    m_slider->setMinimumHeight(28);
    layout->addWidget(m_slider);
    layout->addWidget(m_rail);

    m_sentence->setObjectName(QStringLiteral("SliderSentence"));
    m_sentence->setWordWrap(true);
    layout->addWidget(m_sentence);

    // The sentence is updated before the level is re-emitted, so listeners already see the new
    // sentence.
    connect(m_slider, &QSlider::valueChanged, this, [this](int level) {
        updateSentence(level);
        emit valueChanged(level);
    });
    m_heading->setText(i18n::tr(QStringLiteral("Output quality: How should your videos look?")));
    m_info->set_body(i18n::tr(QStringLiteral("About Output quality")), i18n::tr(helpText()));
    m_slider->setAccessibleName(m_heading->text());
    // setValue ran before the connection existed, so the first sentence is set here by hand.
    updateSentence(m_slider->value());
}

int QualitySection::value() const
{
    return m_slider->value();
}

void QualitySection::setValue(int level)
{
    m_slider->setValue(level);
}

void QualitySection::updateSentence(int level)
{
    // The sentence is copied into the accessible description so screen readers hear it as well.
    m_sentence->setText(i18n::tr(quality::label(level)) + QStringLiteral(" — ") + i18n::tr(quality::sentence(level)));
    m_slider->setAccessibleDescription(m_sentence->text());
}

void QualitySection::retranslate()
{
    m_heading->setText(i18n::tr(QStringLiteral("Output quality: How should your videos look?")));
    m_info->set_body(i18n::tr(QStringLiteral("About Output quality")), i18n::tr(helpText()));
    m_info->retranslate();
    m_slider->setAccessibleName(m_heading->text());
    const int level = m_slider->value();
    updateSentence(level);
    // The unchanged level is emitted again so connected code runs once more after a language
    // switch.
    emit valueChanged(level);
    // The rail translates its words in paintEvent, so a repaint is all it needs.
    m_rail->update();
}

// Returns the untranslated source; callers pass it through i18n::tr.
QString QualitySection::helpText()
{
    return QStringLiteral(
        "<b>What does this slider do?</b><br>It sets how good the glonched video looks — and, as a trade-off, how "
        "big the file is.<br><br>⬅️ <b>Lower numbers (towards 1)</b><br>Smaller files that save the most space, "
        "but the video looks softer. Great for old clips you just want to keep out of the way.<br><br>➡️ "
        "<b>Higher numbers (towards 10)</b><br>The video stays close to the original — at 10 it's kept as good as "
        "it can be — but the file is bigger. Best for videos you really care about.<br><br>The sentence under the "
        "slider always describes what you'll get at the number you've picked. Not sure? The default in the middle "
        "is a safe, balanced choice.");
}

// --- SizeTargetSection -------------------------------------------------------------------

SizeTargetSection::SizeTargetSection(QWidget *parent)
    : QWidget(parent)
    , m_heading(new QLabel(this))
    , m_info(new QPushButton(QStringLiteral("?"), this))
    , m_size(new StepperDoubleSpinBox(this))
    , m_unit(new NoWheelComboBox(this))
    , m_smallest(new CheckBox(QString(), this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto *heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(6);
    m_heading->setObjectName(QStringLiteral("SectionHead"));
    m_info->setObjectName(QStringLiteral("SizeTargetInfo"));
    m_info->setCursor(Qt::PointingHandCursor);
    m_info->setFixedSize(18, 18);
    // A fixed 18 px square with a 9 px radius draws the button as a circle.
    m_info->setStyleSheet(QStringLiteral(
        "QPushButton#SizeTargetInfo { border-radius: 9px; font-size: 13px; font-weight: 700; padding: 0px; }"));
    heading->addWidget(m_heading);
    heading->addWidget(m_info);
    heading->addStretch(1);
    layout->addLayout(heading);

    auto *input = new QHBoxLayout;
    input->setContentsMargins(0, 0, 0, 0);
    input->setSpacing(8);
    // Whole numbers from 1 to 999999, starting at 100 MB; the arrows step by 10.
    m_size->setDecimals(0);
    m_size->setRange(1, 999999);
    m_size->setValue(100);
    m_size->setSingleStep(10);
    m_size->setMinimumWidth(120);
    // Units are symbols, the same in every language.
    m_unit->addItems({QStringLiteral("MB"), QStringLiteral("GB")});
    m_unit->setCurrentIndex(0);
    input->addWidget(m_size);
    input->addWidget(m_unit);
    input->addSpacing(10);
    input->addWidget(m_smallest);
    input->addStretch(1);
    layout->addLayout(input);

    connect(m_smallest, &QCheckBox::toggled, this, &SizeTargetSection::applySmallest);
    connect(m_info, &QPushButton::clicked, this, [this] {
        // The help text is picked when the button is clicked, so it matches the checkbox state at
        // that moment.
        show_explanation(this, i18n::tr(QStringLiteral("About the target size")), currentHelp());
    });
    // Fills in every text on first build, including the cached help strings that currentHelp
    // reads.
    retranslate();
}

void SizeTargetSection::applySmallest(bool on)
{
    // The size and unit keep their values while disabled and are used again once the box is
    // unticked.
    m_size->setEnabled(!on);
    m_unit->setEnabled(!on);
}

bool SizeTargetSection::smallest_possible() const
{
    return m_smallest->isChecked();
}

qint64 SizeTargetSection::target_bytes() const
{
    // Units are binary and any text other than "GB" counts as MB. Example: 100 MB gives 104857600
    // bytes and 2 GB gives 2147483648 bytes; any fraction is dropped by the cast.
    const double unit = m_unit->currentText() == QLatin1String("GB") ? 1073741824.0 : 1048576.0;
    return static_cast<qint64>(m_size->value() * unit);
}

QString SizeTargetSection::currentHelp() const
{
    return m_smallest->isChecked() ? m_smallestHelp : m_normalHelp;
}

void SizeTargetSection::retranslate()
{
    m_heading->setText(i18n::tr(QStringLiteral("Target size: How big should the finished video be?")));
    m_info->setToolTip(i18n::tr(QStringLiteral("What's this? Click for an explanation.")));
    m_info->setAccessibleName(i18n::tr(QStringLiteral("About the target size")));
    m_smallest->setText(i18n::tr(QStringLiteral("Smallest possible size")));
    m_smallest->setToolTip(i18n::tr(QStringLiteral(
        "Ignore the size above and glonch as small as possible — great for tiny phone-screen files where you "
        "don't care about an exact target.")));
    m_size->spin()->setAccessibleName(m_heading->text());
    m_size->retranslate();
    // Both help texts are translated once here, so a click only picks one of them.
    m_normalHelp = i18n::tr(normalHelpText());
    m_smallestHelp = i18n::tr(smallestHelpText());
    // The checkbox text changes length between languages, so the layout is asked to measure it
    // again.
    m_smallest->updateGeometry();
}

QString SizeTargetSection::normalHelpText()
{
    return QStringLiteral(
        "<b>What does the target size do?</b><br>Type the size you'd like each finished video to be, then choose "
        "MB or GB. Vazud Uduzedar works out the right settings to land each video close to that size.<br><br><b>Good "
        "to know</b><br>• The target is applied to <i>each</i> video separately — not the whole batch added "
        "together.<br>• Results land close to your number, not exactly on it. Video compression can't hit an exact "
        "byte count, so expect to be near it.<br>• If a video is already smaller than your target, it's left alone "
        "rather than made bigger.<br>• If reaching your size would make the video look rough, it still does it — but "
        "the log notes that the quality had to drop.<br><br><b>Tip</b><br>Aiming very low (say, a huge 4K clip down "
        "to a few MB) will look soft. If you just want it as small as it'll go, tick “Smallest possible size” "
        "instead.");
}

QString SizeTargetSection::smallestHelpText()
{
    return QStringLiteral(
        "<b>Smallest possible size is on</b><br>Vazud Uduzedar will shrink each video as much as it sensibly can and "
        "the size box above is ignored.<br><br>This is ideal for tiny phone-screen clips or anything you just want "
        "out of the way — the picture will be noticeably softer, so it's not the best choice for videos you care "
        "about.<br><br>Want a specific size instead? Untick this box and type your target above.");
}

} // namespace duvudado::widgets
