#pragma once

#include <QObject>
#include <QTimer>

#include <functional>

// What the computer does once a batch has ended by itself: it counts down
// first, so anyone at the computer can stop it, and never puts a running
// encode to sleep. A batch the user stopped has no countdown (they are
// there and want the computer), and a run that starts during the countdown
// means the computer is in use, so it cancels it.
namespace duvudado::run {

enum class PowerAction {
    None,
    Sleep,
    Shutdown
};

inline constexpr int COUNTDOWN_SECONDS = 60;

class AfterRunCountdown : public QObject
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(AfterRunCountdown)

public:
    // `run_active` says whether a run is going on at this moment.
    explicit AfterRunCountdown(std::function<bool()> run_active, QObject *parent = nullptr);

    // What to do after the next batch that ends by itself.
    void set_action(PowerAction action) { m_action = action; }
    PowerAction action() const { return m_action; }
    void set_seconds(int seconds) { m_seconds = seconds; }
    // Replaces the computer's own sleep and shutdown commands.
    void set_power_command(std::function<void(PowerAction)> command);

    bool is_counting() const { return m_timer.isActive(); }
    int seconds_left() const { return is_counting() ? m_left : 0; }
    // The action being counted down to (None when not counting).
    PowerAction counting_action() const { return is_counting() ? m_counting : PowerAction::None; }

    // A batch ended with `ended` files finished, skipped or failed.
    void note_run_finished(int ended, bool stopped);
    // A run started, or the person said to stay awake.
    void cancel();

signals:
    void countdownStarted(duvudado::run::PowerAction action, int seconds);
    void secondsLeftChanged(int seconds);
    // Cancelled or run out; a run-out action follows this signal.
    void countdownEnded();

private:
    void tick();

    std::function<bool()> m_runActive;
    std::function<void(PowerAction)> m_command;
    PowerAction m_action = PowerAction::None;
    PowerAction m_counting = PowerAction::None;
    int m_seconds = COUNTDOWN_SECONDS;
    int m_left = 0;
    QTimer m_timer;
};

} // namespace duvudado::run
