#pragma once

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/measure.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/probe.h"

#include <QList>
#include <QString>

#include <array>
#include <optional>

// The verified ladder: a recipe for every quality level 1..10 on the plain
// track and, when asked, on the extra-effort track, each confirmed by real
// encodes of a small reference set cut from the whole video, or flagged as an
// estimate read off the track's sparse curve.
namespace duvudado::analysis {

// Most footage in the reference set (less for tall sources, see _most_footage).
inline constexpr double LADDER_MAX_SAMPLE_SECONDS = 12.0;
// Where the five probes of a track's sparse curve lie in its range of p.
inline constexpr std::array<double, 5> LADDER_SPARSE_FRACTIONS = {0.0, 0.25, 0.5, 0.75, 1.0};

// Shortest window after shortening the reference set.
inline constexpr double LADDER_MIN_WINDOW_SECONDS = 0.6;
// Score margins below and above the goal that trigger correction steps, on
// VMAF's scale; SSIM's follow from them (_score_margin).
inline constexpr double LADDER_LOW_MARGIN = 0.4;
inline constexpr double LADDER_HIGH_MARGIN = 3.0;
// Share of the source's own video rate at which a rung is downshifted, and
// below which downshifting stops.
inline constexpr double LADDER_DOWNSHIFT_AT = 0.98;
inline constexpr double LADDER_DOWNSHIFT_UNTIL = 0.95;
// Rate-ceiling cut used to separate a level, and its lowest value (kbit/s).
inline constexpr double LADDER_CEILING_CUT = 0.85;
inline constexpr int LADDER_MIN_CEILING_KBPS = 60;
// Heights tried, highest below the current one first, to separate a level.
inline constexpr std::array<int, 6> LADDER_SEPARATION_HEIGHTS = {1080, 900, 720, 576, 480, 360};
// Heights tried by the bits-per-pixel floor.
inline constexpr std::array<int, 4> LADDER_BPP_HEIGHTS = {480, 576, 720, 900};
// Resolution correction exponent and rate-ceiling allowance of estimates.
inline constexpr double LADDER_ESTIMATE_SCALE_EXPONENT = 1.2;
inline constexpr double LADDER_ESTIMATE_CEILING_ALLOWANCE = 1.05;
// Score tolerance of the extra track against the plain track.
inline constexpr double LADDER_EXTRA_TOLERANCE_VMAF = 0.3;
inline constexpr double LADDER_EXTRA_TOLERANCE_SSIM = 0.0015;
// A predicted level whose goal lies past the last curve probe reads it off a
// model of the curve beyond that probe: the distortion (1 − SSIM, 100 − VMAF)
// grows by e^GROWTH and the bytes fall by e^−BYTES_FALL per step of p. The
// growth is the steep end of what SVT-AV1 curves showed (0.04 on real
// footage, 0.09 to 0.11 on the generated 720p clips): a curve steeper than
// the model misses the level and costs a whole encode more, a gentler one
// lands above the level, at some bytes. The whole-file encode then measures
// what the model guessed.
inline constexpr double LADDER_PREDICT_GROWTH = 0.10;
inline constexpr double LADDER_PREDICT_BYTES_FALL = 0.08;
// A time budget at least this long lifts the encode budget.
inline constexpr double LADDER_UNLIMITED_TIME_BUDGET_S = 3600.0;

struct LadderBuildOptions
{
    bool fast = true;                     // passed to every scoring call
    std::optional<bool> want_extra;       // absent: effort is "high" or "max"
    std::optional<int> focus_level;       // absent: every level gets real encodes
    // The focus level is read off the curve and left unverified: the caller
    // confirms it on the whole file instead of the reference set.
    bool predict_focus = false;
    std::optional<Ladder> prior;          // same source and encoder, from the cache
    std::optional<double> time_budget_s;  // 3600 or more lifts the encode budget
    // The output's audio and container, for size estimates. With a slider
    // (a quality run, the default) each level's estimate follows that
    // level's own audio rules, whatever the slider's value here.
    audio::AudioRules audio_rules{.slider = 8};
    ProgressFn progress;
    CancelFn cancel;
    LogFn log;
};

// What one build cost (filled in by _build_verified_ladder when asked).
struct LadderBuildStats
{
    int real_encodes = 0;   // reference clip encodes
    int measurements = 0;   // recipes measured for real
    int memo_hits = 0;      // real measurements answered from the memo
    int estimates = 0;      // measurements read off a sparse curve
    std::optional<int> budget;
    int estimated_encodes = 0;
};

// Builds the ladder with real ffmpeg encodes in a temporary folder
// "glonch_ladder_…" that is removed however the call ends. Failures of a cut,
// encode or score end the build unchanged; a true cancel query ends it with
// CancelledFailure.
Ladder build_verified_ladder(const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
                             jobs::Effort effort = jobs::Effort::BALANCED,
                             bool ten_bit = false, const LadderBuildOptions &options = {});

// The build on any measuring step (the public entry passes the real one).
Ladder _build_verified_ladder(Measurer &measurer, const probe::MediaInfo &media,
                              const codecs::EncoderSpec &spec, jobs::Effort effort,
                              bool use_vmaf, const LadderBuildOptions &options,
                              LadderBuildStats *stats = nullptr);

// Nearest whole number, an exact half going to the even neighbour.
int _round_half_even(double x);

// Height the reference clips are capped at: 1440 above 1440 lines, 1080 above
// 1080, none otherwise.
std::optional<int> _reference_height(int source_height);
// (source height / reference height)², or 1.0 without a reference height.
double _byte_factor(int source_height, std::optional<int> ref_height);
// Most footage in the reference set: 12, 9 above 1080 lines, 7 above 1440.
double _most_footage(int source_height);

struct ReferenceWindows
{
    SampleSet windows;
    double seclen = 0.0;  // total length after shortening
};
// Shortens every window in proportion when their total exceeds the most
// footage, none below 0.6 s; starts stay.
ReferenceWindows _shorten_windows(const SampleSet &windows, int source_height);

// (5 + L) × W × T, at least 1: L is 1 with a focus level, 10 without; T is 2
// with the extra track.
int _estimated_encodes(int windows, bool focused, bool extra);
// max(64, 4 × estimate), or none with a time budget of 3600 s or more.
std::optional<int> _encode_budget(int estimated_encodes, std::optional<double> time_budget_s);

// The point at which the model beyond `from` (see LADDER_PREDICT_GROWTH)
// first reaches down to `score`: the p where it does, rounded up, at least one
// step past from.p and at most pmax. `best` is the metric's perfect score.
CurvePoint _modelled_point(const CurvePoint &from, double score, double best, int pmax);

// The distinct probe levels of a track's sparse curve, ascending.
QList<int> _sparse_levels(int pmin, int pmax);

// A VMAF-sized score margin on the metric in use: SSIM's is scaled the way the
// level's tolerances differ, margin × ssim_delta(level) / vmaf_delta(level).
double _score_margin(double vmaf_margin, int level, bool use_vmaf);

// Lowest bits per pixel of a rung: 0.04 for AV1, 0.06 for HEVC, else 0.04.
double RUNG_BPP_FLOOR(const QString &codec);

// Level 10 size cap as a share of the source's video bytes: 0.75 at 0.06 bits
// per pixel and below, rising to 0.90 at 0.16 and above; 0.85 when unknown.
double _adaptive_q10_cap_fraction(std::optional<double> source_bpp);

} // namespace duvudado::analysis
