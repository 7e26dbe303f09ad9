/*
 * Estimates how long a batch of video files still needs. BatchEta keeps each file's amount of work
 * in pixel-seconds and the phase it is in. When a phase ends, its elapsed seconds and work are
 * added to running totals for analysis or encoding. The ratios of those totals are the
 * seconds-per-pixel-second rates that seconds_left multiplies by each unfinished file's remaining
 * work. status() turns a run's file statuses into calls of the phase methods, each of which
 * ignores an id that add() has not registered. WorkMeter probes files on a one-thread pool and
 * hands each file's pixel-seconds back through a queued signal.
 */
#include "duvudado/engine/batch_eta.h"

#include "duvudado/engine/probe.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>

namespace duvudado::batch_eta {

Clock steady_clock()
{
    // The static timer lives inside one lambda type, so it starts on the first reading of any
    // clock made here and is shared by all of them; their readings agree and begin near zero.
    return [] {
        static const QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed();
    };
}

double pixel_seconds(int width, int height, double duration)
{
    // A missing or invalid dimension or duration gives 0, which end_phase and the rate sums treat
    // as nothing to measure.
    if (width <= 0 || height <= 0 || duration <= 0.0)
        return 0.0;
    // For example, 1920 × 1080 for 10 s gives 20 736 000 pixel-seconds.
    return double(width) * double(height) * duration;
}

Message batch_time_text(double seconds)
{
    // NaN, infinity and negative values all read as less than a minute, as does anything under 60
    // s.
    if (!std::isfinite(seconds) || seconds < 60.0)
        return Message(QStringLiteral("All videos: less than a minute left"));
    // Rounded to the nearest minute, with halves going to the even one: 3570 s is 59.5 min, which
    // becomes 60, so the text reads "about 1 h 0 min".
    const qint64 minutes = static_cast<qint64>(std::nearbyint(seconds / 60.0));
    if (minutes < 60)
        return Message(QStringLiteral("All videos: about {n} min left"), {{"n", QString::number(minutes)}});
    return Message(QStringLiteral("All videos: about {h} h {min} min left"),
                   {{"h", QString::number(minutes / 60)}, {"min", QString::number(minutes % 60)}});
}

BatchEta::BatchEta(Clock clock) : m_clock(std::move(clock)) {}

void BatchEta::add(qint64 id, std::optional<double> work)
{
    // operator[] inserts the id if it is new, and resetting it to File{} makes a repeated add
    // start the file over as Waiting with its earlier progress dropped.
    File &file = m_files[id];
    file = File{};
    file.work = work;
}

void BatchEta::set_work(qint64 id, double work)
{
    const auto it = m_files.find(id);
    if (it != m_files.end())
        it->work = work;
}

void BatchEta::remove(qint64 id)
{
    m_files.remove(id);
}

void BatchEta::end_phase(File &file, qint64 now, bool completed)
{
    // Clamped at zero, so a reading earlier than phase_started_ms adds no negative time.
    const double seconds = double(std::max<qint64>(0, now - file.phase_started_ms)) / 1000.0;
    const double work = file.work.value_or(0.0);
    // A file of unknown or zero work adds neither seconds nor work, so it cannot skew the rates.
    if (work <= 0.0)
        return;
    // An analysis counts only when completed. An encode counts for the share it reached, so its
    // seconds pair with work × fraction: 40 s for half of 8e7 adds 40 s against 4e7.
    if (file.phase == Phase::Analysing && completed) {
        m_analysis_seconds += seconds;
        m_analysis_work += work;
    } else if (file.phase == Phase::Encoding && file.encode_fraction > 0.0) {
        // An encode that ended early (failed) still measured its pace on the
        // part it did.
        m_encode_seconds += seconds;
        m_encode_work += work * file.encode_fraction;
    }
}

void BatchEta::begin_analysis(qint64 id)
{
    const auto it = m_files.find(id);
    if (it == m_files.end())
        return;
    const qint64 now = m_clock();
    // No earlier phase is closed here; the file's clock simply restarts.
    it->phase = Phase::Analysing;
    it->phase_started_ms = now;
    it->encode_fraction = 0.0;
}

void BatchEta::begin_encode(qint64 id)
{
    const auto it = m_files.find(id);
    if (it == m_files.end())
        return;
    const qint64 now = m_clock();
    // The analysis is closed as completed at the same instant the encode's clock starts, so no
    // time falls between the two phases. A file that was Waiting adds nothing.
    end_phase(*it, now, true);
    it->phase = Phase::Encoding;
    it->phase_started_ms = now;
    it->encode_fraction = 0.0;
}

void BatchEta::encode_progress(qint64 id, double fraction)
{
    const auto it = m_files.find(id);
    // Progress for a file that is not encoding is dropped. The fraction is clamped to 0..1 so that
    // the divisions in encode_rate and seconds_left stay in range.
    if (it != m_files.end() && it->phase == Phase::Encoding)
        it->encode_fraction = std::clamp(fraction, 0.0, 1.0);
}

void BatchEta::finish(qint64 id, bool completed)
{
    const auto it = m_files.find(id);
    if (it == m_files.end())
        return;
    // A completed encode counts in full whatever progress it last reported, while a failed one
    // keeps the fraction it reached.
    if (it->phase == Phase::Encoding && completed)
        it->encode_fraction = 1.0;
    end_phase(*it, m_clock(), completed);
    it->phase = Phase::Finished;
}

void BatchEta::requeue(qint64 id)
{
    const auto it = m_files.find(id);
    if (it == m_files.end())
        return;
    // The phase's time is discarded rather than measured; phase_started_ms stays as it is until
    // the next begin call resets it.
    it->phase = Phase::Waiting;
    it->encode_fraction = 0.0;
}

void BatchEta::status(qint64 id, jobs::FileStatus status)
{
    using jobs::FileStatus;
    switch (status) {
    case FileStatus::ANALYZING: begin_analysis(id); break;
    case FileStatus::GLONCHING: begin_encode(id); break;
    // A skip after the analysis ran it to its end.
    case FileStatus::DONE:
    case FileStatus::SKIPPED: finish(id, true); break;
    case FileStatus::ERROR: finish(id, false); break;
    // A cancelled file leaves the estimate entirely: its work no longer counts as left, and its
    // time is never added to the rates.
    case FileStatus::CANCELLED: remove(id); break;
    case FileStatus::QUEUED: requeue(id); break;
    // READY changes nothing here.
    case FileStatus::READY: break;
    }
}

std::optional<double> BatchEta::analysis_rate() const
{
    // Until an analysis of known work has completed, there is no rate.
    if (m_analysis_work <= 0.0)
        return std::nullopt;
    return m_analysis_seconds / m_analysis_work;
}

std::optional<double> BatchEta::encode_rate() const
{
    double seconds = m_encode_seconds;
    double work = m_encode_work;
    // Before an encode has finished, the running one's own pace counts once
    // enough of it has passed.
    const qint64 now = m_clock();
    // A running encode past MIN_LIVE_FRACTION joins the totals with its elapsed seconds against
    // the share of its work that is done. For example, 30 s at 10 % of 6e7 adds 30 s and 6e6.
    for (const File &file : m_files) {
        if (file.phase == Phase::Encoding && file.encode_fraction >= MIN_LIVE_FRACTION &&
            file.work.value_or(0.0) > 0.0) {
            seconds += double(std::max<qint64>(0, now - file.phase_started_ms)) / 1000.0;
            work += *file.work * file.encode_fraction;
        }
    }
    if (work <= 0.0)
        return std::nullopt;
    return seconds / work;
}

std::optional<double> BatchEta::seconds_left() const
{
    const std::optional<double> analysis = analysis_rate();
    const std::optional<double> encode = encode_rate();
    const qint64 now = m_clock();
    double left = 0.0;
    bool any = false;
    for (const File &file : m_files) {
        if (file.phase == Phase::Finished)
            continue;
        // A single file of unknown work makes the whole estimate absent.
        if (!file.work)
            return std::nullopt;
        any = true;
        const double work = *file.work;
        const double elapsed = double(std::max<qint64>(0, now - file.phase_started_ms)) / 1000.0;
        switch (file.phase) {
        case Phase::Waiting:
            // A waiting file still needs both phases at their measured rates: 1e8 pixel-seconds at
            // 2e-7 and 5e-7 s each gives 20 + 50 = 70 s.
            if (!analysis || !encode)
                return std::nullopt;
            left += work * (*analysis + *encode);
            break;
        case Phase::Analysing:
            if (!analysis || !encode)
                return std::nullopt;
            // The analysis part shrinks by the time already spent and stops at zero once it runs
            // past its expected length.
            left += std::max(0.0, work * *analysis - elapsed) + work * *encode;
            break;
        case Phase::Encoding:
            // The live pace needs no measured encode rate. For example, 60 s spent at 25 % leaves
            // 60 × 0.75 / 0.25 = 180 s.
            if (file.encode_fraction >= MIN_LIVE_FRACTION) {
                // The running encode's own pace is the best guide to its rest.
                left += elapsed * (1.0 - file.encode_fraction) / file.encode_fraction;
            } else {
                // Before the live pace counts, the measured encode rate stands in, less the time
                // already spent.
                if (!encode)
                    return std::nullopt;
                left += std::max(0.0, work * *encode - elapsed);
            }
            break;
        case Phase::Finished:
            break;
        }
    }
    // When every file is finished, or there are no files, there is nothing to estimate.
    if (!any)
        return std::nullopt;
    return left;
}

WorkMeter::WorkMeter(QObject *parent) : QObject(parent)
{
    // A single thread, so probes run one file at a time.
    m_pool.setMaxThreadCount(1);
}

WorkMeter::~WorkMeter()
{
    // Tasks that have not started see the flag and return. clear() drops queued tasks, and
    // waitForDone() waits for a probe still running. The flag is reached through a shared pointer
    // that each task copied.
    m_stop->store(true);
    m_pool.clear();
    m_pool.waitForDone();
}

void WorkMeter::measure(qint64 id, const QString &path)
{
    (void)QtConcurrent::run(&m_pool, [this, id, path, stop = m_stop] {
        if (stop->load())
            return;
        double work = 0.0;
        try {
            const probe::MediaInfo info = probe::probe(path);
            work = pixel_seconds(info.width, info.height, info.duration);
        } catch (const std::exception &) {
            work = 0.0;
        }
        // The emit is queued onto this object's thread rather than made from the pool thread, so
        // receivers get it in the meter's thread.
        QMetaObject::invokeMethod(this, [this, id, work] { emit measured(id, work); },
                                  Qt::QueuedConnection);
    });
}

} // namespace duvudado::batch_eta
