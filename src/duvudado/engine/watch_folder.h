#pragma once

#include "duvudado/engine/jobs.h"
#include "duvudado/message.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <optional>

class QFileSystemWatcher;

namespace duvudado::settings {
class AppSettings;
}

// The watch folder without a window: videos that appear at the top level of
// one folder are taken once they have stopped growing and their writer has
// let go; their outputs go to a "Glonched" subfolder and, once dealt with,
// the originals move into a "Done" subfolder so nothing is processed twice.
// The window and the headless command line both drive it the same way: arm
// it, queue what `filesReady` reports as watch jobs (`prepare_job`),
// start a run when none is active, and report every job's end
// (`job_ended`). Everything runs on the thread the object lives on.
namespace duvudado::watch {

inline const QString WATCH_OUT_SUBDIR = QStringLiteral("Glonched");
inline const QString WATCH_DONE_SUBDIR = QStringLiteral("Done");
// Polls in a row with an unchanged, non-zero size before a file is complete.
inline constexpr int WATCH_STABLE_TICKS = 2;
inline constexpr int WATCH_POLL_MS = 1000;
// How often an armed watcher checks that its folder is still there: a folder
// moved away sends no change of its own.
inline constexpr int WATCH_HEALTH_MS = 5000;

// What a front end shows when watching had to stop (English source texts;
// translate them where they are shown).
inline const QString SETUP_FAILED_MESSAGE =
    QStringLiteral("Couldn't set up the watch folder (no permission to create the Glonched/Done folders). "
                   "Watching is off.");
inline const QString FOLDER_LOST_MESSAGE = QStringLiteral("The watch folder is gone. Watching is off.");

struct Subdirs
{
    QString outputs; // "Glonched"
    QString done; // "Done"
};

// The two subfolders joined to `folder`.
Subdirs watch_subdirs(const QString &folder);

// The videos directly inside `folder`: regular, visible files with a known
// video extension; the "Glonched" and "Done" entries (any letter case) are
// never listed. Sorted by name; empty when the folder cannot be listed.
QStringList list_folder_videos(const QString &folder);
// The hidden files directly inside `folder` that carry a video extension:
// never taken, but worth a word.
QStringList hidden_folder_videos(const QString &folder);

// Whether some program still holds the file open for writing. A file that
// cannot be opened for reading and writing counts as held (Windows locks a
// file being written that way); on Linux a read lease is refused while any
// process has the file open for writing, which catches a copy in progress.
bool writer_still_open(const QString &path);

// Whether a file name looks like something this program writes: an output
// ("_glonched" in the name, or a name ending with one of `suffixes`, possibly
// numbered "_2", "_3" ...), a test-mode render, or Replace mode's temporary
// file.
bool looks_like_output(const QString &name, const QStringList &suffixes = {});

// The endings a simple run can give its outputs under this name template: at
// every level, in both formats, with and without extra effort. A front end
// hands them (and its own run's ending) to `set_output_suffixes`, so a watch
// folder never takes back what any earlier run wrote.
QStringList simple_output_suffixes(const QString &simple_template);

// `done_dir` plus the file's name, or "{stem}_{n}{extension}" for the first
// n = 2, 3, ... that is free.
QString free_done_path(const QString &done_dir, const QString &file_name);

// Fills the watch fields of a job made from a file this watcher reported:
// its folder as the watch root and that folder's "Glonched" as its output.
void prepare_job(jobs::FileJob &job);

class WatchFolder : public QObject
{
    Q_OBJECT

public:
    enum class State {
        Off, // not wanted (switched off, no folder, or not a folder)
        Armed, // watching
        SetupFailed, // the subfolders could not be created; watching is off
        Lost, // the folder went away while armed; watching is off
    };
    Q_ENUM(State)

    explicit WatchFolder(QObject *parent = nullptr);
    ~WatchFolder() override;
    Q_DISABLE_COPY_MOVE(WatchFolder)

    // Arms on `folder` when `enabled` and it is an existing folder, else
    // disarms. Arming creates the subfolders and scans at once, so the videos
    // already at the top level become pending (unless handled before).
    void configure(bool enabled, const QString &folder);
    // The same from the stored watch-folder settings.
    void configure(const settings::AppSettings &store);
    void disarm();

    State state() const { return m_state; }
    bool is_armed() const { return m_state == State::Armed; }
    // The folder being watched (absolute, clean), empty when not armed.
    QString folder() const { return m_folder; }
    // Why setting up failed or the folder was lost; empty otherwise.
    QString last_error() const { return m_error; }

    // The filename endings of the outputs the front end's runs produce (its
    // resolved suffixes), so files named like them are never taken.
    void set_output_suffixes(const QStringList &suffixes);

    // A job's end as the worker reported it (status and message); call it for
    // every status report, more than once is harmless. For a watch job that
    // is DONE, SKIPPED or ERROR the original moves into "Done" - except after
    // a full disk: that original stays where it is and is taken again after a
    // restart or when the tracking is cleared.
    void job_ended(const jobs::FileJob &job, jobs::FileStatus status);

    // Moves the original of a watch job into "Done" of its watch root, once
    // per job; the destination, or nothing when it was not moved (not a watch
    // job, already dealt with, gone, or the move failed - which is logged and
    // leaves it in place). Once it has left, a new file of the same name is
    // a new file and is taken.
    std::optional<QString> move_original(const jobs::FileJob &job);

    // The pending check's period (WATCH_POLL_MS unless changed).
    void set_poll_interval(int ms) { m_timer.setInterval(ms); }

    // Forgets every file seen, taken and moved, and scans again. Nothing on
    // disk is touched.
    void clear_tracking();

    // For diagnostics and tests.
    QStringList pending_paths() const;
    bool was_handled(const QString &path) const { return m_handled.contains(path); }

signals:
    // Files that became complete this poll, in name order; each is reported
    // once (until the tracking is cleared).
    void filesReady(const QStringList &paths);
    void stateChanged(duvudado::watch::WatchFolder::State state);
    void originalMoved(const QString &source, const QString &destination);
    // Technical lines, each beginning with "[watch] ", and in plain words
    // why a video in the folder is left alone.
    void logLine(jobs::LogLevel level, const duvudado::Message &line);

private:
    struct Pending
    {
        qint64 last_size = -1;
        int stable = 0;
    };

    void arm(const QString &folder);
    void tear_down();
    void set_state(State state, const QString &error = {});
    void scan();
    void check_pending();
    // Creates the subfolders; false (with m_error set) when that fails.
    bool ensure_subdirs(const QString &folder);
    void fail_setup(const QString &error);
    void lose_folder(const QString &why);
    void log_watch(const QString &text);
    // Says once, in plain words, why a video of the folder is not taken.
    void refuse(const QString &path, const char *why);

    bool m_enabled = false;
    QString m_requested;
    QString m_folder;
    State m_state = State::Off;
    QString m_error;
    QStringList m_suffixes;

    QFileSystemWatcher *m_watcher = nullptr; // a child; torn down with deleteLater
    QTimer m_timer;
    QTimer m_health;
    QSet<QString> m_known;
    QHash<QString, Pending> m_pending;
    QSet<QString> m_handled;
    QSet<qint64> m_moved; // jobs whose original was moved or found gone
    bool m_unreadable = false;
};

} // namespace duvudado::watch
