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

namespace duvudado::run {

using jobs::FileStatus;
using worker::JobPtr;

namespace {

constexpr int QUEUE_VERSION = 1;
// How long a session being destroyed waits for a stopped worker.
constexpr int END_WAIT_MS = 3000;

const QString QUEUE_NAME = QStringLiteral("queue.json");
const QString BATCH_DIR = QStringLiteral("batches");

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

} // namespace

// ------------------------------------------------------------------ saved queue

QList<SavedJob> SavedQueue::unfinished() const
{
    QList<SavedJob> out;
    for (const SavedJob &job : jobs)
        if (jobs::is_pending(job.status) || jobs::is_working(job.status))
            out.append(job);
    return out;
}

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
    if (o.value(QLatin1String("output_format")).isString())
        s.output_format = jobs::output_format_from_text(str(o, "output_format", {}));
    return s;
}

QByteArray queue_to_json(const SavedQueue &queue)
{
    QJsonArray list;
    for (const SavedJob &job : queue.jobs)
        list.append(QJsonObject{
            {QStringLiteral("path"), job.path},
            {QStringLiteral("status"), jobs::status_name(job.status)},
            {QStringLiteral("message"), job.message},
            {QStringLiteral("output_path"), job.output_path},
            {QStringLiteral("from_watch"), job.from_watch},
            {QStringLiteral("watch_root"), job.watch_root},
            {QStringLiteral("output_dir_override"), job.output_dir_override},
        });
    const QJsonObject root{
        {QStringLiteral("version"), QUEUE_VERSION},
        {QStringLiteral("test_mode"), queue.test_mode},
        {QStringLiteral("settings"), settings_to_json(queue.settings)},
        {QStringLiteral("jobs"), list},
    };
    return QJsonDocument(root).toJson(QJsonDocument::Indented);
}

std::optional<SavedQueue> read_queue(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll());
    const QJsonObject root = doc.object();
    if (!root.value(QStringLiteral("jobs")).isArray())
        return std::nullopt;
    SavedQueue queue;
    queue.test_mode = flag(root, "test_mode", false);
    queue.settings = settings_from_json(root.value(QStringLiteral("settings")).toObject());
    const QJsonArray list = root.value(QStringLiteral("jobs")).toArray();
    for (const QJsonValue &value : list) {
        const QJsonObject o = value.toObject();
        SavedJob job;
        job.path = str(o, "path", QString());
        const auto status = jobs::status_from_name(str(o, "status", QString()));
        if (job.path.isEmpty() || !status)
            continue;
        job.status = *status;
        job.message = str(o, "message", QString());
        job.output_path = str(o, "output_path", QString());
        job.from_watch = flag(o, "from_watch", false);
        job.watch_root = str(o, "watch_root", QString());
        job.output_dir_override = str(o, "output_dir_override", QString());
        queue.jobs.append(job);
    }
    return queue;
}

QString window_queue_path()
{
    return QDir(cache::config_dir()).filePath(QUEUE_NAME);
}

QString batch_queue_dir()
{
    return QDir(cache::config_dir()).filePath(BATCH_DIR);
}

QString new_batch_queue_path()
{
    return QDir(batch_queue_dir())
        .filePath(QStringLiteral("batch-%1-%2.json")
                      .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmsszzz")),
                           QUuid::createUuid().toString(QUuid::Id128).left(8)));
}

QString last_interrupted_batch()
{
    const QFileInfoList entries =
        QDir(batch_queue_dir()).entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time);
    for (const QFileInfo &entry : entries) {
        // A batch still running holds its lock; that of a process that died
        // is taken over.
        QLockFile lock(entry.absoluteFilePath() + QStringLiteral(".lock"));
        lock.setStaleLockTime(0);
        if (lock.tryLock(0))
            return entry.absoluteFilePath();
    }
    return {};
}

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
        if (!QFileInfo(path).isFile() || worker::_same_path(path, job.path))
            continue;
        if (QFile::remove(path))
            removed.append(path);
    }
    return removed;
}

// ------------------------------------------------------------------ session

RunSession::RunSession(QObject *parent, batch_eta::Clock clock)
    : QObject(parent)
    , m_queueWriter([this](const QString &, const QString &error) {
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

RunSession::~RunSession()
{
    if (!m_worker)
        return;
    m_worker->disconnect(this);
    m_worker->cancel();
    if (!m_worker->wait(END_WAIT_MS)) {
        // It would not stop: leave it, and the list it works on, to the end
        // of the process rather than free them under it.
        (void)m_worker.release();
        (void)m_shared.release();
    }
}

QList<qint64> RunSession::add_files(const QStringList &paths, bool from_watch)
{
    QList<Candidate> files;
    files.reserve(paths.size());
    for (const QString &path : paths)
        files.append(Candidate{path, std::nullopt});
    return add_candidates(files, from_watch);
}

QList<qint64> RunSession::add_found(const QList<drop_classifier::FoundVideo> &videos)
{
    QList<Candidate> files;
    files.reserve(videos.size());
    for (const drop_classifier::FoundVideo &video : videos)
        files.append(Candidate{video.path, video.size});
    return add_candidates(files, false);
}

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
            made.append(job);
            added.append(job->id);
        }
    }
    if (!added.isEmpty()) {
        m_model.append(made);
        trackNew(added);
        saveQueue();
        emit jobsAdded(added);
    }
    return added;
}

void RunSession::add_jobs(const worker::JobList &jobs)
{
    QList<qint64> added;
    {
        QMutexLocker locker(&m_lock);
        for (const JobPtr &job : jobs) {
            m_jobs.append(job);
            added.append(job->id);
        }
    }
    if (!added.isEmpty()) {
        m_model.append(jobs);
        trackNew(added);
        saveQueue();
        emit jobsAdded(added);
    }
}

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
            locker.unlock();
            m_model.leave(job_id, keep_row);
            m_eta.remove(job_id);
            saveQueue();
            return true;
        }
    }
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
        m_jobs = order;
    }
    saveQueue();
}

QList<qint64> RunSession::clear_finished()
{
    QList<qint64> finished;
    {
        QMutexLocker locker(&m_lock);
        worker::JobList kept;
        for (const JobPtr &job : std::as_const(m_jobs)) {
            if (jobs::is_pending(job->status) || jobs::is_working(job->status))
                kept.append(job);
            else
                finished.append(job->id);
        }
        m_jobs = kept;
    }
    m_model.drop(QSet<qint64>(finished.cbegin(), finished.cend()));
    for (qint64 id : std::as_const(finished))
        m_eta.remove(id);
    if (!finished.isEmpty())
        saveQueue();
    return finished;
}

worker::JobList RunSession::jobs() const
{
    QMutexLocker locker(&m_lock);
    return m_jobs;
}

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
    for (const JobPtr &job : std::as_const(m_jobs))
        if (job->id == job_id)
            return job;
    return {};
}

std::optional<jobs::FileJob> RunSession::copy_of(qint64 job_id) const
{
    QMutexLocker locker(&m_lock);
    for (const JobPtr &job : std::as_const(m_jobs))
        if (job->id == job_id)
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
    for (qint64 id : job_ids)
        if (const auto it = found.constFind(id); it != found.cend())
            out.append(*it);
    return out;
}

std::optional<FileStatus> RunSession::status_of(qint64 job_id) const
{
    QMutexLocker locker(&m_lock);
    for (const JobPtr &job : std::as_const(m_jobs))
        if (job->id == job_id)
            return job->status;
    return std::nullopt;
}

bool RunSession::has_pending() const
{
    QMutexLocker locker(&m_lock);
    return std::any_of(m_jobs.cbegin(), m_jobs.cend(), [](const JobPtr &job) { return jobs::is_pending(job->status); });
}

bool RunSession::start(const RunRequest &request)
{
    if (m_worker)
        return false;
    QSet<qint64> taken;
    {
        QMutexLocker locker(&m_lock);
        bool any = false;
        for (const JobPtr &job : std::as_const(m_jobs)) {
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
    m_totals = {};
    m_stop = false;
    m_paused = request.paused;
    m_active = 0;
    m_question = 0;
    launch();
    // Only the files a run takes are probed for the time left: a file
    // dropped and never started costs nothing.
    measureWork();
    saveQueue();
    emit runStarted();
    return true;
}

void RunSession::launch()
{
    using W = worker::GlonchWorker;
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
        [this, file = m_queueFile, request = m_request](qint64, FileStatus status, const Message &) {
            if (!jobs::is_working(status))
                return;
            postQueue(file, request);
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
    return !m_worker || m_worker->wait(ms);
}

void RunSession::answer(qint64 job_id, bool proceed)
{
    if (!m_worker || job_id == 0 || m_question != job_id)
        return;
    m_question = 0;
    m_worker->answer_decision(proceed);
}

void RunSession::attach_watch(watch::WatchFolder *folder, std::function<std::optional<RunRequest>()> request)
{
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
    if (m_worker)
        measureWork();
}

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
    m_eta.status(jobId, status);
    if (jobs::is_working(status))
        m_active = jobId;
    else if (m_active == jobId)
        m_active = 0;
    if (m_question == jobId && !jobs::is_working(status))
        m_question = 0;
    if (m_watch) {
        if (const std::optional<jobs::FileJob> job = copy_of(jobId))
            m_watch->job_ended(*job, status);
    }
    // A start was saved on the worker's thread already (see launch); every
    // other change is saved here and may trail behind.
    if (!jobs::is_working(status))
        saveQueue();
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
        if (m_worker)
            m_worker->answer_decision(false);
        return;
    }
    m_question = jobId;
    emit decisionNeeded(jobId, question);
}

void RunSession::onWorkerAllDone(qint64 saved, int done, int skipped, int errored)
{
    m_totals.saved += saved;
    m_totals.done += done;
    m_totals.skipped += skipped;
    m_totals.errored += errored;
}

void RunSession::onWorkerFinished()
{
    if (!m_worker)
        return;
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
    m_paused = false;
    saveQueue();
    emit runFinished(m_totals.saved, m_totals.done, m_totals.skipped, m_totals.errored, m_stop);
}

// ------------------------------------------------------------------ saved queue

bool RunSession::set_queue_file(const QString &path)
{
    // The last write to the old file lands while its lock is still held.
    m_queueWriter.flush();
    m_queueLock.reset();
    m_queueFile.clear();
    if (path.isEmpty())
        return true;
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto lock = std::make_unique<QLockFile>(path + QStringLiteral(".lock"));
    // A live owner keeps its lock however long it runs; a dead one loses it.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return false;
    m_queueLock = std::move(lock);
    m_queueFile = path;
    return true;
}

QList<qint64> RunSession::restore(const SavedQueue &queue)
{
    // The queue keeps the settings it was saved with until a run starts.
    if (!m_worker)
        m_request = RunRequest{queue.settings, queue.test_mode};
    QStringList paths;
    QHash<QString, SavedJob> saved;
    for (const SavedJob &job : queue.unfinished()) {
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
            const SavedJob &from = saved[path];
            auto job = std::make_shared<jobs::FileJob>(path);
            job->original_size = QFileInfo(path).size();
            job->from_watch = from.from_watch;
            job->watch_root = from.watch_root;
            job->output_dir_override = from.output_dir_override;
            m_jobs.append(job);
            made.append(job);
            added.append(job->id);
        }
    }
    m_model.append(made);
    trackNew(added);
    saveQueue();
    if (!added.isEmpty())
        emit jobsAdded(added);
    return added;
}

void RunSession::saveQueue()
{
    postQueue(m_queueFile, m_request);
}

void RunSession::postQueue(const QString &file, const RunRequest &request)
{
    if (file.isEmpty())
        return;
    // Only the snapshot is taken here; the JSON and the disk are the
    // writer's, so a list of thousands of files changing at every status
    // costs the caller next to nothing.
    SavedQueue queue;
    queue.settings = request.settings;
    queue.test_mode = request.test_mode;
    {
        QMutexLocker locker(&m_lock);
        queue.jobs.reserve(m_jobs.size());
        for (const JobPtr &job : std::as_const(m_jobs))
            queue.jobs.append(SavedJob{job->path, job->status, job->message.english(), job->output_path,
                                       job->from_watch, job->watch_root, job->output_dir_override});
    }
    m_queueWriter.post(file, [queue = std::move(queue)]() -> std::optional<QByteArray> {
        // Nothing left to do: nothing to restore either.
        if (queue.unfinished().isEmpty())
            return std::nullopt;
        return queue_to_json(queue);
    });
}

} // namespace duvudado::run
