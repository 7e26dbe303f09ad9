#pragma once

#include "duvudado/engine/analysis/measure.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/probe.h"

#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

// Size-target mode: the least compressed recipe whose projected full-file size
// still fits the size the user asked for, or the smallest possible recipe when
// nothing fits.
namespace duvudado::analysis {

// Lowest height of the smallest possible recipe.
inline constexpr int SMALLEST_POSSIBLE_MIN_HEIGHT = 480;
// Video bitrate ceiling of the smallest possible recipe.
inline constexpr int SMALLEST_POSSIBLE_MIN_VIDEO_KBPS = 500;
// Lowest audio bitrate of the smallest possible output (applied by the pipeline).
inline constexpr int SMALLEST_POSSIBLE_MIN_AUDIO_KBPS = 96;

// Heights tried, in order, when the most compressed level does not fit at
// full resolution.
inline constexpr std::array<int, 5> SIZE_TARGET_HEIGHTS = {1080, 900, 720, 576, 480};
// Most steps of one binary search.
inline constexpr int SIZE_TARGET_MAX_STEPS = 12;
// Share of the target a result may exceed and still count as on target: a
// projection from a few short clips is no finer than this.
inline constexpr double SIZE_TARGET_TOLERANCE = 0.02;

struct SizeTargetResult
{
    int p = 0;
    std::optional<int> scale_height;
    std::optional<int> maxrate_kbps;
    jobs::Effort effort = jobs::Effort::BALANCED;
    QString metric;            // "VMAF" or "SSIM"
    double score = 0.0;        // mean over the reference set
    qint64 est_size = 0;       // projected output bytes, audio and overhead included
    double savings_pct = 0.0;  // never below 0
    bool over_target = false;  // unreachable: this is the smallest possible recipe
    bool quality_ok = true;    // the score reaches level 5's target
};

struct SizeTargetOptions
{
    bool fast = true;
    audio::AudioRules audio_rules;   // the output's audio and container, for size estimates
    ProgressFn progress;
    CancelFn cancel;
    LogFn log;
};

SizeTargetResult find_size_target_recipe(const probe::MediaInfo &media,
                                         const codecs::EncoderSpec &spec, qint64 target_bytes,
                                         jobs::Effort effort = jobs::Effort::BALANCED,
                                         bool ten_bit = false, const SizeTargetOptions &options = {});

// The search itself, on any measuring step (the public entry passes the real
// one). Cut, encode and scoring failures of the measurer reach the caller.
SizeTargetResult _find_size_target_recipe(Measurer &measurer, const probe::MediaInfo &media,
                                          const codecs::EncoderSpec &spec, qint64 target_bytes,
                                          jobs::Effort effort, bool use_vmaf,
                                          const SizeTargetOptions &options);

} // namespace duvudado::analysis
