#pragma once

#include "duvudado/engine/frames.h"
#include "duvudado/ui/widgets/compare_view.h"

#include <QDialog>
#include <QList>
#include <QString>

class QComboBox;

// A window of its own for the compare view: one original and its result at a
// time, with a choice among the pairs of the list when there are several. The
// window gives the pairs; the video's length and frame rate are read here,
// off the window thread, before the frames are asked for.
namespace duvudado::compare_window {

// How many moments the view offers as buttons.
inline constexpr int MOMENTS = 4;

// One original and its result, with what the run knows of them.
struct ComparePair
{
    qint64 id = 0;
    QString name;
    QString original;
    QString output;
    int level = 0;
    QString metric;
    double score = 0.0;
    qint64 original_bytes = 0;
    qint64 output_bytes = 0;
    // Where the result scored lowest; empty when the run did not measure it,
    // and the moments are then spread evenly.
    QList<frames::ScoredWindow> score_windows;
};

class CompareWindow final : public QDialog
{
    Q_OBJECT
public:
    explicit CompareWindow(QWidget *parent = nullptr);

    // Shows `pairs` to choose from, `selected` (an id) first; the first pair
    // when it is not among them.
    void set_pairs(const QList<ComparePair> &pairs, qint64 selected);
    qint64 current_id() const;
    // The pair shown has its length and frame rate read (or failed to).
    bool is_ready() const { return m_ready; }
    void retranslate();

    widgets::CompareView *view() const { return m_view; }
    QComboBox *chooser() const { return m_chooser; }

private:
    void show_pair(int index);
    void update_title();

    QList<ComparePair> m_pairs;
    int m_current = -1;
    quint64 m_generation = 0;
    bool m_ready = false;
    QComboBox *m_chooser;
    widgets::CompareView *m_view;
    widgets::CompareFeeder *m_feeder = nullptr;
};

} // namespace duvudado::compare_window
