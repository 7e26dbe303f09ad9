/*
 * Decides whether a short source's level can be confirmed by encoding the whole file, then runs
 * and records that confirmation. whole_file_applies gates the path on the plan and on
 * _reference_share. whole_file_bar fixes the aim, tolerance and perfect score.
 * confirm_on_whole_file repeatedly calls steps.encode and steps.score at p, and after each miss
 * asks _corrected_p for a lower p read off the curve. mark_whole_file then writes the hit into the
 * level's ladder rung, so it expects a try whose hit is true.
 */
#include "duvudado/engine/analysis/whole_file.h"

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/quality.h"

#include <QFile>

#include <algorithm>
#include <cmath>

namespace duvudado::analysis {

double _reference_share(const probe::MediaInfo &media)
{
    // The negated test also sends a NaN duration to 0, which fails the minimum share.
    if (!(media.duration > 0.0))
        return 0.0;
    const ReferenceWindows ref = _shorten_windows(_sample_points(media.duration), media.height);
    // Capped at 1 because the windows can add up to more than a very short duration. For example,
    // 40 s of windows on a 60 s source gives 0.67, which passes the 0.5 minimum.
    return std::min(1.0, ref.seclen / media.duration);
}

bool whole_file_applies(const probe::MediaInfo &media, const probe::EncodePlan &plan,
                        bool extra_effort)
{
    if (extra_effort || plan.retime || plan.cap_vf || media.height > SCORE_HEIGHT_4K_TRIGGER)
        return false;
    return _reference_share(media) >= WHOLE_FILE_MIN_SHARE;
}

WholeFileBar whole_file_bar(int level, double ceiling, bool use_vmaf)
{
    WholeFileBar bar;
    bar.tolerance = use_vmaf ? quality::vmaf_delta(level) : quality::ssim_delta(level);
    // The aim is lowered to the ceiling less the tolerance so that it stays reachable. With a
    // ceiling of 0.98 and a tolerance of 0.01, the aim is at most 0.97 and least() is 0.96.
    bar.aim = std::min(quality::target(level, use_vmaf), ceiling - bar.tolerance);
    bar.best = use_vmaf ? 100.0 : 1.0;
    return bar;
}

std::optional<int> _corrected_p(const SparseCurve &curve, int p, double score, double aim,
                                double best)
{
    if (p <= curve.pmin)
        return std::nullopt;
    const CurvePoint &last = curve.points.last();
    // Extrapolation needs the miss past the last probe and scoring below it, with every score
    // below best. That keeps both log ratios positive and the growth above zero.
    if (p > last.p && score < last.score && last.score < best && score < aim && aim < best) {
        // Growth is the rise in log distortion per step of p between the last probe and the miss.
        const double growth = std::log((best - score) / (best - last.score)) / (p - last.p);
        // Solves for the p where distortion falls to best less aim. Example: best 1, last probe
        // p=30 at 0.98, miss p=40 at 0.96, aim 0.97. Growth is ln 2 / 10 ≈ 0.0693, and
        // ln(0.04/0.03) / 0.0693 ≈ 4.15, so next is floor(35.85) = 35.
        const int next = int(std::floor(p - std::log((best - score) / (best - aim)) / growth));
        // Clamped strictly below p so that each correction moves, and never under pmin.
        return std::clamp(next, curve.pmin, p - 1);
    }
    // The whole file scored `shortfall` below what the curve promised at p;
    // the next try asks the curve for that much more than the aim.
    const double shortfall = std::max(0.0, curve.score_at(p) - score);
    const int next = int(std::floor(curve.p_for_score(aim + shortfall)));
    return std::clamp(next, curve.pmin, p - 1);
}

QList<WholeFileTry> confirm_on_whole_file(const SparseCurve &curve, int p, const WholeFileBar &bar,
                                          const WholeFileSteps &steps)
{
    QList<WholeFileTry> tries;
    // One first encode plus up to WHOLE_FILE_MAX_CORRECTIONS more, so at most three tries.
    for (int attempt = 0; attempt <= WHOLE_FILE_MAX_CORRECTIONS; ++attempt) {
        WholeFileTry t;
        t.p = p;
        t.path = steps.path;
        t.bytes = steps.encode(p, t.path);
        t.score = steps.score(t.path);
        // Measured against least(), the aim less the tolerance, not the aim itself.
        t.hit = t.score >= bar.least();
        tries << t;
        if (steps.log) {
            steps.log(QStringLiteral("whole-file check %1: p=%2 score=%3 (needs >= %4) %5 B -- %6")
                          .arg(attempt + 1)
                          .arg(p)
                          .arg(QString::number(t.score, 'f', 4), QString::number(bar.least(), 'f', 4))
                          .arg(t.bytes)
                          .arg(t.hit ? QStringLiteral("confirmed") : QStringLiteral("below the level")));
        }
        if (t.hit)
            break;
        // Every try writes the same path, so a miss is dropped before the next encode. A hit
        // breaks out first, so its output stays.
        if (steps.discard)
            steps.discard(t.path);
        else
            QFile::remove(t.path);
        const std::optional<int> next = _corrected_p(curve, p, t.score, bar.aim, bar.best);
        // No lower p exists once p is at pmin, so the misses stand as the result.
        if (!next)
            break;
        p = *next;
    }
    return tries;
}

void mark_whole_file(Ladder &ladder, int level, const WholeFileTry &hit, qint64 source_size)
{
    const auto it = ladder.rungs.find(level);
    if (it == ladder.rungs.end())
        return;
    LadderRung &r = *it;
    // sample_bytes is rescaled by the curve's byte ratio between the old and new p, which keeps it
    // in reference-set units. For example, 1000 sample bytes with the curve at 2000 before and
    // 1500 now becomes 750.
    if (ladder.curve && !ladder.curve->points.isEmpty() && hit.p != r.p) {
        const double was = ladder.curve->bytes_score_at(r.p).first;
        const double now = ladder.curve->bytes_score_at(hit.p).first;
        if (was > 0.0)
            r.sample_bytes = qint64(std::trunc(double(r.sample_bytes) * now / was));
    }
    r.p = hit.p;
    r.est_size = hit.bytes;
    r.score = hit.score;
    // The saving is floored at 0 when the output is larger than the source, and is 0 when the
    // source size is unknown.
    r.savings_pct = source_size > 0
                        ? std::max(0.0, (1.0 - double(hit.bytes) / double(source_size)) * 100.0)
                        : 0.0;
    r.verified = true;
    r.whole_file = true;
}

} // namespace duvudado::analysis
