// The per-file pipeline of GlonchWorker: probe and plan, recipe, the
// small-saving question, output name, encode, the check of the new file with
// the keep rule, and Replace. _process_one runs the steps in order; each is a
// member function that takes the file's FileRun and settles part of it.

#include "duvudado/engine/worker.h"

#include "duvudado/engine/analysis/ladder_build.h"
#include "duvudado/engine/analysis/ladder_model.h"
#include "duvudado/engine/analysis/result.h"
#include "duvudado/engine/analysis/samples.h"
#include "duvudado/engine/analysis/size_target.h"
#include "duvudado/engine/analysis/whole_file.h"
#include "duvudado/engine/cache.h"
#include "duvudado/engine/codecs.h"
#include "duvudado/engine/encoder.h"
#include "duvudado/engine/errors.h"
#include "duvudado/engine/output_check.h"
#include "duvudado/engine/probe.h"
#include "duvudado/engine/quality.h"
#include "duvudado/engine/score_windows.h"
#include "duvudado/engine/tools.h"
#include "duvudado/i18n.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>

namespace duvudado::worker {

using jobs::FileJob;
using jobs::FileStatus;

namespace {

constexpr double MB = 1048576.0;
// A ladder build reports this much for its cuts and checks; beyond it every
// step is a measurement, and the time left can be read off the pace.
constexpr double ANALYSIS_PACED_FROM = 0.15;

QString mb(double bytes, int decimals)
{
    return QString::number(bytes / MB, 'f', decimals);
}

QString on_off(bool flag)
{
    return flag ? QStringLiteral("ON") : QStringLiteral("OFF");
}

QString opt_text(std::optional<int> value)
{
    return value ? QString::number(*value) : QStringLiteral("none");
}

bool is_manual_mode(const jobs::JobSettings &s)
{
    // Every rate mode but CRF is the user's own choice of quality or rate.
    return s.advanced && s.rate_mode != jobs::RateMode::CRF;
}

// Removes a file the run wrote; a failure is only logged, the result is
// reported either way.
void remove_quietly(const QString &path, const LogFn &log)
{
    if (path.isEmpty() || !QFileInfo::exists(path))
        return;
    QFile file(path);
    if (!file.remove() && log)
        log(QStringLiteral("could not remove %1: %2").arg(path, file.errorString()));
}

} // namespace

// What the steps of _process_one hand on to each other: the file, the run's
// settings, and the recipe, names and results as each step settles them.
struct GlonchWorker::FileRun
{
    FileRun(FileJob &job_, const jobs::JobSettings &settings, LogFn tech_, CancelFn cancel_)
        : job(job_), s(settings), name(job_.name()), tech(std::move(tech_)), cancel(std::move(cancel_)),
          manual(is_manual_mode(settings)),
          size_mode(!manual && settings.size_target_mode
                    && (settings.target_size_bytes > 0 || settings.smallest_possible)),
          smallest(size_mode && settings.smallest_possible), encode_settings(settings)
    {
    }

    FileJob &job;
    const jobs::JobSettings &s;
    const QString name;
    const LogFn tech;
    const CancelFn cancel;

    // The kind of run.
    const bool manual;
    const bool size_mode;
    const bool smallest;

    // Probe and plan.
    codecs::EncoderSpecPtr spec;
    probe::MediaInfo media;
    probe::EncodePlan plan;

    // The recipe.
    int p = 0;
    QString effort;
    bool ten_bit = false;
    std::optional<int> scale_height;
    std::optional<int> maxrate_kbps;
    int two_pass_kbps = 0;
    bool forced = false;   // a small saving the user chose to keep
    jobs::JobSettings encode_settings;

    // Output names.
    QString container;
    QString folder;
    QString suffix;
    QString final_path;      // the name the new file ends up with
    QString encode_target;   // the name ffmpeg writes to

    // Quality mode: the file's ladder and the rung chosen from it.
    std::optional<analysis::Ladder> ladder;
    std::optional<analysis::AnalysisResult> chosen;
    // A short source whose own encode confirms the level: the ladder's rung
    // is only predicted. The tries are written to the reserved output name,
    // so the confirmed one is the new file.
    bool whole_file = false;
    bool whole_confirmed = false;
    // Where the chosen recipe scored what: the reference windows it was
    // measured on, or, once the file's own encode confirmed it, each second of
    // that encode read off the metric's own log.
    QList<score_windows::ScoredWindow> score_windows;

    // Encode, check and keep.
    encoder::EncodeOutcome outcome;
    qint64 new_size = 0;
    qint64 saved = 0;
    int subtitles_lost = 0;
    QString disposition;
    QString size_note;
};

std::optional<qint64> GlonchWorker::_process_one(FileJob &job)
{
    FileRun run(job, m_settings, _technical_log(), _cancel_fn(job));
    // A short source's tries take the output's name before the recipe is
    // settled. Until the encode owns it, every way out removes it: a skip,
    // a stop, a failure.
    auto release_reservation = qScopeGuard([&] { remove_quietly(run.encode_target, run.tech); });
    _probe_and_plan(run);
    if (!_choose_recipe(run))
        return std::nullopt;
    _reserve_output(run);
    release_reservation.dismiss();   // from here on the encode's failure paths remove it
    _encode(run);
    if (!_check_and_keep(run))
        return std::nullopt;
    _replace_original(run);
    return _finish(run);
}

// The encoder, the probe of the source, how its timing is handled, and the
// size limits that hold whatever the recipe.
void GlonchWorker::_probe_and_plan(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;

    // Encoder.
    const QString requested_key = s.advanced ? s.encoder_key
                                             : codecs::default_encoder_key(s.output_format);
    const QString output_codec = s.advanced ? (s.encoder_key.startsWith(QLatin1String("hevc"))
                                                   ? QStringLiteral("hevc")
                                                   : QStringLiteral("av1"))
                                            : s.output_format;
    run.spec = codecs::effective_encoder_spec(requested_key, s.extra_effort, output_codec);
    const codecs::EncoderSpecPtr &spec = run.spec;
    if (!spec)
        throw Failure(QStringLiteral("No encoder is available for %1.").arg(output_codec));
    if (s.extra_effort)
        _log(LOG_TECHNICAL,
             QStringLiteral("extra effort: routing to software '%1' (encoder_key='%2' -> '%1')")
                 .arg(spec->key, requested_key));

    run.p = codecs::slider_fallback_p(*spec, s.slider);
    run.effort = s.effective_effort();
    run.ten_bit = s.pix_fmt_10bit;

    // Opening.
    _mark(job, FileStatus::ANALYZING, QString());
    _log(LOG_FRIENDLY, QStringLiteral("Starting “%1”").arg(name));
    _log(LOG_FRIENDLY, QStringLiteral("Extra compression effort: %1").arg(on_off(s.extra_effort)));
    _log(LOG_TECHNICAL, QStringLiteral("extra_effort=%1 for “%2”").arg(on_off(s.extra_effort), name));
    _phase(job, i18n::tr(QStringLiteral("Opening your video file…")));
    _progress(job, -1.0);

    run.media = probe::probe(job.path);
    const probe::MediaInfo &media = run.media;
    _update_job([&] { job.original_size = media.size; });
    _log(LOG_TECHNICAL, QStringLiteral("probed %1: %2 MB, %3s, %4 fps")
                            .arg(name, mb(media.size, 1), QString::number(media.duration, 'f', 1),
                                 QString::number(media.fps, 'f', 2)));

    run.plan = probe::build_encode_plan(media);
    const probe::EncodePlan &plan = run.plan;
    if (plan.retime) {
        const qint64 frames = std::llround(media.fps * media.duration);
        const QString audio_note =
            plan.drop_audio
                ? QStringLiteral("Audio can't be slowed cleanly to match, so it's dropped from this clip.")
                : QStringLiteral("Audio is slowed to match so it stays in sync.");
        _log(LOG_FRIENDLY,
             QStringLiteral("“%1” is %2 fps — above the encoder's %3 fps limit. Playing every frame "
                            "(~%4) at %5 fps, so it becomes a slow-motion clip. %6")
                 .arg(name, QString::number(media.fps, 'f', 0),
                      QString::number(probe::SVTAV1_MAX_FPS), QString::number(frames),
                      QString::number(plan.out_fps, 'f', 0), audio_note));
        const QString note = plan.drop_audio
                                 ? QStringLiteral("audio dropped (no atempo chain for this ratio)")
                                 : QStringLiteral("audio kept in sync via %1")
                                       .arg(plan.audio_atempo.value_or(QStringLiteral("none")));
        _log(LOG_TECHNICAL,
             QStringLiteral("retime-to-240 >240fps path: source %1 fps -> %2 fps (%3); ~%4 frames "
                            "preserved; %5")
                 .arg(QString::number(media.fps, 'f', 2), QString::number(plan.out_fps, 'f', 0),
                      plan.setpts_vf.value_or(QString()), QString::number(frames), note));
    }

    // Size limits. The low-quality tier belongs to the quality slider: in
    // size-target mode the slider is hidden, and the encode must be exactly
    // the recipe the search measured.
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;
    if (!run.manual && !run.size_mode) {
        const quality::LowqLimits lowq =
            quality::resolve_lowq(s.slider, media.width, media.height, !media.audio.isEmpty());
        scale_height = lowq.scale_height;
        maxrate_kbps = lowq.maxrate_kbps;
        if (scale_height || maxrate_kbps)
            _log(LOG_TECHNICAL, QStringLiteral("low-quality tier: scale_height=%1, maxrate=%2k (quality %3)")
                                    .arg(opt_text(scale_height), opt_text(maxrate_kbps))
                                    .arg(s.slider));
    }
    if (s.advanced && s.max_height > 0 && media.height > s.max_height) {
        scale_height = scale_height ? std::min(*scale_height, s.max_height) : s.max_height;
        _log(LOG_TECHNICAL, QStringLiteral("resolution cap: scaling down to %1p (source %2x%3)")
                                .arg(*scale_height)
                                .arg(media.width)
                                .arg(media.height));
    }
}

// The recipe the file is encoded with: the user's own (manual), the smallest
// watchable one, the one the size search found, or the verified ladder's rung
// for the chosen level. False when the file is skipped for too small a saving.
bool GlonchWorker::_choose_recipe(FileRun &run)
{
    if (run.manual) {
        if (run.s.rate_mode == jobs::RateMode::CRF_MANUAL)
            run.p = run.spec->clamp_p(run.s.manual_q);
        return true;
    }
    if (run.smallest) {
        _smallest_recipe(run);
        return true;
    }
    if (run.size_mode) {
        _size_target_recipe(run);
        return true;
    }
    _verified_ladder(run);
    const std::optional<int> tier_height = run.scale_height;
    const std::optional<int> tier_maxrate = run.maxrate_kbps;
    _quality_recipe(run);
    if (run.whole_file && !_confirm_on_whole_file(run)) {
        // The verified rung replaces the predicted one, limits and all.
        run.scale_height = tier_height;
        run.maxrate_kbps = tier_maxrate;
        _quality_recipe(run);
    }
    return _small_saving_decision(run);
}

// The highest compression with a watchable floor, whatever the numeric target.
void GlonchWorker::_smallest_recipe(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    int &p = run.p;
    QString &effort = run.effort;
    bool &ten_bit = run.ten_bit;
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;
    jobs::JobSettings &encode_settings = run.encode_settings;

    _phase(job, i18n::tr(QStringLiteral("Glonching to the smallest possible size…")));
    ten_bit = s.pix_fmt_10bit || media.is_ten_bit();
    p = spec->pmax;
    scale_height = std::max(analysis::SMALLEST_POSSIBLE_MIN_HEIGHT, scale_height.value_or(0));
    maxrate_kbps = analysis::SMALLEST_POSSIBLE_MIN_VIDEO_KBPS;
    effort = s.effective_effort();
    _log(LOG_FRIENDLY,
         QStringLiteral("“%1”: Smallest possible size selected — downscaling to %2p and maxing "
                        "out compression (kept to a watchable %3 kbps video / %4 kbps audio "
                        "floor), ignoring the numeric size target.")
             .arg(name, QString::number(*scale_height), QString::number(*maxrate_kbps),
                  QString::number(analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS)));
    _log(LOG_TECHNICAL,
         QStringLiteral("smallest_possible: p=%1 (pmax), scale_height=%2 (floor %3p), "
                        "maxrate=%4k (floor %5k)")
             .arg(p)
             .arg(*scale_height)
             .arg(analysis::SMALLEST_POSSIBLE_MIN_HEIGHT)
             .arg(*maxrate_kbps)
             .arg(analysis::SMALLEST_POSSIBLE_MIN_VIDEO_KBPS));
    if (s.audio_bitrate_kbps < analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS) {
        encode_settings.audio_bitrate_kbps = analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS;
        _log(LOG_TECHNICAL, QStringLiteral("smallest_possible: raised audio floor to %1k (T4 floor)")
                                .arg(analysis::SMALLEST_POSSIBLE_MIN_AUDIO_KBPS));
    }
}

// The recipe the size search finds for the target.
void GlonchWorker::_size_target_recipe(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const LogFn &tech = run.tech;
    const CancelFn &cancel = run.cancel;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    int &p = run.p;
    QString &effort = run.effort;
    bool &ten_bit = run.ten_bit;
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;

    _phase(job, i18n::tr(QStringLiteral("Finding settings to hit your target size…")));
    ten_bit = s.pix_fmt_10bit || media.is_ten_bit();
    analysis::SizeTargetOptions options;
    options.fast = !s.extra_effort;
    options.audio_rules = encoder::audio_rules(s, *spec);
    options.progress = [this, &job](double fraction) { _progress(job, fraction); };
    options.cancel = cancel;
    options.log = tech;
    const analysis::SizeTargetResult result = analysis::find_size_target_recipe(
        media, *spec, s.target_size_bytes, s.effective_effort(), ten_bit, options);
    p = result.p;
    effort = result.effort;
    if (!scale_height)
        scale_height = result.scale_height;
    if (!maxrate_kbps)
        maxrate_kbps = result.maxrate_kbps;
    const QString target = jobs::human_target_size(s.target_size_bytes);
    const QString estimate = jobs::human_size(result.est_size);
    if (result.over_target)
        _log(LOG_FRIENDLY, QStringLiteral("“%1”: your %2 target is smaller than this video can "
                                          "reach — glonching it as small as possible (about %3).")
                               .arg(name, target, estimate));
    else
        _log(LOG_FRIENDLY, QStringLiteral("“%1”: aiming for %2 — projected about %3 at %4 score %5.")
                               .arg(name, target, estimate, result.metric,
                                    QString::number(result.score, 'f', 3)));
    if (!result.quality_ok)
        _log(LOG_FRIENDLY,
             QStringLiteral("Heads up: hitting %1 means noticeably reduced quality for “%2” "
                            "(below our ‘good enough’ bar). The file will still be created at "
                            "that size.")
                 .arg(target, name));
}

// The verified Q1–Q10 ladder of the file: from the cache when it knows the
// file (verified at the chosen level first if it never was), else built.
void GlonchWorker::_verified_ladder(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    bool &ten_bit = run.ten_bit;
    std::optional<analysis::Ladder> &ladder = run.ladder;

    _phase(job, i18n::tr(QStringLiteral("Reading video quality…")));
    const QString file_key = cache::file_key(job.path);
    const QString geometry = ladder_geometry(media.width, media.height, media.fps);
    ten_bit = s.pix_fmt_10bit || media.is_ten_bit();
    if (!s.pix_fmt_10bit && media.is_ten_bit())
        _log(LOG_TECHNICAL,
             QStringLiteral("source is %1-bit (%2); preserving 10-bit so Q10 can match the original.")
                 .arg(QString::number(media.bit_depth()), media.pix_fmt));

    ladder = _stored_ladder(name, file_key, spec->key, ten_bit, geometry);
    // Any build below is for a level not yet confirmed: on a short source the
    // file's own encode confirms it.
    run.whole_file = analysis::whole_file_applies(media, run.plan, s.extra_effort);
    if (ladder) {
        _log(LOG_TECHNICAL,
             QStringLiteral("ladder cache hit for %1 (key %2…): reusing the verified Q1–Q10 "
                            "ladder (both effort tracks) for all levels.")
                 .arg(name, file_key.left(16)));
        _log(LOG_FRIENDLY, QStringLiteral("Recognised “%1” from a previous run — reusing the "
                                          "saved analysis (no need to re-analyze).")
                               .arg(name));
        if (ladder->rungs.contains(s.slider) && !ladder->verified_on(s.slider, s.extra_effort)) {
            _log(LOG_FRIENDLY, QStringLiteral("First time glonching “%1” at quality %2 — "
                                              "double-checking this level with real test "
                                              "encodes (quick).")
                                   .arg(name, QString::number(s.slider)));
            _phase(job, i18n::tr(QStringLiteral("Verifying this quality level…")));
            ladder = analysis::build_verified_ladder(media, *spec, s.effective_effort(), ten_bit,
                                                     _ladder_options(run, ladder));
            cache::store_ladder(file_key, spec->key, ten_bit, ladder->as_dict(), name, geometry);
        } else {
            run.whole_file = false;   // nothing left to confirm
        }
        if (ladder->verified_on(s.slider, false) && ladder->rungs.value(s.slider).whole_file
            && !s.extra_effort)
            _log(LOG_FRIENDLY, QStringLiteral("Quality of “%1” at this level was measured on the whole "
                                              "video in a previous run.")
                                   .arg(name));
    } else {
        _log(LOG_FRIENDLY, QStringLiteral("Analyzing the video to find the best settings…"));
        QThread::msleep(ANALYSIS_START_DELAY_MS);
        _phase(job, i18n::tr(QStringLiteral("Checking how much we can compress…")));
        ladder = analysis::build_verified_ladder(media, *spec, s.effective_effort(), ten_bit,
                                                 _ladder_options(run, std::nullopt));
        cache::store_ladder(file_key, spec->key, ten_bit, ladder->as_dict(), name, geometry);
    }
}

// A build of the ladder for the chosen level. Its progress carries the time
// left once a measurement has shown the pace.
analysis::LadderBuildOptions GlonchWorker::_ladder_options(FileRun &run,
                                                           std::optional<analysis::Ladder> prior)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    analysis::LadderBuildOptions options;
    options.fast = !s.extra_effort;
    options.want_extra = s.extra_effort;
    options.focus_level = s.slider;
    options.predict_focus = run.whole_file;
    options.prior = std::move(prior);
    options.audio_rules = encoder::audio_rules(s, *run.spec);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    options.progress = [this, &job, clock](double fraction) {
        QString time_left;
        if (fraction > ANALYSIS_PACED_FROM && fraction < 1.0)
            time_left = _eta_text(clock->elapsed() / 1000.0 * (1.0 - fraction) / fraction);
        _progress(job, fraction, time_left);
    };
    options.cancel = run.cancel;
    options.log = run.tech;
    return options;
}

std::optional<analysis::Ladder> GlonchWorker::_stored_ladder(const QString &name,
                                                             const QString &file_key,
                                                             const QString &encoder_key,
                                                             bool ten_bit, const QString &geometry,
                                                             bool *found)
{
    const std::optional<QJsonObject> stored =
        cache::lookup_ladder(file_key, encoder_key, ten_bit, geometry);
    if (found)
        *found = stored.has_value();
    if (!stored)
        return std::nullopt;
    std::optional<analysis::Ladder> ladder;
    try {
        ladder = analysis::Ladder::from_dict(*stored);
    } catch (const Failure &error) {
        // A damaged cache entry must not make the file impossible to
        // process: analyse it afresh and overwrite the entry.
        _log(LOG_TECHNICAL, QStringLiteral("stored ladder for %1 could not be read (%2) -- "
                                           "analysing afresh.")
                                .arg(name, error.message()));
        return std::nullopt;
    }
    // Scores of one metric mean nothing on the other's scale (the ffmpeg in
    // use may have changed since the ladder was stored).
    const QString metric = tools::has_libvmaf() ? QStringLiteral("VMAF") : QStringLiteral("SSIM");
    if (ladder->metric != metric) {
        _log(LOG_TECHNICAL, QStringLiteral("stored ladder for %1 was measured with %2, this ffmpeg "
                                           "scores with %3 -- analysing afresh.")
                                .arg(name, ladder->metric, metric));
        return std::nullopt;
    }
    return ladder;
}

// The chosen level's rung of the ladder as the recipe, and what it promises.
void GlonchWorker::_quality_recipe(FileRun &run)
{
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    int &p = run.p;
    QString &effort = run.effort;
    std::optional<int> &scale_height = run.scale_height;
    std::optional<int> &maxrate_kbps = run.maxrate_kbps;
    int &two_pass_kbps = run.two_pass_kbps;
    const std::optional<analysis::Ladder> &ladder = run.ladder;

    const auto it = ladder->rungs.constFind(s.slider);
    if (it == ladder->rungs.constEnd())
        throw Failure(QStringLiteral("The quality ladder has no recipe for level %1.").arg(s.slider));
    const analysis::LadderRung rung = *it;

    // Where the slow track fell back to the plain recipe, that recipe is
    // encoded as the ladder measured it: on the ladder's own encoder, at
    // the plain track's effort. Any other encoder was never measured.
    if (s.extra_effort && rung.extra_uses_plain_spec) {
        _log(LOG_TECHNICAL,
             QStringLiteral("Q%1: extra effort fell back to the plain recipe (software couldn't "
                            "beat it) -- encoding with the plain encoder '%2' so the output "
                            "matches the measured plain size.")
                 .arg(s.slider)
                 .arg(spec->key));
    }

    const bool extra = s.extra_effort && !rung.extra_uses_plain_spec;
    p = extra ? rung.p_extra : rung.p;
    effort = extra ? rung.effort_extra : rung.effort;
    const bool rung_two_pass = extra ? rung.two_pass_extra : rung.two_pass;
    const qint64 estimate = extra ? rung.est_size_extra : rung.est_size;
    const double score = extra ? rung.score_extra : rung.score;
    const double saving = extra ? rung.savings_pct_extra : rung.savings_pct;
    // Where the recipe was measured, for the compare view's moments; a
    // whole-file check that confirms the level replaces them.
    run.score_windows = extra ? rung.windows_extra : rung.windows;
    // The tier's limits stand, but where the ladder measured the level lower
    // still (a height or ceiling that separated it from the level above, the
    // source's true height), the rung's recipe is what the promised score
    // and size belong to: encoding the tier's larger frame would deliver
    // another file than the one measured.
    const auto lower = [](std::optional<int> a, std::optional<int> b) {
        return a && b ? std::optional<int>(std::min(*a, *b)) : (a ? a : b);
    };
    scale_height = lower(scale_height, rung.scale_height);
    maxrate_kbps = lower(maxrate_kbps, rung.maxrate_kbps);

    if (rung_two_pass && media.duration > 0.0) {
        const qint64 video_bytes = std::max<qint64>(
            1, estimate - analysis::_size_overhead(media, encoder::audio_rules(s, *spec),
                                                   ladder->written_audio));
        two_pass_kbps = std::max<int>(
            50, static_cast<int>(video_bytes * 8.0 / media.duration / 1000.0));
        _log(LOG_TECHNICAL, QStringLiteral("Q%1: using 2-pass VBR ~%2 kbps (measured smaller "
                                           "than single-pass at equal quality).")
                                .arg(s.slider)
                                .arg(two_pass_kbps));
    }

    run.chosen.emplace(p, ladder->metric, score, estimate, saving);
    const analysis::AnalysisResult &result = *run.chosen;
    QString chosen = QStringLiteral("Chosen quality level for “%1”: %2 score %3, estimated %4% smaller")
                         .arg(name, result.metric, QString::number(result.score, 'f', 3),
                              QString::number(result.savings_pct, 'f', 0));
    if (rung.clamped)
        chosen += QStringLiteral(" (source couldn't reach the very top quality; clamped to its best)");
    _log(LOG_FRIENDLY, chosen);
}

// A saving below the threshold: skipped, kept, or the user is asked, as the
// settings say. False when the file is skipped.
bool GlonchWorker::_small_saving_decision(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const probe::MediaInfo &media = run.media;
    bool &forced = run.forced;

    const analysis::AnalysisResult &result = *run.chosen;
    if (result.savings_pct < s.small_saving_threshold) {
        const QString skipped_text = i18n::tr(QStringLiteral("Skipped — not worth compressing"));
        if (s.small_saving_action == QLatin1String("skip")) {
            _mark(job, FileStatus::SKIPPED, skipped_text);
            return false;
        }
        if (s.small_saving_action == QLatin1String("keep")) {
            forced = true;
        } else {
            const qint64 saving = std::max<qint64>(0, media.size - result.est_size);
            const QString question =
                fill(i18n::tr(QStringLiteral("Glonching “{name}” would only save about {size} "
                                       "({pct}%). That's not much — do you want to skip it?")),
                     {{"name", name},
                      {"size", jobs::human_size(saving)},
                      {"pct", QString::number(result.savings_pct, 'f', 1)}});
            if (!_ask(job, question)) {
                _mark(job, FileStatus::SKIPPED, skipped_text);
                return false;
            }
            forced = true;
        }
    }
    return true;
}

// The new file's name, reserved before ffmpeg runs, and the job marked as
// being encoded.
void GlonchWorker::_reserve_name(FileRun &run)
{
    if (!run.encode_target.isEmpty())
        return;
    const jobs::JobSettings &s = run.s;
    const FileJob &job = run.job;
    run.container = encoder::output_container(s, *run.spec);
    run.folder = !job.output_dir_override.isEmpty() ? job.output_dir_override : s.output_dir;
    run.suffix = s.resolved_suffix();
    // The name ffmpeg writes to is reserved (created empty) before it runs,
    // so another run choosing at the same moment never gets the same one.
    if (s.replace_original) {
        run.final_path = jobs::replace_target(job.path, run.folder, run.container);
        run.encode_target = reserve_replace_temp_path(run.final_path, run.container);
    } else {
        run.final_path = jobs::reserve_output_path(job.path, run.folder, run.container, run.suffix);
        run.encode_target = run.final_path;
    }
}

void GlonchWorker::_reserve_output(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const bool smallest = run.smallest;
    const bool size_mode = run.size_mode;
    const QString &effort = run.effort;
    const std::optional<int> &scale_height = run.scale_height;

    _check_cancel(job);
    _phase(job, i18n::tr(QStringLiteral("Setting up the gloncher…")));
    if (s.advanced)
        _log(LOG_FRIENDLY, QStringLiteral("Settings: ")
                               + _advanced_settings_summary(s, spec->label, effort, scale_height));

    _reserve_name(run);
    const QString &final_path = run.final_path;
    _update_job([&] { job.output_path = final_path; });
    _mark(job, FileStatus::GLONCHING, QString());

    const QString label = quality::label(s.slider);
    if (s.advanced) {
        _log(LOG_FRIENDLY, QStringLiteral("Glonching “%1”…").arg(name));
        _phase(job, i18n::tr(QStringLiteral("Glonching your video…")));
    } else if (smallest) {
        _log(LOG_FRIENDLY, QStringLiteral("Glonching “%1” to the smallest possible size…").arg(name));
        _phase(job, i18n::tr(QStringLiteral("Glonching your video — smallest possible size")));
    } else if (size_mode) {
        const QString target = jobs::human_target_size(s.target_size_bytes);
        _log(LOG_FRIENDLY, QStringLiteral("Glonching “%1” to a target size of %2…").arg(name, target));
        _phase(job, fill(i18n::tr(QStringLiteral("Glonching your video — target size {size}")),
                         {{"size", target}}));
    } else {
        _log(LOG_FRIENDLY,
             QStringLiteral("Glonching “%1” (quality %2 · %3)…")
                 .arg(name, QString::number(s.slider), label));
        _phase(job, fill(i18n::tr(QStringLiteral("Glonching your video — Quality: {n} · {label}")),
                         {{"n", QString::number(s.slider)}, {"label", i18n::tr(label)}}));
    }
}

// How the whole file is encoded with the run's recipe. `score_share` is the
// part of the phase that a scoring of the output takes after the encode: the
// bar and the time left cover both.
encoder::EncodeOptions GlonchWorker::_encode_options(FileRun &run, double score_share)
{
    FileJob &job = run.job;
    const qint64 original = run.media.size;
    encoder::EncodeOptions options;
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    options.progress_cb = [this, &job, original, score_share, clock](double fraction, double eta,
                                                                     qint64 bytes) {
        QString size_text;
        if (bytes > 1000000)
            size_text = fill(i18n::tr(QStringLiteral("New size so far: ~{size} (was {old})")),
                             {{"size", jobs::human_size(bytes)}, {"old", jobs::human_size(original)}});
        if (score_share > 0.0 && eta >= 0.0) {
            // The scoring reads the output as the encode wrote it: its time
            // follows the encode's.
            const double encode_s = clock->elapsed() / 1000.0 + eta;
            eta += encode_s * score_share / (1.0 - score_share);
        }
        _progress(job, fraction * (1.0 - score_share), _eta_text(eta), size_text);
    };
    options.cancel_cb = run.cancel;
    options.log_cb = run.tech;
    options.scale_height = run.scale_height;
    options.maxrate_kbps = run.maxrate_kbps;
    options.effort = run.effort;
    options.ten_bit = run.ten_bit;
    options.two_pass_vbr_kbps = run.two_pass_kbps;
    options.use_hwaccel = run.s.extra_effort && !run.spec->hardware;
    options.proc_cb = [this](QProcess *child) { _set_active_proc(child); };
    return options;
}

// A short source: the whole file is encoded with the predicted recipe and
// scored against the whole source; a miss moves p along the curve and tries
// again. True when an encode confirmed the level (it waits in the run for
// _encode); false when none did and the ladder was verified the usual way.
bool GlonchWorker::_confirm_on_whole_file(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const LogFn &tech = run.tech;
    const probe::MediaInfo &media = run.media;
    analysis::Ladder &ladder = *run.ladder;

    _phase(job, i18n::tr(QStringLiteral("Glonching and measuring the whole video…")));
    // Every try is written where the new file will be, under its reserved
    // name: the confirmed one needs no move (a full temporary disk or another
    // file system cannot lose it), and a miss is overwritten by the next try.
    _reserve_name(run);
    const bool use_vmaf = ladder.metric == QLatin1String("VMAF");
    analysis::WholeFileSteps steps;
    steps.path = run.encode_target;
    // A miss keeps the name, not its bytes.
    steps.discard = [](const QString &path) { QFile::resize(path, 0); };
    steps.encode = [&](int p, const QString &path) {
        _check_cancel(job);
        _progress(job, 0.0);
        try {
            run.outcome = encoder::encode(media, run.encode_settings, *run.spec, p, path,
                                          _encode_options(run, analysis::WHOLE_FILE_SCORE_SHARE));
            _set_active_proc(nullptr);
        } catch (...) {
            _set_active_proc(nullptr);
            throw;
        }
        return QFileInfo(path).size();
    };
    // The scoring pass writes each frame's score on the way (no extra
    // decode); the compare view later goes where the result scored lowest.
    // Without a folder for the log the run goes on without it.
    QTemporaryDir log_dir(QDir(QDir::tempPath()).filePath(QStringLiteral("duvudado-scores-XXXXXX")));
    const QString frame_log =
        log_dir.isValid() ? log_dir.filePath(use_vmaf ? QStringLiteral("frames.json")
                                                      : QStringLiteral("frames.log"))
                          : QString();
    steps.score = [&](const QString &path) {
        _check_cancel(job);
        _progress(job, 1.0 - analysis::WHOLE_FILE_SCORE_SHARE);
        return analysis::_score(job.path, path, use_vmaf, tech, !s.extra_effort,
                                analysis::_reference_height(media.height), media.height,
                                std::nullopt, frame_log);
    };
    steps.log = tech;
    const analysis::WholeFileBar bar =
        analysis::whole_file_bar(s.slider, ladder.ceiling, use_vmaf);
    const QList<analysis::WholeFileTry> tries =
        analysis::confirm_on_whole_file(*ladder.curve, run.p, bar, steps);

    const QString file_key = cache::file_key(job.path);
    const QString geometry = ladder_geometry(media.width, media.height, media.fps);
    if (!tries.isEmpty() && tries.last().hit) {
        const analysis::WholeFileTry &hit = tries.last();
        run.score_windows = score_windows::read_frame_log(frame_log, use_vmaf, media.fps);
        analysis::mark_whole_file(ladder, s.slider, hit, media.size);
        // Stored with the rung, so a later run of this level shows the same
        // seconds without measuring anything.
        if (const auto marked = ladder.rungs.find(s.slider); marked != ladder.rungs.end())
            marked->windows = run.score_windows;
        cache::store_ladder(file_key, run.spec->key, run.ten_bit, ladder.as_dict(), name, geometry);
        run.p = hit.p;
        run.whole_confirmed = true;
        const analysis::LadderRung &rung = ladder.rungs.value(s.slider);
        run.chosen.emplace(hit.p, ladder.metric, hit.score, hit.bytes, rung.savings_pct);
        _log(LOG_FRIENDLY, QStringLiteral("Quality of “%1” measured on the whole video: %2 score %3, "
                                          "%4% smaller")
                               .arg(name, ladder.metric, QString::number(hit.score, 'f', 3),
                                    QString::number(rung.savings_pct, 'f', 0)));
        return true;
    }

    // No encode reached the level: the reference set decides, as for a long
    // source, on the curve already measured. The name stays reserved.
    _log(LOG_TECHNICAL, QStringLiteral("whole-file checks of %1 stayed below the level after %2 "
                                       "encodes -- verifying the level on the reference set.")
                            .arg(name)
                            .arg(tries.size()));
    _phase(job, i18n::tr(QStringLiteral("Verifying this quality level…")));
    run.whole_file = false;
    run.ladder = analysis::build_verified_ladder(media, *run.spec, s.effective_effort(), run.ten_bit,
                                                 _ladder_options(run, ladder));
    cache::store_ladder(file_key, run.spec->key, run.ten_bit, run.ladder->as_dict(), name, geometry);
    return false;
}

// The whole file, encoded with the recipe. A failure leaves no half-written
// file behind.
void GlonchWorker::_encode(FileRun &run)
{
    FileJob &job = run.job;
    const LogFn &tech = run.tech;
    const codecs::EncoderSpecPtr &spec = run.spec;
    const probe::MediaInfo &media = run.media;
    const int &p = run.p;
    const jobs::JobSettings &encode_settings = run.encode_settings;
    const QString &encode_target = run.encode_target;
    encoder::EncodeOutcome &outcome = run.outcome;

    if (run.whole_confirmed)
        return;   // encoded and measured already, under this name
    const encoder::EncodeOptions options = _encode_options(run, 0.0);
    try {
        outcome = encoder::encode(media, encode_settings, *spec, p, encode_target, options);
        _set_active_proc(nullptr);
    } catch (...) {
        _set_active_proc(nullptr);
        // No half-written file is ever left beside the user's video.
        remove_quietly(encode_target, tech);
        _update_job([&] { job.output_path.clear(); });
        throw;
    }
}

// The new file checked against the source, then kept only when it is
// meaningfully smaller. False when it was not worth keeping (and is gone).
bool GlonchWorker::_check_and_keep(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const LogFn &tech = run.tech;
    const probe::MediaInfo &media = run.media;
    const probe::EncodePlan &plan = run.plan;
    const bool smallest = run.smallest;
    const bool size_mode = run.size_mode;
    const bool &forced = run.forced;
    const QString &container = run.container;
    const QString &encode_target = run.encode_target;
    const encoder::EncodeOutcome &outcome = run.outcome;
    const qint64 original = run.media.size;
    qint64 &new_size = run.new_size;
    qint64 &saved = run.saved;
    int &subtitles_lost = run.subtitles_lost;
    QString &disposition = run.disposition;
    QString &size_note = run.size_note;

    _phase(job, i18n::tr(QStringLiteral("Finishing up…")));
    output_check::ProbeFacts written;
    try {
        written = output_check::verify_output(
            encode_target,
            output_check::expected_output(media, plan, outcome.subtitles_kept ? media.subtitle_streams : 0,
                                          output_check::source_video_packets(media, plan)),
            tech);
    } catch (...) {
        remove_quietly(encode_target, tech);
        _update_job([&] { job.output_path.clear(); });
        throw;
    }

    new_size = QFileInfo(encode_target).size();
    _update_job([&] { job.new_size = new_size; });
    // Accepting a small saving relaxes the rule to "smaller than the
    // original", never further: a bigger file is never kept.
    const bool not_worth_it = forced ? new_size >= original : new_size >= KEEP_RATIO * original;
    if (not_worth_it) {
        remove_quietly(encode_target, tech);
        _update_job([&] { job.output_path.clear(); });
        _mark(job, FileStatus::SKIPPED, i18n::tr(QStringLiteral("Already well compressed — original kept")));
        return false;
    }
    saved = std::max<qint64>(0, original - new_size);
    disposition = QStringLiteral("Original kept. You can safely delete it when ready.");
    _update_job([&] { job.output_path = encode_target; });

    // Subtitles the new file could not take (picture subtitles into MP4, for
    // one): the user must know, and the original is what still has them.
    subtitles_lost = std::max(0, media.subtitle_streams - written.subtitles);
    if (subtitles_lost > 0) {
        _log(LOG_FRIENDLY, QStringLiteral("“%1”: %2 of the original's %3 subtitle tracks could not be "
                                          "carried into the new %4 file — keep the original if you "
                                          "need them.")
                               .arg(name)
                               .arg(subtitles_lost)
                               .arg(media.subtitle_streams)
                               .arg(container.toUpper()));
        disposition = QStringLiteral("Original kept — the new file lacks %1 of its %2 subtitle tracks, "
                                     "so keep the original if you need them.")
                          .arg(subtitles_lost)
                          .arg(media.subtitle_streams);
    }

    // A size target the result overshoots by more than the projection can
    // promise: kept (it is still smaller than the source), but said plainly.
    if (size_mode && !smallest && s.target_size_bytes > 0
        && new_size > s.target_size_bytes * (1.0 + analysis::SIZE_TARGET_TOLERANCE)) {
        const qint64 over = new_size - s.target_size_bytes;
        const QString pct = QString::number(over * 100.0 / s.target_size_bytes, 'f', 0);
        const QString target = jobs::human_target_size(s.target_size_bytes);
        _log(LOG_FRIENDLY, QStringLiteral("“%1” came out at %2 — %3 (%4%) over your %5 target.")
                               .arg(name, jobs::human_size(new_size), jobs::human_size(over), pct, target));
        size_note = QStringLiteral(" The new file is %1 (%2%) over the %3 target.")
                        .arg(jobs::human_size(over), pct, target);
    }
    return true;
}

// Replace mode: the original goes only now that the new file exists, passed
// its check and the keep rule, and holds everything it had.
void GlonchWorker::_replace_original(FileRun &run)
{
    FileJob &job = run.job;
    const jobs::JobSettings &s = run.s;
    const QString &name = run.name;
    const probe::MediaInfo &media = run.media;
    const QString &container = run.container;
    const QString &folder = run.folder;
    const QString &suffix = run.suffix;
    const QString &final_path = run.final_path;
    const QString &encode_target = run.encode_target;
    const int &subtitles_lost = run.subtitles_lost;
    QString &disposition = run.disposition;

    if (s.replace_original && subtitles_lost > 0) {
        const QString target = jobs::unique_output_path(job.path, folder, container, suffix);
        QFile result(encode_target);
        if (result.rename(target))
            _update_job([&] { job.output_path = target; });
        else
            _log(LOG_TECHNICAL, QStringLiteral("rename %1 -> %2 failed: %3")
                                    .arg(encode_target, target, result.errorString()));
        QString kept_as;
        {
            QMutexLocker locker(&m_jobs_lock);
            kept_as = QFileInfo(job.output_path).fileName();
        }
        disposition = QStringLiteral("Original kept: the new file lacks %1 of its %2 subtitle tracks, so "
                                     "Replace mode left the original in place. The new file is named “%3”.")
                          .arg(subtitles_lost)
                          .arg(media.subtitle_streams)
                          .arg(kept_as);
    } else if (s.replace_original) {
        // A file that already holds the final name and is not the source is
        // someone else's: it is never overwritten.
        const bool name_held = QFileInfo::exists(final_path) && !_same_path(final_path, job.path);
        bool source_gone = false;
        QString trash_error;
        {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
            // Qt builds the desktop trash inside the user's data folder but does
            // not create that folder; when it is missing, Qt falls back to
            // "files" and "info" folders in the working directory and still
            // reports success, so the original would land somewhere no one looks.
            QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
#endif
            QFile source(job.path);
            if (source.moveToTrash()) {
                source_gone = true;
                disposition = QStringLiteral("Original moved to the Recycle Bin.");
            } else {
                trash_error = source.errorString();
            }
        }
        if (!source_gone) {
            _log(LOG_TECHNICAL, QStringLiteral("could not move %1 to the trash (%2) -- deleting the "
                                               "original directly to honour Replace mode.")
                                    .arg(name, trash_error));
            QFile source(job.path);
            if (source.remove()) {
                source_gone = true;
                disposition = QStringLiteral("Original replaced (Recycle Bin unavailable, so it was deleted).");
            } else {
                _log(LOG_TECHNICAL,
                     QStringLiteral("could not remove original %1: %2").arg(name, source.errorString()));
            }
        }

        if (source_gone) {
            QString target = final_path;
            if (name_held || QFileInfo::exists(final_path))
                target = jobs::unique_output_path(job.path, folder, container, suffix);
            // QFile::rename never replaces an existing file.
            QFile result(encode_target);
            if (result.rename(target)) {
                _update_job([&] { job.output_path = target; });
                if (target != final_path) {
                    _log(LOG_TECHNICAL, QStringLiteral("replace: %1 belongs to another file -- the new "
                                                       "file was named %2 instead.")
                                            .arg(final_path, target));
                    disposition += QStringLiteral(" “%1” already belongs to another file, so the new "
                                                  "file is named “%2”.")
                                       .arg(QFileInfo(final_path).fileName(),
                                            QFileInfo(target).fileName());
                }
            } else {
                _log(LOG_TECHNICAL, QStringLiteral("rename %1 -> %2 failed: %3")
                                        .arg(encode_target, target, result.errorString()));
                disposition += QStringLiteral(" (the new file kept a temporary name — you can rename it.)");
            }
        } else {
            const QString target = jobs::unique_output_path(job.path, folder, container, suffix);
            QFile result(encode_target);
            if (result.rename(target))
                _update_job([&] { job.output_path = target; });
            else
                _log(LOG_TECHNICAL, QStringLiteral("rename %1 -> %2 failed: %3")
                                        .arg(encode_target, target, result.errorString()));
            disposition = QStringLiteral(
                "Couldn't remove the original, so both files were kept. Replace mode did not complete.");
        }
    }
}

// The job marked done and the result reported; the bytes saved.
qint64 GlonchWorker::_finish(FileRun &run)
{
    FileJob &job = run.job;
    const QString &name = run.name;
    const qint64 original = run.media.size;
    const qint64 &saved = run.saved;
    QString &disposition = run.disposition;
    const QString &size_note = run.size_note;

    disposition += size_note;
    const double pct = original > 0 ? saved * 100.0 / original : 0.0;
    _update_job([&] {
        job.level = run.manual || run.size_mode ? 0 : run.s.slider;
        if (run.chosen) {
            job.metric = run.chosen->metric;
            job.score = run.chosen->score;
        }
        job.score_windows = run.score_windows;
    });
    _mark(job, FileStatus::DONE,
          fill(i18n::tr(QStringLiteral("Saved {size} ({pct}% smaller)")),
               {{"size", jobs::human_size(saved)}, {"pct", QString::number(pct, 'f', 0)}}));
    _log(LOG_FRIENDLY, QStringLiteral("Finished “%1” — saved %2 (%3% smaller)")
                           .arg(name, jobs::human_size(saved), QString::number(pct, 'f', 0)));
    QString output_path;
    {
        QMutexLocker locker(&m_jobs_lock);
        output_path = job.output_path;
    }
    emit fileDone(job.id, saved, output_path, disposition);
    return saved;
}

} // namespace duvudado::worker
