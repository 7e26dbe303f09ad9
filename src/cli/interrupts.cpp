/*
 * Turns stop, pause and resume signals into Qt signals delivered on the event loop, and keeps a
 * process-wide record of the first stop signal so code running before the loop can poll it. On
 * POSIX a detached thread takes the blocked signals with sigwait, records SIGINT or SIGTERM in an
 * atomic, and writes each signal number as one byte into a pipe. A QSocketNotifier watches the
 * pipe's read end, and readPipe turns the bytes into signals. On Windows a console handler does
 * the same bookkeeping and queues stopRequested on the receiver.
 */
#include "cli/interrupts.h"

#include <QSocketNotifier>

#include <atomic>
#include <thread>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#endif

namespace duvudado::cli {

namespace {

// Zero until the first stop. The compare-exchange keeps only the first value, so a SIGTERM after a
// SIGINT does not change it. On Windows the stored value is 2.
std::atomic<int> g_stop_signal{0};

#ifdef Q_OS_WIN

ControlSignals *g_receiver = nullptr;

BOOL WINAPI console_handler(DWORD type)
{
    // Runs on a thread the system creates for it, not in signal context.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
        return FALSE;
    int expected = 0;
    g_stop_signal.compare_exchange_strong(expected, 2);
    if (ControlSignals *receiver = g_receiver)
        QMetaObject::invokeMethod(receiver, "stopRequested", Qt::QueuedConnection, Q_ARG(int, 2));
    return TRUE;
}

#else

sigset_t control_set()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    return set;
}

int g_write_fd = -1;

// sigwait can take these signals only because they are blocked in every thread. Pause and resume
// signals are forwarded as bytes but never stored.
void watch(sigset_t set, int write_fd)
{
    for (;;) {
        int signal_number = 0;
        if (sigwait(&set, &signal_number) != 0)
            continue;
        if (signal_number == SIGINT || signal_number == SIGTERM) {
            int expected = 0;
            g_stop_signal.compare_exchange_strong(expected, signal_number);
        }
        const unsigned char byte = static_cast<unsigned char>(signal_number);
        // Retries only when the write is interrupted; any other failure drops that byte.
        while (::write(write_fd, &byte, 1) < 0 && errno == EINTR) {
        }
    }
}

#endif

} // namespace

void block_control_signals()
{
#ifndef Q_OS_WIN
    const sigset_t set = control_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
#endif
}

bool stop_requested()
{
    return g_stop_signal.load() != 0;
}

int stop_signal()
{
    return g_stop_signal.load();
}

ControlSignals::ControlSignals(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    g_receiver = this;
    SetConsoleCtrlHandler(console_handler, TRUE);
#else
    int fds[2] = {-1, -1};
    if (::pipe(fds) != 0)
        return;
    ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    m_read_fd = fds[0];
    g_write_fd = fds[1];
    m_notifier = std::make_unique<QSocketNotifier>(m_read_fd, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ControlSignals::readPipe);
    // The watcher lives as long as the process; it only ever writes one byte
    // per signal to the pipe.
    std::thread(watch, control_set(), g_write_fd).detach();
#endif
}

ControlSignals::~ControlSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(console_handler, FALSE);
    g_receiver = nullptr;
#else
    // Both ends of the pipe stay open: the detached watcher may still write
    // to it until the process ends, and a closed read end would turn that
    // write into SIGPIPE.
    m_notifier.reset();
#endif
}

void ControlSignals::readPipe()
{
#ifndef Q_OS_WIN
    unsigned char bytes[16];
    // Drains the pipe in chunks of 16 bytes. Byte values other than the four signals are ignored.
    for (;;) {
        const auto n = ::read(m_read_fd, bytes, sizeof bytes);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            switch (bytes[i]) {
            case SIGINT:
            case SIGTERM:
                emit stopRequested(bytes[i]);
                break;
            case SIGUSR1:
                emit pauseRequested();
                break;
            case SIGUSR2:
                emit resumeRequested();
                break;
            default:
                break;
            }
        }
    }
#endif
}

} // namespace duvudado::cli
