/*
 * Runs two checks on the source that sit outside the ordinary measurements. The first looks for an
 * upscaled source: a low bits-per-pixel gate, then a lossless down-and-up round trip at each
 * candidate height, each scored against the clip. The second serves 4K-class sources. It picks the
 * busiest windows, cuts full-resolution references from them, encodes and scores each one with a
 * recipe, and lowers p until the worst window reaches the level's floor. The loops take their
 * scorer, detector, measurer and verifier as callbacks, so any step can be driven without real
 * encodes. References from _cut_native_references are the input to verify_4k_score, which
 * _true_4k_faithfulness calls through its verify callback.
 */
#include "duvudado/engine/analysis/source_checks.h"

#include "duvudado/engine/errors.h"
#include "duvudado/engine/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace duvudado::analysis {

namespace {

QString metric_name(bool use_vmaf)
{
    return use_vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
}

QString fixed(double v, int decimals)
{
    return QString::number(v, 'f', decimals);
}

// Only levels 8, 9 and 10 have floors, so any other level throws out_of_range; callers must keep
// to VERIFY_4K_LEVELS.
double floor_of(int level, double f10, double f9, double f8)
{
    switch (level) {
    case 10: return f10;
    case 9: return f9;
    case 8: return f8;
    default: break;
    }
    throw std::out_of_range("no true-4K floor for this level");
}

} // namespace

double VERIFY_4K_VMAF_FLOOR(int level)
{
    return floor_of(level, 96.0, 94.0, 91.0);
}

double VERIFY_4K_SSIM_FLOOR(int level)
{
    return floor_of(level, 0.988, 0.983, 0.976);
}

// Example: 2,000,000 bit/s at 1920×1080 and 30 fps gives 2e6 / 62,208,000 ≈ 0.032, which is below
// the 0.06 anomaly threshold. The negated comparison on fps also rejects NaN.
std::optional<double> _source_bpp(const probe::MediaInfo &media)
{
    if (media.vbitrate <= 0 || media.width <= 0 || media.height <= 0 || !(media.fps > 0.0)
        || !std::isfinite(media.fps)) {
        return std::nullopt;
    }
    const double bpp = double(media.vbitrate) / (double(media.width) * media.height * media.fps);
    if (!std::isfinite(bpp))
        return std::nullopt;
    return bpp;
}

// ------------------------------------------------------- upscaled source

std::optional<double> _round_trip_score(const QString &clip, int height, bool use_vmaf, bool fast,
                                        int source_height, const LogFn &log)
{
    // Both intermediate names depend only on the candidate height and sit beside the clip, so one
    // name pair is reused for every clip in that directory.
    const QDir dir = QFileInfo(clip).absoluteDir();
    const QString down = dir.filePath(QStringLiteral("lowq_down_%1.mkv").arg(height));
    const QString up = dir.filePath(QStringLiteral("lowq_up_%1.mkv").arg(height));
    // Both intermediates go whatever happens, so a failed candidate never
    // leaves a stale file for the next one to trip over.
    struct Cleanup
    {
        QString a, b;
        // The destructor runs on every exit: both nullopt returns, the normal return, and an
        // exception thrown by _score.
        ~Cleanup()
        {
            QFile::remove(a);
            QFile::remove(b);
        }
    } cleanup{down, up};

    tools::RunOptions opts;
    opts.timeout_s = LOWQ_TRANSCODE_TIMEOUT_S;
    // The codec is FFV1 with -g 1, which is lossless and intra-only, so the scaling is the only
    // thing that can lose detail. A step counts as done only on exit code 0 with the output file
    // present.
    const auto transcode = [&](const QString &in, const QString &filter, const QString &out) {
        const QStringList command = {tools::ffmpeg_path(),
                                     QStringLiteral("-y"),
                                     QStringLiteral("-hide_banner"),
                                     QStringLiteral("-loglevel"),
                                     QStringLiteral("error"),
                                     QStringLiteral("-i"),
                                     in,
                                     QStringLiteral("-vf"),
                                     filter,
                                     QStringLiteral("-c:v"),
                                     QStringLiteral("ffv1"),
                                     QStringLiteral("-g"),
                                     QStringLiteral("1"),
                                     QStringLiteral("-pix_fmt"),
                                     QStringLiteral("yuv420p"),
                                     out};
        const tools::RunResult r = tools::run(command, opts);
        return r.exit_code == 0 && QFileInfo::exists(out);
    };
    // min(height, ih) never enlarges the clip on the way down, and -2 keeps the aspect ratio with
    // an even width. Example: with a 1080-line clip, candidate 720 gives 720 lines. The comma is
    // escaped for the filter syntax.
    if (!transcode(clip, QStringLiteral("scale=-2:min(%1\\,ih):flags=bicubic").arg(height), down))
        return std::nullopt;
    // Scaling back to the source height lets the round trip be compared frame for frame with the
    // original clip.
    if (!transcode(down, QStringLiteral("scale=-2:%1:flags=bicubic").arg(source_height), up))
        return std::nullopt;
    return _score(clip, up, use_vmaf, log, fast, std::nullopt, source_height);
}

// Sources at or below LOWQ_DETECT_MIN_HEIGHT get an empty result. This includes 0, the value for
// an unknown height. Candidates at or above the source height are skipped. Example: a 1080 source
// tries 480, 576, 720 and 900. If 720 scores 97.5 and 900 scores 96.0 in VMAF, the height is 720.
// If only 480 passes, 480 stays.
TrueResolution _detect_true_resolution_by(bool use_vmaf, int source_height, const LogFn &log,
                                          const std::function<std::optional<double>(int)> &round_trip)
{
    TrueResolution result;
    if (source_height <= LOWQ_DETECT_MIN_HEIGHT)
        return result;
    const double threshold = use_vmaf ? LOWQ_DETECT_VMAF_THRESHOLD : LOWQ_DETECT_SSIM_THRESHOLD;
    for (const int h : LOWQ_DOWNSCALE_CANDIDATES) {
        if (h >= source_height)
            continue;
        try {
            const std::optional<double> score = round_trip(h);
            if (!score)
                continue;
            result.scores.insert(h, *score);
            // Candidates rise, so the last transparent one is the highest:
            // the estimate of the real detail is never too low.
            if (*score >= threshold)
                result.height = h;
        } catch (const CancelledFailure &) {
            throw;
        } catch (const std::exception &e) {
            if (log) {
                const auto *f = dynamic_cast<const Failure *>(&e);
                log(QStringLiteral("low-q detect probe @ %1p failed: %2")
                        .arg(h)
                        .arg(f ? f->message() : QString::fromUtf8(e.what())));
            }
        }
    }
    // QMap iterates by key, so the scores are logged in ascending height.
    if (!result.scores.isEmpty() && log) {
        QStringList parts;
        for (auto it = result.scores.cbegin(); it != result.scores.cend(); ++it)
            parts << QStringLiteral("%1p=%2").arg(it.key()).arg(fixed(it.value(), 2));
        log(QStringLiteral("low-q source detection scores: ") + parts.join(QStringLiteral(", ")));
    }
    return result;
}

TrueResolution _detect_true_resolution(const QString &clip, bool use_vmaf, bool fast,
                                       int source_height, const LogFn &log)
{
    return _detect_true_resolution_by(use_vmaf, source_height, log, [&](int h) {
        return _round_trip_score(clip, h, use_vmaf, fast, source_height, log);
    });
}

// The round trip runs only for clips that exist, a source taller than LOWQ_DETECT_MIN_HEIGHT, and
// a known bpp below LOWQ_BPP_ANOMALY_THRESHOLD. A normal or unknown bpp returns none without
// running any transcode.
std::optional<int> _upscaled_source_check(const probe::MediaInfo &media, int clip_count,
                                          bool use_vmaf, const LogFn &log,
                                          const std::function<TrueResolution(int)> &detect)
{
    if (clip_count <= 0 || media.height <= LOWQ_DETECT_MIN_HEIGHT)
        return std::nullopt;
    const std::optional<double> bpp = _source_bpp(media);
    if (!bpp || *bpp >= LOWQ_BPP_ANOMALY_THRESHOLD) {
        if (log) {
            log(QStringLiteral(
                "low-q source check: source bitrate-per-pixel looks normal for its stated "
                "resolution -- skipping the upscale-detection round-trip entirely (T1.4: bpp "
                "anomaly is now a required precondition, not just a high VMAF round-trip score)."));
        }
        return std::nullopt;
    }
    // The middle clip is used. Example: 5 clips give index 2 and 1 clip gives index 0.
    const TrueResolution found = detect(clip_count / 2);
    if (!found.height)
        return std::nullopt;
    const int d = *found.height;
    const int h = media.height;
    if (log) {
        log(QStringLiteral("low-q source detected: round-trip %1p -> %2p -> %1p scored %3 (%4) -- "
                           "true detail resolution is likely <= %2p")
                .arg(h)
                .arg(d)
                .arg(fixed(found.scores.value(d), 2), metric_name(use_vmaf)));
        log(QStringLiteral("This looks like a %1p video stored at %2p -- compressing at its real "
                           "detail level (%1p) for a much smaller file with no visible quality "
                           "loss. (source bpp %3 confirmed the anomaly.)")
                .arg(d)
                .arg(h)
                .arg(fixed(*bpp, 4)));
    }
    return d;
}

// ------------------------------------------------------- full resolution

QList<std::pair<int, double>> _native_ref_windows(const SampleSet &windows,
                                                  const QList<qint64> &clip_sizes)
{
    // Missing sizes count as 0 and sort last. Example: sizes [10, 30, 20] give the order 1, 2, 0.
    // With 2 s windows, window 1 gets min(2, max(1, 2.5)) = 2 and leaves 0.5. Window 2 then gets
    // min(2, max(1, 0.5)) = 1, so the 1 s minimum can push the total past 2.5 s. Selection stops
    // at two windows or when 0.4 s or less remains.
    QList<int> order;
    for (int i = 0; i < windows.size(); ++i)
        order << i;
    // The lossless clip that needed most bytes holds the busiest content;
    // equal sizes keep window order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        return clip_sizes.value(a, 0) > clip_sizes.value(b, 0);
    });
    QList<std::pair<int, double>> chosen;
    double remaining = VERIFY_4K_MAX_SECONDS;
    for (const int i : std::as_const(order)) {
        if (chosen.size() >= VERIFY_4K_MAX_WINDOWS || remaining <= 0.4)
            break;
        const double len = std::min(windows.at(i).length, std::max(1.0, remaining));
        chosen.append({i, len});
        remaining -= len;
    }
    return chosen;
}

QList<NativeRef> _cut_native_references(const probe::MediaInfo &media,
                                        const probe::EncodePlan &plan, const SampleSet &windows,
                                        const QList<qint64> &clip_sizes, const QString &pix_fmt,
                                        const std::optional<QString> &src_pix_fmt,
                                        const QString &dir, const LogFn &log)
{
    // Only sources taller than SCORE_HEIGHT_4K_TRIGGER get references; others, and an empty window
    // set, return an empty list.
    if (media.height <= SCORE_HEIGHT_4K_TRIGGER || windows.isEmpty())
        return {};
    QList<NativeRef> refs;
    QList<std::function<void()>> tasks;
    // The plan is handed on only when it has a cap, so references are scaled by the same cap as
    // the final encode; otherwise they stay native.
    const std::optional<probe::EncodePlan> cap_plan =
        plan.cap_vf ? std::optional<probe::EncodePlan>(plan) : std::nullopt;
    double total = 0.0;
    for (const auto &[index, length] : _native_ref_windows(windows, clip_sizes)) {
        NativeRef ref{index, QDir(dir).filePath(QStringLiteral("native_ref%1.mkv").arg(index)),
                      length};
        refs << ref;
        total += length;
        const double start = windows.at(index).start;
        // Each task copies its own start, reference and formats, but holds media by reference, so
        // media must outlive the tasks.
        tasks << [&media, start, ref, pix_fmt, src_pix_fmt, cap_plan, log] {
            _extract_sample(media.path, start, ref.seconds, pix_fmt, ref.path, log, std::nullopt,
                            src_pix_fmt, media.fps, !media.is_cfr, cap_plan);
        };
    }
    // Concurrency is the smaller of MAX_PARALLEL and the number of references.
    if (!tasks.isEmpty())
        run_parallel(tasks, std::min<int>(MAX_PARALLEL, int(tasks.size())));
    if (log) {
        if (plan.cap_vf) {
            const auto [dw, dh] = plan.delivered_dims(media.width, media.height);
            log(QStringLiteral("true-4K faithfulness verify: source native %1x%2, delivered (capped) "
                               "%3x%4; extracted %5 reference window(s) DOWNSCALED to the delivered "
                               "%4p (%6s total) with the SAME cap the final encode applies -- scoring "
                               "the settled top-level recipe at the DELIVERED resolution.")
                    .arg(media.width)
                    .arg(media.height)
                    .arg(dw)
                    .arg(dh)
                    .arg(refs.size())
                    .arg(fixed(total, 1)));
        } else {
            log(QStringLiteral("true-4K faithfulness verify: extracted %1 native %2p reference "
                               "window(s) at the busiest scenes (%3s total) -- scoring the settled "
                               "top-level recipe at FULL resolution with no downscale and no frame "
                               "subsample.")
                    .arg(refs.size())
                    .arg(media.height)
                    .arg(fixed(total, 1)));
        }
    }
    return refs;
}

// Every reference is encoded with the same recipe in parallel. The output name carries the encoder
// key, window and recipe tag, so tasks never share a file. A failed encode throws from its task.
// The result is the lowest score (e.g. 95.2 and 93.8 give 93.8) and the summed encoded bytes.
std::optional<FullResScore> verify_4k_score(const QList<NativeRef> &refs,
                                            const codecs::EncoderSpec &enc, const Recipe &recipe,
                                            bool ten_bit, bool use_vmaf, int ref_height,
                                            const QString &dir, const LogFn &log,
                                            bool force_even)
{
    if (refs.isEmpty())
        return std::nullopt;
    const int n = int(refs.size());
    // One slot per reference, each written by its own task only.
    std::vector<double> scores(size_t(n), 0.0);
    std::vector<qint64> sizes(size_t(n), 0);
    QList<std::function<void()>> tasks;
    for (int i = 0; i < n; ++i) {
        // The task captures by reference, including scores and sizes, and writes only index i, so
        // the two vectors need no locking.
        tasks << [&, i] {
            const NativeRef &ref = refs.at(i);
            const QString out = QDir(dir).filePath(
                QStringLiteral("v4k_%1_%2_%3.mkv").arg(enc.key).arg(ref.window).arg(recipe.tag()));
            QStringList command = {tools::ffmpeg_path()};
            command << _reference_encode_args(ref.path, enc, recipe, ten_bit, out, force_even);
            tools::RunOptions opts;
            opts.timeout_s = VERIFY_4K_ENCODE_TIMEOUT_S;
            const tools::RunResult run = tools::run(command, opts);
            _log_ff(log, command, run);
            if (run.exit_code != 0 || !QFileInfo::exists(out)) {
                throw Failure(QStringLiteral("True-4K verify encode failed: ")
                              + _tail_chars(_decode(run.err), 300));
            }
            // Every frame, at full (or delivered) height: the 4K model applies
            // where the build has it.
            scores[size_t(i)] = _score(ref.path, out, use_vmaf, log, false, std::nullopt,
                               ref_height > 0 ? std::optional<int>(ref_height) : std::nullopt);
            sizes[size_t(i)] = QFileInfo(out).size();
            // The encode is deleted as soon as its size is read, so only the references stay on
            // disk.
            QFile::remove(out);
        };
    }
    run_parallel(tasks, std::min<int>(MAX_PARALLEL, n));
    FullResScore result;
    result.worst_score = *std::min_element(scores.cbegin(), scores.cend());
    for (const qint64 s : sizes)
        result.bytes += s;
    return result;
}

// The level must be 8, 9 or 10, or the floor lookup throws. If the first verify yields nothing,
// rung is left untouched and nothing is logged.
void _true_4k_faithfulness(const Faithfulness4k &info, SettledRung &rung,
                           const std::function<bool()> &over_budget,
                           const std::function<Measurement(int p)> &measure,
                           const std::function<std::optional<FullResScore>(int p)> &verify,
                           const LogFn &log)
{
    const double floor = info.use_vmaf ? VERIFY_4K_VMAF_FLOOR(info.level)
                                       : VERIFY_4K_SSIM_FLOOR(info.level);
    const QString metric = metric_name(info.use_vmaf);
    std::optional<FullResScore> full = verify(rung.p);
    if (!full)
        return;
    const QString where = info.downscaled
                              ? QStringLiteral("delivered %1p").arg(info.delivered_height)
                              : QStringLiteral("full %1p").arg(info.height);
    if (log) {
        log(QStringLiteral("Q%1 true-4K faithfulness: worst-window %2 %3 at %4 (floor %5)")
                .arg(info.level)
                .arg(metric, fixed(full->worst_score, 3), where, fixed(floor, 3)));
    }
    double score = full->worst_score;
    int steps = 0;
    // The loop stops on the first of these: the floor is reached, p is at pmin, 8 measurements are
    // used, or the budget runs out. Example: with a VMAF floor of 94 at level 9, worst 92.5 at
    // p=30 measures p=29. If that verifies at 93.6, p=28 is measured next. A result of 94.1 stops
    // the loop there.
    while (score < floor && rung.p > info.pmin && steps < 8 && !over_budget()) {
        const Measurement m = measure(rung.p - 1);
        ++steps;
        // The cap is checked before rung changes, so a measurement over the level 10 cap leaves
        // the previous recipe in place. It still counts as one of the 8 steps.
        if (info.level == 10 && info.q10_cap && m.bytes > double(*info.q10_cap)) {
            if (log) {
                log(QStringLiteral("Q%1 faithfulness floor not fully reached: the bloat cap is "
                                   "binding first -- keeping the capped recipe (faithful enough, "
                                   "never ballooning).")
                        .arg(info.level));
            }
            break;
        }
        rung.p -= 1;
        rung.bytes = qint64(m.bytes);
        rung.score = m.score;
        // If verify yields nothing here, rung keeps the lowered p while score stays at the
        // previous verification.
        full = verify(rung.p);
        if (!full)
            break;
        score = full->worst_score;
    }
    // The final line reports PASS when the floor was reached and "capped" otherwise, whatever
    // stopped the loop.
    if (log) {
        const int sh = info.downscaled ? info.delivered_height : info.height;
        log(QStringLiteral("Q%1 settled: source native %2x%3, delivered %4x%5, faithfulness scored "
                           "at %6p -> %7 %8 vs floor %9 [%10] (p=%11).")
                .arg(info.level)
                .arg(info.width)
                .arg(info.height)
                .arg(info.delivered_width)
                .arg(info.delivered_height)
                .arg(sh)
                .arg(metric, fixed(score, 3), fixed(floor, 3),
                     score >= floor ? QStringLiteral("PASS") : QStringLiteral("capped"))
                .arg(rung.p));
    }
}

} // namespace duvudado::analysis
