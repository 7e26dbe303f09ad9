#pragma once

#include <QtGlobal>

// Freezing and thawing a running child process in place, so a long encode can
// be paused without losing its work. Nothing here ever throws: every problem
// is answered with false and the caller falls back to pausing between files.
namespace duvudado::suspend {

// Whether a process with this id is running (a zombie, a finished child not
// yet collected, does not count).
bool process_alive(qint64 pid);

// Stops the process (SIGSTOP on POSIX, NtSuspendProcess on Windows). False
// when pid is not positive, the process is gone, or the system refuses.
// `fallback_handle` is a Windows process handle already held for the child,
// tried when opening the process by its id fails; ignored elsewhere.
bool suspend_process(qint64 pid, void *fallback_handle = nullptr);

// Lets a stopped process go on (SIGCONT / NtResumeProcess). False when pid is
// not positive or the system refuses.
bool resume_process(qint64 pid, void *fallback_handle = nullptr);

// Linux only: the one-letter state of the process from /proc/PID/stat ('R',
// 'S', 'T' for stopped, 'Z' ...), or '\0' when it cannot be read.
char linux_process_state(qint64 pid);

} // namespace duvudado::suspend
