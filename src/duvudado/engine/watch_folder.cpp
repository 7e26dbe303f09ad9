/*
 * Watches one folder for new videos, hands each one on once it has finished arriving, and files
 * each original into the done subfolder after its job ends. Arming creates the output and done
 * subfolders, starts a QFileSystemWatcher and a health timer, then scans. Each scan refuses hidden
 * files and files named like this program's outputs, and queues the rest as pending. check_pending
 * runs on its own timer and emits filesReady for files whose size has held still long enough with
 * no writer left. m_known, m_pending, m_handled and m_moved track seen, waiting, taken and filed
 * items, and move_original frees a path once its original has left.
 */
#include "duvudado/engine/watch_folder.h"

#include "duvudado/engine/media_files.h"
#include "duvudado/engine/worker.h"
#include "duvudado/settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRegularExpression>

#include <algorithm>
#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <dirent.h>
#endif
#ifdef Q_OS_LINUX
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace duvudado::watch {

namespace {

// Resolves a relative path against the working directory and removes "." and ".." parts and
// doubled separators. The same folder then compares equal with what the watcher reports.
QString clean_absolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Whether the folder's entries can be read at all. An empty listing cannot
// tell a folder without videos from one that refuses to be listed.
bool can_list(const QString &folder)
{
#ifdef Q_OS_UNIX
    // Actually opening the directory shows whether listing is permitted, which a permission-bit
    // check may not.
    DIR *dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return false;
    ::closedir(dir);
    return true;
#else
    return QDir(folder).isReadable();
#endif
}

// Creates a folder (and its parents); the reason when that fails.
std::optional<QString> make_folder(const QString &path)
{
    std::error_code ec;
    // QFile::encodeName gives the file-system encoding of the path. The error code alone is not
    // trusted; success means a folder is there afterwards, so one that already existed counts.
    std::filesystem::create_directories(std::filesystem::path(QFile::encodeName(path).toStdString()), ec);
    if (QFileInfo(path).isDir())
        return std::nullopt;
    const QString reason =
        ec ? QString::fromLocal8Bit(ec.message().c_str()) : QStringLiteral("something else of that name is in the way");
    return QStringLiteral("cannot create “%1”: %2").arg(path, reason);
}

} // namespace

Subdirs watch_subdirs(const QString &folder)
{
    // Both subfolders sit inside the watched folder itself.
    const QDir dir(folder);
    return {dir.filePath(WATCH_OUT_SUBDIR), dir.filePath(WATCH_DONE_SUBDIR)};
}

QStringList list_folder_videos(const QString &folder)
{
    const QDir dir(folder);
    // Hidden files are left out: "._clip.mp4" beside a clip copied from a Mac
    // is metadata, not a video, and editors' and copiers' work files hide too.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QStringList videos;
    for (const QFileInfo &entry : entries) {
        const QString name = entry.fileName();
        // A file that takes a subfolder's name, in any letter case, is not a video to take.
        if (name.compare(WATCH_OUT_SUBDIR, Qt::CaseInsensitive) == 0
            || name.compare(WATCH_DONE_SUBDIR, Qt::CaseInsensitive) == 0)
            continue;
        if (entry.isFile() && media_files::has_video_extension(name))
            videos.append(dir.filePath(name));
    }
    return videos;
}

QStringList hidden_folder_videos(const QString &folder)
{
    const QDir dir(folder);
    // Hidden is added to the filter and then only hidden entries are kept, so this list and
    // list_folder_videos never share a path.
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    QStringList videos;
    for (const QFileInfo &entry : entries) {
        if (entry.isHidden() && media_files::has_video_extension(entry.fileName()))
            videos.append(dir.filePath(entry.fileName()));
    }
    return videos;
}

bool writer_still_open(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened for read and write is treated as still being written and waits.
    // ExistingOnly keeps the open from creating a file that has vanished.
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
        return true;
    file.close();
#ifdef Q_OS_LINUX
    // A read lease is granted only while nobody has the file open for
    // writing. Where leases are not offered (another owner, a network file
    // system) the answer stays "free" and the stable-size rule holds the
    // file back.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    // If the read-only open fails, the answer falls through to "free".
    if (fd >= 0) {
        bool held = false;
        // A granted lease is released at once. EAGAIN means someone has the file open for writing;
        // any other error counts as free.
        if (::fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
            ::fcntl(fd, F_SETLEASE, F_UNLCK);
        else
            held = errno == EAGAIN;
        ::close(fd);
        return held;
    }
#endif
    return false;
}

bool looks_like_output(const QString &name, const QStringList &suffixes)
{
    const QString lower = name.toLower();
    // The temporary-file marker may sit anywhere in the name, extension included.
    if (lower.contains(QLatin1String(".glonching-tmp")))
        return true;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A name whose only dot is first, such as ".mp4", is treated as all stem.
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString stem_lower = stem.toLower();
    // These two endings match output and test-mode render names in any letter case; the template
    // endings below are compared case-sensitively.
    if (stem_lower.contains(QLatin1String("_glonched")) || stem_lower.contains(QLatin1String("_testglonch_q")))
        return true;
    static const QRegularExpression numbered(QStringLiteral("_\\d+$"));
    QString bare = stem;
    // A trailing "_<digits>" is removed as a collision number. With a suffix "_small", the name
    // "clip_small_2.mp4" gives the bare stem "clip_small", which matches.
    bare.remove(numbered);
    for (const QString &suffix : suffixes) {
        // A very short ending ("8" from a bare "{Q}" template) would refuse
        // ordinary names such as "party2018.mp4".
        if (suffix.size() < 3)
            continue;
        if (stem.endsWith(suffix) || bare.endsWith(suffix))
            return true;
    }
    return false;
}

// Enumerates every output format, both effort tracks and levels 1 to 10 through resolved_suffix,
// so each ending the template can produce is known; repeats are dropped.
QStringList simple_output_suffixes(const QString &simple_template)
{
    QStringList suffixes;
    jobs::JobSettings run;
    run.simple_suffix = simple_template;
    for (const jobs::OutputFormat format : jobs::values_of<jobs::OutputFormat>()) {
        run.output_format = format;
        for (const bool extra : {false, true}) {
            run.extra_effort = extra;
            for (int level = 1; level <= 10; ++level) {
                run.slider = level;
                suffixes.append(run.resolved_suffix());
            }
        }
    }
    suffixes.removeDuplicates();
    return suffixes;
}

QString free_done_path(const QString &done_dir, const QString &file_name)
{
    const QDir dir(done_dir);
    QString candidate = dir.filePath(file_name);
    const qsizetype dot = file_name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? file_name.left(dot) : file_name;
    const QString extension = dot > 0 ? file_name.mid(dot) : QString();
    // The plain name is tried first, then stem_2, stem_3 and so on: with "clip.mp4" and
    // "clip_2.mp4" taken, "clip_3.mp4" is chosen. exists() follows links, so a dangling link is
    // checked separately and counts as taken.
    for (int n = 2; QFileInfo::exists(candidate) || QFileInfo(candidate).isSymLink(); ++n)
        candidate = dir.filePath(QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(extension));
    return candidate;
}

void prepare_job(jobs::FileJob &job)
{
    // The file's own folder is recorded on the job, so move_original still finds the right done
    // folder after the watch is reconfigured.
    const QString root = QDir::cleanPath(QFileInfo(job.path).absolutePath());
    job.from_watch = true;
    job.watch_root = root;
    job.output_dir_override = watch_subdirs(root).outputs;
}

// ----------------------------------------------------------------- WatchFolder

WatchFolder::WatchFolder(QObject *parent)
    : QObject(parent)
{
    // The poll timer drives check_pending. The health timer checks on its own that the folder
    // still exists, between scans.
    m_timer.setInterval(WATCH_POLL_MS);
    connect(&m_timer, &QTimer::timeout, this, &WatchFolder::check_pending);
    m_health.setInterval(WATCH_HEALTH_MS);
    connect(&m_health, &QTimer::timeout, this, [this] {
        if (!m_folder.isEmpty() && !QFileInfo(m_folder).isDir())
            lose_folder(QStringLiteral("no longer exists"));
    });
}

WatchFolder::~WatchFolder() = default;

void WatchFolder::configure(bool enabled, const QString &folder)
{
    m_enabled = enabled;
    // The raw request is kept so disarm and clear_tracking can apply it again.
    m_requested = folder;
    const QString clean = folder.trimmed().isEmpty() ? QString() : clean_absolute(folder);
    const bool wanted = enabled && !clean.isEmpty() && QFileInfo(clean).isDir();
    // Any earlier watcher goes first. A blank or missing folder leaves watching Off rather than
    // failed; m_handled and m_moved survive.
    tear_down();
    if (!wanted) {
        m_known.clear();
        m_folder.clear();
        set_state(State::Off);
        return;
    }
    arm(clean);
}

void WatchFolder::configure(const settings::AppSettings &store)
{
    configure(store.watch_folder_enabled(), store.watch_folder_path());
}

void WatchFolder::disarm()
{
    // Keeps the requested path while switching off.
    configure(false, m_requested);
}

void WatchFolder::set_output_suffixes(const QStringList &suffixes)
{
    m_suffixes = suffixes;
}

void WatchFolder::arm(const QString &folder)
{
    // ensure_subdirs leaves its reason in m_error.
    if (!ensure_subdirs(folder)) {
        fail_setup(m_error);
        return;
    }
    // Cleared so everything already in the folder counts as new in the first scan below.
    m_known.clear();
    m_unreadable = false;
    m_watcher = new QFileSystemWatcher(this);
    // On failure, fail_setup tears down and schedules deletion of the watcher just made.
    if (!m_watcher->addPath(folder)) {
        fail_setup(QStringLiteral("cannot watch “%1” for changes").arg(folder));
        return;
    }
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &WatchFolder::scan);
    m_folder = folder;
    m_health.start();
    set_state(State::Armed);
    log_watch(QStringLiteral("watching %1").arg(folder));
    scan();
}

void WatchFolder::tear_down()
{
    if (m_watcher) {
        // This may run inside the watcher's own signal: let the event loop
        // delete it.
        m_watcher->disconnect(this);
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    // Files not yet taken are dropped and found again by the next scan after re-arming.
    m_pending.clear();
    m_timer.stop();
    m_health.stop();
}

void WatchFolder::set_state(State state, const QString &error)
{
    // The error text is updated even when the state is unchanged, and the signal fires only on a
    // change.
    m_error = error;
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged(state);
}

bool WatchFolder::ensure_subdirs(const QString &folder)
{
    const Subdirs sub = watch_subdirs(folder);
    // Stops at the first subfolder that cannot be made.
    for (const QString &path : {sub.outputs, sub.done}) {
        if (const auto error = make_folder(path)) {
            m_error = *error;
            return false;
        }
    }
    return true;
}

void WatchFolder::fail_setup(const QString &error)
{
    tear_down();
    m_known.clear();
    m_folder.clear();
    set_state(State::SetupFailed, error);
    log_watch(QStringLiteral("watch folder setup failed: %1").arg(error));
}

void WatchFolder::lose_folder(const QString &why)
{
    // Copied before tear-down clears m_folder, so the message can name the folder.
    const QString folder = m_folder;
    tear_down();
    m_known.clear();
    m_folder.clear();
    const QString error = QStringLiteral("“%1” %2").arg(folder, why);
    set_state(State::Lost, error);
    log_watch(QStringLiteral("watch folder is gone: %1; watching is off").arg(error));
}

void WatchFolder::log_watch(const QString &text)
{
    emit logLine(worker::LOG_TECHNICAL, Message::verbatim(QStringLiteral("[watch] ") + text));
}

void WatchFolder::refuse(const QString &path, const char *why)
{
    // The text carries a {name} placeholder, filled with the file's name.
    emit logLine(worker::LOG_FRIENDLY, Message(QString::fromUtf8(why), {{"name", QFileInfo(path).fileName()}}));
}

void WatchFolder::scan()
{
    if (m_folder.isEmpty() || !m_watcher)
        return;
    if (!QFileInfo(m_folder).isDir()) {
        lose_folder(QStringLiteral("no longer exists"));
        return;
    }
    // A folder that was moved away and replaced by another of the same name
    // is no longer the one being watched.
    if (!m_watcher->directories().contains(m_folder)) {
        lose_folder(QStringLiteral("was moved or replaced"));
        return;
    }
    if (!can_list(m_folder)) {
        // Logged once per spell of unreadability, and again only after the folder has been
        // readable in between.
        if (!m_unreadable)
            log_watch(QStringLiteral("watch folder cannot be read: %1; nothing is taken until it "
                                     "can be read again")
                          .arg(m_folder));
        m_unreadable = true;
        // Seen again once readable: whatever is there then counts as new.
        m_known.clear();
        return;
    }
    if (m_unreadable) {
        m_unreadable = false;
        log_watch(QStringLiteral("watch folder can be read again: %1").arg(m_folder));
    }

    const QStringList videos = list_folder_videos(m_folder);
    const QStringList hidden = hidden_folder_videos(m_folder);
    // A person who drops a video in and sees nothing happen is told why,
    // once for each time the file appears.
    for (const QString &path : hidden) {
        if (!m_known.contains(path))
            refuse(path, "“{name}” in the watch folder is a hidden file, so it is left alone.");
    }
    for (const QString &path : videos) {
        if (m_known.contains(path))
            continue;
        if (looks_like_output(QFileInfo(path).fileName(), m_suffixes)) {
            log_watch(QStringLiteral("not taking %1: it is named like an output of this program").arg(path));
            refuse(path, "“{name}” in the watch folder is named like a video this program made, so it is "
                         "left alone.");
            continue;
        }
        // A path already taken in this session, or already waiting, is not queued again.
        if (!m_handled.contains(path) && !m_pending.contains(path))
            m_pending.insert(path, Pending{});
    }
    // Replaced by the current listing, so a file that leaves and returns counts as new and is
    // refused again if it still qualifies. Refused files stay known, so their refusal is not
    // repeated while they remain.
    m_known = QSet<QString>(videos.cbegin(), videos.cend()) + QSet<QString>(hidden.cbegin(), hidden.cend());
    if (!m_pending.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

void WatchFolder::check_pending()
{
    if (m_folder.isEmpty()) {
        m_timer.stop();
        return;
    }
    QStringList ready;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const QFileInfo info(it.key());
        // A pending file that vanished or became something else is dropped.
        if (!info.isFile()) {
            it = m_pending.erase(it);
            continue;
        }
        const qint64 size = info.size();
        // Each tick that reads the same non-zero size as the tick before adds one; any change, or
        // a size of zero, resets the count. An empty placeholder therefore never qualifies.
        if (size == it->last_size && size > 0)
            ++it->stable;
        else
            it->stable = 0;
        it->last_size = size;
        // The writer check runs only once the size has settled, so files still growing are not
        // opened every tick.
        if (it->stable >= WATCH_STABLE_TICKS && !writer_still_open(it.key())) {
            ready.append(it.key());
            it = m_pending.erase(it);
            continue;
        }
        ++it;
    }
    if (m_pending.isEmpty())
        m_timer.stop();
    if (ready.isEmpty())
        return;

    // The outputs need "Glonched"; someone may have removed it since arming.
    // Nothing is taken then, so the files are found again once it can be made.
    if (!ensure_subdirs(m_folder)) {
        fail_setup(m_error);
        return;
    }
    // Sorted so filesReady lists the files in path order.
    std::sort(ready.begin(), ready.end());
    for (const QString &path : std::as_const(ready)) {
        // Marked as handled so the next scan does not queue a file that is still in the folder
        // while its job runs.
        m_handled.insert(path);
        log_watch(QStringLiteral("taking %1").arg(path));
    }
    emit filesReady(ready);
}

void WatchFolder::job_ended(const jobs::FileJob &job, jobs::FileStatus status)
{
    if (!job.from_watch)
        return;
    // Only DONE, SKIPPED and ERROR file the original; other statuses leave it where it is.
    switch (status) {
    case jobs::FileStatus::DONE:
    case jobs::FileStatus::SKIPPED: move_original(job); break;
    case jobs::FileStatus::ERROR:
        // A full disk is no fault of the video: keep it where it is, to be
        // taken again, instead of filing it away with the finished ones.
        if (job.failure == jobs::FailureKind::OUT_OF_SPACE) {
            log_watch(QStringLiteral("left the original in place after the disk filled up: %1 "
                                     "(taken again after a restart or when the tracking is "
                                     "cleared)")
                          .arg(job.path));
            break;
        }
        move_original(job);
        break;
    default: break;
    }
}

std::optional<QString> WatchFolder::move_original(const jobs::FileJob &job)
{
    // m_moved is keyed by job id, so a second call for the same job does nothing.
    if (!job.from_watch || m_moved.contains(job.id))
        return std::nullopt;
    const QString &source = job.path;
    const QString root = job.watch_root.isEmpty() ? m_folder : job.watch_root;
    if (root.isEmpty() || !QFileInfo(root).isDir()) {
        log_watch(QStringLiteral("couldn't move original to Done (%1): the watch folder is gone").arg(source));
        return std::nullopt;
    }
    // The path is free again once the original has left: a file that
    // arrives there later is a new one.
    const auto forget_path = [this, &job] {
        m_moved.insert(job.id);
        m_handled.remove(job.path);
        m_known.remove(job.path);
    };
    const QFileInfo original(source);
    // exists() is false for a dangling link, so the link itself is checked as well.
    if (!original.exists() && !original.isSymLink()) {
        // Already gone, for example to the trash in Replace mode.
        forget_path();
        return std::nullopt;
    }
    const QString done = watch_subdirs(root).done;
    if (const auto error = make_folder(done)) {
        log_watch(QStringLiteral("couldn't move original to Done (%1): %2").arg(source, *error));
        return std::nullopt;
    }
    // The rename never replaces a file; a name taken between the choice and
    // the move just means trying the next number.
    QString error;
    // Retries only while both names still exist, meaning the chosen destination was taken in the
    // meantime. After 20 tries, or any other failure, the last error is logged.
    for (int attempt = 0; attempt < 20; ++attempt) {
        const QString destination = free_done_path(done, original.fileName());
        QFile file(source);
        if (file.rename(destination)) {
            forget_path();
            log_watch(QStringLiteral("moved original to Done: %1").arg(destination));
            emit originalMoved(source, destination);
            return destination;
        }
        error = file.errorString();
        if (!QFileInfo::exists(destination) || !QFileInfo::exists(source))
            break;
    }
    log_watch(QStringLiteral("couldn't move original to Done (%1): %2").arg(source, error));
    return std::nullopt;
}

void WatchFolder::clear_tracking()
{
    m_handled.clear();
    m_moved.clear();
    m_pending.clear();
    m_known.clear();
    m_timer.stop();
    log_watch(QStringLiteral("watch folder tracking cleared; re-scanning"));
    // Re-arms with the same settings; its first scan treats every video present as new, including
    // ones already taken that are still in the folder.
    configure(m_enabled, m_requested);
}

QStringList WatchFolder::pending_paths() const
{
    // Sorted, so callers get the same order whatever the container's order is.
    QStringList paths = m_pending.keys();
    paths.sort();
    return paths;
}

} // namespace duvudado::watch
