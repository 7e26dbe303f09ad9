/*
 * Runs the ffmpeg steps of measuring a source: it picks sample windows, optionally moving one
 * toward the busiest scene that a parallel luma-difference scan finds, then cuts lossless FFV1
 * reference clips, encodes probes, scores them with SSIM or libvmaf, and estimates audio and
 * container bytes for a size projection. Each step builds its arguments in a separate function and
 * runs them through tools::run with a timeout, logging the command and stderr through the optional
 * log. Failures surface as Failure carrying the tail of ffmpeg's output; only the complexity scan
 * turns them into a zero score. The one shared state is the process-wide answer of the libvmaf 4K
 * model check, guarded by a mutex.
 */
#include "duvudado/engine/analysis/samples.h"

#include "duvudado/engine/errors.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/score_windows.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

namespace duvudado::analysis {

namespace {

// Fixed three-decimal seconds for ffmpeg's -ss and -t, e.g. 12.5 becomes 12.500.
QString f3(double v) { return QString::number(v, 'f', 3); }
QString f6(double v) { return QString::number(v, 'f', 6); }

// A height counts only when present and positive: zero or a negative value means no limit, as
// absent does.
bool given(const std::optional<int> &height) { return height && *height > 0; }

// Prepends the ffmpeg executable, so the argument builders stay free of the program path.
QStringList with_ffmpeg(const QStringList &args)
{
    QStringList cmd{tools::ffmpeg_path()};
    cmd += args;
    return cmd;
}

// Run options with only a timeout set, in seconds.
tools::RunOptions limit(double seconds)
{
    tools::RunOptions options;
    options.timeout_s = seconds;
    return options;
}

// A Failure gives its own message; any other exception gives its what() text decoded as UTF-8.
QString failure_text(const std::exception &e)
{
    if (const auto *f = dynamic_cast<const Failure *>(&e))
        return f->message();
    return QString::fromUtf8(e.what());
}

// The 4K model answer: unknown until first needed, then fixed for the process.
QMutex g_vmaf4k_lock;
// Read and written only under g_vmaf4k_lock; empty means the check has not run since start or
// since the last _forget_vmaf_4k_model.
std::optional<bool> g_vmaf4k;

const QString VMAF_4K_WARNING = QStringLiteral(
    "technical warning: libvmaf 4K model (vmaf_4k_v0.6.1) is not available on this build "
    "\u2014 falling back to the default VMAF model for all comparisons (scores on >1440p "
    "content may run a little optimistic).");

} // namespace

// ------------------------------------------------------------------ helpers

QString _decode(const QByteArray &bytes) { return QString::fromUtf8(bytes); }

// Counts characters back from the end, stepping over a surrogate pair as one, so the cut never
// splits a pair; e.g. n = 2 on abc gives bc, and an n above the length gives the whole text.
QString _tail_chars(const QString &text, int n)
{
    if (n <= 0)
        return QString();
    qsizetype pos = text.size();
    int count = 0;
    while (pos > 0 && count < n) {
        --pos;
        // A surrogate pair is one character.
        if (pos > 0 && text.at(pos).isLowSurrogate() && text.at(pos - 1).isHighSurrogate())
            --pos;
        ++count;
    }
    return text.mid(pos);
}

// Splits on every Unicode line break, with CRLF as a single break; e.g. a\r\nb\n gives a and b,
// while a\n\n keeps one empty line after a.
QStringList _split_lines(const QString &text)
{
    static const QRegularExpression breaks(
        QStringLiteral("\r\n|[\n\r\v\f\x1c\x1d\x1e\u0085\u2028\u2029]"));
    QStringList lines = text.split(breaks);
    // A trailing line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Logs the command joined with spaces, then each line of ffmpeg's trimmed stderr; with no log
// function nothing happens, and blank stderr adds no lines.
void _log_ff(const LogFn &log, const QStringList &command, const tools::RunResult &result)
{
    if (!log)
        return;
    log(QStringLiteral("$ ") + command.join(QLatin1Char(' ')));
    const QString err = _decode(result.err).trimmed();
    if (err.isEmpty())
        return;
    for (const QString &line : _split_lines(err))
        log(line);
}

// Runs every task on a local pool, then rethrows the stored exception of the lowest-index failed
// task, which need not be the first one thrown.
void run_parallel(const QList<std::function<void()>> &tasks, int max_threads)
{
    if (tasks.isEmpty())
        return;
    // One slot per task, so threads write different elements without a lock.
    std::vector<std::exception_ptr> errors(size_t(tasks.size()));
    std::atomic<bool> failed{false};
    {
        // The job's stop and pause reach the children the pool's threads start.
        tools::ChildControl *const control = tools::current_child_control();
        QThreadPool pool;
        // At least one thread and never more threads than tasks.
        pool.setMaxThreadCount(std::clamp(max_threads, 1, int(tasks.size())));
        for (qsizetype i = 0; i < tasks.size(); ++i) {
            // Capturing locals by reference holds because waitForDone returns before they leave
            // scope.
            pool.start([&tasks, &errors, &failed, i, control] {
                const tools::ScopedChildControl scope(control);
                // Once any task has failed, tasks not yet started return at once; those already
                // running finish.
                if (failed.load())
                    return;
                try {
                    tasks.at(i)();
                } catch (...) {
                    errors[size_t(i)] = std::current_exception();
                    failed.store(true);
                }
            });
        }
        // The pool is destroyed at the closing brace, so the rethrow below runs with no worker
        // still touching errors.
        pool.waitForDone();
    }
    for (const std::exception_ptr &e : errors) {
        if (e)
            std::rethrow_exception(e);
    }
}

// ----------------------------------------------------------- sample windows

SampleSet _sample_points(double duration)
{
    // Sources up to 12 s get one window from the start, at most twice SAMPLE_SECONDS long and
    // never longer than the source; longer sources get four, five or seven windows at fixed
    // fractions chosen by length.
    const double d = duration;
    if (d <= 12.0)
        return {SampleWindow{0.0, std::min(d, 2.0 * SAMPLE_SECONDS)}};
    QList<double> fractions;
    if (d <= 60.0)
        fractions = {0.12, 0.38, 0.62, 0.85};
    else if (d <= 300.0)
        fractions = {0.08, 0.28, 0.46, 0.64, 0.85};
    else
        fractions = {0.06, 0.20, 0.36, 0.52, 0.68, 0.84, 0.94};
    SampleSet windows;
    for (const double f : fractions)
        windows.append(SampleWindow{d * f, SAMPLE_SECONDS});
    return windows;
}

// --------------------------------------------------------- complexity scan

QStringList _complexity_scan_args(const QString &source, double start, double length)
{
    // -ss before -i seeks the input. The filter scales to COMPLEXITY_SCAN_HEIGHT, takes each
    // frame's difference from the previous one with tblend, and prints its signalstats luma
    // average to stderr; the output goes to the null muxer. A negative start is clamped to zero.
    return {QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"),
            QStringLiteral("info"),
            QStringLiteral("-ss"),
            f3(std::max(0.0, start)),
            QStringLiteral("-i"),
            source,
            QStringLiteral("-t"),
            f3(length),
            QStringLiteral("-vf"),
            QStringLiteral("scale=-2:%1,tblend=all_mode=difference,signalstats,metadata=print")
                .arg(COMPLEXITY_SCAN_HEIGHT),
            QStringLiteral("-an"),
            QStringLiteral("-f"),
            QStringLiteral("null"),
            QStringLiteral("-")};
}

// Mean of every parsable YAVG value, that is, the average frame-to-frame luma difference; e.g.
// values 2.0 and 4.0 give 3.0, and no values give 0.0.
double _parse_complexity(const QByteArray &err)
{
    static const QRegularExpression yavg(QStringLiteral("signalstats\\.YAVG=([0-9.]+)"));
    const QString text = _decode(err);
    double sum = 0.0;
    int count = 0;
    auto it = yavg.globalMatch(text);
    while (it.hasNext()) {
        bool ok = false;
        const double v = it.next().captured(1).toDouble(&ok);
        if (ok) {
            sum += v;
            ++count;
        }
    }
    return count > 0 ? sum / count : 0.0;
}

double _scene_complexity_score(const probe::MediaInfo &media, double start, double length,
                               const LogFn &log)
{
    // Any failure but cancellation becomes a logged 0.0, which can never win the choice, so the
    // scan cannot fail the job.
    try {
        const tools::RunResult r =
            tools::run(with_ffmpeg(_complexity_scan_args(media.path, start, length)),
                       limit(COMPLEXITY_SCAN_TIMEOUT_S));
        return _parse_complexity(r.err);
    } catch (const CancelledFailure &) {
        throw;
    } catch (const std::exception &e) {
        if (log)
            log(QStringLiteral("complexity scan probe failed (ignored): ") + failure_text(e));
    } catch (...) {
        if (log)
            log(QStringLiteral("complexity scan probe failed (ignored): unknown error"));
    }
    return 0.0;
}

namespace {

// Whether a base window already holds a scene starting at `start`: the scan
// then leaves the windows as they are.
bool already_sampled(const SampleSet &base, double start, double scan_window)
{
    // True when some base window starts within its own length, or within the scan window if that
    // is longer, of `start`; e.g. a 10 s window at 40 s covers starts from 30 to 50 s when the
    // scan window is shorter.
    return std::any_of(base.cbegin(), base.cend(), [&](const SampleWindow &win) {
        return std::fabs(win.start - start) <= std::max(win.length, scan_window);
    });
}

} // namespace

SampleSet _complexity_candidates(double duration, const SampleSet &base)
{
    const double d = duration;
    // No scan for sources of 12 s or less, for a NaN duration, or for fewer than two base windows.
    if (!(d > 12.0) || base.size() <= 1)
        return {};
    // Scan windows are COMPLEXITY_SCAN_WINDOW_S long, but at most a quarter of the source.
    const double w = std::min(COMPLEXITY_SCAN_WINDOW_S, d / 4.0);
    SampleSet candidates;
    bool can_move = false;
    for (int i = 0; i < COMPLEXITY_SCAN_CANDIDATES; ++i) {
        // Candidate i sits at the middle of the i-th of COMPLEXITY_SCAN_CANDIDATES equal slices;
        // e.g. four slices of a 100 s source would give starts at 12.5, 37.5, 62.5 and 87.5 s.
        candidates.append(SampleWindow{d * (i + 0.5) / COMPLEXITY_SCAN_CANDIDATES, w});
        can_move = can_move || !already_sampled(base, candidates.last().start, w);
    }
    // Windows that leave no candidate unsampled (a short source, where they
    // nearly tile it) would stay whatever the scan found: nothing to decode.
    if (!can_move)
        return {};
    return candidates;
}

SampleSet _complexity_biased_points(const probe::MediaInfo &media, const SampleSet &base,
                                    const LogFn &log)
{
    // Each window is decoded on its own, so two run at once: the scores, and
    // with them the choice, are the same as one after another.
    const SampleSet candidates = _complexity_candidates(media.duration, base);
    // Each task writes only its own slot, so the vector needs no lock.
    std::vector<double> scores(size_t(candidates.size()), 0.0);
    QList<std::function<void()>> tasks;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        // References to locals stay valid because run_parallel waits for every task before it
        // returns.
        tasks << [&media, &log, &scores, &candidates, i] {
            const SampleWindow &c = candidates.at(i);
            scores[size_t(i)] = _scene_complexity_score(media, c.start, c.length, log);
        };
    }
    // A cancel in any scan propagates from here and ends the choice.
    run_parallel(tasks, COMPLEXITY_SCAN_PARALLEL);
    // The choice asks for every candidate once, in order of start.
    size_t next = 0;
    // The scorer ignores its arguments and hands back the precomputed scores in order. This works
    // only because _complexity_biased_points_by rebuilds the same candidates from the same
    // duration and base and calls the scorer once per candidate, in that order. With no
    // candidates, no scan runs and the scorer is never called.
    return _complexity_biased_points_by(
        media.duration, base, [&scores, &next](double, double) { return scores.at(next++); },
        log);
}

SampleSet _complexity_biased_points_by(double duration, const SampleSet &base,
                                       const WindowScorer &scorer, const LogFn &log)
{
    const SampleSet candidates = _complexity_candidates(duration, base);
    if (candidates.isEmpty())
        return base;
    const double w = candidates.first().length;
    // Every candidate is scored, in order and without a deadline, so the choice
    // depends on the file alone and is the same on every machine and run.
    double best_start = 0.0;
    double best_score = 0.0;
    bool have_best = false;
    // Strictly greater keeps the earliest of equal scores, so ties resolve the same way on every
    // run.
    for (const SampleWindow &c : candidates) {
        const double score = scorer(c.start, c.length);
        if (!have_best || score > best_score) {
            best_start = c.start;
            best_score = score;
            have_best = true;
        }
    }
    // A best score of zero or less, as when every scan failed or the footage does not change,
    // leaves the windows alone.
    if (best_score <= 0.0)
        return base;

    if (already_sampled(base, best_start, w)) {
        if (log)
            log(QStringLiteral("complexity scan: hardest scene @ %1s is already sampled -- no change")
                    .arg(QString::number(best_start, 'f', 1)));
        return base;
    }

    // The base window whose start lies nearest the hardest scene gives way to it and keeps its own
    // length; on equal distance the earlier index wins.
    qsizetype nearest = 0;
    for (qsizetype i = 1; i < base.size(); ++i) {
        if (std::fabs(base.at(i).start - best_start) < std::fabs(base.at(nearest).start - best_start))
            nearest = i;
    }
    SampleSet windows = base;
    const double old_start = windows[nearest].start;
    windows[nearest].start = best_start;
    // Moving a start can break the order of starts, so the set is re-sorted to keep it in start
    // order.
    std::stable_sort(windows.begin(), windows.end(),
                     [](const SampleWindow &a, const SampleWindow &b) { return a.start < b.start; });
    if (log)
        log(QStringLiteral("complexity scan: hardest scene @ %1s (score %2) added to the sample set, "
                           "replacing the window @ %3s so the toughest scene drives the quality choice")
                .arg(QString::number(best_start, 'f', 1), QString::number(best_score, 'f', 2),
                     QString::number(old_start, 'f', 1)));
    return windows;
}

// ------------------------------------------------------- reference clips

QStringList _extract_sample_args(const QString &source, double start, double length,
                                 const QString &pix_fmt, const QString &out_path,
                                 std::optional<int> max_height,
                                 const std::optional<QString> &src_pix_fmt,
                                 std::optional<double> src_fps, bool force_cfr,
                                 const std::optional<probe::EncodePlan> &plan, int slices)
{
    // Above SVTAV1_MAX_FPS the clip is retimed: timestamps are stretched by source fps over
    // RETIME_TARGET_FPS and the output rate is set to the target, so each frame is kept and plays
    // slower; e.g. a source at four times the target rate gets setpts=4.000000*PTS.
    const bool retime = src_fps && *src_fps > probe::SVTAV1_MAX_FPS;
    QStringList chain;
    if (retime)
        chain << QStringLiteral("setpts=%1*PTS").arg(f6(*src_fps / probe::RETIME_TARGET_FPS));
    // The plan's cap filter, when it has one, takes precedence over max_height. Any retime runs
    // first in the chain, and a height cap never upscales because min() keeps a shorter frame as
    // it is.
    if (plan && plan->cap_vf)
        chain << *plan->cap_vf;
    else if (given(max_height))
        chain << QStringLiteral("scale=-2:min(%1\\,ih):flags=bicubic").arg(*max_height);

    QStringList args{QStringLiteral("-y"), QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"),
                     QStringLiteral("info")};
    // A window at the very start is read from the start, as the whole-file
    // encode reads it. Asking to seek there can fail on some AVI files (Xvid
    // with packed B-frames), and ffmpeg then goes on from past the first key
    // frame: the clip decodes into garbage that scores and sizes nothing
    // like the real encode.
    if (start > 0.0)
        args << QStringLiteral("-ss") << f3(start);
    // -t before -i limits the read to `length` seconds of input; only the first video stream is
    // mapped, and audio, subtitles and data are dropped.
    args << QStringLiteral("-t") << f3(length) << QStringLiteral("-i") << source
         << QStringLiteral("-an") << QStringLiteral("-sn") << QStringLiteral("-dn")
         << QStringLiteral("-map") << QStringLiteral("0:v:0");
    if (!chain.isEmpty())
        args << QStringLiteral("-vf") << chain.join(QLatin1Char(','));
    if (retime)
        args << QStringLiteral("-r") << f6(probe::RETIME_TARGET_FPS);
    // A constant-rate output makes ffmpeg duplicate or drop frames to fit a regular grid.
    if (force_cfr)
        args << QStringLiteral("-fps_mode") << QStringLiteral("cfr");
    // An empty source format counts as unknown, like an absent one.
    const QString ref_pix = src_pix_fmt && !src_pix_fmt->isEmpty() ? *src_pix_fmt : pix_fmt;
    // Every clip is decoded again by each probe's encode and each score: the
    // Golomb coder decodes in well under half the time of the range coder
    // (2.8 against 7.5 CPU s for 12 s at 720 lines) for files about as big,
    // and the frames are the same either way.
    args << QStringLiteral("-c:v") << QStringLiteral("ffv1") << QStringLiteral("-level")
         << QStringLiteral("3") << QStringLiteral("-coder") << QStringLiteral("0")
         << QStringLiteral("-context") << QStringLiteral("0") << QStringLiteral("-g")
         << QStringLiteral("1") << QStringLiteral("-slices") << QString::number(slices)
         << QStringLiteral("-slicecrc") << QStringLiteral("1") << QStringLiteral("-pix_fmt")
         << ref_pix << out_path;
    return args;
}

void _extract_sample(const QString &source, double start, double length, const QString &pix_fmt,
                     const QString &out_path, const LogFn &log, std::optional<int> max_height,
                     const std::optional<QString> &src_pix_fmt, std::optional<double> src_fps,
                     bool force_cfr, const std::optional<probe::EncodePlan> &plan)
{
    // Each attempt rebuilds the arguments with the given slice count and logs its command and
    // stderr.
    const auto cut = [&](int slices) {
        const QStringList cmd = with_ffmpeg(_extract_sample_args(source, start, length, pix_fmt, out_path,
                                                                 max_height, src_pix_fmt, src_fps,
                                                                 force_cfr, plan, slices));
        const tools::RunResult r = tools::run(cmd, limit(EXTRACT_TIMEOUT_S));
        _log_ff(log, cmd, r);
        return r;
    };
    tools::RunResult r = cut(REFERENCE_SLICES);
    // Retries with each smaller slice count in turn, but only while ffmpeg rejects the slice count
    // requested; success or any other error stops the loop, and the last attempt's result decides.
    for (const int fewer : REFERENCE_SLICES_FALLBACK) {
        if (r.exit_code == 0 || !_decode(r.err).contains(QLatin1String("of slices requested")))
            break;
        r = cut(fewer);
    }
    // A zero exit without the output file still counts as a failure; the message carries at most
    // the last 400 characters of stderr.
    if (r.exit_code != 0 || !QFileInfo::exists(out_path))
        throw Failure(QStringLiteral("Sample extraction failed: ") + _tail_chars(_decode(r.err), 400));
}

// ----------------------------------------------------------- probe encodes

QStringList _encode_probe_args(const QString &clip_path, const codecs::EncoderSpec &spec, int p,
                               bool ten_bit, const QString &out_path,
                               std::optional<int> scale_height, std::optional<int> maxrate_kbps)
{
    // Shaped like _reference_encode_args, but with PROBE_EFFORT, no grain flag and no evening of
    // odd sizes; the height cap never upscales.
    QStringList args{QStringLiteral("-y"),       QStringLiteral("-hide_banner"),
                     QStringLiteral("-loglevel"), QStringLiteral("info"),
                     QStringLiteral("-i"),       clip_path,
                     QStringLiteral("-an")};
    if (given(scale_height))
        args << QStringLiteral("-vf") << QStringLiteral("scale=-2:min(%1\\,ih)").arg(*scale_height);
    args << spec.video_args(p, PROBE_EFFORT, ten_bit, maxrate_kbps);
    args << out_path;
    return args;
}

qint64 _encode_probe(const QString &clip_path, const codecs::EncoderSpec &spec, int p,
                     jobs::Effort effort, bool ten_bit, const QString &out_path,
                     std::optional<int> scale_height, std::optional<int> maxrate_kbps,
                     const LogFn &log)
{
    Q_UNUSED(effort);
    const QStringList cmd = with_ffmpeg(
        _encode_probe_args(clip_path, spec, p, ten_bit, out_path, scale_height, maxrate_kbps));
    const tools::RunResult r = tools::run(cmd, limit(ENCODE_PROBE_TIMEOUT_S));
    _log_ff(log, cmd, r);
    // Returns the probe's file size in bytes; a zero exit without the file throws, as a non-zero
    // exit does.
    const QFileInfo out(out_path);
    if (r.exit_code != 0 || !out.exists())
        throw Failure(QStringLiteral("Probe encode failed: ") + _tail_chars(_decode(r.err), 400));
    return out.size();
}

// ------------------------------------------------------------------- scoring

QStringList _vmaf_4k_check_args()
{
    // Scores a tiny synthetic black clip against itself with the 4K model, printing errors only; a
    // zero exit means this libvmaf can load the model.
    const QString color = QStringLiteral("color=black:s=64x64:d=0.2:r=5");
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-f"),           QStringLiteral("lavfi"),     QStringLiteral("-i"),
            color,                          QStringLiteral("-f"),        QStringLiteral("lavfi"),
            QStringLiteral("-i"),           color,                       QStringLiteral("-lavfi"),
            QStringLiteral("libvmaf=model=") + VMAF_MODEL_4K,
            QStringLiteral("-f"),           QStringLiteral("null"),      QStringLiteral("-")};
}

bool _probe_vmaf_4k_model(const LogFn &log)
{
    bool available = false;
    {
        // Held across the check so that threads asking meanwhile wait for the
        // one answer instead of running the check again.
        const QMutexLocker locker(&g_vmaf4k_lock);
        // A cached answer returns at once and logs no warning, so the warning appears once per
        // check.
        if (g_vmaf4k)
            return *g_vmaf4k;
        // Remembered for the process: never cut short by one job's stop.
        const tools::ScopedChildControl unsupervised(nullptr);
        // Any exception counts as the model being absent, and that answer is cached like a real
        // one.
        try {
            const tools::RunResult r =
                tools::run(with_ffmpeg(_vmaf_4k_check_args()), limit(VMAF_4K_CHECK_TIMEOUT_S));
            available = r.exit_code == 0;
        } catch (...) {
            available = false;
        }
        g_vmaf4k = available;
    }
    // Logged after the lock is released, so waiting threads are not held up by the log.
    if (!available && log)
        log(VMAF_4K_WARNING);
    return available;
}

// Clears the cached answer, so the next 4K scoring runs the check again.
void _forget_vmaf_4k_model()
{
    const QMutexLocker locker(&g_vmaf4k_lock);
    g_vmaf4k.reset();
}

int _vmaf_threads()
{
    // Hardware threads clamped to 1..16, with 4 when the count is unknown; e.g. 32 threads gives
    // 16.
    const unsigned n = std::thread::hardware_concurrency();
    return std::clamp(n == 0 ? 4 : int(n), 1, 16);
}

QString _metric_filter(bool use_vmaf, bool fast, std::optional<int> compare_height,
                       const LogFn &log)
{
    // SSIM needs no options. VMAF gets a thread count, harmonic-mean pooling, the 4K model when
    // the compared height reaches VMAF_4K_HEIGHT_THRESHOLD and the model loads, and frame
    // subsampling in fast mode, all joined with colons.
    if (!use_vmaf)
        return QStringLiteral("ssim");
    QStringList options{QStringLiteral("n_threads=%1").arg(_vmaf_threads()),
                        QStringLiteral("pool=harmonic_mean")};
    // The model check costs a run of ffmpeg, so it is asked only when the
    // height would use its answer.
    if (given(compare_height) && *compare_height >= VMAF_4K_HEIGHT_THRESHOLD
        && _probe_vmaf_4k_model(log))
        options << QStringLiteral("model=") + VMAF_MODEL_4K;
    if (fast)
        options << QStringLiteral("n_subsample=%1").arg(VMAF_SUBSAMPLE_FAST);
    return QStringLiteral("libvmaf=") + options.join(QLatin1Char(':'));
}

QString _pairing_filter(const FramePairing &pairing)
{
    // Frame N of either input lands at N/25 s: the metric meets frame N of
    // the encode with frame N of the reference, whatever grid each container
    // rounded its timestamps to.
    if (pairing.by_order)
        return QStringLiteral("settb=1/25,setpts=N");
    // Without a usable grid rate, both streams are only rebased to start at zero, so frames pair
    // by their raw timestamps.
    if (frame_count::rate_value(pairing.grid_rate) <= 0.0)
        return QStringLiteral("settb=AVTB,setpts=PTS-STARTPTS");
    // Each frame snaps to the nearest slot of the output's grid, so a 1 ms
    // rounding difference between the containers cannot move it to a
    // neighbour's slot.
    const QString r = QLatin1Char('(') + pairing.grid_rate + QLatin1Char(')');
    // Rounds each rebased time to a whole slot of the grid rate; e.g. at 24 a frame at 0.0420 s
    // becomes round(1.008)/24, exactly slot 1. The rate is parenthesised so a rate written as a
    // fraction is evaluated whole.
    return QStringLiteral("settb=AVTB,setpts=round((PTS-STARTPTS)*TB*%1)/(%1*TB)").arg(r);
}

FramePairing _choose_pairing(const std::optional<qint64> &encode_frames,
                             const std::optional<qint64> &ref_frames, const QString &encode_rate,
                             const LogFn &log)
{
    // Equal positive packet counts on both sides keep the default pairing; anything else,
    // including an unknown count, falls back to the encode's timestamp grid and logs why.
    if (encode_frames && ref_frames && *encode_frames == *ref_frames && *encode_frames > 0)
        return {};
    if (log) {
        const auto text = [](const std::optional<qint64> &n) {
            return n ? QString::number(*n) : QStringLiteral("unknown");
        };
        log(QStringLiteral("scoring: frame counts differ (encode %1, reference %2) -- pairing "
                           "frames by timestamps on the output's frame grid (%3)")
                .arg(text(encode_frames), text(ref_frames),
                     encode_rate.isEmpty() ? QStringLiteral("unknown rate") : encode_rate));
    }
    return FramePairing{false, encode_rate};
}

QString _score_filter_graph(const QString &metric, std::optional<int> score_height,
                            const FramePairing &pairing)
{
    // Both inputs get the same pairing filter and a yuv420p conversion; input 0 is the encode and
    // input 1 the reference.
    const QString pts = _pairing_filter(pairing);
    const QString inputs = QStringLiteral("[0:v]%1,format=yuv420p[d0];[1:v]%1,format=yuv420p[r0];").arg(pts);
    // scale2ref scales the encode to the reference's size before the metric; with a score height,
    // both are then scaled down to it, never up.
    if (!given(score_height))
        return inputs + QStringLiteral("[d0][r0]scale2ref=flags=bicubic[d1][r];[d1][r]") + metric;
    const QString h = QString::number(*score_height);
    return inputs
           + QStringLiteral("[d0][r0]scale2ref=flags=bicubic[d1][r0b];"
                            "[d1]scale=-2:min(%1\\,ih):flags=bicubic[d2];"
                            "[r0b]scale=-2:min(%1\\,ih):flags=bicubic[r1];[d2][r1]")
                 .arg(h)
           + metric;
}

QStringList _score_args(const QString &encode_path, const QString &ref_path, const QString &graph)
{
    return {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("info"),
            QStringLiteral("-i"),           encode_path,                 QStringLiteral("-i"),
            ref_path,                       QStringLiteral("-filter_complex"), graph,
            QStringLiteral("-an"),          QStringLiteral("-f"),        QStringLiteral("null"),
            QStringLiteral("-")};
}

std::optional<double> _parse_score(const QByteArray &err, bool use_vmaf)
{
    static const QRegularExpression vmaf(QStringLiteral("VMAF score:\\s*([0-9.]+)"));
    static const QRegularExpression ssim(QStringLiteral("All:\\s*([0-9.]+)"));
    // Takes the first match in stderr, either libvmaf's VMAF score line or SSIM's All total; no
    // match or an unparsable number gives no score.
    const QRegularExpressionMatch m = (use_vmaf ? vmaf : ssim).match(_decode(err));
    if (!m.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = m.captured(1).toDouble(&ok);
    if (!ok)
        return std::nullopt;
    return v;
}

double _score(const QString &ref_path, const QString &encode_path, bool use_vmaf,
              const LogFn &log, bool fast, std::optional<int> score_height,
              std::optional<int> ref_height,
              const std::optional<frame_count::VideoCount> &ref_count, const QString &frame_log)
{
    // The score height when given, otherwise the reference height, decides whether the 4K model is
    // tried.
    const std::optional<int> compare_height = given(score_height) ? score_height : ref_height;
    const QString metric = _metric_filter(use_vmaf, fast, compare_height, log);
    // Counting reads the packets only; it costs little next to the decode
    // that scoring does anyway.
    const std::optional<frame_count::VideoCount> enc = frame_count::count_video(encode_path);
    // A count taken at the cut is reused; otherwise the reference is counted here.
    const std::optional<frame_count::VideoCount> ref =
        ref_count ? ref_count : frame_count::count_video(ref_path);
    // Packet counts stand in for frame counts when choosing the pairing.
    const FramePairing pairing =
        _choose_pairing(enc ? std::optional<qint64>(enc->packets) : std::nullopt,
                        ref ? std::optional<qint64>(ref->packets) : std::nullopt,
                        enc ? enc->rate : QString(), log);
    const QStringList cmd = with_ffmpeg(
        _score_args(encode_path, ref_path,
                    _score_filter_graph(score_windows::with_frame_log(metric, use_vmaf, frame_log),
                                        score_height, pairing)));
    const tools::RunResult r = tools::run(cmd, limit(SCORE_TIMEOUT_S));
    // Logged before parsing, so a failed score still leaves ffmpeg's output in the log.
    _log_ff(log, cmd, r);
    // ffmpeg may print the score and still exit non-zero (a stream ending
    // early); the score it printed is the measurement.
    if (const auto score = _parse_score(r.err, use_vmaf))
        return *score;

    // The detail is the last non-blank stderr line that is not a progress line, or no score
    // produced when there is none.
    QString detail = QStringLiteral("no score produced");
    const QStringList lines = _split_lines(_decode(r.err));
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty() && !line.startsWith(QLatin1String("frame="))) {
            detail = line;
            break;
        }
    }
    throw Failure(QStringLiteral("Quality scoring failed (%1): %2").arg(metric, detail));
}

// --------------------------------------------------------------------- audio

namespace {

// Seconds a track lasts in the output: its own length where it is known and
// shorter than the video (a track never outlasts the video's length here).
double track_seconds(const probe::AudioTrack &track, double video_seconds)
{
    return track.duration > 0.0 ? std::min(track.duration, video_seconds) : video_seconds;
}

qint64 at_kbps(int kbps, double seconds)
{
    // Bytes for `kbps` kilobits per second over `seconds`, with negative time counted as zero;
    // e.g. 128 kbps for 10 s gives 160000 bytes.
    return qint64(double(kbps) * 1000.0 / 8.0 * std::max(0.0, seconds));
}

} // namespace

qint64 _audio_estimate(const probe::MediaInfo &media)
{
    qint64 total = 0;
    for (const probe::AudioTrack &track : media.audio) {
        const double seconds = track_seconds(track, media.duration);
        // A known bitrate under 128000 bit/s is used as it is; an unknown or higher one counts as
        // 16000 bytes per second; e.g. 96000 bit/s over 60 s gives 720000 bytes.
        const double share = (track.bitrate > 0 && track.bitrate < 128000)
                                 ? double(track.bitrate) / 8.0 * seconds
                                 : 16000.0 * seconds;
        total += qint64(share);
    }
    return total;
}

qint64 _output_audio_estimate(const probe::MediaInfo &media, const audio::AudioRules &rules,
                              const audio::WrittenRates &written)
{
    const probe::EncodePlan plan = probe::build_encode_plan(media);
    qint64 total = 0;
    // Three cases: a retimed source, a WebM container, and per-track outputs that are either
    // copied or re-encoded.
    if (plan.retime) {
        // No audio is counted when the plan drops it or cannot slow it with atempo.
        if (plan.drop_audio || !plan.audio_atempo)
            return 0;
        // Slowed down with the video: every track re-encoded, and longer.
        const double stretch = media.fps > 0.0 && plan.out_fps > 0.0 ? media.fps / plan.out_fps : 1.0;
        for (const probe::AudioTrack &track : media.audio)
            total += at_kbps(audio::retimed_kbps(rules.bitrate_kbps),
                             track_seconds(track, media.duration) * stretch);
        return total;
    }
    // WebM output counts every track at the rules' bitrate.
    if (rules.container == QLatin1String("webm")) {
        for (const probe::AudioTrack &track : media.audio)
            total += at_kbps(rules.bitrate_kbps, track_seconds(track, media.duration));
        return total;
    }
    // Outputs are indexed by track, so track_outputs must give one entry per source track.
    const QList<audio::TrackOutput> outputs = audio::track_outputs(media, rules);
    for (qsizetype i = 0; i < media.audio.size(); ++i) {
        const probe::AudioTrack &track = media.audio.at(i);
        const double seconds = track_seconds(track, media.duration);
        const audio::TrackOutput &out = outputs.at(i);
        if (!out.copy) {
            // A re-encoded track uses the rate really written on the sample windows when one was
            // measured, else the planned rate.
            const std::optional<double> measured =
                audio::written_kbps(written, int(i), out.codec, out.kbps);
            total += measured ? qint64(*measured * 1000.0 / 8.0 * seconds) : at_kbps(out.kbps, seconds);
        } else if (track.bitrate > 0)
            total += qint64(double(track.bitrate) / 8.0 * seconds);
        else
            total += at_kbps(UNKNOWN_AUDIO_KBPS, seconds);
    }
    return total;
}

qint64 _container_overhead(const QString &container, double duration, double frames,
                           int audio_tracks)
{
    // MP4 framing for mp4, Matroska framing for every other container.
    const ContainerFraming &f =
        container == QLatin1String("mp4") ? FRAMING_MP4 : FRAMING_MATROSKA;
    const double seconds = std::max(0.0, duration);
    const double n = std::max(0.0, frames);
    const int tracks = std::max(0, audio_tracks);
    // A linear model: a base, per-frame and per-second video costs, and per-track audio costs by
    // seconds and by video frames. Negative inputs count as zero, and the sum is rounded up and
    // capped at SIZE_OVERHEAD_BYTES.
    const double bytes = f.base + f.per_video_frame * n + f.per_second * seconds
                         + tracks * (f.per_audio_second * seconds + f.per_video_frame_audio * n);
    return std::min<qint64>(SIZE_OVERHEAD_BYTES, qint64(std::ceil(bytes)));
}

qint64 _size_overhead(const probe::MediaInfo &media, const audio::AudioRules &rules,
                      const audio::WrittenRates &written)
{
    const QString &container = rules.container;
    const probe::EncodePlan plan = probe::build_encode_plan(media);
    // A retimed source keeps every frame and plays longer; without a known
    // rate the plan's output rate stands in.
    const double fps = media.fps > 0.0 ? media.fps : plan.out_fps;
    // E.g. 10 s at 240 fps is 2400 frames; retimed to a 60 fps output, they fill 40 s.
    const double frames = media.duration * fps;
    double seconds = media.duration;
    if (plan.retime && plan.out_fps > 0.0)
        seconds = frames / plan.out_fps;
    // A retimed source with dropped audio has no audio tracks to frame.
    const int tracks = plan.retime && plan.drop_audio ? 0 : int(media.audio.size());
    return _output_audio_estimate(media, rules, written)
           + _container_overhead(container, seconds, frames, tracks);
}

qint64 _projected_video(double sample_bytes, int clips, double seconds,
                        const probe::MediaInfo &media)
{
    // Zero, negative or NaN sample seconds give zero rather than a division by zero.
    if (!(seconds > 0.0))
        return 0;
    const double fps = media.fps > 0.0 ? media.fps : probe::build_encode_plan(media).out_fps;
    const ContainerFraming &f = FRAMING_MATROSKA;
    // Matroska framing of the sample clips themselves: a base per clip, plus per-frame and
    // per-second costs over the sampled seconds.
    const double framing = std::max(0, clips) * f.base
                           + (f.per_video_frame * fps + f.per_second) * seconds;
    const double video = std::max(0.0, sample_bytes - framing);
    // Strips that framing, clamps at zero and scales bytes per second to the full duration,
    // truncated; e.g. 5000000 bytes with 100000 of framing over 10 s of a 600 s source gives
    // 294000000.
    return qint64(std::trunc(video / seconds * media.duration));
}

} // namespace duvudado::analysis
