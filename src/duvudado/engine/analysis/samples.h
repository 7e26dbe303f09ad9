#pragma once

#include "duvudado/engine/audio.h"
#include "duvudado/engine/callbacks.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/frame_count.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/tools.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The measuring instruments of the analysis: where samples are taken, cutting
// each once into a lossless reference clip, encoding a clip at a level p,
// scoring an encode against its reference, and the audio share of a size.
namespace duvudado::analysis {

inline constexpr double SAMPLE_SECONDS = 3.0;
inline constexpr int SCORE_HEIGHT_FAST = 1080;
inline constexpr int SCORE_HEIGHT_4K = 1440;
inline constexpr int SCORE_HEIGHT_4K_TRIGGER = 1440;
inline constexpr int VMAF_SUBSAMPLE_FAST = 3;
inline constexpr int COMPLEXITY_SCAN_CANDIDATES = 12;
inline constexpr double COMPLEXITY_SCAN_WINDOW_S = 1.2;
inline constexpr int COMPLEXITY_SCAN_PARALLEL = 2;   // windows decoded at once
inline constexpr int COMPLEXITY_SCAN_HEIGHT = 360;
inline constexpr jobs::Effort PROBE_EFFORT = jobs::Effort::BALANCED;
inline constexpr int VMAF_4K_HEIGHT_THRESHOLD = 1440;
inline const QString VMAF_MODEL_4K = QStringLiteral("version=vmaf_4k_v0.6.1");

// Time limits of the ffmpeg runs, in seconds.
inline constexpr double COMPLEXITY_SCAN_TIMEOUT_S = 20.0;
inline constexpr double VMAF_4K_CHECK_TIMEOUT_S = 20.0;
inline constexpr double EXTRACT_TIMEOUT_S = 600.0;
inline constexpr double ENCODE_PROBE_TIMEOUT_S = 600.0;
inline constexpr double SCORE_TIMEOUT_S = 600.0;

// Most that the container's framing adds to a full-file size estimate.
inline constexpr qint64 SIZE_OVERHEAD_BYTES = 200000;
// Container framing, measured on real SVT-AV1 outputs of ffmpeg 5.1 (1 to 60 s,
// 10 to 60 fps, with and without an AAC track): headers and index, then a
// few bytes per stored frame, per second (Matroska's clusters and cues) and
// per second of each audio track. MP4's index also grows with the
// interleaving of audio and video, so each audio track adds a little per
// video frame there.
struct ContainerFraming
{
    double base = 0.0;                  // headers and fixed index, bytes
    double per_video_frame = 0.0;       // bytes
    double per_second = 0.0;            // bytes
    double per_audio_second = 0.0;      // bytes per second of one audio track
    double per_video_frame_audio = 0.0; // bytes per video frame of one audio track
};
inline constexpr ContainerFraming FRAMING_MP4{850.0, 5.1, 0.0, 350.0, 8.0};
inline constexpr ContainerFraming FRAMING_MATROSKA{600.0, 6.5, 6.0, 350.0, 0.0};
// The container assumed when the caller does not name one.
inline const QString DEFAULT_ESTIMATE_CONTAINER = QStringLiteral("mp4");
// Rate assumed for a copied audio track whose rate nobody wrote down.
inline constexpr int UNKNOWN_AUDIO_KBPS = 128;

// Most measurements that run at once.
inline constexpr int MAX_PARALLEL = 4;

// One sample window, in seconds.
struct SampleWindow
{
    double start = 0.0;
    double length = 0.0;

    friend bool operator==(const SampleWindow &, const SampleWindow &) = default;
};
// Windows in ascending order of start.
using SampleSet = QList<SampleWindow>;

// Runs the tasks on a pool of at most `max_threads` threads and returns only
// when every started task has ended. When tasks fail, the failure of the
// earliest failing task in list order is re-raised; tasks not yet started when
// a failure occurs are skipped, since their results would be thrown away.
void run_parallel(const QList<std::function<void()>> &tasks, int max_threads = MAX_PARALLEL);

// Where samples are taken for a source of `duration` seconds. Windows are not
// clipped to the duration.
SampleSet _sample_points(double duration);

// Arguments (program excluded) of the complexity scan of one window.
QStringList _complexity_scan_args(const QString &source, double start, double length);
// Mean of every "signalstats.YAVG=" value on standard error; 0.0 for none.
double _parse_complexity(const QByteArray &err);
// Mean luma of the frame-to-frame difference at 360 lines: high for motion and
// moving texture, near zero for a still shot. Never fails (0.0 instead).
double _scene_complexity_score(const probe::MediaInfo &media, double start, double length,
                               const LogFn &log = {});

// The windows the scan decodes, in order of start: twelve spread over the
// source; none when it is too short to move a window, the set has one, or the
// windows already hold every candidate (then the choice cannot change them).
SampleSet _complexity_candidates(double duration, const SampleSet &base);
// Moves the base window nearest the busiest of twelve scanned candidates onto
// it, unless a window already covers it. Same number and lengths of windows.
SampleSet _complexity_biased_points(const probe::MediaInfo &media, const SampleSet &base,
                                    const LogFn &log = {});
// The same choice with the window scorer given: scorer(start, length).
using WindowScorer = std::function<double(double start, double length)>;
SampleSet _complexity_biased_points_by(double duration, const SampleSet &base,
                                       const WindowScorer &scorer, const LogFn &log = {});

// Slices of a reference clip: many slices decode in parallel; the fallbacks
// are for frame sizes FFV1 cannot split that finely.
inline constexpr int REFERENCE_SLICES = 16;
inline constexpr int REFERENCE_SLICES_FALLBACK[] = {4, 1};

// Arguments (program excluded) that cut one lossless FFV1 reference clip.
QStringList _extract_sample_args(const QString &source, double start, double length,
                                 const QString &pix_fmt, const QString &out_path,
                                 std::optional<int> max_height = std::nullopt,
                                 const std::optional<QString> &src_pix_fmt = std::nullopt,
                                 std::optional<double> src_fps = std::nullopt,
                                 bool force_cfr = false,
                                 const std::optional<probe::EncodePlan> &plan = std::nullopt,
                                 int slices = REFERENCE_SLICES);
// Cuts the clip; throws Failure "Sample extraction failed: ..." when ffmpeg
// fails or leaves no output. FFV1 cannot split every frame size into 16
// slices (an odd height in 4:2:0 refuses 9 and more), so a refused slice
// count is tried again with fewer.
void _extract_sample(const QString &source, double start, double length, const QString &pix_fmt,
                     const QString &out_path, const LogFn &log,
                     std::optional<int> max_height = std::nullopt,
                     const std::optional<QString> &src_pix_fmt = std::nullopt,
                     std::optional<double> src_fps = std::nullopt, bool force_cfr = false,
                     const std::optional<probe::EncodePlan> &plan = std::nullopt);

// Arguments (program excluded) of a probe encode; always at PROBE_EFFORT.
QStringList _encode_probe_args(const QString &clip_path, const codecs::EncoderSpec &spec, int p,
                               bool ten_bit, const QString &out_path,
                               std::optional<int> scale_height = std::nullopt,
                               std::optional<int> maxrate_kbps = std::nullopt);
// Encodes a reference clip at level p and returns the encode's size in bytes.
// The effort named by the caller is ignored: probes are compared with each
// other, so they are all made at PROBE_EFFORT. Throws Failure
// "Probe encode failed: ..." when ffmpeg fails or leaves no output.
qint64 _encode_probe(const QString &clip_path, const codecs::EncoderSpec &spec, int p,
                     jobs::Effort effort, bool ten_bit, const QString &out_path,
                     std::optional<int> scale_height = std::nullopt,
                     std::optional<int> maxrate_kbps = std::nullopt, const LogFn &log = {});

// Arguments (program excluded) of the 4K model check.
QStringList _vmaf_4k_check_args();
// Whether libvmaf's 4K model works; decided once per process (the deciding
// call logs a warning when it does not), then answered from memory.
bool _probe_vmaf_4k_model(const LogFn &log = {});
// Test hook: forgets the 4K model answer.
void _forget_vmaf_4k_model();

// Threads given to libvmaf: the processor count (4 when unknown), 1..16.
int _vmaf_threads();
// "ssim", or "libvmaf=" with its options.
QString _metric_filter(bool use_vmaf, bool fast, std::optional<int> compare_height = std::nullopt,
                       const LogFn &log = {});
// How the metric pairs the frames of its two inputs: by order when both hold
// the same number of frames (a clip and its own encode, a source and its whole
// render), otherwise by timestamps rounded to the output's frame grid (or as
// they stand when that grid is unknown).
struct FramePairing
{
    bool by_order = true;
    QString grid_rate;  // "num/den" of the output, used when not by order
};
// Both inputs' timestamps: "settb=…,setpts=…".
QString _pairing_filter(const FramePairing &pairing);
// The pairing for an encode and its reference from their counted frames; a
// count that is missing or differs is logged and falls back to the grid.
FramePairing _choose_pairing(const std::optional<qint64> &encode_frames,
                             const std::optional<qint64> &ref_frames, const QString &encode_rate,
                             const LogFn &log = {});
// The filter graph that puts both clips on one time base, size and format.
QString _score_filter_graph(const QString &metric, std::optional<int> score_height,
                            const FramePairing &pairing = {});
// Arguments (program excluded) of a scoring run.
QStringList _score_args(const QString &encode_path, const QString &ref_path,
                        const QString &graph);
// The first "VMAF score:" (or SSIM's "All:") number on standard error.
std::optional<double> _parse_score(const QByteArray &err, bool use_vmaf);
// Scores an encode against its reference clip. The exit code is not consulted:
// a score printed is the result. Throws Failure
// "Quality scoring failed ({metric}): {detail}" when there is none.
// `ref_count`: the reference's frame count when the caller already has it (a
// reference scored many times, a whole source); counted here otherwise.
// `frame_log`: where the metric also writes each frame's score
// (score_windows::with_frame_log); none when empty.
double _score(const QString &ref_path, const QString &encode_path, bool use_vmaf,
              const LogFn &log = {}, bool fast = true,
              std::optional<int> score_height = std::nullopt,
              std::optional<int> ref_height = std::nullopt,
              const std::optional<frame_count::VideoCount> &ref_count = std::nullopt,
              const QString &frame_log = QString());

// Audio bytes of the source: tracks under 128 kbit/s at their own rate, every
// other track (unknown rate included) at 128 kbit/s, each over its own length
// where that is known.
qint64 _audio_estimate(const probe::MediaInfo &media);
// Audio bytes of the output the rules make: a copied track at its own rate
// (UNKNOWN_AUDIO_KBPS when that is unknown), a re-encoded one at the rate it
// is encoded at; each over its own length where that is known and shorter
// than the video. A slowed-down source's audio is re-encoded and slowed too,
// or dropped. A re-encode whose rate was measured counts at what it wrote.
qint64 _output_audio_estimate(const probe::MediaInfo &media, const audio::AudioRules &rules,
                              const audio::WrittenRates &written = {});

// Bytes the output container adds around `frames` video frames lasting
// `duration` seconds with `audio_tracks` audio tracks ("mp4"; "mkv" and
// "webm" are Matroska), never above SIZE_OVERHEAD_BYTES.
qint64 _container_overhead(const QString &container, double duration, double frames,
                           int audio_tracks);
// What a full-file size estimate adds to its projected video bytes: the
// output's audio and the framing of the whole output in the rules' container.
qint64 _size_overhead(const probe::MediaInfo &media, const audio::AudioRules &rules,
                      const audio::WrittenRates &written = {});
// Video bytes of the whole source projected from the sizes of the sample
// encodes over `clips` clips holding `seconds` of footage. The samples are
// Matroska files: their own framing is taken off first, since the estimate
// adds the output's framing once for the whole file.
qint64 _projected_video(double sample_bytes, int clips, double seconds,
                        const probe::MediaInfo &media);

// Mirrors one finished ffmpeg call into the log: "$ " and the command
// (program first), then each line of its standard error.
void _log_ff(const LogFn &log, const QStringList &command, const tools::RunResult &result);

// Standard error decoded for reading (UTF-8, bad bytes replaced).
QString _decode(const QByteArray &bytes);
// The last n characters (code points) of a text.
QString _tail_chars(const QString &text, int n);
// Lines split at \n, \r and \r\n (ffmpeg ends its progress lines in \r) and
// the other line and paragraph separators.
QStringList _split_lines(const QString &text);

} // namespace duvudado::analysis
