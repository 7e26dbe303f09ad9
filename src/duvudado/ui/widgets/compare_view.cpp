/*
 * Shows one frame of an original and of its encoded result in a single picture, split by a
 * vertical line, and fetches frames on demand. CompareCanvas holds the two images, the split
 * fraction, the fit or 1:1 mode and a pan offset. It paints the original left of the line and the
 * result right of it, and lets the mouse or keys move the line or pan. CompareView puts the canvas
 * under a facts line and over a frame slider and moment buttons; once the slider rests, it records
 * the wanted time and emits frameWanted. CompareFeeder turns each wish into a frame-source
 * request, keeps only the newest request number, reads the returned PNGs into images on a pool
 * thread and hands them back through set_frames, which again drops any frame that is no longer
 * wanted.
 */
#include "duvudado/ui/widgets/compare_view.h"

#include "duvudado/engine/frames.h"
#include "duvudado/engine/jobs.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"

#include <QButtonGroup>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSlider>
#include <QToolButton>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <utility>

namespace duvudado::widgets {

using theme::Palette;

namespace {

// How close to the line (pixels) a press takes hold of it.
constexpr double GRAB_PX = 10.0;
// How long the slider must rest before its frame is asked for, milliseconds.
constexpr int ASK_DELAY_MS = 150;
// Used whenever the facts carry no positive rate, so a clip of unknown rate is stepped at 25
// frames a second.
constexpr double DEFAULT_FPS = 25.0;

// "1:05" or "1:02:05".
QString clock_text(double seconds)
{
    // Floors and clamps at zero, so fractions are cut and negative input shows as 0:00; 3725.9 s
    // gives 3725, that is h=1, m=2, s=5, shown as "1:02:05".
    const qint64 whole = std::max<qint64>(0, qint64(std::floor(seconds)));
    const qint64 h = whole / 3600;
    const qint64 m = (whole / 60) % 60;
    const qint64 s = whole % 60;
    // Hours appear only when nonzero; minutes are zero-padded only behind hours, so 65 s reads
    // "1:05".
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// A small dark label on the picture; readable over any frame in either theme.
void draw_tag(QPainter &p, const QRectF &within, const QString &text, bool right)
{
    // The box is the text width plus 6 px on each side and the text height plus 6 px, pinned 8 px
    // inside the top-left or top-right corner of `within`.
    const QFontMetricsF fm(p.font());
    const double pad = 6.0;
    const QSizeF size(fm.horizontalAdvance(text) + 2 * pad, fm.height() + pad);
    QRectF box(QPointF(0, 0), size);
    box.moveTop(within.top() + 8);
    if (right)
        box.moveRight(within.right() - 8);
    else
        box.moveLeft(within.left() + 8);
    p.setPen(Qt::NoPen);
    // Black at alpha 150 keeps the white text readable whatever the frame underneath.
    p.setBrush(QColor(0, 0, 0, 150));
    p.drawRoundedRect(box, 5, 5);
    p.setPen(Qt::white);
    p.drawText(box, Qt::AlignCenter, text);
}

} // namespace

// --- CompareCanvas --------------------------------------------------------------

CompareCanvas::CompareCanvas(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CompareCanvas"));
    // Strong focus lets the arrow keys move the line; mouse tracking gives hover moves without a
    // button, which mouseMoveEvent uses to pick the cursor.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ensure_accessibility();
}

QSize CompareCanvas::sizeHint() const
{
    // A 16:9 hint, scaled through the theme like the view's other sizes.
    return {theme::scaled_px(560), theme::scaled_px(315)};
}

QSize CompareCanvas::minimumSizeHint() const
{
    return {200, 120};
}

QString CompareCanvas::accessible_name() const
{
    return i18n::tr(QStringLiteral("Original on the left, result on the right; drag the line to compare"));
}

void CompareCanvas::set_images(const QImage &original, const QImage &output)
{
    // New images may differ in size, so the pan is re-clamped for the 1:1 mode.
    m_original = original;
    m_output = output;
    clamp_pan();
    update();
}

void CompareCanvas::set_split(double fraction)
{
    // Input is kept in 0..1, and an unchanged value returns at once, so pressing Right at 1.0
    // repaints nothing and emits no splitChanged or accessibility update.
    const double clamped = std::clamp(fraction, 0.0, 1.0);
    if (clamped == m_split)
        return;
    m_split = clamped;
    update();
    notify_accessible_state(this);
    emit splitChanged(m_split);
}

void CompareCanvas::set_fit(bool fit)
{
    // Switching mode always recentres the frame, whether or not the mode changed.
    m_fit = fit;
    m_pan = {};
    update();
}

void CompareCanvas::set_notice(const QString &text)
{
    m_notice = text;
    update();
}

QRectF CompareCanvas::frame_rect() const
{
    // With no picture the whole widget stands in as the frame.
    if (m_original.isNull())
        return QRectF(rect());
    // The image's logical size is fitted keeping its aspect: a 1920×1080 image in an 800×600
    // canvas shows at 800×450, centred with 75 px bands above and below.
    const QSizeF image = QSizeF(m_original.size()) / m_original.devicePixelRatio();
    QSizeF shown;
    if (m_fit) {
        shown = image.scaled(QSizeF(size()), Qt::KeepAspectRatio);
    } else {
        // One pixel of the video on one pixel of the screen.
        shown = QSizeF(m_original.size()) / devicePixelRatioF();
    }
    // Centred in the widget and moved by the pan, which is zero in fit mode because set_fit and
    // clamp_pan zero it there.
    QRectF r(QPointF(0, 0), shown);
    r.moveCenter(QRectF(rect()).center() + m_pan);
    return r;
}

double CompareCanvas::split_x() const
{
    const QRectF r = frame_rect();
    // The line sits at a fraction of the frame's width, not the widget's: split 0.5 of a frame
    // from x=0, 800 wide, puts it at x=400.
    return r.left() + m_split * r.width();
}

void CompareCanvas::clamp_pan()
{
    if (m_fit || m_original.isNull()) {
        m_pan = {};
        return;
    }
    const QSizeF shown = QSizeF(m_original.size()) / devicePixelRatioF();
    // Each axis may pan by half the amount the frame overflows the widget, and not at all when it
    // fits: 960 logical px in an 800 px canvas gives ±80, so a frame edge never comes inside the
    // widget edge.
    const double mx = std::max(0.0, (shown.width() - width()) / 2.0);
    const double my = std::max(0.0, (shown.height() - height()) / 2.0);
    m_pan.setX(std::clamp(m_pan.x(), -mx, mx));
    m_pan.setY(std::clamp(m_pan.y(), -my, my));
}

void CompareCanvas::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF all(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(&Palette::BORDER));
    // The border-coloured card shows around the frame where it does not fill the canvas.
    p.drawRoundedRect(all, 8, 8);

    if (!m_original.isNull()) {
        const QRectF r = frame_rect();
        const double x = split_x();
        // Scaling is smoothed only in fit mode; at 1:1 pixels are drawn unfiltered.
        p.setRenderHint(QPainter::SmoothPixmapTransform, m_fit);
        p.save();
        // Both images are drawn into the same rectangle and clipped at the line, so they line up
        // pixel for pixel; with no result image the original fills both sides.
        p.setClipRect(QRectF(all.left(), all.top(), x - all.left(), all.height()));
        p.drawImage(r, m_original);
        p.restore();
        p.save();
        p.setClipRect(QRectF(x, all.top(), all.right() - x, all.height()));
        p.drawImage(r, m_output.isNull() ? m_original : m_output);
        p.restore();

        // Tags and the line use the visible part of the frame, so at 1:1 they stay on screen while
        // panning.
        const QRectF visible = r.intersected(all);
        draw_tag(p, visible, i18n::tr(QStringLiteral("Original frame")), false);
        draw_tag(p, visible, i18n::tr(QStringLiteral("Result")), true);

        // The line: light with a dark edge so it shows on bright and dark frames.
        const double top = visible.top();
        const double bottom = visible.bottom();
        p.setPen(QPen(QColor(0, 0, 0, 110), 4.0));
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
        p.setPen(QPen(Qt::white, 2.0));
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
        // The knob, a radius-13 accent circle with two white arrowheads pointing left and right,
        // sits halfway down the visible frame.
        const QPointF knob(x, (top + bottom) / 2.0);
        const double radius = 13.0;
        p.setPen(QPen(Qt::white, 2.0));
        p.setBrush(theme::color(&Palette::ACCENT));
        p.drawEllipse(knob, radius, radius);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        for (const int side : {-1, 1}) {
            QPainterPath arrow;
            arrow.moveTo(knob + QPointF(side * 8.5, 0));
            arrow.lineTo(knob + QPointF(side * 3.0, -5));
            arrow.lineTo(knob + QPointF(side * 3.0, 5));
            arrow.closeSubpath();
            p.drawPath(arrow);
        }
    }

    if (!m_notice.isEmpty()) {
        const QFontMetricsF fm(font());
        // The card is the text width plus 32 px, at most the canvas width less 24; its height is
        // the word-wrapped text, inset 16 px on each side, plus 20.
        const double width = std::min(all.width() - 24, fm.horizontalAdvance(m_notice) + 32);
        QRectF box(0, 0, width, 0);
        box.setHeight(fm.boundingRect(box.adjusted(16, 0, -16, 0), Qt::TextWordWrap, m_notice).height() + 20);
        // Over a picture it keeps clear of the line's knob in the middle.
        box.moveCenter(m_original.isNull() ? all.center()
                                           : QPointF(all.center().x(), all.bottom() - box.height() / 2 - 16));
        p.setPen(Qt::NoPen);
        QColor card = theme::color(&Palette::CARD);
        // Opaque with no picture behind it, slightly see-through over a frame.
        card.setAlpha(m_original.isNull() ? 255 : 225);
        p.setBrush(card);
        p.drawRoundedRect(box, 8, 8);
        p.setPen(theme::color(&Palette::TEXT));
        p.drawText(box.adjusted(16, 0, -16, 0), Qt::AlignCenter | Qt::TextWordWrap, m_notice);
    }

    // Painted last so the focus ring lies over the picture.
    if (hasFocus())
        draw_focus_ring(p, all.adjusted(1, 1, -1, -1), 8);
}

void CompareCanvas::mousePressEvent(QMouseEvent *event)
{
    // Other buttons, or no picture yet, leave the press to the base class: there is nothing to
    // drag.
    if (event->button() != Qt::LeftButton || m_original.isNull()) {
        QWidget::mousePressEvent(event);
        return;
    }
    const QPointF at = event->position();
    // In fit mode every left press takes the line and jumps it to the pointer; at 1:1 only a press
    // within GRAB_PX does, else panning starts. A press at x=200 on a frame from 0, 800 wide,
    // gives 0.25; max(1, width) keeps a zero-width frame from dividing by zero.
    if (std::abs(at.x() - split_x()) <= GRAB_PX || m_fit) {
        m_drag = Drag::Split;
        const QRectF r = frame_rect();
        set_split((at.x() - r.left()) / std::max(1.0, r.width()));
    } else {
        m_drag = Drag::Pan;
        m_dragFrom = at;
        setCursor(Qt::ClosedHandCursor);
    }
    event->accept();
}

void CompareCanvas::mouseMoveEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    if (m_drag == Drag::Split) {
        const QRectF r = frame_rect();
        set_split((at.x() - r.left()) / std::max(1.0, r.width()));
    } else if (m_drag == Drag::Pan) {
        // Pans by the movement since the last event, then clamps so the frame keeps covering the
        // canvas.
        m_pan += at - m_dragFrom;
        m_dragFrom = at;
        clamp_pan();
        update();
    } else if (!m_original.isNull()) {
        // With no button held, the cursor only shows what a press here would do.
        setCursor(std::abs(at.x() - split_x()) <= GRAB_PX || m_fit ? Qt::SplitHCursor
                                                                   : Qt::OpenHandCursor);
    }
}

void CompareCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    // After a pan the hand opens again; after dragging the line the cursor stays until the next
    // move.
    if (m_drag == Drag::Pan)
        setCursor(Qt::OpenHandCursor);
    m_drag = Drag::None;
    QWidget::mouseReleaseEvent(event);
}

void CompareCanvas::keyPressEvent(QKeyEvent *event)
{
    // Shift moves the line in 1% steps, otherwise 5%; unhandled keys go to the base class without
    // being accepted here.
    const double step = event->modifiers() & Qt::ShiftModifier ? 0.01 : 0.05;
    switch (event->key()) {
    case Qt::Key_Left:
        set_split(m_split - step);
        break;
    case Qt::Key_Right:
        set_split(m_split + step);
        break;
    case Qt::Key_Home:
        set_split(0.0);
        break;
    case Qt::Key_End:
        set_split(1.0);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// --- CompareView ----------------------------------------------------------------

CompareView::CompareView(QWidget *parent)
    : QFrame(parent)
    , m_canvas(new CompareCanvas(this))
    , m_slider(new QSlider(Qt::Horizontal, this))
    , m_position(new QLabel(this))
    , m_facts_label(new QLabel(this))
    , m_momentsLabel(new QLabel(this))
    , m_momentsRow(new QHBoxLayout)
    , m_fitButton(new QToolButton(this))
    , m_actualButton(new QToolButton(this))
    , m_zoom(new QButtonGroup(this))
{
    setObjectName(QStringLiteral("Card"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    m_facts_label->setObjectName(QStringLiteral("CompareFacts"));
    m_facts_label->setWordWrap(true);
    layout->addWidget(m_facts_label);
    layout->addWidget(m_canvas, 1);

    auto *frameRow = new QHBoxLayout;
    m_slider->setObjectName(QStringLiteral("CompareSlider"));
    // The slider has one position until set_facts gives a duration.
    m_slider->setRange(0, 0);
    m_position->setObjectName(QStringLiteral("Muted"));
    m_position->setMinimumWidth(theme::scaled_px(150));
    m_position->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    frameRow->addWidget(m_slider, 1);
    frameRow->addWidget(m_position);
    layout->addLayout(frameRow);

    auto *bottom = new QHBoxLayout;
    m_momentsLabel->setObjectName(QStringLiteral("Muted"));
    bottom->addWidget(m_momentsLabel);
    m_momentsRow->setSpacing(4);
    bottom->addLayout(m_momentsRow);
    bottom->addStretch(1);
    for (QToolButton *b : {m_fitButton, m_actualButton}) {
        b->setCheckable(true);
        b->setAutoRaise(false);
        b->setObjectName(QStringLiteral("CompareZoom"));
        m_zoom->addButton(b);
        bottom->addWidget(b);
    }
    m_zoom->setExclusive(true);
    // Fit starts checked to match the canvas's default; the exclusive group keeps exactly one of
    // the two buttons checked.
    m_fitButton->setChecked(true);
    layout->addLayout(bottom);

    // Each slider change restarts this single-shot timer, so a drag asks for one frame, 150 ms
    // after it stops. The timeout records the wanted time that set_frames checks against.
    m_ask.setSingleShot(true);
    m_ask.setInterval(ASK_DELAY_MS);
    connect(&m_ask, &QTimer::timeout, this, [this] {
        m_wanted = current_time();
        m_canvas->set_notice(i18n::tr(QStringLiteral("Decoding the frame…")));
        emit frameWanted(m_wanted);
    });
    connect(m_slider, &QSlider::valueChanged, this, [this] {
        update_position_text();
        m_ask.start();
    });
    // Only the button being checked acts; its partner's toggled(false) is ignored.
    connect(m_fitButton, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            m_canvas->set_fit(true);
    });
    connect(m_actualButton, &QToolButton::toggled, this, [this](bool on) {
        if (on)
            m_canvas->set_fit(false);
    });
    retranslate();
}

double CompareView::fps() const
{
    return m_facts.fps > 0.0 ? m_facts.fps : DEFAULT_FPS;
}

double CompareView::current_time() const
{
    // The slider counts frames: frame 50 at 25 fps is 2.0 s.
    return m_slider->value() / fps();
}

void CompareView::set_facts(const CompareFacts &facts)
{
    m_facts = facts;
    // floor(duration × fps) frames, at least one, on a 0-based slider: 10.5 s at 24 fps gives 252
    // frames, 0..251. Blocking signals keeps the range change, which may clamp the value, from
    // starting a frame request.
    const int frames = std::max(1, int(std::floor(facts.duration * fps())));
    const QSignalBlocker quiet(m_slider);
    m_slider->setRange(0, frames - 1);
    // Page Up and Page Down move about ten seconds, 240 frames at 24 fps.
    m_slider->setPageStep(std::max(1, int(std::round(fps() * 10))));
    m_slider->setSingleStep(1);
    update_facts_text();
    update_position_text();
}

void CompareView::set_moments(const QList<double> &seconds, bool from_scores)
{
    m_moments = seconds;
    m_momentsFromScores = from_scores;
    // The old buttons are deleted before new ones are added; retranslate then sets the row's label
    // and the new buttons' tooltips.
    qDeleteAll(m_momentButtons);
    m_momentButtons.clear();
    for (double at : seconds) {
        auto *b = new QToolButton(this);
        b->setObjectName(QStringLiteral("CompareMoment"));
        b->setText(clock_text(at));
        connect(b, &QToolButton::clicked, this, [this, at] { show_moment(at); });
        m_momentsRow->addWidget(b);
        m_momentButtons.append(b);
    }
    retranslate();
}

void CompareView::show_moment(double seconds)
{
    // Rounds to the nearest frame within the slider range. Landing on the current frame emits no
    // valueChanged, so that branch starts the timer itself and the frame is still asked for.
    const int frame = std::clamp(int(std::round(seconds * fps())), m_slider->minimum(), m_slider->maximum());
    if (frame == m_slider->value()) {
        update_position_text();
        m_ask.start();
    } else {
        m_slider->setValue(frame);
    }
}

void CompareView::set_frames(double at, const QImage &original, const QImage &output)
{
    // A frame that was overtaken by a newer wish is not shown.
    if (m_wanted >= 0.0 && std::abs(at - m_wanted) > 1e-6)
        return;
    // Only a frame still wanted reaches here, and its arrival also clears the "Decoding" notice.
    m_canvas->set_images(original, output);
    m_canvas->set_notice(QString());
}

void CompareView::set_failed(const QString &message)
{
    // The last images stay behind the message.
    m_canvas->set_notice(message);
}

void CompareView::update_position_text()
{
    // Frames show one-based: slider value 0 of a 0..251 range reads "Frame 1 of 252".
    const int total = m_slider->maximum() + 1;
    m_position->setText(fill(i18n::tr(QStringLiteral("Frame {n} of {total} · {time}")),
                             {{"n", QLocale().toString(m_slider->value() + 1)},
                              {"total", QLocale().toString(total)},
                              {"time", clock_text(current_time())}}));
}

void CompareView::update_facts_text()
{
    QStringList parts;
    // Each part appears only when known (positive or non-empty); an SSIM score gets four decimals,
    // any other metric one.
    if (m_facts.level > 0)
        parts.append(fill(i18n::tr(QStringLiteral("Quality: {n}")), {{"n", QString::number(m_facts.level)}}));
    if (!m_facts.metric.isEmpty() && m_facts.score > 0.0) {
        const int decimals = m_facts.metric == QLatin1String("SSIM") ? 4 : 1;
        parts.append(fill(i18n::tr(QStringLiteral("Score: {metric} {score}")),
                          {{"metric", m_facts.metric}, {"score", QString::number(m_facts.score, 'f', decimals)}}));
    }
    if (m_facts.original_bytes > 0)
        parts.append(fill(i18n::tr(QStringLiteral("Before: {size}")),
                          {{"size", jobs::human_size(m_facts.original_bytes)}}));
    if (m_facts.output_bytes > 0)
        parts.append(fill(i18n::tr(QStringLiteral("After: {size}")), {{"size", jobs::human_size(m_facts.output_bytes)}}));
    m_facts_label->setText(parts.join(QStringLiteral(" · ")));
}

void CompareView::retranslate()
{
    m_fitButton->setText(i18n::tr(QStringLiteral("Fit")));
    m_fitButton->setToolTip(i18n::tr(QStringLiteral("Show the whole frame")));
    m_actualButton->setText(QStringLiteral("1:1"));
    m_actualButton->setToolTip(i18n::tr(QStringLiteral("One pixel of the video on one pixel of the screen")));
    m_slider->setAccessibleName(i18n::tr(QStringLiteral("Frame")));
    // The row label is empty without buttons; the tooltip is set only when the moments come from
    // scores.
    m_momentsLabel->setText(m_momentButtons.isEmpty() ? QString()
                            : m_momentsFromScores    ? i18n::tr(QStringLiteral("Lowest scores:"))
                                                     : i18n::tr(QStringLiteral("Moments:")));
    const QString tip = m_momentsFromScores ? i18n::tr(QStringLiteral("A stretch where the score was lowest"))
                                            : QString();
    for (QToolButton *b : std::as_const(m_momentButtons))
        b->setToolTip(tip);
    // The canvas repaints too because its tags and accessible name are translated while it paints.
    update_facts_text();
    update_position_text();
    m_canvas->update();
}

// --- CompareFeeder --------------------------------------------------------------

CompareFeeder::CompareFeeder(CompareView *view, QString original, QString output, QObject *parent)
    : QObject(parent)
    , m_view(view)
    , m_original(std::move(original))
    , m_output(std::move(output))
    , m_source(new frames::FrameSource(this))
{
    // Each wish replaces m_latest with the new request's number, so both the failure and the pair
    // handlers ignore answers to older wishes.
    connect(view, &CompareView::frameWanted, this, [this](double at) {
        m_latest = m_source->request_pair(m_original, m_output, at);
    });
    connect(m_source, &frames::FrameSource::pairReady, this, &CompareFeeder::on_pair);
    connect(m_source, &frames::FrameSource::failed, this, [this](int request, const QString &message) {
        if (request == m_latest)
            m_view->set_failed(message);
    });
}

CompareFeeder::~CompareFeeder() = default;

void CompareFeeder::set_pair(const QString &original, const QString &output)
{
    m_original = original;
    m_output = output;
    // Zeroing m_latest makes answers to requests made for the old pair fail the equality checks,
    // as long as the source never numbers a request 0.
    m_latest = 0;
}

void CompareFeeder::on_pair(int request, const frames::FramePair &pair)
{
    // Stale answers are dropped before any image is read.
    if (request != m_latest)
        return;
    // A large PNG takes longer to read than a paint may: it is read elsewhere.
    auto *watcher = new QFutureWatcher<std::pair<QImage, QImage>>(this);
    // The request is checked again once the images are read, since a newer wish may have come
    // meanwhile; the watcher is owned by the feeder and deleted after its one result.
    connect(watcher, &QFutureWatcher<std::pair<QImage, QImage>>::finished, this, [this, watcher, pair, request] {
        const auto images = watcher->result();
        watcher->deleteLater();
        if (request == m_latest)
            m_view->set_frames(pair.at, images.first, images.second);
    });
    watcher->setFuture(QtConcurrent::run([pair] {
        return std::make_pair(QImage(pair.original_png), QImage(pair.output_png));
    }));
}

} // namespace duvudado::widgets
