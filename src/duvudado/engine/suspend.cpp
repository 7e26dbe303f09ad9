/*
 * Pauses and resumes a running process by id, checking first that it is alive before suspending
 * it. On POSIX, liveness is probed with signal 0 and, on Linux, also by the state letter read from
 * /proc; suspending sends SIGSTOP and resuming sends SIGCONT. On Windows, both go through process
 * functions looked up by name in ntdll. They are applied to a handle opened from the id, or to the
 * caller's fallback handle when that fails.
 */
#include "duvudado/engine/suspend.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#endif

namespace duvudado::suspend {

char linux_process_state(qint64 pid)
{
    if (pid <= 0)
        return '\0';
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return '\0';
    const QByteArray line = stat.readAll();
    // The command name sits in parentheses and may itself hold blanks or
    // parentheses; the state is the first field after the last ')'.
    const qsizetype close = line.lastIndexOf(')');
    // The state follows the last ')' after one blank. For example, in "123 (a) b) S 1" the last
    // ')' is at index 9, so the state 'S' is at index 11; a line cut short before that gives '\0'.
    if (close < 0 || close + 2 >= line.size())
        return '\0';
    return line.at(close + 2);
}

#ifdef Q_OS_WIN

namespace {

using NtProcessFn = LONG(NTAPI *)(HANDLE);

NtProcessFn nt_function(const char *name)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return nullptr;
    return reinterpret_cast<NtProcessFn>(reinterpret_cast<void *>(GetProcAddress(ntdll, name)));
}

// Needs either a positive pid or a fallback handle. A handle opened here is closed here, while the
// caller's fallback handle is left open. A status of 0 counts as success.
bool call_on_process(qint64 pid, void *fallback_handle, const char *function)
{
    if (pid <= 0 && !fallback_handle)
        return false;
    NtProcessFn fn = nt_function(function);
    if (!fn)
        return false;
    // Only the suspend-and-resume right is requested, so opening needs no wider access to the
    // process.
    constexpr DWORD PROCESS_SUSPEND_RESUME_RIGHT = 0x0800;
    HANDLE opened = pid > 0 ? OpenProcess(PROCESS_SUSPEND_RESUME_RIGHT, FALSE, static_cast<DWORD>(pid))
                            : nullptr;
    HANDLE handle = opened ? opened : static_cast<HANDLE>(fallback_handle);
    if (!handle)
        return false;
    const LONG status = fn(handle);
    if (opened)
        CloseHandle(opened);
    return status == 0;
}

} // namespace

bool process_alive(qint64 pid)
{
    if (pid <= 0)
        return false;
    HANDLE handle = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (!handle)
        return false;
    DWORD code = 0;
    const bool running = GetExitCodeProcess(handle, &code) && code == STILL_ACTIVE;
    CloseHandle(handle);
    return running;
}

bool suspend_process(qint64 pid, void *fallback_handle)
{
    // When a fallback handle is held, the call is still tried even though the id shows no live
    // process.
    if (pid > 0 && !process_alive(pid) && !fallback_handle)
        return false;
    return call_on_process(pid, fallback_handle, "NtSuspendProcess");
}

bool resume_process(qint64 pid, void *fallback_handle)
{
    return call_on_process(pid, fallback_handle, "NtResumeProcess");
}

#else

bool process_alive(qint64 pid)
{
    if (pid <= 0)
        return false;
    // Signal 0 only tests delivery. EPERM means the process exists but may not be signalled by
    // this one, so it still counts as alive.
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
#ifdef Q_OS_LINUX
    const char state = linux_process_state(pid);
    // Zombie and dead processes still answer kill, so they are sorted out by their state letter.
    if (state == 'Z' || state == 'X')
        return false;
#endif
    return true;
}

bool suspend_process(qint64 pid, void *)
{
    if (!process_alive(pid))
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGSTOP) == 0;
}

bool resume_process(qint64 pid, void *)
{
    // A pid of 0 or less would make kill signal a process group or every process, so it is
    // refused.
    if (pid <= 0)
        return false;
    return ::kill(static_cast<pid_t>(pid), SIGCONT) == 0;
}

#endif

} // namespace duvudado::suspend
