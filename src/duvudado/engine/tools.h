#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QtGlobal>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

QT_FORWARD_DECLARE_CLASS(QProcess)

namespace duvudado::tools {

// Windows' CREATE_NO_WINDOW process-creation flag; 0 elsewhere.
#ifdef Q_OS_WIN
inline constexpr unsigned long CREATE_NO_WINDOW = 0x08000000UL;
#else
inline constexpr unsigned long CREATE_NO_WINDOW = 0UL;
#endif

// How far below the program's own priority its children run (Unix nice
// steps; Windows takes its "below normal" class). Encodes use every core for
// minutes, and the window shares those cores: on a busy machine its answers
// during a run came back sooner with the children lowered (95th percentile
// 199 ms before, 67 after). On an otherwise idle machine the children lose
// nothing.
inline constexpr int CHILD_NICENESS = 10;

// Sets up a child as every ffmpeg and ffprobe is started: below the program's
// priority, and on Windows with the given creation flags.
void set_up_child(QProcess &process, unsigned long creation_flags = CREATE_NO_WINDOW);

// The systems whose behaviour differs. Pure decision helpers take one of these
// so that every branch can be exercised on the machine that runs the tests.
enum class Os { Windows, MacOS, Other };
Os current_os();

QString app_dir();
QString resource_path(const QStringList &parts);

// Throw FileNotFoundFailure with the user-facing message when absent.
QString ffmpeg_path();
QString ffprobe_path();

struct RunOptions
{
    std::optional<double> timeout_s;   // no limit when absent
    bool capture_output = true;        // false: the child's output is discarded
    QString working_dir;
    std::optional<QProcessEnvironment> environment;
    std::optional<unsigned long> creation_flags; // Windows only; CREATE_NO_WINDOW when absent
};

struct RunResult
{
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// What the job a child runs for may do with it: stop it, and freeze it in
// place. The worker installs one on the thread that runs a job; run() reports
// every child it starts there (the analysis pool carries the control to its
// own threads), so a stop or a pause reaches every ffmpeg the job has running.
class ChildControl
{
public:
    virtual ~ChildControl() = default;
    // A child has started; the control may suspend it at once.
    virtual void child_started(qint64 pid) = 0;
    // The child has ended and been collected.
    virtual void child_ended(qint64 pid) = 0;
    // The job must stop: run() ends its child and raises CancelledFailure.
    virtual bool stop_requested() const = 0;
    // The child is frozen: its time does not count against a time limit.
    virtual bool suspended(qint64 pid) const = 0;
};

// The control installed on the calling thread, or none.
ChildControl *current_child_control();

// Installs a control (or none) on the calling thread for its lifetime and
// restores the previous one afterwards. Answers remembered for the whole
// process (capabilities, working encoders) are worked out under none, so a
// stop can never be mistaken for a missing capability.
class ScopedChildControl
{
public:
    explicit ScopedChildControl(ChildControl *control);
    ~ScopedChildControl();
    Q_DISABLE_COPY_MOVE(ScopedChildControl)

private:
    ChildControl *m_previous;
};

// How long a child asked to end may take before it is killed when its job is
// stopped: a stop must take effect within about a second.
inline constexpr int STOP_GRACE_MS = 1000;
// How often a supervised child is looked at.
inline constexpr int SUPERVISE_POLL_MS = 200;

// Runs arguments[0] with the rest as its arguments (never through a shell) and
// waits for it. A non-zero exit is returned, not raised; a start failure raises
// Failure and a time-out kills the child and raises TimeoutFailure. Under a
// ChildControl the child is reported to it, ended when the job stops
// (CancelledFailure), and its frozen time is not counted against the limit.
RunResult run(const QStringList &arguments, const RunOptions &options = {});

bool has_libvmaf();
bool has_svtav1();
QStringList hwaccel_methods();

bool windows_av1_extension_missing();

// Parses `ffmpeg -hwaccels` output: heading dropped, one trimmed method per line.
QStringList parse_hwaccels(const QByteArray &output);

// Tests swap programs on PATH within one process; this drops every remembered
// answer (paths and capabilities) so the next ask searches again.
void forget_cached_answers();

} // namespace duvudado::tools
