#pragma once

#include <QString>
#include <QtGlobal>

namespace duvudado::analysis {

// The level chosen for one file and what is expected of it, however it was
// chosen (verified ladder, size-target search, or the smallest recipe).
struct AnalysisResult
{
    AnalysisResult() = default;
    AnalysisResult(int p_, QString metric_, double score_, qint64 est_size_, double savings_pct_)
        : p(p_), metric(std::move(metric_)), score(score_), est_size(est_size_),
          savings_pct(savings_pct_)
    {
    }

    int p = 0;
    QString metric;          // "VMAF" or "SSIM"
    double score = 0.0;      // 0.0 when nothing was measured
    qint64 est_size = 0;     // bytes, audio and container allowance included
    double savings_pct = 0.0;
};

// A size (bytes, or bytes per second) at `fraction` of the way from a to b.
// Size grows roughly exponentially as p falls, so the line runs between the
// logarithms; a straight line in bytes would overestimate every level between.
double _interp_bytes(double a, double b, double fraction);

} // namespace duvudado::analysis
