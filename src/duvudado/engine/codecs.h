#pragma once

#include "duvudado/choices.h"
#include "duvudado/engine/tools.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// The fixed catalogue of video encoders the program drives through ffmpeg, all
// on one integer scale: the glonch level `p`, where a higher p gives a smaller
// file of lower quality. Each family turns p and an effort into its own flags.
namespace duvudado::codecs {

// Position of an effort from fastest (fast, 0) to slowest (max, 3); throws
// std::invalid_argument for AUTO (callers resolve it first, so that is a
// programming error).
int effort_index(jobs::Effort effort);

// One catalogue entry. Immutable; the catalogue hands out shared const
// instances, so pointers to entries stay valid for the whole process.
class EncoderSpec
{
public:
    EncoderSpec(QString key, QString ffmpeg_name, QString codec, bool hardware, QString label,
                int pmin, int pmax, QString pix10 = QStringLiteral("yuv420p10le"),
                QStringList extra = {});
    virtual ~EncoderSpec();
    Q_DISABLE_COPY_MOVE(EncoderSpec)

    const QString key;
    const QString ffmpeg_name;
    const QString codec;   // "av1" or "hevc"
    const bool hardware;
    const QString label;
    const int pmin;
    const int pmax;
    const QString pix8 = QStringLiteral("yuv420p");
    const QString pix10;
    const QStringList extra;

    // Arguments for a quality-targeted encode: codec, pixel format, extra,
    // quality flags for p (clamped to [pmin, pmax]), effort flags.
    QStringList video_args(int p, jobs::Effort effort, bool ten_bit,
                           std::optional<int> maxrate_kbps = std::nullopt,
                           bool suppress_grain = false) const;

    // p clamped to [pmin, pmax].
    int clamp_p(int p) const;

    // The family's quality flags for an already clamped p.
    virtual QStringList quality_args(int p) const = 0;
    // The family's effort flags; the base has none.
    virtual QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                                    bool suppress_grain) const;
    // Effort flags for a two-pass, bitrate-targeted encode: no quality flag and
    // no rate ceiling.
    virtual QStringList two_pass_effort_args(jobs::Effort effort,
                                             bool suppress_grain = false) const;

    // "-maxrate {k}k -bufsize {2k}k": the buffer is twice the ceiling.
    static QStringList rate_ceiling_args(int maxrate_kbps);
};

using EncoderSpecPtr = std::shared_ptr<const EncoderSpec>;

class SvtAv1 final : public EncoderSpec
{
public:
    using EncoderSpec::EncoderSpec;
    QStringList quality_args(int p) const override;
    QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                            bool suppress_grain) const override;
    QStringList two_pass_effort_args(jobs::Effort effort,
                                     bool suppress_grain = false) const override;
    // The -svtav1-params value: "tune=0", then film grain, then "mbr=".
    static QString svt_params(jobs::Effort effort, std::optional<int> maxrate_kbps,
                              bool suppress_grain);
};

class Nvenc final : public EncoderSpec
{
public:
    using EncoderSpec::EncoderSpec;
    QStringList quality_args(int p) const override;
    QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                            bool suppress_grain) const override;
};

class Qsv final : public EncoderSpec
{
public:
    using EncoderSpec::EncoderSpec;
    QStringList quality_args(int p) const override;
    QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                            bool suppress_grain) const override;
};

class Amf final : public EncoderSpec
{
public:
    using EncoderSpec::EncoderSpec;
    QStringList quality_args(int p) const override;
    QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                            bool suppress_grain) const override;
};

class VideoToolbox final : public EncoderSpec
{
public:
    using EncoderSpec::EncoderSpec;
    QStringList quality_args(int p) const override;
    QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                            bool suppress_grain) const override;
};

class X265 final : public EncoderSpec
{
public:
    using EncoderSpec::EncoderSpec;
    QStringList quality_args(int p) const override;
    QStringList effort_args(jobs::Effort effort, std::optional<int> maxrate_kbps,
                            bool suppress_grain) const override;
    QStringList two_pass_effort_args(jobs::Effort effort,
                                     bool suppress_grain = false) const override;
};

// The nine entries in catalogue order (the order of detection results and of
// every list built from them).
const QList<EncoderSpecPtr> &ENCODERS();

// The entry with this key, or null.
EncoderSpecPtr find_encoder(const QString &key);

// Keys of the encoders that work on this machine, in catalogue order. The
// first caller runs the detection (one trial encode after another); callers
// arriving meanwhile wait for it and then share the answer.
QStringList available_encoders();

// Starts available_encoders() on a background thread and returns at once.
void prewarm_detection();

// Test hook: forgets the detection answer so the next ask detects again.
void forget_detection();

// The p of an entry's trial encode: the middle of its range, rounded down.
int trial_p(const EncoderSpec &spec);
// The ffmpeg arguments (without the program) of an entry's trial encode.
QStringList trial_encode_args(const EncoderSpec &spec);

// The default encoder for "av1", "hevc" or no codec: hardware first, among the
// working encoders. Waits for detection.
QString default_encoder_key(const std::optional<QString> &codec = std::nullopt);
// The decision behind default_encoder_key, free of process state.
QString choose_default_encoder_key(const std::optional<QString> &codec,
                                   const QStringList &working, tools::Os os);

// "auto" or an unknown key gives the platform default; any other key its entry.
EncoderSpecPtr resolve(const QString &key);

// The encoder a run really uses: with extra effort always the software encoder
// of the output format, otherwise resolve(encoder_key).
EncoderSpecPtr effective_encoder_spec(const QString &encoder_key, bool extra_effort,
                                      const QString &output_format = QStringLiteral("av1"));
QString effective_encoder_key(const QString &encoder_key, bool extra_effort,
                              const QString &output_format = QStringLiteral("av1"));

// Arguments that turn on hardware decoding, placed before "-i"; may be empty.
// The choice depends on the working encoders, so it may wait for detection.
QStringList hwaccel_decode_flag();
// The decision behind hwaccel_decode_flag, free of process state.
QStringList choose_hwaccel_args(const QStringList &methods,
                                const std::function<QStringList()> &working_encoders,
                                tools::Os os);

// p for a quality level (1..10) when analysis gives no answer. Throws
// std::out_of_range for a level outside 1..10.
int slider_fallback_p(const EncoderSpec &spec, int slider);

} // namespace duvudado::codecs
