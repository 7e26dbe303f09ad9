/*
 * Finds the ffmpeg and ffprobe programs, runs child processes at lowered priority with an optional
 * time limit, and asks ffmpeg what its build supports. Program paths and capability answers are
 * each worked out once per process by a Remembered holder, with no child control installed;
 * forget_cached_answers drops them all. run() starts each child through set_up_child and checks
 * the calling thread's ChildControl first. Without a control it waits with the plain limit. With
 * one it polls every SUPERVISE_POLL_MS, reports the child's start and end, ends it on a stop, and
 * counts only unsuspended time against the limit. The capability probes reach ffmpeg through
 * ffmpeg_listing, which itself calls run().
 */
#include "duvudado/engine/tools.h"

#include "duvudado/engine/errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>

#include <climits>
#include <cmath>
#include <mutex>

#if defined(Q_OS_UNIX)
#include <unistd.h>
#endif

#if defined(Q_OS_WIN)
#include <qt_windows.h>
#include <string>
#elif defined(Q_OS_MACOS)
#include <mach-o/dyld.h>
#include <vector>
#endif

#ifndef DUVUDADO_SOURCE_DIR
// With the source root left empty, resource_path skips the source-tree lookup.
#define DUVUDADO_SOURCE_DIR ""
#endif

namespace duvudado::tools {

namespace {

// An answer worked out at most once per process. The lock is held while it is
// computed, so threads asking at the same moment wait for the one computation
// instead of starting their own. A computation that yields nothing is not
// remembered and runs again on the next ask.
template <typename T> class Remembered
{
public:
    // Only a computed value is stored, so a nullopt result leaves m_value empty and the next call
    // computes again. A computation may ask another holder, as the capability probes ask for
    // ffmpeg's path; each holder has its own mutex, so this does not wait on itself.
    template <typename Compute> std::optional<T> get(Compute &&compute)
    {
        std::lock_guard lock(m_mutex);
        if (!m_value) {
            // Restores the thread's previous control when the scope is left, including when
            // compute throws.
            const ScopedChildControl unsupervised(nullptr);
            m_value = compute();
        }
        return m_value;
    }

    void forget()
    {
        std::lock_guard lock(m_mutex);
        m_value.reset();
    }

private:
    std::mutex m_mutex;
    std::optional<T> m_value;
};

// Each holder is a function-local static, built on first use; C++ makes that first construction
// thread-safe.
Remembered<QString> &ffmpeg_answer()
{
    static Remembered<QString> answer;
    return answer;
}

Remembered<QString> &ffprobe_answer()
{
    static Remembered<QString> answer;
    return answer;
}

Remembered<bool> &libvmaf_answer()
{
    static Remembered<bool> answer;
    return answer;
}

Remembered<bool> &svtav1_answer()
{
    static Remembered<bool> answer;
    return answer;
}

Remembered<QStringList> &hwaccel_answer()
{
    static Remembered<QStringList> answer;
    return answer;
}

Remembered<bool> &av1_extension_answer()
{
    static Remembered<bool> answer;
    return answer;
}

// Used by app_dir before a QCoreApplication exists. It returns an empty string when the path
// cannot be had.
QString executable_file_path()
{
#if defined(Q_OS_WIN)
    std::wstring buffer(32768, L'\0');
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return QString::fromWCharArray(buffer.data(), int(length));
#elif defined(Q_OS_MACOS)
    uint32_t size = 0;
    // The first call, with a null buffer, only reports the needed size; the second fills a buffer
    // one byte longer, leaving room for the closing zero.
    _NSGetExecutablePath(nullptr, &size);
    std::vector<char> buffer(size + 1, '\0');
    if (_NSGetExecutablePath(buffer.data(), &size) != 0)
        return {};
    return QFileInfo(QString::fromLocal8Bit(buffer.data())).canonicalFilePath();
#else
    // /proc/self/exe links to the running program; canonicalFilePath resolves the link, and is
    // empty if it is missing.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
#endif
}

// Search order: app_dir()/bin, then app_dir() itself, then PATH. For an app in /opt/x that is
// /opt/x/bin/ffmpeg first. The ".exe" is added only for the bundled lookups, since QStandardPaths
// adds Windows' executable suffixes itself.
std::optional<QString> find_program(const QString &bare_name)
{
    const QString file_name = current_os() == Os::Windows ? bare_name + QStringLiteral(".exe") : bare_name;
    const QDir base(app_dir());
    for (const QString &candidate : {base.filePath(QStringLiteral("bin/") + file_name), base.filePath(file_name)}) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    const QString on_path = QStandardPaths::findExecutable(bare_name);
    if (!on_path.isEmpty())
        return on_path;
    return std::nullopt;
}

// Standard output of `ffmpeg -hide_banner <listing>`, empty when it fails to
// run (a capability probe answers "no" rather than failing), and absent
// while ffmpeg is not found at all: an answer made then is no answer, and
// is asked again once it is installed.
std::optional<QByteArray> ffmpeg_listing(const QString &listing)
{
    QString ffmpeg;
    try {
        // ffmpeg_path throws when ffmpeg is absent; nullopt keeps the Remembered holder from
        // storing an answer.
        ffmpeg = ffmpeg_path();
    } catch (...) {
        return std::nullopt;
    }
    try {
        RunOptions options;
        options.timeout_s = 20.0;
        // The 20-second limit keeps a hung ffmpeg from holding the probe, and the holder's lock,
        // without end. The exit code is ignored; only standard output is searched.
        return run({ffmpeg, QStringLiteral("-hide_banner"), listing}, options).out;
    } catch (...) {
        // An empty listing contains nothing, so the probe answers false, and that false is
        // remembered.
        return QByteArray();
    }
}

// Rounds up to whole milliseconds and clamps to int: 1.0001 s gives 1000.1, so 1001. Zero,
// negative and NaN all give 0, since a NaN fails the "> 0" test.
int to_msecs(double seconds)
{
    const double ms = std::ceil(seconds * 1000.0);
    if (!(ms > 0.0))
        return 0;
    if (ms >= double(INT_MAX))
        return INT_MAX;
    return int(ms);
}

QString seconds_text(double seconds)
{
    // Six significant digits, no trailing zeros: 20.0 prints "20", 2.5 prints "2.5".
    return QString::number(seconds, 'g', 6);
}

} // namespace

Os current_os()
{
#if defined(Q_OS_WIN)
    return Os::Windows;
#elif defined(Q_OS_MACOS)
    return Os::MacOS;
#else
    return Os::Other;
#endif
}

// Prefers Qt's answer once an application object exists. Before that it falls back to the
// executable's folder, and then to the working directory.
QString app_dir()
{
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QString exe = executable_file_path();
    if (!exe.isEmpty())
        return QFileInfo(exe).absolutePath();
    return QDir::currentPath();
}

// Tried in order: the Qt resource ":/a/b", then the build's source tree, then the app folder. The
// last is returned even when nothing is there.
QString resource_path(const QStringList &parts)
{
    const QString relative = parts.join(QLatin1Char('/'));

    const QString packaged = QStringLiteral(":/") + relative;
    if (QFileInfo::exists(packaged))
        return packaged;

    const QString source_root = QStringLiteral(DUVUDADO_SOURCE_DIR);
    if (!source_root.isEmpty()) {
        const QString in_tree = QDir(source_root).filePath(relative);
        if (QFileInfo::exists(in_tree))
            return in_tree;
    }

    return QDir(app_dir()).filePath(relative);
}

QString ffmpeg_path()
{
    // A missing ffmpeg is not remembered, so each call searches again until it appears.
    const auto path = ffmpeg_answer().get([] { return find_program(QStringLiteral("ffmpeg")); });
    if (!path)
        throw FileNotFoundFailure(
            QStringLiteral("FFmpeg was not found. Place ffmpeg (and ffprobe) in a 'bin' folder next to the "
                           "app, or install it on your system PATH."));
    return *path;
}

QString ffprobe_path()
{
    const auto path = ffprobe_answer().get([] { return find_program(QStringLiteral("ffprobe")); });
    if (!path)
        throw FileNotFoundFailure(QStringLiteral("ffprobe was not found (it ships together with FFmpeg)."));
    return *path;
}

namespace {

// Each thread has its own, so a control installed for one job does not reach runs on other
// threads.
thread_local ChildControl *t_child_control = nullptr;

// Asks the child to end, gives it the grace period, then kills it.
void end_child(QProcess &process, int grace_ms)
{
    // A child that already ended needs nothing; terminate() asks politely, and kill() follows only
    // after the grace period.
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    // The state check covers a child that ended even though the wait reported false.
    if (process.waitForFinished(grace_ms) || process.state() == QProcess::NotRunning)
        return;
    process.kill();
    // Waits without limit so the killed child is collected before returning.
    process.waitForFinished(-1);
}

} // namespace

ChildControl *current_child_control()
{
    return t_child_control;
}

// Saves the current control and the destructor puts it back, so nested scopes unwind in order.
ScopedChildControl::ScopedChildControl(ChildControl *control)
    : m_previous(t_child_control)
{
    t_child_control = control;
}

ScopedChildControl::~ScopedChildControl()
{
    t_child_control = m_previous;
}

void set_up_child(QProcess &process, unsigned long creation_flags)
{
#if defined(Q_OS_WIN)
    static_assert(CHILD_NICENESS > 0, "Windows has one class below normal");
    process.setCreateProcessArgumentsModifier([creation_flags](QProcess::CreateProcessArguments *args) {
        // ORs into the flags Qt has already set rather than replacing them.
        args->flags |= DWORD(creation_flags) | BELOW_NORMAL_PRIORITY_CLASS;
    });
#elif defined(Q_OS_UNIX)
    (void)creation_flags;
    // Runs in the child between fork and exec: a plain system call only.
    process.setChildProcessModifier([] { (void)::nice(CHILD_NICENESS); });
#else
    (void)process;
    (void)creation_flags;
#endif
}

RunResult run(const QStringList &arguments, const RunOptions &options)
{
    // arguments[0] is the program itself, and the rest are passed as its arguments.
    if (arguments.isEmpty())
        throw Failure(QStringLiteral("No program was given to run."));

    const QString program = arguments.first();
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments.mid(1));
    if (!options.working_dir.isEmpty())
        process.setWorkingDirectory(options.working_dir);
    if (options.environment)
        process.setProcessEnvironment(*options.environment);
    // Output nobody reads goes to the null device instead of piling up in QProcess's buffers.
    if (!options.capture_output) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    // CREATE_NO_WINDOW is 0 off Windows, so the default adds no flags there.
    set_up_child(process, options.creation_flags.value_or(CREATE_NO_WINDOW));

    ChildControl *const control = current_child_control();
    // A job already told to stop starts nothing.
    if (control && control->stop_requested())
        throw CancelledFailure();

    process.start(QIODevice::ReadOnly);
    // Waits for the start without limit. It raises FileNotFoundFailure only when the program
    // failed to start and cannot be found on PATH or as a file, so callers can tell a missing
    // program from other start failures.
    if (!process.waitForStarted(-1)) {
        const QString reason = process.errorString();
        const bool missing = process.error() == QProcess::FailedToStart
                             && QStandardPaths::findExecutable(program).isEmpty() && !QFileInfo(program).isFile();
        const QString message = QStringLiteral("Could not start %1: %2").arg(program, reason);
        if (missing)
            throw FileNotFoundFailure(message);
        throw Failure(message);
    }

    // -1 makes the waits unlimited; a 20.0 s timeout gives 20000 ms.
    const int limit = options.timeout_s ? to_msecs(*options.timeout_s) : -1;
    const auto timed_out = [&] {
        return TimeoutFailure(QStringLiteral("%1 timed out after %2 seconds.")
                                  .arg(QFileInfo(program).fileName(), seconds_text(*options.timeout_s)));
    };
    if (!control) {
        // waitForFinished also returns false for a child that already ended; the state check keeps
        // that from reading as a time-out.
        if (!process.waitForFinished(limit) && process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(-1);
            throw timed_out();
        }
    } else {
        // The pid is read while the child runs, so child_ended gets the same id after the process
        // is gone.
        const qint64 pid = process.processId();
        control->child_started(pid);
        // The child is reported gone once it has been collected, on every way out.
        const auto ended = qScopeGuard([&] {
            if (process.state() != QProcess::NotRunning) {
                process.kill();
                process.waitForFinished(-1);
            }
            control->child_ended(pid);
        });
        // Wall time between polls counts only if the control reports the child as not suspended at
        // that poll. With a 20000 ms limit, a child frozen for 60 s and then run for 20 s times
        // out after about 80 s.
        QElapsedTimer tick;
        tick.start();
        qint64 active_ms = 0;
        // Each wait lasts at most SUPERVISE_POLL_MS, so a stop is noticed within one poll and
        // takes effect within the grace period after that.
        while (!process.waitForFinished(SUPERVISE_POLL_MS) && process.state() != QProcess::NotRunning) {
            if (control->stop_requested()) {
                end_child(process, STOP_GRACE_MS);
                throw CancelledFailure();
            }
            const qint64 step = tick.restart();
            if (!control->suspended(pid))
                active_ms += step;
            // limit is 0 or more only when a timeout was given.
            if (limit >= 0 && active_ms >= limit) {
                process.kill();
                process.waitForFinished(-1);
                throw timed_out();
            }
        }
    }

    RunResult result;
    // A child killed by a signal has no exit code of its own; report it as a
    // failure code rather than the meaningless value QProcess keeps.
    result.exit_code = process.exitStatus() == QProcess::CrashExit ? -1 : process.exitCode();
    // Read after exit from what QProcess buffered while the child ran.
    if (options.capture_output) {
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
    }
    return result;
}

bool has_libvmaf()
{
    return libvmaf_answer()
        .get([]() -> std::optional<bool> {
            const auto listing = ffmpeg_listing(QStringLiteral("-filters"));
            // The spaces on both sides mean a longer filter name that starts with libvmaf does not
            // count. While ffmpeg is missing the answer is false, and it is asked again later.
            return listing ? std::optional<bool>(listing->contains(" libvmaf ")) : std::nullopt;
        })
        .value_or(false);
}

bool has_svtav1()
{
    return svtav1_answer()
        .get([]() -> std::optional<bool> {
            const auto listing = ffmpeg_listing(QStringLiteral("-encoders"));
            // A substring search of the encoder list; the result is remembered once ffmpeg exists.
            return listing ? std::optional<bool>(listing->contains("libsvtav1")) : std::nullopt;
        })
        .value_or(false);
}

QStringList parse_hwaccels(const QByteArray &output)
{
    // trimmed() below also strips the "\r" of Windows line ends.
    QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
    if (!lines.isEmpty())
        lines.removeFirst();
    QStringList methods;
    for (const QString &line : std::as_const(lines)) {
        const QString method = line.trimmed();
        // Blank lines and repeats are skipped and the first order is kept:
        // "Heading:\ncuda\r\nvaapi\n\ncuda" gives ["cuda", "vaapi"].
        if (!method.isEmpty() && !methods.contains(method))
            methods.append(method);
    }
    return methods;
}

QStringList hwaccel_methods()
{
    return hwaccel_answer()
        .get([]() -> std::optional<QStringList> {
            const auto listing = ffmpeg_listing(QStringLiteral("-hwaccels"));
            // An empty list comes either from a missing ffmpeg, which is asked again, or from a
            // failed listing, which is remembered.
            return listing ? std::optional<QStringList>(parse_hwaccels(*listing)) : std::nullopt;
        })
        .value_or(QStringList());
}

bool windows_av1_extension_missing()
{
#ifdef Q_OS_WIN
    // The computation always returns a value, so the dereference is sound. Get-AppxPackage prints
    // nothing when the package is absent, so empty output means missing. A false from a failure is
    // remembered like any other answer.
    return *av1_extension_answer().get([]() -> std::optional<bool> {
        try {
            RunOptions options;
            options.timeout_s = 5.0;
            options.creation_flags = CREATE_NO_WINDOW;
            const RunResult result =
                run({QStringLiteral("powershell"), QStringLiteral("-NoProfile"), QStringLiteral("-Command"),
                     QStringLiteral("Get-AppxPackage -Name Microsoft.AV1VideoExtension")},
                    options);
            return QString::fromUtf8(result.out).trimmed().isEmpty();
        } catch (...) {
            // When in doubt the user is not warned.
            return false;
        }
    });
#else
    (void)av1_extension_answer;
    return false;
#endif
}

// Each holder takes its own lock, so a computation running at that moment finishes before its
// answer is dropped.
void forget_cached_answers()
{
    ffmpeg_answer().forget();
    ffprobe_answer().forget();
    libvmaf_answer().forget();
    svtav1_answer().forget();
    hwaccel_answer().forget();
    av1_extension_answer().forget();
}

} // namespace duvudado::tools
