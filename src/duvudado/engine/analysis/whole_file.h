#pragma once

#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/probe.h"

#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

// Short sources: the reference set would hold most of the file, so measuring
// it costs nearly as much as the file's own encode. The level's recipe is
// read off the curve probes instead, the whole file is encoded with it, and
// that encode, scored against the whole source, is what confirms the level.
namespace duvudado::analysis {

// Least share of the source the reference set must cover for the file's own
// encode to stand in for the confirmation on the reference set.
inline constexpr double WHOLE_FILE_MIN_SHARE = 0.5;
// Encodes after the first that may correct a miss.
inline constexpr int WHOLE_FILE_MAX_CORRECTIONS = 2;
// Share of the encode-and-score phase the scoring takes (SSIM decodes both
// files; about a quarter of an SVT-AV1 encode's time at 720 lines).
inline constexpr double WHOLE_FILE_SCORE_SHARE = 0.2;

// Seconds of footage the reference set would hold, against the duration; 0
// for a source of unknown length.
double _reference_share(const probe::MediaInfo &media);

// Whether the file's own encode can confirm the level: a plain-track quality
// run on a source whose reference set covers at least WHOLE_FILE_MIN_SHARE,
// and whose frames the output keeps one for one at a size it can be compared
// at (no slow-motion retiming, no size cap, not 4K-class, where the ladder's
// own full-resolution checks decide).
bool whole_file_applies(const probe::MediaInfo &media, const probe::EncodePlan &plan,
                        bool extra_effort);

// What a whole-file score must reach: the level's goal (its target, or the
// source's best less the tolerance) less the tolerance.
struct WholeFileBar
{
    double aim = 0.0;
    double tolerance = 0.0;
    double best = 1.0;   // the metric's perfect score
    double least() const { return aim - tolerance; }
};
WholeFileBar whole_file_bar(int level, double ceiling, bool use_vmaf);

// One whole-file encode and its score.
struct WholeFileTry
{
    int p = 0;
    QString path;
    qint64 bytes = 0;
    double score = 0.0;
    bool hit = false;
};

struct WholeFileSteps
{
    // Encodes the whole file at p into path; the output's size in bytes.
    std::function<qint64(int p, const QString &path)> encode;
    // The output's score against the whole source.
    std::function<double(const QString &path)> score;
    // Where every try is written, each over the one before.
    QString path;
    // Drops a miss's output before the next try; removes it when not given.
    std::function<void(const QString &path)> discard;
    LogFn log;
};

// Encodes at `p` and scores; after a miss moves p along the curve and tries
// again, at most WHOLE_FILE_MAX_CORRECTIONS times. The tries in order; when
// one hit, it is the last, and its output is the one left at the path.
QList<WholeFileTry> confirm_on_whole_file(const SparseCurve &curve, int p, const WholeFileBar &bar,
                                          const WholeFileSteps &steps);

// The p after a miss at p scoring `score`, always below p and never below the
// curve's pmin; absent when p is already pmin. Within the measured points: the
// curve's reading for the aim raised by how far the whole file fell below the
// curve at p. Past the last one (a predicted level read off the model): the
// aim read off the line through the last probe and the miss, in distortion
// (`best` less the score) on a log scale, the slope the model only guessed.
std::optional<int> _corrected_p(const SparseCurve &curve, int p, double score, double aim,
                                double best);

// The level's plain rung becomes the whole-file measurement: p, the output's
// size, its score and saving; verified and marked as measured on the whole
// file. `sample_bytes` is read off the curve at p, in the reference set's
// units like every other rung's.
void mark_whole_file(Ladder &ladder, int level, const WholeFileTry &hit, qint64 source_size);

} // namespace duvudado::analysis
