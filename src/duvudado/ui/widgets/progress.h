#pragma once

#include "duvudado/ui/widgets/support.h"

#include <QFrame>
#include <QRectF>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;

// The progress display of a run: the spinner, the animated bar and the panel
// that holds them with the phase line, the time left and Pause/Stop. Their
// animations run on timers only while they are on screen.
namespace duvudado::widgets {

class Spinner final : public QWidget
{
    Q_OBJECT
public:
    explicit Spinner(QWidget *parent = nullptr);

    // "search", "glonch", "stopping" or "paused"; anything else paints as
    // "glonch". The two signs stop the animation and show the spinner.
    void set_mode(const QString &mode);
    QString mode() const { return m_mode; }
    // Shows it and animates it (unless the mode is one of the static signs).
    void start();
    // Stops the animation and hides it.
    void stop();
    double phase() const { return m_phase; }
    // Whether its timer is running right now.
    bool is_animating() const { return m_timer.isActive(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void tick();
    void syncTimer();
    bool isStatic() const;

    QString m_mode = QStringLiteral("search");
    double m_phase = 0.0;
    bool m_wanted = false;
    QTimer m_timer;
};

// The shapes of the "glonch" look for one frame, in widget pixels.
struct GlonchShapes
{
    QRectF block;
    double blockRadius = 0;
    QRectF leftPlate;
    QRectF rightPlate;
    QRectF leftRod;   // empty when there is no room
    QRectF rightRod;  // empty when there is no room
};
// The block squeezed by fraction f (0..1) at a press phase (radians).
GlonchShapes glonch_shapes(int w, int h, double f, double pressPhase);

class GlonchProgressBar final : public QWidget, public AccessibleControl
{
    Q_OBJECT
public:
    explicit GlonchProgressBar(QWidget *parent = nullptr);

    // "analyze" or "glonch"; anything else is ignored.
    void set_mode(const QString &mode);
    QString mode() const { return m_mode; }
    // Clamps to 0..1; in "analyze" the target never goes back.
    void set_fraction(double frac);
    void set_indeterminate();
    void reset();
    // A paused run shows a still bar.
    void set_frozen(bool frozen);

    double target() const { return m_target; }
    double shown() const { return m_shown; }
    double analyze_peak() const { return m_peak; }
    bool is_indeterminate() const { return m_indeterminate; }
    bool is_frozen() const { return m_frozen; }
    bool is_animating() const { return m_timer.isActive(); }
    // One timer step, as the animation timer runs it.
    void tick();

    QAccessible::Role accessible_role() const override { return QAccessible::ProgressBar; }
    QString accessible_name() const override { return accessibleName(); }
    void accessible_state(QAccessible::State &state) const override;
    std::optional<double> accessible_value() const override { return m_target * 100.0; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void paintAnalyze(QPainter &p);
    void paintGlonch(QPainter &p);
    void syncTimer();

    QString m_mode = QStringLiteral("glonch");
    double m_shown = 0.0;
    double m_target = 0.0;
    bool m_indeterminate = false;
    double m_peak = 0.0;
    double m_pulse = 0.0;
    double m_press = 0.0;
    double m_shimmer = 0.0;
    bool m_frozen = false;
    QTimer m_timer;
};

class ProgressPanel final : public QFrame
{
    Q_OBJECT
public:
    explicit ProgressPanel(QWidget *parent = nullptr);

    static QString pausedPhaseSource();

    void set_pause_supported(bool supported);
    void set_paused(bool paused);
    void set_stopping();
    void set_phase(const QString &text);
    bool is_paused() const { return m_paused; }
    bool is_stopping() const { return m_stopping; }
    void begin_analyze();
    void begin_glonch();
    void set_spinner_mode(const QString &mode);
    void start_spinner();
    void stop_spinner();
    // Texts come formatted and translated; an empty size text keeps the last.
    void set_progress(double frac, const QString &etaText, const QString &sizeText);
    void clear_size();
    // The whole batch's time left, formatted and translated; empty hides it.
    void set_batch_time(const QString &text);
    void reset();
    void retranslate();

    Spinner *spinner() const { return m_spinner; }
    GlonchProgressBar *bar() const { return m_bar; }
    QLabel *phaseLabel() const { return m_phase; }
    QLabel *patienceLabel() const { return m_patience; }
    QLabel *etaLabel() const { return m_eta; }
    QLabel *sizeLabel() const { return m_size; }
    QLabel *batchTimeLabel() const { return m_batch; }
    QPushButton *pauseButton() const { return m_pause; }
    QPushButton *stopButton() const { return m_stop; }

signals:
    void stopClicked();
    void pauseClicked();
    void resumeClicked();

private:
    void showPhase(const QString &text);
    void show_pause_text();

    bool m_paused = false;
    bool m_stopping = false;
    // The phase line shows the panel's own "Getting ready…", not a worker text.
    bool m_idlePhase = true;
    bool m_prePauseIdle = false;
    QString m_prePausePhase;
    QString m_prePauseMode;
    Spinner *m_spinner;
    QLabel *m_phase;
    GlonchProgressBar *m_bar;
    QLabel *m_patience;
    QLabel *m_eta;
    QLabel *m_size;
    QLabel *m_batch;
    QPushButton *m_pause;
    QPushButton *m_stop;
};

} // namespace duvudado::widgets
