#pragma once

#include "duvudado/engine/analysis/ladder_model.h"

#include <QString>

namespace testkit {

// "VMAF" where this ffmpeg can score with it, else "SSIM": the metric a
// real run measures with, so a stored ladder of it is taken as it stands.
QString metricInUse();

// A verified svt_av1 ladder: all ten rungs on both tracks at
// p = pmax - 3 × level, each promising a 40 % saving at `est_size` bytes,
// on a curve from the encoder's pmin to its pmax.
duvudado::analysis::Ladder verifiedLadder(const QString &metric, qint64 est_size);

} // namespace testkit
