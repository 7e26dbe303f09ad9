#pragma once

#include "duvudado/engine/jobs.h"
#include "duvudado/message.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

// The time a whole batch still needs, worked out from what this machine has
// measured on the files it finished: seconds of analysis and of encoding per
// pixel-second of video (width × height × duration). A file four times the
// pixels or twice the length is expected to take that much longer; nothing
// is assumed about the machine or the encoder before it has been seen at work.
namespace duvudado::batch_eta {

// Milliseconds on a clock that never goes back; tests pass their own.
using Clock = std::function<qint64()>;
Clock steady_clock();

// The share of an encode that must have passed before its own pace counts as
// a measurement: the first moments of an encode are no guide to the rest.
inline constexpr double MIN_LIVE_FRACTION = 0.02;

// A file's amount of video: pixels per frame times seconds.
double pixel_seconds(int width, int height, double duration);

// "All videos: about 1 h 5 min left" and friends.
Message batch_time_text(double seconds);

class BatchEta
{
public:
    explicit BatchEta(Clock clock = steady_clock());

    // A file of the batch and its amount of video (from its probe). Work of
    // a file not yet known keeps the estimate absent.
    void add(qint64 id, std::optional<double> pixel_seconds = std::nullopt);
    void set_work(qint64 id, double pixel_seconds);
    // The file left the batch (removed, or skipped without being worked on).
    void remove(qint64 id);

    void begin_analysis(qint64 id);
    void begin_encode(qint64 id);
    // The encode's own fraction done, 0..1.
    void encode_progress(qint64 id, double fraction);
    // The file is done, skipped or failed: the time it took is measured and it
    // no longer counts as work left. `completed`: its last phase ran to its
    // end (a skip after the analysis counts). An encode that did not complete
    // counts for the fraction it reached, an unfinished analysis not at all.
    void finish(qint64 id, bool completed = true);
    // The file goes back to the queue (a stop): the phase it was in is not
    // measured and all of its work is left.
    void requeue(qint64 id);
    // What a file's new status means for the above: the one reading of a run's
    // reports that every front end shares.
    void status(qint64 id, jobs::FileStatus status);

    // Seconds until the batch is done; absent until every kind of work still
    // ahead has a measured rate and every file's amount of video is known.
    std::optional<double> seconds_left() const;

    // The measured rates, seconds per pixel-second; absent before a measurement.
    std::optional<double> analysis_rate() const;
    std::optional<double> encode_rate() const;

private:
    enum class Phase { Waiting, Analysing, Encoding, Finished };
    struct File
    {
        std::optional<double> work;
        Phase phase = Phase::Waiting;
        qint64 phase_started_ms = 0;
        double encode_fraction = 0.0;
    };
    void end_phase(File &file, qint64 now, bool completed);

    Clock m_clock;
    QHash<qint64, File> m_files;
    double m_analysis_seconds = 0.0;
    double m_analysis_work = 0.0;
    double m_encode_seconds = 0.0;
    double m_encode_work = 0.0;
};

// Finds each queued file's amount of video with a probe, one file at a time
// on a thread of its own, and reports it by a signal on the meter's thread.
// A file that cannot be probed is reported as no work: the run will fail it
// quickly, and the estimate should not wait for it.
class WorkMeter final : public QObject
{
    Q_OBJECT
public:
    explicit WorkMeter(QObject *parent = nullptr);
    ~WorkMeter() override;
    Q_DISABLE_COPY_MOVE(WorkMeter)

    void measure(qint64 id, const QString &path);

signals:
    void measured(qint64 id, double pixel_seconds);

private:
    QThreadPool m_pool;
    std::shared_ptr<std::atomic_bool> m_stop = std::make_shared<std::atomic_bool>(false);
};

} // namespace duvudado::batch_eta
