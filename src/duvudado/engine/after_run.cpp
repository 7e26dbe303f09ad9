/*
 * Counts down to a sleep or shutdown after a batch ends by itself. note_run_finished() arms a
 * one-second timer from the chosen action and seconds. tick() reports each second left, and at
 * zero runs the power command unless a run is active. note_run_finished() calls cancel() first, so
 * a second batch end restarts the count rather than running two countdowns.
 */
#include "duvudado/engine/after_run.h"

#include "duvudado/engine/system.h"

#include <algorithm>

namespace duvudado::run {

AfterRunCountdown::AfterRunCountdown(std::function<bool()> run_active, QObject *parent)
    : QObject(parent)
    , m_runActive(std::move(run_active))
{
    // None matches neither branch and does nothing.
    m_command = [](PowerAction action) {
        if (action == PowerAction::Sleep)
            system::sleep_computer();
        else if (action == PowerAction::Shutdown)
            system::shutdown_computer();
    };
    m_timer.setInterval(1000);
    connect(&m_timer, &QTimer::timeout, this, &AfterRunCountdown::tick);
}

void AfterRunCountdown::set_power_command(std::function<void(PowerAction)> command)
{
    m_command = std::move(command);
}

void AfterRunCountdown::note_run_finished(int ended, bool stopped)
{
    cancel();
    if (stopped || ended <= 0 || m_action == PowerAction::None)
        return;
    m_counting = m_action;
    // Zero or negative seconds still give one tick before acting.
    m_left = std::max(1, m_seconds);
    m_timer.start();
    emit countdownStarted(m_counting, m_left);
}

void AfterRunCountdown::cancel()
{
    if (!m_timer.isActive())
        return;
    m_timer.stop();
    emit countdownEnded();
}

void AfterRunCountdown::tick()
{
    // With 60 seconds, ticks report 59 down to 1, and the 60th acts.
    if (--m_left > 0) {
        emit secondsLeftChanged(m_left);
        return;
    }
    m_timer.stop();
    const PowerAction action = m_counting;
    emit countdownEnded();
    // A run that slipped in without a start the countdown heard still
    // keeps the computer awake.
    if (m_runActive && m_runActive())
        return;
    if (m_command)
        m_command(action);
}

} // namespace duvudado::run
