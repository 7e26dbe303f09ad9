/*
 * Maps each quality level 1..10 to its row of words and score targets, its pair of VMAF and SSIM
 * tolerances and, for levels 1..3 only, a height cap and size budget. Both tables are stored best
 * level first, so every lookup first lets check_level throw std::out_of_range outside 1..10 and
 * then indexes at MAX_LEVEL - level. resolve_lowq turns a low level's budget into a downscale and
 * an encoder rate ceiling for one source.
 */
#include "duvudado/engine/quality.h"

#include <cmath>
#include <stdexcept>
#include <string>

namespace duvudado::quality {

namespace {

// The tolerance pair of one level, as vmaf_delta and ssim_delta return it.
struct Tolerance
{
    double vmaf;
    double ssim;
};

void check_level(int level)
{
    if (level < MIN_LEVEL || level > MAX_LEVEL)
        throw std::out_of_range("quality level outside 1..10: " + std::to_string(level));
}

const SliderLevel &level_row(int level)
{
    check_level(level);
    // Rows are stored best first, so level 10 reads row 0 and level 1 reads row 9; the range check
    // runs first, so at() never sees a bad index.
    return SLIDER_MAP().at(MAX_LEVEL - level);
}

// Levels 10 down to 1.
constexpr Tolerance TOLERANCES[] = {
    {0.8, 0.001},  {1.2, 0.0014}, {1.8, 0.0018}, {2.8, 0.003},  {4.5, 0.0045},
    {7.0, 0.007},  {10.0, 0.0105}, {14.0, 0.015}, {19.0, 0.0205}, {26.0, 0.027},
};

const Tolerance &tolerance(int level)
{
    check_level(level);
    // Same indexing as level_row: level 7 reads the fourth entry, {2.8, 0.003}.
    return TOLERANCES[MAX_LEVEL - level];
}

} // namespace

const QList<SliderLevel> &SLIDER_MAP()
{
    static const QList<SliderLevel> map = {
        {10, QStringLiteral("Matches original"),
         QStringLiteral("Your video will be visually identical to the original."), 98.5, 0.995},
        {9, QStringLiteral("Nearly identical"),
         QStringLiteral("Even side-by-side, you'd struggle to see any difference."), 97.5, 0.9915},
        {8, QStringLiteral("Imperceptible difference"),
         QStringLiteral("Your video will look essentially identical on any screen."), 96.5, 0.989},
        {7, QStringLiteral("Excellent quality"),
         QStringLiteral("Looks great everywhere — differences only visible if you go looking."), 95.5,
         0.987},
        {6, QStringLiteral("Very good quality"),
         QStringLiteral("Great for TVs, phones and computers. Small savings boost."), 92.3, 0.986},
        {5, QStringLiteral("Good enough for everyday watching"),
         QStringLiteral("Perfectly watchable, optimized for saving space."), 89.0, 0.982},
        {4, QStringLiteral("Decent quality"),
         QStringLiteral("Fine for casual viewing. Fine detail may soften slightly."), 86.0, 0.978},
        {3, QStringLiteral("Reduced quality, but still looks good"),
         QStringLiteral("You may notice some softness."), 82.0, 0.971},
        {2, QStringLiteral("Strong compression"),
         QStringLiteral("Clearly compressed, but the memories are preserved. Slight downscaling."),
         77.0, 0.963},
        {1, QStringLiteral("Maximum space saving"),
         QStringLiteral("Smallest possible files. Quality takes a back seat. Downscaling applied."),
         72.0, 0.955},
    };
    return map;
}

QString label(int level)
{
    return level_row(level).label;
}

QString sentence(int level)
{
    return level_row(level).sentence;
}

double target(int level, bool use_vmaf)
{
    const SliderLevel &row = level_row(level);
    return use_vmaf ? row.vmaf : row.ssim;
}

double vmaf_delta(int level)
{
    return tolerance(level).vmaf;
}

double ssim_delta(int level)
{
    return tolerance(level).ssim;
}

std::optional<LowqPolicy> _lowq_policy(int level)
{
    // No range check here: anything but 1..3, including 0 or 11, gives none.
    switch (level) {
    case 1: return LowqPolicy{720, 5.0};
    case 2: return LowqPolicy{900, 9.0};
    case 3: return LowqPolicy{1080, 16.0};
    default: return std::nullopt;
    }
}

LowqLimits resolve_lowq(int level, int width, int height, bool has_audio)
{
    check_level(level);
    const std::optional<LowqPolicy> policy = _lowq_policy(level);
    // A level without a policy, or a source of unknown size, gets no limits at all, with both
    // optionals left empty.
    if (!policy || width <= 0 || height <= 0)
        return {};

    // Example: level 1 caps the height at 720, so a 1920×1080 source gets scale_height 720, while
    // a 1280×720 source gets none.
    LowqLimits limits;
    // Only the frame height counts, portrait included; never scale up.
    if (height > policy->max_height)
        limits.scale_height = policy->max_height;

    // Converts megabytes per minute to kilobits per second: level 1's 5.0 MB/min is 5 × 8 × 1024 /
    // 60 ≈ 682.7 kbps.
    double kbps = policy->mb_per_minute * 8.0 * 1024.0 / 60.0;
    if (has_audio)
        kbps -= 128.0;  // the audio's share of the budget
    // Rounded to the nearest integer and held at 120 or more: level 1 with audio gives 682.7 − 128
    // = 554.7, so 555.
    limits.maxrate_kbps = std::max(120, static_cast<int>(std::nearbyint(kbps)));
    return limits;
}

} // namespace duvudado::quality
