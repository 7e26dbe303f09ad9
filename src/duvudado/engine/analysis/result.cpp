/*
 * Interpolates between logarithms when both sizes are positive, e.g. 1000 to 4000 at 0.5 gives
 * 2000; otherwise linearly.
 */
#include "duvudado/engine/analysis/result.h"

#include <cmath>

namespace duvudado::analysis {

double _interp_bytes(double a, double b, double fraction)
{
    if (a > 0.0 && b > 0.0) {
        const double la = std::log(a);
        return std::exp(la + fraction * (std::log(b) - la));
    }
    return a + fraction * (b - a);
}

} // namespace duvudado::analysis
