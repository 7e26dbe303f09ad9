#pragma once

#include "duvudado/ui/widgets/support.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

// The history as a picture: the space saved over time, added up, with each
// file's own saving as a bar below the line. Painted by hand: one line, some
// bars and four labels need nothing a charting library adds, and the palette
// is read at every paint so both themes follow at once.
namespace duvudado::widgets {

// One file that was shrunk: when it ended (seconds since the epoch), its
// name, and the bytes it saved.
struct HistoryPoint
{
    double ts = 0.0;
    QString name;
    qint64 saved_bytes = 0;
};

class HistoryPlot final : public QWidget, public AccessibleControl
{
    Q_OBJECT
public:
    explicit HistoryPlot(QWidget *parent = nullptr);

    // The files of the history log that saved space, oldest first. The log
    // keeps only its latest entries; `earlier_bytes` is what files before
    // them saved, so the line ends at the lifetime total.
    void set_points(QList<HistoryPoint> points, qint64 earlier_bytes = 0);
    // The history's entries as the store reads them: those that saved space.
    static QList<HistoryPoint> points_from_entries(const QList<QJsonObject> &entries);

    const QList<HistoryPoint> &points() const { return m_points; }
    qint64 total_bytes() const;
    // The file whose bar lies under `x` (widget coordinates), or -1.
    int bar_at(double x) const;
    void retranslate();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role accessible_role() const override { return QAccessible::Chart; }
    QString accessible_name() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;

private:
    QRectF plot_rect() const;
    double x_of(double ts) const;
    // The same in a plot area measured once: thousands of bars would each
    // measure the axis texts again.
    double x_of(double ts, const QRectF &r) const;

    QList<HistoryPoint> m_points;
    qint64 m_earlier = 0;
};

} // namespace duvudado::widgets
