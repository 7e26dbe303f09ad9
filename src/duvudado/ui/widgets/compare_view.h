#pragma once

#include "duvudado/ui/widgets/support.h"

#include <QFrame>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTimer>

class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QSlider;
class QToolButton;

namespace duvudado::frames {
class FrameSource;
struct FramePair;
}

// The same frame of an original and of its result, one over the other, with
// a line the user drags to uncover either side: to see for oneself that the
// quality held. The view shows what it is given and asks for frames by a
// signal; a CompareFeeder answers from the frame source off the window thread.
namespace duvudado::widgets {

// What is known about the pair, for the line under the picture.
struct CompareFacts
{
    int level = 0;            // quality level 1..10; 0 when not known
    QString metric;           // "VMAF" or "SSIM"; empty without a score
    double score = 0.0;
    qint64 original_bytes = 0;
    qint64 output_bytes = 0;
    double duration = 0.0;    // seconds
    double fps = 0.0;         // frames per second; 25 when not known
};

// The picture itself: original left of the line, result right of it.
class CompareCanvas final : public QWidget, public AccessibleControl
{
    Q_OBJECT
public:
    explicit CompareCanvas(QWidget *parent = nullptr);

    void set_images(const QImage &original, const QImage &output);
    bool has_images() const { return !m_original.isNull(); }
    // Where the line stands, 0 (all result) .. 1 (all original).
    void set_split(double fraction);
    double split() const { return m_split; }
    // Fit the frame in the view, or show it pixel for pixel (then it pans).
    void set_fit(bool fit);
    bool fit() const { return m_fit; }
    // A word over the picture while a frame is made or when it failed; empty: none.
    void set_notice(const QString &text);
    QString notice() const { return m_notice; }
    // The frame's rectangle in the canvas, for the line and the labels.
    QRectF frame_rect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QAccessible::Role accessible_role() const override { return QAccessible::Slider; }
    QString accessible_name() const override;
    std::optional<double> accessible_value() const override { return m_split * 100.0; }

signals:
    void splitChanged(double fraction);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    double split_x() const;
    void clamp_pan();

    QImage m_original;
    QImage m_output;
    double m_split = 0.5;
    bool m_fit = true;
    QPointF m_pan;
    QString m_notice;
    enum class Drag { None, Split, Pan } m_drag = Drag::None;
    QPointF m_dragFrom;
};

class CompareView final : public QFrame
{
    Q_OBJECT
public:
    explicit CompareView(QWidget *parent = nullptr);

    void set_facts(const CompareFacts &facts);
    // The moments offered as buttons; `from_scores`: they are where the
    // scores were lowest (else evenly spaced).
    void set_moments(const QList<double> &seconds, bool from_scores);
    // Shows the frame at `at` (seconds), when it is still the one wanted.
    void set_frames(double at, const QImage &original, const QImage &output);
    // The frame could not be made; `message` is shown as given.
    void set_failed(const QString &message);
    // Moves the slider to the frame nearest `seconds` and asks for it.
    void show_moment(double seconds);
    double current_time() const;
    void retranslate();

    CompareCanvas *canvas() const { return m_canvas; }
    QSlider *slider() const { return m_slider; }
    QToolButton *fit_button() const { return m_fitButton; }
    QToolButton *actual_size_button() const { return m_actualButton; }
    QList<QToolButton *> moment_buttons() const { return m_momentButtons; }

signals:
    void frameWanted(double seconds);

private:
    double fps() const;
    void update_position_text();
    void update_facts_text();

    CompareFacts m_facts;
    QList<double> m_moments;
    bool m_momentsFromScores = false;
    double m_wanted = -1.0;
    CompareCanvas *m_canvas;
    QSlider *m_slider;
    QLabel *m_position;
    QLabel *m_facts_label;
    QLabel *m_momentsLabel;
    QHBoxLayout *m_momentsRow;
    QList<QToolButton *> m_momentButtons;
    QToolButton *m_fitButton;
    QToolButton *m_actualButton;
    QButtonGroup *m_zoom;
    QTimer m_ask; // a dragged slider asks once it rests
};

// Answers a compare view's wishes for one pair of files: the frame source
// decodes them, and the pictures are read into memory off the window thread.
class CompareFeeder final : public QObject
{
    Q_OBJECT
public:
    CompareFeeder(CompareView *view, QString original, QString output, QObject *parent = nullptr);
    ~CompareFeeder() override;
    Q_DISABLE_COPY_MOVE(CompareFeeder)

    // Answers for another pair from now on; what was asked for the last one
    // is dropped when it comes. The frame source stays, so no decode still
    // running has to be waited for on the window thread.
    void set_pair(const QString &original, const QString &output);

private:
    void on_pair(int request, const frames::FramePair &pair);

    CompareView *m_view;
    QString m_original;
    QString m_output;
    frames::FrameSource *m_source;
    int m_latest = 0;
};

} // namespace duvudado::widgets
