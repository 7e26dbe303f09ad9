#pragma once

#include "duvudado/engine/analysis/recipe.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/probe.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <array>
#include <functional>
#include <optional>

// The two checks the ladder build makes of the source besides its ordinary
// measurements: a video whose real detail lives at a lower height than it is
// stored at, and the top levels of 4K-class sources scored at full resolution.
namespace duvudado::analysis {

// Sources at or below this height are never checked for upscaling.
inline constexpr int LOWQ_DETECT_MIN_HEIGHT = 720;
// Round-trip score at which a candidate height counts as transparent.
inline constexpr double LOWQ_DETECT_VMAF_THRESHOLD = 97.0;
inline constexpr double LOWQ_DETECT_SSIM_THRESHOLD = 0.988;
// Source bits per pixel below which the source is suspicious.
inline constexpr double LOWQ_BPP_ANOMALY_THRESHOLD = 0.06;
// Candidate true heights, in the order they are tried.
inline constexpr std::array<int, 4> LOWQ_DOWNSCALE_CANDIDATES = {480, 576, 720, 900};

// Levels that get the full-resolution check, and their worst-window floors.
inline constexpr std::array<int, 3> VERIFY_4K_LEVELS = {8, 9, 10};
double VERIFY_4K_VMAF_FLOOR(int level);
double VERIFY_4K_SSIM_FLOOR(int level);
// Most footage and most windows of the full-resolution references.
inline constexpr double VERIFY_4K_MAX_SECONDS = 2.5;
inline constexpr int VERIFY_4K_MAX_WINDOWS = 2;

// Time limits, in seconds.
inline constexpr double LOWQ_TRANSCODE_TIMEOUT_S = 120.0;
inline constexpr double VERIFY_4K_ENCODE_TIMEOUT_S = 900.0;

// Video bits per pixel of the source: vbitrate / (width × height × fps);
// absent when any of them is zero or unknown.
std::optional<double> _source_bpp(const probe::MediaInfo &media);

struct TrueResolution
{
    std::optional<int> height;   // highest transparent candidate
    QMap<int, double> scores;    // candidate height → round-trip score
};

// Scores one candidate of a clip: down to `height` and back up to the source
// height with lossless intra-only FFV1, then scored against the clip. Absent
// when a transcode step fails or leaves no output; the intermediates are
// always deleted. Scoring failures are thrown.
std::optional<double> _round_trip_score(const QString &clip, int height, bool use_vmaf, bool fast,
                                        int source_height, const LogFn &log);

// The candidate loop given a scorer of one candidate (see _round_trip_score).
// source_height 0 means unknown.
TrueResolution _detect_true_resolution_by(bool use_vmaf, int source_height, const LogFn &log,
                                          const std::function<std::optional<double>(int)> &round_trip);

// The real detection on one reference clip.
TrueResolution _detect_true_resolution(const QString &clip, bool use_vmaf, bool fast,
                                       int source_height, const LogFn &log);

// The upscaled-source check of a ladder build: the detected true height, or
// none. `detect` runs the detection on the clip with the given index.
std::optional<int> _upscaled_source_check(const probe::MediaInfo &media, int clip_count,
                                          bool use_vmaf, const LogFn &log,
                                          const std::function<TrueResolution(int)> &detect);

// ------------------------------------------------------- full resolution

// A full-resolution reference: which window it came from, its clip, its length.
struct NativeRef
{
    int window = 0;
    QString path;
    double seconds = 0.0;
};

// Which windows become full-resolution references and for how long: the
// windows whose lossless clips needed most bytes (busiest content) first, at
// most two, 2.5 s in total but at least 1 s each. `clip_sizes` is parallel to
// `windows` (0 for a missing clip). Returns (window index, length) pairs.
QList<std::pair<int, double>> _native_ref_windows(const SampleSet &windows,
                                                  const QList<qint64> &clip_sizes);

// Cuts the full-resolution references into `dir` (none for a source that is
// not 4K-class), scaled with the plan's cap when it has one, and logs them.
QList<NativeRef> _cut_native_references(const probe::MediaInfo &media,
                                        const probe::EncodePlan &plan, const SampleSet &windows,
                                        const QList<qint64> &clip_sizes, const QString &pix_fmt,
                                        const std::optional<QString> &src_pix_fmt,
                                        const QString &dir, const LogFn &log);

// Encodes each reference with the recipe and scores it without subsampling
// against `ref_height` lines; the lowest score and the total bytes. None
// without references. Throws "True-4K verify encode failed: ..." on a failed
// encode.
std::optional<FullResScore> verify_4k_score(const QList<NativeRef> &refs,
                                            const codecs::EncoderSpec &enc, const Recipe &recipe,
                                            bool ten_bit, bool use_vmaf, int ref_height,
                                            const QString &dir, const LogFn &log,
                                            bool force_even = false);

// What the faithfulness step knows of the source and the level.
struct Faithfulness4k
{
    int level = 10;
    bool use_vmaf = true;
    int width = 0;             // source
    int height = 0;
    bool downscaled = false;   // the encode plan caps the source
    int delivered_width = 0;
    int delivered_height = 0;
    int pmin = 0;              // of the track's curve
    std::optional<qint64> q10_cap;  // level 10 size cap over the sample, when known
};

// The level's settled recipe, changed in place by the step.
struct SettledRung
{
    int p = 0;
    qint64 bytes = 0;
    double score = 0.0;
};

// Scores the settled recipe at full resolution and lowers p, one measured step
// at a time, until its worst window reaches the level's floor (at most 8
// steps, never past pmin, never over budget, never above the level 10 cap).
void _true_4k_faithfulness(const Faithfulness4k &info, SettledRung &rung,
                           const std::function<bool()> &over_budget,
                           const std::function<Measurement(int p)> &measure,
                           const std::function<std::optional<FullResScore>(int p)> &verify,
                           const LogFn &log);

} // namespace duvudado::analysis
