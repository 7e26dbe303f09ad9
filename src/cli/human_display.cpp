/*
 * Turns run events into terminal lines in one of two modes. In live mode a single status line with
 * a bar, percent, phase, time left and size is redrawn in place with "\r\033[K", and a timer
 * animates the bar while progress is unknown. In plain mode each phase change and each new tenth
 * of progress gets a line of its own. m_current holds the one file being shown. line() clears the
 * status line, prints a permanent line and then draws the status line again below it. A done
 * result is held from status() until file_done() can add the output path.
 */
#include "cli/human_display.h"

#include "duvudado/engine/batch_eta.h"

#include <cmath>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace duvudado::cli {

namespace {

const QString DONE_MARK = QStringLiteral("✓");
const QString SKIP_MARK = QStringLiteral("–");
const QString ERROR_MARK = QStringLiteral("✗");
const QString STOP_MARK = QStringLiteral("■");
const QString SEP = QStringLiteral(" · ");
// The disposition of a plain run; said once in the summary, not per file.
const QString ORIGINAL_KEPT = QStringLiteral("Original kept. You can safely delete it when ready.");

// Columns a character takes on a terminal: wide East Asian characters and
// emoji take two.
int char_width(char32_t c)
{
    // Everything below this point, ASCII included, takes one column.
    if (c < 0x1100)
        return 1;
    if ((c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
        (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
        (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) ||
        (c >= 0x1F300 && c <= 0x1FAFF) || (c >= 0x20000 && c <= 0x3FFFD))
        return 2;
    return 1;
}

// The text cut to at most `columns` terminal columns.
QString fit(const QString &text, int columns)
{
    QString out;
    int used = 0;
    for (const char32_t c : text.toUcs4()) {
        const int w = char_width(c);
        // The first character that does not fit ends the text, so a wide character is never split.
        // For example, "ab漢字" cut to 5 columns gives "ab漢" (4 columns), because the next character
        // would make 6.
        if (used + w > columns)
            break;
        used += w;
        out.append(QString::fromUcs4(&c, 1));
    }
    return out;
}

} // namespace

HumanDisplay::HumanDisplay(std::FILE *out, bool live, bool verbose, QObject *parent, TimeLeft time_left)
    : QObject(parent), m_out(out), m_live(live), m_verbose(verbose), m_time_left(std::move(time_left))
{
    m_spinner.setInterval(150);
    connect(&m_spinner, &QTimer::timeout, this, [this] {
        // The spinner only moves while a line is drawn, the progress is unknown (negative) and the
        // run is not paused.
        if (m_drawn && m_current.fraction < 0.0 && !m_paused) {
            ++m_tick;
            redraw();
        }
    });
    if (m_live)
        m_spinner.start();
    // Started here so the draw throttle in progress() has a starting point from the first call.
    m_last_draw.start();
}

HumanDisplay::~HumanDisplay()
{
    // Clears any status line left drawn, so later output starts at the beginning of a clean line.
    release_line();
}

void HumanDisplay::add_job(qint64 job, const QString &name)
{
    m_names.insert(job, name);
}

QString HumanDisplay::name_of(qint64 job) const
{
    // A job that was never added is shown by its id. For example, job 7 shows as "#7".
    return m_names.value(job, QStringLiteral("#%1").arg(job));
}

HumanDisplay::Live &HumanDisplay::live_for(qint64 job)
{
    // Changing to another job wipes all live fields, so only one file's state is ever kept.
    if (m_current.job != job) {
        m_current = Live{};
        m_current.job = job;
    }
    return m_current;
}

QString HumanDisplay::bar(double fraction, int width, int tick)
{
    if (width <= 0)
        return {};
    QString cells(width, QChar(u'░'));
    if (fraction < 0.0) {
        // A block of three cells bouncing from end to end.
        const int block = std::min(3, width);
        const int span = width - block;
        int pos = 0;
        if (span > 0) {
            // The block moves forward and then back. For example, with width 20: block 3, span 17,
            // period 34; tick 5 gives position 5, tick 20 gives 34-20=14, and tick 34 gives 0.
            const int period = 2 * span;
            const int t = tick % period;
            pos = t <= span ? t : period - t;
        }
        for (int i = 0; i < block; ++i)
            cells[pos + i] = QChar(u'█');
        return cells;
    }
    // For example, fraction 0.57 across 20 cells gives floor(11.4) = 11 full cells.
    const int full = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * width));
    for (int i = 0; i < full; ++i)
        cells[i] = QChar(u'█');
    return cells;
}

int HumanDisplay::terminal_width() const
{
#ifndef Q_OS_WIN
    winsize ws{};
    if (::ioctl(::fileno(m_out), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0)
        return ws.ws_col;
#endif
    // Used on Windows, and when the size query fails or reports zero columns.
    return 80;
}

void HumanDisplay::write_raw(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_out);
    // Flushed on every write, so an update that starts with a carriage return shows up at once.
    std::fflush(m_out);
}

void HumanDisplay::release_line()
{
    if (m_live && m_drawn)
        write_raw(QStringLiteral("\r\033[K"));
    m_drawn = false;
}

void HumanDisplay::redraw()
{
    // Job 0 means no file is current, so there is nothing to draw.
    if (!m_live || m_current.job == 0)
        return;
    const Live &l = m_current;
    QString text = QStringLiteral("[") + bar(l.fraction, 20, m_tick) + QStringLiteral("] ");
    // The percent is padded to three digits, so 0.075 shows as "  7% ". Unknown progress gets five
    // spaces of the same width, which keeps the name from moving.
    text += l.fraction >= 0.0
                ? QStringLiteral("%1% ").arg(static_cast<int>(std::floor(l.fraction * 100.0)), 3)
                : QStringLiteral("     ");
    QStringList parts{name_of(l.job)};
    if (m_paused)
        parts.append(QStringLiteral("paused"));
    if (!l.phase.isEmpty())
        parts.append(l.phase);
    if (!l.eta.isEmpty())
        parts.append(l.eta);
    if (!l.size.isEmpty())
        parts.append(l.size);
    if (const std::optional<double> left = m_time_left ? m_time_left() : std::nullopt)
        parts.append(i18n::shown(batch_eta::batch_time_text(*left)));
    text += parts.join(SEP);
    // The line is fitted to one column less than the terminal's width (at least 10), so it stays
    // on a single row that "\r\033[K" can clear.
    write_raw(QStringLiteral("\r\033[K") + fit(text, std::max(10, terminal_width() - 1)));
    m_drawn = true;
    m_last_draw.restart();
}

void HumanDisplay::line(const QString &text)
{
    const bool was_drawn = m_drawn;
    release_line();
    write_raw(text + QLatin1Char('\n'));
    if (was_drawn)
        redraw();
}

void HumanDisplay::phase(qint64 job, const QString &text)
{
    Live &l = live_for(job);
    // A repeated phase is ignored. A new phase clears the progress to unknown and resets
    // plain_step, so plain mode counts its tenths again from the start.
    if (l.phase == text)
        return;
    l.phase = text;
    l.fraction = -1.0;
    l.eta.clear();
    l.plain_step = -1;
    if (m_live)
        redraw();
    else
        line(name_of(job) + QStringLiteral(": ") + text);
}

void HumanDisplay::progress(qint64 job, double fraction, const QString &eta, const QString &size)
{
    Live &l = live_for(job);
    l.fraction = fraction;
    l.eta = eta;
    // An update with no size keeps the last one, unless the progress has become unknown.
    if (!size.isEmpty() || fraction < 0.0)
        l.size = size;
    if (m_live) {
        // Progress may come many times a second; the eye needs far fewer.
        if (!m_drawn || m_last_draw.elapsed() >= 100 || fraction >= 1.0)
            redraw();
        return;
    }
    if (fraction < 0.0)
        return;
    const int step = static_cast<int>(std::floor(std::clamp(fraction, 0.0, 1.0) * 10.0));
    // For example, 0.37 gives step 3, printed as "30%". A repeated or lower step is dropped, and
    // so is step 0.
    if (step <= l.plain_step || step == 0)
        return;
    l.plain_step = step;
    QStringList parts{QStringLiteral("%1%").arg(step * 10)};
    if (!eta.isEmpty())
        parts.append(eta);
    if (!size.isEmpty())
        parts.append(size);
    line(name_of(job) + QStringLiteral(": ") + parts.join(SEP));
}

void HumanDisplay::status(qint64 job, jobs::FileStatus status, const QString &message)
{
    using jobs::FileStatus;
    QString mark;
    QString text = message;
    switch (status) {
    case FileStatus::ANALYZING:
    case FileStatus::GLONCHING:
        // These statuses only make the job current; they print no line.
        live_for(job);
        if (m_live)
            redraw();
        return;
    case FileStatus::DONE:
        // The result line waits for file_done, which names the output.
        m_done_messages.insert(job, message);
        return;
    case FileStatus::SKIPPED:
        mark = SKIP_MARK;
        break;
    case FileStatus::ERROR:
        mark = ERROR_MARK;
        break;
    case FileStatus::CANCELLED:
        mark = SKIP_MARK;
        if (text.isEmpty())
            text = QStringLiteral("Removed");
        break;
    case FileStatus::QUEUED:
        // Back in the queue: only the active file of a stopped run gets here.
        if (m_current.job != job)
            return;
        mark = STOP_MARK;
        text = QStringLiteral("stopped; nothing was written and the original is untouched");
        break;
    case FileStatus::READY:
        return;
    }
    // A result line replaces the status line, and the file is no longer the current one.
    release_line();
    if (m_current.job == job)
        m_current = Live{};
    line(mark + QLatin1Char(' ') + name_of(job) + QStringLiteral(" — ") + text);
}

void HumanDisplay::file_done(qint64 job, qint64 saved, const QString &output,
                             const QString &disposition)
{
    Q_UNUSED(saved);
    release_line();
    if (m_current.job == job)
        m_current = Live{};
    QString text = DONE_MARK + QLatin1Char(' ') + name_of(job);
    const QString message = m_done_messages.take(job);
    if (!message.isEmpty())
        text += QStringLiteral(" — ") + message;
    if (!output.isEmpty())
        text += QStringLiteral(" → ") + output;
    line(text);
    // The plain-run disposition is never printed per file; any other disposition goes on an
    // indented line of its own.
    if (!disposition.isEmpty() && disposition != ORIGINAL_KEPT)
        line(QStringLiteral("  ") + disposition);
}

void HumanDisplay::log(jobs::LogLevel level, const QString &text)
{
    // Only FRIENDLY lines are shown unless verbose output was asked for.
    if (level != jobs::LogLevel::FRIENDLY && !m_verbose)
        return;
    line(QStringLiteral("  ") + text);
}

void HumanDisplay::paused(bool paused)
{
    // A repeated state is ignored, so "Paused." or "Resumed." is never printed twice in a row.
    if (m_paused == paused)
        return;
    m_paused = paused;
    line(paused ? QStringLiteral("Paused.") : QStringLiteral("Resumed."));
}

} // namespace duvudado::cli
