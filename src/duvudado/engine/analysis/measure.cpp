/*
 * Runs the real measurements behind the ladder build: ReferenceSetMeasurer cuts the source's
 * reference windows into clips inside its own temporary folder, then encodes and scores every clip
 * for each recipe it is given. The base Measurer's clip lengths, round-trip score, full-resolution
 * check and written audio return empty answers, which ReferenceSetMeasurer overrides.
 * cut_references must run before measure, round_trip_score, written_audio and verify_4k_score,
 * since they read the clips, windows, reference height and byte factor it stores. Work on clips
 * runs in parallel, at most pool_width tasks at once, each task writing only its own slot.
 */
#include "duvudado/engine/analysis/measure.h"

#include "duvudado/engine/analysis/written_audio.h"

#include "duvudado/engine/analysis/source_checks.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

#include <algorithm>
#include <cmath>
#include <vector>

namespace duvudado::analysis {

namespace {

constexpr double REFERENCE_ENCODE_TIMEOUT_S = 600.0;

} // namespace

// A null cancel function means the work cannot be cancelled; a true answer throws
// CancelledFailure, ending the step that checked.
void _check_cancel(const CancelFn &cancel)
{
    if (cancel && cancel())
        throw CancelledFailure();
}

// ------------------------------------------------------------------ Measurer

Measurer::~Measurer() = default;

// An empty list means no real lengths are known, so _footage_seconds falls back on every window's
// nominal length.
QList<std::optional<double>> Measurer::clip_seconds() const
{
    return {};
}

// Each window counts its clip's measured length when known, else its nominal length; a shorter
// list of real lengths covers only the first windows. Example: windows of 4 s and 5 s with real
// lengths [3.9] total 8.9 s.
double _footage_seconds(const SampleSet &windows, const QList<std::optional<double>> &real)
{
    double total = 0.0;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const std::optional<double> seconds = i < real.size() ? real.at(i) : std::nullopt;
        total += seconds ? *seconds : windows.at(i).length;
    }
    return total;
}

// Above probe::SVTAV1_MAX_FPS the clip length is scaled by RETIME_TARGET_FPS / source_fps; at or
// below it the measured length stands.
double _source_seconds(double clip_seconds, double source_fps)
{
    if (source_fps > probe::SVTAV1_MAX_FPS)
        return clip_seconds * probe::RETIME_TARGET_FPS / source_fps;
    return clip_seconds;
}

std::optional<double> Measurer::round_trip_score(int, int)
{
    return std::nullopt;
}

std::optional<FullResScore> Measurer::verify_4k_score(const codecs::EncoderSpec &, const Recipe &)
{
    return std::nullopt;
}

audio::WrittenRates Measurer::written_audio(const audio::AudioRules &)
{
    return {};
}

// ------------------------------------------------------ ReferenceSetMeasurer

struct ReferenceSetMeasurer::NativeState
{
    // Whether the native-resolution references have been cut; they are cut once, on the first
    // verify_4k_score, and kept for later calls.
    bool cut = false;
    QList<NativeRef> refs;
};

// The folder name is the configured prefix plus six characters QTemporaryDir fills in, under the
// system temp path. force_even is read from the encode plan once here and applied to every
// reference encode.
ReferenceSetMeasurer::ReferenceSetMeasurer(const probe::MediaInfo &media,
                                           const codecs::EncoderSpec &spec, Config config,
                                           CancelFn cancel, LogFn log)
    : m_media(media), m_pix8(spec.pix8), m_pix10(spec.pix10), m_config(std::move(config)),
      m_cancel(std::move(cancel)), m_log(std::move(log)),
      m_dir(std::make_unique<QTemporaryDir>(QDir::tempPath() + QLatin1Char('/')
                                            + m_config.temp_prefix + QStringLiteral("XXXXXX"))),
      m_native(std::make_unique<NativeState>()),
      m_force_even(probe::build_encode_plan(media).force_even)
{
    if (!m_dir->isValid()) {
        throw Failure(QStringLiteral("Could not create a temporary folder for the analysis: %1")
                          .arg(m_dir->errorString()));
    }
}

// QTemporaryDir removes the folder with everything in it; a file that cannot
// be removed is left behind rather than failing the analysis.
ReferenceSetMeasurer::~ReferenceSetMeasurer() = default;

QString ReferenceSetMeasurer::work_dir() const
{
    return m_dir->path();
}

int ReferenceSetMeasurer::pool_width() const
{
    // A configured width of zero or below still runs one task at a time, and no width goes past
    // MAX_PARALLEL.
    return std::clamp(m_config.pool_width, 1, MAX_PARALLEL);
}

QString ReferenceSetMeasurer::pix_fmt() const
{
    return m_config.ten_bit ? m_pix10 : m_pix8;
}

std::optional<QString> ReferenceSetMeasurer::src_pix_fmt() const
{
    // 10-bit work keeps the source's own depth and layout in the clips.
    if (m_config.ten_bit)
        return m_media.pix_fmt;
    return std::nullopt;
}

SampleSet ReferenceSetMeasurer::sample_windows()
{
    return _complexity_biased_points(m_media, _sample_points(m_media.duration), m_log);
}

// Replaces all per-set state, so a second call discards the earlier clips. The byte factor is the
// squared height ratio: a 2160-line source capped at 1080 gives r = 2 and a factor of 4; without a
// usable height it stays 1.
void ReferenceSetMeasurer::cut_references(const SampleSet &windows, std::optional<int> ref_height)
{
    m_windows = windows;
    m_ref_height = ref_height;
    m_byte_factor = 1.0;
    if (ref_height && *ref_height > 0 && m_media.height > 0) {
        const double r = double(m_media.height) / double(*ref_height);
        m_byte_factor = r * r;
    }
    m_clips.clear();
    // Every slot is sized before any task starts, so each task gets a fixed slot of its own; a
    // clip whose frame count or duration cannot be read leaves its slot empty.
    m_clip_seconds = QList<std::optional<double>>(windows.size());
    m_clip_counts = QList<std::optional<frame_count::VideoCount>>(windows.size());
    QList<std::function<void()>> tasks;
    for (qsizetype i = 0; i < windows.size(); ++i) {
        const QString out = QDir(work_dir()).filePath(QStringLiteral("ref%1.mkv").arg(i));
        m_clips << out;
        const SampleWindow w = windows.at(i);
        // Each task writes its own slot only.
        std::optional<double> *seconds = &m_clip_seconds[i];
        std::optional<frame_count::VideoCount> *counted = &m_clip_counts[i];
        // Each task checks for cancellation before it cuts, so a cancel stops clips not yet begun.
        tasks << [this, w, out, ref_height, seconds, counted] {
            _check_cancel(m_cancel);
            _extract_sample(m_media.path, w.start, w.length, pix_fmt(), out, m_log, ref_height,
                            src_pix_fmt(), m_media.fps, !m_media.is_cfr);
            *counted = frame_count::count_video(out);
            if (*counted && (*counted)->duration)
                *seconds = _source_seconds(*(*counted)->duration, m_media.fps);
        };
    }
    // Never more parallel tasks than clips.
    if (!tasks.isEmpty())
        run_parallel(tasks, std::clamp<int>(int(tasks.size()), 1, pool_width()));
}

QList<std::optional<double>> ReferenceSetMeasurer::clip_seconds() const
{
    return m_clip_seconds;
}

// Bytes are summed over the clips while the score is their mean; each clip's own score is kept in
// clip_scores in clip order. With no clips, bytes and score stay 0.
Measurement ReferenceSetMeasurer::measure(const codecs::EncoderSpec &enc, const Recipe &recipe,
                                          const std::function<void()> &encode_done)
{
    const int n = int(m_clips.size());
    // One slot per clip, each written by its own task only.
    std::vector<double> bytes(size_t(n), 0.0);
    std::vector<double> scores(size_t(n), 0.0);
    QList<std::function<void()>> tasks;
    for (int i = 0; i < n; ++i) {
        tasks << [this, i, &enc, &recipe, &encode_done, &bytes, &scores] {
            const QString clip = m_clips.at(i);
            // The clip index in the output name keeps the parallel tasks of one call from writing
            // the same file.
            const QString out = QDir(work_dir()).filePath(
                QStringLiteral("enc_%1_%2_%3.mkv").arg(enc.key).arg(i).arg(recipe.tag()));
            QStringList command = {tools::ffmpeg_path()};
            command << _reference_encode_args(clip, enc, recipe, m_config.ten_bit, out,
                                              m_force_even);
            tools::RunOptions opts;
            opts.timeout_s = REFERENCE_ENCODE_TIMEOUT_S;
            const tools::RunResult run = tools::run(command, opts);
            _log_ff(m_log, command, run);
            // encode_done runs after every encode attempt, failed or not, before the result is
            // checked, so a caller counting encodes counts failures too.
            if (encode_done)
                encode_done();
            // A nonzero exit or a missing output fails the whole measurement with the configured
            // text, followed by the last 300 characters of ffmpeg's error output when
            // failure_detail is set.
            if (run.exit_code != 0 || !QFileInfo::exists(out)) {
                QString message = m_config.encode_failure;
                if (m_config.failure_detail)
                    message += _tail_chars(_decode(run.err), 300);
                throw Failure(message);
            }
            const double score = _score(clip, out, m_config.use_vmaf, m_log, m_config.fast,
                                        m_ref_height,
                                        m_media.height > 0 ? std::optional<int>(m_media.height)
                                                           : std::nullopt,
                                        i < m_clip_counts.size() ? m_clip_counts.at(i)
                                                                 : std::nullopt);
            // The encode is deleted once sized and scored, so between measurements the folder
            // holds only the cut clips.
            const qint64 size = QFileInfo(out).size();
            QFile::remove(out);
            // Bytes are always those of the output resolution: an unscaled
            // recipe on a clip capped at the reference height stands for the
            // full-height encode.
            const bool full_height = m_ref_height && !recipe.scale_height;
            // With a byte factor of 4, a 250000-byte encode of a capped clip counts as 1000000
            // bytes; a recipe with its own scale_height is counted as encoded.
            bytes[size_t(i)] = full_height ? double(size) * m_byte_factor : double(size);
            scores[size_t(i)] = score;
        };
    }
    if (!tasks.isEmpty())
        run_parallel(tasks, std::clamp<int>(n, 1, pool_width()));
    Measurement m;
    for (size_t i = 0; i < size_t(n); ++i) {
        m.bytes += bytes[i];
        m.score += scores[i];
        m.clip_scores << scores[i];
    }
    // Guards the division when no clips were cut.
    if (n > 0)
        m.score /= n;
    return m;
}

// An index outside the cut clips gives nullopt instead of failing.
std::optional<double> ReferenceSetMeasurer::round_trip_score(int clip_index, int height)
{
    if (clip_index < 0 || clip_index >= m_clips.size())
        return std::nullopt;
    return _round_trip_score(m_clips.at(clip_index), height, m_config.use_vmaf, m_config.fast,
                             m_media.height, m_log);
}

audio::WrittenRates ReferenceSetMeasurer::written_audio(const audio::AudioRules &rules)
{
    return measure_written_audio(m_media, rules, m_windows, m_log);
}

std::optional<FullResScore> ReferenceSetMeasurer::verify_4k_score(const codecs::EncoderSpec &enc,
                                                                  const Recipe &recipe)
{
    // On the first call the native references are cut from the same windows, passing the sizes of
    // the existing clips (0 for a clip file that no longer exists); later calls reuse them.
    const probe::EncodePlan plan = probe::build_encode_plan(m_media);
    if (!m_native->cut) {
        QList<qint64> sizes;
        for (const QString &clip : std::as_const(m_clips)) {
            const QFileInfo fi(clip);
            sizes << (fi.exists() ? fi.size() : 0);
        }
        m_native->refs = _cut_native_references(m_media, plan, m_windows, sizes, pix_fmt(),
                                                src_pix_fmt(), work_dir(), m_log);
        m_native->cut = true;
    }
    // The reference height is the delivered height when the plan caps the frame, the source height
    // otherwise.
    const int ref_height =
        plan.cap_vf ? plan.delivered_dims(m_media.width, m_media.height).second : m_media.height;
    return analysis::verify_4k_score(m_native->refs, enc, recipe, m_config.ten_bit,
                                     m_config.use_vmaf, ref_height, work_dir(), m_log,
                                     plan.force_even);
}

} // namespace duvudado::analysis
