#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;

// Ctrl-C and friends for the command line. The stop signals are blocked in
// every thread from the start, so they are taken only by a watcher thread that
// waits for them and passes them on through a pipe read by the event loop;
// no work is ever done in signal context. Because the mask is inherited, the
// ffmpeg children never see the terminal's Ctrl-C either: the run stops them
// itself, which removes their partial output, instead of each child cutting
// its file short on its own.
namespace duvudado::cli {

// Blocks SIGINT, SIGTERM, SIGUSR1 and SIGUSR2 in the calling thread. Call first
// thing in main(), before any other thread exists, so that every thread
// (and every child process) inherits the mask.
void block_control_signals();

// Whether a stop signal arrived, and which (0 when none). Usable before the
// event loop runs, for the scan of the paths.
bool stop_requested();
int stop_signal();

class ControlSignals : public QObject
{
    Q_OBJECT

public:
    // Starts the watcher; signals are reported once the event loop runs.
    explicit ControlSignals(QObject *parent = nullptr);
    ~ControlSignals() override;
    Q_DISABLE_COPY_MOVE(ControlSignals)

signals:
    // SIGINT (Ctrl-C) or SIGTERM: stop the run.
    void stopRequested(int signal_number);
    // SIGUSR1: pause; SIGUSR2: resume.
    void pauseRequested();
    void resumeRequested();

private:
    void readPipe();

    std::unique_ptr<QSocketNotifier> m_notifier;
    int m_read_fd = -1;
};

} // namespace duvudado::cli
