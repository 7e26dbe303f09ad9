/*
 * Keeps the list of file jobs, runs them through a worker thread, and saves the unfinished ones to
 * disk so that an interrupted run can be restored. RunSession holds the list in m_jobs and m_byId
 * under m_lock, which it hands to the GlonchWorker it launches; the worker's reports come back as
 * signals that update the model, the time-left estimate, the watch folder and the saved queue.
 * Saving goes through QueueJournal, which writes a whole snapshot of the queue, then appends one
 * JSON line per change on a single background thread, and writes the whole file again once the
 * journal has grown as large as it. read_queue replays a journal over its snapshot only when both
 * name the same generation. Each journal* helper falls back to a whole snapshot whenever the
 * writer says it is not writing yet.
 */
#include "duvudado/engine/run_session.h"

#include "duvudado/engine/cache.h"
#include "duvudado/engine/store_file.h"
#include "duvudado/engine/watch_folder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <QUuid>

#include <algorithm>
#include <atomic>

namespace duvudado::run {

using jobs::FileStatus;
using worker::JobPtr;

namespace {

// Written into every saved queue as "version"; read_queue takes any file whose "jobs" is an array,
// whatever version it names.
constexpr int QUEUE_VERSION = 1;
// How long a session being destroyed waits for a stopped worker.
constexpr int END_WAIT_MS = 3000;

const QString QUEUE_NAME = QStringLiteral("queue.json");
const QString BATCH_DIR = QStringLiteral("batches");

// Each of these readers returns the fallback when the key is missing or holds another JSON type,
// so a damaged queue gives defaults rather than an error.
QString str(const QJsonObject &o, const char *key, const QString &fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isString() ? v.toString() : fallback;
}

int num(const QJsonObject &o, const char *key, int fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isDouble() ? v.toInt() : fallback;
}

qint64 big(const QJsonObject &o, const char *key, qint64 fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    // JSON numbers are doubles, so the value is truncated to an integer here.
    return v.isDouble() ? static_cast<qint64>(v.toDouble()) : fallback;
}

bool flag(const QJsonObject &o, const char *key, bool fallback)
{
    const QJsonValue v = o.value(QLatin1String(key));
    return v.isBool() ? v.toBool() : fallback;
}

// A value of a closed set by its name; a missing or unknown name keeps the
// fallback, so a damaged queue still runs with sound settings.
template <typename E> E choice(const QJsonObject &o, const char *key, E fallback)
{
    return jobs::from_name<E>(str(o, key, {})).value_or(fallback);
}

// The status is saved by its name, which job_from_json maps back through status_from_name.
QJsonObject job_to_json(const SavedJob &job)
{
    return QJsonObject{
        {QStringLiteral("path"), job.path},
        {QStringLiteral("status"), jobs::status_name(job.status)},
        {QStringLiteral("message"), job.message},
        {QStringLiteral("output_path"), job.output_path},
        {QStringLiteral("from_watch"), job.from_watch},
        {QStringLiteral("watch_root"), job.watch_root},
        {QStringLiteral("output_dir_override"), job.output_dir_override},
    };
}

// A job without a path, or with a status name that is not known, is dropped rather than guessed;
// every other field falls back to empty or false.
std::optional<SavedJob> job_from_json(const QJsonObject &o)
{
    SavedJob job;
    job.path = str(o, "path", QString());
    const auto status = jobs::status_from_name(str(o, "status", QString()));
    if (job.path.isEmpty() || !status)
        return std::nullopt;
    job.status = *status;
    job.message = str(o, "message", QString());
    job.output_path = str(o, "output_path", QString());
    job.from_watch = flag(o, "from_watch", false);
    job.watch_root = str(o, "watch_root", QString());
    job.output_dir_override = str(o, "output_dir_override", QString());
    return job;
}

// Pending or working: the jobs a restart resumes. The journal keeps its file only while at least
// one of these is left.
bool is_unfinished(FileStatus status)
{
    return jobs::is_pending(status) || jobs::is_working(status);
}

// The part of a live job that is saved; the message keeps only its English text.
SavedJob saved_job(const jobs::FileJob &job)
{
    return SavedJob{job.path,        job.status,     job.message.english(),   job.output_path,
                    job.from_watch, job.watch_root, job.output_dir_override};
}

} // namespace

// ------------------------------------------------------------------ saved queue

QList<SavedJob> SavedQueue::unfinished() const
{
    // Kept in saved order; restore brings back exactly these.
    QList<SavedJob> out;
    for (const SavedJob &job : jobs)
        if (jobs::is_pending(job.status) || jobs::is_working(job.status))
            out.append(job);
    return out;
}

// Closed sets are saved by name, so that settings_from_json can map them back and keep its default
// for a name it does not know.
QJsonObject settings_to_json(const jobs::JobSettings &s)
{
    return {
        {QStringLiteral("slider"), s.slider},
        {QStringLiteral("extra_effort"), s.extra_effort},
        {QStringLiteral("replace_original"), s.replace_original},
        {QStringLiteral("output_dir"), s.output_dir},
        {QStringLiteral("size_target_mode"), s.size_target_mode},
        {QStringLiteral("target_size_bytes"), s.target_size_bytes},
        {QStringLiteral("smallest_possible"), s.smallest_possible},
        {QStringLiteral("advanced"), s.advanced},
        {QStringLiteral("encoder_key"), s.encoder_key},
        {QStringLiteral("rate_mode"), jobs::rate_mode_name(s.rate_mode)},
        {QStringLiteral("manual_q"), s.manual_q},
        {QStringLiteral("video_bitrate_kbps"), s.video_bitrate_kbps},
        {QStringLiteral("two_pass"), s.two_pass},
        {QStringLiteral("max_height"), s.max_height},
        {QStringLiteral("effort"), jobs::name_of(s.effort)},
        {QStringLiteral("pix_fmt_10bit"), s.pix_fmt_10bit},
        {QStringLiteral("keyint_seconds"), s.keyint_seconds},
        {QStringLiteral("container"), jobs::name_of(s.container)},
        {QStringLiteral("audio_mode"), jobs::name_of(s.audio_mode)},
        {QStringLiteral("audio_codec"), jobs::name_of(s.audio_codec)},
        {QStringLiteral("audio_bitrate_kbps"), s.audio_bitrate_kbps},
        {QStringLiteral("simple_suffix"), s.simple_suffix},
        {QStringLiteral("advanced_suffix"), s.advanced_suffix},
        {QStringLiteral("small_saving_threshold"), s.small_saving_threshold},
        {QStringLiteral("small_saving_action"), jobs::name_of(s.small_saving_action)},
        {QStringLiteral("output_format"), jobs::name_of(s.output_format)},
    };
}

// Starts from a default JobSettings and overrides only the keys present with the right JSON type,
// so an empty object gives the defaults.
jobs::JobSettings settings_from_json(const QJsonObject &o)
{
    jobs::JobSettings s;
    s.slider = num(o, "slider", s.slider);
    s.extra_effort = flag(o, "extra_effort", s.extra_effort);
    s.replace_original = flag(o, "replace_original", s.replace_original);
    s.output_dir = str(o, "output_dir", s.output_dir);
    s.size_target_mode = flag(o, "size_target_mode", s.size_target_mode);
    s.target_size_bytes = big(o, "target_size_bytes", s.target_size_bytes);
    s.smallest_possible = flag(o, "smallest_possible", s.smallest_possible);
    s.advanced = flag(o, "advanced", s.advanced);
    s.encoder_key = str(o, "encoder_key", s.encoder_key);
    s.rate_mode = jobs::rate_mode_from_name(str(o, "rate_mode", {})).value_or(s.rate_mode);
    s.manual_q = num(o, "manual_q", s.manual_q);
    s.video_bitrate_kbps = num(o, "video_bitrate_kbps", s.video_bitrate_kbps);
    s.two_pass = flag(o, "two_pass", s.two_pass);
    s.max_height = num(o, "max_height", s.max_height);
    s.effort = choice(o, "effort", s.effort);
    s.pix_fmt_10bit = flag(o, "pix_fmt_10bit", s.pix_fmt_10bit);
    s.keyint_seconds = num(o, "keyint_seconds", s.keyint_seconds);
    s.container = choice(o, "container", s.container);
    s.audio_mode = choice(o, "audio_mode", s.audio_mode);
    s.audio_codec = choice(o, "audio_codec", s.audio_codec);
    s.audio_bitrate_kbps = num(o, "audio_bitrate_kbps", s.audio_bitrate_kbps);
    s.simple_suffix = str(o, "simple_suffix", s.simple_suffix);
    s.advanced_suffix = str(o, "advanced_suffix", s.advanced_suffix);
    s.small_saving_threshold = num(o, "small_saving_threshold", s.small_saving_threshold);
    s.small_saving_action = choice(o, "small_saving_action", s.small_saving_action);
    // output_format is converted only when it is present as a string; otherwise the default stays.
    if (o.value(QLatin1String("output_format")).isString())
        s.output_format = jobs::output_format_from_text(str(o, "output_format", {}));
    return s;
}

QByteArray queue_to_json(const SavedQueue &queue, const QList<qint64> &ids, qint64 generation)
{
    QJsonArray list;
    for (qsizetype i = 0; i < queue.jobs.size(); ++i) {
        QJsonObject job = job_to_json(queue.jobs[i]);
        // ids pair with queue.jobs by position; a job beyond the end of ids is written without an
        // id and reads back with id 0.
        if (i < ids.size())
            job.insert(QStringLiteral("id"), ids[i]);
        list.append(job);
    }
    QJsonObject root{
        {QStringLiteral("version"), QUEUE_VERSION},
        {QStringLiteral("test_mode"), queue.test_mode},
        {QStringLiteral("settings"), settings_to_json(queue.settings)},
        {QStringLiteral("jobs"), list},
    };
    // Readers of older versions ignore the two; a journal names this one.
    if (generation > 0)
        root.insert(QStringLiteral("generation"), generation);
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

// Loads the snapshot, then replays the journal beside it line by line (add, set, remove, order,
// settings), matching each line to a job by the ids written in the snapshot. A file that cannot be
// opened, or one without a jobs array, gives nullopt; a job that does not parse is skipped, and an
// op name that is not known is ignored.
std::optional<SavedQueue> read_queue(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject root = doc.object();
    // Text that is not JSON gives an empty object, so this check also turns it away.
    if (!root.value(QStringLiteral("jobs")).isArray())
        return std::nullopt;
    SavedQueue queue;
    queue.test_mode = flag(root, "test_mode", false);
    queue.settings = settings_from_json(root.value(QStringLiteral("settings")).toObject());
    const QJsonArray list = root.value(QStringLiteral("jobs")).toArray();
    QList<qint64> ids;
    for (const QJsonValue &value : list) {
        const QJsonObject o = value.toObject();
        const std::optional<SavedJob> job = job_from_json(o);
        if (!job)
            continue;
        queue.jobs.append(*job);
        // Kept in step with queue.jobs, so ids[i] names queue.jobs[i] for the whole replay.
        ids.append(big(o, "id", 0));
    }

    // The changes since, when the journal beside it was begun on this very
    // file; a torn last line (a crash while appending) is skipped.
    const qint64 generation = big(root, "generation", 0);
    QFile journal(queue_journal_path(path));
    if (generation <= 0 || !journal.open(QIODevice::ReadOnly))
        return queue;
    const QList<QByteArray> lines = journal.readAll().split('\n');
    // The first line is the journal's header with its generation; a journal from another snapshot
    // is ignored whole. Example: file generation 4 with journal header 3 gives the snapshot alone.
    if (lines.isEmpty() || big(QJsonDocument::fromJson(lines.first()).object(), "generation", -1) != generation)
        return queue;
    // Maps a job id to its index in queue.jobs; rebuilt after every op that shifts positions.
    QHash<qint64, qsizetype> at;
    const auto reindex = [&] {
        at.clear();
        for (qsizetype i = 0; i < ids.size(); ++i)
            at.insert(ids[i], i);
    };
    reindex();
    const auto id_list = [](const QJsonObject &o) {
        QList<qint64> out;
        for (const QJsonValue &v : o.value(QStringLiteral("ids")).toArray())
            out.append(static_cast<qint64>(v.toDouble()));
        return out;
    };
    // Ops start on the second line; a torn or empty line, such as the one after the final newline,
    // parses to an empty object whose op matches none of the cases.
    for (qsizetype n = 1; n < lines.size(); ++n) {
        const QJsonObject op = QJsonDocument::fromJson(lines[n]).object();
        const QString kind = str(op, "op", QString());
        const qint64 id = big(op, "id", 0);
        if (kind == QLatin1String("add")) {
            const std::optional<SavedJob> job = job_from_json(op.value(QStringLiteral("job")).toObject());
            // An add for an id already present is ignored, just as QueueJournal::add ignores it.
            if (!job || at.contains(id))
                continue;
            at.insert(id, queue.jobs.size());
            queue.jobs.append(*job);
            ids.append(id);
        } else if (kind == QLatin1String("set")) {
            const auto it = at.constFind(id);
            const auto status = jobs::status_from_name(str(op, "status", QString()));
            if (it == at.cend() || !status)
                continue;
            // Only status, message and output path change; the other fields stay as added.
            SavedJob &job = queue.jobs[*it];
            job.status = *status;
            job.message = str(op, "message", QString());
            job.output_path = str(op, "output_path", QString());
        } else if (kind == QLatin1String("remove")) {
            const QList<qint64> gone = id_list(op);
            const QSet<qint64> drop(gone.cbegin(), gone.cend());
            QList<SavedJob> kept;
            QList<qint64> kept_ids;
            for (qsizetype i = 0; i < ids.size(); ++i) {
                if (drop.contains(ids[i]))
                    continue;
                kept.append(queue.jobs[i]);
                kept_ids.append(ids[i]);
            }
            queue.jobs = kept;
            ids = kept_ids;
            reindex();
        } else if (kind == QLatin1String("order")) {
            QList<SavedJob> ordered;
            QList<qint64> ordered_ids;
            // Named ids come first and unknown ones are skipped: with ids [1, 2, 3] and an order
            // of [3, 9, 1], the result is [3, 1, 2].
            for (const qint64 each : id_list(op)) {
                const auto it = at.constFind(each);
                if (it == at.cend())
                    continue;
                ordered.append(queue.jobs[*it]);
                ordered_ids.append(each);
            }
            // Anything the order did not name keeps its place after it.
            const QSet<qint64> named(ordered_ids.cbegin(), ordered_ids.cend());
            for (qsizetype i = 0; i < ids.size(); ++i)
                if (!named.contains(ids[i])) {
                    ordered.append(queue.jobs[i]);
                    ordered_ids.append(ids[i]);
                }
            queue.jobs = ordered;
            ids = ordered_ids;
            reindex();
        } else if (kind == QLatin1String("settings")) {
            // Replaces both values together; a missing test_mode reads false.
            queue.settings = settings_from_json(op.value(QStringLiteral("settings")).toObject());
            queue.test_mode = flag(op, "test_mode", false);
        }
    }
    return queue;
}

QString queue_journal_path(const QString &path)
{
    return path + QStringLiteral(".journal");
}

// Results are ignored, so a file that is already gone is not an error.
void remove_queue(const QString &path)
{
    QFile::remove(path);
    QFile::remove(queue_journal_path(path));
}

QString window_queue_path()
{
    return QDir(cache::config_dir()).filePath(QUEUE_NAME);
}

QString batch_queue_dir()
{
    return QDir(cache::config_dir()).filePath(BATCH_DIR);
}

// UTC time to the millisecond plus eight characters of a fresh UUID, so two batches begun in the
// same millisecond still get different names.
QString new_batch_queue_path()
{
    return QDir(batch_queue_dir())
        .filePath(QStringLiteral("batch-%1-%2.json")
                      .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                           QUuid::createUuid().toString(QUuid::Id128).left(8)));
}

// Looks at batch files newest first, by the later of the file's and its journal's modification
// times, and returns the first one whose lock can be taken. The lock is only a test: the local
// QLockFile releases it again on return. Returns an empty string when there is no such file.
QString last_interrupted_batch()
{
    QFileInfoList entries = QDir(batch_queue_dir()).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
    // A batch's last change may be in its journal only.
    const auto last_change = [](const QFileInfo &entry) {
        const QFileInfo journal(queue_journal_path(entry.absoluteFilePath()));
        return std::max(entry.lastModified(), journal.exists() ? journal.lastModified() : QDateTime());
    };
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const QFileInfo &a, const QFileInfo &b) { return last_change(a) > last_change(b); });
    for (const QFileInfo &entry : entries) {
        // A batch still running holds its lock; that of a process that died
        // is taken over.
        QLockFile lock(entry.absoluteFilePath() + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        // A timeout of 0 means a held lock is passed over at once, never waited for.
        if (lock.tryLock(0))
            return entry.absoluteFilePath();
    }
    return {};
}

// Deletes what an interrupted encode left behind and returns the paths actually removed. With
// replace, the leftovers are temporary files beside the output: for output clip.mp4 that is every
// clip.glonching-tmp* file, hidden ones included. Otherwise the leftover is the reserved output
// path itself.
QStringList remove_half_output(const SavedJob &job, bool replace)
{
    // Only an encode in progress has an output of its own that is not
    // finished; its name was reserved just before the status said so.
    QStringList removed;
    if (job.status != FileStatus::GLONCHING || job.output_path.isEmpty() || !QFileInfo(job.path).isFile())
        return removed;
    const QFileInfo output(job.output_path);
    QStringList candidates;
    if (replace) {
        const QStringList temps = output.dir().entryList(
            {output.completeBaseName() + QStringLiteral(".glonching-tmp*")}, QDir::Files | QDir::Hidden);
        for (const QString &name : temps)
            candidates.append(output.dir().filePath(name));
    } else {
        candidates.append(job.output_path);
    }
    for (const QString &path : std::as_const(candidates)) {
        // The source itself is never deleted, even when a candidate's path names it.
        if (!QFileInfo(path).isFile() || worker::_same_path(path, job.path))
            continue;
        if (QFile::remove(path))
            removed.append(path);
    }
    return removed;
}

// ------------------------------------------------------------------ journal

// What the writer's thread knows of the queue on disk. Only that thread
// touches it.
struct QueueJournal::State
{
    QString path;
    SavedQueue queue;
    // Parallel to queue.jobs: ids[i] is the id of queue.jobs[i].
    QList<qint64> ids;
    // Id to index in queue.jobs; rebuilt by reindex whenever positions shift.
    QHash<qint64, qsizetype> at;
    // How many jobs are pending or working; at zero, the file is deleted instead of written.
    int unfinished = 0;
    // Whether the file is on disk, written whole at this generation.
    bool on_disk = false;
    // The generation last written whole; the journal's header names it.
    qint64 generation = 0;
    // Size of the last whole write; once the journal grows past it, the next change rewrites the
    // file.
    qint64 file_bytes = 0;
    // Counts the header line as well.
    qint64 journal_bytes = 0;
    // Atomic because rewrites() reads it from the caller's thread while the writer's thread
    // counts.
    std::atomic<qint64> rewrites{0};

    // Recounts unfinished along with the index, because a remove can take away unfinished jobs.
    void reindex()
    {
        at.clear();
        unfinished = 0;
        for (qsizetype i = 0; i < ids.size(); ++i) {
            at.insert(ids[i], i);
            unfinished += is_unfinished(queue.jobs[i].status) ? 1 : 0;
        }
    }
};

QueueJournal::QueueJournal(ErrorFn on_error)
    : m_onError(std::move(on_error))
    , m_state(std::make_unique<State>())
{
    // With m_busy, at most one drain runs at a time, so changes apply in the order they were
    // posted.
    m_thread.setMaxThreadCount(1);
}

QueueJournal::~QueueJournal()
{
    // Lets every posted change land before the State it works on is destroyed.
    flush();
}

qint64 QueueJournal::rewrites() const
{
    return m_state->rewrites.load();
}

// Blocks until the drain has found nothing left to do; a change posted while this waits is written
// before it returns.
void QueueJournal::flush()
{
    QMutexLocker locker(&m_lock);
    while (m_busy)
        m_idle.wait(&m_lock);
}

// Queues a change for the writer's thread, starting a drain only if none is running.
void QueueJournal::post(std::function<void(State &)> change)
{
    QMutexLocker locker(&m_lock);
    m_pending.append(std::move(change));
    if (m_busy)
        return; // the running drain takes it in turn
    m_busy = true;
    m_thread.start([this] { drain(); });
}

// Takes the whole pending list under the lock and applies it outside, so posters never wait for
// the disk. It clears m_busy and wakes flush only after finding the list empty under the lock, so
// a change posted in between is never left without a drain.
void QueueJournal::drain()
{
    for (;;) {
        QList<std::function<void(State &)>> changes;
        {
            QMutexLocker locker(&m_lock);
            if (m_pending.isEmpty()) {
                m_busy = false;
                m_idle.wakeAll();
                return;
            }
            changes.swap(m_pending);
        }
        for (const auto &change : std::as_const(changes))
            change(*m_state);
    }
}

namespace {

// Writes the whole file and a journal that names it; false on failure.
QString rewrite_queue(QueueJournal::State &state)
{
    // Returns store_file's error text, empty when both writes succeeded. The new generation is
    // adopted only after the file itself is written.
    const qint64 generation = state.generation + 1;
    const QByteArray bytes = queue_to_json(state.queue, state.ids, generation);
    QString error = store_file::write_whole(state.path, bytes);
    if (error.isEmpty()) {
        // From here on an older journal beside the new file is ignored.
        state.generation = generation;
        state.on_disk = true;
        state.file_bytes = bytes.size();
        const QByteArray head = QJsonDocument(QJsonObject{{QStringLiteral("generation"), generation}})
                                    .toJson(QJsonDocument::Compact)
                                + '\n';
        // If only this write fails, an older journal left beside the new file names an older
        // generation, so read_queue ignores it.
        error = store_file::write_whole(queue_journal_path(state.path), head);
        state.journal_bytes = head.size();
        ++state.rewrites;
    }
    return error;
}

} // namespace

// Replaces the writer's whole view of the queue. An empty path only clears that view, so later
// changes write nothing.
void QueueJournal::begin(const QString &path, const SavedQueue &queue, const QList<qint64> &ids)
{
    // Set at once on the caller's thread, while the state itself changes later, on the writer's
    // thread.
    m_begun = !path.isEmpty();
    post([this, path, queue, ids](State &state) {
        state.path = path;
        state.queue = queue;
        state.ids = ids;
        state.on_disk = false;
        state.rewrites.store(0);
        state.reindex();
        if (path.isEmpty())
            return;
        // Nothing left to do: nothing to restore either.
        if (state.unfinished == 0) {
            remove_queue(path);
            return;
        }
        const QString error = rewrite_queue(state);
        if (!error.isEmpty() && m_onError)
            m_onError(error);
    });
}

namespace {

// Applies one change and writes it: a line of the journal, or the whole file
// when there is none on disk yet or the journal has grown as large as it.
void write_change(QueueJournal::State &state, const QJsonObject &op, const QueueJournal::ErrorFn &on_error)
{
    // Without a file, a change only updates what the writer holds in memory.
    if (state.path.isEmpty())
        return;
    // The saved queue is deleted rather than updated; because on_disk turns false, the next change
    // with unfinished work writes it whole again.
    if (state.unfinished == 0) {
        if (state.on_disk)
            remove_queue(state.path);
        state.on_disk = false;
        return;
    }
    QString error;
    // Compaction rule: with a 200 KB file the journal is folded back in once it passes 200 KB, or
    // COMPACT_MIN_BYTES when that is larger.
    if (!state.on_disk || state.journal_bytes > std::max(QueueJournal::COMPACT_MIN_BYTES, state.file_bytes)) {
        error = rewrite_queue(state);
    } else {
        const QByteArray line = QJsonDocument(op).toJson(QJsonDocument::Compact) + '\n';
        QFile journal(queue_journal_path(state.path));
        // Unbuffered, so the line goes out in this write call and a short write shows in its
        // result.
        if (!journal.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)
            || journal.write(line) != line.size()) {
            // The journal cannot take it: the whole file can, or says why.
            error = rewrite_queue(state);
        } else {
            state.journal_bytes += line.size();
        }
    }
    if (!error.isEmpty() && on_error)
        on_error(error);
}

} // namespace

// A repeated id is ignored; the job counts as unfinished if its status is pending or working.
void QueueJournal::add(qint64 id, const SavedJob &job)
{
    post([this, id, job](State &state) {
        if (state.at.contains(id))
            return;
        state.at.insert(id, state.queue.jobs.size());
        state.queue.jobs.append(job);
        state.ids.append(id);
        state.unfinished += is_unfinished(job.status) ? 1 : 0;
        write_change(state,
                     QJsonObject{{QStringLiteral("op"), QStringLiteral("add")},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("job"), job_to_json(job)}},
                     m_onError);
    });
}

// An unknown id, or a job whose status, message and output path are unchanged, writes nothing.
void QueueJournal::set(qint64 id, const SavedJob &job)
{
    post([this, id, job](State &state) {
        const auto it = state.at.constFind(id);
        if (it == state.at.cend())
            return;
        SavedJob &saved = state.queue.jobs[*it];
        if (saved.status == job.status && saved.message == job.message && saved.output_path == job.output_path)
            return;
        // Moves the count by the difference: QUEUED to DONE adds 0 − 1, so the count drops by one.
        state.unfinished += (is_unfinished(job.status) ? 1 : 0) - (is_unfinished(saved.status) ? 1 : 0);
        saved.status = job.status;
        saved.message = job.message;
        saved.output_path = job.output_path;
        write_change(state,
                     QJsonObject{{QStringLiteral("op"), QStringLiteral("set")},
                                 {QStringLiteral("id"), id},
                                 {QStringLiteral("status"), jobs::status_name(job.status)},
                                 {QStringLiteral("message"), job.message},
                                 {QStringLiteral("output_path"), job.output_path}},
                     m_onError);
    });
}

// Writes the ids as they were asked; the reader, like this code, skips ids it does not hold.
void QueueJournal::remove(const QList<qint64> &ids)
{
    post([this, ids](State &state) {
        const QSet<qint64> drop(ids.cbegin(), ids.cend());
        QList<SavedJob> kept;
        QList<qint64> kept_ids;
        for (qsizetype i = 0; i < state.ids.size(); ++i) {
            if (drop.contains(state.ids[i]))
                continue;
            kept.append(state.queue.jobs[i]);
            kept_ids.append(state.ids[i]);
        }
        // None of the ids were present: nothing changes and nothing is written.
        if (kept_ids.size() == state.ids.size())
            return;
        state.queue.jobs = kept;
        state.ids = kept_ids;
        state.reindex();
        QJsonArray list;
        for (const qint64 id : ids)
            list.append(id);
        write_change(state, QJsonObject{{QStringLiteral("op"), QStringLiteral("remove")}, {QStringLiteral("ids"), list}},
                     m_onError);
    });
}

// Applies only when the ids name exactly as many known jobs as the writer holds.
void QueueJournal::order(const QList<qint64> &ids)
{
    post([this, ids](State &state) {
        QList<SavedJob> ordered;
        QList<qint64> ordered_ids;
        for (const qint64 id : ids) {
            const auto it = state.at.constFind(id);
            if (it == state.at.cend())
                continue;
            ordered.append(state.queue.jobs[*it]);
            ordered_ids.append(id);
        }
        if (ordered_ids.size() != state.ids.size())
            return; // not the same files: the next begin writes what is true
        state.queue.jobs = ordered;
        state.ids = ordered_ids;
        state.reindex();
        QJsonArray list;
        for (const qint64 id : ordered_ids)
            list.append(id);
        write_change(state, QJsonObject{{QStringLiteral("op"), QStringLiteral("order")}, {QStringLiteral("ids"), list}},
                     m_onError);
    });
}

// Always writes a line (or the whole file), even when nothing changed.
void QueueJournal::settings(const jobs::JobSettings &settings, bool test_mode)
{
    post([this, settings, test_mode](State &state) {
        state.queue.settings = settings;
        state.queue.test_mode = test_mode;
        write_change(state,
                     QJsonObject{{QStringLiteral("op"), QStringLiteral("settings")},
                                 {QStringLiteral("settings"), settings_to_json(settings)},
                                 {QStringLiteral("test_mode"), test_mode}},
                     m_onError);
    });
}

// ------------------------------------------------------------------ session

RunSession::RunSession(QObject *parent, batch_eta::Clock clock)
    : QObject(parent)
    , m_queueWriter([this](const QString &error) {
        // The error callback runs on the writer's thread; queueing it onto this object's thread
        // lets logLine be emitted from the session's own thread.
        QMetaObject::invokeMethod(
            this,
            [this, error] {
                emit logLine(worker::LOG_TECHNICAL,
                             Message::verbatim(QStringLiteral("could not save the queue: ") + error));
            },
            Qt::QueuedConnection);
    })
    , m_eta(std::move(clock))
{}

// A session with a worker cancels it and waits up to END_WAIT_MS for it to stop.
RunSession::~RunSession()
{
    if (!m_worker)
        return;
    // Cut first, so no report reaches a session being destroyed.
    m_worker->disconnect(this);
    m_worker->cancel();
    if (!m_worker->wait(END_WAIT_MS)) {
        // It would not stop: leave it, and the list it works on, to the end
        // of the process rather than free them under it.
        (void)m_worker.release();
        (void)m_shared.release();
    }
}

// Paths only: add_candidates reads each size from disk and skips paths that are not regular files.
QList<qint64> RunSession::add_files(const QStringList &paths, bool from_watch)
{
    QList<Candidate> files;
    files.reserve(paths.size());
    for (const QString &path : paths)
        files.append(Candidate{path, std::nullopt});
    return add_candidates(files, from_watch);
}

// The sizes the classifier found are used as they are, without reading the disk again.
QList<qint64> RunSession::add_found(const QList<drop_classifier::FoundVideo> &videos)
{
    QList<Candidate> files;
    files.reserve(videos.size());
    for (const drop_classifier::FoundVideo &video : videos)
        files.append(Candidate{video.path, video.size});
    return add_candidates(files, false);
}

// Adds each new path once, skipping paths already listed (under the watch rule below), repeats
// within files and, where no size was given, anything that is not a regular file. A file added
// while a worker runs is marked QUEUED, so that worker takes it; otherwise the file keeps
// FileJob's first status. Returns the new ids in the order of files.
QList<qint64> RunSession::add_candidates(const QList<Candidate> &files, bool from_watch)
{
    QList<qint64> added;
    worker::JobList made;
    {
        QMutexLocker locker(&m_lock);
        QSet<QString> present;
        for (const JobPtr &job : std::as_const(m_jobs)) {
            // A watch file whose earlier namesake is finished (and moved to
            // "Done") is a new file; only one still waiting or running counts.
            if (!from_watch || jobs::is_pending(job->status) || jobs::is_working(job->status))
                present.insert(job->path);
        }
        for (const Candidate &file : files) {
            if (present.contains(file.path))
                continue;
            qint64 size = 0;
            if (file.size) {
                size = *file.size;
            } else {
                const QFileInfo info(file.path);
                if (!info.isFile())
                    continue;
                size = info.size();
            }
            present.insert(file.path);
            auto job = std::make_shared<jobs::FileJob>(file.path);
            job->original_size = size;
            if (from_watch)
                watch::prepare_job(*job);
            if (m_worker)
                job->status = FileStatus::QUEUED;
            m_jobs.append(job);
            m_byId.insert(job->id, job);
            made.append(job);
            added.append(job->id);
        }
    }
    // The model, time estimate and journal are updated after the lock is released, so none of them
    // runs while the worker is kept waiting for it.
    if (!added.isEmpty()) {
        m_model.append(made);
        trackNew(added);
        journalAdd(made);
        emit jobsAdded(added);
    }
    return added;
}

// Takes ready-made jobs as they are: no duplicate or file check, and statuses unchanged.
void RunSession::add_jobs(const worker::JobList &jobs)
{
    QList<qint64> added;
    {
        QMutexLocker locker(&m_lock);
        for (const JobPtr &job : jobs) {
            m_jobs.append(job);
            m_byId.insert(job->id, job);
            added.append(job->id);
        }
    }
    if (!added.isEmpty()) {
        m_model.append(jobs);
        trackNew(added);
        journalAdd(jobs);
        emit jobsAdded(added);
    }
}

// A job outside the run (no worker, or a status that is neither queued nor working) leaves the
// list at once. A job the worker holds goes to skip_job and stays listed until the worker reports
// its end. Returns false only for an unknown id.
bool RunSession::remove(qint64 job_id, bool keep_row)
{
    {
        QMutexLocker locker(&m_lock);
        const auto it =
            std::find_if(m_jobs.cbegin(), m_jobs.cend(), [job_id](const JobPtr &job) { return job->id == job_id; });
        if (it == m_jobs.cend())
            return false;
        const FileStatus status = (*it)->status;
        if (!m_worker || !(status == FileStatus::QUEUED || jobs::is_working(status))) {
            m_jobs.erase(it);
            m_byId.remove(job_id);
            // Unlocked before the model and journal are touched, both of which lock on their own.
            locker.unlock();
            m_model.leave(job_id, keep_row);
            m_eta.remove(job_id);
            journalRemove({job_id});
            return true;
        }
    }
    // A pending question about this file no longer needs an answer.
    if (m_question == job_id)
        m_question = 0;
    m_worker->skip_job(job_id);
    return true;
}

void RunSession::release(qint64 job_id)
{
    m_model.release(job_id);
}

void RunSession::move(qint64 job_id, qint64 before_id)
{
    if (!m_model.move(job_id, before_id))
        return;
    // The model holds every listed file in the list's order, so the list
    // is its rows less the leaving ones.
    const worker::JobList order = m_model.listed();
    {
        QMutexLocker locker(&m_lock);
        // The list takes the model's order, so the worker and the journal both see the move.
        m_jobs = order;
    }
    journalOrder();
}

// Drops every job that is neither pending nor working and returns their ids.
QList<qint64> RunSession::clear_finished()
{
    QList<qint64> finished;
    {
        QMutexLocker locker(&m_lock);
        worker::JobList kept;
        for (const JobPtr &job : std::as_const(m_jobs)) {
            if (jobs::is_pending(job->status) || jobs::is_working(job->status)) {
                kept.append(job);
            } else {
                finished.append(job->id);
                m_byId.remove(job->id);
            }
        }
        m_jobs = kept;
    }
    m_model.drop(QSet<qint64>(finished.cbegin(), finished.cend()));
    for (qint64 id : std::as_const(finished))
        m_eta.remove(id);
    if (!finished.isEmpty())
        journalRemove(finished);
    return finished;
}

// Shares the job pointers: the caller sees later changes, and must lock m_lock to read them
// consistently.
worker::JobList RunSession::jobs() const
{
    QMutexLocker locker(&m_lock);
    return m_jobs;
}

// Copies every job's values under the lock, so the result does not change afterwards.
QList<jobs::FileJob> RunSession::snapshot() const
{
    QMutexLocker locker(&m_lock);
    QList<jobs::FileJob> out;
    out.reserve(m_jobs.size());
    for (const JobPtr &job : std::as_const(m_jobs))
        out.append(*job);
    return out;
}

JobPtr RunSession::find(qint64 job_id) const
{
    QMutexLocker locker(&m_lock);
    return m_byId.value(job_id);
}

std::optional<jobs::FileJob> RunSession::copy_of(qint64 job_id) const
{
    QMutexLocker locker(&m_lock);
    if (const JobPtr job = m_byId.value(job_id))
        return *job;
    return std::nullopt;
}

QList<jobs::FileJob> RunSession::copies_of(const QList<qint64> &job_ids) const
{
    // One pass under the lock: a folder of thousands of files arrives as one
    // batch, and a lookup per id would take the window's thread for seconds.
    const QSet<qint64> wanted(job_ids.cbegin(), job_ids.cend());
    QHash<qint64, jobs::FileJob> found;
    {
        QMutexLocker locker(&m_lock);
        for (const JobPtr &job : std::as_const(m_jobs))
            if (wanted.contains(job->id))
                found.insert(job->id, *job);
    }
    QList<jobs::FileJob> out;
    out.reserve(found.size());
    // In job_ids order: unknown ids are left out, and a repeated id is repeated.
    for (qint64 id : job_ids)
        if (const auto it = found.constFind(id); it != found.cend())
            out.append(*it);
    return out;
}

std::optional<FileStatus> RunSession::status_of(qint64 job_id) const
{
    QMutexLocker locker(&m_lock);
    if (const JobPtr job = m_byId.value(job_id))
        return job->status;
    return std::nullopt;
}

bool RunSession::has_pending() const
{
    QMutexLocker locker(&m_lock);
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const JobPtr &job) { return jobs::is_pending(job->status); });
}

// Returns false when a worker is already running, or when no file is queued once READY files have
// been turned into QUEUED ones.
bool RunSession::start(const RunRequest &request)
{
    if (m_worker)
        return false;
    QSet<qint64> taken;
    {
        QMutexLocker locker(&m_lock);
        bool any = false;
        for (const JobPtr &job : std::as_const(m_jobs)) {
            // READY files join this run; files already QUEUED count as well.
            if (job->status == FileStatus::READY) {
                job->status = FileStatus::QUEUED;
                taken.insert(job->id);
            }
            any = any || job->status == FileStatus::QUEUED;
        }
        if (!any)
            return false;
    }
    m_model.touch_statuses(taken);
    m_request = request;
    // Totals start anew here and build up over every worker this run launches.
    m_totals = {};
    m_stop = false;
    m_paused = request.paused;
    m_active = 0;
    m_question = 0;
    // The run's settings are saved ahead of the statuses it has just changed.
    journalSettings();
    for (const qint64 id : std::as_const(taken))
        journalSet(id);
    launch();
    // Only the files a run takes are probed for the time left: a file
    // dropped and never started costs nothing.
    measureWork();
    emit runStarted();
    return true;
}

void RunSession::launch()
{
    using W = worker::GlonchWorker;
    // The worker is given this session's job list and its lock, so both sides must hold m_lock to
    // touch jobs.
    m_worker = std::make_unique<W>(m_jobs, m_lock, m_request.settings, m_request.test_mode);
    W *w = m_worker.get();
    // Reports from the worker's thread are queued; the few a control call
    // makes on this thread (a pause, a queued file removed) arrive at once.
    connect(w, &W::phaseChanged, this, &RunSession::phaseChanged);
    connect(w, &W::progressChanged, this, &RunSession::onWorkerProgress);
    // A file the run starts on is what a recovery must find on disk: its
    // reserved output name is how the next start knows to remove a
    // half-written file. So that save lands before anyone hears of the
    // start. It is written on the worker's thread, which is about to start
    // the file anyway, so the window never waits for the disk; connected
    // first, it runs before the report below is even queued.
    connect(
        w, &W::statusChanged, this,
        [this](qint64 jobId, FileStatus status, const Message &) {
            // Runs on the worker's thread (DirectConnection); only a change into a working status
            // is saved here.
            if (!jobs::is_working(status))
                return;
            journalSet(jobId);
            // Blocks the worker's thread until the start is on disk.
            m_queueWriter.flush();
        },
        Qt::DirectConnection);
    connect(w, &W::statusChanged, this, &RunSession::onWorkerStatus);
    connect(w, &W::decisionNeeded, this, &RunSession::onWorkerDecision);
    connect(w, &W::fileDone, this, &RunSession::onWorkerFileDone);
    connect(w, &W::allDone, this, &RunSession::onWorkerAllDone);
    connect(w, &W::logLine, this, &RunSession::logLine);
    connect(w, &W::pausedChanged, this, &RunSession::pausedChanged);
    // Always queued, so it comes after the worker's last report.
    connect(w, &QThread::finished, this, &RunSession::onWorkerFinished, Qt::QueuedConnection);
    // A pause outlasts the worker: the one started for late files holds too.
    if (m_paused)
        w->pause();
    w->start();
}

// m_stop keeps onWorkerFinished from launching again for files still queued.
void RunSession::stop()
{
    if (!m_worker)
        return;
    m_stop = true;
    m_question = 0;
    m_worker->cancel();
}

void RunSession::pause()
{
    // No pause once a stop has been asked for.
    if (!m_worker || m_stop)
        return;
    m_paused = true;
    m_worker->pause();
}

void RunSession::resume()
{
    if (!m_worker)
        return;
    m_paused = false;
    m_worker->resume_pause();
}

bool RunSession::wait_for_end(int ms)
{
    // True at once when no worker is running.
    return !m_worker || m_worker->wait(ms);
}

void RunSession::answer(qint64 job_id, bool proceed)
{
    // Only the question now open is answered; 0 never names a question.
    if (!m_worker || job_id == 0 || m_question != job_id)
        return;
    m_question = 0;
    m_worker->answer_decision(proceed);
}

void RunSession::attach_watch(watch::WatchFolder *folder, std::function<std::optional<RunRequest>()> request)
{
    // Detaches the earlier folder's signals; a null folder leaves none attached.
    if (m_watch)
        m_watch->disconnect(this);
    m_watch = folder;
    m_watchRequest = std::move(request);
    if (folder)
        connect(folder, &watch::WatchFolder::filesReady, this, &RunSession::onWatchFiles);
}

void RunSession::onWatchFiles(const QStringList &paths)
{
    add_files(paths, true);
    start_waiting_watch_run();
}

// Starts a run only when idle, with a request source attached and at least one watch file pending;
// the source may decline by returning none.
bool RunSession::start_waiting_watch_run()
{
    if (m_worker || !m_watchRequest)
        return false;
    {
        QMutexLocker locker(&m_lock);
        if (std::none_of(m_jobs.cbegin(), m_jobs.cend(),
                         [](const JobPtr &job) { return job->from_watch && jobs::is_pending(job->status); }))
            return false;
    }
    std::optional<RunRequest> request = m_watchRequest();
    if (!request)
        return false;
    // Nobody confirmed a Replace: the watch folder files the originals away.
    request->settings.replace_original = false;
    return start(*request);
}

void RunSession::onWorkerProgress(qint64 jobId, double fraction, const Message &timeText, const Message &sizeText)
{
    // A negative fraction goes to the model and listeners but is kept out of the time estimate.
    if (fraction >= 0.0)
        m_eta.encode_progress(jobId, fraction);
    m_model.set_progress(jobId, fraction);
    emit progressChanged(jobId, fraction, timeText, sizeText);
}

void RunSession::onWorkerFileDone(qint64 jobId, qint64 savedBytes, const QString &outputPath,
                                  const Message &disposition)
{
    // The result's size and path are the job's by now.
    m_model.status_reported(jobId, FileStatus::DONE);
    emit fileDone(jobId, savedBytes, outputPath, disposition);
}

void RunSession::set_time_left_tracking(bool on)
{
    // Off deletes the meter and forgets which files were asked about, so turning it on again
    // measures them afresh.
    if (!on) {
        m_workMeter.reset();
        m_workAsked.clear();
        return;
    }
    if (m_workMeter)
        return;
    m_workMeter = std::make_unique<batch_eta::WorkMeter>();
    connect(m_workMeter.get(), &batch_eta::WorkMeter::measured, this, [this](qint64 id, double work) {
        m_eta.set_work(id, work);
        emit workMeasured(id);
    });
    // During a run, the files it holds are measured at once.
    if (m_worker)
        measureWork();
}

// Asks the meter once per file about each queued or working file; m_workAsked remembers who was
// asked.
void RunSession::measureWork()
{
    if (!m_workMeter)
        return;
    for (const jobs::FileJob &job : snapshot()) {
        if (!(job.status == FileStatus::QUEUED || jobs::is_working(job.status)) || m_workAsked.contains(job.id))
            continue;
        m_workAsked.insert(job.id);
        m_workMeter->measure(job.id, job.path);
    }
}

// Only pending or working files enter the time estimate.
void RunSession::trackNew(const QList<qint64> &ids)
{
    for (const jobs::FileJob &job : copies_of(ids)) {
        if (jobs::is_pending(job.status) || jobs::is_working(job.status))
            m_eta.add(job.id);
    }
    // A file that joins a run going on is measured at once; others when a
    // run takes them.
    if (m_worker)
        measureWork();
}

void RunSession::onWorkerStatus(qint64 jobId, FileStatus status, const Message &message)
{
    // m_active follows the one file in a working status, and is cleared when that file leaves it.
    m_eta.status(jobId, status);
    if (jobs::is_working(status))
        m_active = jobId;
    else if (m_active == jobId)
        m_active = 0;
    if (m_question == jobId && !jobs::is_working(status))
        m_question = 0;
    // The watch folder hears of every status change of a file still listed.
    if (m_watch) {
        if (const std::optional<jobs::FileJob> job = copy_of(jobId))
            m_watch->job_ended(*job, status);
    }
    // A start was saved on the worker's thread already (see launch); every
    // other change is saved here and may trail behind.
    if (!jobs::is_working(status))
        journalSet(jobId);
    m_model.status_reported(jobId, status);
    emit statusChanged(jobId, status, message);
}

void RunSession::onWorkerDecision(qint64 jobId, const Message &question)
{
    const JobPtr job = find(jobId);
    if (m_unattended || (job && job->from_watch)) {
        // Nobody is there to answer, and a run must never wait for ever.
        emit logLine(worker::LOG_FRIENDLY,
                     Message(QStringLiteral("“{name}”: the saving is small and nobody is here to decide — skipped, "
                                            "original kept."),
                             {{"name", job ? job->name() : QString()}}));
        // Declines for the worker, which then keeps the original.
        if (m_worker)
            m_worker->answer_decision(false);
        return;
    }
    // Kept so answer can tell whether a reply is for the question that is still open.
    m_question = jobId;
    emit decisionNeeded(jobId, question);
}

// One start can span several workers (onWorkerFinished launches again for late files), so the
// counts are summed.
void RunSession::onWorkerAllDone(qint64 saved, int done, int skipped, int errored)
{
    m_totals.saved += saved;
    m_totals.done += done;
    m_totals.skipped += skipped;
    m_totals.errored += errored;
}

// Ignored when no worker is running. Runs after the worker's last report, because the finished
// connection is queued.
void RunSession::onWorkerFinished()
{
    if (!m_worker)
        return;
    // Moved out first, so m_worker is null from here on and launch can make a fresh one.
    std::unique_ptr<worker::GlonchWorker> ended = std::move(m_worker);
    ended->wait();
    ended.release()->deleteLater();
    m_active = 0;
    m_question = 0;

    // A file queued just after the worker last looked for one would wait for
    // a run that never comes: go on with it.
    if (!m_stop) {
        bool queued = false;
        {
            QMutexLocker locker(&m_lock);
            queued = std::any_of(m_jobs.cbegin(), m_jobs.cend(),
                                 [](const JobPtr &job) { return job->status == FileStatus::QUEUED; });
        }
        if (queued) {
            launch();
            return;
        }
    }
    // The pause ends only with the run: a relaunch above carries it over.
    m_paused = false;
    emit runFinished(m_totals.saved, m_totals.done, m_totals.skipped, m_totals.errored, m_stop);
}

// ------------------------------------------------------------------ saved queue

bool RunSession::set_queue_file(const QString &path)
{
    // The last write to the old file lands while its lock is still held.
    m_queueWriter.begin(QString(), {}, {});
    m_queueWriter.flush();
    // Dropping the lock object releases the old file's lock.
    m_queueLock.reset();
    m_queueFile.clear();
    if (path.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    // A live owner keeps its lock however long it runs; a dead one loses it.
    lock->setStaleLockTime(0);
    // Another live process holds this file: the session is left with no queue file, and false is
    // returned.
    if (!lock->tryLock(0))
        return false;
    m_queueLock = std::move(lock);
    m_queueFile = path;
    return true;
}

// Re-adds each unfinished saved job whose source still exists and is not listed yet. Each comes
// back as a fresh job with a new id and FileJob's first status; only the watch fields and the
// output directory override carry over. Returns the new ids.
QList<qint64> RunSession::restore(const SavedQueue &queue)
{
    // The queue keeps the settings it was saved with until a run starts.
    if (!m_worker)
        m_request = RunRequest{queue.settings, queue.test_mode};
    QStringList paths;
    QHash<QString, SavedJob> saved;
    for (const SavedJob &job : queue.unfinished()) {
        // Leftovers are removed for every unfinished job, including one skipped below as already
        // listed.
        for (const QString &removed : remove_half_output(job, queue.settings.replace_original))
            emit logLine(
                worker::LOG_TECHNICAL,
                Message::verbatim(QStringLiteral("removed the half-written output of an interrupted run: ") + removed));
        paths.append(job.path);
        saved.insert(job.path, job);
    }
    QList<qint64> added;
    worker::JobList made;
    {
        QMutexLocker locker(&m_lock);
        QSet<QString> present;
        for (const JobPtr &job : std::as_const(m_jobs))
            present.insert(job->path);
        for (const QString &path : std::as_const(paths)) {
            if (present.contains(path) || !QFileInfo(path).isFile())
                continue;
            present.insert(path);
            // With two saved jobs on one path, the later one's fields are used.
            const SavedJob &from = saved[path];
            auto job = std::make_shared<jobs::FileJob>(path);
            job->original_size = QFileInfo(path).size();
            job->from_watch = from.from_watch;
            job->watch_root = from.watch_root;
            job->output_dir_override = from.output_dir_override;
            m_jobs.append(job);
            m_byId.insert(job->id, job);
            made.append(job);
            added.append(job->id);
        }
    }
    m_model.append(made);
    trackNew(added);
    if (!m_queueWriter.writing() && !m_queueFile.isEmpty())
        journalBegin(); // the settings restored are worth keeping too
    else
        journalAdd(made);
    if (!added.isEmpty())
        emit jobsAdded(added);
    return added;
}

void RunSession::save_queue()
{
    journalBegin();
}

void RunSession::journalBegin()
{
    // Without a queue file, nothing is saved.
    if (m_queueFile.isEmpty())
        return;
    // The one snapshot of the list: every later change is a journal line.
    SavedQueue queue;
    queue.settings = m_request.settings;
    queue.test_mode = m_request.test_mode;
    QList<qint64> ids;
    {
        QMutexLocker locker(&m_lock);
        queue.jobs.reserve(m_jobs.size());
        ids.reserve(m_jobs.size());
        // Taken under the lock, so jobs and ids match one moment of the list.
        for (const JobPtr &job : std::as_const(m_jobs)) {
            queue.jobs.append(saved_job(*job));
            ids.append(job->id);
        }
    }
    m_queueWriter.begin(m_queueFile, queue, ids);
}

void RunSession::journalAdd(const worker::JobList &jobs)
{
    if (m_queueFile.isEmpty())
        return;
    if (!m_queueWriter.writing()) {
        journalBegin();
        return;
    }
    // Held while the jobs are copied, so each saved status is one the worker has finished writing.
    QMutexLocker locker(&m_lock);
    for (const JobPtr &job : jobs)
        m_queueWriter.add(job->id, saved_job(*job));
}

void RunSession::journalSet(qint64 jobId)
{
    if (m_queueFile.isEmpty())
        return;
    if (!m_queueWriter.writing()) {
        journalBegin();
        return;
    }
    QMutexLocker locker(&m_lock);
    // A job already gone from the list writes nothing.
    if (const JobPtr job = m_byId.value(jobId))
        m_queueWriter.set(jobId, saved_job(*job));
}

void RunSession::journalRemove(const QList<qint64> &ids)
{
    if (m_queueFile.isEmpty())
        return;
    if (!m_queueWriter.writing())
        journalBegin();
    else
        m_queueWriter.remove(ids);
}

void RunSession::journalOrder()
{
    if (m_queueFile.isEmpty())
        return;
    if (!m_queueWriter.writing()) {
        journalBegin();
        return;
    }
    QList<qint64> ids;
    {
        QMutexLocker locker(&m_lock);
        // Ids in the list's current order, read under the lock.
        for (const JobPtr &job : std::as_const(m_jobs))
            ids.append(job->id);
    }
    m_queueWriter.order(ids);
}

void RunSession::journalSettings()
{
    if (m_queueFile.isEmpty())
        return;
    // A snapshot already includes the settings, so no extra line is needed then.
    if (!m_queueWriter.writing())
        journalBegin();
    else
        m_queueWriter.settings(m_request.settings, m_request.test_mode);
}

} // namespace duvudado::run
