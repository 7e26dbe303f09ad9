/*
 * Three animated parts. A 22 px `Spinner` draws one of four pictures, picked by a mode string. A
 * `GlonchProgressBar` eases the fraction it shows toward a target and draws it in one of two
 * styles. `ProgressPanel` lays both out with status labels and Pause/Stop buttons and decides what
 * they show. Both widgets run their timers only while visible and wanted, and `syncTimer`
 * re-checks this on show, hide and mode changes. In the panel, `set_stopping` overrides later
 * phase, progress and spinner calls until `reset`. Pausing saves the phase text, the idle flag and
 * the spinner mode, and resuming puts them back.
 */
#include "duvudado/ui/widgets/progress.h"

#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPolygonF>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace duvudado::widgets {

using theme::Palette;

namespace {

constexpr double TWO_PI = 2.0 * M_PI;

// Keeps the animation phases bounded; callers only add positive steps, so the result stays in [0,
// 2π).
double wrap(double angle)
{
    return std::fmod(angle, TWO_PI);
}

// Snaps coordinates to whole pixels, toward zero.
double trunc(double v)
{
    return std::trunc(v);
}

// English source texts, passed through `i18n::tr` at each use, so a language change picks up the
// new wording.
const char PAUSED_PHASE[] = "Paused — your computer is free for other work";
const char STOPPING[] = "Stopping…";
const char GETTING_READY[] = "Getting ready…";
const char PATIENCE[] =
    "☕ Big videos can take a while — sometimes hours. Feel free to leave this running in the background.";

} // namespace

// --- Spinner ------------------------------------------------------------------------------

Spinner::Spinner(QWidget *parent)
    : QWidget(parent)
{
    // 33 ms gives about 30 frames a second. The spinner starts hidden; `start`, or a static mode,
    // shows it.
    setFixedSize(22, 22);
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, &Spinner::tick);
    QWidget::setVisible(false);
}

bool Spinner::isStatic() const
{
    // Static modes draw a still picture and need no timer.
    return m_mode == QLatin1String("stopping") || m_mode == QLatin1String("paused");
}

void Spinner::syncTimer()
{
    // The timer runs only when the spinner is wanted, animated and visible. Show and hide events
    // can therefore pause and resume it without losing `m_wanted`.
    const bool run = m_wanted && !isStatic() && isVisible();
    if (run && !m_timer.isActive())
        m_timer.start();
    else if (!run && m_timer.isActive())
        m_timer.stop();
}

void Spinner::set_mode(const QString &mode)
{
    m_mode = mode;
    // A static mode shows itself and clears `m_wanted`, so leaving it needs `start()` again;
    // `ProgressPanel::set_paused` does this on resume.
    if (isStatic()) {
        m_wanted = false;
        show();
    }
    syncTimer();
    update();
}

void Spinner::start()
{
    show();
    // Started in a static mode, the spinner shows but does not animate.
    m_wanted = !isStatic();
    syncTimer();
}

void Spinner::stop()
{
    m_wanted = false;
    m_timer.stop();
    hide();
}

void Spinner::tick()
{
    m_phase = wrap(m_phase + 0.06);
    update();
}

void Spinner::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncTimer();
}

void Spinner::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncTimer();
}

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double w = width();
    const double h = height();

    if (m_mode == QLatin1String("search")) {
        QPen pen(theme::color(&Palette::ACCENT), 2.6);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
        // Qt arc angles are in sixteenths of a degree. The start turns two full circles per phase
        // cycle, negative meaning clockwise. Each arc is 100° long, and the second is offset by
        // 180°, so the two arcs face each other.
        const int start = static_cast<int>(-m_phase / TWO_PI * 360 * 16 * 2);
        p.drawArc(r, start, 1600);
        p.drawArc(r, start + 2880, 1600);
        return;
    }
    if (m_mode == QLatin1String("stopping")) {
        const double cx = w / 2;
        const double cy = h / 2;
        const double r = std::min(w, h) / 2 - 1;
        QPolygonF octagon;
        for (int i = 0; i < 8; ++i) {
            // The octagon's corners start at π/8 from the top, so its top edge is flat.
            const double a = M_PI / 8 + i * M_PI / 4;
            octagon << QPointF(cx + r * std::sin(a), cy - r * std::cos(a));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(QStringLiteral("#B4443C")));
        p.drawPolygon(octagon);
        QPen bar(QColor(Qt::white), std::max(2.0, 0.16 * h));
        bar.setCapStyle(Qt::RoundCap);
        p.setPen(bar);
        // A horizontal bar across the middle, 0.45 of the radius each side of the centre.
        p.drawLine(QPointF(trunc(cx - 0.45 * r), trunc(cy)), QPointF(trunc(cx + 0.45 * r), trunc(cy)));
        return;
    }
    if (m_mode == QLatin1String("paused")) {
        // Worked for 22 px: each bar is 4 px wide and 14 px tall from y 4, the gap is 3 px, and
        // the first bar starts at x 5, so the pair is centred.
        const int bw = std::max(3, static_cast<int>(0.22 * w));
        const int bh = static_cast<int>(0.66 * h);
        const int top = static_cast<int>((h - bh) / 2);
        const int gap = std::max(3, static_cast<int>(0.16 * w));
        const int first = static_cast<int>((w - (2 * bw + gap)) / 2);
        const double radius = std::max(1, static_cast<int>(0.35 * bw));
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(QStringLiteral("#D64545")));
        p.drawRoundedRect(QRectF(first, top, bw, bh), radius, radius);
        p.drawRoundedRect(QRectF(first + bw + gap, top, bw, bh), radius, radius);
        return;
    }
    // "glonch" and anything else: three bouncing bars.
    p.setPen(Qt::NoPen);
    p.setBrush(theme::color(&Palette::ACCENT));
    const double barW = 4;
    const double gap = (w - 3 * barW) / 4;
    for (int i = 0; i < 3; ++i) {
        // Each bar's phase is offset by 1.1 rad. Its height runs from 35% (t = −1) to 100% (t = 1)
        // of h − 6, which is 5.6 to 16 px at 22 px.
        const double t = std::sin(2 * m_phase + 1.1 * i);
        const double bh = (h - 6) * (0.35 + 0.325 * (t + 1));
        const double left = gap + i * (barW + gap);
        const double bottom = h - 2;
        p.drawRoundedRect(QRectF(trunc(left), trunc(bottom - bh), barW, trunc(bh)), 2, 2);
    }
}

// --- GlonchProgressBar ----------------------------------------------------------------------

GlonchShapes glonch_shapes(int w, int h, double f, double pressPhase)
{
    // Example for w 200, h 22: the block's half width shrinks from 98 px at f = 0 toward max(11,
    // 12) = 12 px at f = 1. The press phase squeezes it further by at most `travel`.
    GlonchShapes s;
    const double r = h / 2.0;
    const double m = 2.0;
    const double fullHalf = w / 2.0 - m;
    const double minHalf = std::max(r, 0.06 * w);
    const double envelope = fullHalf - (fullHalf - minHalf) * f;
    const double cycle = (std::sin(pressPhase) + 1) / 2;
    const double bounce = 0.12 * std::sin(2 * pressPhase);
    // The sine cycle plus a second-harmonic bounce, clamped to [0, 1]. `travel` is at most 22% of
    // the envelope and 5% of the width, and the block never falls below 80% of its minimum half
    // width.
    const double amount = std::clamp(cycle + bounce, 0.0, 1.0);
    const double travel = std::min(0.22 * envelope, 0.05 * w);
    const double blockHalf = std::max(0.8 * minHalf, envelope - travel * amount);

    const double blockLeft = trunc(w / 2.0 - blockHalf);
    const double blockWidth = trunc(2 * blockHalf);
    s.block = QRectF(blockLeft, m, blockWidth, h - 2 * m);
    s.blockRadius = 0.7 * r;

    const double rodH = std::max(2.0, trunc(0.14 * h));
    const double plateW = std::max(4.0, trunc(0.32 * h));
    const double rodTop = m + (h - 2 * m) / 2 - rodH / 2;
    const double leftPlateX = blockLeft - 2 - plateW;
    s.leftPlate = QRectF(leftPlateX, m, plateW, h - 2 * m);
    // A rod exists only when there is room between a plate and the margin; otherwise it stays an
    // empty rectangle, which `paintGlonch` skips.
    if (leftPlateX - m > 0)
        s.leftRod = QRectF(m, rodTop, leftPlateX - m, rodH);
    const double rightPlateX = blockLeft + blockWidth + 2;
    s.rightPlate = QRectF(rightPlateX, m, plateW, h - 2 * m);
    const double rightRodLeft = rightPlateX + plateW;
    if (w - m - rightRodLeft > 0)
        s.rightRod = QRectF(rightRodLeft, rodTop, w - m - rightRodLeft, rodH);
    return s;
}

GlonchProgressBar::GlonchProgressBar(QWidget *parent)
    : QWidget(parent)
{
    ensure_accessibility();
    // 16 ms gives about 60 frames a second. The timer runs whenever the bar is visible and not
    // frozen, idle or not.
    setFixedHeight(22);
    setMinimumWidth(120);
    m_timer.setInterval(16);
    connect(&m_timer, &QTimer::timeout, this, &GlonchProgressBar::tick);
}

void GlonchProgressBar::accessible_state(QAccessible::State &state) const
{
    // The bar reports itself busy to assistive tools while its progress is unknown.
    state.busy = m_indeterminate;
}

void GlonchProgressBar::syncTimer()
{
    const bool run = !m_frozen && isVisible();
    if (run && !m_timer.isActive())
        m_timer.start();
    else if (!run && m_timer.isActive())
        m_timer.stop();
}

void GlonchProgressBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    syncTimer();
}

void GlonchProgressBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    syncTimer();
}

void GlonchProgressBar::set_mode(const QString &mode)
{
    // Unknown mode strings are ignored and the current mode stays.
    if (mode != QLatin1String("analyze") && mode != QLatin1String("glonch"))
        return;
    m_mode = mode;
    update();
}

void GlonchProgressBar::set_fraction(double frac)
{
    m_indeterminate = false;
    const double clamped = std::clamp(frac, 0.0, 1.0);
    // In analyze mode the target never goes back. In glonch mode it follows any value, and
    // `m_peak` keeps the highest target seen.
    if (m_mode == QLatin1String("analyze"))
        m_target = std::max(m_target, clamped);
    else
        m_target = clamped;
    m_peak = std::max(m_peak, m_target);
}

void GlonchProgressBar::set_indeterminate()
{
    // Only the flag changes; target and shown fraction stay until the next `set_fraction` or
    // `reset`.
    m_indeterminate = true;
}

void GlonchProgressBar::reset()
{
    m_indeterminate = false;
    m_target = 0.0;
    m_shown = 0.0;
    m_peak = 0.0;
    update();
}

void GlonchProgressBar::set_frozen(bool frozen)
{
    m_frozen = frozen;
    syncTimer();
}

void GlonchProgressBar::tick()
{
    m_press = wrap(m_press + 0.16);
    m_shimmer = wrap(m_shimmer + 0.07);
    // While indeterminate only the pulse advances, and the shown fraction holds still.
    if (m_indeterminate) {
        m_pulse = wrap(m_pulse + 0.05);
        update();
        return;
    }
    const double diff = m_target - m_shown;
    // The bar eases 12% of the remaining gap each tick and snaps once within 0.0005. Example:
    // toward 0.5 from 0 it shows 0.06, then 0.1128, and so on.
    if (std::abs(diff) > 0.0005) {
        m_shown += 0.12 * diff;
        m_peak = std::max(m_peak, m_shown);
    } else {
        m_shown = m_target;
    }
    update();
}

void GlonchProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    const double r = height() / 2.0;
    p.setBrush(theme::color(&Palette::BORDER));
    // The track is a full-width pill behind either style.
    p.drawRoundedRect(QRectF(rect()), r, r);
    if (m_mode == QLatin1String("analyze"))
        paintAnalyze(p);
    else
        paintGlonch(p);
}

void GlonchProgressBar::paintAnalyze(QPainter &p)
{
    const double w = width();
    const double h = height();
    const double r = h / 2;
    // Indeterminate with no peak yet, the fill pulses between 10% and 18% of the width. Otherwise
    // it uses the shown fraction, and never less than the peak.
    double span = (m_indeterminate && m_peak == 0.0) ? (0.1 + 0.08 * (std::sin(m_pulse) + 1) / 2) * w
                                                     : m_shown * w;
    span = std::max(span, m_peak * w);
    // The first idle frame already sets the peak: the fill never shrinks.
    m_peak = std::max(m_peak, w > 0 ? span / w : 0.0);
    if (span <= 0)
        return;

    // The fill grows outward from the centre.
    const double leftEdge = w / 2 - span / 2;
    p.setBrush(theme::color(&Palette::ACCENT));
    p.drawRoundedRect(QRectF(trunc(leftEdge), 0, trunc(span), h), r, r);

    const double band = std::max(6.0, 0.18 * span);
    const double travel = (std::sin(m_shimmer) + 1) / 2;
    p.setBrush(QColor(255, 255, 255, 60));
    // A translucent band slides back and forth inside the fill.
    p.drawRoundedRect(QRectF(leftEdge + travel * std::max(0.0, span - band), 2, band, h - 4), r, r);

    if (span > 1) {
        p.setPen(QPen(QColor(255, 255, 255, 230), 2));
        const double x1 = trunc(leftEdge) + 1;
        const double x2 = trunc(w / 2 + span / 2) - 1;
        p.drawLine(QPointF(x1, 2), QPointF(x1, h - 2));
        p.drawLine(QPointF(x2, 2), QPointF(x2, h - 2));
        p.setPen(Qt::NoPen);
    }
}

void GlonchProgressBar::paintGlonch(QPainter &p)
{
    // While indeterminate, f pulses between 0.06 and 0.11, so the block stays almost full width
    // and breathes.
    const double f = m_indeterminate ? 0.06 + 0.05 * (std::sin(m_pulse) + 1) / 2 : m_shown;
    const GlonchShapes s = glonch_shapes(width(), height(), f, m_press);
    p.setBrush(theme::color(&Palette::ACCENT));
    p.drawRoundedRect(s.block, s.blockRadius, s.blockRadius);
    p.setBrush(theme::color(&Palette::TEXT_SOFT));
    p.drawRoundedRect(s.leftPlate, 2, 2);
    p.drawRoundedRect(s.rightPlate, 2, 2);
    if (!s.leftRod.isEmpty())
        p.drawRect(s.leftRod);
    if (!s.rightRod.isEmpty())
        p.drawRect(s.rightRod);
}

// --- ProgressPanel -----------------------------------------------------------------------------

ProgressPanel::ProgressPanel(QWidget *parent)
    : QFrame(parent)
    , m_spinner(new Spinner(this))
    , m_phase(new QLabel(this))
    , m_bar(new GlonchProgressBar(this))
    , m_patience(new QLabel(this))
    , m_eta(new QLabel(this))
    , m_size(new QLabel(this))
    , m_batch(new QLabel(this))
    , m_pause(new QPushButton(this))
    , m_stop(new QPushButton(this))
{
    setObjectName(QStringLiteral("Card"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(6);

    auto *phaseRow = new QHBoxLayout;
    phaseRow->setSpacing(8);
    m_spinner->set_mode(QStringLiteral("search"));
    phaseRow->addWidget(m_spinner, 0, Qt::AlignTop);
    m_phase->setObjectName(QStringLiteral("PhaseText"));
    m_phase->setWordWrap(true);
    phaseRow->addWidget(m_phase, 1);
    layout->addLayout(phaseRow);

    layout->addWidget(m_bar);

    m_patience->setObjectName(QStringLiteral("PatienceText"));
    m_patience->setWordWrap(true);
    layout->addWidget(m_patience);

    m_size->setObjectName(QStringLiteral("SizeText"));
    layout->addWidget(m_size);
    m_batch->setObjectName(QStringLiteral("EtaText"));
    m_batch->setWordWrap(true);
    // The batch line stays hidden until `set_batch_time` gives it text.
    m_batch->hide();
    layout->addWidget(m_batch);

    auto *buttons = new QHBoxLayout;
    m_eta->setObjectName(QStringLiteral("EtaText"));
    buttons->addWidget(m_eta);
    buttons->addStretch(1);
    m_pause->setObjectName(QStringLiteral("Secondary"));
    // Pause stays hidden until `set_pause_supported(true)`.
    m_pause->hide();
    m_stop->setObjectName(QStringLiteral("Danger"));
    buttons->addWidget(m_pause);
    buttons->addWidget(m_stop);
    layout->addLayout(buttons);

    // The panel switches its own paused state before emitting, so the button and phase change at
    // once.
    connect(m_pause, &QPushButton::clicked, this, [this] {
        if (m_paused) {
            set_paused(false);
            emit resumeClicked();
        } else {
            set_paused(true);
            emit pauseClicked();
        }
    });
    connect(m_stop, &QPushButton::clicked, this, &ProgressPanel::stopClicked);

    showPhase(i18n::tr(QString::fromUtf8(GETTING_READY)));
    // `showPhase` clears the idle flag, so it is set again afterwards.
    m_idlePhase = true;
    show_pause_text();
    retranslate();
}

QString ProgressPanel::pausedPhaseSource()
{
    // The untranslated source; `set_paused` compares its translation with the label to tell
    // whether the paused text is showing.
    return QString::fromUtf8(PAUSED_PHASE);
}

void ProgressPanel::showPhase(const QString &text)
{
    // Any shown phase marks the panel as not idle. Callers that show "Getting ready…" set
    // `m_idlePhase` back afterwards.
    m_idlePhase = false;
    m_phase->setText(text);
    m_bar->setAccessibleName(text);
}

void ProgressPanel::set_pause_supported(bool supported)
{
    m_pause->setVisible(supported);
}

void ProgressPanel::set_paused(bool paused)
{
    // `was` stops a second pause from overwriting the saved pre-pause state with the paused text
    // itself.
    const bool was = m_paused;
    m_paused = paused;
    show_pause_text();
    // The bar freezes or thaws even while stopping.
    m_bar->set_frozen(paused);
    // A stopping run keeps its stop sign and "Stopping…" whatever else arrives.
    if (m_stopping)
        return;
    if (paused) {
        if (!was) {
            m_prePausePhase = m_phase->text();
            m_prePauseIdle = m_idlePhase;
            m_prePauseMode = m_spinner->mode();
        }
        showPhase(i18n::tr(pausedPhaseSource()));
        m_spinner->set_mode(QStringLiteral("paused"));
        m_spinner->show();
        return;
    }
    // The saved phase comes back only if the label still shows the paused text in the current
    // language. An empty saved phase falls back to "Glonching…".
    if (m_phase->text() == i18n::tr(pausedPhaseSource())) {
        if (m_prePauseIdle) {
            // The panel's own first line, in the language of now.
            showPhase(i18n::tr(QString::fromUtf8(GETTING_READY)));
            m_idlePhase = true;
        } else {
            set_phase(m_prePausePhase.isEmpty() ? i18n::tr(QStringLiteral("Glonching…")) : m_prePausePhase);
        }
    }
    // The spinner goes back to its saved mode ("search" when none was saved). It is restarted
    // because the static paused mode cleared its wanted flag.
    if (m_spinner->mode() == QLatin1String("paused")) {
        m_spinner->set_mode(m_prePauseMode.isEmpty() ? QStringLiteral("search") : m_prePauseMode);
        m_spinner->start();
    }
}

void ProgressPanel::set_stopping()
{
    // Stopping lasts until `reset()`, and both buttons stay disabled until then.
    m_stopping = true;
    showPhase(i18n::tr(QString::fromUtf8(STOPPING)));
    m_pause->setEnabled(false);
    m_stop->setEnabled(false);
    m_spinner->set_mode(QStringLiteral("stopping"));
    m_spinner->show();
}

void ProgressPanel::set_phase(const QString &text)
{
    if (m_stopping)
        return;
    // While paused, a new phase is only saved for the resume.
    if (m_paused) {
        m_prePausePhase = text;
        m_prePauseIdle = false;
        return;
    }
    showPhase(text);
}

void ProgressPanel::begin_analyze()
{
    if (m_stopping)
        return;
    m_bar->reset();
    m_bar->set_mode(QStringLiteral("analyze"));
    m_bar->set_indeterminate();
}

void ProgressPanel::begin_glonch()
{
    if (m_stopping)
        return;
    m_bar->set_mode(QStringLiteral("glonch"));
}

void ProgressPanel::set_spinner_mode(const QString &mode)
{
    if (m_stopping)
        return;
    m_spinner->set_mode(mode);
}

void ProgressPanel::start_spinner()
{
    m_spinner->start();
}

void ProgressPanel::stop_spinner()
{
    m_spinner->stop();
}

void ProgressPanel::set_progress(double frac, const QString &etaText, const QString &sizeText)
{
    if (m_stopping)
        return;
    // A negative fraction means progress is unknown.
    if (frac < 0)
        m_bar->set_indeterminate();
    else
        m_bar->set_fraction(frac);
    m_eta->setText(etaText);
    // An empty size text keeps the previous one.
    if (!sizeText.isEmpty())
        m_size->setText(sizeText);
}

void ProgressPanel::clear_size()
{
    m_size->clear();
}

void ProgressPanel::set_batch_time(const QString &text)
{
    m_batch->setText(text);
    m_batch->setVisible(!text.isEmpty());
}

void ProgressPanel::reset()
{
    // Returns every part to its state after construction, including clearing the stopping and
    // frozen states.
    m_bar->reset();
    m_bar->set_frozen(false);
    m_bar->set_mode(QStringLiteral("analyze"));
    showPhase(i18n::tr(QString::fromUtf8(GETTING_READY)));
    m_idlePhase = true;
    m_eta->clear();
    m_size->clear();
    set_batch_time(QString());
    m_spinner->stop();
    m_spinner->set_mode(QStringLiteral("search"));
    m_paused = false;
    m_stopping = false;
    m_prePausePhase.clear();
    m_prePauseIdle = false;
    m_prePauseMode.clear();
    show_pause_text();
    m_pause->setEnabled(true);
    m_stop->setEnabled(true);
}

void ProgressPanel::show_pause_text()
{
    // A button's key works only while it is shown and enabled, so the key
    // means what the visible button says. Setting a text resets the key to
    // the text's "&" mnemonic, so the key follows every text.
    m_pause->setText(i18n::tr(m_paused ? QStringLiteral("Resume") : QStringLiteral("Pause")));
    m_pause->setShortcut(PAUSE_KEY);
    m_pause->setToolTip(with_key(m_pause->text(), PAUSE_KEY));
}

void ProgressPanel::retranslate()
{
    m_patience->setText(i18n::tr(QString::fromUtf8(PATIENCE)));
    m_stop->setText(i18n::tr(QStringLiteral("Stop")));
    m_stop->setShortcut(STOP_KEY);
    m_stop->setToolTip(with_key(m_stop->text(), STOP_KEY));
    show_pause_text();
    // Only the panel's own phases are re-translated, in the order stopping, paused, idle. A phase
    // set by a caller keeps its text until the caller sets it again.
    if (m_stopping)
        showPhase(i18n::tr(QString::fromUtf8(STOPPING)));
    else if (m_paused)
        showPhase(i18n::tr(pausedPhaseSource()));
    else if (m_idlePhase) {
        showPhase(i18n::tr(QString::fromUtf8(GETTING_READY)));
        // `showPhase` just cleared the idle flag.
        m_idlePhase = true;
    }
}

} // namespace duvudado::widgets
