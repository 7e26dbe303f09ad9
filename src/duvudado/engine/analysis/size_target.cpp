#include "duvudado/engine/analysis/size_target.h"

#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/tools.h"

#include <QMap>

#include <algorithm>
#include <cmath>
#include <map>

namespace duvudado::analysis {

namespace {

struct Projection
{
    qint64 video = 0;   // projected video bytes of the whole file
    double score = 0.0;
};

class Search
{
public:
    Search(Measurer &measurer, const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
           qint64 target, jobs::Effort effort, bool use_vmaf, const SizeTargetOptions &options)
        : m_measurer(measurer), m_media(media), m_spec(spec), m_target(target), m_effort(effort),
          m_use_vmaf(use_vmaf), m_opts(options)
    {
    }

    SizeTargetResult run();

private:
    Projection measure(int p, std::optional<int> scale_height = std::nullopt,
                       std::optional<int> maxrate_kbps = std::nullopt);
    bool fits(const Projection &m) const { return m.video <= m_budget; }
    void progress(double f) const
    {
        if (m_opts.progress)
            m_opts.progress(f);
    }
    void log(const QString &line) const
    {
        if (m_opts.log)
            m_opts.log(line);
    }
    // Lowest fitting level between a (not fitting; measured when at_a is
    // given) and b (fitting, measured as best).
    std::pair<int, Projection> narrow(int a, std::optional<Projection> at_a, int b,
                                      Projection best, std::optional<int> scale_height);
    SizeTargetResult result(int p, const Projection &m, std::optional<int> scale_height,
                            std::optional<int> maxrate_kbps, bool over_target) const;
    QString quality_note(double score) const
    {
        return score < m_bar ? QStringLiteral(" [below good-enough quality]") : QString();
    }

    Measurer &m_measurer;
    const probe::MediaInfo &m_media;
    const codecs::EncoderSpec &m_spec;
    const qint64 m_target;
    const jobs::Effort m_effort;
    const bool m_use_vmaf;
    const SizeTargetOptions &m_opts;
    qint64 m_overhead = 0;
    qint64 m_budget = 1;
    double m_bar = 0.0;
    double m_seclen = 0.0;
    int m_clips = 0;
    QMap<QString, Projection> m_memo;
};

Projection Search::measure(int p, std::optional<int> scale_height, std::optional<int> maxrate_kbps)
{
    _check_cancel(m_opts.cancel);
    Recipe recipe;
    recipe.p = p;
    recipe.scale_height = scale_height;
    recipe.maxrate_kbps = maxrate_kbps;
    recipe.effort = m_effort;
    const QString key = recipe.tag();
    const auto hit = m_memo.constFind(key);
    if (hit != m_memo.cend())
        return *hit;
    const Measurement m = m_measurer.measure(m_spec, recipe, {});
    Projection proj;
    proj.score = m.score;
    proj.video = m_seclen > 0.0 ? _projected_video(m.bytes, m_clips, m_seclen, m_media)
                                : qint64(std::trunc(m.bytes));
    m_memo.insert(key, proj);
    return proj;
}

// The first level in (a, b) where the projected size is read to fall within
// the budget, from the levels measured so far at this height (log of the
// projected video bytes by p; a does not fit, b fits). Three points, the two
// ends and the measured level nearest them, give a parabola in log size:
// sizes fall about exponentially with p, but the rate drifts along the range
// (on some footage it quickens at high p, on other footage it slows), which a
// line through the far ends misses by several levels. Two points give the
// line.
// Absent when a or b was not measured or the ends do not fall.
std::optional<int> _predicted_level(const std::map<int, double> &log_video, int a, int b,
                                    double log_budget)
{
    const auto at_a = log_video.find(a);
    const auto at_b = log_video.find(b);
    if (at_a == log_video.end() || at_b == log_video.end() || at_a->second <= at_b->second)
        return std::nullopt;
    const double ya = at_a->second;
    const double yb = at_b->second;
    std::optional<int> third;
    int third_distance = 0;
    for (const auto &[p, y] : log_video) {
        if (p == a || p == b)
            continue;
        const int distance = std::min(std::abs(p - a), std::abs(p - b));
        if (!third || distance < third_distance) {
            third = p;
            third_distance = distance;
        }
    }
    if (!third)
        return int(std::ceil(a + (ya - log_budget) / (ya - yb) * (b - a) - 1e-9));
    const double x0 = a, x1 = b, x2 = *third;
    const double y2 = log_video.at(*third);
    const auto curve = [&](double x) {
        return ya * (x - x1) * (x - x2) / ((x0 - x1) * (x0 - x2))
               + yb * (x - x0) * (x - x2) / ((x1 - x0) * (x1 - x2))
               + y2 * (x - x0) * (x - x1) / ((x2 - x0) * (x2 - x1));
    };
    for (int p = a + 1; p < b; ++p) {
        if (curve(p) <= log_budget)
            return p;
    }
    return b - 1;
}

std::pair<int, Projection> Search::narrow(int a, std::optional<Projection> at_a, int b,
                                          Projection best, std::optional<int> scale_height)
{
    // Each round measures the level predicted from what is measured, then
    // its neighbour towards the other end: when the prediction is right the
    // bracket is one step wide after two measurements. A round that does not
    // at least halve the bracket is followed by a plain halving, so a curve
    // the prediction reads badly costs a few steps more than halving, never
    // an open-ended search. The answer is the one halving gives: the lowest
    // fitting level, once the bracket is one step wide.
    std::map<int, double> log_video;
    const auto remember = [&](int p, const Projection &m) {
        if (m.video > 0)
            log_video[p] = std::log(double(m.video));
    };
    if (at_a)
        remember(a, *at_a);
    remember(b, best);
    const double log_budget = std::log(double(m_budget));
    int steps = 0;
    const auto step = [&](int c) {
        _check_cancel(m_opts.cancel);
        const Projection m = measure(c, scale_height);
        remember(c, m);
        const bool fit = fits(m);
        if (fit) {
            best = m;
            b = c;
        } else {
            a = c;
        }
        ++steps;
        progress(0.4 + 0.5 * steps / double(SIZE_TARGET_MAX_STEPS));
        return fit;
    };
    // A round of two steps is taken only while plain halving of what is left
    // would still end within the step limit, so the limit never cuts the
    // search short of the answer halving finds.
    const auto halvings = [](int width) {
        int n = 0;
        for (; width > 1; width = (width + 1) / 2)
            ++n;
        return n;
    };
    bool halve = false;
    while (a + 1 < b && steps < SIZE_TARGET_MAX_STEPS) {
        const bool room = steps + 2 + halvings(b - a) <= SIZE_TARGET_MAX_STEPS;
        const std::optional<int> predicted = halve || !room
                                                 ? std::nullopt
                                                 : _predicted_level(log_video, a, b, log_budget);
        halve = false;
        if (!predicted) {
            step((a + b) / 2);
            continue;
        }
        const int width = b - a;
        const int c = std::clamp(*predicted, a + 1, b - 1);
        const int neighbour = step(c) ? c - 1 : c + 1;
        if (a < neighbour && neighbour < b && steps < SIZE_TARGET_MAX_STEPS)
            step(neighbour);
        halve = 2 * (b - a) > width;
    }
    return {b, best};
}

SizeTargetResult Search::result(int p, const Projection &m, std::optional<int> scale_height,
                                std::optional<int> maxrate_kbps, bool over_target) const
{
    SizeTargetResult r;
    r.p = p;
    r.scale_height = scale_height;
    r.maxrate_kbps = maxrate_kbps;
    r.effort = m_effort;
    r.metric = m_use_vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
    r.score = m.score;
    r.est_size = m.video + m_overhead;
    r.savings_pct = m_media.size > 0
                        ? std::max(0.0, (1.0 - double(r.est_size) / double(m_media.size)) * 100.0)
                        : 0.0;
    r.over_target = over_target;
    r.quality_ok = m.score >= m_bar;
    return r;
}

SizeTargetResult Search::run()
{
    m_bar = quality::target(5, m_use_vmaf);
    m_overhead = _size_overhead(m_media, m_opts.audio_rules);
    m_budget = std::max<qint64>(1, m_target - m_overhead);

    // Scored at 1080 lines at most; there is no 1440 tier here, and the
    // windows keep their full length.
    std::optional<int> ref_height;
    if (m_media.height > SCORE_HEIGHT_FAST)
        ref_height = SCORE_HEIGHT_FAST;
    const SampleSet windows = m_measurer.sample_windows();
    m_measurer.cut_references(windows, ref_height);
    // What the clips really hold: a window that runs past the end of the
    // source yields a shorter clip.
    m_seclen = _footage_seconds(windows, m_measurer.clip_seconds());
    m_clips = int(windows.size());
    log(QStringLiteral("size-target: %1 reference clips (%2s), aiming for %3 B output")
            .arg(windows.size())
            .arg(QString::number(m_seclen, 'f', 0))
            .arg(m_target));

    const int lo = m_spec.pmin;
    const int hi = m_spec.pmax;
    const QString metric = m_use_vmaf ? QStringLiteral("VMAF") : QStringLiteral("SSIM");

    const Projection top = measure(hi);
    progress(0.4);
    if (!fits(top)) {
        std::optional<int> fitted;
        Projection fitted_m;
        for (const int sh : SIZE_TARGET_HEIGHTS) {
            if (m_media.height > 0 && sh >= m_media.height)
                continue;
            _check_cancel(m_opts.cancel);
            const Projection m = measure(hi, sh);
            log(QStringLiteral("size-target: over target at full res -- trying %1p: projected "
                               "video %2 B (budget %3 B)")
                    .arg(sh)
                    .arg(m.video)
                    .arg(m_budget));
            if (fits(m)) {
                fitted = sh;
                fitted_m = m;
                break;
            }
        }
        if (fitted) {
            const auto [p, best] = narrow(lo, std::nullopt, hi, fitted_m, fitted);
            const qint64 estimate = best.video + m_overhead;
            log(QStringLiteral("size-target: chose cq=%1 at %2p — projected %3 B (target %4 B), "
                               "%5=%6")
                    .arg(p)
                    .arg(*fitted)
                    .arg(estimate)
                    .arg(m_target)
                    .arg(metric, QString::number(best.score, 'f', 3))
                + quality_note(best.score));
            progress(1.0);
            return result(p, best, fitted, std::nullopt, false);
        }
        // Nothing fits: the most compressed level, at 480 lines (or the
        // source's own height when it is no taller) under a 500 kbit/s cap.
        std::optional<int> sh = SMALLEST_POSSIBLE_MIN_HEIGHT;
        if (m_media.height > 0 && m_media.height <= SMALLEST_POSSIBLE_MIN_HEIGHT)
            sh.reset();
        const Projection smallest = measure(hi, sh, SMALLEST_POSSIBLE_MIN_VIDEO_KBPS);
        const qint64 estimate = smallest.video + m_overhead;
        log(QStringLiteral("size-target: target %1 B is smaller than the smallest achievable size "
                           "(~%2 B at %3p, 500k cap) — using the smallest-possible recipe.")
                .arg(m_target)
                .arg(estimate)
                .arg(sh ? *sh : m_media.height));
        progress(1.0);
        return result(hi, smallest, sh, SMALLEST_POSSIBLE_MIN_VIDEO_KBPS, true);
    }

    int best_p = lo;
    Projection best = measure(lo);
    if (!fits(best))
        std::tie(best_p, best) = narrow(lo, best, hi, top, std::nullopt);
    const qint64 estimate = best.video + m_overhead;
    progress(1.0);
    log(QStringLiteral("size-target: chose cq=%1 — projected %2 B (target %3 B), %4=%5")
            .arg(best_p)
            .arg(estimate)
            .arg(m_target)
            .arg(metric, QString::number(best.score, 'f', 3))
        + quality_note(best.score));
    return result(best_p, best, std::nullopt, std::nullopt, false);
}

} // namespace

SizeTargetResult _find_size_target_recipe(Measurer &measurer, const probe::MediaInfo &media,
                                          const codecs::EncoderSpec &spec, qint64 target_bytes,
                                          jobs::Effort effort, bool use_vmaf,
                                          const SizeTargetOptions &options)
{
    Search search(measurer, media, spec, target_bytes, effort, use_vmaf, options);
    return search.run();
}

SizeTargetResult find_size_target_recipe(const probe::MediaInfo &media,
                                         const codecs::EncoderSpec &spec, qint64 target_bytes,
                                         jobs::Effort effort, bool ten_bit,
                                         const SizeTargetOptions &options)
{
    const bool use_vmaf = tools::has_libvmaf();
    ReferenceSetMeasurer::Config config;
    config.temp_prefix = QStringLiteral("glonch_sizetgt_");
    config.encode_failure = QStringLiteral("size-target encode failed");
    config.failure_detail = false;
    config.use_vmaf = use_vmaf;
    config.fast = options.fast;
    config.ten_bit = ten_bit;
    // The measurer owns the temporary folder: it goes with it on every way out.
    ReferenceSetMeasurer measurer(media, spec, config, options.cancel, options.log);
    return _find_size_target_recipe(measurer, media, spec, target_bytes, effort, use_vmaf, options);
}

} // namespace duvudado::analysis
