/*
 * Shows one original-and-result pair at a time in a non-modal dialog, with a combo box to switch
 * pairs that appears only when more than one pair is given. set_pairs fills the chooser and shows
 * the chosen pair. show_pair clears the view, points the single feeder at the new files and probes
 * the original on a pool thread for its length and frame rate. A generation counter ties each
 * probe's answer to the pair it was started for, so an answer that arrives after the user has
 * moved on is dropped. m_ready tells callers when the shown pair's probe has answered, whether it
 * succeeded or failed.
 */
#include "duvudado/ui/dialogs/compare_window.h"

#include "duvudado/engine/errors.h"
#include "duvudado/engine/frames.h"
#include "duvudado/engine/probe.h"
#include "duvudado/i18n.h"

#include <QComboBox>
#include <QFutureWatcher>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>

namespace duvudado::compare_window {

namespace {

// What the probe learned, or why it could not (in English).
struct Timing
{
    double duration = 0.0;
    double fps = 0.0;
    // Left empty on success; the finished handler checks it to choose between showing the failure
    // and filling in the facts.
    QString error;
};

} // namespace

CompareWindow::CompareWindow(QWidget *parent)
    : QDialog(parent), m_chooser(new QComboBox(this)), m_view(new widgets::CompareView(this))
{
    setObjectName(QStringLiteral("CompareWindow"));
    setModal(false);
    auto *layout = new QVBoxLayout(this);
    m_chooser->setObjectName(QStringLiteral("CompareChooser"));
    m_chooser->hide();
    layout->addWidget(m_chooser);
    layout->addWidget(m_view, 1);
    // activated fires only when the user picks an entry, not on setCurrentIndex, so set_pairs
    // calls show_pair itself.
    connect(m_chooser, &QComboBox::activated, this, &CompareWindow::show_pair);
    resize(m_view->sizeHint() + QSize(24, 24));
    retranslate();
}

void CompareWindow::set_pairs(const QList<ComparePair> &pairs, qint64 selected)
{
    m_pairs = pairs;
    m_chooser->clear();
    int first = 0;
    for (int i = 0; i < m_pairs.size(); ++i) {
        m_chooser->addItem(m_pairs.at(i).name, m_pairs.at(i).id);
        // When no pair has `selected`, first stays 0; when several share it, the last of them
        // wins.
        if (m_pairs.at(i).id == selected)
            first = i;
    }
    m_chooser->setVisible(m_pairs.size() > 1);
    // Forgets the old index so show_pair's same-index guard cannot skip a different pair that now
    // sits at that index.
    m_current = -1;
    if (!m_pairs.isEmpty()) {
        m_chooser->setCurrentIndex(first);
        show_pair(first);
    }
}

qint64 CompareWindow::current_id() const
{
    // Returns 0 when nothing is shown, for example after an empty list.
    return m_current >= 0 && m_current < m_pairs.size() ? m_pairs.at(m_current).id : 0;
}

void CompareWindow::show_pair(int index)
{
    // Choosing the pair already shown does nothing, so its probe is not started again.
    if (index < 0 || index >= m_pairs.size() || index == m_current)
        return;
    m_current = index;
    m_ready = false;
    const ComparePair &pair = m_pairs.at(index);
    // Each call bumps the counter; a probe answer carrying an older value is ignored.
    const quint64 generation = ++m_generation;
    update_title();

    // The feeder is made on the first pair and retargeted for every later one.
    if (m_feeder)
        m_feeder->set_pair(pair.original, pair.output);
    else
        m_feeder = new widgets::CompareFeeder(m_view, pair.original, pair.output, this);
    widgets::CompareFacts facts{pair.level,          pair.metric,       pair.score, pair.original_bytes,
                                pair.output_bytes, 0.0, 0.0};
    // Empties the images and moments so the previous pair's frames do not linger while the probe
    // runs; duration and fps stay 0.0 until it answers.
    m_view->canvas()->set_images({}, {});
    m_view->set_facts(facts);
    m_view->set_moments({}, false);
    m_view->canvas()->set_notice(i18n::tr(QStringLiteral("Reading the video…")));

    // The length and the frame rate come from a probe, which may take a while
    // on a slow disk: it runs on a pool thread.
    auto *watcher = new QFutureWatcher<Timing>(this);
    // Copied into the handler so it never reads m_pairs, which a later set_pairs may replace.
    const QList<frames::ScoredWindow> windows = pair.score_windows;
    connect(watcher, &QFutureWatcher<Timing>::finished, this, [this, watcher, generation, facts, windows] {
        const Timing timing = watcher->result();
        // Freed before the stale check, so the watchers of superseded probes are released too.
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        // Ready is set on failure as well, because the probe has answered either way.
        m_ready = true;
        if (!timing.error.isEmpty()) {
            // The error text is kept in English and translated only here, on the window thread.
            m_view->set_failed(i18n::tr(timing.error));
            return;
        }
        widgets::CompareFacts known = facts;
        known.duration = timing.duration;
        known.fps = timing.fps;
        m_view->set_facts(known);
        // Asks for MOMENTS (4) moments from the length and the weak windows; the second argument
        // of set_moments tells the view whether they came from measured windows.
        const QList<double> moments = frames::chosen_moments(timing.duration, windows, MOMENTS);
        m_view->set_moments(moments, !windows.isEmpty());
        m_view->show_moment(moments.isEmpty() ? 0.0 : moments.first());
    });
    // Only the path is copied to the pool thread, which never touches the pair list or any widget.
    const QString original = pair.original;
    watcher->setFuture(QtConcurrent::run([original] {
        Timing timing;
        try {
            const probe::MediaInfo media = probe::probe(original);
            timing.duration = media.duration;
            timing.fps = media.fps;
        } catch (const Failure &error) {
            // Both error kinds become text, so the worker always returns a Timing.
            timing.error = error.message();
        } catch (const std::exception &error) {
            timing.error = QString::fromUtf8(error.what());
        }
        return timing;
    }));
}

void CompareWindow::update_title()
{
    const QString title = i18n::tr(QStringLiteral("Compare the original and the result"));
    // The pair's name is added only while a valid pair is shown.
    if (m_current >= 0 && m_current < m_pairs.size())
        setWindowTitle(title + QStringLiteral(" — ") + m_pairs.at(m_current).name);
    else
        setWindowTitle(title);
}

void CompareWindow::retranslate()
{
    m_chooser->setAccessibleName(i18n::tr(QStringLiteral("Video to compare")));
    m_view->retranslate();
    update_title();
}

} // namespace duvudado::compare_window
