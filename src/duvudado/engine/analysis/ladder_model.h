#pragma once

#include "duvudado/choices.h"
#include "duvudado/engine/audio.h"
#include "duvudado/engine/score_windows.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QtGlobal>

#include <optional>
#include <utility>

namespace duvudado::analysis {

// One measured point of a track. Note the order: p, bytes, score.
struct CurvePoint
{
    int p = 0;
    double bytes = 0.0;  // total over the reference sample set
    double score = 0.0;

    friend bool operator==(const CurvePoint &, const CurvePoint &) = default;
};

// A few measured points of one track, ascending in p; bytes and scores never
// rise as p rises. Unmeasured rungs are estimated from it.
struct SparseCurve
{
    QList<CurvePoint> points;
    int pmin = 0;
    int pmax = 0;

    // {"points": [[p, bytes, score], ...], "pmin": .., "pmax": ..}
    QJsonObject as_dict() const;
    // Throws Failure on a missing key or a value that cannot be converted.
    static SparseCurve from_dict(const QJsonObject &map);

    // Bytes interpolated in the logarithm, score linearly; clamped to the ends.
    // The lookups need at least one point and throw Failure on an empty curve.
    std::pair<double, double> bytes_score_at(double p) const;
    double score_at(double p) const;
    // Starting point only (not rounded): the builder confirms it with encodes.
    double p_for_score(double target) const;

    friend bool operator==(const SparseCurve &, const SparseCurve &) = default;
};

// One quality level of a ladder. The member order is the order of the stored
// list of 25 values.
struct LadderRung
{
    int slider = 0;
    int p = 0;
    std::optional<int> scale_height;   // shared by both tracks
    std::optional<int> maxrate_kbps;   // shared by both tracks
    qint64 sample_bytes = 0;
    qint64 est_size = 0;
    double score = 0.0;
    double savings_pct = 0.0;
    bool clamped = false;
    jobs::Effort effort = jobs::Effort::BALANCED;
    bool downshifted = false;
    bool two_pass = false;
    int p_extra = 0;
    qint64 sample_bytes_extra = 0;
    qint64 est_size_extra = 0;
    double score_extra = 0.0;
    jobs::Effort effort_extra = jobs::Effort::BALANCED;
    bool two_pass_extra = false;
    double savings_pct_extra = 0.0;
    bool separation_forced = true;
    bool separation_forced_extra = true;
    bool verified = true;
    bool verified_extra = true;
    bool extra_uses_plain_spec = false;
    // The plain recipe was confirmed by encoding and scoring the whole file,
    // not the reference set: score and size are the real output's.
    bool whole_file = false;
    // Where in the source each track's recipe was measured and what it scored
    // there: the reference windows at exactly this recipe, or each second of
    // the whole-file check. Empty where the recipe was estimated, or measured
    // only at other settings. Not among the stored values: the ladder keeps
    // them under keys of their own, which older entries simply lack.
    QList<score_windows::ScoredWindow> windows;
    QList<score_windows::ScoredWindow> windows_extra;

    static constexpr int FIELD_COUNT = 25;
    // Lists written by an earlier layout may stop after the first nine values.
    static constexpr int REQUIRED_FIELDS = 9;

    QJsonArray as_list() const;
    // `level` only names the rung in failure messages.
    static LadderRung from_list(const QJsonArray &values, const QString &level = QString());

    friend bool operator==(const LadderRung &, const LadderRung &) = default;
};

// The complete analysis answer for one source and one encoder: every level
// 1..10 on both effort tracks, with the sparse curves they were read from.
struct Ladder
{
    QMap<int, LadderRung> rungs;  // level 1..10
    QString metric;               // "VMAF" or "SSIM"
    double ceiling = 0.0;
    int pmin = 0;
    int pmax = 0;
    std::optional<SparseCurve> curve;
    std::optional<SparseCurve> curve_extra;
    // What the audio re-encodes of the file measured to write: the rungs'
    // estimates count them, and so must anything derived from an estimate.
    audio::WrittenRates written_audio;

    // Measured audio rates go under "written_audio" ([[track, codec, kbps,
    // written kbps], ...]) when there are any. The rungs' windows go under "windows" and "windows_extra" ({level:
    // [[start, length, score], ...]}), only for rungs that have them.
    QJsonObject as_dict() const;
    // Throws Failure naming the key when a required key is missing or a value
    // cannot be converted. Windows that do not read are left out: they only
    // say where to look, and the ladder stands without them.
    static Ladder from_dict(const QJsonObject &map);

    // Whether the level's recipe on the track was confirmed by real encodes.
    // The extra track counts only in a ladder that carries its own curve: a
    // ladder built without that track holds copies of the plain recipes there.
    bool verified_on(int level, bool extra) const;

    friend bool operator==(const Ladder &, const Ladder &) = default;
};

} // namespace duvudado::analysis
