#pragma once

#include "duvudado/engine/analysis/recipe.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/probe.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

#include <functional>
#include <memory>
#include <optional>

// The measuring step shared by the ladder build and the size-target search:
// encode every clip of the reference set with one recipe and score it. The
// searches only ever talk to a Measurer, so their branch logic can be driven
// by a deterministic model in tests; ReferenceSetMeasurer is the real one.
namespace duvudado::analysis {

class Measurer
{
public:
    Measurer() = default;
    virtual ~Measurer();
    Q_DISABLE_COPY_MOVE(Measurer)

    // Where the reference windows lie in the source (before any shortening).
    virtual SampleSet sample_windows() = 0;
    // Cuts one reference clip per window, capped at ref_height when given.
    // Asks the cancel query before each cut.
    virtual void cut_references(const SampleSet &windows, std::optional<int> ref_height) = 0;
    // Seconds of source footage each cut clip really holds, in window order;
    // absent where unknown. A window that runs past the end of the source
    // yields a shorter clip than its nominal length.
    virtual QList<std::optional<double>> clip_seconds() const;
    // Encodes and scores every reference clip with the recipe on `enc`;
    // `encode_done` is called once per clip encode (from pool threads).
    virtual Measurement measure(const codecs::EncoderSpec &enc, const Recipe &recipe,
                                const std::function<void()> &encode_done) = 0;
    // Scaling the given reference clip down to `height` and back up, scored
    // against itself; absent when a transcode step left nothing. Throws on any
    // other failure of the candidate.
    virtual std::optional<double> round_trip_score(int clip_index, int height);
    // The recipe encoded on the full-resolution references of the busiest
    // windows (cut at the first call); absent when there are none.
    virtual std::optional<FullResScore> verify_4k_score(const codecs::EncoderSpec &enc,
                                                        const Recipe &recipe);
    // What each re-encode the rules make of the source's audio really writes,
    // measured on the windows of the last cut; empty when nothing was.
    virtual audio::WrittenRates written_audio(const audio::AudioRules &rules);
};

// The real measuring step: lossless clips cut from the source with ffmpeg in a
// temporary folder of its own, encoded and scored on a pool of up to four
// threads. The folder and everything in it go when the object goes.
class ReferenceSetMeasurer final : public Measurer
{
public:
    struct Config
    {
        QString temp_prefix;            // name prefix of the temporary folder
        QString encode_failure;         // message of a failed clip encode
        bool failure_detail = true;     // append the tail of ffmpeg's error output
        bool use_vmaf = false;
        bool fast = true;
        bool ten_bit = false;
        int pool_width = MAX_PARALLEL;  // clips cut, encoded and scored at once
    };

    // Throws Failure when the temporary folder cannot be made.
    ReferenceSetMeasurer(const probe::MediaInfo &media, const codecs::EncoderSpec &spec,
                         Config config, CancelFn cancel, LogFn log);
    ~ReferenceSetMeasurer() override;

    SampleSet sample_windows() override;
    void cut_references(const SampleSet &windows, std::optional<int> ref_height) override;
    Measurement measure(const codecs::EncoderSpec &enc, const Recipe &recipe,
                        const std::function<void()> &encode_done) override;
    QList<std::optional<double>> clip_seconds() const override;
    std::optional<double> round_trip_score(int clip_index, int height) override;
    std::optional<FullResScore> verify_4k_score(const codecs::EncoderSpec &enc,
                                                const Recipe &recipe) override;
    audio::WrittenRates written_audio(const audio::AudioRules &rules) override;

    QString work_dir() const;
    const QStringList &clips() const { return m_clips; }

private:
    int pool_width() const;
    QString pix_fmt() const;
    std::optional<QString> src_pix_fmt() const;

    probe::MediaInfo m_media;
    QString m_pix8;
    QString m_pix10;
    Config m_config;
    CancelFn m_cancel;
    LogFn m_log;
    std::unique_ptr<QTemporaryDir> m_dir;
    SampleSet m_windows;
    QStringList m_clips;
    QList<std::optional<double>> m_clip_seconds;
    // Counted once at the cut: every score of the clip needs it.
    QList<std::optional<frame_count::VideoCount>> m_clip_counts;
    std::optional<int> m_ref_height;
    double m_byte_factor = 1.0;
    struct NativeState;
    std::unique_ptr<NativeState> m_native;
    bool m_force_even = false;
};

// Total seconds of footage in the reference set: each clip's real length
// where it is known, its window's nominal length otherwise.
double _footage_seconds(const SampleSet &windows, const QList<std::optional<double>> &real);

// Source seconds held by a cut clip of `clip_seconds`: a clip of a source
// above 240 fps is stretched into slow motion by the cut.
double _source_seconds(double clip_seconds, double source_fps);

// Raises the cancellation failure when the query answers true.
void _check_cancel(const CancelFn &cancel);

} // namespace duvudado::analysis
