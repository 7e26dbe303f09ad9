/*
 * Paints a chart of space saved over time. `set_points` keeps the points sorted by time, plus a
 * byte count saved before them. `paintEvent` maps each timestamp to an x position through `x_of`
 * over `plot_rect`. It then draws one bar per pixel column, scaled to the largest single saving,
 * and a step line of the running total, scaled to `nice_top` of the grand total. `bar_at` uses the
 * same x mapping to find the point under the mouse for the tool tip. Texts are read from i18n at
 * every paint, and dates follow a locale picked from the current language.
 */
#include "duvudado/ui/widgets/history_plot.h"

#include "duvudado/engine/jobs.h"
#include "duvudado/i18n.h"
#include "duvudado/ui/theme.h"

#include <QDateTime>
#include <QHelpEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <optional>

namespace duvudado::widgets {

using theme::Palette;

namespace {

// Share of the plot's height the tallest bar reaches; the line has it all.
constexpr double BAR_SHARE = 0.45;
// When the first and last points are less than this apart, the x axis is widened around their
// middle to this span. A single point, or points that share a moment, then sit in the middle
// instead of dividing by a zero span.
constexpr double MIN_SPAN_S = 86400.0; // a single day when every point shares a moment

// Chinese (China) formatting when the interface language code is "zh", otherwise US English; only
// the date labels use it.
QLocale shown_locale()
{
    return i18n::current_language() == QLatin1String("zh") ? QLocale(QLocale::Chinese, QLocale::China)
                                                             : QLocale(QLocale::English, QLocale::UnitedStates);
}

// Fractional seconds are cut off; the day is formatted in the chosen locale's short date format.
QString date_text(double ts)
{
    return shown_locale().toString(QDateTime::fromSecsSinceEpoch(qint64(ts)).date(), QLocale::ShortFormat);
}

// A round top for the size axis: 1, 2 or 5 times a power of ten of the unit
// the size is shown in (KB, MB, GB: powers of 1024), so its labels read
// "20.0 GB" and "10.0 GB" rather than "18.6 GB".
double nice_top(double bytes)
{
    // A zero or negative total gets a top of 1024 bytes, so `y_total` never divides by zero.
    if (bytes <= 0.0)
        return 1024.0;
    double unit = 1.0;
    // The unit grows by 1024 until the value in that unit is under 1000, matching how sizes are
    // shown. Example: 18.6 GB in bytes ends with unit 1024³ and value 18.6; magnitude is 10; step
    // 1 gives 10 (too small), step 2 gives 20, so the top is 20 GB.
    while (bytes / unit >= 1000.0)
        unit *= 1024.0;
    const double value = bytes / unit;
    // The power of ten at or below the value, e.g. 10 for 18.6 and 100 for 350 (which then rounds
    // up to 500).
    const double magnitude = std::pow(10.0, std::floor(std::log10(value)));
    for (double step : {1.0, 2.0, 5.0, 10.0}) {
        if (step * magnitude >= value)
            return step * magnitude * unit;
    }
    return 10.0 * magnitude * unit;
}

} // namespace

HistoryPlot::HistoryPlot(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("HistoryPlot"));
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    ensure_accessibility();
}

QSize HistoryPlot::sizeHint() const
{
    return {theme::scaled_px(520), theme::scaled_px(220)};
}

QSize HistoryPlot::minimumSizeHint() const
{
    return {240, theme::scaled_px(150)};
}

// The stable sort keeps entries with equal times in their given order. `x_of` relies on this
// order, because it treats the first and last points as the oldest and newest. The step line and
// the bar-column merging in `paintEvent` also depend on times rising left to right.
void HistoryPlot::set_points(QList<HistoryPoint> points, qint64 earlier_bytes)
{
    std::stable_sort(points.begin(), points.end(),
                     [](const HistoryPoint &a, const HistoryPoint &b) { return a.ts < b.ts; });
    m_points = std::move(points);
    m_earlier = std::max<qint64>(0, earlier_bytes);
    notify_accessible_state(this);
    update();
}

QList<HistoryPoint> HistoryPlot::points_from_entries(const QList<QJsonObject> &entries)
{
    QList<HistoryPoint> points;
    for (const QJsonObject &e : entries) {
        // A missing `saved_bytes` reads as 0 and is skipped, and an entry without a status counts
        // as "done". Only done entries with a positive saving become points.
        const qint64 saved = e.value(QStringLiteral("saved_bytes")).toInteger();
        if (saved <= 0 || e.value(QStringLiteral("status")).toString(QStringLiteral("done")) != QLatin1String("done"))
            continue;
        points.append({e.value(QStringLiteral("ts")).toDouble(), e.value(QStringLiteral("name")).toString(), saved});
    }
    return points;
}

qint64 HistoryPlot::total_bytes() const
{
    // Starts from the earlier files' bytes, so the line ends at the lifetime total and `nice_top`
    // scales the axis to it.
    qint64 total = m_earlier;
    for (const HistoryPoint &p : m_points)
        total += p.saved_bytes;
    return total;
}

QString HistoryPlot::accessible_name() const
{
    return fill(i18n::tr(QStringLiteral("Space saved over time: {size} across {n} videos")),
                {{"size", jobs::human_size(total_bytes())}, {"n", QString::number(m_points.size())}});
}

void HistoryPlot::retranslate()
{
    notify_accessible_state(this);
    update();
}

QRectF HistoryPlot::plot_rect() const
{
    const QFontMetricsF fm(font());
    // The left margin fits the formatted text of a size just under 1024 GiB, the widest left-axis
    // label expected. The right margin fits one just under 1024 MiB for the bars' scale label.
    // Each margin adds a 12 px gap.
    const double left = fm.horizontalAdvance(jobs::human_size(1023LL * 1024 * 1024 * 1024)) + 12;
    const double right = fm.horizontalAdvance(jobs::human_size(1023LL * 1024 * 1024)) + 12;
    const double top = fm.height() * 1.5 + 14; // the legend, and room for the top label
    const double bottom = fm.height() + 8; // the dates
    return QRectF(rect()).adjusted(left, top, -right, -bottom);
}

double HistoryPlot::x_of(double ts) const
{
    return x_of(ts, plot_rect());
}

double HistoryPlot::x_of(double ts, const QRectF &r) const
{
    // With no points nothing is plotted, so every time maps to the left edge.
    if (m_points.isEmpty())
        return r.left();
    double first = m_points.first().ts;
    double last = m_points.last().ts;
    if (last - first < MIN_SPAN_S) {
        const double middle = (first + last) / 2.0;
        first = middle - MIN_SPAN_S / 2.0;
        last = middle + MIN_SPAN_S / 2.0;
    }
    // Half a bar of room at either end so the first and last bars show whole.
    const double pad = 8.0;
    // A linear map inside the padded width. Example: for a one-day span in a plot 216 px wide, the
    // usable width is 200 px, so a point 12 hours after the first lands at left + 8 + 100.
    return r.left() + pad + (ts - first) / (last - first) * (r.width() - 2 * pad);
}

int HistoryPlot::bar_at(double x) const
{
    // Only points within 6 px count. Because the test is `<=`, a later (newer) point wins a tie,
    // and the plot area is measured once for the whole loop.
    int best = -1;
    double nearest = 6.0;
    const QRectF r = plot_rect();
    for (int i = 0; i < m_points.size(); ++i) {
        const double d = std::abs(x_of(m_points[i].ts, r) - x);
        if (d <= nearest) {
            nearest = d;
            best = i;
        }
    }
    return best;
}

bool HistoryPlot::event(QEvent *event)
{
    // Both branches return true, so QWidget never shows a tool tip of its own here; away from any
    // bar the tip is hidden.
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        const int i = bar_at(help->pos().x());
        if (i < 0) {
            QToolTip::hideText();
            event->ignore();
        } else {
            const HistoryPoint &p = m_points[i];
            QToolTip::showText(help->globalPos(),
                               p.name + QLatin1Char('\n') +
                                   fill(i18n::tr(QStringLiteral("{date} · saved {size}")),
                                        {{"date", date_text(p.ts)}, {"size", jobs::human_size(p.saved_bytes)}}),
                               this);
        }
        return true;
    }
    return QWidget::event(event);
}

void HistoryPlot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFontMetricsF fm(font());
    const QColor text = theme::color(&Palette::TEXT);
    const QColor soft = theme::color(&Palette::TEXT_SOFT);
    const QColor grid = theme::color(&Palette::BORDER);
    const QColor line = theme::color(&Palette::ACCENT);
    const QColor bar = theme::color(&Palette::GOOD);

    // An empty history shows only the centred message: no legend, axes or dates.
    if (m_points.isEmpty()) {
        p.setPen(soft);
        p.drawText(QRectF(rect()).adjusted(12, 0, -12, 0), Qt::AlignCenter | Qt::TextWordWrap,
                   i18n::tr(QStringLiteral("Nothing glonched yet — every video you shrink adds to this picture.")));
        return;
    }

    // Legend: what the line and the bars are.
    double x = 0.0;
    // The legend sits in the top strip that `plot_rect` leaves free.
    const double legendY = fm.height() / 2.0 + 2;
    p.setPen(QPen(line, 2.5));
    p.drawLine(QPointF(x, legendY), QPointF(x + 16, legendY));
    x += 22;
    p.setPen(text);
    const QString totalLabel = i18n::tr(QStringLiteral("Total saved"));
    p.drawText(QPointF(x, fm.ascent() + 2), totalLabel);
    x += fm.horizontalAdvance(totalLabel) + 16;
    p.setPen(Qt::NoPen);
    p.setBrush(bar);
    p.drawRoundedRect(QRectF(x + 4, legendY - 6, 6, 12), 1.5, 1.5);
    x += 20;
    p.setPen(text);
    p.drawText(QPointF(x, fm.ascent() + 2), i18n::tr(QStringLiteral("Saved per file")));

    const QRectF r = plot_rect();

    // Two scales: the line is scaled to the rounded lifetime total, the bars to the largest single
    // saving within 45% of the height. `tallest` starts at 1 so `y_bar` never divides by zero.
    const double top = nice_top(double(total_bytes()));
    qint64 tallest = 1;
    for (const HistoryPoint &pt : m_points)
        tallest = std::max(tallest, pt.saved_bytes);
    const auto y_total = [&](double bytes) { return r.bottom() - bytes / top * r.height(); };
    const auto y_bar = [&](double bytes) { return r.bottom() - bytes / double(tallest) * r.height() * BAR_SHARE; };

    // Grid and the size axis of the line.
    p.setFont(font());
    // Three grid lines with labels, at zero, half and the full rounded top.
    for (int i = 0; i <= 2; ++i) {
        const double value = top * i / 2.0;
        const double y = y_total(value);
        p.setPen(QPen(grid, 1.0));
        p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
        p.setPen(soft);
        p.drawText(QRectF(0, y - fm.height() / 2, r.left() - 8, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                   jobs::human_size(qint64(value)));
    }
    // The bars' own scale: the tallest one's size, on the right.
    p.setPen(soft);
    // The bars' scale label goes in the right margin, at the height of the tallest bar.
    p.drawText(QRectF(r.right() + 6, y_bar(double(tallest)) - fm.height() / 2, width() - r.right() - 6, fm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, jobs::human_size(tallest));

    // Bars.
    const double barWidth = std::clamp(r.width() / double(m_points.size()) * 0.6, 2.0, 12.0);
    p.setPen(Qt::NoPen);
    QColor barFill = bar;
    barFill.setAlpha(200);
    p.setBrush(barFill);
    // Thousands of files put many bars on one pixel column: each column is
    // drawn once, as tall as its tallest bar, and narrow bars square.
    const auto drawBar = [&](double bx, double by) {
        // Bars are at least 1 px tall, so even a tiny saving shows.
        const QRectF shape(bx - barWidth / 2, by, barWidth, std::max(1.0, r.bottom() - by));
        if (barWidth >= 4.0)
            p.drawRoundedRect(shape, 1.5, 1.5);
        else
            p.drawRect(shape);
    };
    // The pixel column being gathered: its x (from its first point) and its highest top, which is
    // the smallest y.
    std::optional<std::pair<double, double>> column; // its x, and its top
    for (const HistoryPoint &pt : std::as_const(m_points)) {
        const double bx = x_of(pt.ts, r);
        const double by = y_bar(double(pt.saved_bytes));
        // Times are sorted, so x never decreases and points in the same column are adjacent.
        // Example: bars at x 100.2 (top 55) and 100.9 (top 40) share column 100 and draw once with
        // top 40.
        if (column && std::floor(column->first) == std::floor(bx)) {
            column->second = std::min(column->second, by);
            continue;
        }
        if (column)
            drawBar(column->first, column->second);
        column = std::pair{bx, by};
    }
    // The last column is still pending after the loop.
    if (column)
        drawBar(column->first, column->second);

    // The running total as steps, with a soft fill beneath.
    QPainterPath steps;
    // The line starts at the earlier files' total, so savings from before the listed points show
    // as a raised baseline.
    double running = double(m_earlier);
    steps.moveTo(x_of(m_points.first().ts, r), y_total(running));
    for (const HistoryPoint &pt : std::as_const(m_points)) {
        const double px = x_of(pt.ts, r);
        // A flat segment to each point, then a rise by its saving, giving steps.
        steps.lineTo(px, y_total(running));
        running += double(pt.saved_bytes);
        steps.lineTo(px, y_total(running));
    }
    // The last level runs on to the right edge.
    steps.lineTo(r.right(), y_total(running));
    QPainterPath area = steps;
    area.lineTo(r.right(), r.bottom());
    // The fill closes down to the bottom and back under the first point.
    area.lineTo(x_of(m_points.first().ts, r), r.bottom());
    area.closeSubpath();
    QColor fillColor = line;
    fillColor.setAlpha(45);
    p.fillPath(area, fillColor);
    p.setPen(QPen(line, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(steps);

    // Dates: the first and the last, and the middle where there is room.
    p.setPen(soft);
    const double dateY = r.bottom() + 4;
    const QString first = date_text(m_points.first().ts);
    const QString last = date_text(m_points.last().ts);
    p.drawText(QRectF(r.left(), dateY, r.width() / 2, fm.height()), Qt::AlignLeft | Qt::AlignTop, first);
    // A history within a single day shows its date once.
    if (last != first)
        p.drawText(QRectF(r.center().x(), dateY, r.width() / 2, fm.height()), Qt::AlignRight | Qt::AlignTop, last);

    // The ring only shows while the chart has focus, which it gets by Tab.
    if (hasFocus())
        draw_focus_ring(p, QRectF(rect()).adjusted(1, 1, -1, -1), 6);
}

} // namespace duvudado::widgets
