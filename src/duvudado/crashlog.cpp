/*
 * Writes crash reports as text files. install() sets up three hooks: a terminate handler for
 * uncaught exceptions, a Qt message handler that keeps the latest messages and writes them on a
 * fatal one, and, on Unix, fatal-signal handlers. The first two build the report with Qt through
 * write_crash_log(). The signal path uses only system calls and text prepared earlier in one of
 * two SignalTarget slots; refresh_signal_target() rewrites those slots, at install and whenever
 * the application or organisation name changes. g_crash_reported keeps the abort that follows a
 * reported crash from writing a second, bare signal log.
 */
#include "duvudado/crashlog.h"

#include "duvudado/appinfo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <QSysInfo>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#if defined(__GNUC__) || defined(__clang__)
#include <cxxabi.h>
#define DUVUDADO_HAVE_CXXABI 1
#endif

#if __has_include(<execinfo.h>)
#include <execinfo.h>
#define DUVUDADO_HAVE_BACKTRACE 1
#endif

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#define DUVUDADO_HAVE_SIGNAL_LOG 1
#endif

namespace duvudado::crashlog {

namespace {

// Seventy dashes, the same rule the signal handler writes as a literal, so both kinds of log look
// alike.
const QString kRule = QString(70, QLatin1Char('-'));

// "VazudUduzedar_crash_logs": the home-folder fallback carries the organisation name.
QString fallback_folder_name()
{
    return appinfo::ORG_NAME + QStringLiteral("_crash_logs");
}

// Heap-allocated and never freed: hooks may still run while static objects
// are being destroyed at exit.
struct State
{
    // Held for every change to `lines`, since Qt messages may come from any thread.
    std::mutex lines_mutex;
    QStringList lines;
    std::terminate_handler previous_terminate = nullptr;
};

State &state()
{
    // Deliberately leaked, as the comment above the struct says.
    static State *s = new State;
    return *s;
}

// Makes install() take effect once, and tells register_name_watch whether to do anything.
std::atomic<bool> g_installed{false};
// Set once the Qt-fatal or uncaught-exception hook has dealt with a crash: the
// abort() that follows either of them must not overwrite that crash log with
// a bare SIGABRT report of the same second.
std::atomic<bool> g_crash_reported{false};

void print_written_note(const QString &path)
{
    const QByteArray note = QStringLiteral("\n[%1] Crash log written to: %2\n")
                                .arg(appinfo::APP_NAME, path)
                                .toLocal8Bit();
    std::fwrite(note.constData(), 1, size_t(note.size()), stderr);
    std::fflush(stderr);
}

// Returns the readable name when the ABI demangler succeeds and frees the buffer it allocated;
// otherwise returns the raw name unchanged.
QString demangle(const char *name)
{
    if (!name)
        return QStringLiteral("unknown exception");
#ifdef DUVUDADO_HAVE_CXXABI
    int status = 0;
    char *readable = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && readable) {
        QString result = QString::fromUtf8(readable);
        std::free(readable);
        return result;
    }
#endif
    return QString::fromUtf8(name);
}

// Type of the exception being handled in the enclosing catch block.
QString current_exception_type_name()
{
#ifdef DUVUDADO_HAVE_CXXABI
    if (const std::type_info *type = abi::__cxa_current_exception_type())
        return demangle(type->name());
#endif
    return QStringLiteral("unknown exception");
}

// Example: "app(_Z3foov+0x1f) [0x4010]" becomes "app(foo()+0x1f) [0x4010]". A frame with no '(' or
// with nothing between '(' and '+' is returned as is.
QString demangle_frame(const QString &frame)
{
    // glibc writes "binary(mangled+0x1f) [0xaddr]".
    const qsizetype open = frame.indexOf(QLatin1Char('('));
    const qsizetype plus = frame.indexOf(QLatin1Char('+'), open + 1);
    if (open < 0 || plus <= open + 1)
        return frame;
    const QByteArray mangled = frame.mid(open + 1, plus - open - 1).toUtf8();
    return frame.left(open + 1) + demangle(mangled.constData()) + frame.mid(plus);
}

QString backtrace_text()
{
#ifdef DUVUDADO_HAVE_BACKTRACE
    void *frames[128];
    const int count = ::backtrace(frames, 128);
    // backtrace_symbols returns one malloc'd block holding all the strings, hence the single free
    // below.
    char **symbols = ::backtrace_symbols(frames, count);
    if (!symbols)
        return QStringLiteral("(no backtrace)");
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << QStringLiteral("#%1 %2").arg(i).arg(demangle_frame(QString::fromLocal8Bit(symbols[i])));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
#else
    return QStringLiteral("(no backtrace on this system)");
#endif
}

// Rethrows the stored exception to learn its type and message, then follows any
// std::nested_exception chain. Each cause is introduced by "Caused by:", and the chain is cut off
// at depth 16 so that a cyclic or very deep chain still ends.
void describe_exception(const std::exception_ptr &error, QStringList &lines, int depth)
{
    const auto describe_cause = [&lines, depth](const std::exception &e) {
        if (depth >= 16)
            return;
        try {
            // Throws only when `e` carries a nested exception; otherwise nothing is thrown and no
            // cause line is added.
            std::rethrow_if_nested(e);
        } catch (...) {
            lines << QStringLiteral("Caused by:");
            describe_exception(std::current_exception(), lines, depth + 1);
        }
    };
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        lines << current_exception_type_name() + QStringLiteral(": ") + QString::fromUtf8(e.what());
        describe_cause(e);
    } catch (...) {
        lines << current_exception_type_name() + QStringLiteral(" (no message)");
    }
}

void refresh_utc_offset();

[[noreturn]] void on_terminate()
{
    // Set before anything else so that the abort() at the end is not logged a second time by the
    // signal handler.
    g_crash_reported.store(true);
    try {
        const std::exception_ptr error = std::current_exception();
        QString header;
        QStringList lines;
        if (error) {
            header = QStringLiteral("Unhandled exception");
            describe_exception(error, lines, 0);
        } else {
            header = QStringLiteral("Unhandled exception (std::terminate without an active exception)");
            lines << QStringLiteral("std::terminate was called with no exception in flight.");
        }
        lines << QString() << QStringLiteral("Backtrace (most recent call first):") << backtrace_text();
        if (const auto path = write_crash_log(header, lines.join(QLatin1Char('\n'))))
            print_written_note(*path);
    } catch (...) {
        // The crash log is a courtesy; the usual report below still runs.
    }
    // The earlier handler (for example the runtime's default message) still runs; abort() ends the
    // process if it returns.
    if (std::terminate_handler previous = state().previous_terminate)
        previous();
    std::abort();
}

// Replaces Qt's default output: every message goes into a bounded history, and a fatal one writes
// that history as the crash log. The message is then always printed to stderr.
void on_qt_message(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    try {
        // Keeps the fatal-signal handler's clock right across daylight-saving changes.
        refresh_utc_offset();
        const bool fatal = type == QtFatalMsg;
        const QString line = (fatal ? QStringLiteral("[FATAL] ") : QStringLiteral("[qt] ")) + message;
        QString body;
        {
            State &s = state();
            std::lock_guard lock(s.lines_mutex);
            s.lines.append(line);
            // Drops the oldest lines so the history never holds more than MAX_LINES.
            if (s.lines.size() > MAX_LINES)
                s.lines.remove(0, s.lines.size() - MAX_LINES);
            // The body is copied while the lock is held, but the file is written after the lock is
            // released.
            if (fatal)
                body = s.lines.join(QLatin1Char('\n'));
        }
        if (fatal) {
            g_crash_reported.store(true);
            if (const auto path = write_crash_log(QStringLiteral("Fatal Qt error (native crash)"), body))
                print_written_note(*path);
        }
    } catch (...) {
        // Recording must never make a message disappear.
    }
    // Outside the try block, so the message is printed even if recording it threw.
    const QByteArray text = message.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

#ifdef DUVUDADO_HAVE_SIGNAL_LOG

// Everything the fatal-signal handler needs, formatted in advance: in the
// handler only async-signal-safe calls (open, write, mkdir, time, backtrace on
// preloaded code) are allowed. Two slots so a refresh never rewrites the one a
// handler may be reading.
struct SignalTarget
{
    // Fixed arrays, so the handler needs no allocation. copy_text cuts longer text to fit.
    char primary_dir[4096];
    char fallback_dir[4096];
    char identity[1024]; // version line
    char platform[256];  // "Platform: ..." line
    char note_prefix[128];
};

SignalTarget g_targets[2];
// −1 until the first refresh has filled a slot; the handler writes nothing while it is −1.
std::atomic<int> g_target_slot{-1};
// Local time cannot be asked for safely inside a signal handler, so the handler
// adds this offset to time(). It is captured at install and again with every
// Qt message and name change; a daylight-saving switch since the last capture
// shifts the signal crash log's stamp by the switch.
std::atomic<long> g_utc_offset{0};
// Serialises refreshes so that two of them never pick and fill the same spare slot.
std::mutex g_refresh_mutex;

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<long>::is_always_lock_free
                  && std::atomic<bool>::is_always_lock_free,
              "the signal handler reads these atomics");

// Copies at most capacity−1 bytes and always ends with a NUL, so a 5000-byte path stored in 4096
// bytes keeps its first 4095.
void copy_text(char *target, size_t capacity, const QByteArray &text)
{
    const size_t n = std::min(capacity - 1, size_t(text.size()));
    std::memcpy(target, text.constData(), n);
    target[n] = '\0';
}

// Goes on after partial writes and retries when interrupted; any other failure or a zero-byte
// write ends it silently.
void write_text(int fd, const char *text)
{
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        text += n;
        left -= size_t(n);
    }
}

// mkdir -p with system calls only; true when `dir` is a folder afterwards.
bool make_dirs(const char *dir)
{
    char path[4096];
    const size_t len = std::strlen(dir);
    if (len == 0 || len >= sizeof path)
        return false;
    std::memcpy(path, dir, len + 1);
    // Starts at 1 so a leading '/' does not try to create "". For "/a/b" it makes "/a", then
    // "/a/b" at the terminating NUL, tolerating parts that already exist.
    for (size_t i = 1; i <= len; ++i) {
        if (path[i] == '/' || path[i] == '\0') {
            const char saved = path[i];
            path[i] = '\0';
            if (::mkdir(path, 0755) != 0 && errno != EEXIST)
                return false;
            path[i] = saved;
        }
    }
    // EEXIST is also returned for a plain file of that name, so opening the path as a directory is
    // what confirms a folder is there.
    const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

const char *signal_header(int sig)
{
    switch (sig) {
    case SIGSEGV:
        return "Fatal signal SIGSEGV (segmentation fault)\n";
    case SIGBUS:
        return "Fatal signal SIGBUS (bus error)\n";
    case SIGFPE:
        return "Fatal signal SIGFPE (arithmetic error)\n";
    case SIGILL:
        return "Fatal signal SIGILL (illegal instruction)\n";
    case SIGABRT:
        return "Fatal signal SIGABRT (abort)\n";
    default:
        return "Fatal signal\n";
    }
}

// Uses whichever slot was last published, tries the primary folder and then the fallback folder,
// and names the file from the current time plus the stored UTC offset.
void write_signal_log(int sig)
{
    const int slot = g_target_slot.load();
    if (slot < 0)
        return;
    const SignalTarget &target = g_targets[slot];

    const char *dir = nullptr;
    if (make_dirs(target.primary_dir))
        dir = target.primary_dir;
    else if (make_dirs(target.fallback_dir))
        dir = target.fallback_dir;
    if (!dir)
        return;

    char name[26];
    char iso[20];
    detail::format_crash_times(std::time(nullptr), g_utc_offset.load(), name, iso);

    char path[4096 + 32];
    const size_t dir_len = std::strlen(dir);
    if (dir_len + 1 + sizeof name > sizeof path)
        return;
    std::memcpy(path, dir, dir_len);
    path[dir_len] = '/';
    // Copies the name with its NUL, which ends the path.
    std::memcpy(path + dir_len + 1, name, sizeof name);

    // O_TRUNC means a second crash in the same second replaces the earlier file.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    write_text(fd, target.identity);
    write_text(fd, "Crashed at: ");
    write_text(fd, iso);
    write_text(fd, "\n");
    write_text(fd, target.platform);
    write_text(fd, signal_header(sig));
    write_text(fd, "----------------------------------------------------------------------\n");
#ifdef DUVUDADO_HAVE_BACKTRACE
    void *frames[128];
    const int count = ::backtrace(frames, 128);
    ::backtrace_symbols_fd(frames, count, fd); // one line each, ending the body with a line break
#else
    write_text(fd, "(no backtrace on this system)\n");
#endif
    ::close(fd);

    write_text(STDERR_FILENO, target.note_prefix);
    write_text(STDERR_FILENO, path);
    write_text(STDERR_FILENO, "\n");
}

void on_fatal_signal(int sig, siginfo_t *, void *)
{
    // A second thread crashing meanwhile waits: the first one ends the process.
    static std::atomic_flag busy = ATOMIC_FLAG_INIT;
    // Only the first thread to crash gets past here; any later one sleeps until the process ends.
    if (busy.test_and_set()) {
        for (;;)
            ::pause();
    }
    // Kept and restored around the log writing so that the re-raised signal sees the original
    // errno.
    const int saved_errno = errno;
    if (!g_crash_reported.load())
        write_signal_log(sig);
    errno = saved_errno;

    // SA_RESETHAND already restored the default action; re-raising ends the
    // process exactly as the signal would have without this hook.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(sig, &fallback, nullptr);
    ::raise(sig);
}

// Prepares the process for fatal signals: it warms up the unwinder, sets an alternate stack and
// installs on_fatal_signal for five signals.
void install_signal_handlers()
{
#ifdef DUVUDADO_HAVE_BACKTRACE
    // The first backtrace() call loads the unwinder (and allocates); do it now,
    // not inside a signal handler.
    void *warmup[4];
    ::backtrace(warmup, 4);
#endif
    // An own stack, so that a stack overflow can still be reported. It serves
    // the main thread only: a thread that overflows its stack dies unreported.
    static char *alt_stack = new char[1 << 16];
    // 1 << 16 bytes, that is 64 KiB, for the alternate stack.
    stack_t stack = {};
    stack.ss_sp = alt_stack;
    stack.ss_size = 1 << 16;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action = {};
    action.sa_sigaction = on_fatal_signal;
    sigemptyset(&action.sa_mask);
    // SA_SIGINFO selects the three-argument handler, SA_ONSTACK runs it on the stack above, and
    // SA_RESETHAND restores the default action on entry, so a crash inside the handler ends the
    // process.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        ::sigaction(sig, &action, nullptr);
}

#endif // DUVUDADO_HAVE_SIGNAL_LOG

void refresh_utc_offset()
{
#ifdef DUVUDADO_HAVE_SIGNAL_LOG
    // In seconds east of UTC, for example 3600 at UTC+1.
    g_utc_offset.store(QDateTime::currentDateTime().offsetFromUtc());
#endif
}

// Runs while the application object is being constructed. It does something only if install() ran
// earlier, so install() must precede the application object for name changes to be followed. The
// connections use the application as their context, so they go away with it.
void register_name_watch()
{
    // The folder depends on the application and organisation names, which are
    // set only after the application object exists.
    if (!g_installed.load())
        return;
    QCoreApplication *app = QCoreApplication::instance();
    QObject::connect(app, &QCoreApplication::applicationNameChanged, app,
                     [] { detail::refresh_signal_target(); });
    QObject::connect(app, &QCoreApplication::organizationNameChanged, app,
                     [] { detail::refresh_signal_target(); });
    detail::refresh_signal_target();
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(register_name_watch)

std::optional<QString> crash_log_dir_for(const QString &app_data, const QString &home)
{
    // With no app-data location the base is ".vazududuzedar" in the home folder. If its crash_logs
    // folder cannot be made, "<ORG_NAME>_crash_logs" in the home folder is tried, and if that
    // fails too the result is nothing.
    const QString base =
        app_data.isEmpty() ? QDir(home).filePath(QStringLiteral(".vazududuzedar")) : app_data;
    const QString dir = QDir(base).filePath(QStringLiteral("crash_logs"));
    if (QDir().mkpath(dir))
        return dir;
    const QString fallback = QDir(home).filePath(fallback_folder_name());
    if (QDir().mkpath(fallback))
        return fallback;
    return std::nullopt;
}

// "win32" or "darwin" on those systems; elsewhere the lower-cased kernel type, or "linux" when Qt
// reports none.
QString platform_id()
{
#if defined(Q_OS_WIN)
    return QStringLiteral("win32");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("darwin");
#else
    const QString kernel = QSysInfo::kernelType().toLower();
    return kernel.isEmpty() ? QStringLiteral("linux") : kernel;
#endif
}

std::optional<QString> crash_log_dir()
{
    return crash_log_dir_for(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation),
                             QDir::homePath());
}

// Writes version, crash time, platform, header, rule and body as UTF-8, one per line. Any failure,
// including a short write, a failed flush or an exception, gives nothing instead of a path. The
// file name has a resolution of one second, so a second crash in the same second replaces the
// first file.
std::optional<QString> write_crash_log(const QString &header, const QString &body)
{
    try {
        const auto dir = crash_log_dir();
        if (!dir)
            return std::nullopt;
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss"));
        const QString path = QDir(*dir).filePath(QStringLiteral("crash_") + stamp + QStringLiteral(".txt"));
        const QString crashed_at =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
        const QString text = QStringList{appinfo::version_string(),
                                         QStringLiteral("Crashed at: ") + crashed_at,
                                         QStringLiteral("Platform: ") + platform_id(),
                                         header,
                                         kRule,
                                         body}
                                 .join(QLatin1Char('\n'))
                             + QLatin1Char('\n');
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return std::nullopt;
        const QByteArray bytes = text.toUtf8();
        if (file.write(bytes) != bytes.size() || !file.flush())
            return std::nullopt;
        file.close();
        if (file.error() != QFileDevice::NoError)
            return std::nullopt;
        return path;
    } catch (...) {
        return std::nullopt;
    }
}

void install()
{
    bool expected = false;
    // Only the first caller switches the flag from false to true; every later call returns here.
    if (!g_installed.compare_exchange_strong(expected, true))
        return;
    State &s = state();
    {
        std::lock_guard lock(s.lines_mutex);
        s.lines.clear();
    }
    // Keeps the earlier handler so that on_terminate can chain to it.
    s.previous_terminate = std::set_terminate(on_terminate);
    qInstallMessageHandler(on_qt_message);
#ifdef DUVUDADO_HAVE_SIGNAL_LOG
    // A slot is filled before the signal handlers go in, so a signal right after install already
    // has a target.
    detail::refresh_signal_target();
    install_signal_handlers();
#endif
}

namespace detail {

// Converts seconds since the epoch plus the offset into local calendar fields using only
// arithmetic, as the signal handler needs. It writes them into a 26-byte name and a 20-byte ISO
// stamp, both NUL-terminated. Example: now = 0 and offset 0 give z = 719468, era 4, doe 135080,
// yoe 369, doy 306, mp 10, then day 1, month 1 and year 1970, so the name is
// crash_19700101_000000.txt.
void format_crash_times(std::time_t now, long utc_offset_s, char name[26], char iso[20])
{
    // Civil date from a day count (proleptic Gregorian), pure arithmetic.
    const long long local = static_cast<long long>(now) + utc_offset_s;
    long long days = local / 86400;
    long long secs = local % 86400;
    // Division truncates toward zero, so local = −1 gives days 0 and secs −1; this moves it to the
    // last second of day −1, 23:59:59.
    if (secs < 0) {
        secs += 86400;
        days -= 1;
    }
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long day = doy - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    const long long hour = secs / 3600;
    const long long minute = secs / 60 % 60;
    const long long second = secs % 60;

    // Writes the lowest `width` decimal digits right to left, padding with zeros: 7 with width 2
    // becomes "07", and a year of 12345 would keep only "2345".
    const auto put = [](char *at, long long value, int width) {
        for (int i = width - 1; i >= 0; --i) {
            at[i] = char('0' + value % 10);
            value /= 10;
        }
    };

    // The template fixes the separators; the digits go in at offsets 6 (year), 10 (month), 12
    // (day), 15, 17 and 19 (time), leaving "_" at 14 and ".txt" at 21.
    std::memcpy(name, "crash_YYYYMMDD_HHMMSS.txt", 26);
    put(name + 6, year, 4);
    put(name + 10, month, 2);
    put(name + 12, day, 2);
    put(name + 15, hour, 2);
    put(name + 17, minute, 2);
    put(name + 19, second, 2);

    std::memcpy(iso, "YYYY-MM-DDTHH:MM:SS", 20);
    put(iso, year, 4);
    put(iso + 5, month, 2);
    put(iso + 8, day, 2);
    put(iso + 11, hour, 2);
    put(iso + 14, minute, 2);
    put(iso + 17, second, 2);
}

// Rebuilds the text that the signal handler writes in the slot not currently published, then
// publishes it, so a handler reading the old slot never sees a half-written one. The folder rule
// mirrors crash_log_dir_for, and QFile::encodeName gives the bytes that open() and mkdir() expect.
void refresh_signal_target()
{
    refresh_utc_offset();
#ifdef DUVUDADO_HAVE_SIGNAL_LOG
    try {
        const QString app_data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString home = QDir::homePath();
        const QString base =
            app_data.isEmpty() ? QDir(home).filePath(QStringLiteral(".vazududuzedar")) : app_data;

        std::lock_guard lock(g_refresh_mutex);
        // The spare slot: 0 when none is published yet (−1) or slot 1 is current, 1 when slot 0
        // is.
        const int slot = g_target_slot.load() == 0 ? 1 : 0;
        SignalTarget &target = g_targets[slot];
        copy_text(target.primary_dir, sizeof target.primary_dir,
                  QFile::encodeName(QDir(base).filePath(QStringLiteral("crash_logs"))));
        copy_text(target.fallback_dir, sizeof target.fallback_dir,
                  QFile::encodeName(QDir(home).filePath(fallback_folder_name())));
        copy_text(target.identity, sizeof target.identity, (appinfo::version_string() + QLatin1Char('\n')).toUtf8());
        copy_text(target.platform, sizeof target.platform,
                  (QStringLiteral("Platform: ") + platform_id() + QLatin1Char('\n')).toUtf8());
        copy_text(target.note_prefix, sizeof target.note_prefix,
                  QStringLiteral("\n[%1] Crash log written to: ").arg(appinfo::APP_NAME).toLocal8Bit());
        // Stored only after every field is copied, so the switch to the new text happens all at
        // once.
        g_target_slot.store(slot);
    } catch (...) {
        // Keep the previous target.
    }
#endif
}

} // namespace detail

} // namespace duvudado::crashlog
