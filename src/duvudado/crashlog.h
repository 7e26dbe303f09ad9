#pragma once

#include <QString>

#include <ctime>
#include <optional>

// Leaves a timestamped text file behind when the program goes down: for an
// exception no code handled, for a fatal message reported by Qt, and for the
// fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT.
namespace duvudado::crashlog {

// Number of recent Qt message lines kept for the crash log of a fatal message.
inline constexpr int MAX_LINES = 200;

// Installs every crash hook. Call once, first thing in main(), before the Qt
// application object exists, so that start-up crashes are covered too.
void install();

// The folder for crash logs, created if missing, or nothing when neither the
// usual folder nor the fallback in the home folder can be created. Worked out
// anew on every call from Qt's application-data location.
std::optional<QString> crash_log_dir();

// The folder rule behind crash_log_dir(), free of process state: "crash_logs"
// inside app_data (inside ".vazududuzedar" in home when app_data is empty),
// else "VazudUduzedar_crash_logs" in home.
std::optional<QString> crash_log_dir_for(const QString &app_data, const QString &home);

// "win32", "darwin", or the kernel's own name elsewhere ("linux"): the
// platform line of a crash log.
QString platform_id();

// Writes "crash_{timestamp}.txt" with the identity lines, the header, a rule
// and the body, and returns its path; nothing when the file cannot be written.
// Never throws.
std::optional<QString> write_crash_log(const QString &header, const QString &body);

namespace detail {

// Local-time texts for a crash at `now`, computed with plain arithmetic so that
// a signal handler can use it: `name` gets "crash_YYYYMMDD_HHMMSS.txt" (26
// bytes with the terminating zero), `iso` gets "YYYY-MM-DDTHH:MM:SS" (20 bytes).
// `utc_offset_s` is the local offset from UTC in seconds.
void format_crash_times(std::time_t now, long utc_offset_s, char name[26], char iso[20]);

// Re-reads the crash-log folder and the local UTC offset that the fatal-signal
// handler uses. install() does it, and so do changes of the application or
// organisation name; a front end that moves the folder later may call it again.
void refresh_signal_target();

} // namespace detail

} // namespace duvudado::crashlog
