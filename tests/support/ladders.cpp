/*
 * Builds a fixed svt_av1 ladder for tests, scaled to the metric a run uses. metricInUse picks that
 * metric, and verifiedLadder fills one curve shared by both tracks plus ten rungs that are alike
 * except in slider and p.
 */
#include "ladders.h"

#include "duvudado/engine/codecs.h"
#include "duvudado/engine/tools.h"

namespace testkit {

using namespace duvudado;

QString metricInUse()
{
    return tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
}

analysis::Ladder verifiedLadder(const QString &metric, qint64 est_size)
{
    const auto spec = codecs::find_encoder(QStringLiteral("svt_av1"));
    const bool vmaf = metric == QLatin1String("VMAF");
    analysis::Ladder ladder;
    ladder.metric = metric;
    // VMAF scores run to 100 and SSIM scores to 1, so the ceiling and every score below use the
    // matching scale.
    ladder.ceiling = vmaf ? 99.0 : 0.99;
    ladder.pmin = spec->pmin;
    ladder.pmax = spec->pmax;
    analysis::SparseCurve curve;
    curve.pmin = spec->pmin;
    curve.pmax = spec->pmax;
    curve.points = {{spec->pmin, 2000000.0, ladder.ceiling}, {spec->pmax, 20000.0, vmaf ? 60.0 : 0.9}};
    ladder.curve = curve;
    ladder.curve_extra = curve;
    for (int level = 1; level <= 10; ++level) {
        analysis::LadderRung rung;
        rung.slider = level;
        // With a pmax of 63, level 1 gets p 60 and level 10 gets p 33.
        rung.p = rung.p_extra = spec->pmax - 3 * level;
        rung.effort = rung.effort_extra = jobs::Effort::FAST;
        rung.est_size = rung.est_size_extra = est_size;
        rung.score = rung.score_extra = vmaf ? 95.0 : 0.98;
        rung.savings_pct = rung.savings_pct_extra = 40.0;
        ladder.rungs.insert(level, rung);
    }
    return ladder;
}

} // namespace testkit
