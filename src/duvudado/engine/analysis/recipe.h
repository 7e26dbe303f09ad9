#pragma once

#include "duvudado/engine/codecs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

// What the searches try and what a measurement of it yields, shared by the
// measuring step and the checks of the source it makes on the way.
namespace duvudado::analysis {

// One encoder setting as the searches try it.
struct Recipe
{
    int p = 0;
    std::optional<int> scale_height;   // absent keeps the clip's height
    std::optional<int> maxrate_kbps;   // absent: no rate ceiling
    jobs::Effort effort = jobs::Effort::BALANCED;
    bool no_grain = false;             // passed to video_args as suppress_grain

    // Text that identifies the recipe: memo keys and temporary file names.
    QString tag() const;

    friend bool operator==(const Recipe &, const Recipe &) = default;
};

// A recipe over the whole reference set: bytes summed over the clips (at
// output resolution, not yet truncated) and the mean score.
struct Measurement
{
    double bytes = 0.0;
    double score = 0.0;
    // Each clip's own score, in window order: where in the source the recipe
    // did worst. Empty when the measuring step does not say.
    QList<double> clip_scores{};
};

// A recipe scored at full (or delivered) resolution on the busiest windows.
struct FullResScore
{
    double worst_score = 0.0;  // lowest window score
    qint64 bytes = 0;          // total over the windows
};

// ffmpeg arguments (program excluded) that encode one reference clip with a
// recipe on an encoder. `force_even` is the source plan's flag for an odd
// width or height.
QStringList _reference_encode_args(const QString &clip, const codecs::EncoderSpec &enc,
                                   const Recipe &recipe, bool ten_bit, const QString &out_path,
                                   bool force_even = false);

} // namespace duvudado::analysis
