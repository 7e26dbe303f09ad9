#pragma once

#include "duvudado/choice_defaults.h"

#include <QList>
#include <QString>

#include <optional>

// What each quality level (1 = smallest file .. 10 = matches the original)
// means: its words, the absolute score it demands on each metric, the relative
// tolerances of the ladder build, and the extra size limits of levels 1..3.
// Every function taking a level throws std::out_of_range outside 1..10.
namespace duvudado::quality {

inline constexpr int MIN_LEVEL = 1;
inline constexpr int MAX_LEVEL = 10;

// The level the slider starts at.
inline constexpr int DEFAULT_SLIDER = defaults::LEVEL;
// Smallest relative size step between neighbouring levels of a verified
// ladder: a level must come out at most 95 % of the next better level's size.
inline constexpr double LADDER_MIN_GAP_PCT = 0.05;

struct SliderLevel
{
    int level;
    QString label;     // English source text; shown through the translation table
    QString sentence;  // English source text; shown through the translation table
    double vmaf;       // VMAF target, 0..100
    double ssim;       // SSIM target, 0..1
};

// Levels 10 down to 1.
const QList<SliderLevel> &SLIDER_MAP();

QString label(int level);
QString sentence(int level);
// The VMAF target when use_vmaf, otherwise the SSIM target.
double target(int level, bool use_vmaf);
double vmaf_delta(int level);
double ssim_delta(int level);

// Highest frame height and size budget of a low-quality level.
struct LowqPolicy
{
    int max_height;
    double mb_per_minute;
};
// The policy of a level, or none (levels 4..10, and anything out of range).
std::optional<LowqPolicy> _lowq_policy(int level);

struct LowqLimits
{
    std::optional<int> scale_height;   // extra downscale to this frame height
    std::optional<int> maxrate_kbps;   // encoder rate ceiling

    bool operator==(const LowqLimits &) const = default;
};

// The downscale and rate ceiling of a low-quality level for a source.
LowqLimits resolve_lowq(int level, int width, int height, bool has_audio);

} // namespace duvudado::quality
